// SPDX-License-Identifier: Apache-2.0
// Interface objects: identifiers, QueryInterface, InterfaceRef, GetReference
// and reference counts under concurrent use.
#include "IMoovex.h"
#include "IQTTrack.h"
#include "MoovexAPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace fixture;

namespace {

// The identifiers, as the 16 bytes of the usual little-endian GUID layout.
TEST(InterfaceIds, HaveTheirValuesInGuidLayout) {
    struct Id {
        const Kiln::GUID& id;
        std::vector<uint8_t> bytes;
    };
    // The bytes are the first three fields reversed and the last eight in written order: 4F9CB3F7
    // becomes F7 B3 9C 4F, C5DF becomes DF C5, and B5A5 stays B5 A5.
    const Id ids[] = {
        {Kiln::IID_KilnUnknown,  // {4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9}
         {0xF7, 0xB3, 0x9C, 0x4F, 0xDF, 0xC5, 0x33, 0x4F, 0xB5, 0xA5, 0x78, 0x4C, 0xDF, 0x9C, 0x3F, 0xB9}},
        {QT::IID_IQTMovie,  // {1FA23163-C2F7-4A0D-A2C4-70B23DA666A0}
         {0x63, 0x31, 0xA2, 0x1F, 0xF7, 0xC2, 0x0D, 0x4A, 0xA2, 0xC4, 0x70, 0xB2, 0x3D, 0xA6, 0x66, 0xA0}},
        {QT::IID_IQTTrack,  // {7C41BCE7-8AA3-4360-B8A8-601ED8E8A7CA}
         {0xE7, 0xBC, 0x41, 0x7C, 0xA3, 0x8A, 0x60, 0x43, 0xB8, 0xA8, 0x60, 0x1E, 0xD8, 0xE8, 0xA7, 0xCA}},
    };
    for (const Id& i : ids) {
        // Reads the identifier's own memory through the reference in Id, so field order and
        // padding are checked along with the values.
        const auto* p = reinterpret_cast<const uint8_t*>(&i.id);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 16), i.bytes);
    }
    // Because the two identifiers are equal, a parser also answers a query for IID_IQTMovie, which
    // the tests below rely on.
    EXPECT_TRUE(QT::IID_IMoovex == QT::IID_IQTMovie);
    static_assert(sizeof(QT::QTMovieRef) == 8, "an interface reference is one pointer");
}

// A parser, a movie and a track of one parse, kept alive for a test.
class Objects : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use all three
    // references without checking them.
    void SetUp() override {
        mFile = std::make_unique<TempFile>(MovieFile(Moov({Trak(TrackParts())})));
        mParser = QT::MakeParser();
        ASSERT_EQ(mParser->Parse(mFile->UniPath(), mMovie), QT::kSuccess);
        mTrack = mMovie->GetTrack(0);
        ASSERT_TRUE(mTrack);
    }

    // Members are destroyed in reverse order, so the track, movie and parser are gone before the
    // file object.
    std::unique_ptr<TempFile> mFile;
    QT::MoovexRef mParser;
    QT::QTMovieRef mMovie;
    QT::QTTrackRef mTrack;
};

TEST_F(Objects, QueryInterface) {
    struct Object {
        const char* name;
        Kiln::KilnUnknown* object;
        std::function<int32_t()> count;
    };
    // get() adds no reference, and each call of the lambda takes a fresh reading, so counts before
    // and after a query can be compared.
    const Object parser{"parser", mParser.get(), [this] { return RefCountOf(mParser.get()); }};
    const Object movie{"movie", mMovie.get(), [this] { return RefCountOf(mMovie.get()); }};
    const Object track{"track", mTrack.get(), [this] { return RefCountOf(mTrack.get()); }};
    struct Query {
        const Object& on;
        const Kiln::GUID& id;
        bool answered;
    };
    const Query queries[] = {
        {parser, Kiln::IID_KilnUnknown, true}, {parser, QT::IID_IMoovex, true},      {parser, QT::IID_IQTMovie, true},
        {parser, QT::IID_IQTTrack, false},     {movie, Kiln::IID_KilnUnknown, true}, {movie, QT::IID_IMoovex, true},
        {movie, QT::IID_IQTTrack, false},      {track, Kiln::IID_KilnUnknown, true}, {track, QT::IID_IQTTrack, true},
        {track, QT::IID_IQTMovie, false},
    };
    for (const Query& q : queries) {
        // Subtracting the array start gives the row index, which needs the loop to bind by
        // reference; the last row reads "track refuses #9".
        SCOPED_TRACE(q.on.name + std::string(q.answered ? " answers" : " refuses") + " #" +
                     std::to_string(&q - queries));
        const int32_t before = q.on.count();
        void* out = &out;  // not null: a refusal must clear it
        const int32_t result = q.on.object->QueryInterface(q.id, &out);
        if (q.answered) {
            EXPECT_EQ(result, QT::kSuccess);
            EXPECT_EQ(out, static_cast<void*>(q.on.object));  // the object itself, no adjustment
            EXPECT_EQ(q.on.count(), before + 1);
            // A successful query leaves the caller owning one reference. It is dropped here
            // because several rows share one object and the next must start from the same count.
            static_cast<Kiln::KilnUnknown*>(out)->Release();
        } else {
            EXPECT_EQ(result, QT::kNoInterfaceError);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(q.on.count(), before);
        }
    }
}

TEST_F(Objects, GetReferenceAddsOne) {
    EXPECT_EQ(RefCountOf(mParser.get()), 1);
    // The returned reference owns its count and lives to the end of the test, so the reading stays
    // at 2.
    QT::MoovexRef parser = mParser->GetReference();
    EXPECT_EQ(parser.get(), mParser.get());
    EXPECT_EQ(RefCountOf(mParser.get()), 2);

    EXPECT_EQ(RefCountOf(mMovie.get()), 1);
    QT::QTMovieRef movie = mMovie->GetReference();
    EXPECT_EQ(RefCountOf(mMovie.get()), 2);

    EXPECT_EQ(RefCountOf(mTrack.get()), 1);
    QT::QTTrackRef track = mTrack->GetReference();
    EXPECT_EQ(RefCountOf(mTrack.get()), 2);
}

TEST_F(Objects, InterfaceRefCopiesAssignmentAndConversion) {
    QT::QTMovieRef& self = mMovie;
    // The object has a single owner here: releasing the old pointer before taking the new one
    // would drop the count from 1 to 0 and destroy it.
    mMovie = self;
    EXPECT_EQ(RefCountOf(mMovie.get()), 1);
    EXPECT_EQ(mMovie->GetTrackCount(), 1u);

    QT::QTMovieRef copy = mMovie;
    EXPECT_EQ(RefCountOf(mMovie.get()), 2);
    copy = QT::QTMovieRef();
    EXPECT_EQ(RefCountOf(mMovie.get()), 1);

    // Converting asks the object; a refusal gives an empty reference.
    QT::QTMovieRef parserAsMovie(mParser);
    EXPECT_EQ(static_cast<void*>(parserAsMovie.get()), static_cast<void*>(mParser.get()));
    EXPECT_EQ(RefCountOf(mParser.get()), 2);
    QT::QTMovieRef trackAsMovie(mTrack);
    EXPECT_FALSE(trackAsMovie);
    // A refused conversion must leave no stray reference behind, or the track would never be
    // destroyed.
    EXPECT_EQ(RefCountOf(mTrack.get()), 1);
}

TEST(InterfaceRef, MemberAccessThroughAnEmptyReferenceThrows) {
    QT::QTMovieRef empty;
    try {
        empty->GetTrackCount();
        FAIL() << "no exception";
    } catch (const Kiln::Exception& e) {
        // The exception is caught as its base class, so the cast checks that the derived type was
        // the one thrown.
        EXPECT_NE(dynamic_cast<const Kiln::NullInterfaceException*>(&e), nullptr);
        EXPECT_STREQ(e.what(), "A NULL interface pointer has been dereferenced.");
    }
    EXPECT_THROW(*empty, Kiln::NullInterfaceException);
    // Binding to a const reference keeps the temporary alive to the end of the test, and shows
    // that the message is reachable through std::exception.
    const std::exception& base = Kiln::NullInterfaceException();
    EXPECT_STREQ(base.what(), "A NULL interface pointer has been dereferenced.");
}

// An object of the one shared reference counting implementation that counts
// its destructions.
struct IProbe : Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() {
        static const Kiln::GUID kId = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
        return kId;
    }
    virtual Kiln::InterfaceRef<IProbe, IProbe> GetReference() = 0;
};

class Probe final : public QT::KilnObject<IProbe> {
public:
    // The counter is held by reference and must outlive the probe; the test declares it before the
    // reference that owns the probe.
    explicit Probe(std::atomic<int>& ioDestroyed) : mDestroyed(ioDestroyed) {}
    ~Probe() override { ++mDestroyed; }

private:
    std::atomic<int>& mDestroyed;
};

TEST(RefCount, TwoThreadsAddAndDropAMillionReferencesEach) {
    std::atomic<int> destroyed{0};
    Kiln::InterfaceRef<IProbe, IProbe> ref(new Probe(destroyed));
    ASSERT_EQ(RefCountOf(ref.get()), 1);
    // ref keeps its own reference throughout, so the count moves between 1 and 3 and never reaches
    // 0. A lost update would show as a wrong final count or an early destruction.
    auto churn = [&ref] {
        for (int i = 0; i < 1000000; ++i) {
            ref->AddRef();
            ref->Release();
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(RefCountOf(ref.get()), 1);
    EXPECT_EQ(destroyed.load(), 0);
    // Drops the last reference, which must run the destructor exactly once.
    ref.Reset();
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
