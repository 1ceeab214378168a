// SPDX-License-Identifier: Apache-2.0
// moovex-decode: a host that plays the first video and the first sound
// track of a movie from moovex's answers alone. moovex says where every
// sample lies, when it is presented and what configuration its decoder
// needs; this host reads the bytes itself and hands them to libavcodec:
//
// - H.264 ('avc1'): the avcC extension atom gives the length size of the
//   NAL units and the parameter sets; each sample becomes an Annex B
//   access unit (start codes instead of lengths, SPS and PPS before every
//   sync sample).
// - AAC ('mp4a'): the esds atom (in the description or in its 'wave')
//   holds the AudioSpecificConfig; each sample gets an ADTS header built
//   from it.
//
// Decoded frames that the edit list does not present (the AAC priming
// frame, say) are dropped. Each kept frame is printed as
//   <v|a> <md5 of the frame's bytes>
// video as its planes packed without padding, sound as interleaved 32-bit
// floats, the bytes `ffmpeg -i movie.mov -f framemd5 -c:a pcm_f32le` hashes.
//
//   moovex-decode movie.mov [max frames per track]
#include <moovex/IQTTrack.h>
#include <moovex/IQTTrackInfo.h>
#include <moovex/MoovexAPI.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------- codec set-up

// avcC: 4 lengthSizeMinusOne (low 2 bits), 5 SPS count (low 5 bits), then
// SPS (16-bit length + bytes), a PPS count, PPS (16-bit length + bytes).
struct AvcConfig {
    int lengthSize = 4;
    Bytes parameterSets;  // Annex B: 00 00 00 01 + each SPS and PPS
};

bool ReadAvcC(const QT::ExtensionAtom& inAtom, AvcConfig& outConfig) {
    const uint8_t* p = inAtom.data;
    const uint64_t n = inAtom.size;
    if (n < 7) return false;
    outConfig.lengthSize = (p[4] & 3) + 1;
    uint64_t pos = 5;
    for (int list = 0; list < 2; ++list) {
        if (pos >= n) return false;
        const int count = list == 0 ? (p[pos] & 0x1F) : p[pos];
        ++pos;
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > n) return false;
            const uint64_t len = (uint64_t{p[pos]} << 8) | p[pos + 1];
            pos += 2;
            if (pos + len > n) return false;
            outConfig.parameterSets.insert(outConfig.parameterSets.end(), {0, 0, 0, 1});
            outConfig.parameterSets.insert(outConfig.parameterSets.end(), p + pos, p + pos + len);
            pos += len;
        }
    }
    return true;
}

// esds (a full atom): descriptors tag, size (7 bits a byte, high bit: more),
// body. ES_Descriptor (3) > DecoderConfigDescriptor (4) >
// DecoderSpecificInfo (5), the AudioSpecificConfig.
bool FindDescriptor(const uint8_t* inData, uint64_t inSize, uint8_t inTag, const uint8_t*& outBody, uint64_t& outSize) {
    uint64_t pos = 0;
    while (pos + 2 <= inSize) {
        const uint8_t tag = inData[pos++];
        uint64_t len = 0;
        for (int k = 0; k < 4 && pos < inSize; ++k) {
            const uint8_t b = inData[pos++];
            len = (len << 7) | (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        if (len > inSize - pos) return false;
        const uint8_t* body = inData + pos;
        if (tag == inTag) {
            outBody = body;
            outSize = len;
            return true;
        }
        // Step into the containers along the way, past their fixed fields.
        uint64_t skip = 0;
        if (tag == 3) {
            if (len < 3) return false;
            const uint8_t flags = body[2];
            skip = 3 + ((flags & 0x80) ? 2 : 0);
            if (flags & 0x40) skip += 1 + (skip < len ? body[skip] : 0);
            if (flags & 0x20) skip += 2;
        } else if (tag == 4) {
            skip = 13;
        } else {
            pos += len;
            continue;
        }
        if (skip > len) return false;
        return FindDescriptor(body + skip, len - skip, inTag, outBody, outSize);
    }
    return false;
}

struct AacConfig {
    int objectType = 2;
    int frequencyIndex = 4;
    int channels = 2;
};

bool ReadEsds(const QT::ExtensionAtom& inAtom, AacConfig& outConfig) {
    if (inAtom.size < 4) return false;
    const uint8_t* asc = nullptr;
    uint64_t ascSize = 0;
    if (!FindDescriptor(inAtom.data + 4, inAtom.size - 4, 5, asc, ascSize) || ascSize < 2) return false;
    outConfig.objectType = asc[0] >> 3;
    outConfig.frequencyIndex = ((asc[0] & 7) << 1) | (asc[1] >> 7);
    outConfig.channels = (asc[1] >> 3) & 0xF;
    // An explicit frequency (index 15) or an escaped object type cannot be
    // said in an ADTS header.
    return outConfig.objectType > 0 && outConfig.objectType < 5 && outConfig.frequencyIndex < 13;
}

// --------------------------------------------------------- sample to packet

Bytes AnnexB(const AvcConfig& inConfig, const Bytes& inSample, bool inSync) {
    Bytes out;
    if (inSync) out = inConfig.parameterSets;
    uint64_t pos = 0;
    while (pos + inConfig.lengthSize <= inSample.size()) {
        uint64_t len = 0;
        for (int k = 0; k < inConfig.lengthSize; ++k) len = (len << 8) | inSample[pos + k];
        pos += inConfig.lengthSize;
        if (len > inSample.size() - pos) break;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), inSample.begin() + static_cast<std::ptrdiff_t>(pos),
                   inSample.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
    }
    return out;
}

Bytes Adts(const AacConfig& inConfig, const Bytes& inSample) {
    const uint64_t length = inSample.size() + 7;
    Bytes out = {0xFF,
                 0xF1,  // MPEG-4, layer 0, no CRC
                 static_cast<uint8_t>(((inConfig.objectType - 1) << 6) | (inConfig.frequencyIndex << 2) |
                                      (inConfig.channels >> 2)),
                 static_cast<uint8_t>(((inConfig.channels & 3) << 6) | ((length >> 11) & 3)),
                 static_cast<uint8_t>((length >> 3) & 0xFF),
                 static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                 0xFC};
    out.insert(out.end(), inSample.begin(), inSample.end());
    return out;
}

// ----------------------------------------------------------------- output

std::string Md5(const uint8_t* inData, size_t inSize) {
    uint8_t digest[16];
    av_md5_sum(digest, inData, inSize);
    char text[33];
    for (size_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

std::string FrameMd5(const AVFrame& inFrame, bool inVideo) {
    Bytes bytes;
    if (inVideo) {
        const auto format = static_cast<AVPixelFormat>(inFrame.format);
        const int size = av_image_get_buffer_size(format, inFrame.width, inFrame.height, 1);
        bytes.resize(static_cast<size_t>(size));
        av_image_copy_to_buffer(bytes.data(), size, inFrame.data, inFrame.linesize, format, inFrame.width,
                                inFrame.height, 1);
    } else {
        const int channels = inFrame.ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(inFrame.format);
        bytes.resize(static_cast<size_t>(inFrame.nb_samples) * channels * sizeof(float));
        auto* out = reinterpret_cast<float*>(bytes.data());
        for (int s = 0; s < inFrame.nb_samples; ++s)
            for (int c = 0; c < channels; ++c)
                out[s * channels + c] = format == AV_SAMPLE_FMT_FLTP
                                            ? reinterpret_cast<const float*>(inFrame.extended_data[c])[s]
                                            : reinterpret_cast<const float*>(inFrame.data[0])[s * channels + c];
    }
    return Md5(bytes.data(), bytes.size());
}

// --------------------------------------------------------------- one track

struct Track {
    QT::QTTrackRef track;
    QT::QTTrackInfoRef info;
    bool video = false;
};

int DecodeTrack(FILE* inFile, const Track& inTrack, size_t inMaxFrames) {
    QT::IQTTrackInfo& info = *inTrack.info;
    QT::SampleInfoList samples;
    QT::PresentationTimeList times;
    if (info.GetSampleTable(samples) < 0 || info.GetPresentationTimes(times) < 0) {
        std::fprintf(stderr, "moovex-decode: no sample table or timeline\n");
        return 1;
    }
    AvcConfig avc;
    AacConfig aac;
    QT::ExtensionAtom atom;
    const AVCodec* codec = nullptr;
    if (inTrack.video) {
        if (info.GetSampleDescriptionFormat(0) != QT::MakeFourCC("avc1") ||
            info.FindExtensionAtom(0, QT::MakeFourCC("avcC"), atom) < 0 || !ReadAvcC(atom, avc)) {
            std::fprintf(stderr, "moovex-decode: the video is not H.264 with an avcC\n");
            return 1;
        }
        codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    } else {
        if (info.GetSampleDescriptionFormat(0) != QT::MakeFourCC("mp4a") ||
            info.FindExtensionAtom(0, QT::MakeFourCC("esds"), atom) < 0 || !ReadEsds(atom, aac)) {
            std::fprintf(stderr, "moovex-decode: the sound is not AAC with an esds\n");
            return 1;
        }
        codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    }
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_open2(context, codec, nullptr) < 0) {
        std::fprintf(stderr, "moovex-decode: no decoder\n");
        return 1;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t printed = 0;
    // The decoder's frames come in presentation order; each carries the
    // presentation time of its sample (pts), and one the edit list does not
    // present is dropped.
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const int64_t time = frame->pts;
            if (time != QT::kNotPresented && printed < inMaxFrames) {
                std::printf("%c %s\n", inTrack.video ? 'v' : 'a', FrameMd5(*frame, inTrack.video).c_str());
                ++printed;
            }
            av_frame_unref(frame);
        }
    };
    Bytes sample;
    for (size_t i = 0; i < samples.size() && printed < inMaxFrames; ++i) {
        const QT::SampleInfo& s = samples[i];
        sample.resize(s.size);
        if (fseeko(inFile, static_cast<off_t>(s.offset), SEEK_SET) != 0 ||
            std::fread(sample.data(), 1, sample.size(), inFile) != sample.size()) {
            std::fprintf(stderr, "moovex-decode: sample %zu cannot be read\n", i);
            break;
        }
        const Bytes data = inTrack.video ? AnnexB(avc, sample, s.isSync) : Adts(aac, sample);
        if (av_new_packet(packet, static_cast<int>(data.size())) < 0) break;
        std::memcpy(packet->data, data.data(), data.size());
        packet->pts = times[i];
        packet->dts = s.decodeTime;
        if (avcodec_send_packet(context, packet) < 0) std::fprintf(stderr, "moovex-decode: sample %zu refused\n", i);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return 0;
}

int Run(const char* inPath, size_t inMaxFrames) {
    tessel::config::SetContractHandler([](const tessel::ContractReport& inReport) {
        std::fprintf(stderr, "moovex contract: %s\n", inReport.condition.c_str());
    });
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    if (parser->Parse(Kiln::FromUTF8(inPath), movie) < 0) {
        std::fprintf(stderr, "moovex-decode: %s is no movie moovex reads\n", inPath);
        return 1;
    }
    Track video, sound;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        QT::QTTrackRef track = movie->GetTrack(i);
        const QT::FourCC type = track->GetTrackMediaType();
        Track* slot = type == QT::kVideoMediaType ? &video : type == QT::kAudioMediaType ? &sound : nullptr;
        if (!slot || slot->track) continue;
        slot->track = track;
        slot->info = QT::QTTrackInfoRef(track);  // the extension interface of the track
        slot->video = type == QT::kVideoMediaType;
    }
    FILE* file = std::fopen(inPath, "rb");
    if (!file) return 1;
    int status = 0;
    for (const Track* t : {&video, &sound})
        if (t->info) status |= DecodeTrack(file, *t, inMaxFrames);
    std::fclose(file);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: moovex-decode movie.mov [max frames per track]\n");
        return 2;
    }
    const size_t maxFrames = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : SIZE_MAX;
    try {
        return Run(argv[1], maxFrames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moovex-decode: %s\n", e.what());
        return 1;
    }
}
