// SPDX-License-Identifier: Apache-2.0
// The movie atom store, its shared reference, BinaryData payload copies, and
// how long the store lives once a parse has handed it out.
#include "Moovex.h"
#include "MoovexAPI.h"
#include "QTMooVAtom.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fixture;

namespace {

// The length comes from Size(), so a payload with zero bytes in it is compared whole and not cut
// at the first one.
std::string Text(const QT::BinaryData& inData) {
    return inData.IsEmpty() ? std::string() : std::string(inData.Data(), inData.Data() + inData.Size());
}

// A store whose moov bytes are `inBytes` and whose movie user data entries
// are (type, offset, size) into them.
struct StoreWithUserData {
    struct Item {
        uint32_t type;
        uint64_t offset;
        uint32_t size;
    };
    // The order matters: the entries point into the store's own buffer, so it is sized and filled
    // before the first address is taken, and it must not be resized afterwards. Offsets and sizes
    // are not checked here; a test must keep them within `inBytes`.
    StoreWithUserData(const Bytes& inBytes, std::initializer_list<Item> inItems) {
        ref.Reset(new QT::QTMooVAtom());
        ref->ResizeMoovData(static_cast<uint32_t>(inBytes.size()));
        std::memcpy(ref->GetMoovData(), inBytes.data(), inBytes.size());
        QT::UserDataList list;
        for (const Item& i : inItems) list.push_back({i.type, ref->GetMoovData() + i.offset, i.size});
        // SetParseResults empties the lists it is given, so even "no tracks" needs a variable that
        // can be changed.
        QT::TrackList none;
        ref->SetParseResults(ref->GetMoovData(), none, list);
    }
    QT::QTMooVAtomRef ref;
};

constexpr uint32_t kName = QT::MakeFourCC("name");

TEST(Store, NewStoreIsEmpty) {
    QT::QTMooVAtom store;
    EXPECT_EQ(store.GetMoovSize(), 0u);
    EXPECT_EQ(store.GetMoovData(), nullptr);
    EXPECT_EQ(store.GetMovieHeader(), nullptr);
    EXPECT_EQ(store.GetTrackCount(), 0u);
    EXPECT_EQ(store.GetUserDataCount(), 0u);
}

TEST(Store, ResizeMoovDataGrowsWithZerosAndShrinksByDroppingTheTail) {
    QT::QTMooVAtom store;
    ASSERT_TRUE(store.ResizeMoovData(4));
    std::memcpy(store.GetMoovData(), "abcd", 4);
    // Growing must carry the first four bytes over. The comparison names its length, 8, because
    // the expected text holds zeros that would end a C string.
    ASSERT_TRUE(store.ResizeMoovData(8));
    EXPECT_EQ(std::memcmp(store.GetMoovData(), "abcd\0\0\0\0", 8), 0);
    ASSERT_TRUE(store.ResizeMoovData(2));
    EXPECT_EQ(store.GetMoovSize(), 2u);
    EXPECT_EQ(std::memcmp(store.GetMoovData(), "ab", 2), 0);
    // Size zero is a success, not a failed allocation; the null data pointer alone would not tell
    // the two apart.
    ASSERT_TRUE(store.ResizeMoovData(0));
    EXPECT_EQ(store.GetMoovData(), nullptr);
}

TEST(Store, SetParseResultsCopiesTheListsAndEmptiesTheGivenOnes) {
    QT::QTMooVAtom store;
    store.ResizeMoovData(64);
    // Taken after the resize, since sizing can move the buffer. The atoms below are bare addresses
    // within the 64 bytes; the test compares pointers and never needs real atom contents there.
    const uint8_t* base = store.GetMoovData();
    QT::TrackList tracks(2);
    tracks[1].tkhd = base + 16;
    tracks[1].editList = {base + 20, base + 32};
    tracks[1].userData = {{kName, base + 48, 3}};
    QT::UserDataList movieData = {{kName, base + 40, 2}};
    store.SetParseResults(base + 8, tracks, movieData);

    // Zero capacity shows that the storage has left the caller's lists too; a plain clear() would
    // empty them but normally keep it.
    EXPECT_TRUE(tracks.empty() && tracks.capacity() == 0);
    EXPECT_TRUE(movieData.empty() && movieData.capacity() == 0);
    EXPECT_EQ(store.GetMovieHeader(), base + 8);
    ASSERT_EQ(store.GetTrackCount(), 2u);
    EXPECT_EQ(store.GetTrackAtoms(1).tkhd, base + 16);
    EXPECT_EQ(store.GetTrackAtoms(1).editList, (std::vector<const uint8_t*>{base + 20, base + 32}));
    ASSERT_EQ(store.GetTrackAtoms(1).userData.size(), 1u);
    EXPECT_EQ(store.GetTrackAtoms(1).userData[0].data, base + 48);
    EXPECT_EQ(store.GetUserDataCount(), 1u);
}

// Past the track list there is no record: after the report the caller gets
// an empty record, every atom absent, and nothing outside the list is read.
TEST(Store, GetTrackAtomsPastTheCount) {
    QT::QTMooVAtom store;
    store.ResizeMoovData(16);
    QT::TrackList tracks(1);
    tracks[0].tkhd = store.GetMoovData() + 8;
    QT::UserDataList none;
    store.SetParseResults(nullptr, tracks, none);
    {
        // While a recorder lives, a broken contract is noted and the call goes on, which lets the
        // returned record be examined. Its block ends before the last check, where the same kind
        // of violation has to throw.
        ContractRecorder contracts;
        const QT::TrackAtoms& r = store.GetTrackAtoms(1);
        EXPECT_EQ(contracts.Conditions(), std::vector<std::string>{"inIndex < GetTrackCount()"});
        EXPECT_TRUE(!r.tkhd && !r.stsd && !r.stco && !r.co64 && r.editList.empty() && r.userData.empty());
    }
    EXPECT_THROW(store.GetTrackAtoms(UINT64_MAX), tessel::ContractViolation);
}

TEST(Store, GetUserDataCopiesThePayload) {
    // "abc" starts at offset 2 and "xy" at 7, with three zeros behind it. Entry 1 must therefore
    // give exactly two bytes: a wrong offset or a copy that runs on would change the text.
    StoreWithUserData s(W().str("..abc..xy").zeros(3), {{kName, 2, 3}, {QT::MakeFourCC("cmt "), 7, 2}});
    QT::BinaryData data;
    uint32_t type = 0;
    s.ref->GetUserData(1, data, type);
    EXPECT_EQ(type, QT::MakeFourCC("cmt "));
    EXPECT_EQ(Text(data), "xy");
    EXPECT_NE(data.Data(), s.ref->GetMoovData() + 7);  // a copy, not a pointer into the moov bytes
}

TEST(Store, GetUserDataAtTheCountLeavesBothOutputsUntouched) {
    StoreWithUserData s(W().str("abc"), {{kName, 0, 3}});
    // Both outputs start with values the store does not hold, so any write on the refused path
    // shows. The bytes come from a temporary that is gone after this statement, so `data` has to
    // own a copy.
    QT::BinaryData data(W().str("old").b.data(), 3);
    uint32_t type = 7;
    ContractRecorder contracts;
    s.ref->GetUserData(1, data, type);
    EXPECT_EQ(contracts.Conditions(), std::vector<std::string>{"inIndex < GetUserDataCount()"});
    EXPECT_EQ(Text(data), "old");
    EXPECT_EQ(type, 7u);
}

// An entry with an empty payload has a data pointer that is never null, so
// copying it out reports the BinaryData condition.
TEST(Store, GetUserDataOfAnEmptyPayloadReportsTheBinaryDataCondition) {
    StoreWithUserData s(W().str("abc"), {{kName, 0, 0}});
    QT::BinaryData data;
    uint32_t type = 0;
    ContractRecorder contracts;
    s.ref->GetUserData(0, data, type);
    // This has to stop the test on a mismatch, because the next line reads the first report and
    // there may be none.
    ASSERT_EQ(contracts.Conditions(), std::vector<std::string>{"(inData == NULL) || (inSize > 0)"});
    EXPECT_EQ(contracts.Reports()[0].file, "BinaryData.h");
    // The type is delivered although the payload was reported, so a filled type does not prove
    // that data came with it.
    EXPECT_EQ(type, kName);
}

TEST(Store, FindUserDataSkipsEmptyPayloadsAndLeavesTheOutputWhenNothingMatches) {
    // Both entries have the same type and differ only in size. No recorder is active, so an
    // attempt to copy the first, empty one would throw instead of passing unnoticed.
    StoreWithUserData s(W().str("abc"), {{kName, 0, 0}, {kName, 0, 3}});
    QT::BinaryData data;
    ASSERT_TRUE(s.ref->FindUserData(kName, data));
    EXPECT_EQ(Text(data), "abc");
    EXPECT_FALSE(s.ref->FindUserData(QT::MakeFourCC("none"), data));
    EXPECT_EQ(Text(data), "abc");
}

// The switch is static and outlives a test. Clearing it in the destructor covers an early exit as
// well; left on, it would make allocations in later tests fail.
struct FailingRecycler {
    FailingRecycler() { tessel::utility::MemoryRecycler::SetFailAllocations(true); }
    ~FailingRecycler() { tessel::utility::MemoryRecycler::SetFailAllocations(false); }
};

TEST(Store, WithoutRecycledBytesTheCopyIsEmptyAndFindStillSucceeds) {
    StoreWithUserData s(W().str("abc"), {{kName, 0, 3}});
    QT::BinaryData data(W().str("old").b.data(), 3);
    uint32_t type = 0;
    // Declared after the store and `data`, which still need working allocations. From here to the
    // end of the test the copies get no memory.
    FailingRecycler failing;
    // True means that a matching entry exists, not that its bytes arrived. A caller has to look at
    // IsEmpty() as well. The old content is gone too, unlike in a search that matches nothing.
    EXPECT_TRUE(s.ref->FindUserData(kName, data));
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(data.Size(), 0u);
    data = QT::BinaryData(W().str("old").b.data(), 3);
    EXPECT_TRUE(data.IsEmpty());
    s.ref->GetUserData(0, data, type);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(type, kName);
}

TEST(BinaryData, NullDataIsEmptyAndCopiesShareTheBlock) {
    ContractRecorder contracts;
    // The condition asks for a size above zero only when the pointer is not null, so null with
    // size 5 passes without a report and the size is ignored.
    EXPECT_TRUE(QT::BinaryData(nullptr, 5).IsEmpty());
    EXPECT_EQ(contracts.Count(), 0u);

    const Bytes abc = W().str("abc");
    QT::BinaryData a(abc.data(), abc.size());
    {
        QT::BinaryData b = a;
        EXPECT_EQ(b.Data(), a.Data());
        EXPECT_EQ(a.UseCount(), 2);
        // Assigning an empty object gives up the share at once: the count falls from 2 to 1 while
        // `b` is still in scope.
        b = QT::BinaryData();
        EXPECT_EQ(a.UseCount(), 1);
    }
    EXPECT_EQ(Text(a), "abc");
}

TEST(BinaryData, DataWithSizeZeroIsAContractViolation) {
    const uint8_t byte = 1;
    EXPECT_THROW(QT::BinaryData(&byte, 0), tessel::ContractViolation);
}

// ---- QTMooVAtomRef

TEST(StoreRef, CountsAreShared) {
    QT::QTMooVAtomRef a;
    EXPECT_FALSE(a);
    EXPECT_EQ(a.UseCount(), 0);
    a.Reset(new QT::QTMooVAtom());
    EXPECT_EQ(a.UseCount(), 1);

    QT::QTMooVAtomRef b = a;
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(a.UseCount(), 2);

    QT::QTMooVAtomRef c;
    c.Reset(new QT::QTMooVAtom());
    QT::QTMooVAtomRef d = c;
    // The holders of the first store are now `a`, `b` and `c`, which makes 3.
    c = a;  // c's old store keeps d's share only
    EXPECT_EQ(a.UseCount(), 3);
    EXPECT_EQ(d.UseCount(), 1);

    // Assigning a reference to itself must not change the count. Dropping the old share before
    // taking the new one could destroy a store that has a single holder.
    const QT::QTMooVAtomRef& self = c;
    c = self;
    EXPECT_EQ(a.UseCount(), 3);

    b.Release();
    EXPECT_FALSE(b);
    EXPECT_EQ(a.UseCount(), 2);
    // Resetting to a new store releases the share held before.
    c.Reset(new QT::QTMooVAtom());
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(c.UseCount(), 1);
    // Resetting to null ends the share like Release(), and an empty reference counts 0, not 1.
    c.Reset(nullptr);
    EXPECT_FALSE(c);
    EXPECT_EQ(c.UseCount(), 0);
}

// ---- Lifetime across the parser, the movie and the tracks

TEST(StoreLifetime, ATrackKeepsTheStoreAfterParserAndMovieAreGone) {
    TrackParts parts;
    parts.afterStbl = Udta({{"name", W().str("abc")}});
    TempFile file(MovieFile(Moov({Trak(parts)})));
    QT::QTTrackRef track;
    {
        auto parser = QT::MakeParser();
        QT::QTMovieRef movie;
        ASSERT_EQ(parser->Parse(file.UniPath(), movie), QT::kSuccess);
        track = movie->GetTrack(0);
        // Three shares exist while parser, movie and track are alive. Leaving the block destroys
        // the first two objects, so the reads after it depend on what the track holds.
        EXPECT_EQ(static_cast<QT::Moovex*>(parser.get())->GetStore().UseCount(), 3);
    }
    EXPECT_EQ(RefCountOf(track.get()), 1);
    EXPECT_EQ(track->GetTrackMediaType(), QT::kVideoMediaType);
    EXPECT_EQ(track->GetMediaTimeScale(), 600);
    QT::BinaryData name;
    // The payload is copied out of the moov bytes at this moment, so getting "abc" shows that the
    // buffer itself survived, not just the track object.
    ASSERT_TRUE(track->FindUserData(kName, name));
    EXPECT_EQ(Text(name), "abc");
}

}  // namespace
