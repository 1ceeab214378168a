// SPDX-License-Identifier: Apache-2.0
// The track atom index and the user data readers, run directly on moov bytes.
// The bytes live in a heap block of exactly their size, so that
// AddressSanitizer reports any read past the end of the moov bytes.
#include "AtomIndex.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace fixture;

namespace {

// Moov bytes in an exactly-sized block, and the offsets of what was recorded.
class MoovBytes {
public:
    explicit MoovBytes(const Bytes& inBytes) : mSize(inBytes.size()), mData(new uint8_t[inBytes.size()]) {
        std::copy(inBytes.begin(), inBytes.end(), mData.get());
    }
    QT::ByteSpan Span() const { return QT::ByteSpan(mData.get(), mSize); }
    uint64_t Size() const { return mSize; }

    // Offset of a recorded pointer; -1 for null.
    int64_t Off(const uint8_t* inPointer) const { return inPointer ? inPointer - mData.get() : -1; }

    // Offset of the first byte of the nth atom of the given type (found by its
    // four characters, which the builders never write inside payloads).
    int64_t AtomAt(const char* inType, int inNth = 0) const {
        for (uint64_t i = 4; i + 4 <= mSize; ++i) {
            if (std::equal(inType, inType + 4, mData.get() + i) && inNth-- == 0) return static_cast<int64_t>(i - 4);
        }
        ADD_FAILURE() << "no atom " << inType;
        return -2;
    }

private:
    uint64_t mSize;
    std::unique_ptr<uint8_t[]> mData;
};

struct Walked : MoovBytes {
    explicit Walked(const Bytes& inMoov) : MoovBytes(inMoov) { result = QT::IndexTracks(Span(), tracks); }
    QT::TrackList tracks;
    bool result = false;
};

TrackParts With(const std::function<void(TrackParts&)>& inChange) {
    TrackParts p;
    inChange(p);
    return p;
}

Bytes Tapt(const Bytes& inProf = FullAtom("prof", 0, 0, W().u32(320u << 16).u32(240u << 16))) {
    const Bytes dims = W().u32(320u << 16).u32(240u << 16);
    return Atom("tapt", Cat({FullAtom("clef", 0, 0, dims), inProf, FullAtom("enof", 0, 0, dims)}));
}

// An edts whose elst declares a size and a count of its own choosing:
//   elst: +0 size, +4 type, +8 version/flags, +12 count, +16 entries.
Bytes EdtsWith(uint32_t inDeclaredSize, uint32_t inCount, size_t inEntryBytes) {
    return Atom("edts", AtomWithSize(inDeclaredSize, "elst", W().u32(0).u32(inCount).zeros(inEntryBytes)));
}

// The atom with its size field raised by inExtra bytes.
Bytes Resized(Bytes inAtom, uint32_t inExtra) {
    const uint32_t size = QT::ByteSpan(inAtom.data(), inAtom.size()).U32Or(0, 0) + inExtra;
    const Bytes field = W().u32(size);
    std::copy(field.begin(), field.end(), inAtom.begin());
    return inAtom;
}

Bytes Name(const std::string& inText) { return Udta({{"name", W().str(inText)}}); }

Bytes MoovOf(std::initializer_list<Bytes> inChildren) { return Atom("moov", Cat({Mvhd(600, 1200), Cat(inChildren)})); }

const Bytes kTrak = Trak(TrackParts());
const TrackParts kNoStsz = With([](TrackParts& p) { p.stbl.erase(p.stbl.begin() + 3); });
const Bytes kTkhd = Tkhd(1200, 320, 240);

void ExpectEditEntriesAt(const Walked& w, uint32_t inCount) {
    const int64_t e = w.AtomAt("elst");
    ASSERT_EQ(w.tracks[0].editList.size(), inCount);
    for (uint32_t i = 0; i < inCount; ++i) EXPECT_EQ(w.Off(w.tracks[0].editList[i]), e + 16 + 12 * i) << i;
}

struct WalkCase {
    const char* name;
    Bytes moov;
    bool result;
    size_t records;
    std::function<void(const Walked&)> check = nullptr;
};

std::vector<WalkCase> WalkCases() {
    return {
        {"NoTrak", Moov({}, Name("abc")), false, 0},
        {"Default", Moov({kTrak}), true, 1,
         [](const Walked& w) {
             const QT::TrackAtoms& r = w.tracks[0];
             EXPECT_EQ(w.Off(r.tkhd), w.AtomAt("tkhd") + 8);
             EXPECT_EQ(w.Off(r.mdhd), w.AtomAt("mdhd") + 8);
             EXPECT_EQ(w.Off(r.hdlr), w.AtomAt("hdlr") + 8);
             EXPECT_EQ(w.Off(r.mediaHeader), w.AtomAt("vmhd"));
             // dinf as the second child of minf: its own first byte, as
             // when it is the third.
             EXPECT_EQ(w.Off(r.dinf), w.AtomAt("dinf"));
             EXPECT_EQ(w.Off(r.stsd), w.AtomAt("stsd"));
             EXPECT_EQ(w.Off(r.stts), w.AtomAt("stts"));
             EXPECT_EQ(w.Off(r.stsc), w.AtomAt("stsc"));
             EXPECT_EQ(w.Off(r.stsz), w.AtomAt("stsz"));
             EXPECT_EQ(w.Off(r.stco), w.AtomAt("stco"));
             EXPECT_EQ(r.co64, nullptr);
             EXPECT_TRUE(r.editList.empty() && r.userData.empty());
             EXPECT_EQ(r.clef, nullptr);
         }},
        // The atoms the walk reads keep their order.
        {"TaptFirstChild", Moov({Trak(With([](TrackParts& p) {
             p.tkhd = Cat({Tapt(), p.tkhd});
         }))}),
         false, 0},
        // Atoms the walk does not read are stepped over wherever they stand
        // in trak, mdia and minf: mp4box.js writes an elng between hdlr and
        // minf, and every player plays the movie.
        {"ElngBetweenHdlrAndMinf", Moov({Trak(With([](TrackParts& p) {
             p.hdlr = Cat({p.hdlr, FullAtom("elng", 0, 0, W().str("en-US").u8(0))});
         }))}),
         true, 1,
         [](const Walked& w) {
             EXPECT_EQ(w.Off(w.tracks[0].hdlr), w.AtomAt("hdlr") + 8);
             EXPECT_EQ(w.Off(w.tracks[0].mediaHeader), w.AtomAt("vmhd"));
             EXPECT_EQ(w.Off(w.tracks[0].stsz), w.AtomAt("stsz"));
         }},
        {"UnreadAtomsEverywhere", Moov({Trak(With([](TrackParts& p) {
             p.tkhd = Cat({Atom("meta", W().zeros(4)), p.tkhd});
             const Bytes edts = Edts({{600, 0}, {600, 600}});
             p.edts = Atom("edts", Cat({Atom("free", W().zeros(3)), Bytes(edts.begin() + 8, edts.end())}));
             p.mdhd = Cat({Atom("free"), p.mdhd, Atom("skip", W().zeros(2))});
             p.beforeDinf = Cat({Hdlr("alis", "dhlr"), Atom("free"), Atom("junk", W().zeros(5))});
             p.dinf = Cat({p.dinf, Atom("wide")});
         }))}),
         true, 1,
         [](const Walked& w) {
             const QT::TrackAtoms& r = w.tracks[0];
             EXPECT_EQ(w.Off(r.tkhd), w.AtomAt("tkhd") + 8);
             ExpectEditEntriesAt(w, 2);
             EXPECT_EQ(w.Off(r.mdhd), w.AtomAt("mdhd") + 8);
             EXPECT_EQ(w.Off(r.hdlr), w.AtomAt("hdlr") + 8);
             EXPECT_EQ(w.Off(r.mediaHeader), w.AtomAt("vmhd"));
             EXPECT_EQ(w.Off(r.dinf), w.AtomAt("dinf"));
             EXPECT_EQ(w.Off(r.stco), w.AtomAt("stco"));
         }},
        // An edts whose children are all stepped over holds no edit list.
        {"EdtsWithoutElst",
         Moov({Trak(With([](TrackParts& p) { p.edts = Atom("edts", Atom("free", W().zeros(4))); }))}), true, 1,
         [](const Walked& w) { EXPECT_TRUE(w.tracks[0].editList.empty()); }},
        // The step never leaves its container: an atom that claims more than
        // its mdia holds is not stepped over, and the walk ends on it.
        {"UnreadAtomPastItsMdia",
         MoovOf({Atom("trak", Cat({kTkhd, Atom("mdia", AtomWithSize(40, "free", W().zeros(8))), Atom("mdhd")}))}),
         false, 0},

        {"HandlerBeforeDinf", Moov({Trak(With([](TrackParts& p) { p.beforeDinf = Hdlr("alis", "dhlr"); }))}), true, 1,
         [](const Walked& w) {
             EXPECT_EQ(w.Off(w.tracks[0].mediaHeader), w.AtomAt("vmhd"));
             EXPECT_EQ(w.Off(w.tracks[0].dinf), w.AtomAt("dinf"));
         }},
        {"Co64Only", Moov({Trak(With([](TrackParts& p) {
             p.stbl = {Stsd({VideoDescription()}), Stts({{2, 600}}), Stsc({{1, 1}}), StszCommon(100, 2),
                       Co64({1000, 2000})};
         }))}),
         true, 1,
         [](const Walked& w) {
             const QT::TrackAtoms& r = w.tracks[0];
             EXPECT_EQ(w.Off(r.co64), w.AtomAt("co64"));
             EXPECT_TRUE(!r.stco && !r.stss && !r.sdtp && !r.ctts);
         }},
        {"OptionalTablesAndLaterChildReplaces", Moov({Trak(With([](TrackParts& p) {
             p.stbl.insert(p.stbl.end(), {Stss({1}), Sdtp(W().u8(0).u8(0)), Ctts({{2, 0}}), Stts({{1, 1200}})});
         }))}),
         true, 1,
         [](const Walked& w) {
             const QT::TrackAtoms& r = w.tracks[0];
             EXPECT_EQ(w.Off(r.stss), w.AtomAt("stss"));
             EXPECT_EQ(w.Off(r.sdtp), w.AtomAt("sdtp"));
             EXPECT_EQ(w.Off(r.ctts), w.AtomAt("ctts"));
             EXPECT_EQ(w.Off(r.stts), w.AtomAt("stts", 1));
         }},
        // The last child of stbl declares an end past stbl (within B): still
        // recorded; the scan after the sample table goes on from that end.
        {"StblChildOverrunsStbl",
         Moov({Trak(With([](TrackParts& p) {
                   p.stbl.back() = Resized(p.stbl.back(), 8);
                   p.afterStbl = Atom("free");
               })),
               kTrak}),
         true, 2, [](const Walked& w) { EXPECT_EQ(w.Off(w.tracks[0].stco), w.AtomAt("stco")); }},
        {"ThirdTrackWithoutStsz", Moov({kTrak, kTrak, Trak(kNoStsz)}), false, 2},
        {"FirstTrackWithoutStszStopsTheWalk", Moov({Trak(kNoStsz), kTrak}), false, 0},
        {"MalformedStblChildAfterRequiredOnes",
         Moov({Trak(With([](TrackParts& p) { p.stbl.push_back(AtomWithSize(0, "free", W().zeros(4))); }))}), true, 1},
        {"MalformedStblChildBeforeStsz",
         Moov({Trak(With([](TrackParts& p) { p.stbl.insert(p.stbl.begin() + 3, AtomWithSize(0, "free")); }))}), false,
         0},
        // A malformed atom after the sample table ends the walk with the
        // current track's state: the next trak is never reached.
        {"MalformedAfterStbl",
         Moov({Trak(With([](TrackParts& p) { p.afterStbl = AtomWithSize(0, "free", W().zeros(4)); })), kTrak}), true,
         1},
        {"Elst2Size40", Moov({Trak(With([](TrackParts& p) {
             p.edts = Edts({{600, 0}, {600, 600}});
         }))}),
         true, 1,
         [](const Walked& w) {
             EXPECT_EQ(w.Off(w.tracks[0].editList[1]) - w.AtomAt("elst"), 28);
             ExpectEditEntriesAt(w, 2);
         }},
        {"Elst6Size40", Moov({Trak(With([](TrackParts& p) { p.edts = EdtsWith(40, 6, 24); }))}), false, 0},
        // Entries 3 and 4 lie past the elst's declared end, inside the mdia
        // that follows: recorded, since they lie within the moov bytes.
        {"Elst5Size40", Moov({Trak(With([](TrackParts& p) { p.edts = EdtsWith(40, 5, 24); }))}), true, 1,
         [](const Walked& w) { ExpectEditEntriesAt(w, 5); }},
        {"TaptBeforeEdts", Moov({Trak(With([](TrackParts& p) {
             p.tapt = Tapt();
             p.edts = Edts({{600, 0}});
         }))}),
         true, 1,
         [](const Walked& w) {
             EXPECT_EQ(w.Off(w.tracks[0].clef), w.AtomAt("clef"));
             EXPECT_EQ(w.Off(w.tracks[0].prof), w.AtomAt("prof"));
             EXPECT_EQ(w.Off(w.tracks[0].enof), w.AtomAt("enof"));
         }},
        {"TaptAfterEdts", Moov({Trak(With([](TrackParts& p) {
             p.edts = Cat({Edts({{600, 0}}), Tapt()});
         }))}),
         true, 1,
         [](const Walked& w) {
             EXPECT_TRUE(!w.tracks[0].clef && !w.tracks[0].prof && !w.tracks[0].enof);
             EXPECT_EQ(w.tracks[0].editList.size(), 1u);
         }},
        // A malformed child ends only the scan of tapt.
        {"TaptMalformedChild", Moov({Trak(With([](TrackParts& p) { p.tapt = Tapt(AtomWithSize(0, "prof")); }))}), true,
         1,
         [](const Walked& w) {
             EXPECT_EQ(w.Off(w.tracks[0].clef), w.AtomAt("clef"));
             EXPECT_TRUE(!w.tracks[0].prof && !w.tracks[0].enof);
         }},
        {"EdtsAfterMdia", Moov({Trak(With([](TrackParts& p) {
             p.afterStbl = Edts({{600, 0}});
         }))}),
         true, 1, [](const Walked& w) { EXPECT_TRUE(w.tracks[0].editList.empty()); }},
        {"UdtaAfterMdia", Moov({Trak(With([](TrackParts& p) { p.afterStbl = Name("abc"); }))}), true, 1,
         [](const Walked& w) {
             ASSERT_EQ(w.tracks[0].userData.size(), 1u);
             EXPECT_EQ(w.Off(w.tracks[0].userData[0].data), w.AtomAt("name") + 8);
             EXPECT_EQ(w.tracks[0].userData[0].size, 3u);
         }},
        {"UdtaBeforeMdia", Moov({Trak(With([](TrackParts& p) { p.edts = Name("abc"); }))}), true, 1,
         [](const Walked& w) { EXPECT_TRUE(w.tracks[0].userData.empty()); }},
        // The movie's udta after the last trak is the movie's, not that
        // track's: a track's user data lie inside its own trak.
        {"MovieUdtaAfterLastTrak", Moov({kTrak, kTrak}, Name("abc")), true, 2,
         [](const Walked& w) {
             EXPECT_TRUE(w.tracks[0].userData.empty());
             EXPECT_EQ(w.Off(w.tracks[1].tkhd), w.AtomAt("tkhd", 1) + 8);
             EXPECT_EQ(w.Off(w.tracks[1].stco), w.AtomAt("stco", 1));
             EXPECT_TRUE(w.tracks[1].userData.empty());
         }},
        // Both: the track's own udta is its list, the movie's after it is not.
        {"TrackUdtaThenMovieUdta", Moov({Trak(With([](TrackParts& p) { p.afterStbl = Name("trk"); }))}, Name("mov")),
         true, 1,
         [](const Walked& w) {
             ASSERT_EQ(w.tracks[0].userData.size(), 1u);
             EXPECT_EQ(w.Off(w.tracks[0].userData[0].data), w.AtomAt("name") + 8);
         }},
        // A udta that runs past its trak's end is not that track's.
        {"UdtaOverrunningItsTrak",
         MoovOf({Resized(Trak(With([](TrackParts& p) { p.afterStbl = Name("abc"); })), -11u),
                 Atom("free", W().zeros(11))}),
         true, 1, [](const Walked& w) { EXPECT_TRUE(w.tracks[0].userData.empty()); }},
        // elst version 1: 20-byte entries, pointers 20 bytes apart, the
        // version kept for the readers.
        {"ElstVersion1", Moov({Trak(With([](TrackParts& p) {
             p.edts = EdtsV1({{600, 0}, {600, 600}, {1, -1}});
         }))}),
         true, 1,
         [](const Walked& w) {
             const int64_t e = w.AtomAt("elst");
             ASSERT_EQ(w.tracks[0].editList.size(), 3u);
             for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(w.Off(w.tracks[0].editList[i]), e + 16 + 20 * i) << i;
             EXPECT_EQ(w.tracks[0].editListVersion, 1);
         }},
        // Version 1 entries must lie within B as 20-byte entries: 3 counted,
        // 40 bytes present (two 20-byte entries) fails, as 12-byte entries
        // past B do.
        {"ElstVersion1EntriesPastB",
         MoovOf(
             {Atom("trak", Cat({kTkhd, Atom("edts", W().u32(76).fourcc("elst").u32(0x01000000).u32(3).zeros(40))}))}),
         false, 0},
        {"TrakOf16BytesAtEndIgnored", MoovOf({kTrak, Atom("trak", W().zeros(8))}), true, 1},
        {"TrakOf17BytesAtEndExamined", MoovOf({kTrak, Atom("trak", W().zeros(9))}), false, 1},

        // ---- Lying sizes and counts: never a read outside the moov bytes.
        {"TrakPastB",
         MoovOf({AtomWithSize(static_cast<uint32_t>(kTrak.size() + 1), "trak", Bytes(kTrak.begin() + 8, kTrak.end()))}),
         false, 0},
        {"StszPastB",
         Moov({Trak(With([](TrackParts& p) { p.stbl[3] = AtomWithSize(0xFFFFFF00u, "stsz", W().zeros(12)); }))}), false,
         0},
        // Count 2 fits the declared size 16 (8 x 2), but the entries lie past
        // the atom's end, in the mdia that follows, and within B: recorded.
        {"ElstEntriesPastTheAtom", Moov({Trak(With([](TrackParts& p) { p.edts = EdtsWith(16, 2, 0); }))}), true, 1,
         [](const Walked& w) { ExpectEditEntriesAt(w, 2); }},
        {"ElstCountPastB", MoovOf({Atom("trak", Cat({kTkhd, EdtsWith(40, 5, 24)}))}), false, 0},
        {"ElstHugeCountAndSize",
         Moov({Trak(With([](TrackParts& p) { p.edts = EdtsWith(0xFFFFFFFFu, 0x1FFFFFFFu, 12); }))}), false, 0},
        // An edts at the very end of the moov: the elst header would lie past B.
        {"EdtsAtEndOfMoov", MoovOf({Atom("trak", Cat({kTkhd, Atom("edts")}))}), false, 0},
        {"ElstHeaderCutByB", MoovOf({Atom("trak", Cat({kTkhd, Atom("edts", W().u32(40).fourcc("elst").u32(0))}))}),
         false, 0},
        {"AtomOfSize4BeforeMdia", Moov({Trak(With([](TrackParts& p) { p.edts = AtomWithSize(4, "free"); }))}), false,
         0},
        {"UdtaItemOfSize3",
         Moov({Trak(With([](TrackParts& p) { p.afterStbl = Atom("udta", W().u32(3).fourcc("name")); }))}), true, 1,
         [](const Walked& w) { EXPECT_TRUE(w.tracks[0].userData.empty()); }},
    };
}

void PrintTo(const WalkCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class TrackWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TrackWalk, ResultRecordsAndPointers) {
    const WalkCase& c = GetParam();
    Walked w(c.moov);
    EXPECT_EQ(w.result, c.result);
    ASSERT_EQ(w.tracks.size(), c.records);
    if (c.check) c.check(w);
}

std::string WalkName(const ::testing::TestParamInfo<WalkCase>& inCase) { return inCase.param.name; }
INSTANTIATE_TEST_SUITE_P(Cases, TrackWalk, ::testing::ValuesIn(WalkCases()), WalkName);

TEST(TrackWalk, AppendsWithoutEmptyingTheList) {
    Walked w(Moov({kTrak}));
    ASSERT_TRUE(QT::IndexTracks(w.Span(), w.tracks));
    EXPECT_EQ(w.tracks.size(), 2u);
}

// Every recorded pointer, and every byte an edit entry or a user data payload
// spans, lies inside the moov bytes.
void ExpectInside(const MoovBytes& inMoov, const QT::TrackList& inTracks) {
    const int64_t b = static_cast<int64_t>(inMoov.Size());
    for (const QT::TrackAtoms& r : inTracks) {
        for (const uint8_t* p : {r.tkhd, r.clef, r.prof, r.enof, r.mdhd, r.hdlr, r.mediaHeader, r.dinf, r.stsd, r.stts,
                                 r.stss, r.stsc, r.stco, r.co64, r.stsz, r.sdtp, r.ctts}) {
            if (p) {
                EXPECT_LT(inMoov.Off(p), b);
            }
        }
        for (const uint8_t* e : r.editList) EXPECT_LE(inMoov.Off(e) + 12, b);
        for (const QT::UserDataEntry& u : r.userData) EXPECT_LE(inMoov.Off(u.data) + u.size, b);
    }
}

// A movie with every optional part, cut at every length and with every byte
// replaced: the walks stay inside the moov bytes (AddressSanitizer checks the
// reads) and record nothing outside them.
TEST(TrackWalkHostile, EveryPrefixAndEveryByteReplaced) {
    const Bytes trak = Trak(With([](TrackParts& p) {
        p.tapt = Tapt();
        p.edts = Edts({{600, 0}, {600, 600}});
        p.beforeDinf = Hdlr("alis", "dhlr");
        p.afterStbl = Udta({{"name", W().str("abc")}, {"cmt ", {}}});
    }));
    const Bytes moov = Moov({trak, kTrak}, Udta({{"name", W().str("movie")}}, true));

    auto walkAll = [](const Bytes& inBytes) {
        MoovBytes m(inBytes);
        QT::TrackList tracks;
        QT::UserDataList movieData;
        QT::FindMovieHeader(m.Span());
        QT::IndexTracks(m.Span(), tracks);
        QT::ReadMovieUserData(m.Span(), movieData);
        ExpectInside(m, tracks);
        for (const QT::UserDataEntry& u : movieData) {
            EXPECT_LE(m.Off(u.data) + u.size, static_cast<int64_t>(m.Size()));
        }
    };
    for (size_t n = 0; n <= moov.size(); ++n) walkAll(Bytes(moov.begin(), moov.begin() + static_cast<long>(n)));
    for (size_t i = 0; i < moov.size(); ++i) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0x07}, uint8_t{0xFF}}) {
            Bytes bad = moov;
            bad[i] = v;
            walkAll(bad);
        }
    }
}

// ---- User data readers

struct Item {
    const char* type;
    int64_t payloadOffset;  // from the udta atom's first byte
    uint32_t size;
};

struct UdtaCase {
    std::string name;
    Bytes udta;  // the whole atom; read with its own declared size
    std::vector<Item> items;
};

std::vector<UdtaCase> UdtaCases() {
    const Bytes a = Atom("AAAA", W().u32(7));  // 12 bytes
    const Bytes b = Atom("BBBB", W().u32(9));
    std::vector<UdtaCase> cases = {
        {"Empty", Atom("udta"), {}},
        {"OneName", Udta({{"name", W().str("abc")}}), {{"name", 16, 3}}},
        {"ClosingZero", Udta({{"name", W().str("abc")}}, true), {{"name", 16, 3}}},
        {"TwoItemsSameType", Atom("udta", Cat({a, a})), {{"AAAA", 16, 4}, {"AAAA", 28, 4}}},
        {"SizeZeroInTheMiddle", Atom("udta", Cat({a, AtomWithSize(0, "free"), b})), {{"AAAA", 16, 4}}},
        {"ItemOverrunsTheAtom", Atom("udta", Cat({a, AtomWithSize(13, "BBBB", W().u32(9))})), {{"AAAA", 16, 4}}},
        {"ItemOfSize8", Atom("udta", Cat({Atom("name"), a})), {{"name", 16, 0}, {"AAAA", 24, 4}}},
        // The udta's declared size reaches past the bytes there: never past B.
        {"DeclaredPastB", AtomWithSize(64, "udta", a), {{"AAAA", 16, 4}}},
    };
    // An item of size 1 to 7 has no room for its own header: it ends the list.
    for (uint32_t s = 1; s < 8; ++s)
        cases.push_back({"ItemOfSize" + std::to_string(s),
                         Atom("udta", Cat({a, W().u32(s).fourcc("xxxx").zeros(8), b})),
                         {{"AAAA", 16, 4}}});
    return cases;
}

void PrintTo(const UdtaCase& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class UserDataAtom : public ::testing::TestWithParam<UdtaCase> {};

TEST_P(UserDataAtom, Entries) {
    const UdtaCase& c = GetParam();
    MoovBytes m(c.udta);
    QT::UserDataList list{{QT::MakeFourCC("keep"), nullptr, 0}};  // appended to, not emptied
    QT::ReadUserDataAtom(m.Span(), 8, m.Span().U32Or(0, 0), list);
    ASSERT_EQ(list.size(), c.items.size() + 1);
    for (size_t i = 0; i < c.items.size(); ++i) {
        const QT::UserDataEntry& e = list[i + 1];
        EXPECT_EQ(e.type, QT::ByteSpan(reinterpret_cast<const uint8_t*>(c.items[i].type), 4).U32Or(0, 0)) << i;
        EXPECT_EQ(m.Off(e.data), c.items[i].payloadOffset) << i;
        EXPECT_EQ(e.size, c.items[i].size) << i;
    }
}

std::string UdtaName(const ::testing::TestParamInfo<UdtaCase>& inCase) { return inCase.param.name; }
INSTANTIATE_TEST_SUITE_P(Cases, UserDataAtom, ::testing::ValuesIn(UdtaCases()), UdtaName);

TEST(MovieUserData, OnlyTheFirstUdtaAmongTheChildrenOfMoov) {
    MoovBytes m(Moov({kTrak, Name("one")}, Udta({{"name", W().str("two")}, {"cmt ", W().str("x")}})));
    QT::UserDataList list;
    QT::ReadMovieUserData(m.Span(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(m.Off(list[0].data), m.AtomAt("name") + 8);
}

TEST(MovieUserData, MalformedChildBeforeUdtaLeavesNone) {
    MoovBytes m(MoovOf({AtomWithSize(0, "free", W().zeros(8)), Name("abc")}));
    QT::UserDataList list;
    QT::ReadMovieUserData(m.Span(), list);
    EXPECT_TRUE(list.empty());
}

}  // namespace
