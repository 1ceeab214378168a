// SPDX-License-Identifier: Apache-2.0
// Video configuration atoms and the parameter sets inside them.
//
// avcC: 0 version, 1 profile_idc, 2 profile compatibility (constraint
//       flags), 3 level_idc, 4 (6 bits 1) lengthSizeMinusOne (2), 5 (3 bits
//       1) SPS count (5), SPS (16-bit length each), PPS count, PPS; then for
//       the high profiles chroma_format, bit depths (when the atom holds them)
// hvcC: 0 version, 1 profile space (2) tier (1) profile_idc (5), 2..5
//       compatibility flags, 6..11 constraint flags, 12 level_idc, 13..14
//       min_spatial_segmentation, 15 parallelism, 16 chroma format (2 low
//       bits), 17 luma bit depth - 8 (3 low bits), 18 chroma bit depth - 8,
//       19..20 average frame rate, 21 frame rate / layers / lengthSizeMinusOne
//       (2 low bits), 22 array count, arrays: type byte, 16-bit count, NAL
//       units with 16-bit lengths
// av1C: 0 marker/version, 1 seq_profile (3) seq_level_idx_0 (5), 2 tier,
//       high_bitdepth, twelve_bit, monochrome, subsampling x, y, chroma
//       sample position (2), 3 presentation delay, 4.. configuration OBUs
// vpcC: 0 version/flags (version 1), 4 profile, 5 level, 6 bit depth (4)
//       chroma subsampling (3) full range (1), 7 primaries, 8 transfer,
//       9 matrix, 10 codec initialization data size
// colr: 0 type; 'nclx' 4 primaries (16), 6 transfer, 8 matrix, 10 full
//       range (top bit); 'nclc' the same without the range; 'prof'/'rICC'
//       4.. an ICC profile
// mdcv: 0..11 three (x, y) 16-bit display primaries in the order green,
//       blue, red (units of 0.00002), 12 white point, 16 max luminance (32,
//       units of 0.0001 cd/m²), 20 min luminance
// clli: 0 max content light level (16), 2 max frame-average light level
// btrt: 0 buffer size, 4 max bit rate, 8 average bit rate (32 each)
#include "CodecConfig.h"

#include "QTTypes.h"

#include <algorithm>
#include <cstdio>

namespace QT {

// ---------------------------------------------------------------- Bits

uint32_t BitReader::Bits(unsigned inCount) noexcept {
    // A read that runs out returns 0 for the whole value, dropping the bits already gathered, and
    // leaves the position at the end. Overrun stays set from then on, so callers can read a run of
    // fields and test Ok() once.
    uint32_t v = 0;
    for (unsigned i = 0; i < inCount; ++i) {
        if (mPos >= mBytes.Size() * 8) {
            mOverrun = true;
            return 0;
        }
        // The high part of the position picks the byte and the low three bits the place in it,
        // counted from the top: position 10 is byte 1, shifted right by 5.
        const uint8_t byte = mBytes.Data()[mPos >> 3];
        v = (v << 1) | ((byte >> (7 - (mPos & 7))) & 1u);
        ++mPos;
    }
    return v;
}

// Counts the zeros before the first 1 bit, then reads that many bits on top of 2^zeros - 1. The
// bits 00101 have two zeros and then 01, so the value is 3 + 1 = 4.
uint32_t BitReader::Ue() noexcept {
    unsigned zeros = 0;
    while (!Bit()) {
        // Past the end Bit() keeps giving 0, so the overrun has to be tested inside the loop. The
        // limit of 31 zeros also keeps the shift below within 32 bits; the largest value is 2^32 -
        // 2.
        if (!Ok() || ++zeros > 31) {
            mOverrun = true;
            return 0;
        }
    }
    if (zeros == 0) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2. Both halves of
// the largest Ue() value still fit in int32_t.
int32_t BitReader::Se() noexcept {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
}

void BitReader::Skip(uint64_t inBits) noexcept {
    // The count is compared with the bits left rather than added to the position first, so a huge
    // inBits cannot wrap round and pass the test.
    if (inBits > mBytes.Size() * 8 - (mPos < mBytes.Size() * 8 ? mPos : mBytes.Size() * 8)) {
        mPos = mBytes.Size() * 8;
        mOverrun = true;
        return;
    }
    mPos += inBits;
}

std::vector<uint8_t> UnescapeNal(ByteSpan inNal) {
    std::vector<uint8_t> out;
    out.reserve(inNal.Size());
    unsigned zeros = 0;
    for (uint64_t i = 0; i < inNal.Size(); ++i) {
        const uint8_t b = inNal.Data()[i];
        // The zero count starts again after a dropped byte, so 00 00 03 00 00 03 becomes four
        // zeros. A 03 after fewer than two zeros is data and stays.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// ---------------------------------------------------------- Colour names

const char* ColourPrimariesName(int32_t inCode) {
    // An unlisted code gives an empty string, not null, in all three name functions, so SetColour
    // can store the result as it is.
    switch (inCode) {
        case 1: return "bt709";
        case 2: return "unknown";
        case 4: return "bt470m";
        case 5: return "bt470bg";
        case 6: return "smpte170m";
        case 7: return "smpte240m";
        case 8: return "film";
        case 9: return "bt2020";
        case 10: return "smpte428";
        case 11: return "smpte431";
        case 12: return "smpte432";
        case 22: return "ebu3213";
        default: return "";
    }
}

const char* TransferName(int32_t inCode) {
    switch (inCode) {
        case 1: return "bt709";
        case 2: return "unknown";
        case 4: return "bt470m";
        case 5: return "bt470bg";
        case 6: return "smpte170m";
        case 7: return "smpte240m";
        case 8: return "linear";
        case 9: return "log100";
        case 10: return "log316";
        case 11: return "iec61966-2-4";
        case 12: return "bt1361e";
        case 13: return "iec61966-2-1";
        case 14: return "bt2020-10";
        case 15: return "bt2020-12";
        case 16: return "smpte2084";
        case 17: return "smpte428";
        case 18: return "arib-std-b67";
        default: return "";
    }
}

const char* MatrixName(int32_t inCode) {
    // Code 0 has a name here, unlike in the two tables above: it is the identity matrix, used when
    // the planes carry RGB.
    switch (inCode) {
        case 0: return "gbr";
        case 1: return "bt709";
        case 2: return "unknown";
        case 4: return "fcc";
        case 5: return "bt470bg";
        case 6: return "smpte170m";
        case 7: return "smpte240m";
        case 8: return "ycgco";
        case 9: return "bt2020nc";
        case 10: return "bt2020c";
        case 11: return "smpte2085";
        case 12: return "chroma-derived-nc";
        case 13: return "chroma-derived-c";
        case 14: return "ictcp";
        default: return "";
    }
}

namespace {

// Keeps codes and names in step, so a caller should set colour through here and not field by
// field. inFullRange is 1 or 0, or -1 when the source does not state a range, as for 'nclc'.
void SetColour(ColourInfo& ioColour, FourCC inSource, int32_t inPrimaries, int32_t inTransfer, int32_t inMatrix,
               int32_t inFullRange) {
    ioColour.present = true;
    ioColour.source = inSource;
    ioColour.primaries = inPrimaries;
    ioColour.transfer = inTransfer;
    ioColour.matrix = inMatrix;
    ioColour.fullRange = inFullRange;
    ioColour.primariesName = ColourPrimariesName(inPrimaries);
    ioColour.transferName = TransferName(inTransfer);
    ioColour.matrixName = MatrixName(inMatrix);
}

const char* ChromaName(int32_t inFormat) {
    switch (inFormat) {
        case 0: return "4:0:0";
        case 1: return "4:2:0";
        case 2: return "4:2:2";
        case 3: return "4:4:4";
        default: return "";
    }
}

// The number and its name are written together. A format outside 0..3 would be stored with an
// empty name; the parameter set parsers refuse such a value before they call this.
void SetChroma(CodecParameters& ioParameters, int32_t inFormat) {
    ioParameters.chromaFormat = inFormat;
    ioParameters.chromaFormatName = ChromaName(inFormat);
}

std::string DecimalLevel(int32_t inMajor, int32_t inMinor) {
    return std::to_string(inMajor) + "." + std::to_string(inMinor);
}

// The VUI fields before the HRD that a host needs: the aspect ratio, the
// colour description and (H.264 only: inTiming) the timing. The colour
// counts only when the VUI says it is there.
void ParseVuiStart(BitReader& ioBits, FourCC inSource, CodecParameters& ioParameters, bool inAvc) {
    if (ioBits.Bit()) {  // aspect_ratio_info_present_flag
        // Indexed by aspect_ratio_idc, so 4 means 16:11. Entry 0 stands for an unspecified ratio
        // and stores 0:0.
        static constexpr uint16_t kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                                 {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                                 {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
        const uint32_t idc = ioBits.Bits(8);
        // 255 says that the ratio follows as two 16-bit numbers. Codes 17 to 254 have no entry and
        // leave the ratio as it was.
        if (idc == 255) {
            ioParameters.sarWidth = ioBits.Bits(16);
            ioParameters.sarHeight = ioBits.Bits(16);
        } else if (idc < 17) {
            ioParameters.sarWidth = kSar[idc][0];
            ioParameters.sarHeight = kSar[idc][1];
        }
    }
    if (ioBits.Bit()) ioBits.Bit();  // overscan_info_present_flag, overscan_appropriate_flag
    if (ioBits.Bit()) {              // video_signal_type_present_flag
        ioBits.Bits(3);              // video_format
        const int32_t fullRange = ioBits.Bit() ? 1 : 0;
        // Code 2 means unspecified in all three tables. It stands when the signal type is present
        // without a colour description, so that the range flag is still recorded.
        int32_t primaries = 2, transfer = 2, matrix = 2;
        if (ioBits.Bit()) {  // colour_description_present_flag
            primaries = static_cast<int32_t>(ioBits.Bits(8));
            transfer = static_cast<int32_t>(ioBits.Bits(8));
            matrix = static_cast<int32_t>(ioBits.Bits(8));
        }
        // Bits past the end read as 0, so Ok() is tested before the values are stored. Colour that
        // is already present is kept.
        if (ioBits.Ok() && !ioParameters.colour.present)
            SetColour(ioParameters.colour, inSource, primaries, transfer, matrix, fullRange);
    }
    // The two chroma positions are not stored, but they must be read, or the timing flag after
    // them would be taken from the wrong bit.
    if (ioBits.Bit()) {  // chroma_loc_info_present_flag
        ioBits.Ue();
        ioBits.Ue();
    }
    if (!inAvc) return;
    if (ioBits.Bit()) {  // timing_info_present_flag
        const uint32_t units = ioBits.Bits(32);
        const uint32_t scale = ioBits.Bits(32);
        // The H.264 clock ticks once per field, so a frame takes two ticks: a scale of 60000 with
        // 1001 units gives 60000 / 2002, about 29.97. Zero units would divide by zero and are
        // passed over.
        if (ioBits.Ok() && units != 0) ioParameters.vuiFrameRate = scale / (2.0 * units);
    }
}

// Only moves the reader past the list. Once next reaches 0, the remaining entries repeat the last
// value and have no bits in the stream: a first delta of -8 gives (8 - 8 + 256) % 256 = 0 and ends
// the reading. Reading on would put all later SPS fields out of place.
void SkipAvcScalingList(BitReader& ioBits, int inSize) {
    int32_t last = 8, next = 8;
    for (int j = 0; j < inSize && ioBits.Ok(); ++j) {
        if (next != 0) next = (last + ioBits.Se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// The constraint byte is kept as it stands in avcC, with constraint_set0 in the top bit. So 0x40
// is constraint_set1 and 0x10 is constraint_set3: profile 66 with 0x40 is Constrained Baseline,
// and 110 with 0x10 is High 10 Intra.
const char* AvcProfileName(int32_t inProfile, uint32_t inConstraints) {
    switch (inProfile) {
        case 66: return (inConstraints & 0x40) ? "Constrained Baseline" : "Baseline";
        case 77: return "Main";
        case 88: return "Extended";
        case 100: return "High";
        case 110: return (inConstraints & 0x10) ? "High 10 Intra" : "High 10";
        case 122: return (inConstraints & 0x10) ? "High 4:2:2 Intra" : "High 4:2:2";
        case 244: return (inConstraints & 0x10) ? "High 4:4:4 Intra" : "High 4:4:4 Predictive";
        case 44: return "CAVLC 4:4:4 Intra";
        case 118: return "Multiview High";
        case 128: return "Stereo High";
        default: return "";
    }
}

// The profiles whose SPS carries the chroma format, bit depths and scaling lists. ParseAvcSps
// relies on this to know which fields are there, so a profile missing from the list would have its
// SPS misread from that point on. ParseAvcC also uses it to decide between the fixed 4:2:0, 8-bit
// values and avcC's trailing fields.
bool AvcHighProfile(int32_t inProfile) {
    switch (inProfile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135: return true;
        default: return false;
    }
}

}  // namespace

// ------------------------------------------------------------------ H.264

bool ParseAvcSps(ByteSpan inNal, CodecParameters& ioParameters) {
    // The escape bytes must go before any bit is read: one left in would shift every field after
    // it.
    const std::vector<uint8_t> rbsp = UnescapeNal(inNal);
    BitReader bits(ByteSpan(rbsp.data(), rbsp.size()));
    // The low five bits of the header are the type, so 0x67 gives 7. Another type is refused
    // before anything is stored.
    if ((bits.Bits(8) & 0x1F) != 7) return false;  // nal_unit_type 7: SPS
    const int32_t profile = static_cast<int32_t>(bits.Bits(8));
    // The flags and the level are passed over because ParseAvcC takes them from the atom's own
    // bytes.
    bits.Bits(8);  // constraint flags
    bits.Bits(8);  // level_idc
    bits.Ue();     // seq_parameter_set_id
    // Exp-Golomb values reach 2^32 - 2: they are widened before anything is
    // added, so that an out-of-range one is refused below, never wrapped.
    int64_t chroma = 1;
    bool separatePlanes = false;
    int64_t depthLuma = 8, depthChroma = 8;
    if (AvcHighProfile(profile)) {
        chroma = bits.Ue();
        if (chroma == 3) separatePlanes = bits.Bit();
        depthLuma = int64_t{bits.Ue()} + 8;
        depthChroma = int64_t{bits.Ue()} + 8;
        bits.Bit();        // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit()) {  // seq_scaling_matrix_present_flag
            // Eight lists, or twelve for 4:4:4. The first six are for 4x4 blocks with 16 entries,
            // the rest for 8x8 blocks with 64.
            const int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists && bits.Ok(); ++i)
                if (bits.Bit()) SkipAvcScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.Ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        // The count comes from the stream, so it is bounded before it drives a loop.
        if (cycle > 255) return false;
        for (uint32_t i = 0; i < cycle && bits.Ok(); ++i) bits.Se();
    }
    bits.Ue();  // max_num_ref_frames
    bits.Bit();
    // Ue() gives at most 2^32 - 2, so adding 1 cannot wrap. The limit of 65536 is applied below,
    // once all the fields are read.
    const uint32_t widthMbs = bits.Ue() + 1;
    const uint32_t heightUnits = bits.Ue() + 1;
    const bool frameMbsOnly = bits.Bit();
    // The macroblock-adaptive flag is in the stream only when field coding is allowed.
    if (!frameMbsOnly) bits.Bit();
    bits.Bit();  // direct_8x8_inference_flag
    // Left, right, top and bottom, in crop units and not in pixels.
    uint32_t crop[4] = {0, 0, 0, 0};
    if (bits.Bit())
        for (uint32_t& c : crop) c = bits.Ue();
    // All values are checked here, before the first write. A refused SPS therefore leaves
    // ioParameters as it was, and ParseAvcC can try the next one.
    if (!bits.Ok() || chroma > 3 || depthLuma > 14 || depthChroma > 14 || widthMbs > 65536 || heightUnits > 65536)
        return false;
    SetChroma(ioParameters, static_cast<int32_t>(chroma));
    ioParameters.bitDepthLuma = static_cast<int32_t>(depthLuma);
    ioParameters.bitDepthChroma = static_cast<int32_t>(depthChroma);
    // Crop offsets count chroma samples, so one unit is two luma pixels wherever chroma is halved.
    // With monochrome or separately coded planes a unit is one pixel.
    const int64_t subWidth = (chroma == 1 || chroma == 2) && !separatePlanes ? 2 : 1;
    const int64_t subHeight = chroma == 1 && !separatePlanes ? 2 : 1;
    const int64_t cropX = chroma == 0 || separatePlanes ? 1 : subWidth;
    // When fields are allowed, a vertical unit covers a line in each field, so it doubles.
    const int64_t cropY = (chroma == 0 || separatePlanes ? 1 : subHeight) * (frameMbsOnly ? 1 : 2);
    // A 1080-line frame: 68 rows of 16 make 1088, and a bottom crop of 4 units of 2 lines leaves
    // 1080. With field coding the same size is 34 units * 16 * 2 = 1088, less 2 crop units of 4
    // lines. The sums are 64-bit so that large crop values cannot wrap.
    const int64_t width = int64_t{widthMbs} * 16 - cropX * (int64_t{crop[0]} + crop[1]);
    const int64_t height = int64_t{heightUnits} * 16 * (frameMbsOnly ? 1 : 2) - cropY * (int64_t{crop[2]} + crop[3]);
    // A crop that eats the whole picture leaves the size unset, but the chroma format and depths
    // found above still count.
    if (width > 0 && height > 0) {
        ioParameters.codedWidth = static_cast<int32_t>(width);
        ioParameters.codedHeight = static_cast<int32_t>(height);
    }
    // The VUI comes last and its outcome is not tested: running out of bits in it does not undo
    // the size.
    if (bits.Bit()) ParseVuiStart(bits, MakeFourCC("avcC"), ioParameters, true);
    return true;
}

void ParseAvcC(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("avcC");
    ioParameters.codecName = "H.264";
    // The configuration and codec name are set before this test, so even a short atom is
    // identified. Six bytes reach as far as the SPS count.
    if (!inPayload.Has(0, 6)) {
        ioParameters.damaged = true;
        return;
    }
    ioParameters.profile = *inPayload.U8(1);
    ioParameters.constraintFlags = *inPayload.U8(2);
    ioParameters.level = *inPayload.U8(3);
    // The stored value is one less than the size: 3 means NAL lengths of four bytes.
    ioParameters.nalLengthSize = (*inPayload.U8(4) & 3u) + 1;
    ioParameters.profileName = AvcProfileName(ioParameters.profile, ioParameters.constraintFlags);
    // Level 1b: level_idc 11 with constraint_set3 in the Baseline and Main
    // profiles, or level_idc 9.
    const bool level1b = ioParameters.level == 9 ||
                         (ioParameters.level == 11 && (ioParameters.constraintFlags & 0x10) &&
                          (ioParameters.profile == 66 || ioParameters.profile == 77 || ioParameters.profile == 88));
    // Other levels are ten times their number, so 31 gives "3.1" and 40 gives "4.0".
    ioParameters.levelName = level1b ? "1b" : DecimalLevel(ioParameters.level / 10, ioParameters.level % 10);
    // These profiles are 4:2:0 with 8 bits by definition, so the values are known even if no SPS
    // can be read. For the high profiles they wait for the SPS or the trailing fields below.
    if (!AvcHighProfile(ioParameters.profile)) {
        SetChroma(ioParameters, 1);
        ioParameters.bitDepthLuma = ioParameters.bitDepthChroma = 8;
    }
    const unsigned spsCount = *inPayload.U8(5) & 0x1Fu;
    uint64_t pos = 6;
    bool spsParsed = false;
    for (unsigned i = 0; i < spsCount; ++i) {
        const auto length = inPayload.U16(pos);
        // What was read before a cut stays in ioParameters, an earlier SPS included; damaged tells
        // the caller that the rest is missing.
        if (!length || !inPayload.Has(pos + 2, *length)) {
            ioParameters.damaged = true;
            return;
        }
        // The first SPS that parses is used, and a refused one lets the next be tried. The walk
        // goes on over the others because the PPS count comes after them.
        if (!spsParsed) spsParsed = ParseAvcSps(inPayload.Sub(pos + 2, *length), ioParameters);
        pos += 2 + uint64_t{*length};
    }
    const auto ppsCount = inPayload.U8(pos);
    if (!ppsCount) {
        ioParameters.damaged = true;
        return;
    }
    ++pos;
    // PPS contents are not needed. Their lengths are followed to find a cut list and to reach the
    // bytes after it.
    for (unsigned i = 0; i < *ppsCount; ++i) {
        const auto length = inPayload.U16(pos);
        if (!length || !inPayload.Has(pos + 2, *length)) {
            ioParameters.damaged = true;
            return;
        }
        pos += 2 + uint64_t{*length};
    }
    // The high profiles' extension, when the writer put it there (many omit it).
    if (AvcHighProfile(ioParameters.profile) && inPayload.Has(pos, 3) && !spsParsed) {
        SetChroma(ioParameters, *inPayload.U8(pos) & 3);
        ioParameters.bitDepthLuma = (*inPayload.U8(pos + 1) & 7) + 8;
        ioParameters.bitDepthChroma = (*inPayload.U8(pos + 2) & 7) + 8;
    }
}

// ------------------------------------------------------------------- HEVC

namespace {

void SkipHevcProfileTierLevel(BitReader& ioBits, uint32_t inMaxSubLayersMinus1) {
    // The 88 bits are profile space (2), tier (1), profile (5), 32 compatibility flags and 48
    // constraint bits.
    ioBits.Skip(88);  // general profile space .. general constraint flags
    ioBits.Skip(8);   // general_level_idc
    // The count comes from a 3-bit field, so at most 7 entries are used.
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (uint32_t i = 0; i < inMaxSubLayersMinus1; ++i) {
        profilePresent[i] = ioBits.Bit();
        levelPresent[i] = ioBits.Bit();
    }
    // When there are sub-layers, their flag pairs are padded to eight. With a count of 2, two
    // pairs are read above and six are skipped here.
    if (inMaxSubLayersMinus1 > 0)
        for (uint32_t i = inMaxSubLayersMinus1; i < 8; ++i) ioBits.Skip(2);
    for (uint32_t i = 0; i < inMaxSubLayersMinus1; ++i) {
        // All flag pairs come before the first sub-layer's data, which is why the flags had to be
        // kept from the loop above.
        if (profilePresent[i]) ioBits.Skip(88);
        if (levelPresent[i]) ioBits.Skip(8);
    }
}

void SkipHevcScalingListData(BitReader& ioBits) {
    for (int size = 0; size < 4; ++size) {
        // The 32x32 size steps by 3 and so has two matrices, 0 and 3; the smaller sizes have six.
        for (int matrix = 0; matrix < 6; matrix += size == 3 ? 3 : 1) {
            if (!ioBits.Bit()) {
                ioBits.Ue();  // scaling_list_pred_matrix_id_delta
            } else {
                // The list length is 16 for the smallest size and 64 for all others: 256 and 1024
                // are capped, as larger matrices are sent as an 8x8 grid. From 16x16 up a separate
                // DC value comes first.
                const int coefficients = 1 << (4 + (size << 1)) < 64 ? 1 << (4 + (size << 1)) : 64;
                if (size > 1) ioBits.Se();
                for (int i = 0; i < coefficients && ioBits.Ok(); ++i) ioBits.Se();
            }
        }
    }
}

// st_ref_pic_set(idx) of the SPS; ioDeltaPocs[idx] receives its count.
bool SkipHevcShortTermRefPicSet(BitReader& ioBits, uint32_t inIndex, uint32_t (&ioDeltaPocs)[65]) {
    // Set 0 has nothing before it to predict from, so the flag is not sent for it. That also keeps
    // inIndex - 1 below in range.
    bool predict = false;
    if (inIndex != 0) predict = ioBits.Bit();
    if (predict) {
        // In the SPS the reference set is the one before (delta_idx_minus1 is not sent).
        const uint32_t reference = ioDeltaPocs[inIndex - 1];
        ioBits.Bit();  // delta_rps_sign
        ioBits.Ue();   // abs_delta_rps_minus1
        uint32_t count = 0;
        // There is one entry for each picture of the reference set and one more for the set
        // itself, hence <=. With a reference count of 4, five entries are read.
        for (uint32_t j = 0; j <= reference && ioBits.Ok(); ++j) {
            const bool used = ioBits.Bit();
            // The second flag is sent only when the first is 0. An entry with both at 0 is dropped
            // from the new set, so it is not counted.
            const bool useDelta = used ? true : ioBits.Bit();
            if (used || useDelta) ++count;
        }
        ioDeltaPocs[inIndex] = count;
    } else {
        const uint32_t negative = ioBits.Ue();
        const uint32_t positive = ioBits.Ue();
        // Limits the loop below to 32 rounds and keeps the sum from wrapping.
        if (negative > 16 || positive > 16) return false;
        for (uint32_t j = 0; j < negative + positive && ioBits.Ok(); ++j) {
            ioBits.Ue();
            ioBits.Bit();
        }
        // The count must be exact, because a later set may be predicted from this one and its
        // length in bits depends on it.
        ioDeltaPocs[inIndex] = negative + positive;
    }
    return ioBits.Ok();
}

const char* HevcProfileName(int32_t inProfile) {
    switch (inProfile) {
        case 1: return "Main";
        case 2: return "Main 10";
        case 3: return "Main Still Picture";
        case 4: return "Rext";
        case 5: return "High Throughput";
        case 9: return "SCC";
        default: return "";
    }
}

}  // namespace

// False means that nothing was stored. Once the size and depths are written the result is true,
// even if the way to the VUI cannot be followed; the colour and aspect ratio are then simply not
// filled in.
bool ParseHevcSps(ByteSpan inNal, CodecParameters& ioParameters) {
    const std::vector<uint8_t> rbsp = UnescapeNal(inNal);
    BitReader bits(ByteSpan(rbsp.data(), rbsp.size()));
    // The HEVC NAL header has two bytes, with the type in the six bits below the top one: 0x4201
    // >> 9 is 0x21, which is 33.
    if (((bits.Bits(16) >> 9) & 0x3F) != 33) return false;  // nal_unit_type 33: SPS
    bits.Bits(4);                                           // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = bits.Bits(3);
    bits.Bit();
    SkipHevcProfileTierLevel(bits, maxSubLayersMinus1);
    bits.Ue();  // sps_seq_parameter_set_id
    const uint32_t chroma = bits.Ue();
    bool separatePlanes = false;
    if (chroma == 3) separatePlanes = bits.Bit();
    const uint32_t width = bits.Ue();
    const uint32_t height = bits.Ue();
    // The conformance window: left, right, top and bottom, in chroma samples. A height of 1088 in
    // 4:2:0 with a bottom value of 4 gives 1088 - 2 * 4 = 1080.
    uint32_t window[4] = {0, 0, 0, 0};
    if (bits.Bit())
        for (uint32_t& w : window) w = bits.Ue();
    const uint64_t depthLuma = uint64_t{bits.Ue()} + 8;  // widened: a value of 2^32 - 2 must not wrap
    const uint64_t depthChroma = uint64_t{bits.Ue()} + 8;
    // The last point at which the set can be refused, ahead of the first write. It also catches an
    // overrun in any field above.
    if (!bits.Ok() || chroma > 3 || depthLuma > 16 || depthChroma > 16) return false;
    SetChroma(ioParameters, static_cast<int32_t>(chroma));
    ioParameters.bitDepthLuma = static_cast<int32_t>(depthLuma);
    ioParameters.bitDepthChroma = static_cast<int32_t>(depthChroma);
    const int64_t subWidth = (chroma == 1 || chroma == 2) && !separatePlanes ? 2 : 1;
    const int64_t subHeight = chroma == 1 && !separatePlanes ? 2 : 1;
    const int64_t w = int64_t{width} - subWidth * (int64_t{window[0]} + window[1]);
    const int64_t h = int64_t{height} - subHeight * (int64_t{window[2]} + window[3]);
    // A size outside 1..65536 is not stored, but the parse goes on to the VUI.
    if (w > 0 && h > 0 && w <= 65536 && h <= 65536) {
        ioParameters.codedWidth = static_cast<int32_t>(w);
        ioParameters.codedHeight = static_cast<int32_t>(h);
    }
    // On to the VUI, for the colour.
    const uint64_t log2MaxPocLsb = uint64_t{bits.Ue()} + 4;
    // With the flag off, one triple is sent, for the highest sub-layer. With it on there is one
    // for each, so maxSubLayersMinus1 = 2 reads three.
    const bool orderingAll = bits.Bit();
    for (uint32_t i = orderingAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1 && bits.Ok(); ++i) {
        bits.Ue();
        bits.Ue();
        bits.Ue();
    }
    for (int i = 0; i < 6; ++i) bits.Ue();  // coding and transform block sizes, hierarchy depths
    // The second flag exists only when scaling lists are enabled, and the short-circuit keeps it
    // from being read otherwise. Lists that are enabled but not sent add no bits.
    if (bits.Bit() && bits.Bit()) SkipHevcScalingListData(bits);
    bits.Bit();        // amp_enabled_flag
    bits.Bit();        // sample_adaptive_offset_enabled_flag
    if (bits.Bit()) {  // pcm_enabled_flag
        // Two 4-bit sample depths, then the block sizes and the loop filter flag.
        bits.Bits(8);
        bits.Ue();
        bits.Ue();
        bits.Bit();
    }
    const uint32_t sets = bits.Ue();
    // The 64-set limit keeps the index within deltaPocs, and the other one bounds the bit count
    // used for the long-term pictures. Beyond either the VUI cannot be reached, but the size is
    // already stored.
    if (sets > 64 || log2MaxPocLsb > 16) return true;
    uint32_t deltaPocs[65] = {};
    for (uint32_t i = 0; i < sets; ++i)
        if (!SkipHevcShortTermRefPicSet(bits, i, deltaPocs)) return true;
    if (bits.Bit()) {  // long_term_ref_pics_present_flag
        const uint32_t count = bits.Ue();
        if (count > 32) return true;
        for (uint32_t i = 0; i < count && bits.Ok(); ++i) {
            bits.Bits(static_cast<unsigned>(log2MaxPocLsb));  // at most 16, checked above
            bits.Bit();
        }
    }
    bits.Bit();  // sps_temporal_mvp_enabled_flag
    bits.Bit();  // strong_intra_smoothing_enabled_flag
    // Ok() is tested first so that a VUI is not sought after the data has run out. HEVC's timing
    // fields do not follow directly as in H.264, so ParseVuiStart is told to stop before them.
    if (bits.Ok() && bits.Bit()) ParseVuiStart(bits, MakeFourCC("hvcC"), ioParameters, false);
    return true;
}

void ParseHvcC(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("hvcC");
    ioParameters.codecName = "HEVC";
    // 23 bytes are the fixed part, up to and including the array count. A shorter atom stores only
    // the configuration and codec name.
    if (!inPayload.Has(0, 23)) {
        ioParameters.damaged = true;
        return;
    }
    const uint8_t b1 = *inPayload.U8(1);
    ioParameters.profile = b1 & 0x1F;
    ioParameters.tier = (b1 >> 5) & 1;
    ioParameters.profileName = HevcProfileName(ioParameters.profile);
    ioParameters.constraintFlags = *inPayload.U8(6);
    ioParameters.level = *inPayload.U8(12);
    // HEVC levels are coded as thirty times their number: 120 gives "4", and 93 gives 93 / 30 = 3
    // with 3 / 3 = 1, so "3.1".
    ioParameters.levelName = ioParameters.level % 30 == 0
                                 ? std::to_string(ioParameters.level / 30)
                                 : DecimalLevel(ioParameters.level / 30, ioParameters.level % 30 / 3);
    SetChroma(ioParameters, *inPayload.U8(16) & 3);
    ioParameters.bitDepthLuma = (*inPayload.U8(17) & 7) + 8;
    ioParameters.bitDepthChroma = (*inPayload.U8(18) & 7) + 8;
    ioParameters.nalLengthSize = (*inPayload.U8(21) & 3u) + 1;
    const unsigned arrays = *inPayload.U8(22);
    uint64_t pos = 23;
    bool spsParsed = false;
    for (unsigned a = 0; a < arrays; ++a) {
        const auto type = inPayload.U8(pos);
        const auto count = inPayload.U16(pos + 1);
        // Each array starts with a type byte and a 16-bit count. Both must be there before pos
        // moves on to the NAL units.
        if (!type || !count) {
            ioParameters.damaged = true;
            return;
        }
        pos += 3;
        for (unsigned n = 0; n < *count; ++n) {
            const auto length = inPayload.U16(pos);
            if (!length || !inPayload.Has(pos + 2, *length)) {
                ioParameters.damaged = true;
                return;
            }
            // The top two bits of the type byte are not part of the NAL type, so they are masked
            // off. The first SPS that parses is used; after a refused one the next is tried.
            if ((*type & 0x3F) == 33 && !spsParsed) {
                // The SPS's own chroma format and depths agree with hvcC's;
                // hvcC's are kept, the SPS adds the size and the VUI.
                CodecParameters sps = ioParameters;
                if (ParseHevcSps(inPayload.Sub(pos + 2, *length), sps)) {
                    spsParsed = true;
                    ioParameters.codedWidth = sps.codedWidth;
                    ioParameters.codedHeight = sps.codedHeight;
                    ioParameters.sarWidth = sps.sarWidth;
                    ioParameters.sarHeight = sps.sarHeight;
                    ioParameters.colour = sps.colour;
                }
            }
            pos += 2 + uint64_t{*length};
        }
    }
}

// ------------------------------------------------------------ AV1, VP9

namespace {

// leb128 of an OBU size: at most 8 bytes of 7 bits.
bool ReadLeb128(ByteSpan inBytes, uint64_t& ioPos, uint64_t& outValue) {
    // The lowest seven bits come first: 85 01 is 5 + (1 << 7) = 133. False means that the bytes
    // ran out or that the eighth one still asked for more. ioPos has moved on either way, so
    // callers stop there.
    outValue = 0;
    for (int i = 0; i < 8; ++i) {
        const auto b = inBytes.U8(ioPos++);
        if (!b) return false;
        outValue |= static_cast<uint64_t>(*b & 0x7Fu) << (7 * i);
        if (!(*b & 0x80)) return true;
    }
    return false;
}

// AV1's variable-length number: zeros up to a 1 bit, then as many value bits. The bits 00101 give
// 1 + 3 = 4. The sequence header reader drops the value and needs only the position after it.
uint32_t Uvlc(BitReader& ioBits) {
    unsigned zeros = 0;
    while (!ioBits.Bit()) {
        if (!ioBits.Ok() || ++zeros >= 32) return 0;
    }
    return zeros ? ioBits.Bits(zeros) + ((1u << zeros) - 1) : 0;
}

// sequence_header_obu() up to its color_config(): the largest frame size
// and the colour description.
void ParseAv1SequenceHeader(ByteSpan inObu, CodecParameters& ioParameters) {
    // Few of these fields are kept, but the rest decide how many bits come before the size and the
    // colour, so each read depends on the order and conditions above it. Nothing is stored until
    // all of them have been read.
    BitReader bits(inObu);
    const uint32_t profile = bits.Bits(3);
    bits.Bit();  // still_picture
    const bool reduced = bits.Bit();
    if (reduced) {
        // The reduced header has a single level here instead of the timing and operating point
        // lists.
        bits.Bits(5);
    } else {
        bool decoderModel = false;
        uint32_t bufferDelayLength = 0;
        if (bits.Bit()) {  // timing_info_present_flag
            bits.Skip(64);
            if (bits.Bit()) Uvlc(bits);  // equal_picture_interval
            decoderModel = bits.Bit();
            if (decoderModel) {
                // This length has to be kept: it sets the size of the delay fields in each
                // operating point below.
                bufferDelayLength = bits.Bits(5) + 1;
                bits.Skip(32 + 5 + 5);
            }
        }
        const bool initialDisplayDelay = bits.Bit();
        const uint32_t points = bits.Bits(5) + 1;
        for (uint32_t i = 0; i < points && bits.Ok(); ++i) {
            bits.Bits(12);
            // The tier bit is sent only for level indexes above 7, that is from level 4.0 up.
            if (bits.Bits(5) > 7) bits.Bit();
            // Two delays of bufferDelayLength bits each and one low-delay flag: a length of 10
            // skips 21 bits.
            if (decoderModel && bits.Bit()) bits.Skip(2ull * bufferDelayLength + 1);
            if (initialDisplayDelay && bits.Bit()) bits.Bits(4);
        }
    }
    // The header first says how wide the size fields are, and each size is stored less 1. With an
    // 11-bit field, 1919 means 1920 pixels; the widest field, 16 bits, ends at 65536.
    const uint32_t widthBits = bits.Bits(4) + 1, heightBits = bits.Bits(4) + 1;
    const uint32_t width = bits.Bits(widthBits) + 1, height = bits.Bits(heightBits) + 1;
    if (!reduced && bits.Bit()) bits.Bits(4 + 3);  // frame_id_numbers_present_flag
    bits.Bits(3);                                  // 128x128 superblocks, filter intra, intra edge filter
    if (!reduced) {
        bits.Bits(4);  // interintra, masked compound, warped motion, dual filter
        const bool orderHint = bits.Bit();
        if (orderHint) bits.Bits(2);
        // 2 means that the choice is made for each frame. Only a value above 0 is followed by the
        // integer motion vector choice, so a 0 read here makes the next line take no bits.
        uint32_t forceScreenContent = 2;
        if (!bits.Bit()) forceScreenContent = bits.Bits(1);
        if (forceScreenContent > 0 && !bits.Bit()) bits.Bits(1);
        if (orderHint) bits.Bits(3);
    }
    bits.Bits(3);  // superres, cdef, restoration
    const bool high = bits.Bit();
    // The bit is in the stream only for profile 2 with high bit depth. It is read to keep mono on
    // the right bit; the depths themselves come from av1C's own bytes.
    const bool twelve = profile == 2 && high && bits.Bit();
    // Profile 1 has no monochrome form, so no bit is sent for it.
    const bool mono = profile == 1 ? false : bits.Bit();
    int32_t primaries = 2, transfer = 2, matrix = 2;
    if (bits.Bit()) {
        primaries = static_cast<int32_t>(bits.Bits(8));
        transfer = static_cast<int32_t>(bits.Bits(8));
        matrix = static_cast<int32_t>(bits.Bits(8));
    }
    int32_t fullRange = 1;
    // For the sRGB combination of BT.709 primaries, transfer 13 and the identity matrix, the range
    // is full by definition and no bit is sent. Monochrome always sends it.
    if (mono || !(primaries == 1 && transfer == 13 && matrix == 0)) fullRange = bits.Bit() ? 1 : 0;
    // A header that ends early stores nothing, and the values from av1C's fixed bytes stand alone.
    if (!bits.Ok()) return;
    ioParameters.codedWidth = static_cast<int32_t>(width);
    ioParameters.codedHeight = static_cast<int32_t>(height);
    (void)twelve;
    if (!ioParameters.colour.present)
        SetColour(ioParameters.colour, MakeFourCC("av1C"), primaries, transfer, matrix, fullRange);
}

}  // namespace

void ParseAv1C(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("av1C");
    ioParameters.codecName = "AV1";
    if (!inPayload.Has(0, 4)) {
        ioParameters.damaged = true;
        return;
    }
    const uint8_t b1 = *inPayload.U8(1), b2 = *inPayload.U8(2);
    ioParameters.profile = b1 >> 5;
    ioParameters.level = b1 & 0x1F;
    ioParameters.tier = b2 >> 7;
    static constexpr const char* kProfiles[] = {"Main", "High", "Professional"};
    // The profile has three bits but only three names; values 3 to 7 get an empty one.
    ioParameters.profileName = ioParameters.profile < 3 ? kProfiles[ioParameters.profile] : "";
    // The index holds the major number less 2 above two minor bits: 8 gives "4.0" and 13 gives 2 +
    // 3 and 1, so "5.1". 31 means no level limit.
    ioParameters.levelName =
        ioParameters.level == 31 ? "max" : DecimalLevel(2 + (ioParameters.level >> 2), ioParameters.level & 3);
    const bool high = (b2 >> 6) & 1, twelve = (b2 >> 5) & 1, mono = (b2 >> 4) & 1;
    const bool ssx = (b2 >> 3) & 1, ssy = (b2 >> 2) & 1;
    // The twelve-bit flag counts only in profile 2 and with the high flag set; high alone means 10
    // bits.
    ioParameters.bitDepthLuma = ioParameters.bitDepthChroma =
        high ? (ioParameters.profile == 2 && twelve ? 12 : 10) : 8;
    // Halving both ways is 4:2:0, horizontally only 4:2:2, neither 4:4:4. Monochrome overrides the
    // subsampling bits.
    SetChroma(ioParameters, mono ? 0 : (ssx && ssy ? 1 : (ssx ? 2 : 3)));
    // The configuration OBUs: the sequence header gives the size and the colour.
    uint64_t pos = 4;
    while (inPayload.Has(pos, 1)) {
        const uint8_t header = *inPayload.U8(pos++);
        const uint32_t type = (header >> 3) & 0xF;
        if (header & 0x04) ++pos;  // obu_extension_flag: one more header byte
        // An OBU without a size field runs to the end of the payload. The minimum keeps the
        // subtraction from wrapping when the extension byte has moved pos past the end.
        uint64_t size = inPayload.Size() - std::min(pos, inPayload.Size());
        if ((header & 0x02) && !ReadLeb128(inPayload, pos, size)) {
            ioParameters.damaged = true;
            return;
        }
        if (!inPayload.Has(pos, size)) {
            ioParameters.damaged = true;
            return;
        }
        // The first sequence header ends the walk, so OBUs after it are neither read nor checked.
        if (type == 1) {  // OBU_SEQUENCE_HEADER
            ParseAv1SequenceHeader(inPayload.Sub(pos, size), ioParameters);
            return;
        }
        pos += size;
    }
}

void ParseVpcC(ByteSpan inPayload, CodecParameters& ioParameters) {
    ioParameters.configuration = MakeFourCC("vpcC");
    if (!inPayload.Has(0, 12)) {
        ioParameters.damaged = true;
        return;
    }
    // Leaves the profile unset and does not mark the atom damaged, so the caller builds no codec
    // string from it.
    if (*inPayload.U8(0) != 1) return;  // the version-0 layout is not read
    ioParameters.profile = *inPayload.U8(4);
    ioParameters.level = *inPayload.U8(5);
    ioParameters.profileName = "Profile " + std::to_string(ioParameters.profile);
    // VP9 levels are ten times their number: 41 gives "4.1" and 50 gives "5".
    ioParameters.levelName = ioParameters.level % 10 == 0
                                 ? std::to_string(ioParameters.level / 10)
                                 : DecimalLevel(ioParameters.level / 10, ioParameters.level % 10);
    const uint8_t b6 = *inPayload.U8(6);
    ioParameters.bitDepthLuma = ioParameters.bitDepthChroma = b6 >> 4;
    // Codes 0 and 1 are both 4:2:0 and differ only in where the chroma samples sit. For 0x82 in
    // byte 6 the depth is 8, the subsampling code 1 and the range flag 0. Codes above 3 leave the
    // chroma format as it was.
    static constexpr int32_t kChroma[4] = {1, 1, 2, 3};
    const unsigned subsampling = (b6 >> 1) & 7u;
    if (subsampling < 4) SetChroma(ioParameters, kChroma[subsampling]);
    if (!ioParameters.colour.present)
        SetColour(ioParameters.colour, MakeFourCC("vpcC"), *inPayload.U8(7), *inPayload.U8(8), *inPayload.U8(9),
                  b6 & 1);
}

// --------------------------------------------------- Colour, HDR, bit rate

void ParseColr(ByteSpan inPayload, CodecParameters& ioParameters) {
    const auto type = inPayload.U32(0);
    if (!type) {
        ioParameters.damaged = true;
        return;
    }
    // Built apart from ioParameters, so a cut or unknown 'colr' leaves the codec's own colour in
    // place.
    ColourInfo colour;
    if (*type == MakeFourCC("nclx") || *type == MakeFourCC("nclc")) {
        const bool nclx = *type == MakeFourCC("nclx");
        // The three 16-bit codes take 6 bytes; 'nclx' adds one more for the range flag.
        if (!inPayload.Has(4, nclx ? 7 : 6)) {
            ioParameters.damaged = true;
            return;
        }
        SetColour(colour, *type, *inPayload.U16(4), *inPayload.U16(6), *inPayload.U16(8),
                  nclx ? (*inPayload.U8(10) >> 7) : -1);
    } else if (*type == MakeFourCC("prof") || *type == MakeFourCC("rICC")) {
        // An ICC profile replaces the earlier colour as a whole, so primaries, transfer and matrix
        // from a VUI do not remain beside it.
        colour.present = true;
        colour.source = *type;
        colour.icc = inPayload.Sub(4).Data();
        colour.iccSize = inPayload.Sub(4).Size();
    } else {
        return;
    }
    // colr is the container's statement and wins over what the codec
    // configuration's VUI said.
    ioParameters.colour = colour;
}

void ParseMdcv(ByteSpan inPayload, CodecParameters& ioParameters) {
    if (!inPayload.Has(0, 24)) {
        ioParameters.damaged = true;
        return;
    }
    MasteringDisplay& m = ioParameters.masteringDisplay;
    // Two 16-bit coordinates in steps of 0.00002, so 13250 becomes 0.265. The length test above
    // covers the offsets used below.
    auto xy = [&](uint64_t inAt, double(&outPoint)[2]) {
        outPoint[0] = *inPayload.U16(inAt) * 0.00002;
        outPoint[1] = *inPayload.U16(inAt + 2) * 0.00002;
    };
    // The atom stores green, blue, red, not the usual red first; the order of these calls must
    // follow the offsets.
    xy(0, m.green);
    xy(4, m.blue);
    xy(8, m.red);
    xy(12, m.whitePoint);
    // Steps of 0.0001 cd/m²: 10000000 is 1000 cd/m².
    m.maxLuminance = *inPayload.U32(16) * 0.0001;
    m.minLuminance = *inPayload.U32(20) * 0.0001;
    m.present = true;
}

void ParseClli(ByteSpan inPayload, CodecParameters& ioParameters) {
    // Both values are needed: with fewer than 4 bytes neither is stored, and present is not set.
    if (!inPayload.Has(0, 4)) {
        ioParameters.damaged = true;
        return;
    }
    ioParameters.contentLightLevel.present = true;
    ioParameters.contentLightLevel.maxContentLightLevel = *inPayload.U16(0);
    ioParameters.contentLightLevel.maxFrameAverageLightLevel = *inPayload.U16(2);
}

void ParseBtrt(ByteSpan inPayload, CodecParameters& ioParameters) {
    if (!inPayload.Has(0, 12)) {
        ioParameters.damaged = true;
        return;
    }
    // ParseEsds tests this flag and then leaves the bit rates alone. DecodeCodecParameters calls
    // this parser last, so these values also replace rates that came from the sound atoms.
    ioParameters.hasBtrt = true;
    ioParameters.bufferSize = *inPayload.U32(0);
    ioParameters.maxBitrate = *inPayload.U32(4);
    ioParameters.avgBitrate = *inPayload.U32(8);
}

}  // namespace QT
