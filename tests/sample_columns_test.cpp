// SPDX-License-Identifier: Apache-2.0
// The per-sample table written into the caller's storage: what the fill does
// with the storage itself (its room, the fields left out, the entries it
// does not reach) and with a track the per-sample table refuses. That the
// entries are GetSampleTable's is checked on random tables
// (track_info_test.cpp) and on real files (track_info_realfile_test.cpp).
#include "AtomWriter.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"
#include "SampleColumns.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

using namespace fixture;

namespace {

struct Track {
    ParseResult parse;
    QT::QTTrackRef track;
};

Track ParseTrack(const TrackParts& inParts, size_t inFileSize) {
    Bytes file = MovieFile(Moov({Trak(inParts)}));
    if (file.size() < inFileSize) file.resize(inFileSize, 0);
    Track t{ParseBytes(file), {}};
    EXPECT_EQ(t.parse.result, QT::kSuccess);
    if (t.parse.result == QT::kSuccess) t.track = t.parse.movie->GetTrack(0);
    return t;
}

// Five samples in two chunks, sizes listed, the third a sync sample too.
TrackParts FiveSamples() {
    TrackParts parts;
    parts.stbl = {Stsd({VideoDescription()}),     Stts({{5, 10}}),   Stss({1, 3}), Stsc({{1, 3}, {2, 2}}),
                  StszList({11, 12, 13, 14, 15}), Stco({1000, 2000})};
    return parts;
}

TEST(SampleColumns, StorageIsWrittenOnlyWhereTheTableReachesAndAsked) {
    Track t = ParseTrack(FiveSamples(), 64 << 10);
    ASSERT_TRUE(t.track);
    QT::QTTrackSampleColumnsRef columns(t.track);
    ASSERT_TRUE(columns);
    // One identity with the track.
    QT::QTTrackRef again(columns);
    EXPECT_EQ(again.get(), t.track.get());

    uint64_t capacity = 0;
    ASSERT_EQ(columns->GetSampleCapacity(capacity), QT::kSuccess);
    ASSERT_EQ(capacity, 5u);
    // Room for one more than the table: the entry after it keeps its bytes.
    std::vector<uint64_t> offsets(capacity + 1, 0xAAAAAAAAAAAAAAAAu);
    std::vector<uint8_t> sync(capacity + 1, 0xAA);
    QT::SampleColumnTargets targets;
    targets.offset = {offsets.data(), sizeof(uint64_t)};
    targets.isSync = {sync.data(), 1};
    uint64_t count = 99;

    // Too little room: nothing is written.
    EXPECT_EQ(columns->FillSampleColumns(targets, capacity - 1, count), QT::kSampleStorageTooSmallError);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(offsets[0], 0xAAAAAAAAAAAAAAAAu);

    // Only the two fields asked for; the others' null columns are skipped.
    ASSERT_EQ(columns->FillSampleColumns(targets, capacity + 1, count), QT::kSuccess);
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(offsets, (std::vector<uint64_t>{1000, 1011, 1023, 2000, 2014, 0xAAAAAAAAAAAAAAAAu}));
    EXPECT_EQ(sync, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0xAA}));

    // No field at all: the count alone.
    ASSERT_EQ(columns->FillSampleColumns(QT::SampleColumnTargets{}, capacity, count), QT::kSuccess);
    EXPECT_EQ(count, 5u);
}

// The library's own columns: one after another in one block, each on a
// cache line, the block on a 2 MiB boundary (what lets the kernel back the
// whole table with huge pages, with only the block's last huge page partly
// used), with GetSampleTable's entries.
TEST(SampleColumns, TheLibrarysColumnsLieOneAfterAnotherFromAHugePageBoundary) {
    constexpr uint32_t kSamples = (1u << 19) + 3;  // 4 MiB of offsets, an odd count: no column ends on a line
    TrackParts parts;
    parts.stbl = {Stsd({VideoDescription()}), Stts({{kSamples, 1}}), Stsc({{1, kSamples}}),
                  StszList(std::vector<uint32_t>(kSamples, 1)), Stco({4096})};
    Track t = ParseTrack(parts, 4096 + kSamples + (4u << 20));
    ASSERT_TRUE(t.track);
    QT::QTTrackSampleColumnsRef columns(t.track);
    QT::SampleColumnTable table;
    ASSERT_EQ(columns->GetSampleColumnTable(table), QT::kSuccess);
    ASSERT_EQ(table.count, kSamples);
    const std::pair<const void*, size_t> placed[] = {{table.offset, 8},     {table.size, 4},
                                                     {table.decodeTime, 8}, {table.compositionTime, 8},
                                                     {table.duration, 4},   {table.descriptionIndex, 4},
                                                     {table.isSync, 1}};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.offset) % (2u << 20), 0u);
    uintptr_t end = reinterpret_cast<uintptr_t>(table.offset);
    for (const auto& [at, width] : placed) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
        EXPECT_EQ(begin % 64, 0u);
        EXPECT_GE(begin, end);       // after the column before it
        EXPECT_LT(begin, end + 64);  // and right after it
        end = begin + kSamples * width;
    }
    EXPECT_EQ(table.offset[kSamples - 1], 4096u + kSamples - 1);
    EXPECT_EQ(table.decodeTime[kSamples - 1], int64_t{kSamples} - 1);
    EXPECT_EQ(table.isSync[kSamples - 1], 1);
    EXPECT_EQ(table.isSync[7], 1);
    // A copy shares the block, which outlives the original.
    QT::SampleColumnTable copy = table;
    table = QT::SampleColumnTable{};
    EXPECT_EQ(copy.size[kSamples - 1], 1u);
}

// Sound counted in sample frames comes in packets of up to 1024 frames (a
// format of several frames a packet, packet by packet), never across a
// chunk. The room the fill asks for is the most packets each chunk can give,
// so for PCM in chunks of one length it is the count itself and a table laid
// out at it leaves nothing unfilled; it never falls below the count.
TEST(SampleColumns, TheRoomForSoundInPacketsIsWhatTheChunksCanGive) {
    struct Case {
        const char* name;
        std::vector<Bytes> descriptions;
        std::vector<SttsEntry> frames;  // duration 1: sample frames
        std::vector<StscEntry> stsc;
        uint32_t chunks;
        uint64_t capacity;  // the room asked for
        uint64_t count;     // the packets delivered
    };
    const Bytes twos = SoundDescription();
    const Bytes ima4 = SoundDescription("ima4", 1, 16);
    const Case cases[] = {
        {"two packets a chunk (48 kHz at 25 frames a second)", {twos}, {{3 * 1920, 1}}, {{1, 1920, 1}}, 3, 6, 6},
        {"one packet a chunk (16 kHz)", {twos}, {{3 * 640, 1}}, {{1, 640, 1}}, 3, 3, 3},
        {"whole packets", {twos}, {{2 * 2048, 1}}, {{1, 2048, 1}}, 2, 4, 4},
        {"the last chunk cut by stts", {twos}, {{1920 + 1080, 1}}, {{1, 1920, 1}}, 2, 4, 4},
        {"runs of two lengths", {twos}, {{2 * 1920 + 2 * 100, 1}}, {{1, 1920, 1}, {3, 100, 1}}, 4, 6, 6},
        // IMA 4:1 packets hold 64 frames: the room counts every chunk so,
        // the 16-bit PCM chunks too, which come in fewer packets.
        {"two layouts", {twos, ima4}, {{1920 + 640, 1}}, {{1, 1920, 1}, {2, 640, 2}}, 2, 30 + 10, 2 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> offsets;
        for (uint32_t k = 0; k < c.chunks; ++k) offsets.push_back(4096 + k * 16384);
        uint32_t frames = 0;
        for (const SttsEntry& f : c.frames) frames += f.count;
        TrackParts parts;
        parts.hdlr = Hdlr("soun");
        parts.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
        parts.mdhd = Mdhd(48000, frames);
        parts.stbl = {Stsd(c.descriptions), Stts(c.frames), Stsc(c.stsc), StszCommon(1, frames), Stco(offsets)};
        Track t = ParseTrack(parts, 4096 + c.chunks * 16384);
        ASSERT_TRUE(t.track);
        QT::QTTrackSampleColumnsRef columns(t.track);
        uint64_t capacity = 0;
        ASSERT_EQ(columns->GetSampleCapacity(capacity), QT::kSuccess);
        EXPECT_EQ(capacity, c.capacity);
        QT::SampleInfoList samples;
        ASSERT_EQ(QT::QTTrackInfoRef(t.track)->GetSampleTable(samples), QT::kSuccess);
        EXPECT_EQ(samples.size(), c.count);
        const FilledTable library = FillTable(t.track, ColumnShape::kLibrary);
        EXPECT_EQ(library.result, QT::kSuccess);
        EXPECT_TRUE(SameSamples(library.samples, samples));
    }
}

// Tracks the per-sample table refuses whole (its runs answer): a common size
// spread over more than 2^22 samples in a file that holds them, and a track
// the movie's frame budget refuses (its 1000 unlisted frames do not fit in
// what the track before it left of the file). The fill refuses them alike,
// before it asks for any room.
TEST(SampleColumns, ATrackThePerSampleTableRefusesIsRefusedBeforeAnyRoom) {
    constexpr uint32_t kMany = (1u << 22) + 2;  // 2^22 + 1 beyond the one chunk's first
    TrackParts many;
    many.stbl = {Stsd({VideoDescription()}), Stts({{kMany, 1}}), Stsc({{1, kMany}}), StszCommon(1, kMany),
                 Stco({4096})};
    TrackParts pcm;
    pcm.stbl = {Stsd({VideoDescription()}), Stts({{1000, 1}}), Stsc({{1, 1000}}), StszCommon(100, 1000), Stco({0})};
    struct Case {
        const char* name;
        std::vector<TrackParts> tracks;
        size_t fileSize;
    };
    const Case cases[] = {
        {"more than 2^22 unlisted samples", {many}, 4096 + kMany + 4096},
        {"refused by the frame budget", {pcm, pcm}, 128 << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> traks;
        for (const TrackParts& t : c.tracks) traks.push_back(Trak(t));
        Bytes file = MovieFile(Moov(traks));
        file.resize(std::max(file.size(), c.fileSize), 0);
        ParseResult parse = ParseBytes(file);
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(static_cast<uint32_t>(c.tracks.size() - 1));
        QT::QTTrackInfoRef info(track);
        QT::SampleInfoList samples;
        ASSERT_EQ(info->GetSampleTable(samples), QT::kIncompleteSampleTableError);
        ASSERT_TRUE(samples.empty());

        QT::QTTrackSampleColumnsRef columns(track);
        uint64_t capacity = 7;
        EXPECT_EQ(columns->GetSampleCapacity(capacity), QT::kIncompleteSampleTableError);
        EXPECT_EQ(capacity, 0u);
        uint64_t offset = 0, count = 7;
        QT::SampleColumnTargets targets;
        targets.offset = {&offset, 0};
        EXPECT_EQ(columns->FillSampleColumns(targets, UINT64_MAX, count), QT::kIncompleteSampleTableError);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(offset, 0u);
        QT::SampleColumnTable table;
        EXPECT_EQ(columns->GetSampleColumnTable(table), QT::kIncompleteSampleTableError);
        EXPECT_TRUE(table.count == 0 && table.offset == nullptr && !table.storage);
    }
}

}  // namespace
