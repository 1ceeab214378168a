// SPDX-License-Identifier: Apache-2.0
// Inputs that fuzzing found to break a resource bound or a promise of the
// library, each kept as the smallest movie that shows it (built with the
// atom writer) and checked for the exact result the library gives now.
#include "Moovex.h"
#include "MoovexAPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace {

// The store a parser filled (or did not), through the parser object itself.
uint64_t StoredMoovBytes(const QT::MoovexRef& inParser) {
    return static_cast<QT::Moovex*>(inParser.get())->GetStore()->GetMoovSize();
}

}  // namespace

// A moov header that declares far more bytes than the file holds: the parse
// fails as it always did (the read would be short), but before the buffer
// is sized, so a file of a few dozen bytes no longer costs 128 MB.
TEST(FuzzRegression, MoovLongerThanTheFileIsRefusedBeforeItsBufferIsSized) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes ftyp = Atom("ftyp", W().fourcc("qt  ").u32(0));
    const Case cases[] = {
        {"largest moov size in a 32-bit header", Cat({ftyp, AtomWithSize(0x8000000, "moov", W().zeros(16))})},
        {"one byte more than the file holds", Cat({ftyp, AtomWithSize(41, "moov", W().zeros(32))})},
        {"64-bit size", Cat({ftyp, Atom64("moov", W().zeros(16), 0x7FFFFFF, true)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        auto parser = QT::MakeParser();
        QT::QTMovieRef movie;
        EXPECT_EQ(parser->Parse(file.UniPath(), movie), QT::kInvalidMovieError);
        EXPECT_FALSE(movie);
        EXPECT_EQ(StoredMoovBytes(parser), 0u);
    }

    // A moov that ends exactly at the end of the file is still read whole.
    TempFile whole(MovieFile(Moov({Trak(TrackParts())})));
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    ASSERT_EQ(parser->Parse(whole.UniPath(), movie), QT::kSuccess);
    EXPECT_EQ(StoredMoovBytes(parser), movie->GetMoovSize());
}

namespace {

// One video track whose frames share one common size and lie in one chunk at
// offset 100: stts, stsz and stsc of a few bytes declare `frames` of them.
// The track lasts `duration` (movie and media time scale 600).
Bytes OneChunkOfFrames(uint32_t frames, uint32_t frameDuration, uint32_t duration) {
    TrackParts p;
    p.tkhd = Tkhd(duration, 320, 240);
    p.mdhd = Mdhd(600, duration);
    p.stbl = {Stsd({VideoDescription()}), Stts({{frames, frameDuration}}), Stsc({{1, frames}}), StszCommon(10, frames),
              Stco({100})};
    return Moov({Trak(p)});
}

}  // namespace

// 20 bytes of sample tables declared 2^32 - 1 frames in one chunk; the frame
// index walked (and allocated) all of them: minutes and hundreds of
// gigabytes. Frames that the moov does not list one by one must fit in the
// file at their common size (here 10 bytes; the chunk's first frame has its
// chunk entry): the index ends where the file's bytes do.
TEST(FuzzRegression, FrameIndexDeliversNoMoreUnlistedFramesThanTheFileHolds) {
    const Bytes small = MovieFile(OneChunkOfFrames(0xFFFFFFFFu, 1, 600));
    for (uint32_t frames : {0xFFFFFFFFu, static_cast<uint32_t>(small.size() / 10 + 2)}) {
        for (uint32_t frameDuration : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << frames << " frames of duration " << frameDuration);
            const Bytes file = MovieFile(OneChunkOfFrames(frames, frameDuration, 600));
            auto r = ParseBytes(file);
            ASSERT_EQ(r.result, QT::kSuccess);
            auto track = r.movie->GetTrack(0);
            // The chunk at 100: the frames of 10 bytes that end in the file.
            const size_t inFile = (file.size() - 100) / 10;
            for (bool asMap : {false, true}) {
                for (bool wholeMedia : {false, true}) {
                    QT::VideoFrameMap map;
                    QT::VideoFrameList list;
                    EXPECT_EQ(track->GetVideoFrameIndex(asMap, wholeMedia, map, list), QT::kSuccess);
                    EXPECT_LE(map.size() + list.size(), inFile);
                    if (wholeMedia && !asMap) {
                        EXPECT_EQ(list.size(), inFile);
                    }
                }
            }
        }
    }

    // In a file long enough for them the frames are delivered: here the
    // presented range, the first 600 units, holds the first 600 frames of
    // duration 1 out of 2^20 (the hole makes the file 10 * (2^20 - 1) bytes).
    constexpr uint32_t kFrames = 1u << 20;
    const Bytes head = MovieFile(OneChunkOfFrames(kFrames, 1, 600));
    TempFile file(head, uint64_t(kFrames - 1) * 10 - head.size(), {});
    auto r = ParsePath(file.Path());
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    ASSERT_EQ(r.movie->GetTrack(0)->GetVideoFrameIndex(false, false, map, list), QT::kSuccess);
    ASSERT_EQ(list.size(), 600u);
    EXPECT_EQ(list[0].offset, 100u);
    EXPECT_EQ(list[599].offset, 100u + 599 * 10);
    EXPECT_EQ(list[599].size, 10u);
}
