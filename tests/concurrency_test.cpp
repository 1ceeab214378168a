// SPDX-License-Identifier: Apache-2.0
// A movie and its tracks used from several threads at once: track objects
// made and released on any thread, every general query, the first calls of
// the two count caches racing on one track, and the last reference of the
// movie, a track or the store dropped on a worker thread. Run under the
// thread sanitizer to prove the absence of data races.
#include "HandStore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

using namespace fixture;
using QT::MakeFourCC;

namespace {

constexpr int kThreads = 6;

// Everything a track's general queries answer.
struct Snapshot {
    QT::FourCC mediaType = 0;
    int32_t right = 0, bottom = 0;
    bool enabled = false;
    uint32_t duration = 0;
    int32_t mediaTimeScale = 0;
    uint64_t editDuration = 0, durationInMediaScale = 0;
    uint32_t descriptions = 0, editSamples = 0, totalSamples = 0;
    bool simple = false, edited = false, sdtpAndCtts = false, earlierDisplay = false, selfContained = false;
    QT::FourCC dataReference = 0;
    bool identity = false, userData = false;
    uint64_t userDataSize = 0;

    auto Tie() const {
        return std::tie(mediaType, right, bottom, enabled, duration, mediaTimeScale, editDuration, durationInMediaScale,
                        descriptions, editSamples, totalSamples, simple, edited, sdtpAndCtts, earlierDisplay,
                        selfContained, dataReference, identity, userData, userDataSize);
    }
    bool operator==(const Snapshot& inOther) const { return Tie() == inOther.Tie(); }
};

// The cache-filling counts are asked first, so that on a fresh track they
// race with the other threads' first calls.
Snapshot Take(const QT::QTTrackRef& inTrack) {
    Snapshot s;
    s.editSamples = inTrack->GetEditSampleCount();
    s.totalSamples = AsTrack(inTrack)->GetTotalSampleCount();
    s.mediaType = inTrack->GetTrackMediaType();
    QT::QTRect r;
    inTrack->GetTrackBounds(r);
    s.right = r.right;
    s.bottom = r.bottom;
    s.enabled = inTrack->IsTrackEnabled();
    s.duration = inTrack->GetTrackDuration();
    s.mediaTimeScale = inTrack->GetMediaTimeScale();
    s.editDuration = inTrack->GetEditDuration();
    s.durationInMediaScale = inTrack->GetTrackDurationInMediaTimeScale();
    s.descriptions = inTrack->GetSampleDescriptionCount();
    s.simple = inTrack->IsEditListSimple();
    s.edited = inTrack->IsTrackEdited();
    s.sdtpAndCtts = inTrack->HasSdtpAndCtts();
    s.earlierDisplay = inTrack->HasEarlierDisplayTimesAllowed();
    s.selfContained = inTrack->IsSelfContained();
    s.dataReference = inTrack->GetDataReferenceType();
    s.identity = inTrack->IsMatrixIdentity();
    QT::BinaryData data;
    s.userData = inTrack->FindUserData(MakeFourCC("name"), data);
    s.userDataSize = data.Size();
    return s;
}

// Three different tracks: a video track with an edit at 105 and frame
// dependency tables (composition offsets of 10, so that its presented range
// is a span found on first use: 21 frames either way), a sound track with an
// edit at 4800, and a track with two edits.
Bytes ThreeTrackMoov() {
    TrackParts video;
    video.tkhd = Tkhd(200, 640, 480);
    video.mdhd = Mdhd(600, 1000);
    video.edts = Edts({{200, 105}});
    video.stbl[1] = Stts({{100, 10}});
    video.stbl.push_back(Ctts({{100, 10}}));
    video.stbl.push_back(Sdtp({0x20, 0x60}));
    video.afterStbl = Udta({{"name", {'v', 'i', 'd'}}});

    TrackParts sound;
    sound.tkhd = Tkhd(600, 0, 0);
    sound.mdhd = Mdhd(48000, 96000);
    sound.hdlr = Hdlr("soun");
    sound.mediaHeader = FullAtom("smhd", 0, 0, W().u32(0));
    sound.edts = Edts({{600, 4800}});
    sound.stbl[0] = Stsd({SoundDescription()});
    sound.stbl[1] = Stts({{96000, 1}});

    TrackParts twoEdits;
    twoEdits.edts = Edts({{600, 0}, {600, 600}});
    twoEdits.stbl[1] = Stts({{4, 300}});
    return Moov({Trak(video), Trak(sound), Trak(twoEdits)});
}

// Releases the references in an order that depends on the thread.
void ReleaseRotated(std::vector<QT::QTTrackRef>& ioTracks, int inThread) {
    const size_t n = ioTracks.size();
    for (size_t i = 0; i < n; ++i) ioTracks[(i + static_cast<size_t>(inThread)) % n].Reset();
}

}  // namespace

TEST(Concurrency, MovieAndTracksFromManyThreads) {
    ParseResult r = ParseMoov(ThreeTrackMoov());
    ASSERT_EQ(r.result, QT::kSuccess);
    const uint32_t count = r.movie->GetTrackCount();
    ASSERT_EQ(count, 3u);

    // The answers, from tracks used on this thread only.
    std::vector<Snapshot> expected;
    for (uint32_t i = 0; i < count; ++i) expected.push_back(Take(r.movie->GetTrack(i)));
    ASSERT_EQ(expected[0].editSamples, 21u);
    ASSERT_EQ(expected[1].editSamples, 48000u);
    ASSERT_EQ(expected[2].editSamples, 4u);
    QT::QTRect expectedBounds;
    r.movie->GetBounds(expectedBounds);

    // Fresh tracks shared by every thread: their caches are still empty, so
    // the threads' first count queries race on them.
    std::vector<QT::QTTrackRef> shared;
    for (uint32_t i = 0; i < count; ++i) shared.push_back(r.movie->GetTrack(i));

    std::atomic<int> waiting{kThreads};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread owns copies of the references, taken here.
        threads.emplace_back([&, t, movie = r.movie, tracks = shared]() mutable {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (uint32_t i = 0; i < count; ++i)
                if (!(Take(tracks[(i + static_cast<uint32_t>(t)) % count]) == expected[(i + t) % count]))
                    mismatches.fetch_add(1);
            for (int round = 0; round < 40; ++round) {
                const uint32_t index = static_cast<uint32_t>(round + t) % movie->GetTrackCount();
                QT::QTTrackRef own = movie->GetTrack(index);
                if (!(Take(own) == expected[index])) mismatches.fetch_add(1);
                QT::QTRect bounds;
                movie->GetBounds(bounds);
                if (bounds.right != expectedBounds.right || bounds.bottom != expectedBounds.bottom)
                    mismatches.fetch_add(1);
                if (movie->GetTimeScale() != 600 || movie->GetDuration() != 1200 || movie->GetPosterTime() != 0)
                    mismatches.fetch_add(1);
                QT::QTTrackRef again = own->GetReference();
                if (t % 2) own.Reset();  // release order differs between threads
            }
            if (t % 2) {
                movie.Reset();
                ReleaseRotated(tracks, t);
            } else {
                ReleaseRotated(tracks, t);
                movie.Reset();
            }
        });
    }
    // This thread lets go at once: the last references are the workers'.
    const QT::QTMooVAtomRef* store = &AsMovie(r.movie)->GetMooVAtom();
    QT::QTMooVAtomRef watch = *store;
    r.movie.Reset();
    shared.clear();
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(watch.UseCount(), 1);  // every movie and track reference went, on some thread
}

// Many fresh tracks, each with its two count caches filled by racing first
// calls from several threads; every thread sees the one right count.
TEST(Concurrency, FirstCountQueriesRaceOnOneTrack) {
    ParseResult r = ParseMoov(ThreeTrackMoov());
    ASSERT_EQ(r.result, QT::kSuccess);
    for (int round = 0; round < 30; ++round) {
        const uint32_t index = static_cast<uint32_t>(round) % 3;
        const uint32_t editSamples[] = {21, 48000, 4};
        const uint32_t totalSamples[] = {100, 96000, 4};
        QT::QTTrackRef track = r.movie->GetTrack(index);
        std::atomic<int> waiting{kThreads};
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t, mine = track]() mutable {
                waiting.fetch_sub(1);
                while (waiting.load() > 0) std::this_thread::yield();
                const bool countsFirst = t % 2 == 0;
                const uint32_t total = countsFirst ? AsTrack(mine)->GetTotalSampleCount() : 0;
                if (mine->GetEditSampleCount() != editSamples[index]) mismatches.fetch_add(1);
                if (AsTrack(mine)->GetTotalSampleCount() != totalSamples[index]) mismatches.fetch_add(1);
                if (countsFirst && total != totalSamples[index]) mismatches.fetch_add(1);
                mine.Reset();
            });
        }
        track.Reset();  // the last reference goes on a worker
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(mismatches.load(), 0) << round;
    }
}
