// SPDX-License-Identifier: Apache-2.0
// The movie interface: slot table, identity, movie header fields, the
// bounding rectangle, track objects on demand, and the movie user data.
#include "HandStore.h"
#include "TestSupport.h"
#include "VtableSlot.h"

#include <gtest/gtest.h>

#include <string>

using namespace fixture;
using QT::MakeFourCC;

namespace {

Bytes TrackOfSize(uint32_t inWidth1616, uint32_t inHeight1616) {
    TrackParts parts;
    parts.tkhd = Patched(Tkhd(1200), 8 + 76, W().u32(inWidth1616).u32(inHeight1616));
    return Trak(parts);
}

}  // namespace

TEST(MovieInterface, SlotsAndSignaturesInHostOrder) {
    if (!kSlotsReadable) GTEST_SKIP() << "vtable offsets are read with the x86-64 Itanium ABI";
    using T = QT::IQTMovie;
    // clang-format off
#define SLOT(n, op, ...) SlotRow{#op, n, SlotOf<MemberOf<T, __VA_ARGS__>>(&T::op)}
    // clang-format on
    const SlotRow rows[] = {
        SLOT(0, AddRef, void()),
        SLOT(1, Release, void()),
        SLOT(3, QueryInterface, int32_t(const Kiln::GUID&, void**)),
        SLOT(4, GetBounds, void(QT::QTRect&)),
        SLOT(5, GetTrack, QT::QTTrackRef(uint64_t)),
        SLOT(6, GetTimeScale, uint32_t()),
        SLOT(7, GetDuration, uint32_t()),
        SLOT(8, GetTrackCount, uint32_t()),
        SLOT(9, GetPosterTime, uint32_t()),
        SLOT(10, GetMoovSize, uint64_t()),
        SLOT(11, GetUserDataCount, uint32_t()),
        SLOT(12, GetUserData, void(uint32_t, QT::BinaryData&, uint32_t&)),
        SLOT(13, FindUserData, bool(uint32_t, QT::BinaryData&)),
        SLOT(14, GetReference, QT::QTMovieRef()),
    };
#undef SLOT
    const long shift = rows[2].actual - 3;  // the destructor's entries (see the track's slot test)
    for (const SlotRow& row : rows) EXPECT_EQ(row.slot < 3 ? row.actual : row.actual - shift, row.slot) << row.name;
}

TEST(MovieInterface, QueryInterfaceAnswersMovieAndBaseOnly) {
    ParseResult r = ParseMoov(Moov({Trak(TrackParts())}));
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::IQTMovie* movie = r.movie.get();
    const struct {
        Kiln::GUID iid;
        int32_t result;
        bool same;
    } cases[] = {{QT::IID_IQTMovie, QT::kSuccess, true},
                 {Kiln::IID_KilnUnknown, QT::kSuccess, true},
                 {QT::IID_IQTTrack, QT::kNoInterfaceError, false}};
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(uintptr_t{1});
        EXPECT_EQ(movie->QueryInterface(c.iid, &out), c.result);
        EXPECT_EQ(out, c.same ? static_cast<void*>(movie) : nullptr);
        EXPECT_EQ(RefCountOf(movie), c.same ? 2 : 1);
        if (c.same) movie->Release();
    }
}

// --------------------------------------------------------- movie header

TEST(MovieHeader, FieldsAt20And24And88) {
    Bytes moov = Moov({Trak(TrackParts())});
    const size_t mvhd = OffsetOfAtom(moov, "mvhd");
    moov = Patched(moov, mvhd + 20, W().u8(0x00).u8(0x00).u8(0x02).u8(0x58).u32(0xFFFFFFFE));
    moov = Patched(moov, mvhd + 88, W().u32(0x80000001));
    ParseResult r = ParseMoov(moov);
    ASSERT_EQ(r.result, QT::kSuccess);
    EXPECT_EQ(r.movie->GetTimeScale(), 600u);
    EXPECT_EQ(r.movie->GetDuration(), 0xFFFFFFFEu);
    EXPECT_EQ(r.movie->GetPosterTime(), 0x80000001u);
    EXPECT_EQ(r.movie->GetMoovSize(), moov.size());
    EXPECT_EQ(r.movie->GetTrackCount(), 1u);
}

// A version-1 mvhd: 64-bit times and duration move every later field. A
// duration that does not fit the 32-bit slot saturates; tracks get the
// version-1 time scale.
TEST(MovieHeader, Version1FieldsAndSaturatedDuration) {
    const struct {
        uint64_t duration;
        uint32_t reported;
    } cases[] = {
        {1200, 1200}, {0xFFFFFFFFull, 0xFFFFFFFFu}, {0x1'0000'0000ull, 0xFFFFFFFFu}, {1ull << 62, 0xFFFFFFFFu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        TrackParts parts;
        parts.tkhd = Tkhd(4000000000u, 320, 240);
        const Bytes moov = Atom("moov", Cat({MvhdV1(2000000000, c.duration, 0x80000001), Trak(parts)}));
        ParseResult r = ParseMoov(moov);
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(r.movie->GetTimeScale(), 2000000000u);
        EXPECT_EQ(r.movie->GetDuration(), c.reported);
        EXPECT_EQ(r.movie->GetPosterTime(), 0x80000001u);
        // The track converts its duration (2 s at 2*10^9/s) to the media's 600/s.
        EXPECT_EQ(r.movie->GetTrack(0)->GetTrackDurationInMediaTimeScale(), 1200u);
    }
}

// An mvhd that starts less than 92 bytes before the end of the moov bytes
// (here the store holds exactly these bytes): fields inside the bytes are
// read, fields past their end read as 0, and nothing past them is touched.
TEST(MovieHeader, FieldsPastTheMoovEndReadAsZero) {
    const Bytes mvhd = Mvhd(600, 1200, 77);
    const struct {
        size_t kept;  // bytes of the mvhd that lie inside the moov bytes
        uint32_t timeScale, duration, poster;
    } cases[] = {{mvhd.size(), 600, 1200, 77},
                 {92, 600, 1200, 77},
                 {91, 600, 1200, 0},
                 {28, 600, 1200, 0},
                 {27, 600, 0, 0},
                 {22, 0, 0, 0},
                 {0, 0, 0, 0}};
    for (const auto& c : cases) {
        const Bytes head = Atom("free", W().zeros(3));
        const Bytes moov = Cat({head, Bytes(mvhd.begin(), mvhd.begin() + static_cast<std::ptrdiff_t>(c.kept))});
        HandStore store(moov);
        store.Finish(c.kept ? store.At(head.size()) : nullptr, {});
        QT::QTMovie* movie = nullptr;
        QT::QTMovieRef ref = QT::QTMovie::Create(&movie);
        movie->SetMooVAtom(store.Ref());
        EXPECT_EQ(ref->GetTimeScale(), c.timeScale) << c.kept;
        EXPECT_EQ(ref->GetDuration(), c.duration) << c.kept;
        EXPECT_EQ(ref->GetPosterTime(), c.poster) << c.kept;
        EXPECT_EQ(ref->GetMoovSize(), moov.size()) << c.kept;
    }
}

// --------------------------------------------------------------- bounds

// The union of the track rectangles and the point (0, 0). A track's left and
// top are always 0, so a negative track right or bottom (a negative width)
// never leaves the union: the (0, 0) start holds it.
TEST(MovieBounds, UnionOfTrackRectanglesAndTheOrigin) {
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;  // 16.16 width, height per track
        QT::QTRect expected;
    } cases[] = {
        {"640x480 and 320x240", {{640u << 16, 480u << 16}, {320u << 16, 240u << 16}}, {0, 0, 640, 480}},
        {"wide and tall", {{640u << 16, 10u << 16}, {20u << 16, 480u << 16}}, {0, 0, 640, 480}},
        {"a negative width", {{0xFFF60000, 0xFFF60000}}, {0, 0, 0, 0}},
        {"negative and positive", {{0xFFF60000, 100u << 16}, {200u << 16, 0xFF000000}}, {0, 0, 200, 100}},
        {"sound track of size 0", {{0, 0}, {320u << 16, 240u << 16}}, {0, 0, 320, 240}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> traks;
        for (const auto& s : c.sizes) traks.push_back(TrackOfSize(s.first, s.second));
        ParseResult r = ParseMoov(Moov(traks));
        ASSERT_EQ(r.result, QT::kSuccess) << c.name;
        ASSERT_EQ(r.movie->GetTrackCount(), c.sizes.size()) << c.name;
        QT::QTRect bounds;
        bounds.left = bounds.top = bounds.right = bounds.bottom = 99;
        r.movie->GetBounds(bounds);
        EXPECT_EQ(bounds.left, c.expected.left) << c.name;
        EXPECT_EQ(bounds.top, c.expected.top) << c.name;
        EXPECT_EQ(bounds.right, c.expected.right) << c.name;
        EXPECT_EQ(bounds.bottom, c.expected.bottom) << c.name;
        EXPECT_EQ(RefCountOf(r.movie.get()), 1) << c.name;  // every track made for the union is gone
    }
}

// A parse refuses a movie without tracks; a store filled by hand has none.
TEST(MovieBounds, NoTracksGiveZeros) {
    HandStore store(Mvhd(600, 1200));
    store.Finish(store.At(0), {});
    QT::QTMovie* movie = nullptr;
    QT::QTMovieRef ref = QT::QTMovie::Create(&movie);
    movie->SetMooVAtom(store.Ref());
    EXPECT_EQ(ref->GetTrackCount(), 0u);
    QT::QTRect bounds;
    bounds.left = bounds.top = bounds.right = bounds.bottom = 99;
    ref->GetBounds(bounds);
    EXPECT_EQ(bounds.left, 0);
    EXPECT_EQ(bounds.top, 0);
    EXPECT_EQ(bounds.right, 0);
    EXPECT_EQ(bounds.bottom, 0);
}

// ---------------------------------------------------------------- tracks

TEST(MovieTracks, EveryCallMakesANewTrackOverTheSameRecord) {
    TrackParts second;
    second.tkhd = Tkhd(900, 10, 20);
    ParseResult r = ParseMoov(Moov({Trak(TrackParts()), Trak(second)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    const QT::QTMooVAtomRef& store = AsMovie(r.movie)->GetMooVAtom();
    const int32_t owners = store.UseCount();

    QT::QTTrackRef a = r.movie->GetTrack(0);
    QT::QTTrackRef b = r.movie->GetTrack(0);
    QT::QTTrackRef c = r.movie->GetTrack(1);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->GetTrackDuration(), 1200u);
    EXPECT_EQ(b->GetTrackDuration(), 1200u);
    EXPECT_EQ(c->GetTrackDuration(), 900u);
    EXPECT_EQ(RefCountOf(a.get()), 1);  // the movie keeps none of them
    EXPECT_EQ(store.UseCount(), owners + 3);

    a.Reset();
    EXPECT_EQ(store.UseCount(), owners + 2);
}

TEST(MovieTracks, IndexAtOrPastTheCountGivesAnEmptyReference) {
    ParseResult r = ParseMoov(Moov({Trak(TrackParts())}));
    ASSERT_EQ(r.result, QT::kSuccess);
    const QT::QTMooVAtomRef& store = AsMovie(r.movie)->GetMooVAtom();
    const int32_t owners = store.UseCount();
    {
        ContractRecorder contracts;
        for (uint64_t index : {uint64_t{1}, uint64_t{2}, uint64_t{1} << 32}) {  // 2^32 is not cut to 0
            QT::QTTrackRef track = r.movie->GetTrack(index);
            EXPECT_FALSE(track) << index;
        }
        EXPECT_EQ(contracts.Conditions(), std::vector<std::string>(3, "inWhichTrack < GetTrackCount()"));
        EXPECT_EQ(contracts.Reports()[0].file, "QTMovie.cpp");
        EXPECT_EQ(store.UseCount(), owners);
    }
    EXPECT_THROW(r.movie->GetTrack(1), tessel::ContractViolation);
}

TEST(MovieTracks, TrackOutlivesMovieAndParser) {
    QT::QTTrackRef track;
    {
        ParseResult r = ParseMoov(Moov({Trak(TrackParts())}));
        ASSERT_EQ(r.result, QT::kSuccess);
        track = r.movie->GetTrack(0);
    }
    ASSERT_TRUE(track);
    EXPECT_EQ(track->GetTrackDuration(), 1200u);
    EXPECT_EQ(track->GetTrackMediaType(), QT::kVideoMediaType);
    EXPECT_EQ(track->GetEditSampleCount(), 2u);
}

// ------------------------------------------------------------- user data

TEST(MovieUserData, ForwardedToTheStore) {
    const Bytes udta = Udta({{"name", {}}, {"name", {'a', 'b', 'c'}}, {"auth", {'z'}}});
    TrackParts parts;
    parts.afterStbl = Udta({{"trak", {'t'}}});
    ParseResult r = ParseMoov(Moov({Trak(parts)}, udta));
    ASSERT_EQ(r.result, QT::kSuccess);
    ASSERT_EQ(r.movie->GetUserDataCount(), 3u);

    QT::BinaryData data;
    uint32_t type = 0;
    r.movie->GetUserData(2, data, type);
    EXPECT_EQ(type, MakeFourCC("auth"));
    ASSERT_EQ(data.Size(), 1u);
    EXPECT_EQ(data.Data()[0], 'z');

    QT::BinaryData found;
    ASSERT_TRUE(r.movie->FindUserData(MakeFourCC("name"), found));
    EXPECT_EQ(std::string(found.Data(), found.Data() + found.Size()), "abc");
    EXPECT_FALSE(r.movie->FindUserData(MakeFourCC("trak"), found));  // the track's item is not the movie's
    EXPECT_EQ(found.Size(), 3u);

    ContractRecorder contracts;
    type = 7;
    r.movie->GetUserData(3, data, type);
    EXPECT_EQ(contracts.Conditions(), std::vector<std::string>{"inIndex < GetUserDataCount()"});
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(data.Data()[0], 'z');
}
