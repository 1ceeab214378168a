// SPDX-License-Identifier: Apache-2.0
// The track extension interface: how a track hands it out, the sample table
// and its run form, the presentation timeline, the extension atoms of the
// sample descriptions, and the track's identity.
#include "HandStore.h"
#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleTimes.h"
#include "PresentationTimeline.h"
#include "QTMovie.h"
#include "QTTrackInfo.h"
#include "RealFiles.h"
#include "ReferenceWalk.h"
#include "SampleColumns.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

using namespace fixture;
using QT::FourCC;
using QT::MakeFourCC;

namespace {

// What ParseTrack hands back. When the parse fails, track and info stay empty, so a test that goes
// on to use info depends on the parse having succeeded.
struct Parsed {
    ParseResult parse;
    QT::QTTrackRef track;
    QT::QTTrackInfoRef info;
};

// The movie file is padded to 128 KiB, so that the chunks the tests place
// lie inside it and the movie's frame budget grants their frames.
Parsed ParseTrack(const TrackParts& inParts, uint32_t inMovieTimeScale = 600) {
    // The movie holds this one track, which is why the track is later fetched by index 0.
    Bytes file = MovieFile(Moov({Trak(inParts)}, {}, inMovieTimeScale));
    // 128 << 10 is 131072 bytes. The PCM test's last chunk, for instance, ends at 100000 + 500 * 4
    // = 102000, inside the padding. A file that is already longer keeps its length.
    if (file.size() < (128u << 10)) file.resize(128u << 10, 0);
    Parsed p{ParseBytes(file), {}, {}};
    EXPECT_EQ(p.parse.result, QT::kSuccess);
    // GoogleTest's ASSERT macros need a function returning void, so this helper records the
    // failure with EXPECT and leaves by hand before it touches a movie that a failed parse may not
    // have given.
    if (p.parse.result != QT::kSuccess) return p;
    p.track = p.parse.movie->GetTrack(0);
    p.info = QT::QTTrackInfoRef(p.track);
    EXPECT_TRUE(p.info);
    return p;
}

// A sample as the tests write it down.
struct S {
    // Absolute position in the file, not relative to the sample's chunk.
    uint64_t offset;
    uint32_t size;
    // Both times are in media time scale units and signed, since an offset can place the
    // composition time below the decoding time.
    int64_t dts;
    int64_t cts;
    uint32_t duration;
    bool sync;
    uint32_t description;
};

// The size check is an ASSERT, so a length mismatch ends the comparison before either list is
// indexed out of range. It leaves only this helper; the calling test goes on.
void ExpectSamples(const QT::SampleInfoList& inActual, const std::vector<S>& inExpected) {
    ASSERT_EQ(inActual.size(), inExpected.size());
    for (size_t i = 0; i < inExpected.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const QT::SampleInfo& a = inActual[i];
        const S& e = inExpected[i];
        EXPECT_EQ(a.offset, e.offset);
        EXPECT_EQ(a.size, e.size);
        EXPECT_EQ(a.decodeTime, e.dts);
        EXPECT_EQ(a.compositionTime, e.cts);
        EXPECT_EQ(a.duration, e.duration);
        EXPECT_EQ(a.isSync, e.sync);
        EXPECT_EQ(a.descriptionIndex, e.description);
    }
}

// The runs spread back into samples: the two forms must agree. Each run
// starts at the number the runs before it end at.
QT::SampleInfoList Spread(const QT::SampleRunList& inRuns) {
    QT::SampleInfoList out;
    for (const QT::SampleRun& r : inRuns) {
        EXPECT_EQ(r.firstSample, out.size()) << "runs numbered with a gap or an overlap";
        for (uint32_t k = 0; k < r.sampleCount; ++k) {
            QT::SampleInfo s;
            s.offset = r.offset + uint64_t{k} * r.sampleSize;
            s.size = r.sampleSize;
            s.decodeTime = r.decodeTime + int64_t{k} * r.sampleDuration;
            s.compositionTime = s.decodeTime + r.compositionOffset;
            s.duration = r.sampleDuration;
            s.isSync = r.isSync;
            s.descriptionIndex = r.descriptionIndex;
            out.push_back(s);
        }
    }
    return out;
}

// Compares two tables field by field. Neither side has a special role, and the callers pass the
// expected table on either side.
void ExpectSameTable(const QT::SampleInfoList& a, const QT::SampleInfoList& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        EXPECT_EQ(a[i].offset, b[i].offset);
        EXPECT_EQ(a[i].size, b[i].size);
        EXPECT_EQ(a[i].decodeTime, b[i].decodeTime);
        EXPECT_EQ(a[i].compositionTime, b[i].compositionTime);
        EXPECT_EQ(a[i].duration, b[i].duration);
        EXPECT_EQ(a[i].isSync, b[i].isSync);
        EXPECT_EQ(a[i].descriptionIndex, b[i].descriptionIndex);
    }
}

// ctts version 1 (signed offsets by definition).
Bytes CttsV1(const std::vector<CttsEntry>& entries) {
    W w;
    // The count is that of run-length entries, not of samples: {{1, 20}, {2, -10}, {2, 0}} writes
    // 3 and covers five samples.
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const CttsEntry& e : entries) w.i32(e.count).i32(e.offset);
    return FullAtom("ctts", 1, 0, w);
}

}  // namespace

// ------------------------------------------------------------ the interface

TEST(TrackInfoInterface, EveryTrackAnswersAndCountsStayRight) {
    // Walks through the reference counts and identity rules between a track and its companion.
    // Every reference taken from QueryInterface is given back, because the exact counts checked
    // along the way and at the end depend on it.
    Parsed p = ParseTrack(TrackParts{});
    QT::IQTTrack* track = p.track.get();
    // Taken while p already holds the track and one companion, so the later checks measure only
    // what this test adds.
    const int32_t before = RefCountOf(track);
    {
        // Asking the track again makes a second companion: the track's count rises by one, and the
        // new object's own count starts at 1 instead of being shared with p.info.
        QT::QTTrackInfoRef info(p.track);
        ASSERT_TRUE(info);
        EXPECT_EQ(RefCountOf(track), before + 1);  // the companion holds its track
        // The companion answers for the track's identity and back.
        void* out = nullptr;
        // A successful query adds a reference to the object it returns, here the track itself, so
        // the Release two lines on is needed for the counts that follow.
        ASSERT_EQ(info->QueryInterface(QT::IID_IQTTrack, &out), QT::kSuccess);
        EXPECT_EQ(out, static_cast<void*>(track));
        static_cast<QT::IQTTrack*>(out)->Release();
        void* unknownOfInfo = nullptr;
        void* unknownOfTrack = nullptr;
        ASSERT_EQ(info->QueryInterface(Kiln::IID_KilnUnknown, &unknownOfInfo), QT::kSuccess);
        ASSERT_EQ(track->QueryInterface(Kiln::IID_KilnUnknown, &unknownOfTrack), QT::kSuccess);
        // Two interfaces belong to the same object exactly when their unknown pointers are equal.
        // The companion therefore has to pass this query on to the track and not answer with its
        // own address.
        EXPECT_EQ(unknownOfInfo, unknownOfTrack);
        static_cast<Kiln::KilnUnknown*>(unknownOfInfo)->Release();
        static_cast<Kiln::KilnUnknown*>(unknownOfTrack)->Release();
        ASSERT_EQ(info->QueryInterface(QT::IID_IQTTrackInfo, &out), QT::kSuccess);
        EXPECT_EQ(out, static_cast<void*>(info.get()));
        // One reference is held by info and one by the query just made. The companion answers for
        // its own interface itself, so the track's count isn't touched.
        EXPECT_EQ(RefCountOf(info.get()), 2);
        static_cast<QT::IQTTrackInfo*>(out)->Release();
        EXPECT_EQ(info->QueryInterface(QT::IID_IQTMovie, &out), QT::kNoInterfaceError);
        // out still held the companion's address from the query before, so this shows that a
        // refused query clears it.
        EXPECT_EQ(out, nullptr);
        auto again = info->GetReference();
        // The query's reference was released above, so the two are info and again. Sharing a
        // companion adds nothing to the track's count, since the companion holds its track once
        // however many hold the companion.
        EXPECT_EQ(RefCountOf(info.get()), 2);
        EXPECT_EQ(RefCountOf(track), before + 1);
    }
    // Leaving the block drops again and info, which ends the companion and with it the reference
    // it held on the track.
    EXPECT_EQ(RefCountOf(track), before);
}

// With everything else released, the companion alone has to keep the track and the movie's bytes
// usable, because the sample table is read from those bytes only when it is asked for.
TEST(TrackInfoInterface, CompanionKeepsTrackAndBytesAlive) {
    QT::QTTrackInfoRef info;
    {
        Parsed p = ParseTrack(TrackParts{});
        // Copying the reference into the outer variable is what lets the companion outlive p.
        info = p.info;
    }  // movie, parse and track references gone
    ASSERT_TRUE(info);
    QT::SampleInfoList samples;
    ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
    // These are the samples of a default TrackParts: two of 100 bytes, in separate chunks at 1000
    // and 2000, each lasting 600.
    ExpectSamples(samples, {{1000, 100, 0, 0, 600, true, 0}, {2000, 100, 600, 600, 600, true, 0}});
    void* out = nullptr;
    ASSERT_EQ(info->QueryInterface(QT::IID_IQTTrack, &out), QT::kSuccess);
    QT::QTTrackRef track;
    // The pointer from the query goes to track through Attach, so no explicit Release follows here
    // as it does in the test above.
    track.Attach(static_cast<QT::IQTTrack*>(out));
    EXPECT_EQ(track->GetTrackMediaType(), QT::kVideoMediaType);
}

// ------------------------------------------------------------ sample table

// Every table at once: two stts entries, signed ctts offsets, an stss, two
// stsc runs with different descriptions, listed sizes and three chunks.
TEST(TrackInfoSampleTable, EveryFieldFromItsTable) {
    // Traced: the first stsc run gives chunk 1 two samples, and the second lasts to the final
    // chunk, giving chunks 2 to 4 one each, five in all. The stts durations put decoding at 0, 10,
    // 20, 30 and 50; adding the offsets 20, -10, -10, 0 and 0 gives composition at 20, 0, 10, 30
    // and 50.
    TrackParts parts;
    parts.stbl = {Stsd({VideoDescription(), VideoDescription("mp4v")}),
                  Stts({{3, 10}, {2, 20}}),
                  CttsV1({{1, 20}, {2, -10}, {2, 0}}),
                  Stss({1, 4}),
                  Stsc({{1, 2, 1}, {2, 1, 2}}),
                  StszList({5, 6, 7, 8, 9}),
                  Stco({100, 200, 300, 400})};
    Parsed p = ParseTrack(parts);
    ASSERT_TRUE(p.info);
    EXPECT_EQ(p.info->GetSampleCount(), 5u);
    QT::SampleInfoList samples;
    ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
    // The second sample starts at 105 because it follows the 5 bytes of the first in the same
    // chunk; the others each start at their own chunk's offset.
    ExpectSamples(samples, {{100, 5, 0, 20, 10, true, 0},
                            {105, 6, 10, 0, 10, false, 0},
                            {200, 7, 20, 10, 10, false, 1},
                            {300, 8, 30, 30, 20, true, 1},
                            {400, 9, 50, 50, 20, false, 1}});
    QT::SampleRunList runs;
    ASSERT_EQ(p.info->GetSampleRuns(runs), QT::kSuccess);
    EXPECT_EQ(runs.size(), 5u);  // no two neighbours share a chunk and a size
    // Having one sample in each run isn't enough: the runs must also carry the same offsets, times
    // and flags as the table.
    ExpectSameTable(Spread(runs), samples);
}

// A chunk per sample, in every layout of its chunk offsets and sizes: the
// offsets of stco and of co64 (past 4 GiB), sizes listed in stsz, one
// common size, or packed in stz2, and tables that end before the samples
// do (an stsz cut by its atom, a chunk table of fewer chunks): the samples
// before the gap are delivered. The composition offsets change at every
// sample and sample 2 is a sync sample standing alone, as with B-frames.
TEST(TrackInfoSampleTable, OneSampleChunksInEveryOffsetAndSizeLayout) {
    struct Case {
        const char* name;
        Bytes chunks;
        Bytes sizes;
        std::vector<uint64_t> offsets;
        std::vector<uint32_t> expectedSizes;
        int32_t result;
    };
    const uint64_t far = uint64_t{1} << 32;
    const Case cases[] = {
        {"stco, listed", Stco({100, 200, 300}), StszList({5, 6, 7}), {100, 200, 300}, {5, 6, 7}, QT::kSuccess},
        {"co64, listed",
         Co64({far, far + 256, 2 * far}),
         StszList({5, 6, 7}),
         {far, far + 256, 2 * far},
         {5, 6, 7},
         QT::kSuccess},
        {"stco, common", Stco({100, 200, 300}), StszCommon(9, 3), {100, 200, 300}, {9, 9, 9}, QT::kSuccess},
        {"co64, stz2",
         Co64({100, 200, 300}),
         FullAtom("stz2", 0, 0, W().u24(0).u8(8).u32(3).u8(5).u8(6).u8(7)),
         {100, 200, 300},
         {5, 6, 7},
         QT::kSuccess},
        {"stsz cut by its atom",
         Stco({100, 200, 300}),
         FullAtom("stsz", 0, 0, W().u32(0).u32(3).u32(5).u32(6)),
         {100, 200},
         {5, 6},
         QT::kIncompleteSampleTableError},
        {"two chunks for three samples",
         Stco({100, 200}),
         StszList({5, 6, 7}),
         {100, 200},
         {5, 6},
         QT::kIncompleteSampleTableError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.stbl = {Stsd({VideoDescription()}),
                      Stts({{3, 10}}),
                      CttsV1({{1, 20}, {1, -10}, {1, 30}}),
                      Stss({1, 3}),
                      Stsc({{1, 1}}),
                      c.sizes,
                      c.chunks};
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.info);
        QT::SampleInfoList samples;
        EXPECT_EQ(p.info->GetSampleTable(samples), c.result);
        const std::vector<S> all = {
            {0, 0, 0, 20, 10, true, 0}, {0, 0, 10, 0, 10, false, 0}, {0, 0, 20, 50, 10, true, 0}};
        std::vector<S> expected(all.begin(), all.begin() + static_cast<ptrdiff_t>(c.offsets.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i].offset = c.offsets[i];
            expected[i].size = c.expectedSizes[i];
        }
        ExpectSamples(samples, expected);
        QT::SampleRunList runs;
        EXPECT_EQ(p.info->GetSampleRuns(runs), c.result);
        ExpectSameTable(Spread(runs), samples);
        for (ColumnShape shape : {ColumnShape::kColumns, ColumnShape::kLibrary}) {
            const FilledTable filled = FillTable(p.track, shape);
            EXPECT_EQ(filled.result, c.result);
            EXPECT_TRUE(SameSamples(filled.samples, samples));
        }
    }
}

// ctts version 0 read as signed too: writers store negative offsets there.
TEST(TrackInfoSampleTable, VersionZeroCttsOffsetsAreSigned) {
    // The second sample decodes at 10 with an offset of -10, so it shows at 0. Read as unsigned,
    // the same four bytes would put it at 4294967296.
    TrackParts parts;
    parts.stbl = {Stsd({VideoDescription()}), Stts({{2, 10}}), Ctts({{1, 10}, {1, -10}}), Stsc({{1, 2}}),
                  StszCommon(4, 2),           Stco({0})};
    Parsed p = ParseTrack(parts);
    QT::SampleInfoList samples;
    ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
    ExpectSamples(samples, {{0, 4, 0, 10, 10, true, 0}, {4, 4, 10, 0, 10, true, 0}});
}

// A ctts entry of no samples (a count of 0, or a negative count) holds no
// sample: the next sample takes the next entry's offset, as ffprobe reads
// it, and the presented range (which finds the samples an edit shows by
// their composition times) and the frame dependencies read the same.
TEST(TrackInfoSampleTable, CttsEntriesOfNoSamplesHoldNone) {
    TrackParts parts;
    parts.stbl = {
        Stsd({VideoDescription()}), Stts({{4, 10}}), CttsV1({{2, 10}, {0, 999}, {-1, 555}, {2, 20}}), Stsc({{1, 4}}),
        StszCommon(4, 4),           Stco({0})};
    Parsed p = ParseTrack(parts);
    QT::SampleInfoList samples;
    ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
    ExpectSamples(samples, {{0, 4, 0, 10, 10, true, 0},
                            {4, 4, 10, 20, 10, true, 0},
                            {8, 4, 20, 40, 10, true, 0},
                            {12, 4, 30, 50, 10, true, 0}});
}

// The sync flags as the format gives them: every sample without an stss,
// none with an stss that lists none, and the listed ones otherwise. (For
// an H.264 track with an empty stss ffprobe still flags the IDR frames as
// key: ffmpeg then parses the stream's headers and takes the flag from the
// bitstream. The atoms say no sample is a sync sample, and they win.)
TEST(TrackInfoSampleTable, SyncFlagsFromStss) {
    // An empty stss field means the atom is left out of the table, which is not the same as an
    // atom that lists nothing.
    struct Case {
        const char* name;
        Bytes stss;
        std::vector<bool> sync;
    };
    // A missing stss makes all three samples sync samples, while one with an empty list makes
    // none. The row with a count of -1 still stores an entry for sample 1, and the expected flags
    // show that the entry isn't read and that the atom isn't treated as missing.
    const Case cases[] = {
        {"no stss", {}, {true, true, true}},
        {"empty stss", Stss({}), {false, false, false}},
        {"negative count", FullAtom("stss", 0, 0, W().i32(-1).u32(1)), {false, false, false}},
        {"samples 2 and 3", Stss({2, 3}), {false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.stbl = {Stsd({VideoDescription()}), Stts({{3, 10}}), Stsc({{1, 3}}), StszCommon(4, 3), Stco({0})};
        // Stss({}) still has header bytes and so is added; only the default, zero-length Bytes of
        // the first row is skipped.
        if (!c.stss.empty()) parts.stbl.push_back(c.stss);
        Parsed p = ParseTrack(parts);
        QT::SampleInfoList samples;
        ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
        // Gathering the flags first lets one comparison check both their number and their values.
        std::vector<bool> sync;
        for (const auto& s : samples) sync.push_back(s.isSync);
        EXPECT_EQ(sync, c.sync);
    }
}

// PCM: one size, many samples to a chunk. The runs are one per chunk; the
// per-sample table spreads them.
// Sound counted in sample frames is handed out as a demuxer hands it out:
// each chunk's frames in packets of up to 1024 frames, one sample each, whose
// duration is its frame count. Runs join the full packets of a chunk.
TEST(TrackInfoSampleTable, SoundInSampleFramesComesInPacketsOfUpTo1024Frames) {
    TrackParts parts;
    parts.hdlr = Hdlr("soun");
    parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    parts.mdhd = Mdhd(48000, 3000);
    parts.stbl = {Stsd({SoundDescription()}), Stts({{3000, 1}}), Stsc({{1, 2500}, {2, 500}}), StszCommon(4, 3000),
                  Stco({4096, 100000})};
    Parsed p = ParseTrack(parts);
    QT::SampleRunList runs;
    ASSERT_EQ(p.info->GetSampleRuns(runs), QT::kSuccess);
    ASSERT_EQ(runs.size(), 3u);
    const struct {
        uint64_t first, offset;
        int64_t decodeTime;
        uint32_t count, size, duration;
    } expected[] = {{0, 4096, 0, 2, 4096, 1024}, {2, 4096 + 8192, 2048, 1, 1808, 452}, {3, 100000, 2500, 1, 2000, 500}};
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(runs[r].firstSample, expected[r].first);
        EXPECT_EQ(runs[r].offset, expected[r].offset);
        EXPECT_EQ(runs[r].decodeTime, expected[r].decodeTime);
        EXPECT_EQ(runs[r].sampleCount, expected[r].count);
        EXPECT_EQ(runs[r].sampleSize, expected[r].size);
        EXPECT_EQ(runs[r].sampleDuration, expected[r].duration);
        EXPECT_TRUE(runs[r].isSync);
    }
    EXPECT_EQ(p.info->GetSampleCount(), 4u);
    QT::SampleInfoList samples;
    ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
    ASSERT_EQ(samples.size(), 4u);
    ExpectSameTable(Spread(runs), samples);
}

// Sound counted in sample frames (one stts entry of duration 1, one stsz
// size): QuickTime stores the size as 1, and the bytes of a frame or packet
// come from the sound description, as ffmpeg reads them too. A chunk of 128
// frames is one sample of 128 frames; a format the library has no layout for
// keeps stsz's size, frame by frame.
TEST(TrackInfoSampleTable, SoundInSampleFramesTakesItsSizesFromTheDescription) {
    struct Case {
        const char* name;
        Bytes description;
        uint32_t samples, size, duration;  // per chunk of 128 frames: the samples and each one's size and duration
    };
    const Case cases[] = {
        {"twos stereo 16-bit, version 0", SoundDescription("twos", 2, 16), 1, 512, 128},
        {"in24 mono, version 0", SoundDescription("in24", 1, 24), 1, 384, 128},
        {"ulaw stereo (16 in the bits field)", SoundDescription("ulaw", 2, 16), 1, 256, 128},
        {"raw stereo 8-bit", SoundDescription("raw ", 2, 8), 1, 256, 128},
        {"raw stereo 16-bit (beside DV): 16-bit samples", SoundDescription("raw ", 2, 16), 1, 512, 128},
        {"ima4 stereo, version 0: packets of 64 frames in 68 bytes", SoundDescription("ima4", 2, 16), 2, 68, 64},
        {"version 1, 1 frame a packet of 6 bytes",
         W().u32(52)
             .fourcc("sowt")
             .zeros(6)
             .u16(1)
             .u16(1)
             .u16(0)
             .fourcc("moox")
             .u16(3)
             .u16(16)
             .i16(-2)
             .u16(0)
             .u32(48000u << 16)
             .u32(1)
             .u32(2)
             .u32(6)
             .u32(2),
         1, 768, 128},
        {"unknown format: stsz's size stands", SoundDescription("xyzw", 2, 16), 128, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.hdlr = Hdlr("soun");
        parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
        parts.mdhd = Mdhd(48000, 256);
        parts.stbl = {Stsd({c.description}), Stts({{256, 1}}), Stsc({{1, 128}}), StszCommon(1, 256),
                      Stco({1000, 50000})};
        Parsed p = ParseTrack(parts);
        QT::SampleRunList runs;
        ASSERT_EQ(p.info->GetSampleRuns(runs), QT::kSuccess);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0].sampleCount, c.samples);
        EXPECT_EQ(runs[0].sampleSize, c.size);
        EXPECT_EQ(runs[0].sampleDuration, c.duration);
        EXPECT_EQ(runs[1].firstSample, c.samples);
        EXPECT_EQ(runs[1].offset, 50000u);
        EXPECT_EQ(runs[1].decodeTime, 128);
        EXPECT_EQ(p.info->GetSampleCount(), 2u * c.samples);
        QT::SampleInfoList samples;
        ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
        ExpectSameTable(samples, Spread(runs));
    }
}

// Tables that do not cover their samples, and one that declares more
// samples than any per-sample table should hold.
TEST(TrackInfoSampleTable, ShortTablesAreCutAndHugeOnesEndWhereTheFileDoes) {
    struct Case {
        const char* name;
        std::vector<Bytes> stbl;
        size_t samples;  // delivered by GetSampleTable
        size_t runs;     // delivered by GetSampleRuns
        int32_t result;  // of GetSampleTable (and GetPresentationTimes)
        int32_t runsResult;
    };
    const Case cases[] = {
        {"fewer listed sizes than samples",
         {Stsd({VideoDescription()}), Stts({{4, 10}}), Stsc({{1, 1}}), StszList({1, 2}), Stco({10, 20, 30, 40})},
         2,
         2,
         QT::kIncompleteSampleTableError,
         QT::kIncompleteSampleTableError},
        {"chunks end before the samples",
         {Stsd({VideoDescription()}), Stts({{4, 10}}), Stsc({{1, 1}}), StszList({1, 2, 3, 4}), Stco({10, 20})},
         2,
         2,
         QT::kIncompleteSampleTableError,
         QT::kIncompleteSampleTableError},
        {"no stsc entry",
         {Stsd({VideoDescription()}), Stts({{2, 10}}), Stsc({}), StszCommon(4, 2), Stco({10})},
         0,
         0,
         QT::kIncompleteSampleTableError,
         QT::kIncompleteSampleTableError},
        // The file (128 KiB) holds the one-byte samples from 10 to its end:
        // the table and its run end there, as at the end of a cut file.
        {"2^32 - 1 samples in one chunk",
         {Stsd({VideoDescription()}), Stts({{0xFFFFFFFFu, 1}}), Stsc({{1, 0xFFFFFFFFu}}), StszCommon(1, 0xFFFFFFFFu),
          Stco({10})},
         (128u << 10) - 10,
         1,
         QT::kSuccess,
         QT::kSuccess},
        {"empty tables",
         {Stsd({VideoDescription()}), Stts({}), Stsc({}), StszList({}), Stco({})},
         0,
         0,
         QT::kSuccess,
         QT::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.stbl = c.stbl;
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.info);
        QT::SampleInfoList samples(3);
        EXPECT_EQ(p.info->GetSampleTable(samples), c.result);
        EXPECT_EQ(samples.size(), c.samples);
        for (ColumnShape shape : {ColumnShape::kColumns, ColumnShape::kLibrary}) {
            const FilledTable filled = FillTable(p.track, shape);
            EXPECT_EQ(filled.result, c.result);
            EXPECT_TRUE(SameSamples(filled.samples, samples));
        }
        QT::SampleRunList runs(3);
        EXPECT_EQ(p.info->GetSampleRuns(runs), c.runsResult);
        EXPECT_EQ(runs.size(), c.runs);
        if (c.runs == 1) {
            EXPECT_EQ(runs[0].sampleCount, c.samples);
        }
        QT::PresentationTimeList times(3);
        EXPECT_EQ(p.info->GetPresentationTimes(times), c.result);
        EXPECT_EQ(times.size(), c.samples);
    }
}

// Fragment samples follow the moov's own, in table, runs and timeline.
TEST(TrackInfoSampleTable, FragmentSamplesFollowTheMoovSamples) {
    // The atoms are laid end to end without a moov around them, and the record below is filled by
    // hand, so the order here and the steps of at must match.
    const Bytes moov = W().bytes(Tkhd(100))
                           .bytes(Mdhd(1000, 100))
                           .bytes(Hdlr("vide"))
                           .bytes(Stts({{1, 40}}))
                           .bytes(Stsc({{1, 1}}))
                           .bytes(StszCommon(50, 1))
                           .bytes(Stco({500}));
    HandStore store(moov);
    QT::TrackAtoms record;
    size_t at = 0;
    record.tkhd = store.Payload(at);
    // Each step is the size of the atom just passed. Tkhd takes 92 bytes, Mdhd 32, the one-entry
    // stts 16 + 8 = 24, the one-entry stsc 16 + 12 = 28, and the stsz with a common size 20.
    at += 92;
    record.mdhd = store.Payload(at);
    at += 32;
    record.hdlr = store.Payload(at);
    at += Hdlr("vide").size();
    record.stts = store.At(at);
    at += 24;
    record.stsc = store.At(at);
    at += 28;
    record.stsz = store.At(at);
    at += 20;
    record.stco = store.At(at);
    // Two samples of a trun: the second is not a sync sample and shows
    // before it decodes (a signed composition offset).
    record.fragments.push_back({8000, 40, 40, 7, 40, 0x02000000, 0});
    // Composition is 80 - 40 = 40. Bit 0x00010000 of the flags marks a non-sync sample; the first
    // fragment sample's flags leave it clear. This sample also uses the second description, so
    // that index has to come from the fragment and not from the moov's stsc.
    record.fragments.push_back({8007, 80, -40, 9, 40, 0x01010000, 1});
    QT::QTTrackRef track = store.AttachTrack(record, 1000);
    QT::QTTrackInfoRef info(track);
    ASSERT_TRUE(info);
    // One sample from the moov's tables plus the two of the fragment.
    EXPECT_EQ(info->GetSampleCount(), 3u);
    QT::SampleInfoList samples;
    ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
    ExpectSamples(samples,
                  {{500, 50, 0, 0, 40, true, 0}, {8000, 7, 40, 80, 40, true, 0}, {8007, 9, 80, 40, 40, false, 1}});
    QT::SampleRunList runs;
    ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
    ExpectSameTable(Spread(runs), samples);
    // Numbering goes on from the moov's single sample instead of starting again at 0 for the
    // fragment.
    EXPECT_EQ(runs[1].firstSample, 1u);
    QT::PresentationTimeList times;
    ASSERT_EQ(info->GetPresentationTimes(times), QT::kSuccess);
    // Without an edit list, the times are the composition times, still listed in decoding order.
    EXPECT_EQ(times, (QT::PresentationTimeList{0, 80, 40}));
}

// ------------------------------------------------------------ timeline

namespace {

// Sets only the two fields the timeline rules depend on, the composition time and the duration.
// Offsets, sizes and decoding times keep their defaults.
QT::SampleInfoList SamplesAt(const std::vector<std::pair<int64_t, uint32_t>>& inCompositionAndDuration) {
    QT::SampleInfoList out;
    for (const auto& [cts, duration] : inCompositionAndDuration) {
        QT::SampleInfo s;
        s.compositionTime = cts;
        s.duration = duration;
        out.push_back(s);
    }
    return out;
}

}  // namespace

// An edit is written as presentation start, media time and media duration. A presented sample gets
// its composition time minus the media time, plus the presentation start; the expected lists
// follow decoding order.
TEST(TrackInfoTimeline, EditListsAppliedAsTheFormatDefinesThem) {
    constexpr int64_t N = QT::kNotPresented;
    // Four samples of 10 in display order 0, 10, 20, 30 (decoded 0, 20, 10, 30).
    const QT::SampleInfoList samples = SamplesAt({{0, 10}, {20, 10}, {10, 10}, {30, 10}});
    struct Case {
        const char* name;
        std::vector<QT::TimelineEdit> edits;
        QT::PresentationTimeList expected;
    };
    // For the segment that starts inside a sample, media 15 to 25 is shown: the sample at 20 gets
    // 20 - 15 = 5, and the one at 10 lasts until 20, so it is on screen at the start and gets -5.
    // In the B-frame row the sample at 0 ends exactly at 10, which doesn't count as showing. In
    // the row with two segments, the sample at 0 lies in the second one and gets 20 + 0 - 0 = 20.
    const Case cases[] = {
        {"one edit of the whole media", {{0, 0, 40}}, {0, 20, 10, 30}},
        {"B-frame delay: media from 10", {{0, 10, 30}}, {N, 10, 0, 20}},
        {"an empty edit first shifts the rest", {{0, -1, 0}, {100, 0, 40}}, {100, 120, 110, 130}},
        {"two segments, the second shown first", {{0, 20, 20}, {20, 0, 20}}, {20, 0, 30, 10}},
        {"segment starting inside a sample", {{0, 15, 10}}, {N, 5, -5, N}},
        {"a repeated segment keeps the first time", {{0, 0, 20}, {20, 0, 20}}, {0, N, 10, N}},
        {"zero-length segment presents nothing", {{0, 0, 0}}, {N, N, N, N}},
        {"media time past the media", {{0, 1000, 10}}, {N, N, N, N}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two stale values, fewer than the four samples, show that the list is both resized and
        // overwritten.
        QT::PresentationTimeList times{1, 2};
        QT::ApplyTimeline(c.edits, true, samples, times);
        EXPECT_EQ(times, c.expected);
    }
    QT::PresentationTimeList times;
    // With false for the flag, there is no edit list and the composition times pass through
    // unchanged. That differs from a list whose edits present nothing, which leaves every sample
    // unpresented.
    QT::ApplyTimeline({}, false, samples, times);
    EXPECT_EQ(times, (QT::PresentationTimeList{0, 20, 10, 30}));
}

TEST(TrackInfoTimeline, EditsReadInMovieTimeAndRatesChecked) {
    // Movie time scale 600, media 1200: a 300-unit empty edit is 600 media
    // units; the segment then shows media from 1200 (sample 1) on.
    auto track = [](const std::vector<EditEntry>& inEdits) {
        TrackParts parts;
        parts.edts = Edts(inEdits);
        // A media time scale of twice the movie's, so an edit duration that isn't converted gives
        // visibly wrong times.
        parts.mdhd = Mdhd(1200, 2400);
        parts.stbl = {Stsd({VideoDescription()}), Stts({{2, 1200}}), Stsc({{1, 1}}), StszCommon(10, 2),
                      Stco({100, 200})};
        return ParseTrack(parts);
    };
    // A media time of 0xFFFFFFFF is -1 and marks an empty edit. The second edit starts at 600
    // media units, so sample 1, composed at 1200, shows at 600 + 1200 - 1200 = 600. Sample 0 ends
    // exactly at 1200 and isn't shown.
    Parsed p = track({{300, 0xFFFFFFFFu}, {600, 1200}});
    QT::PresentationTimeList times;
    ASSERT_EQ(p.info->GetPresentationTimes(times), QT::kSuccess);
    EXPECT_EQ(times, (QT::PresentationTimeList{QT::kNotPresented, 600}));

    // The rate is 16.16 fixed point, so 0x00020000 is 2.0. Such a segment is refused as a whole
    // instead of being presented with wrong times.
    Parsed fast = track({{600, 0, 0x00020000}});
    // A leftover value, to show that the list is emptied when the edit list is refused.
    times = {1};
    EXPECT_EQ(fast.info->GetPresentationTimes(times), QT::kUnsupportedEditListError);
    EXPECT_TRUE(times.empty());
    // An empty edit's rate is not read: it presents nothing.
    Parsed emptyFast = track({{300, 0xFFFFFFFFu, 0x00020000}, {1200, 0}});
    EXPECT_EQ(emptyFast.info->GetPresentationTimes(times), QT::kSuccess);
    // The empty edit moves everything by 600 media units, and the second edit shows the whole
    // media from 0, so the samples at 0 and 1200 land on 600 and 1800.
    EXPECT_EQ(times, (QT::PresentationTimeList{600, 1800}));
}

// The table and its times from one walk give what the two calls give, on
// the tracks where the two differ most: reordered samples under an edit
// that starts inside the media, a rate the timeline cannot apply (times
// refused, table given), a table cut short, and no edit list at all.
TEST(TrackInfoTimeline, TableAndTimesFromOneWalkAnswerAsTheTwoCalls) {
    const std::vector<Bytes> reordered = {Stsd({VideoDescription()}),
                                          Stts({{4, 10}}),
                                          Ctts({{1, 10}, {1, 30}, {1, 0}, {1, 10}}),
                                          Stsc({{1, 1}}),
                                          StszList({5, 6, 7, 8}),
                                          Stco({100, 200, 300, 400})};
    struct Case {
        const char* name;
        std::vector<EditEntry> edits;
        std::vector<Bytes> stbl;
        int32_t result, timesResult;
        size_t samples;
    };
    const Case cases[] = {
        {"reordered, media from 10", {{15, 10}}, reordered, QT::kSuccess, QT::kSuccess, 4},
        {"an empty edit, then all", {{30, 0xFFFFFFFFu}, {40, 0}}, reordered, QT::kSuccess, QT::kSuccess, 4},
        {"a rate of 2", {{20, 0, 0x00020000}}, reordered, QT::kSuccess, QT::kUnsupportedEditListError, 4},
        {"no edit list", {}, reordered, QT::kSuccess, QT::kSuccess, 4},
        {"chunks end before the samples",
         {{40, 0}},
         {Stsd({VideoDescription()}), Stts({{4, 10}}), Stsc({{1, 1}}), StszList({1, 2, 3, 4}), Stco({10, 20})},
         QT::kIncompleteSampleTableError,
         QT::kIncompleteSampleTableError,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.mdhd = Mdhd(600, 40);
        if (!c.edits.empty()) parts.edts = Edts(c.edits);
        parts.stbl = c.stbl;
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.info);
        QT::SampleInfoList table;
        QT::PresentationTimeList times;
        ASSERT_EQ(p.info->GetSampleTable(table), c.result);
        ASSERT_EQ(p.info->GetPresentationTimes(times), c.timesResult);
        ASSERT_EQ(table.size(), c.samples);
        const QT::QTTrackSampleTimesRef both(p.track);
        ASSERT_TRUE(both);
        QT::SampleInfoList oneTable(3);
        QT::PresentationTimeList oneTimes(5, 7);
        int32_t oneTimesResult = QT::kFailure;
        EXPECT_EQ(both->GetSampleTableAndTimes(oneTable, oneTimes, oneTimesResult), c.result);
        EXPECT_EQ(oneTimesResult, c.timesResult);
        EXPECT_TRUE(SameSamples(oneTable, table));
        EXPECT_EQ(oneTimes, times);
        EXPECT_EQ(oneTimes.size(), c.timesResult == QT::kUnsupportedEditListError ? 0u : c.samples);
        // One identity with the track.
        EXPECT_EQ(QT::QTTrackRef(both).get(), p.track.get());
    }
}

TEST(TrackInfoTimeline, VersionOneEditsReadThroughTheRecordVersion) {
    // elst version 1 entries: 64-bit duration and media time.
    const Bytes entries = W().u64(1000).u64(500).u32(0x00010000).u64(1000).u64(0).u32(0x00010000);
    // The edit entries come last and without an elst header, because the record is given their
    // addresses directly.
    const Bytes moov = W().bytes(Tkhd(2000))
                           .bytes(Mdhd(1000, 2000))
                           .bytes(Hdlr("vide"))
                           .bytes(Stts({{2, 1000}}))
                           .bytes(Stsc({{1, 1}}))
                           .bytes(StszCommon(10, 2))
                           .bytes(Stco({100, 200}))
                           .bytes(entries);
    HandStore store(moov);
    QT::TrackAtoms record;
    size_t at = 0;
    record.tkhd = store.Payload(at);
    // at is advanced inside the call, by the size of the atom before this one, so these lines work
    // only in this order.
    record.mdhd = store.Payload(at += 92);
    record.hdlr = store.Payload(at += 32);
    record.stts = store.At(at += Hdlr("vide").size());
    record.stsc = store.At(at += 24);
    record.stsz = store.At(at += 28);
    record.stco = store.At(at += 20);
    at += 24;
    // One address for each entry. A version 1 entry takes 8 + 8 + 4 = 20 bytes, hence the step to
    // the second.
    record.editList = {store.At(at), store.At(at + 20)};
    // Nothing in the entries themselves tells their layout. Read as version 0, the same bytes
    // would be taken for 32-bit durations and media times in 12-byte entries.
    record.editListVersion = 1;
    QT::QTTrackRef track = store.AttachTrack(record, 1000);
    QT::QTTrackInfoRef info(track);
    QT::PresentationTimeList times;
    ASSERT_EQ(info->GetPresentationTimes(times), QT::kSuccess);
    // Segment 1 shows media 500..1500 (sample 0 straddles 500: time -500;
    // sample 1 at 500); segment 2 would show sample 0 again, at 1000.
    EXPECT_EQ(times, (QT::PresentationTimeList{-500, 500}));
}

// ------------------------------------------------------------ extensions

TEST(TrackInfoExtensions, VideoAtomsListedAndFoundAsViews) {
    // Five bytes of payload make an atom of 13, which places the pasp that follows it.
    const Bytes avcC = Atom("avcC", W().u8(1).u8(0x64).u8(0).u8(0x1E).u8(0xFF));
    const Bytes pasp = Atom("pasp", W().u32(1).u32(1));
    TrackParts parts;
    // The extensions end with four zero bytes, too few for an atom header.
    parts.stbl = {Stsd({VideoDescription("avc1", 320, 240, Cat({avcC, pasp, W().u32(0)}))}), Stts({{2, 600}}),
                  Stsc({{1, 1}}), StszCommon(100, 2), Stco({1000, 2000})};
    Parsed p = ParseTrack(parts);
    EXPECT_EQ(p.info->GetSampleDescriptionFormat(0), MakeFourCC("avc1"));
    QT::ExtensionAtomList atoms;
    ASSERT_EQ(p.info->GetExtensionAtoms(0, atoms), QT::kSuccess);
    ASSERT_EQ(atoms.size(), 2u);  // the 4-byte terminator is no atom
    EXPECT_EQ(atoms[0].type, MakeFourCC("avcC"));
    EXPECT_EQ(atoms[0].size, 5u);
    // The fixed part of a video sample description is 86 bytes, counted from the description's own
    // size field, and the first extension starts right after it.
    EXPECT_EQ(atoms[0].descriptionOffset, 86u);
    // The second payload byte, which shows that data points past the atom's size and type fields.
    EXPECT_EQ(atoms[0].data[1], 0x64);
    EXPECT_EQ(atoms[1].type, MakeFourCC("pasp"));
    EXPECT_EQ(atoms[1].descriptionOffset, 86u + 13);
    QT::ExtensionAtom found;
    ASSERT_EQ(p.info->FindExtensionAtom(0, MakeFourCC("pasp"), found), QT::kSuccess);
    EXPECT_EQ(found.size, 8u);
    EXPECT_EQ(p.info->FindExtensionAtom(0, MakeFourCC("hvcC"), found), QT::kPropertyNotFoundError);
    // Indexes outside the table: not found, and no contract report.
    ContractRecorder recorder;
    // The table has a single description, so 0 is the only valid index. The values cover a
    // negative index, the first one past the end and one far beyond it.
    for (int32_t index : {-1, 1, 1000}) {
        // Puts one entry in the list so that the check for emptiness means something on every
        // turn.
        atoms.resize(1);
        EXPECT_EQ(p.info->GetExtensionAtoms(index, atoms), QT::kPropertyNotFoundError);
        EXPECT_TRUE(atoms.empty());
        EXPECT_EQ(p.info->GetSampleDescriptionFormat(index), 0u);
    }
    EXPECT_EQ(recorder.Count(), 0u);
}

namespace {

// A sound description of version 1 (16 more bytes) or 2 (the 36 bytes of
// its own layout) with extensions after its fixed part.
Bytes SoundDescriptionV(uint16_t inVersion, const char* inFormat, const Bytes& inExtensions) {
    // Builds the description without its size field, which is added at the end when the length is
    // known.
    W w;
    w.fourcc(inFormat).zeros(6).u16(1).u16(inVersion).u16(0).fourcc("moox");
    // These 48 bytes follow the 24 common to all versions, size field included, and bring the
    // fixed part to 72, the number also written in the sixth field.
    if (inVersion == 2) {
        w.u16(3)
            .u16(16)
            .i16(-2)
            .u16(0)
            .u32(0x00010000)
            .u32(72)
            .f64(48000.0)
            .u32(2)
            .u32(0x7F000000)
            .u32(16)
            .u32(0)
            .u32(0)
            .u32(1024);
    } else {
        // Twelve bytes that bring the fixed part to 36. The compression ID is -2 for version 1 and
        // 0 for version 0.
        w.u16(2).u16(16).i16(inVersion ? -2 : 0).u16(0).u32(48000u << 16);
        // Four more 32-bit fields, 16 bytes, put the first extension of a version 1 description at
        // 52.
        if (inVersion == 1) w.u32(1024).u32(0).u32(0).u32(2);
    }
    w.bytes(inExtensions);
    // The size counts its own four bytes too.
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

}  // namespace

TEST(TrackInfoExtensions, SoundAtomsOfEveryLayoutWithWaveChildren) {
    const Bytes esds = FullAtom("esds", 0, 0, W().u8(3).u8(5).zeros(5));
    const Bytes wave =
        Atom("wave", Cat({Atom("frma", W().fourcc("mp4a")), Atom("mp4a", W().u32(0)), esds, Atom("\0\0\0\0", {})}));
    const Bytes chan = FullAtom("chan", 0, 0, W().u32(0x007A0006).u32(0).u32(0));  // MPEG_5_1_B
    struct Case {
        uint16_t version;
        uint64_t firstOffset;
    };
    for (const Case& c : {Case{0, 36}, Case{1, 52}, Case{2, 72}}) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        TrackParts parts;
        parts.hdlr = Hdlr("soun");
        parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
        parts.stbl = {Stsd({SoundDescriptionV(c.version, "mp4a", Cat({wave, chan}))}), Stts({{1, 1024}}),
                      Stsc({{1, 1}}), StszCommon(10, 1), Stco({100})};
        Parsed p = ParseTrack(parts);
        QT::ExtensionAtomList atoms;
        ASSERT_EQ(p.info->GetExtensionAtoms(0, atoms), QT::kSuccess);
        std::vector<std::pair<std::string, FourCC>> seen;
        for (const auto& a : atoms) {
            const char t[5] = {char(a.type >> 24), char(a.type >> 16), char(a.type >> 8), char(a.type), 0};
            seen.emplace_back(t, a.container);
        }
        const FourCC w = MakeFourCC("wave");
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, FourCC>>{
                            {"wave", 0}, {"frma", w}, {"mp4a", w}, {"esds", w}, {"chan", 0}}));
        EXPECT_EQ(atoms[0].descriptionOffset, c.firstOffset);
        EXPECT_EQ(atoms[1].descriptionOffset, c.firstOffset + 8);
        QT::ExtensionAtom found;
        ASSERT_EQ(p.info->FindExtensionAtom(0, MakeFourCC("esds"), found), QT::kSuccess);
        EXPECT_EQ(found.container, w);
        EXPECT_EQ(found.size, 11u);
        EXPECT_EQ(found.data[4], 3);  // the ES descriptor tag after version and flags
        // The track's own sound queries walk the same extensions.
        QT::AudioChannelMap map;
        EXPECT_TRUE(p.track->GetAudioChannelMap(0, map));
        EXPECT_EQ(map, (QT::AudioChannelMap{0, 1, 2, 3, 4, 5}));
    }
}

// An atom whose size runs past its description is handed out cut at the
// description's end, and nothing after it is read.
TEST(TrackInfoExtensions, AtomRunningPastTheDescriptionIsCut) {
    // The atom claims 64 bytes but the description ends after 12 of them, its header and four
    // bytes of payload.
    const Bytes description = VideoDescription("avc1", 16, 16, AtomWithSize(64, "avcC", W().u32(0xAABBCCDD)));
    QT::ExtensionAtomList atoms;
    // Calls the walk directly on a buffer, without a movie or a track. The span doesn't own its
    // bytes, so the buffer has to stay alive while the atoms are read.
    QT::ListExtensionAtoms(QT::ByteSpan(description.data(), description.size()), QT::kVideoMediaType, atoms);
    ASSERT_EQ(atoms.size(), 1u);
    // The size reported is that of the payload actually there, not 64 - 8 = 56, so a reader who
    // trusts it stays inside the description.
    EXPECT_EQ(atoms[0].size, 4u);
    // Sizes below 8 end the walk.
    const Bytes bad = VideoDescription("avc1", 16, 16, Cat({AtomWithSize(4, "avcC"), Atom("pasp", W().u64(0))}));
    // A size of 4 can't even hold the atom's own header, so there is no way to tell where the next
    // atom starts, and the valid pasp behind it isn't listed. The entry from the call before is
    // cleared as well.
    QT::ListExtensionAtoms(QT::ByteSpan(bad.data(), bad.size()), QT::kVideoMediaType, atoms);
    EXPECT_TRUE(atoms.empty());
}

// ------------------------------------------------------------ identity

TEST(TrackInfoIdentity, VersionOneHeadersLanguageAndHandlerName) {
    // tkhd version 1: 64-bit times and duration.
    const Bytes tkhd = FullAtom("tkhd", 1, 0x7,
                                W().u64(0x100000001ull)
                                    .u64(0x200000002ull)
                                    .u32(7)
                                    .u32(0)
                                    .u64(0x300000003ull)
                                    .zeros(8)
                                    .i16(-1)
                                    .i16(3)
                                    .i16(0x0100)
                                    .u16(0)
                                    .zeros(36)
                                    .u32(0)
                                    .u32(0));
    // mdhd version 1, language "und" packed: u=21 n=14 d=4.
    const uint16_t und = (21 << 10) | (14 << 5) | 4;
    // In version 1 the two times and the duration are 64 bits wide, but the time scale between
    // them stays at 32, so the duration starts 20 bytes after version and flags.
    const Bytes mdhd = FullAtom("mdhd", 1, 0, W().u64(11).u64(12).u32(48000).u64(0x123456789ull).u16(und).u16(0));
    TrackParts parts;
    parts.tkhd = tkhd;
    parts.mdhd = mdhd;
    // A QuickTime name with its length, 12, in the first byte. The manufacturer comes before it,
    // followed by 8 bytes of flags and mask.
    parts.hdlr =
        FullAtom("hdlr", 0, 0, W().fourcc("mhlr").fourcc("soun").fourcc("appl").zeros(8).u8(12).str("SoundHandler"));
    parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    parts.stbl = {Stsd({SoundDescription()}), Stts({{1, 1}}), Stsc({{1, 1}}), StszCommon(4, 1), Stco({100})};
    Parsed p = ParseTrack(parts);
    QT::TrackIdentity id;
    ASSERT_EQ(p.info->GetTrackIdentity(id), QT::kSuccess);
    EXPECT_EQ(id.trackId, 7u);
    // The value is above 32 bits and its two halves differ in their use: reading only the low half
    // would give 1.
    EXPECT_EQ(id.creationTime, 0x100000001ull);
    EXPECT_EQ(id.modificationTime, 0x200000002ull);
    EXPECT_EQ(id.duration, 0x300000003ull);
    // Layer is signed; read as unsigned it would come out as 65535.
    EXPECT_EQ(id.layer, -1);
    EXPECT_EQ(id.alternateGroup, 3);
    EXPECT_EQ(id.volume, 0x0100);
    EXPECT_EQ(id.flags, 7u);
    EXPECT_EQ(id.mediaCreationTime, 11u);
    EXPECT_EQ(id.mediaModificationTime, 12u);
    EXPECT_EQ(id.mediaTimeScale, 48000u);
    EXPECT_EQ(id.mediaDuration, 0x123456789ull);
    EXPECT_EQ(id.language, und);
    // Each 5-bit group is a lowercase letter less 0x60: 21 is u, 14 is n and 4 is d.
    EXPECT_STREQ(id.isoLanguage, "und");
    // -1 says that the value isn't a Macintosh language code, since 0 is a valid code itself.
    EXPECT_EQ(id.macLanguage, -1);
    EXPECT_EQ(id.handlerType, MakeFourCC("soun"));
    EXPECT_EQ(id.handlerManufacturer, MakeFourCC("appl"));
    QT::UniString name;
    ASSERT_EQ(p.info->GetHandlerName(name), QT::kSuccess);
    // The length byte isn't part of the name.
    EXPECT_EQ(name, u"SoundHandler");
}

TEST(TrackInfoIdentity, LanguageCodesAndHandlerNameForms) {
    struct Lang {
        uint16_t value;
        const char* iso;
        int32_t mac;
    };
    // Values below 0x400 are Macintosh codes, so 0 and 0x3FF come back as they are. 0x15C7 packs
    // 5, 14 and 7, which is eng. 0x7FFF and 0x0400 lie in the packed range but hold groups that
    // are no letters, so neither form is given.
    for (const Lang& l : {Lang{0, "", 0}, Lang{0x3FF, "", 0x3FF}, Lang{0x15C7, "eng", -1}, Lang{0x7FFF, "", -1},
                          Lang{0x0400, "", -1}}) {
        SCOPED_TRACE(l.value);
        QT::TrackIdentity id;
        QT::DecodeLanguage(l.value, id);
        EXPECT_STREQ(id.isoLanguage, l.iso);
        EXPECT_EQ(id.macLanguage, l.mac);
    }
    struct Name {
        Bytes bytes;
        std::string expected;
    };
    // The first byte decides between the forms: 5 fits as the length of what follows, while the V
    // of VideoHandler is 86 as a number, more than the bytes that remain, and so belongs to the
    // text.
    const Name names[] = {
        {W().u8(5).str("Video"), "Video"},                // Pascal
        {W().str("VideoHandler").u8(0), "VideoHandler"},  // zero-ended (ISO)
        {W().u8(3).str("abc").zeros(3), "abc"},           // Pascal, padded
        {W().str("A"), "A"},                              // one character, no terminator
        {{}, ""},                                         // no name at all
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.expected);
        const Bytes hdlr = FullAtom("hdlr", 0, 0, W().fourcc("mhlr").fourcc("vide").zeros(12).bytes(n.bytes));
        // A starting value that no row expects, so the row without a name has to set the string to
        // empty and can't pass by leaving it alone.
        std::string name = "untouched";
        // The pointer skips the atom's size and type and stands at version and flags, while the
        // span covers the whole atom and bounds the reading.
        ASSERT_TRUE(QT::ReadHandlerName(QT::ByteSpan(hdlr.data(), hdlr.size()), hdlr.data() + 8, name));
        EXPECT_EQ(name, n.expected);
    }
}

TEST(TrackInfoIdentity, MissingHeadersAreNotFound) {
    // Only a media header is stored, so the record has no track header, no handler and no sample
    // tables.
    HandStore store(W().bytes(Mdhd(600, 100)));
    QT::TrackAtoms record;
    record.mdhd = store.Payload(0);
    QT::QTTrackRef track = store.AttachTrack(record, 600);
    QT::QTTrackInfoRef info(track);
    QT::TrackIdentity id;
    // A marker value: when the identity isn't found, the caller's structure is left as it was. The
    // lists of the sample table calls behave differently and are emptied on failure.
    id.trackId = 99;
    EXPECT_EQ(info->GetTrackIdentity(id), QT::kPropertyNotFoundError);
    EXPECT_EQ(id.trackId, 99u);
    QT::UniString name = u"untouched";
    EXPECT_EQ(info->GetHandlerName(name), QT::kPropertyNotFoundError);
    EXPECT_EQ(name, u"untouched");
    // Having no sample tables isn't an error here; the track simply has no samples.
    EXPECT_EQ(info->GetSampleCount(), 0u);
}

// ------------------------------------------------------------ random tables

namespace {

// The timeline by its definition, one edit and one sample at a time.
QT::PresentationTimeList TimelineByDefinition(const std::vector<QT::TimelineEdit>& inEdits,
                                              const QT::SampleInfoList& inSamples) {
    // A slow but direct model of ApplyTimeline. It scans all samples for each edit instead of
    // sorting them, so it shares no shortcut with the code it checks.
    QT::PresentationTimeList out(inSamples.size(), QT::kNotPresented);
    for (const QT::TimelineEdit& e : inEdits) {
        // Empty edits and segments of no length present nothing. Their effect on later edits is
        // already in those edits' presentationStart.
        if (e.mediaTime < 0 || e.mediaDuration == 0) continue;
        const int64_t start = e.mediaTime;
        const int64_t end = start + static_cast<int64_t>(e.mediaDuration);
        // The sample showing at the start: the last to begin before it (the
        // first of equals in decoding order, as a stable sort leaves them).
        int64_t showingTime = INT64_MIN;
        // SIZE_MAX means that no sample begins before the start. It matches no index, so nothing
        // can straddle in that case.
        size_t showing = SIZE_MAX;
        for (size_t i = 0; i < inSamples.size(); ++i) {
            const int64_t ct = inSamples[i].compositionTime;
            if (ct < start && ct >= showingTime && (ct > showingTime || showing == SIZE_MAX)) {
                if (ct > showingTime) showing = i;
                showingTime = ct;
            }
        }
        // Among samples that begin at the same time before the start, the
        // last in composition order is the latest in decoding order.
        for (size_t i = 0; i < inSamples.size(); ++i)
            if (inSamples[i].compositionTime == showingTime) showing = i;
        for (size_t i = 0; i < inSamples.size(); ++i) {
            // An earlier edit has already given this sample a time, and the first one stands.
            if (out[i] != QT::kNotPresented) continue;
            const QT::SampleInfo& s = inSamples[i];
            // The range is half open: a sample that begins exactly at the end belongs to the next
            // segment, if there is one.
            const bool inside = s.compositionTime >= start && s.compositionTime < end;
            // Only the one sample showing at the start may straddle it. An earlier sample with a
            // long duration doesn't count, because a later one has taken its place on screen.
            const bool straddles = i == showing && s.compositionTime + int64_t{s.duration} > start;
            // For a straddling sample the result lies before the segment's start: composed at 10
            // with the segment from 15 and presented at 0, it gets -5.
            if (inside || straddles) out[i] = e.presentationStart + s.compositionTime - start;
        }
    }
    return out;
}

}  // namespace

// Random well-formed tables: every field of every sample equals what the
// tables say read one sample at a time, the runs spread to the same table,
// and the timeline equals its definition for random edit lists.
TEST(TrackInfoSampleTable, AgreesWithTheDefinitionOnRandomTables) {
    // A fixed seed repeats the same tables on every run with one standard library. The
    // distribution's algorithm is left to the library, so another one may draw other tables.
    // Adding or moving a draw changes every table after it.
    std::mt19937 random(2026);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const bool common = uniform(0, 2) == 0;
        const uint32_t commonSize = uniform(1, 8);
        std::vector<StscEntry> stsc;
        std::vector<uint64_t> chunks;
        std::vector<uint32_t> chunkOfSample, descriptionOfSample;
        uint64_t position = 4096;
        // The number of stsc runs is drawn once, in the loop's initialiser, and not again on each
        // turn.
        for (uint32_t r = 0, runs = uniform(1, 5); r < runs; ++r) {
            const uint32_t perChunk = uniform(1, 6);
            const uint32_t chunkCount = uniform(1, 6);
            const uint32_t description = uniform(1, 3);
            // The first chunk is numbered from 1 and is taken before this run's chunks are added:
            // with four chunks so far, the run starts at 5.
            stsc.push_back({static_cast<uint32_t>(chunks.size() + 1), perChunk, description});
            for (uint32_t c = 0; c < chunkCount; ++c) {
                chunks.push_back(position += uniform(100, 9000));
                for (uint32_t k = 0; k < perChunk; ++k) {
                    // Chunk and description are noted for each sample, both counted from 0, so
                    // that the expected table can be built without reading stsc back.
                    chunkOfSample.push_back(static_cast<uint32_t>(chunks.size() - 1));
                    descriptionOfSample.push_back(description - 1);
                }
            }
        }
        const uint32_t n = static_cast<uint32_t>(chunkOfSample.size());
        std::vector<uint32_t> sizes, durations, sync;
        std::vector<int32_t> offsets;
        std::vector<SttsEntry> stts;
        std::vector<CttsEntry> ctts;
        for (uint32_t i = 0; i < n; ++i) {
            // Outside the common-size rounds about a quarter of the sizes are 7, which makes equal
            // neighbours frequent enough for runs of several samples to form.
            sizes.push_back(common ? commonSize : uniform(0, 3) == 0 ? 7 : uniform(1, 99));
            durations.push_back(uniform(0, 3) == 0 ? 20 : 10);
            // A new entry starts with a count of 0 and gets its first sample on the next line.
            // Durations 10, 10, 20 become {2, 10} and {1, 20}.
            if (stts.empty() || stts.back().duration != durations.back()) stts.push_back({0, durations.back()});
            ++stts.back().count;
            // Gives -10, 0, 10, 20 or 30. The cast comes first because the subtraction would wrap
            // around in unsigned arithmetic.
            offsets.push_back(static_cast<int32_t>(uniform(0, 4)) * 10 - 10);
            if (ctts.empty() || ctts.back().offset != offsets.back()) ctts.push_back({0, offsets.back()});
            ++ctts.back().count;
            // stss numbers samples from 1. The list may stay empty, and then the atom is still
            // written and no sample is a sync sample.
            if (uniform(0, 3) == 0) sync.push_back(i + 1);
        }
        TrackParts parts;
        // Three descriptions, because the stsc runs above name any of 1 to 3.
        parts.stbl = {Stsd({VideoDescription(), VideoDescription(), VideoDescription()}),
                      Stts(stts),
                      CttsV1(ctts),
                      Stss(sync),
                      Stsc(stsc),
                      common ? StszCommon(commonSize, n) : StszList(sizes),
                      Co64(chunks)};
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.info);

        QT::SampleInfoList expected;
        uint64_t offset = 0;
        int64_t t = 0;
        size_t nextSync = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // The offset restarts at each new chunk and otherwise runs on by the sizes, which is
            // how the format places samples.
            if (i == 0 || chunkOfSample[i] != chunkOfSample[i - 1]) offset = chunks[chunkOfSample[i]];
            QT::SampleInfo s;
            s.offset = offset;
            s.size = sizes[i];
            s.decodeTime = t;
            s.compositionTime = t + offsets[i];
            s.duration = durations[i];
            s.descriptionIndex = descriptionOfSample[i];
            // The sync list is in rising order, so one position moving through it is enough, and
            // it advances only on a match.
            s.isSync = nextSync < sync.size() && sync[nextSync] == i + 1;
            if (s.isSync) ++nextSync;
            expected.push_back(s);
            offset += sizes[i];
            t += durations[i];
        }
        QT::SampleInfoList samples;
        ASSERT_EQ(p.info->GetSampleTable(samples), QT::kSuccess);
        // This comes before the run and timeline checks, since the timeline below is computed from
        // these parsed samples.
        ExpectSameTable(samples, expected);
        QT::SampleRunList runs;
        ASSERT_EQ(p.info->GetSampleRuns(runs), QT::kSuccess);
        ExpectSameTable(Spread(runs), expected);
        for (size_t r = 1; r < runs.size(); ++r) {
            // Neighbours in one chunk that could be one run are one run.
            const QT::SampleRun& a = runs[r - 1];
            const QT::SampleRun& b = runs[r];
            const bool sameChunk = chunkOfSample[a.firstSample] == chunkOfSample[b.firstSample];
            // A run needs all of these to be constant, and samples of one chunk are back to back
            // anyway. Runs in different chunks are let through even if all their fields match.
            EXPECT_FALSE(sameChunk && a.sampleSize == b.sampleSize && a.sampleDuration == b.sampleDuration &&
                         a.compositionOffset == b.compositionOffset && a.isSync == b.isSync &&
                         a.descriptionIndex == b.descriptionIndex)
                << "runs " << r - 1 << " and " << r << " could be one";
        }

        std::vector<QT::TimelineEdit> edits;
        int64_t at = 0;
        for (uint32_t e = 0, count = uniform(1, 4); e < count; ++e) {
            QT::TimelineEdit edit;
            edit.presentationStart = at;
            // About one edit in five is empty. The others start anywhere from 0 to t, the media's
            // total duration, so some begin inside a sample and some at its very end.
            edit.mediaTime = uniform(0, 4) == 0 ? -1 : static_cast<int64_t>(uniform(0, t > 0 ? uint32_t(t) : 0));
            // About one in seven has no length, and the rest may reach past the end of the media.
            edit.mediaDuration = uniform(0, 6) == 0 ? 0 : uniform(1, 200);
            // Empty edits take up presentation time as well, so the next edit starts after them.
            at += static_cast<int64_t>(edit.mediaDuration);
            edits.push_back(edit);
        }
        QT::PresentationTimeList times;
        QT::ApplyTimeline(edits, true, samples, times);
        EXPECT_EQ(times, TimelineByDefinition(edits, samples));
    }
}

// ---------------------------------------------- every view, with fragments

namespace {

// One sample of a random track as the generator writes it down.
struct DefinedSample {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
    int64_t decodeTime;
    int64_t compositionOffset;
    bool sync;
    uint32_t description;
};

void ExpectFrames(const QT::VideoFrameList& inActual, const QT::VideoFrameList& inExpected) {
    ASSERT_EQ(inActual.size(), inExpected.size());
    for (size_t k = 0; k < inExpected.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(inActual[k].offset, inExpected[k].offset);
        EXPECT_EQ(inActual[k].duration, inExpected[k].duration);
        EXPECT_EQ(inActual[k].size, inExpected[k].size);
        EXPECT_EQ(inActual[k].isKeyFrame, inExpected[k].isKeyFrame);
    }
}

// A random track of either kind, with random fragments after it and one
// random edit, and the file it lies in.
struct RandomTrack {
    Bytes file;
    std::vector<DefinedSample> defined;
    bool sound = false;
    bool cut = false;
};

RandomTrack MakeRandomTrack(std::mt19937& inRandom) {
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(inRandom); };
    RandomTrack out;
    out.sound = uniform(0, 2) == 0;
    // A sound track without fragments is sometimes cut inside its data, as a
    // download that stopped: its frames without an entry of their own end at
    // the first that does not lie in the file.
    out.cut = out.sound && uniform(0, 1) == 0;
    const bool withOffsets = !out.sound && uniform(0, 1) == 0;
    const bool withSdtp = !out.sound && uniform(0, 1) == 0;
    // Sound: 16-bit stereo PCM counted in sample frames (one stts entry of
    // duration 1, one common size), in descriptions of either byte order.
    const uint32_t frameBytes = 4;
    const uint32_t descriptions = uniform(1, 3);
    std::vector<DefinedSample>& defined = out.defined;
    std::vector<StscEntry> stsc;
    std::vector<uint64_t> chunks;
    uint64_t position = 4096;
    for (uint32_t r = 0, runs = uniform(1, 4); r < runs; ++r) {
        const uint32_t perChunk = out.sound ? uniform(1, 5000) : uniform(1, 5);
        const uint32_t description = uniform(1, descriptions);
        stsc.push_back({static_cast<uint32_t>(chunks.size() + 1), perChunk, description});
        for (uint32_t c = 0, count = uniform(1, out.sound ? 3 : 5); c < count; ++c) {
            chunks.push_back(position += uniform(100, 4000));
            uint64_t at = chunks.back();
            for (uint32_t k = 0; k < perChunk; ++k) {
                const uint32_t size = out.sound ? frameBytes : uniform(1, 90);
                const uint32_t duration = out.sound ? 1 : uniform(0, 5) == 0 ? 0u : 10u * uniform(1, 3);
                defined.push_back({at, size, duration, 0, 0, false, description - 1});
                at += size;
            }
            position = at;
        }
    }
    const size_t moovSamples = defined.size();
    std::vector<uint32_t> sizes, sync{1};
    std::vector<SttsEntry> stts;
    std::vector<CttsEntry> ctts;
    Bytes sdtp;
    int64_t time = 0;
    for (size_t i = 0; i < moovSamples; ++i) {
        DefinedSample& s = defined[i];
        s.decodeTime = time;
        time += s.duration;
        s.compositionOffset = withOffsets ? 10 * static_cast<int32_t>(uniform(0, 3)) - 10 : 0;
        if (!out.sound && i > 0 && uniform(0, 3) == 0) sync.push_back(static_cast<uint32_t>(i + 1));
        s.sync = out.sound || i == 0 || sync.back() == i + 1;
        sizes.push_back(s.size);
        if (stts.empty() || stts.back().duration != s.duration) stts.push_back({0, s.duration});
        ++stts.back().count;
        if (ctts.empty() || ctts.back().offset != s.compositionOffset)
            ctts.push_back({0, static_cast<int32_t>(s.compositionOffset)});
        ++ctts.back().count;
        static const uint8_t kFlags[] = {0x60, 0x40, 0x08, 0x08, 0x00, 0x20};
        sdtp.push_back(i == 0 ? 0x60 : kFlags[uniform(0, 5)]);
    }
    // Now and then a ctts that covers fewer samples than stts counts: the
    // samples after it have no offset.
    if (withOffsets && moovSamples > 1 && uniform(0, 3) == 0) {
        for (uint32_t k = 0, cut = uniform(1, 3); k < cut && ctts.size() > 1; ++k) {
            defined[moovSamples - 1 - k].compositionOffset = 0;
            if (--ctts.back().count == 0) ctts.pop_back();
        }
    }
    TrackParts parts;
    const uint32_t mediaScale = out.sound && uniform(0, 1) == 0 ? 1200 : 600;
    parts.tkhd = Tkhd(static_cast<uint32_t>(time * 600 / mediaScale), out.sound ? 0 : 320, out.sound ? 0 : 240);
    parts.mdhd = Mdhd(static_cast<int32_t>(mediaScale), static_cast<uint32_t>(time));
    if (out.sound) {
        parts.hdlr = Hdlr("soun");
        parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
        std::vector<Bytes> entries;
        for (uint32_t d = 0; d < descriptions; ++d) entries.push_back(SoundDescription(d % 2 ? "sowt" : "twos"));
        // QuickTime writes the common size of sound frames as 1.
        parts.stbl = {Stsd(entries), Stts(stts), Stsc(stsc),
                      StszCommon(uniform(0, 1) ? 1 : frameBytes, static_cast<uint32_t>(moovSamples)), Co64(chunks)};
    } else {
        std::vector<Bytes> entries(descriptions, VideoDescription());
        parts.stbl = {Stsd(entries), Stts(stts), Stss(sync), Stsc(stsc), StszList(sizes), Co64(chunks)};
        if (withOffsets) parts.stbl.push_back(CttsV1(ctts));
        if (withSdtp) parts.stbl.push_back(Sdtp(sdtp));
    }

    // Fragments after the moov's samples, each with its own mdat; a sound
    // fragment sample is a packet of frames.
    std::vector<std::vector<TrunSample>> fragments(out.cut ? 0 : uniform(0, 3));
    for (auto& f : fragments)
        for (uint32_t k = 0, count = uniform(1, 6); k < count; ++k) {
            if (out.sound) {
                const uint32_t frames = uniform(1, 1024);
                f.push_back({frames, frames * frameBytes, 0, 0});
            } else {
                f.push_back({uniform(0, 5) == 0 ? 0u : 10u * uniform(1, 3), uniform(1, 90),
                             uniform(0, 2) == 0 ? 0u : 0x00010000u, withOffsets ? 10 * int32_t(uniform(0, 3)) : 0});
            }
        }
    // The edit: a start inside the media (or at 0) and a duration that may
    // reach past it; 0 reaches to the end of a fragmented media.
    int64_t mediaEnd = time;
    for (const auto& f : fragments)
        for (const TrunSample& t : f) mediaEnd += t.duration;
    if (uniform(0, 5) != 0) {
        const uint32_t editStart = uniform(0, 2) == 0 ? 0 : uniform(0, static_cast<uint32_t>(mediaEnd));
        const uint32_t editDuration = uniform(0, 4) == 0 && !fragments.empty()
                                          ? 0
                                          : (out.sound ? uniform(1, 12000) : uniform(1, 400)) * 600 / mediaScale;
        parts.edts = Edts({{editDuration, editStart}});
    }

    Bytes file = Cat({Atom("ftyp", W().fourcc("qt  ").u32(0)),
                      Atom("moov", Cat({Mvhd(600, 0), Trak(parts), out.cut ? Bytes() : Mvex({{1}})}))});
    // The moov's chunks lie in an mdat after it.
    file = Cat({file, Atom("mdat", Bytes(position + 8192 - file.size(), 0))});
    int64_t decode = time;
    for (size_t f = 0; f < fragments.size(); ++f) {
        const uint32_t flags = out.sound ? 0x01 | 0x100 | 0x200 : 0x01 | 0x100 | 0x200 | 0x400 | 0x800;
        const uint32_t description = uniform(1, descriptions);
        auto moofWith = [&](uint64_t inBase) {
            return Moof(static_cast<uint32_t>(f + 1),
                        {Traf({Tfhd({1, 0x01 | 0x02, inBase, description}), Tfdt(static_cast<uint64_t>(decode)),
                               Trun({flags, 1, 0, 0, fragments[f]})})});
        };
        uint32_t bytes = 0;
        for (const TrunSample& t : fragments[f]) bytes += t.size;
        const uint64_t base = file.size() + moofWith(0).size() + 8;
        file = Cat({file, moofWith(base), Atom("mdat", Bytes(bytes, 0))});
        uint64_t at = base;
        for (const TrunSample& t : fragments[f]) {
            defined.push_back(
                {at, t.size, t.duration, decode, t.compositionOffset, (t.flags & 0x00010000u) == 0, description - 1});
            at += t.size;
            decode += t.duration;
        }
    }
    if (out.cut) {
        const uint64_t data = position - chunks[0];
        file.resize(static_cast<size_t>(chunks[0] + uniform(0, static_cast<uint32_t>(data))));
    }
    out.file = file;
    return out;
}

// Every view of a track against the reference walk's, where the reference
// reads it: the per-sample table (and its columns) and its runs, the sample
// count, the presented count, the cut, the audio runs of a sound track, the
// frame index as list and map, whole and presented, and the frame
// dependencies of a video track.
void ExpectEveryViewAgrees(const QT::QTTrackRef& track, const fuzz::ReferenceTrack& reference, bool inColumns) {
    QT::QTTrackInfoRef info(track);
    QT::SampleInfoList expected;
    if (fuzz::ReferenceSampleTable(reference, expected)) {
        QT::SampleInfoList samples;
        ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
        ExpectSameTable(samples, expected);
        // The same table written into the caller's columns, or rows.
        const FilledTable filled = FillTable(track, inColumns ? ColumnShape::kColumns : ColumnShape::kRows);
        EXPECT_EQ(filled.result, QT::kSuccess);
        EXPECT_TRUE(SameSamples(filled.samples, samples));
        QT::SampleRunList runs;
        ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
        ExpectSameTable(Spread(runs), expected);
        EXPECT_EQ(info->GetSampleCount(), fuzz::ReferenceSampleCount(reference));

        QT::TrackCut cut, expectedCut = fuzz::ReferenceCut(reference);
        ASSERT_EQ(QT::QTTrackCutRef(track)->GetTrackCut(cut), QT::kSuccess);
        EXPECT_EQ(cut.cut, expectedCut.cut);
        EXPECT_EQ(cut.fileLength, expectedCut.fileLength);
        EXPECT_EQ(cut.firstSampleOutside, expectedCut.firstSampleOutside);
        EXPECT_EQ(cut.samplesOutside, expectedCut.samplesOutside);
    }
    EXPECT_EQ(track->GetEditSampleCount(), fuzz::ReferenceEditSampleCount(reference));

    if (reference.isSound) {
        int32_t expectedResult = 0;
        QT::AudioChunkMap map, expectedMap;
        if (!fuzz::ReferenceAudioRuns(reference, expectedResult, expectedMap)) return;
        ASSERT_EQ(track->GetAudioChunkMap(map), expectedResult);
        ASSERT_EQ(map.size(), expectedMap.size());
        for (const auto& [key, run] : expectedMap) {
            ASSERT_EQ(map.count(key), 1u) << key;
            EXPECT_EQ(map.at(key).sampleCount, run.sampleCount) << key;
            EXPECT_EQ(map.at(key).offset, run.offset) << key;
        }
    }
    if (!reference.isVideo) return;

    for (const bool wholeMedia : {true, false}) {
        SCOPED_TRACE(wholeMedia ? "whole media" : "presented");
        QT::VideoFrameList expectedList;
        const int32_t expectedResult = fuzz::ReferenceFrameList(reference, wholeMedia, expectedList);
        QT::VideoFrameMap map, expectedMap, unusedMap;
        QT::VideoFrameList list, unusedList;
        ASSERT_EQ(track->GetVideoFrameIndex(false, wholeMedia, unusedMap, list), expectedResult);
        ASSERT_EQ(track->GetVideoFrameIndex(true, wholeMedia, map, unusedList), expectedResult);
        ExpectFrames(list, expectedList);
        uint32_t outputTime = 0;
        for (const QT::VideoFrameInfo& f : expectedList) {
            expectedMap.emplace(outputTime, f);
            outputTime += f.duration;
        }
        ASSERT_EQ(map.size(), expectedMap.size());
        for (const auto& [key, frame] : expectedMap) {
            ASSERT_EQ(map.count(key), 1u) << key;
            EXPECT_EQ(map.at(key).offset, frame.offset) << key;
        }
    }

    // The frame dependencies, into a list that already holds entries.
    QT::VideoFrameDependencyList dependencies(3), expectedDependencies(3);
    const int32_t dependencyResult = fuzz::ReferenceDependencies(reference, expectedDependencies);
    ASSERT_EQ(track->GetVideoFrameDependencies(dependencies), dependencyResult);
    ASSERT_EQ(dependencies.size(), expectedDependencies.size());
    for (size_t k = 0; k < dependencies.size(); ++k) {
        SCOPED_TRACE("position " + std::to_string(k));
        EXPECT_EQ(dependencies[k].decodeDelta, expectedDependencies[k].decodeDelta);
        EXPECT_EQ(dependencies[k].referenceDelta1, expectedDependencies[k].referenceDelta1);
        EXPECT_EQ(dependencies[k].referenceDelta2, expectedDependencies[k].referenceDelta2);
        EXPECT_EQ(dependencies[k].sampleFlags, expectedDependencies[k].sampleFlags);
    }
}

}  // namespace

// Random tables of video and of sound counted in sample frames, with random
// movie fragments after them, one random edit or none, and now and then a
// file cut inside the sound: the reference walk (fuzz/ReferenceWalk.h, which
// reads every table on its own from the atom bytes) first reads back the
// samples the generator wrote, then every view of the library equals the
// view the reference derives one sample at a time: the per-sample table and
// its runs, the sample count, the frame index as list and map, whole and
// presented, the presented count, the audio runs, the frame dependencies and
// the cut.
TEST(TrackViews, EveryViewAgreesWithTheReferenceWalkOnRandomTablesAndFragments) {
    std::mt19937 random(22);
    for (int round = 0; round < 90; ++round) {
        SCOPED_TRACE(round);
        const RandomTrack made = MakeRandomTrack(random);
        ParseResult parse = ParseBytes(made.file);
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(0);
        const QT::QTMooVAtom& store = *static_cast<QT::QTMovie*>(parse.movie.get())->GetMooVAtom().get();
        const fuzz::ReferenceTrack reference =
            fuzz::ReadReferenceTrack(QT::ByteSpan(made.file.data(), made.file.size()), store, 0, 1u << 20);
        ASSERT_TRUE(reference.comparable) << "refused at line " << reference.refusedAt;

        // The reference reads back what the generator wrote.
        ASSERT_EQ(reference.samples.size(), made.defined.size());
        for (size_t i = 0; i < made.defined.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const DefinedSample& d = made.defined[i];
            const fuzz::ReferenceSample& r = reference.samples[i];
            EXPECT_EQ(r.offset, d.offset);
            EXPECT_EQ(r.size, d.size);
            EXPECT_EQ(r.duration, d.duration);
            EXPECT_EQ(r.decodeTime, d.decodeTime);
            EXPECT_EQ(r.compositionOffset, d.compositionOffset);
            EXPECT_EQ(r.sync, d.sync);
            EXPECT_EQ(r.description, d.description);
        }
        EXPECT_EQ(reference.soundFrames, made.sound);
        EXPECT_EQ(reference.granted != UINT64_MAX, made.cut && reference.granted < reference.moovSamples);

        // Every view: the random tables are read whole by the reference.
        QT::SampleInfoList unused;
        ASSERT_TRUE(fuzz::ReferenceSampleTable(reference, unused));
        if (made.sound) {
            int32_t result = 0;
            QT::AudioChunkMap runs;
            ASSERT_TRUE(fuzz::ReferenceAudioRuns(reference, result, runs));
        }
        ExpectEveryViewAgrees(track, reference, round % 2 == 0);
    }
}

// Movies of real writers, whole and cut: every track the reference reads
// (all of these but long PCM) gives every view as the reference derives it
// from the atoms: ffmpeg's with B-frames and PCM, with an edit and AAC, an
// "empty moov" fragmented one, one cut at 70% with its moov first;
// GStreamer's qtmux; libquicktime's.
TEST(TrackViews, RealWritersMoviesAgreeWithTheReferenceWalk) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
    const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2"};
    auto args = [&](std::vector<std::string> inCodecs) {
        std::vector<std::string> all = video;
        all.insert(all.end(), sound.begin(), sound.end());
        all.insert(all.end(), inCodecs.begin(), inCodecs.end());
        return all;
    };
    std::vector<std::string> paths = {
        MakeRealFile("views-h264-bframes-pcm.mov",
                     args({"-c:v", "libx264", "-bf", "2", "-g", "12", "-c:a", "pcm_s16le"})),
        MakeRealFile("views-h264-aac-edit.mp4", args({"-c:v", "libx264", "-c:a", "aac", "-ss", "0.3"})),
        MakeRealFile("views-fragmented.mp4",
                     args({"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"})),
        MakeRealFile("views-mjpeg-s16be.mov", args({"-c:v", "mjpeg", "-c:a", "pcm_s16be"}))};
    const std::string faststart = MakeRealFile(
        "views-faststart-pcm.mov", args({"-c:v", "libx264", "-c:a", "pcm_s16le", "-movflags", "faststart"}));
    paths.push_back(faststart);
    {
        std::ifstream in(faststart, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() * 7 / 10);
        const std::string cut = RealFilesDir() + "/views-faststart-pcm-cut.mov";
        std::ofstream(cut, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        paths.push_back(cut);
    }
    if (HaveGstElements({"videotestsrc", "x264enc", "audiotestsrc", "qtmux"}))
        paths.push_back(MakeGstFile("views-gst.mov", {"videotestsrc", "num-buffers=30", "!", "x264enc", "!", "queue",
                                                      "!", "mux.", "audiotestsrc", "num-buffers=20", "!",
                                                      "audioconvert", "!", "queue", "!", "mux.", "qtmux", "name=mux"}));
    if (HaveLqtWriter()) paths.push_back(MakeLqtFile("views-lqt.mov", {"raw", "twos", "12"}));
    size_t read = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ParseResult parse = ParsePath(path);
        ASSERT_EQ(parse.result, QT::kSuccess);
        const QT::QTMooVAtom& store = *static_cast<QT::QTMovie*>(parse.movie.get())->GetMooVAtom().get();
        for (uint32_t t = 0; t < parse.movie->GetTrackCount(); ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            const fuzz::ReferenceTrack reference =
                fuzz::ReadReferenceTrack(QT::ByteSpan(bytes.data(), bytes.size()), store, t, 1u << 20);
            if (!reference.comparable) continue;
            ++read;
            ExpectEveryViewAgrees(parse.movie->GetTrack(t), reference, t % 2 == 0);
        }
    }
    EXPECT_GE(read, 2 * paths.size() - 2);
}
