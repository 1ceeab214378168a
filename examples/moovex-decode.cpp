// SPDX-License-Identifier: Apache-2.0
// moovex-decode: a host that plays every video and sound track of a movie
// from moovex's answers alone. moovex says where every sample lies, when it
// is decoded and presented and what configuration its decoder needs; this
// host reads the bytes itself and hands them to libavcodec. It uses no
// demuxer: the decoder, its configuration and its packets come from
//
// - the sample description's data format (IQTTrackInfo) and, for sound, the
//   sample layout moovex names for uncompressed formats (IQTTrack's
//   GetAudioFormat: '16be', 'in24', '23lf'...), through the codec table
//   below;
// - the description's extension atoms (IQTTrackInfo): avcC, hvcC, av1C and
//   glbl become the decoder's extradata as stored, esds gives the
//   DecoderSpecificInfo (and, in 'mp4a'/'mp4v', the codec by its object
//   type), dOps becomes an OpusHead, dfLa its STREAMINFO, the 'alac' atom the
//   ALAC cookie, and palette video's inline color table (the 'ctab' entry)
//   the palette;
// - the sample rate and channel count, the video size and depth (IQTTrack);
// - the sample table (IQTTrackInfo::GetSampleTable: one packet a sample;
//   sound counted in sample frames comes as the packets a demuxer hands
//   out), its sync flags, and the presentation times after the edit list
//   (GetPresentationTimes).
//
// Whole media: every decoded frame. Presented (the default): the frames of
// samples the edit list presents; a sound frame that begins before its edit
// loses the samples before the edit's start, as a player trims it (one that
// runs past the edit's end is played whole, as ffmpeg plays it). A frame's
// time is its presentation time in the media time scale (whole media: its
// composition time); a video frame that begins before the edit and is
// showing when it starts has a time below 0.
//
// Output, per track, in track order:
//   <track> codec <v|a> <libavcodec decoder> <framemd5 codec>
//   <track> frame <md5 of the frame's bytes> <time>  (one per frame)
//   <track> stream <md5 of all the frames' bytes> <frame count> <bytes>
// Video frames are their planes packed without padding (palette included),
// sound frames interleaved samples in the decoder's own sample format: the
// bytes `ffmpeg -f framemd5` hashes with -c:v rawvideo and the PCM codec
// named on the codec line. A track that cannot be decoded prints
// "<track> skip <reason>".
//
//   moovex-decode [--whole-media] movie.mov [max frames per track]
#include <moovex/IQTTrack.h>
#include <moovex/IQTTrackInfo.h>
#include <moovex/MoovexAPI.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using QT::FourCC;
using QT::MakeFourCC;

// ------------------------------------------------------------ codec table

// How a decoder is configured from the description.
enum class Config {
    kNone,      // nothing beyond size, rate and channels
    kAtom,      // extradata: the payload of the extension atom named in the entry, as stored
    kOptional,  // the same when the atom is there
    kEsds,      // the DecoderSpecificInfo of the esds; the codec by its object type
    kOpus,      // dOps as an OpusHead
    kFlac,      // dfLa's STREAMINFO
    kAlac,      // the 'alac' atom whole (its 12-byte header included), as the ALAC decoder reads it
    kRawVideo,  // codec tag and depth; 8-bit and below: the palette
    kDepth,     // the depth as bits per coded sample (qtrle)
    kWave,      // 'ms' + a WAVE format tag: the WAVEFORMATEX the 'wave' atom holds under that type
};

struct Codec {
    const char* format;  // data format; for sound PCM the layout code of GetAudioFormat
    AVCodecID id;
    Config config;
    const char* atom;  // kAtom, kOptional
};

// Video by data format.
const Codec kVideoCodecs[] = {
    {"avc1", AV_CODEC_ID_H264, Config::kAtom, "avcC"},
    {"avc3", AV_CODEC_ID_H264, Config::kOptional, "avcC"},
    {"hvc1", AV_CODEC_ID_HEVC, Config::kAtom, "hvcC"},
    {"hev1", AV_CODEC_ID_HEVC, Config::kOptional, "hvcC"},
    {"mp4v", AV_CODEC_ID_MPEG4, Config::kEsds, nullptr},
    {"av01", AV_CODEC_ID_AV1, Config::kAtom, "av1C"},
    {"vp09", AV_CODEC_ID_VP9, Config::kNone, nullptr},
    {"vp08", AV_CODEC_ID_VP8, Config::kNone, nullptr},
    {"jpeg", AV_CODEC_ID_MJPEG, Config::kNone, nullptr},
    {"mjpa", AV_CODEC_ID_MJPEG, Config::kNone, nullptr},
    {"mjpb", AV_CODEC_ID_MJPEGB, Config::kNone, nullptr},
    {"AVDJ", AV_CODEC_ID_MJPEG, Config::kNone, nullptr},
    {"apch", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"apcn", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"apcs", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"apco", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"ap4h", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"ap4x", AV_CODEC_ID_PRORES, Config::kNone, nullptr},
    {"AVdn", AV_CODEC_ID_DNXHD, Config::kNone, nullptr},
    {"AVdh", AV_CODEC_ID_DNXHD, Config::kNone, nullptr},
    {"dvc ", AV_CODEC_ID_DVVIDEO, Config::kNone, nullptr},
    {"dvcp", AV_CODEC_ID_DVVIDEO, Config::kNone, nullptr},
    {"dvpp", AV_CODEC_ID_DVVIDEO, Config::kNone, nullptr},
    {"dv5n", AV_CODEC_ID_DVVIDEO, Config::kNone, nullptr},
    {"dv5p", AV_CODEC_ID_DVVIDEO, Config::kNone, nullptr},
    {"png ", AV_CODEC_ID_PNG, Config::kNone, nullptr},
    {"tiff", AV_CODEC_ID_TIFF, Config::kNone, nullptr},
    {"rle ", AV_CODEC_ID_QTRLE, Config::kDepth, nullptr},
    {"raw ", AV_CODEC_ID_RAWVIDEO, Config::kRawVideo, nullptr},
    {"yuv2", AV_CODEC_ID_RAWVIDEO, Config::kRawVideo, nullptr},
    {"2vuy", AV_CODEC_ID_RAWVIDEO, Config::kRawVideo, nullptr},
    {"yuvs", AV_CODEC_ID_RAWVIDEO, Config::kRawVideo, nullptr},
    {"v210", AV_CODEC_ID_V210, Config::kNone, nullptr},
    {"yuv4", AV_CODEC_ID_YUV4, Config::kNone, nullptr},
    {"v308", AV_CODEC_ID_V308, Config::kNone, nullptr},
    {"v408", AV_CODEC_ID_V408, Config::kNone, nullptr},
    {"v410", AV_CODEC_ID_V410, Config::kNone, nullptr},
    {"FFV1", AV_CODEC_ID_FFV1, Config::kNone, nullptr},
    {"HFYU", AV_CODEC_ID_HUFFYUV, Config::kNone, nullptr},
    {"mjp2", AV_CODEC_ID_JPEG2000, Config::kNone, nullptr},
    {"gif ", AV_CODEC_ID_GIF, Config::kNone, nullptr},
    {"Hap1", AV_CODEC_ID_HAP, Config::kNone, nullptr},
    {"Hap5", AV_CODEC_ID_HAP, Config::kNone, nullptr},
    {"HapY", AV_CODEC_ID_HAP, Config::kNone, nullptr},
    {"ULRG", AV_CODEC_ID_UTVIDEO, Config::kNone, nullptr},
    {"ULY0", AV_CODEC_ID_UTVIDEO, Config::kNone, nullptr},
    {"ULY2", AV_CODEC_ID_UTVIDEO, Config::kNone, nullptr},
    {"cvid", AV_CODEC_ID_CINEPAK, Config::kDepth, nullptr},
    {"SVQ1", AV_CODEC_ID_SVQ1, Config::kNone, nullptr},
    {"h263", AV_CODEC_ID_H263, Config::kNone, nullptr},
    {"s263", AV_CODEC_ID_H263, Config::kNone, nullptr},
    {"mp1v", AV_CODEC_ID_MPEG1VIDEO, Config::kNone, nullptr},
    {"m1v ", AV_CODEC_ID_MPEG1VIDEO, Config::kNone, nullptr},
    {"mp2v", AV_CODEC_ID_MPEG2VIDEO, Config::kNone, nullptr},
    {"m2v1", AV_CODEC_ID_MPEG2VIDEO, Config::kNone, nullptr},
    {"smc ", AV_CODEC_ID_SMC, Config::kDepth, nullptr},
    {"rpza", AV_CODEC_ID_RPZA, Config::kNone, nullptr},
    {"AVrp", AV_CODEC_ID_AVRP, Config::kNone, nullptr},
    {"AYUV", AV_CODEC_ID_AYUV, Config::kNone, nullptr},
    {"CFHD", AV_CODEC_ID_CFHD, Config::kNone, nullptr},
    {"R10k", AV_CODEC_ID_R10K, Config::kNone, nullptr},
    {"r210", AV_CODEC_ID_R210, Config::kNone, nullptr},
    {"SHQ4", AV_CODEC_ID_SPEEDHQ, Config::kNone, nullptr},
    {"sgi ", AV_CODEC_ID_SGI, Config::kNone, nullptr},
    {"tga ", AV_CODEC_ID_TARGA, Config::kNone, nullptr},
    {"Y41P", AV_CODEC_ID_Y41P, Config::kNone, nullptr},
    {"ZLIB", AV_CODEC_ID_ZLIB, Config::kNone, nullptr},
    {"ZMBV", AV_CODEC_ID_ZMBV, Config::kNone, nullptr},
    {"M8RG", AV_CODEC_ID_MAGICYUV, Config::kNone, nullptr},
    {"MJLS", AV_CODEC_ID_JPEGLS, Config::kNone, nullptr},
    {"LJPG", AV_CODEC_ID_MJPEG, Config::kNone, nullptr},
    {"FSV1", AV_CODEC_ID_FLASHSV, Config::kNone, nullptr},
    {"SNOW", AV_CODEC_ID_SNOW, Config::kNone, nullptr},
    {"3IVD", AV_CODEC_ID_MSMPEG4V3, Config::kNone, nullptr},
    {"exr ", AV_CODEC_ID_EXR, Config::kNone, nullptr},
    {"dpx ", AV_CODEC_ID_DPX, Config::kNone, nullptr},
};

// Sound: uncompressed layouts by moovex's code, the rest by data format.
const Codec kSoundCodecs[] = {
    {"raw ", AV_CODEC_ID_PCM_U8, Config::kNone, nullptr},
    {"twos", AV_CODEC_ID_PCM_S8, Config::kNone, nullptr},
    {"16be", AV_CODEC_ID_PCM_S16BE, Config::kNone, nullptr},
    {"16le", AV_CODEC_ID_PCM_S16LE, Config::kNone, nullptr},
    {"in24", AV_CODEC_ID_PCM_S24BE, Config::kNone, nullptr},
    {"42ni", AV_CODEC_ID_PCM_S24LE, Config::kNone, nullptr},
    {"in32", AV_CODEC_ID_PCM_S32BE, Config::kNone, nullptr},
    {"23ni", AV_CODEC_ID_PCM_S32LE, Config::kNone, nullptr},
    {"fl32", AV_CODEC_ID_PCM_F32BE, Config::kNone, nullptr},
    {"23lf", AV_CODEC_ID_PCM_F32LE, Config::kNone, nullptr},
    {"fl64", AV_CODEC_ID_PCM_F64BE, Config::kNone, nullptr},
    {"46lf", AV_CODEC_ID_PCM_F64LE, Config::kNone, nullptr},
    {"ulaw", AV_CODEC_ID_PCM_MULAW, Config::kNone, nullptr},
    {"alaw", AV_CODEC_ID_PCM_ALAW, Config::kNone, nullptr},
    {"ima4", AV_CODEC_ID_ADPCM_IMA_QT, Config::kNone, nullptr},
    {"mp4a", AV_CODEC_ID_AAC, Config::kEsds, nullptr},
    {".mp3", AV_CODEC_ID_MP3, Config::kNone, nullptr},
    {".mp2", AV_CODEC_ID_MP2, Config::kNone, nullptr},
    {"mlpa", AV_CODEC_ID_TRUEHD, Config::kNone, nullptr},
    {"ac-3", AV_CODEC_ID_AC3, Config::kNone, nullptr},
    {"ec-3", AV_CODEC_ID_EAC3, Config::kNone, nullptr},
    {"Opus", AV_CODEC_ID_OPUS, Config::kOpus, nullptr},
    {"fLaC", AV_CODEC_ID_FLAC, Config::kFlac, nullptr},
    {"alac", AV_CODEC_ID_ALAC, Config::kAlac, nullptr},
    {"MAC3", AV_CODEC_ID_MACE3, Config::kNone, nullptr},
    {"MAC6", AV_CODEC_ID_MACE6, Config::kNone, nullptr},
    {"agsm", AV_CODEC_ID_GSM, Config::kNone, nullptr},
    {"nmos", AV_CODEC_ID_NELLYMOSER, Config::kNone, nullptr},
    {"spex", AV_CODEC_ID_SPEEX, Config::kNone, nullptr},
    {"ms\x00\x02", AV_CODEC_ID_ADPCM_MS, Config::kWave, nullptr},
    {"ms\x00\x11", AV_CODEC_ID_ADPCM_IMA_WAV, Config::kWave, nullptr},
    {"ms\x00\x20", AV_CODEC_ID_ADPCM_YAMAHA, Config::kWave, nullptr},
    {"ms\x00\x31", AV_CODEC_ID_GSM_MS, Config::kWave, nullptr},
    {"ms\x00\x45", AV_CODEC_ID_ADPCM_G726, Config::kWave, nullptr},
    {"ms\x02\x8f", AV_CODEC_ID_ADPCM_G722, Config::kWave, nullptr},
};

// The esds's objectTypeIndication picks the codec of 'mp4a' and 'mp4v'
// (ISO/IEC 14496-1 and the MP4 registration authority).
AVCodecID CodecOfObjectType(uint8_t inObjectType, AVCodecID inDefault) {
    switch (inObjectType) {
        case 0x20: return AV_CODEC_ID_MPEG4;
        case 0x21: return AV_CODEC_ID_H264;
        case 0x23: return AV_CODEC_ID_HEVC;
        case 0x40:
        case 0x66:
        case 0x67:
        case 0x68: return AV_CODEC_ID_AAC;
        case 0x60:
        case 0x61:
        case 0x62:
        case 0x63:
        case 0x64:
        case 0x65: return AV_CODEC_ID_MPEG2VIDEO;
        case 0x69:
        case 0x6B: return AV_CODEC_ID_MP3;
        case 0x6A: return AV_CODEC_ID_MPEG1VIDEO;
        case 0x6C: return AV_CODEC_ID_MJPEG;
        case 0xA5: return AV_CODEC_ID_AC3;
        case 0xA9: return AV_CODEC_ID_DTS;
        case 0xA6: return AV_CODEC_ID_EAC3;
        case 0xAD: return AV_CODEC_ID_OPUS;
        case 0xDD: return AV_CODEC_ID_VORBIS;
        default: return inDefault;
    }
}

FourCC CodeOf(const char* inText) {
    return (FourCC{static_cast<uint8_t>(inText[0])} << 24) | (FourCC{static_cast<uint8_t>(inText[1])} << 16) |
           (FourCC{static_cast<uint8_t>(inText[2])} << 8) | FourCC{static_cast<uint8_t>(inText[3])};
}

const Codec* FindCodec(bool inVideo, FourCC inFormat) {
    auto find = [&](const auto& inTable) -> const Codec* {
        for (const Codec& c : inTable)
            if (CodeOf(c.format) == inFormat) return &c;
        return nullptr;
    };
    return inVideo ? find(kVideoCodecs) : find(kSoundCodecs);
}

std::string Text(FourCC inCode) {
    std::string s(4, ' ');
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>((inCode >> (24 - 8 * k)) & 0xFF);
    return s;
}

// ----------------------------------------------------------- configuration

// esds (a full atom): descriptors of tag, size (7 bits a byte, high bit:
// more), body. ES_Descriptor (3) > DecoderConfigDescriptor (4: object type
// first) > DecoderSpecificInfo (5).
struct EsConfig {
    uint8_t objectType = 0;
    Bytes specificInfo;
};

bool ReadDescriptors(const uint8_t* inData, uint64_t inSize, EsConfig& ioConfig) {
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
        pos += len;
        if (tag == 5) {
            ioConfig.specificInfo.assign(body, body + len);
            return true;
        }
        uint64_t skip = 0;
        if (tag == 3) {  // ES_ID, flags, then the optional fields the flags announce
            if (len < 3) return false;
            const uint8_t flags = body[2];
            skip = 3 + ((flags & 0x80) ? 2 : 0);
            if (flags & 0x40) skip += 1 + (skip < len ? body[skip] : 0);
            if (flags & 0x20) skip += 2;
        } else if (tag == 4) {  // object type, stream type, buffer size, bit rates
            if (len < 13) return false;
            ioConfig.objectType = body[0];
            skip = 13;
        } else {
            continue;
        }
        if (skip > len) return false;
        return ReadDescriptors(body + skip, len - skip, ioConfig);
    }
    return true;
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// dOps (big-endian, version 0): version, channels, pre-skip (16), input
// rate (32), output gain (16), mapping family, then the mapping table. An
// OpusHead is the same in little-endian after its magic, version 1.
bool OpusHead(const QT::ExtensionAtom& inDops, Bytes& outHead) {
    const uint8_t* p = inDops.data;
    if (inDops.size < 11) return false;
    outHead = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, p[1], p[3], p[2], p[7], p[6], p[5], p[4], p[9], p[8], p[10]};
    outHead.insert(outHead.end(), p + 11, p + inDops.size);  // the channel mapping table, as stored
    return true;
}

// dfLa: a full atom of FLAC metadata blocks (a 4-byte header each: last
// flag and type, 24-bit length); the first, STREAMINFO, is the extradata.
bool FlacStreamInfo(const QT::ExtensionAtom& inDfla, Bytes& outInfo) {
    if (inDfla.size < 8) return false;
    const uint8_t* block = inDfla.data + 4;
    const uint32_t length = Be32(block) & 0xFFFFFF;
    if ((block[0] & 0x7F) != 0 || length > inDfla.size - 8) return false;
    outInfo.assign(block + 4, block + 4 + length);
    return true;
}

struct Decoder {
    AVCodecContext* context = nullptr;
    Bytes palette;  // AV_PKT_DATA_PALETTE: 256 native-endian ARGB values
    ~Decoder() { avcodec_free_context(&context); }
};

void SetExtradata(AVCodecContext& ioContext, const Bytes& inBytes) {
    ioContext.extradata = static_cast<uint8_t*>(av_mallocz(inBytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ioContext.extradata) return;
    if (!inBytes.empty()) std::memcpy(ioContext.extradata, inBytes.data(), inBytes.size());
    ioContext.extradata_size = static_cast<int>(inBytes.size());
}

// The palette of a 'ctab' entry (seed, flags, size, then value and 16-bit
// red, green, blue per entry): the high byte of each channel, opaque.
Bytes Palette(const QT::ExtensionAtom& inTable) {
    Bytes out(size_t{256} * 4, 0);
    if (inTable.size < 8) return out;
    const uint64_t last = Be16(inTable.data + 6);
    for (uint64_t i = 0; i <= last && i < 256 && 8 + 8 * (i + 1) <= inTable.size; ++i) {
        const uint8_t* e = inTable.data + 8 + 8 * i;
        const uint32_t argb = 0xFF000000u | (uint32_t{e[2]} << 16) | (uint32_t{e[4]} << 8) | e[6];
        std::memcpy(&out[4 * i], &argb, 4);
    }
    return out;
}

// Opens the decoder of description 0; an empty reason on success.
std::string OpenDecoder(QT::IQTTrack& inTrack, QT::IQTTrackInfo& inInfo, bool inVideo, Decoder& outDecoder) {
    const FourCC dataFormat = inInfo.GetSampleDescriptionFormat(0);
    // Uncompressed sound by the layout moovex names for it.
    const FourCC layout = !inVideo && inTrack.IsAudioPCM(0) ? inTrack.GetAudioFormat(0) : dataFormat;
    const Codec* codec = FindCodec(inVideo, layout);
    if (!codec) return "no decoder for '" + Text(dataFormat) + "'";
    AVCodecID id = codec->id;
    Bytes extradata;
    QT::ExtensionAtom atom;
    switch (codec->config) {
        case Config::kWave:
        case Config::kNone:
        case Config::kRawVideo:
        case Config::kDepth:
            // A 'glbl' atom holds the global header of any codec as stored.
            if (inInfo.FindExtensionAtom(0, MakeFourCC("glbl"), atom) == QT::kSuccess)
                extradata.assign(atom.data, atom.data + atom.size);
            break;
        case Config::kAtom:
        case Config::kOptional:
            if (inInfo.FindExtensionAtom(0, CodeOf(codec->atom), atom) == QT::kSuccess)
                extradata.assign(atom.data, atom.data + atom.size);
            else if (codec->config == Config::kAtom) return std::string("no '") + codec->atom + "'";
            break;
        case Config::kEsds: {
            if (inInfo.FindExtensionAtom(0, MakeFourCC("esds"), atom) != QT::kSuccess) return "no 'esds'";
            EsConfig es;
            if (atom.size < 4 || !ReadDescriptors(atom.data + 4, atom.size - 4, es))
                return "an esds that cannot be read";
            id = CodecOfObjectType(es.objectType, id);
            extradata = es.specificInfo;
            break;
        }
        case Config::kOpus:
            if (inInfo.FindExtensionAtom(0, MakeFourCC("dOps"), atom) != QT::kSuccess || !OpusHead(atom, extradata))
                return "no 'dOps'";
            break;
        case Config::kFlac:
            if (inInfo.FindExtensionAtom(0, MakeFourCC("dfLa"), atom) != QT::kSuccess ||
                !FlacStreamInfo(atom, extradata))
                return "no 'dfLa'";
            break;
        case Config::kAlac:
            if (inInfo.FindExtensionAtom(0, MakeFourCC("alac"), atom) != QT::kSuccess) return "no 'alac' atom";
            extradata = {0, 0, 0, static_cast<uint8_t>(12 + atom.size), 'a', 'l', 'a', 'c'};
            extradata.insert(extradata.end(), atom.data, atom.data + atom.size);
            break;
    }
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) return std::string("libavcodec has no ") + avcodec_get_name(id) + " decoder";
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    outDecoder.context = context;
    if (!context) return "no memory";
    if (!extradata.empty()) SetExtradata(*context, extradata);
    // libavcodec's tags hold the first character lowest: Hap, the raw
    // decoder and others pick their variant by it.
    context->codec_tag =
        (dataFormat >> 24) | ((dataFormat >> 8) & 0xFF00) | ((dataFormat << 8) & 0xFF0000) | (dataFormat << 24);
    // Packet times are in the media time scale: the decoder moves a frame's
    // time by the samples it drops itself (Opus pre-skip).
    context->pkt_timebase = AVRational{1, inTrack.GetMediaTimeScale() > 0 ? inTrack.GetMediaTimeScale() : 1};
    if (inVideo) {
        context->width = inTrack.GetVideoWidth(0);
        context->height = inTrack.GetVideoHeight(0);
        const auto depth = static_cast<int>(inTrack.GetVideoDepth(0));
        if (codec->config == Config::kRawVideo || codec->config == Config::kDepth) {
            // The raw decoder picks the pixel format of 'raw ' by the depth
            // (40: grey).
            context->bits_per_coded_sample = depth;
            if (inInfo.FindExtensionAtom(0, MakeFourCC("ctab"), atom) == QT::kSuccess)
                outDecoder.palette = Palette(atom);
        }
    } else {
        context->sample_rate = static_cast<int>(inTrack.GetAudioSampleRate(0));
        av_channel_layout_default(&context->ch_layout, inTrack.GetAudioChannelCount(0));
        context->bits_per_coded_sample = inTrack.GetAudioBitsPerSample(0);
        // IMA 4:1 packets hold 34 bytes a channel for 64 frames each; a
        // packet of several of them (ffmpeg's demuxer, and moovex's sample
        // table, hand out up to 1024 frames) is decoded whole.
        if (id == AV_CODEC_ID_ADPCM_IMA_QT) context->block_align = 34 * inTrack.GetAudioChannelCount(0);
        if (id == AV_CODEC_ID_GSM_MS) context->block_align = 65;
        // WAVEFORMATEX (little-endian): 12 block align, 14 bits per sample,
        // 16 size of the extra bytes, 18.. the codec's own.
        if (codec->config == Config::kWave && inInfo.FindExtensionAtom(0, dataFormat, atom) == QT::kSuccess &&
            atom.size >= 18) {
            const uint8_t* w = atom.data;
            context->block_align = w[12] | (w[13] << 8);
            context->bits_per_coded_sample = w[14] | (w[15] << 8);
            const uint64_t extra = std::min<uint64_t>(w[16] | (w[17] << 8), atom.size - 18);
            if (extra > 0 && !context->extradata) SetExtradata(*context, Bytes(w + 18, w + 18 + extra));
        }
    }
    if (avcodec_open2(context, decoder, nullptr) < 0) return std::string("the ") + decoder->name + " decoder refused";
    return {};
}

// ------------------------------------------------------------------ output

class Md5 {
public:
    Md5() : mContext(av_md5_alloc()) {
        if (mContext) av_md5_init(mContext);
    }
    ~Md5() { av_free(mContext); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void Add(const uint8_t* inData, size_t inSize) {
        if (mContext) av_md5_update(mContext, inData, inSize);
    }
    std::string Final() {
        uint8_t digest[16] = {};
        if (mContext) av_md5_final(mContext, digest);
        char text[33];
        for (size_t i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
        return text;
    }

private:
    AVMD5* mContext;
};

// The frame's bytes as framemd5 hashes them: video planes packed without
// padding (with the palette), sound interleaved from inFirstSample on.
Bytes FrameBytes(const AVFrame& inFrame, bool inVideo, int inFirstSample) {
    Bytes bytes;
    if (inVideo) {
        const auto format = static_cast<AVPixelFormat>(inFrame.format);
        const int size = av_image_get_buffer_size(format, inFrame.width, inFrame.height, 1);
        if (size <= 0) return bytes;
        bytes.resize(static_cast<size_t>(size));
        av_image_copy_to_buffer(bytes.data(), size, inFrame.data, inFrame.linesize, format, inFrame.width,
                                inFrame.height, 1);
        return bytes;
    }
    const auto format = static_cast<AVSampleFormat>(inFrame.format);
    const int channels = inFrame.ch_layout.nb_channels;
    const auto width = static_cast<size_t>(av_get_bytes_per_sample(format));
    const int count = inFrame.nb_samples - inFirstSample;
    if (count <= 0 || channels <= 0) return bytes;
    bytes.resize(static_cast<size_t>(count) * static_cast<size_t>(channels) * width);
    uint8_t* out = bytes.data();
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int s = inFirstSample; s < inFrame.nb_samples; ++s)
        for (int c = 0; c < channels; ++c, out += width) {
            const uint8_t* in = planar ? inFrame.extended_data[c] + static_cast<size_t>(s) * width
                                       : inFrame.extended_data[0] + (static_cast<size_t>(s) * channels + c) * width;
            std::memcpy(out, in, width);
        }
    return bytes;
}

// The PCM codec that writes a sound frame's samples as they are.
const char* PcmCodecOf(AVSampleFormat inFormat) {
    switch (av_get_packed_sample_fmt(inFormat)) {
        case AV_SAMPLE_FMT_U8: return "pcm_u8";
        case AV_SAMPLE_FMT_S16: return "pcm_s16le";
        case AV_SAMPLE_FMT_S32: return "pcm_s32le";
        case AV_SAMPLE_FMT_FLT: return "pcm_f32le";
        case AV_SAMPLE_FMT_DBL: return "pcm_f64le";
        case AV_SAMPLE_FMT_S64: return "pcm_s64le";
        default: return "-";
    }
}

// ------------------------------------------------------------- one track

struct Packet {
    uint64_t offset;
    uint64_t size;
    int64_t decodeTime;
    int64_t presentationTime;  // QT::kNotPresented for a sample no edit shows
    bool isSync;
};

// The packets of a track in decoding order: one a sample of the sample
// table (sound counted in sample frames comes as the packets a demuxer hands
// out, up to 1024 frames of a chunk each), with its presentation time.
std::string ListPackets(QT::IQTTrackInfo& inInfo, bool inWholeMedia, std::vector<Packet>& outPackets) {
    QT::SampleInfoList samples;
    QT::PresentationTimeList times;
    if (inInfo.GetSampleTable(samples) < 0) return "no sample table";
    if (!inWholeMedia && inInfo.GetPresentationTimes(times) < 0) return "no presentation times";
    for (size_t i = 0; i < samples.size(); ++i) {
        const QT::SampleInfo& s = samples[i];
        const int64_t shown = inWholeMedia ? s.compositionTime : times[i];
        outPackets.push_back({s.offset, s.size, s.decodeTime, shown, s.isSync});
    }
    return {};
}

struct TrackOutput {
    Md5 stream;
    size_t frames = 0;
    uint64_t bytes = 0;
};

void DecodeTrack(FILE* inFile, uint32_t inIndex, QT::IQTTrack& inTrack, QT::IQTTrackInfo& inInfo, bool inVideo,
                 bool inWholeMedia, size_t inMaxFrames) {
    Decoder decoder;
    std::string reason = OpenDecoder(inTrack, inInfo, inVideo, decoder);
    std::vector<Packet> packets;
    if (reason.empty()) reason = ListPackets(inInfo, inWholeMedia, packets);
    if (!reason.empty()) {
        std::printf("%u skip %s\n", inIndex, reason.c_str());
        return;
    }
    AVCodecContext* context = decoder.context;
    const int64_t timeScale = inTrack.GetMediaTimeScale();
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    TrackOutput out;
    bool announced = false;
    // Frames come in presentation order, each with its sample's
    // presentation time (pts). A sound frame that starts before the edit
    // (time below 0) loses the samples before it.
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            const int64_t time = frame->pts;
            int first = 0;
            if (!inVideo && time < 0 && time != QT::kNotPresented && timeScale > 0)
                first = static_cast<int>(-time * frame->sample_rate / timeScale);
            if (!announced) {
                std::printf("%u codec %c %s %s\n", inIndex, inVideo ? 'v' : 'a', context->codec->name,
                            inVideo ? "rawvideo" : PcmCodecOf(static_cast<AVSampleFormat>(frame->format)));
                announced = true;
            }
            if (time != QT::kNotPresented && out.frames < inMaxFrames && first < std::max(frame->nb_samples, 1)) {
                const Bytes bytes = FrameBytes(*frame, inVideo, first);
                uint8_t digest[16];
                av_md5_sum(digest, bytes.data(), bytes.size());
                std::printf("%u frame ", inIndex);
                for (uint8_t d : digest) std::printf("%02x", d);
                std::printf(" %lld\n", static_cast<long long>(time));
                out.stream.Add(bytes.data(), bytes.size());
                out.bytes += bytes.size();
                ++out.frames;
            }
            av_frame_unref(frame);
        }
    };
    Bytes sample;
    bool paletteSent = false;
    for (size_t i = 0; i < packets.size() && out.frames < inMaxFrames; ++i) {
        const Packet& p = packets[i];
        sample.resize(p.size);
        if (fseeko(inFile, static_cast<off_t>(p.offset), SEEK_SET) != 0 ||
            std::fread(sample.data(), 1, sample.size(), inFile) != sample.size()) {
            std::fprintf(stderr, "moovex-decode: track %u, packet %zu cannot be read\n", inIndex, i);
            break;
        }
        if (av_new_packet(packet, static_cast<int>(sample.size())) < 0) break;
        if (!sample.empty()) std::memcpy(packet->data, sample.data(), sample.size());
        if (!decoder.palette.empty() && !paletteSent) {
            uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_PALETTE, 1024);
            if (side) std::memcpy(side, decoder.palette.data(), 1024);
            paletteSent = true;
        }
        packet->pts = p.presentationTime;
        packet->dts = p.decodeTime;
        if (p.isSync) packet->flags |= AV_PKT_FLAG_KEY;  // PNG, for one, keys on it
        if (avcodec_send_packet(context, packet) < 0)
            std::fprintf(stderr, "moovex-decode: track %u, packet %zu refused\n", inIndex, i);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    std::printf("%u stream %s %zu %llu\n", inIndex, out.stream.Final().c_str(), out.frames,
                static_cast<unsigned long long>(out.bytes));
    av_frame_free(&frame);
    av_packet_free(&packet);
}

int Run(const char* inPath, bool inWholeMedia, size_t inMaxFrames) {
    tessel::config::SetContractHandler([](const tessel::ContractReport& inReport) {
        std::fprintf(stderr, "moovex contract: %s\n", inReport.condition.c_str());
    });
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    if (parser->Parse(Kiln::FromUTF8(inPath), movie) < 0) {
        std::fprintf(stderr, "moovex-decode: %s is no movie moovex reads\n", inPath);
        return 1;
    }
    FILE* file = std::fopen(inPath, "rb");
    if (!file) return 1;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        QT::QTTrackRef track = movie->GetTrack(i);
        const FourCC type = track->GetTrackMediaType();
        if (type != QT::kVideoMediaType && type != QT::kAudioMediaType) continue;
        QT::QTTrackInfoRef info(track);  // the extension interface of the track
        if (!info) continue;
        DecodeTrack(file, i, *track, *info, type == QT::kVideoMediaType, inWholeMedia, inMaxFrames);
    }
    std::fclose(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool wholeMedia = false;
    if (arg < argc && std::strcmp(argv[arg], "--whole-media") == 0) {
        wholeMedia = true;
        ++arg;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: moovex-decode [--whole-media] movie.mov [max frames per track]\n");
        return 2;
    }
    const size_t maxFrames = arg + 1 < argc ? std::strtoul(argv[arg + 1], nullptr, 10) : SIZE_MAX;
    av_log_set_level(AV_LOG_ERROR);
    try {
        return Run(argv[arg], wholeMedia, maxFrames);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moovex-decode: %s\n", e.what());
        return 1;
    }
}
