// SPDX-License-Identifier: Apache-2.0
// The presented range of a track (no edit, one edit, several edits), the
// time-scale conversions, the presented sample count and its cache, sample
// durations and chunk offsets.
#include "HandStore.h"
#include "IQTTrackInfo.h"
#include "SampleTableCursors.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

using namespace fixture;

namespace {

struct RangeCase {
    const char* name;
    // Input.
    uint32_t movieScale;
    int32_t mediaScale;
    uint32_t trackDuration;  // tkhd, movie time scale
    uint32_t mediaDuration;  // mdhd, media time scale
    const char* handler;
    std::vector<SttsEntry> stts;
    std::vector<EditEntry> edits;
    // The presented range.
    uint64_t start;
    uint32_t firstSample, firstSampleDuration;
    uint64_t rangeDuration;
    // The interface.
    uint64_t editDuration, durationInMediaScale;
    uint32_t sampleCount;
    bool simple, edited;
};

void PrintTo(const RangeCase& inCase, std::ostream* os) { *os << inCase.name; }

constexpr uint32_t kRate2 = 0x00020000;

// One case in two lines: the input, then what it gives.
// clang-format off
const RangeCase kRangeCases[] = {
    // name, movie, media, tkhd, mdhd, handler, stts, edits,
    //   start, first, first duration, range, edit duration, in media, count, simple, edited
    {"no edit, 600 to 900", 600, 900, 100, 150, "vide", {{10, 15}}, {},
     0, 0, 0, 150, 100, 150, 10, true, false},
    {"no edit, equal scales", 600, 600, 1200, 1200, "vide", {{2, 600}}, {},
     0, 0, 0, 1200, 1200, 1200, 2, true, false},
    {"one edit at 0, 100 to 500", 100, 500, 60, 500, "vide", {{50, 10}}, {{60, 0}},
     0, 0, 10, 300, 60, 300, 30, true, true},
    {"one edit at 0 showing the whole media", 100, 500, 60, 300, "vide", {{50, 10}}, {{60, 0}},
     0, 0, 10, 300, 60, 300, 30, true, false},
    {"edit at 105", 600, 600, 200, 1000, "vide", {{100, 10}}, {{200, 105}},
     105, 10, 5, 200, 200, 200, 21, true, true},
    {"edit at 100", 600, 600, 200, 1000, "vide", {{100, 10}}, {{200, 100}},
     100, 10, 10, 200, 200, 200, 20, true, true},
    {"sound edit at 4800", 600, 48000, 600, 96000, "soun", {{96000, 1}}, {{600, 4800}},
     4800, 4800, 1, 48000, 600, 48000, 48000, true, true},
    // ffmpeg's AAC: 95 packets of 1024 and an edit that skips the 1024
    // ticks of encoder priming: 94 packets presented, from the second.
    {"AAC priming edit", 44100, 44100, 96256, 97280, "soun", {{95, 1024}}, {{96256, 1024}},
     1024, 1, 1024, 96256, 96256, 96256, 94, true, true},
    // Sound whose samples are longer than one tick (compressed packets of
    // 1000) walks stts like any other track: sample 4 with 200 left; of the
    // 10 packets, 4 to 9 start before the range ends.
    {"compressed sound edit at 4800 walks stts", 600, 48000, 600, 10000, "soun", {{10, 1000}}, {{600, 4800}},
     4800, 4, 200, 48000, 600, 48000, 6, true, true},
    {"3x10 then 2x0 from 0 for 25", 600, 600, 25, 25, "vide", {{3, 10}, {2, 0}}, {},
     0, 0, 0, 25, 25, 25, 3, true, false},
    {"2x0 then 3x10 from 0 for 25", 600, 600, 25, 25, "vide", {{2, 0}, {3, 10}}, {},
     0, 0, 0, 25, 25, 25, 5, true, false},
    {"one edit at rate 2.0", 100, 500, 60, 300, "vide", {{50, 10}}, {{60, 0, kRate2}},
     0, 0, 10, 300, 60, 300, 30, false, true},
    {"two edits", 600, 900, 100, 150, "vide", {{10, 15}}, {{50, 0}, {50, 300}},
     0, 0, 0, 150, 100, 150, 10, false, true},
    // Samples of duration 0 at the edit's media time lie inside the edit:
    // the first of them is the first presented sample, whole.
    {"walk over samples of duration 0", 600, 600, 7, 37, "vide", {{3, 10}, {2, 0}, {1, 7}}, {{7, 30}},
     30, 3, 0, 7, 7, 7, 3, true, true},
    {"edit at 0 of an empty stts", 600, 600, 60, 0, "vide", {}, {{60, 0}},
     0, 0, 0, 60, 60, 60, 0, true, true},
    // An edit at or past the media's end (media time -1 marks an empty edit):
    // the first presented sample is one past the last, and nothing is
    // presented.
    {"edit at the media end", 600, 600, 100, 1000, "vide", {{100, 10}}, {{100, 1000}},
     1000, 100, 0, 100, 100, 100, 0, true, true},
    {"edit past the media end", 600, 600, 100, 1000, "vide", {{60, 10}, {40, 10}}, {{100, 5000}},
     5000, 100, 0, 100, 100, 100, 0, true, true},
    {"empty edit, media time -1", 600, 600, 100, 1000, "vide", {{100, 10}}, {{100, 0xFFFFFFFF}},
     0xFFFFFFFF, 100, 0, 100, 100, 100, 0, true, true},
    // A time scale of 0 is never divided by: movie to media leaves the value
    // unconverted; media to movie multiplies by 0.
    {"movie time scale 0", 0, 600, 100, 100, "vide", {{10, 10}}, {},
     0, 0, 0, 100, 0, 100, 10, true, false},
    {"media time scale 0", 600, 0, 100, 0, "vide", {{10, 10}}, {},
     0, 0, 0, 0, 0, 0, 0, true, false},
    // A media time scale past 31 bits converts as its unsigned value.
    {"media time scale 0x80000000", 600, INT32_MIN, 600, 0x80000000, "vide", {{10, 10}}, {},
     0, 0, 0, 0x80000000, 600, 0x80000000, 10, true, false},
    // 100000 s at 48 kHz does not fit in 32 bits: the range keeps its 64
    // bits (not wrapped to 505032704, nor held at 0xFFFFFFFF, which would
    // make the edit 89478 s long), so the edit lasts the track's 100000 s.
    {"converted duration keeps 64 bits", 1, 48000, 100000, 0xFFFFFFFF, "vide", {{3, 1}}, {},
     0, 0, 0, 4800000000ull, 100000, 4800000000ull, 3, true, true},
    // The range ends at 100 + 0xFFFFFFF0, past 2^32; in 32 bits the end
    // would wrap to 84, before the first presented sample.
    {"range end past 2^32", 600, 600, 0xFFFFFFF0, 0, "vide", {{1, 100}, {3, 0x7FFFFFFF}}, {{0xFFFFFFF0, 100}},
     100, 1, 0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0, 2, true, true},
};
// clang-format on

TrackParts PartsFor(const RangeCase& c) {
    TrackParts parts;
    parts.tkhd = Tkhd(c.trackDuration, 320, 240);
    parts.mdhd = Mdhd(c.mediaScale, c.mediaDuration);
    parts.hdlr = Hdlr(c.handler);
    if (std::string(c.handler) == "soun") {
        parts.mediaHeader = FullAtom("smhd", 0, 0, W().u32(0));
        parts.stbl[0] = Stsd({SoundDescription()});
    }
    if (!c.edits.empty()) parts.edts = Edts(c.edits);
    parts.stbl[1] = Stts(c.stts);
    return parts;
}

class PresentedRange : public testing::TestWithParam<RangeCase> {};

TEST_P(PresentedRange, FromTheEditList) {
    const RangeCase& c = GetParam();
    ParseResult parse = ParseMoov(Moov({Trak(PartsFor(c))}, {}, c.movieScale, 0));
    ASSERT_EQ(parse.result, QT::kSuccess);
    QT::QTTrackRef track = parse.movie->GetTrack(0);
    ASSERT_TRUE(track);
    const QT::QTTrack* t = AsTrack(track);

    EXPECT_EQ(t->Range().mediaStart, c.start);
    EXPECT_EQ(t->PresentedSpan().first, c.firstSample);
    EXPECT_EQ(t->Range().firstSampleDuration, c.firstSampleDuration);
    EXPECT_EQ(t->Range().mediaDuration, c.rangeDuration);
    EXPECT_EQ(track->GetEditDuration(), c.editDuration);
    EXPECT_EQ(track->GetTrackDurationInMediaTimeScale(), c.durationInMediaScale);
    EXPECT_EQ(track->GetEditSampleCount(), c.sampleCount);
    EXPECT_EQ(track->GetEditSampleCount(), c.sampleCount);  // from the cache, or computed again when 0
    EXPECT_EQ(track->IsEditListSimple(), c.simple);
    EXPECT_EQ(track->IsTrackEdited(), c.edited);
}

INSTANTIATE_TEST_SUITE_P(Cases, PresentedRange, testing::ValuesIn(kRangeCases));

// -------------------------------------------- atoms cut by the moov end

// The store holds exactly these bytes; a read past them is an over-read
// under the address sanitizer.
TEST(PresentedRangeBounds, EditAndTablesCutByTheMoovEnd) {
    const Bytes head = Cat({Tkhd(100), Mdhd(600, 1000)});
    const size_t mdhdAt = OffsetOfAtom(head, "mdhd");

    {  // An edit entry cut by the moov end (its media time and rate past
       // it) reads as a whole as zeros: duration 0, media time 0, rate 0
       // (not simple). The walk never records such an entry.
        HandStore store(Cat({head, Stts({{100, 10}}), W().u32(60).u16(0)}));
        QT::TrackAtoms record;
        record.tkhd = store.Payload(0);
        record.mdhd = store.Payload(mdhdAt);
        record.stts = store.At(head.size());
        record.editList = {store.At(head.size() + 24)};
        QT::QTTrack* track = nullptr;
        QT::QTTrackRef ref = store.AttachTrack(record, 600, &track);
        EXPECT_EQ(track->Range().mediaStart, 0u);
        EXPECT_EQ(track->Range().mediaDuration, 0u);
        EXPECT_EQ(track->Range().firstSampleDuration, 10u);
        EXPECT_EQ(ref->GetEditSampleCount(), 0u);
        EXPECT_FALSE(ref->IsEditListSimple());
    }
    {  // An stts that declares 4 entries and holds 1 before the moov ends.
        const Bytes bytes = Cat({head, AtomWithSize(48, "stts", W().u32(0).u32(4).u32(7).u32(10))});
        HandStore store(bytes);
        QT::TrackAtoms record;
        record.tkhd = store.Payload(0);
        record.mdhd = store.Payload(mdhdAt);
        record.stts = store.At(head.size());
        record.editList = {};
        QT::QTTrack* track = nullptr;
        QT::QTTrackRef ref = store.AttachTrack(record, 600, &track);
        EXPECT_EQ(track->GetTotalSampleCount(), 7u);
        EXPECT_EQ(ref->GetEditSampleCount(), 7u);
        // The table holds the one entry inside the atom: its samples take
        // its duration, and a sample past them none.
        const QT::TimeToSampleTable stts(QT::ByteSpan(store.At(0), bytes.size()), record);
        EXPECT_EQ(stts.DeclaredCount(), 4u);
        EXPECT_EQ(stts.Count(), 1u);
        QT::TimeToSampleCursor durations(stts);
        EXPECT_EQ(durations.DurationOf(6), 10u);
        EXPECT_EQ(durations.DurationOf(7), 0u);
    }
}

// The walk to the first sample of an edit at media time -1 over a table of
// maximal entries: it goes entry by entry, so it ends at once.
TEST(PresentedRangeBounds, WalkPastHugeTablesIsPerEntry) {
    const Bytes head = Cat({Tkhd(100), Mdhd(600, 1000)});
    W stts;
    stts.u32(0).u32(4);
    for (int i = 0; i < 4; ++i) stts.u32(0xFFFFFFFF).u32(1);
    const Bytes all = Cat({head, Atom("stts", stts), Edts({{100, 0xFFFFFFFF}})});
    HandStore store(all);
    QT::TrackAtoms record;
    record.tkhd = store.Payload(0);
    record.mdhd = store.Payload(OffsetOfAtom(all, "mdhd"));
    record.stts = store.At(head.size());
    record.editList = {store.At(OffsetOfAtom(all, "elst") + 16)};
    QT::QTTrack* track = nullptr;
    QT::QTTrackRef ref = store.AttachTrack(record, 600, &track);
    EXPECT_EQ(track->Range().mediaStart, 0xFFFFFFFFu);
    EXPECT_EQ(track->PresentedSpan().first, 0xFFFFFFFFu);  // the first sample of the second entry
    EXPECT_EQ(track->Range().firstSampleDuration, 1u);
}

// A version-1 elst (20-byte entries, 64-bit duration and media time) gives
// the same range as version 0 for values that fit; a media time past 2^32
// keeps its 64 bits (the edit starts past this media: nothing presented),
// and the empty edit's -1 reads as in version 0.
TEST(PresentedRangeVersion1, EditListOfEitherVersion) {
    const struct {
        const char* name;
        Bytes edts;
        uint64_t start;
        uint32_t firstSample, firstSampleDuration;
        uint64_t rangeDuration;
        uint32_t count;
    } cases[] = {
        {"version 0 at 105", Edts({{200, 105}}), 105, 10, 5, 200, 21},
        {"version 1 at 105", EdtsV1({{200, 105}}), 105, 10, 5, 200, 21},
        {"version 1 past 2^32", EdtsV1({{200, 0x1'0000'0000ll}}), 0x1'0000'0000ull, 100, 0, 200, 0},
        {"version 1 empty edit", EdtsV1({{200, -1}}), 0xFFFFFFFFu, 100, 0, 200, 0},
        {"version 0 empty edit", Edts({{200, 0xFFFFFFFFu}}), 0xFFFFFFFFu, 100, 0, 200, 0},
        // A 64-bit segment: the range is 2^33 long and ends where the media
        // does; GetEditDuration gives it back in full.
        {"version 1 long segment", EdtsV1({{0x2'0000'0000ull, 0}}), 0, 0, 10, 0x2'0000'0000ull, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.tkhd = Tkhd(1000, 320, 240);
        parts.mdhd = Mdhd(600, 1000);
        parts.edts = c.edts;
        parts.stbl[1] = Stts({{100, 10}});
        ParseResult parse = ParseMoov(Moov({Trak(parts)}, {}, 600, 0));
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(0);
        const QT::QTTrack* t = AsTrack(track);
        EXPECT_EQ(t->Range().mediaStart, c.start);
        EXPECT_EQ(t->PresentedSpan().first, c.firstSample);
        EXPECT_EQ(t->Range().firstSampleDuration, c.firstSampleDuration);
        EXPECT_EQ(t->Range().mediaDuration, c.rangeDuration);
        EXPECT_EQ(track->GetEditDuration(), c.rangeDuration);
        EXPECT_EQ(track->GetEditSampleCount(), c.count);
        EXPECT_TRUE(track->IsEditListSimple());
    }
}

// The range by composition offsets is found run by run: tables that declare
// billions of samples in a few entries cost nothing, and the count is the
// span's length.
TEST(PresentedRangeBounds, CompositionSpanIsPerEntry) {
    TrackParts parts;
    parts.tkhd = Tkhd(0xFFFFFFFF, 320, 240);
    parts.mdhd = Mdhd(600, 0xFFFFFFFF);
    parts.edts = Edts({{0xFFFFFFF0u, 7}});
    parts.stbl[1] = Stts({{0xFFFFFFFF, 1}, {0xFFFFFFFF, 1}});
    parts.stbl.push_back(Ctts({{0x7FFFFFFF, 5}, {0x7FFFFFFF, 3}, {0x7FFFFFFF, -2}}));
    ParseResult parse = ParseMoov(Moov({Trak(parts)}, {}, 600, 0));
    ASSERT_EQ(parse.result, QT::kSuccess);
    QT::QTTrackRef track = parse.movie->GetTrack(0);
    const QT::QTTrack* t = AsTrack(track);
    ASSERT_TRUE(t->Range().byComposition);
    // Presented from the sample shown at 7 (decoded at 2) up to the last
    // sample shown before 7 + 0xFFFFFFF0.
    EXPECT_EQ(t->PresentedSpan().first, 2u);
    EXPECT_EQ(t->PresentedSpan().end, 0xFFFFFFF7u - 3);
    EXPECT_EQ(track->GetEditSampleCount(), t->PresentedSpan().end - 2);
}

// The presented span by composition of one track with these tables and one
// edit, against the span that the samples give one by one: the first to
// the last sample whose presentation interval overlaps the edit (one of
// duration 0 when its time lies inside).
void ExpectTheSpanOfTheSamples(const std::vector<SttsEntry>& inStts, const std::vector<CttsEntry>& inCtts,
                               uint32_t inStart, uint32_t inDuration) {
    SCOPED_TRACE("edit from " + std::to_string(inStart) + " for " + std::to_string(inDuration));
    std::vector<std::pair<int64_t, int64_t>> shown;  // presentation time, duration
    int64_t decode = 0;
    for (const SttsEntry& e : inStts)
        for (uint32_t k = 0; k < e.count; ++k, decode += e.duration) shown.push_back({decode, e.duration});
    size_t i = 0;
    for (const CttsEntry& e : inCtts)
        for (int32_t k = 0; k < e.count && i < shown.size(); ++k) shown[i++].first += e.offset;
    const uint64_t n = shown.size();
    uint64_t first = n, end = n;
    for (uint64_t k = 0; k < n; ++k) {
        const auto [t, d] = shown[k];
        const int64_t a = inStart, b = int64_t{inStart} + inDuration;
        if (d == 0 ? (t >= a && t < b) : (t < b && t + d > a)) {
            if (first == n) first = k;
            end = k + 1;
        }
    }
    std::vector<uint32_t> chunks;
    for (uint32_t k = 0; k < n; ++k) chunks.push_back(100 * (k + 1));
    TrackParts parts;
    parts.tkhd = Tkhd(inDuration, 320, 240);
    parts.mdhd = Mdhd(600, static_cast<uint32_t>(decode));
    parts.edts = Edts({{inDuration, inStart}});
    parts.stbl = {Stsd({VideoDescription()}),
                  Stts(inStts),
                  Stsc({{1, 1}}),
                  StszCommon(10, static_cast<uint32_t>(n)),
                  Stco(chunks),
                  Ctts(inCtts)};
    ParseResult parse = ParseMoov(Moov({Trak(parts)}, {}, 600, 0));
    ASSERT_EQ(parse.result, QT::kSuccess);
    QT::QTTrackRef track = parse.movie->GetTrack(0);
    const QT::QTTrack* t = AsTrack(track);
    ASSERT_TRUE(t->Range().byComposition);
    EXPECT_EQ(t->PresentedSpan().first, first);
    EXPECT_EQ(t->PresentedSpan().end, end);
}

// Runs of several samples (a ctts entry inside an stts entry, one that
// spans two stts entries, entries that hold no sample, samples past the
// table, samples of duration 0) against edits that start and end inside a
// run, before it and after it.
TEST(PresentedRange, CompositionSpanCutsRunsWhereTheEditCutsThem) {
    const std::vector<SttsEntry> stts = {{6, 100}, {2, 0}, {5, 50}};
    const std::vector<CttsEntry> ctts = {{4, 200}, {1, 0}, {0, 7}, {-1, 9}, {3, 100}, {2, -50}, {2, 30}};
    for (const uint32_t start : {0, 1, 99, 150, 250, 299, 300, 640, 700, 760, 800, 849, 1000, 5000})
        for (const uint32_t duration : {1, 50, 100, 333, 5000}) ExpectTheSpanOfTheSamples(stts, ctts, start, duration);
}

// Random tables: ctts entries that hold fewer samples than stts counts, or
// more; offsets that move samples before others and out of the edit at
// either end; entries of no sample or a negative count; samples of
// duration 0.
TEST(PresentedRange, CompositionSpanOfRandomTablesIsTheSamplesOneByOne) {
    std::mt19937 random(26);
    auto uniform = [&](int inLow, int inHigh) { return std::uniform_int_distribution<int>(inLow, inHigh)(random); };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<SttsEntry> stts(static_cast<size_t>(uniform(1, 4)));
        uint32_t mediaEnd = 0;
        for (SttsEntry& e : stts) {
            e = {static_cast<uint32_t>(uniform(1, 6)),
                 uniform(0, 4) == 0 ? 0u : static_cast<uint32_t>(uniform(1, 120))};
            mediaEnd += e.count * e.duration;
        }
        std::vector<CttsEntry> ctts = {{uniform(1, 4), uniform(1, 300)}};
        for (int k = uniform(0, 7); k > 0; --k) ctts.push_back({uniform(-1, 5), uniform(-300, 300)});
        const uint32_t start = static_cast<uint32_t>(uniform(0, static_cast<int>(mediaEnd) + 100));
        const uint32_t duration = static_cast<uint32_t>(uniform(1, static_cast<int>(mediaEnd) + 200));
        ExpectTheSpanOfTheSamples(stts, ctts, start, duration);
    }
}

// VLC's muxer writes a first sample of duration 0 (B-frame video, one edit
// from media time 0). It is the first frame in decoding order, which the
// decoder needs, and its presentation time lies inside the edit: it is
// presented, by composition offsets as by decode times.
TEST(PresentedRange, SampleOfDurationZeroAtTheEditsStartIsPresented) {
    for (const bool withOffsets : {true, false}) {
        SCOPED_TRACE(withOffsets ? "by composition" : "by decode time");
        TrackParts parts;
        parts.tkhd = Tkhd(1000, 320, 240);
        parts.mdhd = Mdhd(600, 1000);
        parts.edts = Edts({{1000, 0}});
        parts.stbl = {Stsd({VideoDescription()}), Stts({{1, 0}, {9, 100}}), Stsc({{1, 1}}), StszCommon(10, 10),
                      Stco({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000})};
        if (withOffsets) parts.stbl.push_back(Ctts({{1, 0}, {9, 100}}));
        ParseResult parse = ParseMoov(Moov({Trak(parts)}, {}, 600, 0));
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(0);
        EXPECT_EQ(AsTrack(track)->Range().byComposition, withOffsets);
        EXPECT_EQ(track->GetEditSampleCount(), 10u);
        QT::VideoFrameMap map;
        QT::VideoFrameList list;
        ASSERT_EQ(track->GetVideoFrameIndex(false, false, map, list), QT::kSuccess);
        ASSERT_EQ(list.size(), 10u);
        EXPECT_EQ(list[0].offset, 100u);
        EXPECT_EQ(list[0].duration, 0u);
    }
}

// The presented count reads stts as the frame index does, through the one
// walk: an entry of 0 samples between two gives its duration to the sample
// after it (the cursor's reading, the sample table's too), so of the
// durations 10, 10, 99, 10, 10 three samples start before the track's end
// at 35, not four. The count and the presented list agree.
TEST(PresentedRange, CountAndFrameIndexReadSttsAlike) {
    const struct {
        const char* name;
        std::vector<SttsEntry> stts;
        uint32_t presented;
    } cases[] = {
        {"an entry of 0 samples between two", {{2, 10}, {0, 99}, {3, 10}}, 3},
        {"one entry", {{5, 10}}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.tkhd = Tkhd(35, 320, 240);
        parts.mdhd = Mdhd(600, 50);
        parts.stbl = {Stsd({VideoDescription()}), Stts(c.stts), Stsc({{1, 1}}), StszCommon(10, 5),
                      Stco({100, 200, 300, 400, 500})};
        ParseResult parse = ParseMoov(Moov({Trak(parts)}, {}, 600, 0));
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(0);
        QT::VideoFrameMap map;
        QT::VideoFrameList list;
        ASSERT_EQ(track->GetVideoFrameIndex(false, false, map, list), QT::kSuccess);
        EXPECT_EQ(list.size(), c.presented);
        EXPECT_EQ(track->GetEditSampleCount(), c.presented);
    }
}

// --------------------------------------------------------------- caches

// The counts are computed on first use and kept, a count of 0 as any other:
// "not computed" is a state of its own. The test changes the stts bytes
// between the calls, which no parse ever does.
TEST(TrackCaches, CountsAreComputedOnceZeroIncluded) {
    const Bytes moov = Cat({Tkhd(30), Mdhd(600, 30), Stts({{3, 10}})});
    const size_t sttsAt = OffsetOfAtom(moov, "stts");
    HandStore store(moov);
    store.Put32(sttsAt + 12, 0);  // no entries yet
    QT::TrackAtoms record;
    record.tkhd = store.Payload(0);
    record.mdhd = store.Payload(OffsetOfAtom(moov, "mdhd"));
    record.stts = store.At(sttsAt);
    QT::QTTrack* track = nullptr;
    QT::QTTrackRef ref = store.AttachTrack(record, 600, &track);

    EXPECT_EQ(ref->GetEditSampleCount(), 0u);
    EXPECT_EQ(track->GetTotalSampleCount(), 0u);

    store.Put32(sttsAt + 12, 1);  // the entry of 3 samples: the counts are kept
    EXPECT_EQ(ref->GetEditSampleCount(), 0u);
    EXPECT_EQ(track->GetTotalSampleCount(), 0u);

    QT::QTTrack* fresh = nullptr;
    QT::QTTrackRef again = store.AttachTrack(record, 600, &fresh);
    EXPECT_EQ(again->GetEditSampleCount(), 3u);
    EXPECT_EQ(fresh->GetTotalSampleCount(), 3u);
    store.Put32(sttsAt + 16, 2);  // 2 samples: the counts are kept
    EXPECT_EQ(again->GetEditSampleCount(), 3u);
    EXPECT_EQ(fresh->GetTotalSampleCount(), 3u);
}

TEST(TrackCaches, TotalSampleCountWrapsAt2To32) {
    TrackParts parts;
    parts.stbl[1] = Stts({{0xFFFFFFFF, 1}, {3, 1}});
    ParseResult parse = ParseMoov(Moov({Trak(parts)}));
    ASSERT_EQ(parse.result, QT::kSuccess);
    QT::QTTrackRef track = parse.movie->GetTrack(0);
    EXPECT_EQ(AsTrack(track)->GetTotalSampleCount(), 2u);
}

// ------------------------------------------------------ sample durations

// Each sample's duration as every walk reads stts (the per-sample table
// here): from the entry that holds the sample. An entry of no samples gives
// its duration to the sample that would be the next entry's first, as the
// frame index has it (FrameIndex.Durations), and that entry is reached one
// sample later: the 6 samples stts counts end before the last entry's 30.
TEST(SampleDuration, FromTheEntryThatHoldsTheSample) {
    TrackParts parts;
    parts.stbl = {Stsd({VideoDescription()}), Stts({{3, 10}, {2, 20}, {0, 99}, {1, 30}}), Stsc({{1, 6}}),
                  StszCommon(100, 6), Stco({1000})};
    ParseResult parse = ParseMoov(Moov({Trak(parts)}));
    ASSERT_EQ(parse.result, QT::kSuccess);
    const QT::QTMooVAtomRef& store = AsMovie(parse.movie)->GetMooVAtom();
    QT::TimeToSampleCursor durations(
        QT::TimeToSampleTable(QT::ByteSpan(store->GetMoovData(), store->GetMoovSize()), RecordOf(parse.movie)));
    const uint32_t expected[] = {10, 10, 10, 20, 20, 99};
    QT::SampleInfoList samples;
    ASSERT_EQ(QT::QTTrackInfoRef(parse.movie->GetTrack(0))->GetSampleTable(samples), QT::kSuccess);
    ASSERT_EQ(samples.size(), std::size(expected));
    for (uint32_t s = 0; s < std::size(expected); ++s) {
        EXPECT_EQ(durations.DurationOf(s), expected[s]) << s;
        EXPECT_EQ(samples[s].duration, expected[s]) << s;
    }
}

// --------------------------------------------------------- chunk offsets

namespace {

struct OffsetTables {
    Bytes stco, co64;  // empty: absent
};

}  // namespace

TEST(ChunkOffsets, ReadFromCo64WhenPresentElseStco) {
    const struct {
        const char* name;
        OffsetTables tables;
        bool is64;
        std::vector<uint64_t> offsets;
    } cases[] = {
        {"co64 past 32 bits", {{}, Co64({(1ull << 32) + 16, 5})}, true, {(1ull << 32) + 16, 5}},
        {"stco of 32-bit offsets", {Stco({7, 0xFFFFFFFF}), {}}, false, {7, 4294967295u}},
        {"co64 wins over stco", {Stco({1, 2, 3}), Co64({9})}, true, {9}},
        {"count past the atom", {AtomWithSize(24, "stco", W().u32(0).u32(5).u32(11).u32(12)), {}}, false, {11, 12}},
        {"co64 cut by the moov end", {{}, AtomWithSize(40, "co64", W().u32(0).u32(3).u64(8).u32(0))}, true, {8}},
        {"neither", {{}, {}}, false, {}},
    };
    for (const auto& c : cases) {
        HandStore store(Cat({c.tables.stco, c.tables.co64}));
        QT::TrackAtoms record;
        if (!c.tables.stco.empty()) record.stco = store.At(0);
        if (!c.tables.co64.empty()) record.co64 = store.At(c.tables.stco.size());
        store.Finish(nullptr, {record});
        const QT::QTMooVAtom& moov = *store.Ref().get();
        const QT::TrackAtoms& stored = moov.GetTrackAtoms(0);
        QT::ChunkOffsetTable table(stored, moov.GetMoovData(), moov.GetMoovSize());

        EXPECT_EQ(table.Is64Bit(), c.is64) << c.name;
        ASSERT_EQ(table.NumEntries(), c.offsets.size()) << c.name;
        for (size_t i = 0; i < c.offsets.size(); ++i) EXPECT_EQ(table.GetChunkOffset(i), c.offsets[i]) << c.name;

        // Past the table: the contract, then 0 and nothing read.
        ContractRecorder contracts;
        EXPECT_EQ(table.GetChunkOffset(c.offsets.size()), 0u) << c.name;
        EXPECT_EQ(table.GetChunkOffset(uint64_t{1} << 32), 0u) << c.name;  // not cut to 32 bits
        ASSERT_EQ(contracts.Count(), 2u) << c.name;
        const tessel::ContractReport report = contracts.Reports()[0];
        EXPECT_EQ(report.condition, "entryIdx < mNumEntries");
        EXPECT_EQ(report.file, "QTTrack.h");
        EXPECT_EQ(report.line, 281);
    }
}

TEST(ChunkOffsets, PastTheTableThrowsWithoutAHandler) {
    HandStore store(Stco({1}));
    QT::TrackAtoms record;
    record.stco = store.At(0);
    QT::ChunkOffsetTable table(record, store.At(0), Stco({1}).size());
    EXPECT_EQ(table.GetChunkOffset(0), 1u);
    EXPECT_THROW(table.GetChunkOffset(1), tessel::ContractViolation);
}

}  // namespace
