// SPDX-License-Identifier: Apache-2.0
// Large blocks: the memory of the moov bytes and of reserved frame lists.
// Huge page advice may change how the kernel backs a block, never what it
// holds, and never reaches past the whole huge pages inside the block.
#include "IQTTrackInfo.h"
#include "LargeBlock.h"
#include "QTMooVAtom.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kHuge = QT::kHugePageSize;
constexpr size_t kMiB = size_t(1) << 20;

bool KernelHasTransparentHugePages() {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    return f.good();
}

// The smaps record of the mapping that holds inAddress: "VmFlags" (the
// two-letter flags, "hg" for huge page advice) or a size field such as
// "AnonHugePages" (in kB, as text). Empty when there is none.
std::string SmapsField(const void* inAddress, const std::string& inField) {
    std::ifstream f("/proc/self/smaps");
    const uintptr_t a = reinterpret_cast<uintptr_t>(inAddress);
    std::string line;
    bool inside = false;
    while (std::getline(f, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = a >= lo && a < hi;
            continue;
        }
        if (inside && line.compare(0, inField.size() + 1, inField + ":") == 0) return line.substr(inField.size() + 1);
    }
    return std::string();
}

bool AdvisedForHugePages(const void* inAddress) {
    return SmapsField(inAddress, "VmFlags").find(" hg") != std::string::npos;
}

// An anonymous mapping of inSize bytes starting on a huge page boundary.
struct AlignedMapping {
    explicit AlignedMapping(size_t inSize) : size(inSize) {
        const size_t span = inSize + kHuge;
        void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) return;
        const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t b = (r + kHuge - 1) & ~uintptr_t(kHuge - 1);
        if (b > r) munmap(raw, b - r);
        if (r + span > b + inSize) munmap(reinterpret_cast<void*>(b + inSize), r + span - (b + inSize));
        base = reinterpret_cast<uint8_t*>(b);
    }
    ~AlignedMapping() {
        if (base) munmap(base, size);
    }
    uint8_t* base = nullptr;
    size_t size;
};

// The kernel takes the advice and shows it in smaps (a kernel without
// transparent huge pages, or a sandbox that refuses madvise, does not).
bool KernelTakesHugePageAdvice() {
    if (!KernelHasTransparentHugePages()) return false;
    AlignedMapping probe(2 * kHuge);
    return probe.base && madvise(probe.base, kHuge, MADV_HUGEPAGE) == 0 && AdvisedForHugePages(probe.base);
}

TEST(LargeBlock, EverySizeIsUsableZeroedWhenAskedAndAlignedWhenLarge) {
    const size_t sizes[] = {1, 4095, kHuge - 1, kHuge, kHuge + 1, 5 * kMiB + 123, 32 * kMiB, 40 * kMiB + 1};
    for (size_t size : sizes) {
        for (bool zero : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (zero ? " zeroed" : " uninitialised"));
            uint8_t* p = QT::AllocateLargeBlock(size, zero);
            ASSERT_NE(p, nullptr);
            if (zero) {
                EXPECT_EQ(std::count(p, p + size, 0), static_cast<long>(size));
            }
            // Uninitialised blocks of 32 MiB and more start on a huge page
            // boundary, so that every whole 2 MiB of them can be a huge page.
            if (!zero && size >= 32 * kMiB) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u);
            }
            // Advised before the caller touches it: the middle of a block
            // of two huge pages and more lies in a whole huge page.
            if (size >= 2 * kHuge && KernelTakesHugePageAdvice()) {
                EXPECT_TRUE(AdvisedForHugePages(p + size / 2));
            }
            std::memset(p, 0xA5, size);
            EXPECT_EQ(p[size - 1], 0xA5);
            std::free(p);
        }
    }
}

// Columns in one block: one after another on cache lines, every byte of
// every column inside the block (written whole here: the sanitizer builds
// catch a column placed past its end), from a huge page boundary once the
// columns reach a huge page; a count whose bytes would overflow is refused.
TEST(LargeBlock, ColumnsLieOneAfterAnotherInsideTheirBlock) {
    const size_t widths[] = {8, 4, 8, 8, 4, 4, 1};
    for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{56679}, uint64_t{56680}, uint64_t{200003}}) {
        SCOPED_TRACE(count);
        uint8_t* at[7];
        uint8_t* block = QT::AllocateColumnBlock(count, widths, 7, at);
        ASSERT_NE(block, nullptr);
        uintptr_t end = reinterpret_cast<uintptr_t>(at[0]);
        EXPECT_LT(end - reinterpret_cast<uintptr_t>(block), kHuge);
        for (size_t c = 0; c < 7; ++c) {
            const uintptr_t begin = reinterpret_cast<uintptr_t>(at[c]);
            EXPECT_EQ(begin % 64, 0u);
            EXPECT_GE(begin, end);
            EXPECT_LT(begin, end + 64);
            std::memset(at[c], 0x5A, count * widths[c]);
            end = begin + count * widths[c];
        }
        if (count * 37 >= kHuge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(at[0]) % kHuge, 0u);
        }
        std::free(block);
    }
    uint8_t* at[7];
    EXPECT_THROW(QT::AllocateColumnBlock(UINT64_MAX / 4, widths, 7, at), std::bad_alloc);
}

TEST(LargeBlock, AdviceCoversOnlyTheWholeHugePagesInsideTheRange) {
    if (!KernelTakesHugePageAdvice()) GTEST_SKIP() << "kernel without transparent huge pages";
    AlignedMapping m(8 * kMiB);
    ASSERT_NE(m.base, nullptr);
    // [1 MiB, 5.5 MiB) holds one whole huge page, [2 MiB, 4 MiB).
    QT::AdviseHugePages(m.base + kMiB, 4 * kMiB + kMiB / 2);
    EXPECT_FALSE(AdvisedForHugePages(m.base));
    EXPECT_FALSE(AdvisedForHugePages(m.base + kMiB));
    EXPECT_FALSE(AdvisedForHugePages(m.base + 2 * kMiB - 4096));
    EXPECT_TRUE(AdvisedForHugePages(m.base + 2 * kMiB));
    EXPECT_TRUE(AdvisedForHugePages(m.base + 4 * kMiB - 4096));
    EXPECT_FALSE(AdvisedForHugePages(m.base + 4 * kMiB));
    EXPECT_FALSE(AdvisedForHugePages(m.base + 5 * kMiB));
}

TEST(LargeBlock, RangesWithoutAWholeHugePageAreLeftAlone) {
    if (!KernelTakesHugePageAdvice()) GTEST_SKIP() << "kernel without transparent huge pages";
    AlignedMapping m(8 * kMiB);
    ASSERT_NE(m.base, nullptr);
    struct Case {
        size_t offset, size;
    } cases[] = {{0, kHuge - 4096}, {4096, kHuge}, {kMiB, kHuge + kMiB - 4096}, {0, 0}};
    for (const Case& c : cases) {
        QT::AdviseHugePages(m.base + c.offset, c.size);
        for (size_t at = 0; at < 4 * kMiB; at += kMiB) EXPECT_FALSE(AdvisedForHugePages(m.base + at)) << at;
    }
    QT::AdviseHugePages(nullptr, 16 * kMiB);  // nothing to advise
}

TEST(LargeBlock, ReserveForFillKeepsTheListAndAdvisesTheRoomToFill) {
    struct Frame {
        uint64_t offset;
        uint32_t duration, size;
        bool key;
    };
    std::vector<Frame> list(3, Frame{7, 1, 2, true});
    const size_t wanted = 3 + 8 * kMiB / sizeof(Frame);
    QT::ReserveForFill(list, wanted);
    ASSERT_GE(list.capacity(), wanted);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].offset, 7u);
    EXPECT_TRUE(list[2].key);
    if (KernelTakesHugePageAdvice()) {
        // Somewhere in the middle of the room lies a whole huge page.
        const uint8_t* mid = reinterpret_cast<const uint8_t*>(list.data()) + 4 * kMiB;
        EXPECT_TRUE(AdvisedForHugePages(mid));
    }
    QT::ReserveForFill(list, 2);  // no smaller capacity, nothing dropped
    EXPECT_EQ(list.size(), 3u);
}

// The zero-fill contract of the moov bytes holds on both sides of the huge
// page size, whether the block is made, grown or shrunk.
TEST(LargeBlock, MoovBytesGrowWithZerosAcrossTheHugePageSize) {
    const uint32_t steps[] = {1000, 3 * kMiB, 5 * kMiB + 17, 64, 4 * kMiB};
    QT::QTMooVAtom store;
    uint64_t kept = 0;  // bytes known to hold 0x5A
    for (uint32_t size : steps) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(store.ResizeMoovData(size));
        const uint8_t* p = store.GetMoovData();
        ASSERT_NE(p, nullptr);
        const uint64_t old = std::min<uint64_t>(kept, size);
        EXPECT_EQ(std::count(p, p + old, 0x5A), static_cast<long>(old));
        EXPECT_EQ(std::count(p + old, p + size, 0), static_cast<long>(size - old));
        std::memset(store.GetMoovData(), 0x5A, size);
        kept = size;
    }
}

TEST(LargeBlock, MoovBytesForAReadAreDefinedAfterAShortRead) {
    QT::QTMooVAtom store;
    const uint32_t size = 3 * kMiB;
    ASSERT_TRUE(store.ResizeMoovData(size, false));
    std::memset(store.GetMoovData(), 0x11, kMiB);  // the read delivered 1 MiB
    store.ZeroMoovDataFrom(kMiB);
    const uint8_t* p = store.GetMoovData();
    EXPECT_EQ(std::count(p, p + kMiB, 0x11), static_cast<long>(kMiB));
    EXPECT_EQ(std::count(p + kMiB, p + size, 0), static_cast<long>(size - kMiB));
}

// Where transparent huge pages are off (here: off for one process), the
// advice changes nothing: no huge page backs a block, and it holds what was
// written.
TEST(LargeBlock, WithHugePagesOffABlockIsBackedAsBefore) {
    if (!KernelHasTransparentHugePages()) GTEST_SKIP() << "kernel without transparent huge pages";
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(3);
        const size_t size = 6 * kMiB;
        uint8_t* p = QT::AllocateLargeBlock(size, false);
        std::memset(p, 0x3C, size);
        const std::string huge = SmapsField(p + 2 * kMiB, "AnonHugePages");
        const bool none = !huge.empty() && std::strtol(huge.c_str(), nullptr, 10) == 0;
        const bool intact = std::count(p, p + size, 0x3C) == static_cast<long>(size);
        std::free(p);
        _exit(none && intact ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The lists a track's queries build as long as its table (its runs, as
// GetSampleRuns and every count over them make them, and its presentation
// times) come in memory advised for huge pages, as the table does: a track
// of a million samples is faulted in a few large pages, not 4 KiB at a time.
TEST(LargeBlock, RunsAndPresentationTimesOfALongTrackAreAdvised) {
    if (!KernelTakesHugePageAdvice()) GTEST_SKIP() << "the kernel does not take huge page advice";
    // 600,000 samples of one chunk whose sizes alternate: one run each.
    constexpr uint32_t kSamples = 600000;
    std::vector<uint32_t> sizes(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) sizes[i] = 1 + i % 2;
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "one edit" : "no edit list");
        fixture::TrackParts parts;
        parts.mdhd = fixture::Mdhd(600, kSamples);
        if (edited) parts.edts = fixture::Edts({{kSamples / 2, 10}});
        parts.stbl = {fixture::Stsd({fixture::VideoDescription()}), fixture::Stts({{kSamples, 1}}),
                      fixture::Stsc({{1, kSamples, 1}}), fixture::StszList(sizes), fixture::Stco({4096})};
        const fixture::ParseResult parsed =
            fixture::ParseBytes(fixture::MovieFile(fixture::Moov({fixture::Trak(parts)}, {}, 600, kSamples)));
        ASSERT_EQ(parsed.result, QT::kSuccess);
        QT::QTTrackInfoRef info(parsed.movie->GetTrack(0));
        ASSERT_TRUE(info);
        QT::SampleRunList runs;
        ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
        ASSERT_EQ(runs.size(), kSamples);
        EXPECT_TRUE(AdvisedForHugePages(runs.data() + kSamples / 2));
        QT::PresentationTimeList times;
        ASSERT_EQ(info->GetPresentationTimes(times), QT::kSuccess);
        ASSERT_EQ(times.size(), kSamples);
        EXPECT_EQ(times[20], edited ? 10 : 20);
        EXPECT_TRUE(AdvisedForHugePages(times.data() + kSamples / 2));
    }
}

}  // namespace
