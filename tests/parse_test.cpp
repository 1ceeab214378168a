// SPDX-License-Identifier: Apache-2.0
// The synchronous parse: the search for the top-level moov atom, the limits
// on its size, and what a failed parse leaves behind.
#include "IQTTrackFacts.h"
#include "IQTTrackStructure.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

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
        // Its children start after its 16-byte header.
        {"Moov64", Cat({Ftyp(), Atom64("moov", body)}), QT::kSuccess, moov.size() + 8},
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

// Every atom of a tree in the 64-bit size form (size field 1, then a 64-bit
// length), where its children are atoms: the named containers have their
// children rewritten too; the payloads of the others are kept as they are.
Bytes In64BitForm(const Bytes& inAtom, const std::set<std::string>& inContainers) {
    const std::string type(inAtom.begin() + 4, inAtom.begin() + 8);
    Bytes payload(inAtom.begin() + 8, inAtom.end());
    if (inContainers.count(type)) {
        std::vector<Bytes> children;
        for (size_t pos = 0; pos + 8 <= payload.size();) {
            const size_t size = (size_t{payload[pos]} << 24) | (size_t{payload[pos + 1]} << 16) |
                                (size_t{payload[pos + 2]} << 8) | payload[pos + 3];
            if (size < 8 || size > payload.size() - pos) break;
            children.push_back(
                In64BitForm(Bytes(payload.begin() + long(pos), payload.begin() + long(pos + size)), inContainers));
            pos += size;
        }
        payload = Cat(children);
    }
    return Atom64(type.c_str(), payload);
}

// A movie whose every atom from the moov down (containers, tables, headers,
// edits, apertures, user data and their items, the fragment defaults) is in
// the 64-bit form is read as the same movie in the 8-byte form: moovex-info
// tells the same, its moov size aside. The media data lies before the moov,
// so the chunk offsets hold in both.
TEST(Parse, EveryAtomInThe64BitFormReadsAsInThe8ByteForm) {
    const std::set<std::string> containers = {"moov", "trak", "tapt", "edts", "mdia", "minf",
                                              "dinf", "stbl", "udta", "mvex", "tref"};
    // The sample descriptions' extension atoms (a pasp, and a wave whose enda
    // makes the 24-bit sound little-endian), in either form; the children of
    // the wave too when inWaveChildren (its payload is then larger).
    auto moovOf = [&](bool inWide, bool inWaveChildren = false) {
        std::set<std::string> inside;
        if (inWaveChildren) inside.insert("wave");
        auto form = [&](const Bytes& inAtom) { return inWide ? In64BitForm(inAtom, inside) : inAtom; };
        TrackParts video;
        video.tkhd = Tkhd(1200, 320, 240);
        video.tapt = Atom("tapt", Cat({FullAtom("clef", 0, 0, W().u32(300u << 16).u32(200u << 16)),
                                       FullAtom("prof", 0, 0, W().u32(310u << 16).u32(200u << 16))}));
        video.edts = Edts({{300, 0xFFFFFFFF}, {900, 600}});
        video.stbl = {Stsd({VideoDescription("avc1", 320, 240, form(Atom("pasp", W().u32(4).u32(3))))}),
                      Stts({{3, 600}}),
                      Stss({1, 3}),
                      Stsc({{1, 1}}),
                      StszList({100, 50, 70}),
                      Stco({100, 200, 300}),
                      Ctts({{3, 0}})};
        video.afterStbl = Cat({Udta({{"name", {'c', 'a', 'm'}},
                                     {"\xA9"
                                      "day",
                                      {'2', '0', '2', '6'}}}),
                               Atom("tref", Atom("chap", W().u32(2)))});
        TrackParts sound;
        sound.tkhd = Tkhd(1200, 0, 0, 0xF, 2);
        sound.mdhd = Mdhd(48000, 4800);
        sound.hdlr = Hdlr("soun");
        sound.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
        sound.beforeDinf = Hdlr("alis", "dhlr");
        sound.stbl = {Stsd({SoundDescription(
                          "in24", 2, 24, 48000u << 16,
                          form(Atom("wave", Cat({Atom("frma", W().fourcc("in24")), Atom("enda", W().u16(1))}))))}),
                      Stts({{4800, 1}}), Stsc({{1, 2400}}), StszCommon(4, 4800), Stco({400, 10000})};
        const Bytes moov = Atom("moov", Cat({Mvhd(600, 1200), Trak(video), Trak(sound), Mvex({{1, 1, 600}, {2, 1, 1}}),
                                             Udta({{"\xA9swr", {'m', 'o', 'o', 'v', 'e', 'x'}}})}));
        return inWide ? In64BitForm(moov, containers) : moov;
    };
    const Bytes moov = moovOf(false);
    const Bytes head = Cat({Ftyp(), Atom("mdat", W().zeros(40000))});
    TempFile compact(Cat({head, moov}));
    TempFile wide(Cat({head, moovOf(true)}));

    auto describe = [](const std::string& inPath) {
        int status = -1;
        std::string out = RunCapture({MOOVEX_INFO_PATH, "--json", "--frames", "--samples", "--audio-runs",
                                      "--user-data", "--extensions", inPath},
                                     &status);
        EXPECT_EQ(status, 0);
        std::vector<std::string> kept;  // without the lines that name the file or give the moov's size
        for (size_t at = 0; at < out.size();) {
            const size_t end = std::min(out.find('\n', at), out.size());
            const std::string line = out.substr(at, end - at);
            if (line.find("\"file\"") == std::string::npos && line.find("\"moovSize\"") == std::string::npos)
                kept.push_back(line);
            at = end + 1;
        }
        return kept;
    };
    const std::vector<std::string> expected = describe(compact.Path()), got = describe(wide.Path());
    const std::string all = std::accumulate(expected.begin(), expected.end(), std::string());
    EXPECT_NE(all.find("\"editListSimple\": false"), std::string::npos);  // the edits were read
    EXPECT_NE(all.find("\"cam\""), std::string::npos);                    // and the track's user data
    EXPECT_NE(all.find("\"format\": \"42ni\""), std::string::npos);       // and the enda in the wave
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "line " << i;
    TempFile waveChildren(Cat({head, moovOf(true, true)}));
    const Json sound = MoovexInfoJson({waveChildren.Path()})["movie"]["tracks"][1]["audio"]["descriptions"][0];
    EXPECT_EQ(sound["format"].AsString(), "42ni");

    // The track's metadata and references are read from the trak the walk
    // found, in either form, and with an atom of another kind before its tkhd.
    auto metadata = [](const Bytes& inFile) {
        ParseResult r = ParseBytes(inFile);
        EXPECT_EQ(r.result, QT::kSuccess);
        std::vector<std::string> items;
        if (r.result != QT::kSuccess) return items;
        QT::QTTrackFactsRef facts(r.movie->GetTrack(0));
        QT::MetadataItemList list;
        if (facts && facts->GetMetadata(list) == QT::kSuccess)
            for (const QT::MetadataItem& i : list) items.push_back(i.path + "=" + i.text);
        QT::QTTrackStructureRef structure(r.movie->GetTrack(0));
        QT::TrackReferenceList references;
        if (structure && structure->GetTrackReferences(references) == QT::kSuccess)
            for (const QT::TrackReference& t : references)
                items.push_back("reference " + std::to_string(t.type) + " " + std::to_string(t.trackIds.size()));
        return items;
    };
    const std::vector<std::string> items = metadata(Cat({head, moov}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "moov/trak[0]/udta/name=cam");
    EXPECT_EQ(items[2], "reference " + std::to_string(QT::MakeFourCC("chap")) + " 1");
    EXPECT_EQ(metadata(Cat({head, moovOf(true)})), items);
    // moov, mvhd, then the first trak.
    const Bytes trak(moov.begin() + 8 + 108,
                     moov.begin() + 8 + 108 +
                         (size_t{moov[116]} << 24 | size_t{moov[117]} << 16 | size_t{moov[118]} << 8 | moov[119]));
    const Bytes withAtomFirst = Atom("trak", Cat({Atom("free", W().zeros(12)), Bytes(trak.begin() + 8, trak.end())}));
    EXPECT_EQ(metadata(Cat({head, Atom("moov", Cat({Mvhd(600, 1200), withAtomFirst}))})), items);
}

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
