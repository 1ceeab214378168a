// SPDX-License-Identifier: Apache-2.0
// GetVideoFrameIndex: where each frame lies, how long it lasts and whether
// it is a key frame, for the whole media and for the presented range; and
// what a malformed sample table can and cannot make it do.
#include "QTTrack.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>

using namespace fixture;

namespace QT {
bool operator==(const VideoFrameInfo& a, const VideoFrameInfo& b) {
    return std::tie(a.offset, a.duration, a.size, a.isKeyFrame) == std::tie(b.offset, b.duration, b.size, b.isKeyFrame);
}
void PrintTo(const VideoFrameInfo& f, std::ostream* os) {
    *os << "{" << f.offset << ", " << f.duration << ", " << f.size << (f.isKeyFrame ? ", key}" : "}");
}
}  // namespace QT

namespace {

using QT::VideoFrameInfo;
using QT::VideoFrameList;
using QT::VideoFrameMap;

// The sample tables of one video track; movie and media time scale 600.
struct Media {
    std::vector<SttsEntry> stts;
    Bytes stsz;
    std::vector<StscEntry> stsc;
    Bytes chunks;  // Stco or Co64
    Bytes stss;    // empty: no stss atom
    Bytes edts;    // empty: no edit list
    Bytes ctts;    // empty: no ctts atom
    uint32_t trackDuration = 100000;
    Bytes sttsAtom;  // when set, used instead of Stts(stts) (lying counts)
};

struct Track {
    explicit Track(const Media& m) {
        TrackParts parts;
        parts.tkhd = Tkhd(m.trackDuration, 320, 240);
        parts.edts = m.edts;
        parts.mdhd = Mdhd(600, m.trackDuration);
        parts.stbl = {Stsd({VideoDescription()}),
                      m.sttsAtom.empty() ? Stts(m.stts) : m.sttsAtom,
                      m.stss,
                      Stsc(m.stsc),
                      m.stsz,
                      m.chunks,
                      m.ctts};
        parsed = ParseMoov(Moov({Trak(parts)}));
        EXPECT_EQ(parsed.result, QT::kSuccess);
        track = parsed.movie->GetTrack(0);
    }
    VideoFrameList List(bool wholeMedia, int32_t expectedResult = QT::kSuccess) {
        VideoFrameList list;
        VideoFrameMap map;
        EXPECT_EQ(track->GetVideoFrameIndex(false, wholeMedia, map, list), expectedResult);
        EXPECT_TRUE(map.empty());
        return list;
    }
    VideoFrameMap Map(bool wholeMedia) {
        VideoFrameList list;
        VideoFrameMap map;
        EXPECT_EQ(track->GetVideoFrameIndex(true, wholeMedia, map, list), QT::kSuccess);
        EXPECT_TRUE(list.empty());
        return map;
    }
    ParseResult parsed;
    QT::QTTrackRef track;
};

// Six samples in two runs: chunks 1-2 hold two samples, chunks 3-4 one.
Media TwoRuns() {
    Media m;
    m.stts = {{6, 100}};
    m.stsz = StszList({10, 20, 30, 40, 50, 60});
    m.stsc = {{1, 2}, {3, 1}};
    m.chunks = Stco({100, 300, 500, 700});
    m.stss = Stss({1, 4});
    return m;
}

// Ten samples of 100, one per chunk at 1000 + 100 i, size 10 + i.
Media TenSamples() {
    Media m;
    m.stts = {{10, 100}};
    std::vector<uint32_t> sizes, offsets;
    for (uint32_t i = 0; i < 10; ++i) {
        sizes.push_back(10 + i);
        offsets.push_back(1000 + 100 * i);
    }
    m.stsz = StszList(sizes);
    m.stsc = {{1, 1}};
    m.chunks = Stco(offsets);
    return m;
}

std::vector<uint32_t> Durations(const VideoFrameList& list) {
    std::vector<uint32_t> d;
    for (const VideoFrameInfo& f : list) d.push_back(f.duration);
    return d;
}
std::vector<uint64_t> Offsets(const VideoFrameList& list) {
    std::vector<uint64_t> o;
    for (const VideoFrameInfo& f : list) o.push_back(f.offset);
    return o;
}
std::vector<bool> Keys(const VideoFrameList& list) {
    std::vector<bool> k;
    for (const VideoFrameInfo& f : list) k.push_back(f.isKeyFrame);
    return k;
}
std::vector<uint32_t> KeysOf(const VideoFrameMap& map) {
    std::vector<uint32_t> k;
    for (const auto& entry : map) k.push_back(entry.first);
    return k;
}

}  // namespace

TEST(FrameIndex, DirectModeOneFramePerChunk) {
    Media m;
    m.stts = {{3, 100}};
    m.stsz = StszCommon(50, 3);
    m.stsc = {{1, 1}};
    m.chunks = Stco({100, 200, 500});
    Track t(m);
    EXPECT_EQ(t.List(true), (VideoFrameList{{100, 100, 50, true}, {200, 100, 50, true}, {500, 100, 50, true}}));
}

TEST(FrameIndex, SamplesInRunsOfChunks) {
    Track t(TwoRuns());
    VideoFrameList list = t.List(true);
    EXPECT_EQ(Offsets(list), (std::vector<uint64_t>{100, 110, 300, 330, 500, 700}));
    EXPECT_EQ(Keys(list), (std::vector<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(list[1], (VideoFrameInfo{110, 100, 20, false}));

    VideoFrameMap map = t.Map(true);
    EXPECT_EQ(KeysOf(map), (std::vector<uint32_t>{0, 100, 200, 300, 400, 500}));
    EXPECT_EQ(map.at(300), (VideoFrameInfo{330, 100, 40, true}));
}

// Neither container is cleared; in the map a key already there keeps its frame.
TEST(FrameIndex, AddsToWhatTheContainersHold) {
    Track t(TwoRuns());
    VideoFrameList list{{1, 2, 3, false}};
    VideoFrameMap map{{100, {9, 9, 9, false}}, {10000, {8, 8, 8, true}}};
    EXPECT_EQ(t.track->GetVideoFrameIndex(false, true, map, list), QT::kSuccess);
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[0], (VideoFrameInfo{1, 2, 3, false}));
    EXPECT_EQ(list[1].offset, 100u);
    EXPECT_EQ(map.size(), 2u);  // the list was asked for

    EXPECT_EQ(t.track->GetVideoFrameIndex(true, true, map, list), QT::kSuccess);
    EXPECT_EQ(list.size(), 7u);
    EXPECT_EQ(KeysOf(map), (std::vector<uint32_t>{0, 100, 200, 300, 400, 500, 10000}));
    EXPECT_EQ(map.at(100), (VideoFrameInfo{9, 9, 9, false}));
}

TEST(FrameIndex, PresentedRangeOfOneEdit) {
    Media m = TenSamples();
    m.edts = Edts({{500, 250}});
    Track t(m);
    VideoFrameList list = t.List(false);
    EXPECT_EQ(Durations(list), (std::vector<uint32_t>{50, 100, 100, 100, 100, 50}));
    EXPECT_EQ(Offsets(list), (std::vector<uint64_t>{1200, 1300, 1400, 1500, 1600, 1700}));
    EXPECT_EQ(KeysOf(t.Map(false)), (std::vector<uint32_t>{0, 50, 150, 250, 350, 450}));

    VideoFrameList whole = t.List(true);
    EXPECT_EQ(whole.size(), 10u);
    EXPECT_EQ(Durations(whole), std::vector<uint32_t>(10, 100));
}

TEST(FrameIndex, NoEditListPresentsTheTrackDuration) {
    Media m = TenSamples();
    m.trackDuration = 950;
    Track t(m);
    VideoFrameList list = t.List(false);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.back().duration, 50u);
    EXPECT_EQ(list.front().duration, 100u);
}

TEST(FrameIndex, RefusedTracks) {
    Media twoEdits = TenSamples();
    twoEdits.edts = Edts({{300, 0}, {300, 500}});
    Track t(twoEdits);
    EXPECT_TRUE(t.List(false, QT::kUnsupportedEditListError).empty());
    EXPECT_EQ(t.List(true).size(), 10u);

    Media shortSizes = TenSamples();
    shortSizes.stsz = StszList({1, 2, 3, 4, 5, 6, 7, 8, 9});
    Track s(shortSizes);
    VideoFrameList list{{1, 1, 1, true}};
    VideoFrameMap map{{5, {2, 2, 2, true}}};
    EXPECT_EQ(s.track->GetVideoFrameIndex(false, true, map, list), QT::kIncompleteSampleTableError);
    EXPECT_EQ(s.track->GetVideoFrameIndex(true, true, map, list), QT::kIncompleteSampleTableError);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(map.size(), 1u);

    // A size list whose count overruns the atom counts only the sizes inside it.
    Media overrun = TenSamples();
    overrun.stsz = FullAtom("stsz", 0, 0, W().u32(0).u32(10).u32(1).u32(2));
    Track o(overrun);
    EXPECT_TRUE(o.List(true, QT::kIncompleteSampleTableError).empty());
}

TEST(FrameIndex, Durations) {
    Media m;
    m.stts = {{2, 100}, {0, 7}, {2, 200}};
    m.stsz = StszCommon(10, 4);
    m.stsc = {{1, 4}};
    m.chunks = Stco({1000});
    Track t(m);
    EXPECT_EQ(Durations(t.List(true)), (std::vector<uint32_t>{100, 100, 7, 200}));
    EXPECT_EQ(Offsets(t.List(true)), (std::vector<uint64_t>{1000, 1010, 1020, 1030}));

    // A frame of duration 0 shares its key with the next: the map keeps the first.
    Media zero = TenSamples();
    zero.stts = {{1, 100}, {1, 0}, {8, 100}};
    Track z(zero);
    EXPECT_EQ(z.List(true).size(), 10u);
    VideoFrameMap map = z.Map(true);
    EXPECT_EQ(map.size(), 9u);
    EXPECT_EQ(map.at(100).offset, 1100u);
}

// Output times wrap at 2^32: a frame whose key is already in the map is
// left out, and later keys still go in their place.
TEST(FrameIndex, OutputTimesWrap) {
    Media m;
    m.stts = {{2, 0x80000000u}, {1, 0x10}, {1, 1}};
    m.stsz = StszCommon(10, 4);
    m.stsc = {{1, 1}};
    m.chunks = Stco({100, 200, 300, 400});
    Track t(m);
    VideoFrameMap map = t.Map(true);
    EXPECT_EQ(KeysOf(map), (std::vector<uint32_t>{0, 0x10, 0x80000000u}));
    EXPECT_EQ(map.at(0).offset, 100u);
    EXPECT_EQ(map.at(0x10).offset, 400u);
}

// An edit from media time 0 shorter than the first frame: that frame is
// delivered whole (the first presented frame is never cut at the range's
// end), and nothing after it.
TEST(FrameIndex, EditShorterThanTheFirstFrame) {
    Media m = TenSamples();
    m.edts = Edts({{50, 0}});
    Track t(m);
    EXPECT_EQ(Durations(t.List(false)), std::vector<uint32_t>{100});
}

TEST(FrameIndex, SyncSamples) {
    struct Case {
        const char* name;
        Bytes stss;
        std::vector<bool> keys;
    };
    const Case cases[] = {
        {"no stss: every frame", {}, std::vector<bool>(6, true)},
        {"stss without entries: frame 0 alone", Stss({}), {true, false, false, false, false, false}},
        {"1, 1, 5: consumed in order, frame 0 alone", Stss({1, 1, 5}), {true, false, false, false, false, false}},
        {"2, 3, 6", Stss({2, 3, 6}), {false, true, true, false, false, true}},
        {"an entry 0 is never reached", Stss({0, 2}), std::vector<bool>(6, false)},
        {"count overrunning the atom",
         FullAtom("stss", 0, 0, W().u32(1000).u32(3)),
         {false, false, true, false, false, false}},
        {"negative count: as none",
         FullAtom("stss", 0, 0, W().u32(0x80000001).u32(3)),
         {true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Media m = TwoRuns();
        m.stss = c.stss;
        Track t(m);
        EXPECT_EQ(Keys(t.List(true)), c.keys);
    }
}

TEST(FrameIndex, SixtyFourBitChunkOffsets) {
    Media m = TwoRuns();
    m.chunks = Co64({0x100000000ull, 0x1FFFFFFF0ull, 0x300000000ull, 0xFFFFFFFF00000000ull});
    Track t(m);
    EXPECT_EQ(Offsets(t.List(true)),
              (std::vector<uint64_t>{0x100000000ull, 0x10000000Aull, 0x1FFFFFFF0ull, 0x1FFFFFFF0ull + 30,
                                     0x300000000ull, 0xFFFFFFFF00000000ull}));
}

// Sizes inside one chunk add up past 4 GiB: the offsets keep counting.
TEST(FrameIndex, InChunkOffsetDoesNotWrapAt4GiB) {
    Media m;
    m.stts = {{3, 100}};
    m.stsz = StszList({0xFFFFFFF0u, 0x20, 1});
    m.stsc = {{1, 3}};
    m.chunks = Co64({0x500000000ull});
    Track t(m);
    EXPECT_EQ(Offsets(t.List(true)), (std::vector<uint64_t>{0x500000000ull, 0x5FFFFFFF0ull, 0x600000010ull}));
}

// Sample-to-chunk tables that hold no samples where a walk expects them.
TEST(FrameIndex, RunsThatHoldNoSamples) {
    struct Case {
        const char* name;
        std::vector<StscEntry> stsc;
        std::vector<uint64_t> offsets;  // of the frames delivered
        size_t reports;                 // "entryIdx < mNumEntries"
    };
    // Six samples of size 10; chunks at 100, 300, 500, 700.
    const Case cases[] = {
        {"samples-per-chunk 0 is stepped over", {{1, 0}, {2, 2}}, {300, 310, 500, 510, 700, 710}, 0},
        {"two entries with the same first chunk", {{1, 2}, {1, 1}, {2, 2}}, {100, 300, 310, 500, 510, 700}, 0},
        {"a first chunk that goes backwards", {{1, 2}, {3, 1}, {2, 2}}, {100, 110, 300, 310, 300, 310}, 0},
        {"first chunk 0 reads as chunk 1", {{0, 2}, {2, 1}}, {100, 110, 300, 500, 700}, 1},
        {"chunk table too short: one report, the rest not delivered", {{1, 1}}, {100, 300, 500, 700}, 1},
        {"a run starting past the chunk table", {{1, 1}, {9, 1}}, {100, 300, 500, 700}, 1},
        {"samples-per-chunk 0 at the end", {{1, 1}, {3, 0}}, {100, 300}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Media m;
        m.stts = {{6, 100}};
        m.stsz = StszCommon(10, 6);
        m.stsc = c.stsc;
        m.chunks = Stco({100, 300, 500, 700});
        Track t(m);
        ContractRecorder contracts;
        EXPECT_EQ(Offsets(t.List(true)), c.offsets);
        EXPECT_EQ(contracts.Count(), c.reports);
        for (const std::string& condition : contracts.Conditions()) EXPECT_EQ(condition, "entryIdx < mNumEntries");
    }

    Media empty = TwoRuns();
    empty.stsc = {};
    Track e(empty);
    EXPECT_TRUE(e.List(true, QT::kIncompleteSampleTableError).empty());
}

// A few bytes of stts and a common size declare four billion frames; the
// runs place three. The walk delivers those three and stops.
TEST(FrameIndex, DeclaredSamplesBeyondTheRunsCostNothing) {
    Media m;
    m.stts = {{4000000000u, 1}};
    m.stsz = StszCommon(10, 4000000000u);
    m.stsc = {{1, 1}};
    m.chunks = Stco({100, 200, 300});
    Track t(m);
    ContractRecorder contracts;
    EXPECT_EQ(Offsets(t.List(true)), (std::vector<uint64_t>{100, 200, 300}));
    EXPECT_EQ(t.Map(true).size(), 3u);
    EXPECT_EQ(contracts.Count(), 2u);  // one per call

    // Counts that overrun their atoms: only the entries inside them count.
    Media lying = TwoRuns();
    lying.sttsAtom = FullAtom("stts", 0, 0, W().u32(1000000).u32(6).u32(100));
    Track l(lying);
    EXPECT_EQ(l.List(true).size(), 6u);

    Media lyingChunks = TwoRuns();
    lyingChunks.chunks = FullAtom("stco", 0, 0, W().u32(1000).u32(100).u32(300).u32(500));
    Track c(lyingChunks);
    contracts.Clear();
    EXPECT_EQ(Offsets(c.List(true)), (std::vector<uint64_t>{100, 110, 300, 330, 500}));
    EXPECT_EQ(contracts.Conditions(), std::vector<std::string>{"entryIdx < mNumEntries"});
}

// The presented range reports frames whose chunk lies past the chunk offset
// table as the whole media does: once per call, frames delivered up to
// there. Both with a range cut on decode times and one taken by
// composition offsets.
TEST(FrameIndex, PresentedRangeReportsChunksPastTheTableOnce) {
    for (const bool withCtts : {false, true}) {
        SCOPED_TRACE(withCtts ? "ctts" : "no ctts");
        Media m;
        m.stts = {{6, 100}};
        m.stsz = StszCommon(10, 6);
        m.stsc = {{1, 1}};
        m.chunks = Stco({100, 300, 500, 700});
        m.edts = Edts({{600, withCtts ? 100u : 0u}});
        if (withCtts) m.ctts = Ctts({{6, 100}});
        Track t(m);
        ContractRecorder contracts;
        for (const bool whole : {true, false}) {
            EXPECT_EQ(Offsets(t.List(whole)), (std::vector<uint64_t>{100, 300, 500, 700})) << whole;
            EXPECT_EQ(contracts.Conditions(), std::vector<std::string>{"entryIdx < mNumEntries"}) << whole;
            contracts.Clear();
        }
        EXPECT_EQ(t.Map(false).size(), 4u);
        EXPECT_EQ(contracts.Count(), 1u);
    }
}

// B-frames as x264 and ffmpeg write them: decoding order I0 P3 B1 B2 P6 B4
// B5 P7 (display numbers), composition offsets that delay presentation by
// two frames, and an edit whose media time is that delay (20 at 10 ticks a
// frame). The presented frames are those whose presentation interval
// overlaps the edit, from the first to the last in decoding order, each
// whole; the first of a full edit is the key frame. Cut on decode times,
// the edit would start at the third frame decoded and drop the key frame.
TEST(FrameIndex, CompositionOffsetsPresentFramesByPresentationTime) {
    // Presentation times by decoding number: 20 50 30 40 80 60 70 90.
    const std::vector<CttsEntry> delayed = {{1, 20}, {1, 40}, {2, 10}, {1, 40}, {2, 10}, {1, 20}};
    // The same order with negative offsets and no delay (ctts version 1):
    // 0 30 10 20 60 40 50 70.
    const std::vector<CttsEntry> negative = {{1, 0}, {1, 20}, {2, -10}, {1, 20}, {2, -10}, {1, 0}};
    struct Case {
        const char* name;
        std::vector<CttsEntry> ctts;
        EditEntry edit;
        std::vector<uint64_t> offsets;  // frame i lies at 1000 + 100 i
    };
    const std::vector<uint64_t> all = {1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700};
    const Case cases[] = {
        {"full edit from the delay", delayed, {80, 20}, all},
        {"first half: four frames decoded first", delayed, {40, 20}, {1000, 1100, 1200, 1300}},
        // [50, 80) holds the frames shown at 50, 60 and 70 (decoded 1, 5,
        // 6); the span from the first to the last holds 2, 3 and 4 too.
        {"a middle part: the span in decoding order", delayed, {30, 50}, {1100, 1200, 1300, 1400, 1500, 1600}},
        // Overlap counts: a frame shown from 55 to 65 is inside [55, 85).
        {"a start inside a frame", delayed, {30, 55}, {1100, 1200, 1300, 1400, 1500, 1600}},
        {"negative offsets, edit at 0", negative, {80, 0}, all},
        {"an edit past the media", delayed, {80, 500}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Media m = TenSamples();
        m.stts = {{8, 10}};
        m.stsz = StszCommon(5, 8);
        m.chunks = Stco({1000, 1100, 1200, 1300, 1400, 1500, 1600, 1700});
        m.stss = Stss({1});
        m.ctts = Ctts(c.ctts);
        m.edts = Edts({c.edit});
        m.trackDuration = 80;
        Track t(m);
        const VideoFrameList presented = t.List(false);
        EXPECT_EQ(Offsets(presented), c.offsets);
        EXPECT_EQ(t.track->GetEditSampleCount(), c.offsets.size());
        EXPECT_EQ(t.Map(false).size(), c.offsets.size());
        for (const VideoFrameInfo& f : presented) EXPECT_EQ(f.duration, 10u);  // presented whole
        if (c.offsets == all) {
            EXPECT_TRUE(presented.front().isKeyFrame);
        }
        EXPECT_EQ(t.List(true).size(), 8u);  // the whole media as before
    }
}

// An edit that reaches past 2^32 ticks: the frame index and the sample
// count take the same 64-bit end, so both present the frames from the
// edit's start to the end of the media (in 32 bits the end would wrap to 84,
// before the first presented frame).
TEST(FrameIndex, RangeEndPast2To32AgreesWithTheSampleCount) {
    Media m = TenSamples();
    m.edts = Edts({{0xFFFFFFF0u, 100}});
    m.trackDuration = 0xFFFFFFF0u;
    Track t(m);
    const VideoFrameList presented = t.List(false);
    EXPECT_EQ(presented.size(), 9u);
    EXPECT_EQ(t.track->GetEditSampleCount(), presented.size());
    EXPECT_EQ(t.Map(false).size(), 9u);
}

// Without composition offsets nothing changes: the same edit cuts on
// decode times, the first frame after the edit's start; so does a ctts
// whose offsets are all 0.
TEST(FrameIndex, WithoutCompositionOffsetsTheRangeIsCutOnDecodeTimes) {
    for (const bool zeroCtts : {false, true}) {
        SCOPED_TRACE(zeroCtts ? "ctts of zeros" : "no ctts");
        Media m = TenSamples();
        m.edts = Edts({{300, 250}});
        if (zeroCtts) m.ctts = Ctts({{4, 0}, {6, 0}});
        Track t(m);
        const VideoFrameList presented = t.List(false);
        EXPECT_EQ(Offsets(presented), (std::vector<uint64_t>{1200, 1300, 1400, 1500}));
        EXPECT_EQ(Durations(presented), (std::vector<uint32_t>{50, 100, 100, 50}));
        EXPECT_FALSE(static_cast<QT::QTTrack*>(t.track.get())->Range().byComposition);
    }
}

namespace {

// The frame index as the format defines it, sample by sample, for
// well-formed tables: the run found by a search of the current run and the
// next, the offset inside a chunk summed again from the chunk's first
// sample. The walk under test must agree with it frame for frame.
VideoFrameList ReferenceIndex(const std::vector<uint32_t>& durations, const std::vector<uint32_t>& sizes,
                              const std::vector<StscEntry>& stsc, const std::vector<uint64_t>& chunks,
                              const std::vector<uint32_t>& sync, uint32_t editStart, uint32_t editDuration,
                              bool wholeMedia) {
    const uint32_t n = static_cast<uint32_t>(durations.size());
    uint32_t firstSample = 0, firstDuration = 0;
    {
        uint64_t t = 0;
        while (firstSample < n && t + durations[firstSample] <= editStart) t += durations[firstSample++];
        if (firstSample < n) firstDuration = static_cast<uint32_t>(t + durations[firstSample] - editStart);
    }
    const uint64_t end = uint64_t{editStart} + editDuration;
    VideoFrameList out;
    size_t entry = 0;
    uint32_t runFirst = 0;
    size_t nextSync = 0;
    uint64_t p = 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto chunksIn = [&](size_t e) {
            return (e + 1 < stsc.size() ? stsc[e + 1].firstChunk : chunks.size() + 1) - stsc[e].firstChunk;
        };
        if (i >= runFirst + stsc[entry].samplesPerChunk * chunksIn(entry)) {
            runFirst += static_cast<uint32_t>(stsc[entry].samplesPerChunk * chunksIn(entry));
            ++entry;
        }
        const uint32_t r = i - runFirst, s = stsc[entry].samplesPerChunk;
        const uint64_t chunk = stsc[entry].firstChunk - 1 + r / s;
        uint64_t inChunk = 0;
        for (uint32_t k = i - r % s; k < i; ++k) inChunk += sizes[k];
        const bool key = nextSync < sync.size() && sync[nextSync] == i + 1;
        if (key) ++nextSync;
        VideoFrameInfo f{chunks[chunk] + inChunk, durations[i], sizes[i], key};
        if (wholeMedia) {
            out.push_back(f);
        } else if (i >= firstSample && p < end) {
            if (i == firstSample && firstDuration != 0) f.duration = firstDuration;
            else if (p + f.duration > end) f.duration = static_cast<uint32_t>(end - p);
            out.push_back(f);
        }
        p += durations[i];
    }
    return out;
}

}  // namespace

// Random well-formed tables, several frames per chunk, runs of varied
// length, listed sizes and durations: the single-pass walk and the
// definition agree on every frame, for the whole media and for an edit.
TEST(FrameIndex, AgreesWithTheDefinitionOnWellFormedTables) {
    std::mt19937 random(12345);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<StscEntry> stsc;
        std::vector<uint64_t> chunks;
        uint32_t samples = 0;
        uint64_t position = 4096;
        const uint32_t runs = uniform(1, 6);
        for (uint32_t r = 0; r < runs; ++r) {
            const uint32_t perChunk = uniform(1, 5);
            const uint32_t chunkCount = uniform(1, 8);
            stsc.push_back({static_cast<uint32_t>(chunks.size() + 1), perChunk});
            for (uint32_t c = 0; c < chunkCount; ++c) chunks.push_back(position += uniform(5000, 90000));
            samples += perChunk * chunkCount;
        }
        std::vector<uint32_t> sizes, durations, sync;
        std::vector<SttsEntry> stts;
        for (uint32_t i = 0; i < samples; ++i) {
            sizes.push_back(uniform(1, 999));
            durations.push_back(uniform(0, 3) == 0 ? 1001 : 1000);
            if (stts.empty() || stts.back().duration != durations.back()) stts.push_back({0, durations.back()});
            ++stts.back().count;
            if (uniform(0, 4) == 0) sync.push_back(i + 1);
        }
        Media m;
        m.stts = stts;
        m.stsz = StszList(sizes);
        m.stsc = stsc;
        m.chunks = Co64(chunks);
        m.stss = Stss(sync);
        const uint32_t editStart = uniform(0, 3000);
        const uint32_t editDuration = uniform(1, samples * 1000);
        m.edts = Edts({{editDuration, editStart}});
        Track t(m);
        EXPECT_EQ(t.List(true), ReferenceIndex(durations, sizes, stsc, chunks, sync, 0, 0, true));
        EXPECT_EQ(t.List(false), ReferenceIndex(durations, sizes, stsc, chunks, sync, editStart, editDuration, false));
    }
}
