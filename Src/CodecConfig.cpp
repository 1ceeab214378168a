// SPDX-License-Identifier: Apache-2.0
// The codec parameters of one sample description: which configuration
// atoms its format has, each parsed from its own bytes, and the RFC 6381
// codec string made from them.
//
// Codec strings, as web hosts and manifests use them:
//   avc1/avc3: FORMAT.PPCCLL (profile, compatibility, level; hex)
//   hvc1/hev1: FORMAT.[A|B|C]PROFILE.COMPAT.(L|H)LEVEL.CONSTRAINTS, the
//              compatibility flags bit-reversed in hex, the constraint
//              bytes in hex without trailing zero bytes (ISO/IEC 14496-15)
//   av01:      av01.P.LLT.DD (profile, level, tier M/H, bit depth)
//   vp08/vp09: FORMAT.PP.LL.DD (profile, level, bit depth)
//   mp4a:      mp4a.40.AOT for MPEG-4 audio, mp4a.OTI (hex) otherwise
//   mp4v:      mp4v.20.PL (profile and level, decimal) for MPEG-4 visual
//   opus, flac, ac-3, ec-3, alac
#include "CodecConfig.h"

#include "QTTypes.h"

#include <cstdio>

namespace QT {

namespace {

constexpr FourCC kWave = MakeFourCC("wave");

// The first extension atom of inType: a child of the description first,
// then a child of its 'wave' atom.
const ExtensionAtom* Find(const ExtensionAtomList& inAtoms, FourCC inType) {
    // An atom directly in the description beats one in 'wave' even when the 'wave' one comes
    // earlier in the list, and among duplicates in the same container the first wins. The result
    // points into inAtoms, so it is good only while that list stands. It is null when neither
    // container holds the type.
    for (FourCC container : {FourCC{0}, kWave})
        for (const ExtensionAtom& a : inAtoms)
            if (a.type == inType && a.container == container) return &a;
    return nullptr;
}

ByteSpan Payload(const ExtensionAtom& inAtom) { return ByteSpan(inAtom.data, inAtom.size); }

// inWidth is a minimum, padded with zeros: 10 at width 2 gives "0a". The avc codec string needs
// two digits for each byte because nothing separates its three values.
std::string Hex(uint32_t inValue, int inWidth) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", inWidth, inValue);
    return text;
}
std::string HexUpper(uint32_t inValue) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", inValue);
    return text;
}
// Two digits are a minimum here as well: 8 becomes "08", while a value of 100 or more keeps its
// digits.
std::string Decimal2(int32_t inValue) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", inValue);
    return text;
}

std::string FormatText(FourCC inFormat) {
    // The characters come out from the highest byte down, so 0x61766331 gives "avc1".
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>((inFormat >> shift) & 0xFF));
    return text;
}

std::string HevcCodecString(FourCC inFormat, ByteSpan inHvcC) {
    // Byte 12, the level, is the last one read, so 13 bytes are enough. ParseHvcC asks for 23, so
    // an atom it marks damaged can still give a full string here; a shorter one gives the bare
    // format.
    if (!inHvcC.Has(0, 13)) return FormatText(inFormat);
    const uint8_t b1 = *inHvcC.U8(1);
    static constexpr const char* kSpaces[4] = {"", "A", "B", "C"};
    // Profile space 0 has no letter. A worked case: first byte 0x01, flags 0x60000000, level 93
    // and constraint bytes B0 00 00 00 00 00 give "hvc1.1.6.L93.B0".
    std::string s = FormatText(inFormat) + "." + kSpaces[b1 >> 6] + std::to_string(b1 & 0x1F) + ".";
    const uint32_t compatibility = *inHvcC.U32(2);
    // Bit i moves to bit 31 - i. In 0x60000000 bits 30 and 29 are set; they land on bits 1 and 2,
    // which prints as "6".
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i)
        if (compatibility & (1u << i)) reversed |= 1u << (31 - i);
    s += HexUpper(reversed);
    s += std::string(".") + ((b1 >> 5) & 1 ? "H" : "L") + std::to_string(*inHvcC.U8(12));
    // Only the zero bytes after the last non-zero one are dropped. Bytes 90 00 08 00 00 00 give
    // ".90.0.8", since a zero in the middle holds its place; six zero bytes leave last at -1 and
    // add nothing.
    int last = -1;
    for (int i = 0; i < 6; ++i)
        if (*inHvcC.U8(6 + static_cast<uint64_t>(i)) != 0) last = i;
    for (int i = 0; i <= last; ++i) s += "." + HexUpper(*inHvcC.U8(6 + static_cast<uint64_t>(i)));
    return s;
}

const char* PlainCodecName(FourCC inFormat) {
    // Names known from the format alone. The avc and HEVC formats are absent because ParseAvcC and
    // ParseHvcC set theirs, so without a configuration atom their name stays empty. Other parsers
    // may replace the name given here, as ParseEsds does for MP3 in 'mp4a'.
    switch (inFormat) {
        case MakeFourCC("apch"):
        case MakeFourCC("apcn"):
        case MakeFourCC("apcs"):
        case MakeFourCC("apco"):
        case MakeFourCC("ap4h"):
        case MakeFourCC("ap4x"): return "ProRes";
        case MakeFourCC("jpeg"):
        case MakeFourCC("mjpa"):
        case MakeFourCC("mjpb"): return "Motion JPEG";
        case MakeFourCC("mp4v"): return "MPEG-4 Visual";
        case MakeFourCC("mp4a"): return "AAC";
        case MakeFourCC("twos"):
        case MakeFourCC("sowt"):
        case MakeFourCC("lpcm"):
        case MakeFourCC("in24"):
        case MakeFourCC("in32"):
        case MakeFourCC("fl32"):
        case MakeFourCC("fl64"):
        case MakeFourCC("raw "): return "PCM";
        case MakeFourCC(".mp3"): return "MP3";
        case MakeFourCC("ima4"): return "IMA ADPCM";
        case MakeFourCC("ulaw"): return "mu-law";
        case MakeFourCC("alaw"): return "A-law";
        case MakeFourCC("tmcd"): return "Timecode";
        case MakeFourCC("tx3g"): return "3GPP Timed Text";
        case MakeFourCC("text"): return "QuickTime Text";
        case MakeFourCC("c608"): return "CEA-608";
        case MakeFourCC("wvtt"): return "WebVTT";
        case MakeFourCC("av01"): return "AV1";
        case MakeFourCC("vp08"): return "VP8";
        case MakeFourCC("vp09"): return "VP9";
        case MakeFourCC("Opus"): return "Opus";
        case MakeFourCC("fLaC"): return "FLAC";
        case MakeFourCC("ac-3"): return "AC-3";
        case MakeFourCC("ec-3"): return "E-AC-3";
        case MakeFourCC("alac"): return "ALAC";
        default: return "";
    }
}

}  // namespace

void DecodeCodecParameters(FourCC inFormat, FourCC inHandler, const ExtensionAtomList& inAtoms,
                           CodecParameters& outParameters) {
    // Everything is gathered in a fresh local and moved out at the end, so nothing from an earlier
    // description survives in outParameters.
    CodecParameters p;
    p.format = inFormat;
    p.codecName = PlainCodecName(inFormat);
    const std::string format = FormatText(inFormat);

    switch (inFormat) {
        case MakeFourCC("avc1"):
        case MakeFourCC("avc2"):
        case MakeFourCC("avc3"):
        case MakeFourCC("avc4"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("avcC"))) {
                ParseAvcC(Payload(*a), p);
                // ParseAvcC returns before it sets the profile when the atom is too short, and a
                // negative profile then keeps the string from being built. Profile 100, flags 0
                // and level 31 give "avc1.64001f".
                if (p.profile >= 0)
                    p.codecString = format + "." + Hex(static_cast<uint32_t>(p.profile), 2) +
                                    Hex(p.constraintFlags & 0xFF, 2) + Hex(static_cast<uint32_t>(p.level), 2);
            }
            break;
        case MakeFourCC("hvc1"):
        case MakeFourCC("hev1"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("hvcC"))) {
                ParseHvcC(Payload(*a), p);
                // No profile test is needed here, since HevcCodecString checks the length itself
                // and falls back to the bare format.
                p.codecString = HevcCodecString(inFormat, Payload(*a));
            }
            break;
        case MakeFourCC("av01"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("av1C"))) {
                ParseAv1C(Payload(*a), p);
                // The tier letter follows the level without a dot: profile 0, level 8, tier 0 and
                // 10 bits give "av01.0.08M.10". The level is the coded index, not the number shown
                // in levelName.
                if (p.profile >= 0)
                    p.codecString = "av01." + std::to_string(p.profile) + "." + Decimal2(p.level) +
                                    (p.tier == 1 ? "H" : "M") + "." + Decimal2(p.bitDepthLuma);
            }
            break;
        case MakeFourCC("vp08"):
        case MakeFourCC("vp09"):
            // ParseVpcC serves both formats and sets no name, so the name has to come from the
            // format.
            p.codecName = inFormat == MakeFourCC("vp08") ? "VP8" : "VP9";
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("vpcC"))) {
                ParseVpcC(Payload(*a), p);
                // ParseVpcC leaves the profile alone for a short atom or a version other than 1,
                // and no string is built while the profile is negative.
                if (p.profile >= 0)
                    p.codecString =
                        format + "." + Decimal2(p.profile) + "." + Decimal2(p.level) + "." + Decimal2(p.bitDepthLuma);
            }
            break;
        case MakeFourCC("mp4a"):
        case MakeFourCC("mp4v"):
            // ParseEsds builds the codec string itself from the object type it finds. The bare
            // format stands in only when there is no 'esds' at all.
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("esds"))) ParseEsds(Payload(*a), p);
            else p.codecString = format;
            break;
        // For this and the formats below, the codec string is fixed and does not depend on the
        // atom being present or whole.
        case MakeFourCC("Opus"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("dOps"))) ParseDOps(Payload(*a), p);
            p.codecString = "opus";
            break;
        case MakeFourCC("fLaC"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("dfLa"))) ParseDfLa(Payload(*a), p);
            p.codecString = "flac";
            break;
        case MakeFourCC("ac-3"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("dac3"))) ParseDac3(Payload(*a), p);
            p.codecString = "ac-3";
            break;
        case MakeFourCC("ec-3"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("dec3"))) ParseDec3(Payload(*a), p);
            p.codecString = "ec-3";
            break;
        case MakeFourCC("alac"):
            if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("alac"))) ParseAlac(Payload(*a), p);
            p.codecString = "alac";
            break;
        // Formats not listed keep the name from PlainCodecName and get no codec string here.
        default: break;
    }

    // A handler of 0 is let through along with video, so the colour and HDR atoms are read then
    // too. These parsers must run after the switch, because ParseColr replaces the colour that a
    // parameter set may have given.
    if (inHandler == kVideoMediaType || inHandler == 0) {
        // The container's colour statement wins over the codec's own.
        if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("colr"))) ParseColr(Payload(*a), p);
        if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("mdcv"))) ParseMdcv(Payload(*a), p);
        if (const ExtensionAtom* a = Find(inAtoms, MakeFourCC("clli"))) ParseClli(Payload(*a), p);
    }
    // btrt is the container's statement of the rates: it wins over esds's.
    if (const ExtensionAtom* btrt = Find(inAtoms, MakeFourCC("btrt"))) ParseBtrt(Payload(*btrt), p);
    outParameters = std::move(p);
}

}  // namespace QT
