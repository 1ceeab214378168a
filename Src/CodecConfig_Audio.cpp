// SPDX-License-Identifier: Apache-2.0
// Sound configuration atoms, and MPEG-4 visual's decoder configuration.
//
// esds: 0 version/flags, then descriptors: a tag byte, a size of 1 to 4
//       bytes (7 bits each, the top bit set on all but the last), the body.
//       ES_Descriptor (3): ES_ID (16), flags (8: 0x80 depends on an ES_ID
//       (16), 0x40 URL (8-bit length, URL), 0x20 OCR ES_ID (16)), then
//       DecoderConfigDescriptor (4): objectTypeIndication, stream type,
//       buffer size (24), max bit rate (32), average bit rate (32), then
//       DecoderSpecificInfo (5): MPEG-4 audio's AudioSpecificConfig, or
//       MPEG-4 visual's configuration (00 00 01 B0 profile_and_level).
// dOps: 0 version, 1 output channel count, 2 pre-skip (16), 4 input sample
//       rate (32), 8 output gain (16, signed), 10 channel mapping family
// dfLa: 0 version/flags, then FLAC metadata blocks (last flag and type in
//       one byte, 24-bit length); STREAMINFO (type 0, 34 bytes): 0 min block
//       size, 2 max block size, 4 min frame size (24), 7 max frame size
//       (24), 10 sample rate (20 bits), channels - 1 (3), bits - 1 (5),
//       total samples (36)
// dac3: fscod (2), bsid (5), bsmod (3), acmod (3), lfeon (1), bit_rate_code (5)
// dec3: data_rate (13), num_ind_sub - 1 (3); per substream: fscod (2),
//       bsid (5), reserved (1), asvc (1), bsmod (3), acmod (3), lfeon (1),
//       reserved (3), num_dep_sub (4), chan_loc (9) or reserved (1)
// alac: 0 version/flags, 4 frame length (32), 8 compatible version, 9 bit
//       depth, 10..12 rice parameters, 13 channels, 14 max run (16),
//       16 max frame bytes (32), 20 average bit rate (32), 24 sample rate (32)
#include "CodecConfig.h"

#include "QTTypes.h"

#include <cstdio>

namespace QT {

namespace {

constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

// One descriptor at inPos: its tag and its body (cut at the region's end,
// with ioDamaged set, when its size runs past it).
bool NextDescriptor(ByteSpan inRegion, uint64_t& ioPos, uint8_t& outTag, ByteSpan& outBody, bool& ioDamaged) {
    const auto tag = inRegion.U8(ioPos);
    if (!tag) return false;
    uint64_t size = 0;
    uint64_t p = ioPos + 1;
    for (int i = 0; i < 4; ++i) {
        const auto b = inRegion.U8(p++);
        if (!b) {
            ioDamaged = true;
            return false;
        }
        size = (size << 7) | (*b & 0x7Fu);
        if (!(*b & 0x80)) break;
    }
    if (!inRegion.Has(p, size)) ioDamaged = true;
    outTag = *tag;
    outBody = inRegion.Sub(p, size);
    ioPos = p + outBody.Size();
    return true;
}

uint32_t AacRate(BitReader& ioBits) {
    const uint32_t index = ioBits.Bits(4);
    if (index == 15) return ioBits.Bits(24);
    return index < 13 ? kAacRates[index] : 0;
}

uint32_t AudioObjectType(BitReader& ioBits) {
    const uint32_t type = ioBits.Bits(5);
    return type == 31 ? 32 + ioBits.Bits(6) : type;
}

int32_t ChannelsOfConfiguration(uint32_t inConfiguration) {
    static constexpr int32_t kChannels[15] = {-1, 1, 2, 3, 4, 5, 6, 8, -1, -1, -1, 7, 8, 24, 8};
    return inConfiguration < 15 ? kChannels[inConfiguration] : -1;
}

// The channels a program_config_element lists.
int32_t ProgramConfigChannels(BitReader& ioBits) {
    ioBits.Bits(4);  // element_instance_tag
    ioBits.Bits(2);  // object_type
    ioBits.Bits(4);  // sampling_frequency_index
    const uint32_t front = ioBits.Bits(4), side = ioBits.Bits(4), back = ioBits.Bits(4);
    const uint32_t lfe = ioBits.Bits(2), assoc = ioBits.Bits(3), cc = ioBits.Bits(4);
    for (int k = 0; k < 3; ++k)
        if (ioBits.Bit()) ioBits.Bits(k == 2 ? 3 : 4);  // mono, stereo, matrix mixdown
    int32_t channels = 0;
    for (uint32_t i = 0; i < front + side + back; ++i) channels += ioBits.Bit() ? 2 : 1, ioBits.Bits(4);
    ioBits.Skip(4u * lfe + 4u * assoc + 5u * cc);
    return ioBits.Ok() ? channels + static_cast<int32_t>(lfe) : -1;
}

const char* AacProfileName(int32_t inType, bool inSbr, bool inPs) {
    if (inPs) return "HE-AAC v2";
    if (inSbr) return "HE-AAC";
    switch (inType) {
        case 1: return "AAC Main";
        case 2: return "AAC LC";
        case 3: return "AAC SSR";
        case 4: return "AAC LTP";
        case 23: return "AAC LD";
        case 39: return "AAC ELD";
        case 42: return "USAC";
        default: return "";
    }
}

// AC-3's channel counts by acmod (the LFE comes on top).
constexpr int32_t kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr uint32_t kAc3Rates[3] = {48000, 44100, 32000};
constexpr uint32_t kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};

std::string Hex2(uint32_t inValue) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", inValue & 0xFFu);
    return text;
}

}  // namespace

bool ParseAudioSpecificConfig(ByteSpan inConfig, CodecParameters& ioParameters) {
    BitReader bits(inConfig);
    uint32_t type = AudioObjectType(bits);
    const uint32_t signalled = type;
    const uint32_t rate = AacRate(bits);
    const uint32_t configuration = bits.Bits(4);
    bool sbr = false, ps = false;
    uint32_t extensionRate = 0;
    if (type == 5 || type == 29) {
        sbr = true;
        ps = type == 29;
        extensionRate = AacRate(bits);
        type = AudioObjectType(bits);
        if (type == 22) bits.Bits(4);  // extensionChannelConfiguration
    }
    if (!bits.Ok()) return false;
    int32_t channels = ChannelsOfConfiguration(configuration);
    uint32_t frameLength = 1024;
    switch (type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 17:
        case 19:
        case 20:
        case 21:
        case 22:
        case 23: {
            if (bits.Bit()) frameLength = 960;
            if (bits.Bit()) bits.Bits(14);  // coreCoderDelay
            const bool extension = bits.Bit();
            if (configuration == 0) channels = ProgramConfigChannels(bits);
            if (type == 6 || type == 20) bits.Bits(3);
            if (extension) {
                if (type == 22) bits.Bits(16);
                if (type == 17 || type == 19 || type == 20 || type == 23) bits.Bits(3);
                bits.Bit();
            }
            break;
        }
        default: break;
    }
    // Backward-compatible SBR and PS signalling after the core's config.
    if (signalled != 5 && signalled != 29 && bits.Ok() && bits.BitsLeft() >= 16 && bits.Bits(11) == 0x2B7) {
        const uint32_t extension = AudioObjectType(bits);
        if (extension == 5 && bits.Ok()) {
            sbr = bits.Bit();
            if (sbr) {
                extensionRate = AacRate(bits);
                if (bits.Ok() && bits.BitsLeft() >= 12 && bits.Bits(11) == 0x548) ps = bits.Bit();
            }
        }
        if (!bits.Ok()) sbr = ps = false;
    }
    ioParameters.audioObjectType = static_cast<int32_t>(signalled);
    ioParameters.sbr = sbr;
    ioParameters.ps = ps;
    ioParameters.channelConfiguration = static_cast<int32_t>(configuration);
    ioParameters.sampleRate = rate;
    ioParameters.outputSampleRate = sbr ? (extensionRate ? extensionRate : 2 * rate) : rate;
    ioParameters.channels = channels;
    ioParameters.outputChannels = ps && channels == 1 ? 2 : channels;
    ioParameters.framesPerPacket = sbr ? 2 * frameLength : frameLength;
    ioParameters.profileName = AacProfileName(static_cast<int32_t>(type), sbr, ps);
    return true;
}

void ParseEsds(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("esds");
    bool damaged = false;
    const ByteSpan descriptors = inPayload.Sub(4);
    uint64_t pos = 0;
    uint8_t tag = 0;
    ByteSpan body;
    if (!NextDescriptor(descriptors, pos, tag, body, damaged)) {
        ioParameters.damaged = true;
        return;
    }
    ByteSpan config;
    if (tag == 3) {
        // ES_Descriptor: its flags say which fields come before the
        // decoder configuration.
        const auto flags = body.U8(2);
        uint64_t at = 3;
        if (flags && (*flags & 0x80)) at += 2;
        if (flags && (*flags & 0x40)) at += 1 + uint64_t{body.U8Or(at, 0)};
        if (flags && (*flags & 0x20)) at += 2;
        const ByteSpan inner = body.Sub(at);
        uint64_t innerPos = 0;
        while (NextDescriptor(inner, innerPos, tag, config, damaged))
            if (tag == 4) break;
        if (tag != 4) config = ByteSpan();
    } else if (tag == 4) {
        config = body;
    }
    if (!config.Has(0, 13)) {
        ioParameters.damaged = true;
        return;
    }
    ioParameters.objectTypeIndication = *config.U8(0);
    ioParameters.bufferSize = *config.U32(1) & 0xFFFFFF;
    if (!ioParameters.hasBtrt) {
        ioParameters.maxBitrate = *config.U32(5);
        ioParameters.avgBitrate = *config.U32(9);
        ioParameters.bufferSize = *config.U32(1) & 0xFFFFFF;
    }
    ByteSpan specific;
    const ByteSpan after = config.Sub(13);
    uint64_t afterPos = 0;
    while (NextDescriptor(after, afterPos, tag, specific, damaged))
        if (tag == 5) break;
    if (tag != 5) specific = ByteSpan();
    ioParameters.damaged = ioParameters.damaged || damaged;
    const int32_t oti = ioParameters.objectTypeIndication;
    switch (oti) {
        case 0x40:  // MPEG-4 audio
        case 0x66:
        case 0x67:
        case 0x68:  // MPEG-2 AAC: Main, LC, SSR
            ioParameters.codecName = "AAC";
            if (!specific.Empty() && !ParseAudioSpecificConfig(specific, ioParameters)) ioParameters.damaged = true;
            break;
        case 0x69:
        case 0x6B: ioParameters.codecName = "MP3"; break;
        case 0x20: {
            ioParameters.codecName = "MPEG-4 Visual";
            // visual_object_sequence_start_code, then profile_and_level_indication.
            for (uint64_t i = 0; specific.Has(i, 5); ++i) {
                if (*specific.U32(i) == 0x000001B0) {
                    ioParameters.profile = *specific.U8(i + 4);
                    break;
                }
            }
            break;
        }
        case 0x60:
        case 0x61:
        case 0x62:
        case 0x63:
        case 0x64:
        case 0x65: ioParameters.codecName = "MPEG-2 Video"; break;
        case 0x6A: ioParameters.codecName = "MPEG-1 Video"; break;
        case 0x6C: ioParameters.codecName = "JPEG"; break;
        case 0xA5: ioParameters.codecName = "AC-3"; break;
        case 0xA6: ioParameters.codecName = "E-AC-3"; break;
        case 0xA9: ioParameters.codecName = "DTS"; break;
        case 0xAD: ioParameters.codecName = "Opus"; break;
        default: break;
    }
    // RFC 6381: the OTI in hex, then for MPEG-4 audio the audio object type,
    // for MPEG-4 visual the profile and level (decimal).
    const std::string base = ioParameters.format == MakeFourCC("mp4v") ? "mp4v." : "mp4a.";
    if (oti == 0x40 && ioParameters.audioObjectType > 0)
        ioParameters.codecString = base + "40." + std::to_string(ioParameters.audioObjectType);
    else if (oti == 0x20 && ioParameters.profile >= 0)
        ioParameters.codecString = base + "20." + std::to_string(ioParameters.profile);
    else ioParameters.codecString = base + Hex2(static_cast<uint32_t>(oti));
}

void ParseDOps(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("dOps");
    ioParameters.codecName = "Opus";
    if (!inPayload.Has(0, 11)) {
        ioParameters.damaged = true;
        return;
    }
    ioParameters.channels = ioParameters.outputChannels = *inPayload.U8(1);
    ioParameters.preSkip = *inPayload.U16(2);
    // Opus always decodes at 48 kHz; the input rate is what was encoded.
    ioParameters.sampleRate = *inPayload.U32(4);
    ioParameters.outputSampleRate = 48000;
    ioParameters.channelMappingFamily = *inPayload.U8(10);
}

void ParseDfLa(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("dfLa");
    ioParameters.codecName = "FLAC";
    uint64_t pos = 4;
    while (inPayload.Has(pos, 4)) {
        const uint32_t header = *inPayload.U32(pos);
        const uint32_t type = (header >> 24) & 0x7F;
        const uint64_t length = header & 0xFFFFFF;
        if (!inPayload.Has(pos + 4, length)) break;
        if (type == 0 && length >= 34) {
            const ByteSpan info = inPayload.Sub(pos + 4, length);
            ioParameters.framesPerPacket = *info.U16(2);
            const uint64_t packed = *info.U64(10);
            ioParameters.sampleRate = ioParameters.outputSampleRate = static_cast<uint32_t>(packed >> 44);
            ioParameters.channels = ioParameters.outputChannels = static_cast<int32_t>((packed >> 41) & 7) + 1;
            ioParameters.bitsPerSample = static_cast<int32_t>((packed >> 36) & 31) + 1;
            ioParameters.totalSamples = packed & 0xFFFFFFFFFull;
            return;
        }
        if (header & 0x80000000u) break;  // the last block
        pos += 4 + length;
    }
    ioParameters.damaged = true;
}

void ParseDac3(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("dac3");
    ioParameters.codecName = "AC-3";
    if (!inPayload.Has(0, 3)) {
        ioParameters.damaged = true;
        return;
    }
    BitReader bits(inPayload);
    const uint32_t fscod = bits.Bits(2);
    bits.Bits(5);  // bsid
    bits.Bits(3);  // bsmod
    const uint32_t acmod = bits.Bits(3);
    const bool lfe = bits.Bit();
    const uint32_t rateCode = bits.Bits(5);
    ioParameters.channelConfiguration = static_cast<int32_t>(acmod);
    ioParameters.lfe = lfe;
    ioParameters.channels = ioParameters.outputChannels = kAc3Channels[acmod] + (lfe ? 1 : 0);
    if (fscod < 3) ioParameters.sampleRate = ioParameters.outputSampleRate = kAc3Rates[fscod];
    if (rateCode < 19 && ioParameters.avgBitrate == 0) ioParameters.avgBitrate = kAc3BitRates[rateCode] * 1000;
    ioParameters.framesPerPacket = 1536;
}

void ParseDec3(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("dec3");
    ioParameters.codecName = "E-AC-3";
    if (!inPayload.Has(0, 5)) {
        ioParameters.damaged = true;
        return;
    }
    BitReader bits(inPayload);
    const uint32_t dataRate = bits.Bits(13);
    const uint32_t substreams = bits.Bits(3) + 1;
    int32_t channels = 0;
    bool lfe = false;
    for (uint32_t i = 0; i < substreams; ++i) {
        const uint32_t fscod = bits.Bits(2);
        bits.Bits(5 + 1 + 1 + 3);  // bsid, reserved, asvc, bsmod
        const uint32_t acmod = bits.Bits(3);
        const bool subLfe = bits.Bit();
        bits.Bits(3);
        const uint32_t dependents = bits.Bits(4);
        uint32_t location = 0;
        if (dependents > 0) location = bits.Bits(9);
        else bits.Bit();
        if (!bits.Ok()) {
            ioParameters.damaged = true;
            return;
        }
        if (i == 0) {
            if (fscod < 3) ioParameters.sampleRate = ioParameters.outputSampleRate = kAc3Rates[fscod];
            ioParameters.channelConfiguration = static_cast<int32_t>(acmod);
            channels = kAc3Channels[acmod] + (subLfe ? 1 : 0);
            lfe = subLfe;
            // Channels the dependent substreams add, by chan_loc bit.
            static constexpr int32_t kLocation[9] = {2, 2, 1, 1, 2, 2, 2, 1, 1};
            for (int b = 0; b < 9; ++b)
                if (location & (1u << (8 - b))) channels += kLocation[b];
        }
    }
    ioParameters.lfe = lfe;
    ioParameters.channels = ioParameters.outputChannels = channels;
    if (ioParameters.avgBitrate == 0) ioParameters.avgBitrate = dataRate * 1000;
    ioParameters.framesPerPacket = 1536;
}

void ParseAlac(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("alac");
    ioParameters.codecName = "ALAC";
    if (!inPayload.Has(0, 28)) {
        ioParameters.damaged = true;
        return;
    }
    ioParameters.framesPerPacket = *inPayload.U32(4);
    ioParameters.bitsPerSample = *inPayload.U8(9);
    ioParameters.channels = ioParameters.outputChannels = *inPayload.U8(13);
    if (ioParameters.avgBitrate == 0) ioParameters.avgBitrate = *inPayload.U32(20);
    ioParameters.sampleRate = ioParameters.outputSampleRate = *inPayload.U32(24);
}

}  // namespace QT
