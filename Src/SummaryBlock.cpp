// SPDX-License-Identifier: Apache-2.0
// The summary block: 16 bytes that a host keeps about a file so that it can
// decide about the file later without parsing it again. Multi-byte fields are
// little-endian, whatever the machine.
//
//   0  i32  version (kSummaryBlockVersion when written)
//   4  u8   1 when the file is NOT valid (so 16 zero bytes read as valid)
//   5  u8   native video
//   6  u8   native audio
//   7  u8   valid for the MPEG importer          (from version 2)
//   8  i32  display height                       (from version 3)
//  12  u32  frame rate x 1000                    (from version 4)
//
// A block holds only the fields of its version. The readers get no length:
// each reads the version (when its field is gated) and its own field, so a
// block needs 7, 8, 12 or 16 bytes for versions 1, 2, 3 and 4.
#include "MoovexAPI.h"

namespace QT {

namespace {

constexpr size_t kSummaryBlockSize = 16;

constexpr int32_t kImporterFieldVersion = 2;
constexpr int32_t kDisplayHeightFieldVersion = 3;
constexpr int32_t kFrameRateFieldVersion = 4;

void PutU32LE(uint8_t* outBytes, uint32_t inValue) {
    for (int i = 0; i < 4; ++i) outBytes[i] = static_cast<uint8_t>(inValue >> (8 * i));
}

uint32_t GetU32LE(const uint8_t* inBytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | inBytes[i];
    return value;
}

bool HoldsField(const uint8_t* inBlock, int32_t inMinimumVersion) { return GetVersion(inBlock) >= inMinimumVersion; }

}  // namespace

int32_t WriteDataBlock(std::vector<uint8_t>& ioBlock, bool inIsValidFile, bool inHasNativeVideo, bool inHasNativeAudio,
                       bool inIsValidForImporterMPEG, int32_t inDisplayHeight, uint32_t inFrameRate1000) {
    ioBlock.resize(kSummaryBlockSize);
    uint8_t* block = ioBlock.data();
    PutU32LE(block + 0, static_cast<uint32_t>(kSummaryBlockVersion));
    block[4] = inIsValidFile ? 0 : 1;
    block[5] = inHasNativeVideo ? 1 : 0;
    block[6] = inHasNativeAudio ? 1 : 0;
    block[7] = inIsValidForImporterMPEG ? 1 : 0;
    PutU32LE(block + 8, static_cast<uint32_t>(inDisplayHeight));
    PutU32LE(block + 12, inFrameRate1000);
    return kSuccess;
}

int32_t GetVersion(const uint8_t* inBlock) { return static_cast<int32_t>(GetU32LE(inBlock)); }

int32_t IsValidFile(const uint8_t* inBlock, bool& outValue) {
    outValue = inBlock[4] == 0;
    return kSuccess;
}

int32_t HasNativeVideo(const uint8_t* inBlock, bool& outValue) {
    outValue = inBlock[5] != 0;
    return kSuccess;
}

int32_t HasNativeAudio(const uint8_t* inBlock, bool& outValue) {
    outValue = inBlock[6] != 0;
    return kSuccess;
}

int32_t IsValidForImporterMPEG(const uint8_t* inBlock, bool& outValue) {
    if (!HoldsField(inBlock, kImporterFieldVersion)) return kFailure;
    outValue = inBlock[7] != 0;
    return kSuccess;
}

int32_t GetDisplayHeight(const uint8_t* inBlock, int32_t& outValue) {
    if (!HoldsField(inBlock, kDisplayHeightFieldVersion)) return kFailure;
    outValue = static_cast<int32_t>(GetU32LE(inBlock + 8));
    return kSuccess;
}

// Unlike the other gated readers, a block too old for this field answers
// kNotAvailableError.
int32_t GetFrameRate1000(const uint8_t* inBlock, uint32_t& outValue) {
    if (!HoldsField(inBlock, kFrameRateFieldVersion)) return kNotAvailableError;
    outValue = GetU32LE(inBlock + 12);
    return kSuccess;
}

}  // namespace QT
