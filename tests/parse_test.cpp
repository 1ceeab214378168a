// SPDX-License-Identifier: Apache-2.0
// The synchronous parse: the search for the top-level moov atom, the limits
// on its size, and what a failed parse leaves behind.
#include "Moovex.h"
#include "MoovexAPI.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace {

constexpr uint64_t kMaxMoov = 0x8000000;

Bytes Ftyp() { return Atom("ftyp", W().fourcc("qt  ").u32(0x200).fourcc("qt  ")); }

// The payload of an atom built with a computed 32-bit size.
Bytes PayloadOf(const Bytes& atom) { return Bytes(atom.begin() + 8, atom.end()); }

QT::Moovex& Concrete(const QT::MoovexRef& parser) { return *static_cast<QT::Moovex*>(parser.get()); }

// A movie that parses, held by outMovie before every failing parse below so
// that "left as it was" can be seen.
struct Sentinel {
    Sentinel() : movie(ParseMoov(Moov({Trak(TrackParts())}))) {}
    ParseResult movie;
};

struct FileCase {
    const char* name;
    Bytes file;
    int32_t result;
    uint64_t moovSize;  // on success
};

std::vector<FileCase> FileCases() {
    const Bytes moov = Moov({Trak(TrackParts())});
    const Bytes body = PayloadOf(moov);
    const Bytes noTrack = Moov({});
    return {
        {"SevenBytes", W().zeros(7), QT::kInvalidMovieError, 0},
        {"OneEmptyAtom", Atom("free"), QT::kInvalidMovieError, 0},
        {"NoMoov", Cat({Ftyp(), Atom("free", W().zeros(20))}), QT::kInvalidMovieError, 0},
        {"Plain", Cat({Ftyp(), moov}), QT::kSuccess, moov.size()},
        {"MoovFirst", moov, QT::kSuccess, moov.size()},
        {"MoovAfterMdat64", Cat({Ftyp(), Atom64("mdat", W().zeros(40)), moov}), QT::kSuccess, moov.size()},
        // Size 0 runs to the end of the file.
        {"MoovSizeZeroAtEnd", Cat({Ftyp(), AtomWithSize(0, "moov", body)}), QT::kSuccess, moov.size()},
        {"TopLevelSize5", Cat({Ftyp(), AtomWithSize(5, "free"), moov}), QT::kInvalidMovieError, 0},
        {"TopLevelSize1Truncated", Cat({Ftyp(), W().u32(1).fourcc("mdat").u32(0)}), QT::kInvalidMovieError, 0},
        // A 64-bit size of 0 also runs to the end: the moov after it is never met.
        {"NonMoov64SizeZero", Cat({Ftyp(), Atom64("mdat", {}, 0, true), moov}), QT::kInvalidMovieError, 0},
        // p + L would pass 2^64 - 1.
        {"NonMoov64SizeWraps", Cat({Ftyp(), Atom64("free", {}, UINT64_MAX, true), moov}), QT::kInvalidMovieError, 0},
        {"NonMoovPastEnd", Cat({Ftyp(), AtomWithSize(1000, "free"), moov}), QT::kInvalidMovieError, 0},
        {"MoovOf8Bytes", Cat({Ftyp(), Atom("moov")}), QT::kInvalidMovieError, 0},
        // Found and read whole, but its children are looked for from byte 8,
        // where the 64-bit size lies: a child of size 0, so no mvhd.
        {"Moov64", Cat({Ftyp(), Atom64("moov", body)}), QT::kInvalidMovieError, 0},
        {"FirstChildSizeZero", Cat({Ftyp(), Atom("moov", Cat({AtomWithSize(0, "free"), body}))}),
         QT::kInvalidMovieError, 0},
        {"NoMvhd", Cat({Ftyp(), Atom("moov", Trak(TrackParts()))}), QT::kInvalidMovieError, 0},
        {"MvhdWithoutTrak", Cat({Ftyp(), noTrack}), QT::kInvalidMovieError, 0},
    };
}

void PrintTo(const FileCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class ParseFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ParseFile, ResultAndOutMovie) {
    const FileCase& c = GetParam();
    Sentinel before;
    ASSERT_EQ(before.movie.result, QT::kSuccess);
    QT::IQTMovie* held = before.movie.movie.get();

    TempFile file(c.file);
    auto parser = QT::MakeParser();
    QT::QTMovieRef out = before.movie.movie;
    ASSERT_EQ(RefCountOf(held), 2);
    EXPECT_EQ(parser->Parse(file.UniPath(), out), c.result);
    if (c.result == QT::kSuccess) {
        ASSERT_NE(out.get(), held);
        EXPECT_EQ(RefCountOf(held), 1);  // the earlier movie was released
        EXPECT_EQ(RefCountOf(out.get()), 1);
        EXPECT_EQ(out->GetMoovSize(), c.moovSize);
        EXPECT_EQ(out->GetTrackCount(), 1u);
    } else {
        EXPECT_EQ(out.get(), held);
        EXPECT_EQ(RefCountOf(held), 2);
    }
}

std::string CaseName(const ::testing::TestParamInfo<FileCase>& inCase) { return inCase.param.name; }

INSTANTIATE_TEST_SUITE_P(TopLevel, ParseFile, ::testing::ValuesIn(FileCases()), CaseName);

TEST(Parse, MissingFileIsFileOpenErrorWithNewEmptyStore) {
    Sentinel before;
    auto parser = QT::MakeParser();
    QT::QTMovieRef out = before.movie.movie;
    EXPECT_EQ(parser->Parse(Kiln::FromUTF8("/nonexistent/moovex/none.mov"), out), QT::kFileOpenError);
    EXPECT_EQ(QT::kFileOpenError, static_cast<int32_t>(0xA0800004u));
    EXPECT_EQ(out.get(), before.movie.movie.get());
    const QT::QTMooVAtomRef& store = Concrete(parser).GetStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetMoovSize(), 0u);
    EXPECT_EQ(store.UseCount(), 1);
}

// A moov that reaches past the end of the file could only be read short: it
// is refused before its buffer is sized, so the store stays empty.
TEST(Parse, MoovPastTheEndOfTheFileIsRefusedUnread) {
    const Bytes moov = Moov({Trak(TrackParts())});
    TempFile file(Cat({Ftyp(), AtomWithSize(static_cast<uint32_t>(moov.size() + 100), "moov", PayloadOf(moov))}));
    auto parser = QT::MakeParser();
    QT::QTMovieRef out;
    EXPECT_EQ(parser->Parse(file.UniPath(), out), QT::kInvalidMovieError);
    EXPECT_FALSE(out);
    const QT::QTMooVAtomRef& store = Concrete(parser).GetStore();
    EXPECT_EQ(store->GetMoovSize(), 0u);
}

TEST(Parse, FailedTrackWalkKeepsEarlierRecords) {
    TrackParts noStsz;
    noStsz.stbl.erase(noStsz.stbl.begin() + 3);
    TempFile file(MovieFile(Moov({Trak(TrackParts()), Trak(TrackParts()), Trak(noStsz)})));
    auto parser = QT::MakeParser();
    QT::QTMovieRef out;
    EXPECT_EQ(parser->Parse(file.UniPath(), out), QT::kInvalidMovieError);
    EXPECT_FALSE(out);
    EXPECT_EQ(Concrete(parser).GetTrackList().size(), 2u);
}

// A parser serves one parse at a time; a second parse starts from empty
// lists, so the second movie holds only the second file's tracks.
TEST(Parse, SecondParseOnOneParserHoldsOnlyItsOwnFile) {
    TempFile two(MovieFile(Moov({Trak(TrackParts()), Trak(TrackParts())}, Udta({{"name", W().str("two")}}))));
    TempFile one(MovieFile(Moov({Trak(TrackParts())}, Udta({{"name", W().str("one")}}))));
    auto parser = QT::MakeParser();
    QT::QTMovieRef first, second;
    ASSERT_EQ(parser->Parse(two.UniPath(), first), QT::kSuccess);
    ASSERT_EQ(parser->Parse(one.UniPath(), second), QT::kSuccess);
    EXPECT_EQ(second->GetTrackCount(), 1u);
    EXPECT_EQ(second->GetUserDataCount(), 1u);
    EXPECT_EQ(Concrete(parser).GetTrackList().size(), 1u);
    // The first movie keeps its own store.
    EXPECT_EQ(first->GetTrackCount(), 2u);
    QT::BinaryData name;
    ASSERT_TRUE(first->FindUserData(QT::MakeFourCC("name"), name));
    EXPECT_EQ(std::string(name.Data(), name.Data() + name.Size()), "two");
}

TEST(Parse, MovieHoldsTheOnlyReferenceAndOutlivesTheParser) {
    const Bytes moov = Moov({Trak(TrackParts())});
    TempFile file(MovieFile(moov));
    QT::QTMovieRef movie;
    {
        auto parser = QT::MakeParser();
        EXPECT_EQ(RefCountOf(parser.get()), 1);
        ASSERT_EQ(parser->Parse(file.UniPath(), movie), QT::kSuccess);
        EXPECT_EQ(RefCountOf(movie.get()), 1);
        const QT::QTMooVAtomRef& store = Concrete(parser).GetStore();
        EXPECT_EQ(store.UseCount(), 2);  // parser and movie
        // The whole moov atom, its header included, byte for byte.
        EXPECT_EQ(Bytes(store->GetMoovData(), store->GetMoovData() + store->GetMoovSize()), moov);
        EXPECT_EQ(store->GetMovieHeader(), store->GetMoovData() + 8);
    }
    EXPECT_EQ(RefCountOf(movie.get()), 1);
    EXPECT_EQ(movie->GetTrackCount(), 1u);
    EXPECT_EQ(movie->GetTimeScale(), 600u);
    EXPECT_EQ(movie->GetTrack(0)->GetTrackMediaType(), QT::kVideoMediaType);
}

// ---- Real files: ffmpeg's movies, with the moov after the mdat (its default)
// and before it (faststart). ffprobe counts the tracks.

TEST(ParseReal, MoovBeforeAndAfterTheMediaData) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<std::string> sources = {
        "-f",        "lavfi",    "-i",   "testsrc=size=160x120:rate=25:duration=1",
        "-f",        "lavfi",    "-i",   "sine=frequency=440:duration=1",
        "-c:v",      "mjpeg",    "-c:a", "pcm_s16le",
        "-metadata", "title=abc"};
    for (const bool faststart : {false, true}) {
        std::vector<std::string> recipe = sources;
        if (faststart) recipe.insert(recipe.end(), {"-movflags", "+faststart"});
        const std::string path = MakeRealFile(faststart ? "spine-faststart.mov" : "spine-moov-last.mov", recipe);
        SCOPED_TRACE(path);
        auto r = ParsePath(path);
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(r.movie->GetTrackCount(), FfprobeJson({"-show_streams", path})["streams"].Size());
        // The title is a movie user data item: a 16-bit length, a 16-bit
        // language code, then the text.
        QT::BinaryData title;
        ASSERT_TRUE(r.movie->FindUserData(QT::MakeFourCC("\xA9nam"), title));
        EXPECT_EQ(std::string(title.Data(), title.Data() + title.Size()).substr(4), "abc");
    }
}

// ---- Large files, kept sparse: the holes are never written.

// An mdat of several GiB with a 64-bit size, then the moov: only headers are
// read (a read of the mdat payload could not even be buffered).
TEST(ParseLarge, MoovAfterMultiGigabyteMdat) {
    const uint64_t payload = 5ull << 30;
    const Bytes mdatHeader = W().u32(1).fourcc("mdat").u64(16 + payload);
    TempFile file(Cat({Ftyp(), mdatHeader}), payload, Moov({Trak(TrackParts())}));
    auto r = ParsePath(file.Path());
    ASSERT_EQ(r.result, QT::kSuccess);
    EXPECT_EQ(r.movie->GetTrackCount(), 1u);
}

// A moov of the given total size: mvhd, one trak, then a 'free' atom whose
// payload is the file's hole.
void ParseMoovOfSize(uint64_t inMoovSize, int32_t inExpected) {
    const Bytes children = Cat({Mvhd(600, 1200), Trak(TrackParts())});
    const uint64_t freeSize = inMoovSize - 8 - children.size();
    const Bytes head = Cat({Ftyp(), W().u32(static_cast<uint32_t>(inMoovSize)).fourcc("moov"), children,
                            W().u32(static_cast<uint32_t>(freeSize)).fourcc("free")});
    TempFile file(head, freeSize - 8, {});
    auto r = ParsePath(file.Path());
    ASSERT_EQ(r.result, inExpected) << inMoovSize;
    if (inExpected == QT::kSuccess) {
        EXPECT_EQ(r.movie->GetMoovSize(), inMoovSize);
        EXPECT_EQ(r.movie->GetTrackCount(), 1u);
    }
}

TEST(ParseLarge, MoovSizeLimit) {
    ParseMoovOfSize(kMaxMoov, QT::kSuccess);
    ParseMoovOfSize(kMaxMoov + 1, QT::kInvalidMovieError);
}

}  // namespace
