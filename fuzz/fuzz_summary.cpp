// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the summary block writer and its seven readers.
//
// Input: byte 0 the length of the array handed to the writer (its earlier
// contents are the next bytes), byte 1 the four flags, then the display
// height and frame rate; the rest of the input, padded to 16 bytes, is also
// read as a block as the host stored it. Each reader is given exactly the
// bytes the block's version needs, in an allocation of that size, so a read
// past them is an AddressSanitizer report.
#include "FuzzSupport.h"
#include "MoovexAPI.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t U8() { return at < size ? data[at++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | U8();
        return v;
    }
};

int32_t LittleEndian32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                (uint32_t(p[3]) << 24));
}

// Bytes a block of version v needs: the three ungated flags need 7, the
// importer flag 8, the display height 12, the frame rate 16.
size_t NeededBytes(int32_t inVersion) {
    if (inVersion >= 4) return 16;
    if (inVersion == 3) return 12;
    if (inVersion == 2) return 8;
    return 7;
}

// Reads every field of a block of 16 bytes, handing each reader only the
// bytes its version needs; checks the version gates and the values.
void ReadBlock(const uint8_t (&inBlock)[16]) {
    const int32_t version = LittleEndian32(inBlock);
    const size_t needed = NeededBytes(version);
    std::unique_ptr<uint8_t[]> exact(new uint8_t[needed]);
    std::memcpy(exact.get(), inBlock, needed);
    const uint8_t* b = exact.get();

    FUZZ_EXPECT(QT::GetVersion(b) == version);
    bool flag = false;
    FUZZ_EXPECT(QT::IsValidFile(b, flag) == QT::kSuccess && flag == (b[4] == 0));
    FUZZ_EXPECT(QT::HasNativeVideo(b, flag) == QT::kSuccess && flag == (b[5] != 0));
    FUZZ_EXPECT(QT::HasNativeAudio(b, flag) == QT::kSuccess && flag == (b[6] != 0));

    bool importer = true;
    const int32_t r7 = QT::IsValidForImporterMPEG(b, importer);
    if (version >= 2) FUZZ_EXPECT(r7 == QT::kSuccess && importer == (b[7] != 0));
    else FUZZ_EXPECT(r7 == QT::kFailure && importer);

    int32_t height = 0x5A5A5A5A;
    const int32_t r8 = QT::GetDisplayHeight(b, height);
    if (version >= 3) FUZZ_EXPECT(r8 == QT::kSuccess && height == LittleEndian32(b + 8));
    else FUZZ_EXPECT(r8 == QT::kFailure && height == 0x5A5A5A5A);

    uint32_t rate = 0x5A5A5A5A;
    const int32_t r12 = QT::GetFrameRate1000(b, rate);
    if (version >= 4) FUZZ_EXPECT(r12 == QT::kSuccess && rate == static_cast<uint32_t>(LittleEndian32(b + 12)));
    else FUZZ_EXPECT(r12 == QT::kNotAvailableError && rate == 0x5A5A5A5A);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    Reader in{inData, inSize};
    const size_t initialLength = in.U8() % 33;
    std::vector<uint8_t> block;
    for (size_t i = 0; i < initialLength; ++i) block.push_back(in.U8());
    const uint8_t flags = in.U8();
    const int32_t height = static_cast<int32_t>(in.U32());
    const uint32_t rate = in.U32();
    const bool valid = flags & 1, video = flags & 2, audio = flags & 4, importer = flags & 8;

    FUZZ_EXPECT(QT::WriteDataBlock(block, valid, video, audio, importer, height, rate) == QT::kSuccess);
    FUZZ_EXPECT(block.size() == 16);
    if (block.size() != 16) return 0;
    uint8_t written[16];
    std::memcpy(written, block.data(), 16);
    FUZZ_EXPECT(LittleEndian32(written) == QT::kSummaryBlockVersion);
    FUZZ_EXPECT(written[4] == (valid ? 0 : 1) && written[5] == (video ? 1 : 0) && written[6] == (audio ? 1 : 0) &&
                written[7] == (importer ? 1 : 0));
    FUZZ_EXPECT(LittleEndian32(written + 8) == height && static_cast<uint32_t>(LittleEndian32(written + 12)) == rate);
    ReadBlock(written);

    uint8_t stored[16] = {};
    for (size_t i = 0; i < 16; ++i) stored[i] = in.U8();
    ReadBlock(stored);
    return 0;
}
