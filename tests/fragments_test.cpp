// SPDX-License-Identifier: Apache-2.0
// Movie fragments: a moov with an mvex, then moof atoms whose track fragment
// runs hold the samples. Built with the atom writer: where each run's data
// lies (base data offsets, default-base-is-moof, runs that follow runs),
// the defaults of trex and tfhd, decode and composition times, damage and
// lies, the byte limit, the same results from both parses, IQTMovieInfo,
// and fragment samples in the frame index, the sample counts and the audio
// chunk map.
#include "HandStore.h"
#include "IQTMovieInfo.h"
#include "IQTTrackInfo.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "QTMovie.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "ThreadedFileReader.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace fixture;

namespace {

constexpr uint32_t kNonSync = 0x00010000;

// A video track whose own tables hold no sample: all of them come in
// fragments, as writers of an "empty moov" leave it.
Bytes EmptyVideoTrak(uint32_t inTrackId = 1, const Bytes& inEdts = {}) {
    TrackParts p;
    p.tkhd = Tkhd(0, 320, 240, 0xF, inTrackId);
    p.mdhd = Mdhd(600, 0);
    p.edts = inEdts;
    p.stbl = {Stsd({VideoDescription()}), Stts({}), Stsc({}), StszList({}), Stco({})};
    return Trak(p);
}

Bytes Ftyp() { return Atom("ftyp", W().fourcc("qt  ").u32(0x200).fourcc("qt  ")); }

// ftyp + a moov of the given traks with an mvex (when inMvex is not empty).
Bytes Head(const std::vector<Bytes>& inTraks, const Bytes& inMvex) {
    std::vector<Bytes> children{Mvhd(600, 0)};
    children.insert(children.end(), inTraks.begin(), inTraks.end());
    if (!inMvex.empty()) children.push_back(inMvex);
    return Cat({Ftyp(), Atom("moov", Cat(children))});
}

Bytes DefaultHead() { return Head({EmptyVideoTrak()}, Mvex({{}})); }

Bytes Mdat(size_t inBytes) { return Atom("mdat", Bytes(inBytes, 0)); }

QT::QTMovieInfoRef InfoOf(const QT::QTMovieRef& inMovie) { return QT::QTMovieInfoRef(inMovie); }

QT::FragmentInfo FragmentsOf(const QT::QTMovieRef& inMovie) {
    QT::FragmentInfo info;
    QT::QTMovieInfoRef movieInfo = InfoOf(inMovie);
    EXPECT_TRUE(movieInfo);
    if (movieInfo) {
        EXPECT_EQ(movieInfo->GetFragmentInfo(info), QT::kSuccess);
    }
    return info;
}

const QT::FragmentSamples& SamplesOf(const QT::QTMovieRef& inMovie, uint64_t inTrack = 0) {
    return static_cast<QT::QTMovie*>(inMovie.get())->GetMooVAtom()->GetTrackAtoms(inTrack).fragments;
}

struct Frame {
    uint64_t offset;
    uint32_t size;
    bool key;
    uint32_t duration;
    bool operator==(const Frame& o) const {
        return offset == o.offset && size == o.size && key == o.key && duration == o.duration;
    }
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
    return os << "{" << f.offset << ", " << f.size << ", " << f.key << ", " << f.duration << "}";
}

std::vector<Frame> FramesOf(const QT::QTMovieRef& inMovie, bool inWholeMedia = true, uint64_t inTrack = 0) {
    QT::QTTrackRef track = inMovie->GetTrack(inTrack);
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    EXPECT_EQ(track->GetVideoFrameIndex(false, inWholeMedia, map, list), QT::kSuccess);
    std::vector<Frame> frames;
    for (const QT::VideoFrameInfo& f : list) frames.push_back({f.offset, f.size, f.isKeyFrame, f.duration});
    return frames;
}

// ---- Where each run's data lies, and the defaults samples take.

struct PlacementCase {
    const char* name;
    Bytes mvex;
    // The moof, given the position of its first byte in the file.
    std::function<Bytes(uint64_t)> moof;
    // The frames, given the same position.
    std::function<std::vector<Frame>(uint64_t)> frames;
};

constexpr uint32_t kSizeFlag = 0x200;
constexpr uint32_t kDurationSizeFlags = 0x300;

std::vector<PlacementCase> PlacementCases() {
    return {
        {"explicit base data offset plus the run's data offset", Mvex({{}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x01 | 0x08, 60}), Tfdt(0),
                                   Trun({kSizeFlag | 0x01, 0, 10, 0, {{0, 100}, {0, 200}}})})});
         },
         [](uint64_t) {
             return std::vector<Frame>{{70, 100, true, 0}, {170, 200, true, 0}};
         }},
        {"default-base-is-moof: the data offset counts from the moof's first byte", Mvex({{1, 1, 20}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x020000}), Trun({kSizeFlag | 0x01, 0, 300, 0, {{0, 5}}})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 300, 5, true, 20}};
         }},
        {"no base and no data offset: the moof's first byte", Mvex({{1, 1, 20}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0}), Trun({kSizeFlag, 0, 0, 0, {{0, 5}, {0, 6}}})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p, 5, true, 20}, {p + 5, 6, true, 20}};
         }},
        {"a traf without a base starts after the data of the traf before it", Mvex({{1, 1, 20}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x020000}), Trun({kSizeFlag | 0x01, 0, 400, 0, {{0, 10}, {0, 20}}})}),
                             Traf({Tfhd({1, 0}), Trun({kSizeFlag, 0, 0, 0, {{0, 7}}})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 400, 10, true, 20}, {p + 410, 20, true, 20}, {p + 430, 7, true, 20}};
         }},
        {"a run without a data offset follows the run before it", Mvex({{1, 1, 20}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x020000}), Trun({kSizeFlag | 0x01, 0, 400, 0, {{0, 10}}}),
                                   Trun({kSizeFlag, 0, 0, 0, {{0, 5}, {0, 6}}})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 400, 10, true, 20}, {p + 410, 5, true, 20}, {p + 415, 6, true, 20}};
         }},
        {"a negative data offset", Mvex({{1, 1, 20}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x01, 500}), Trun({kSizeFlag | 0x01, 0, -100, 0, {{0, 9}}})})});
         },
         [](uint64_t) {
             return std::vector<Frame>{{400, 9, true, 20}};
         }},
        {"trex defaults: no per-sample fields, first-sample flags make a key frame", Mvex({{1, 1, 10, 7, kNonSync}}),
         [](uint64_t) {
             return Moof(1, {Traf({Tfhd({1, 0x020000}), Trun({0x01 | 0x04, 0, 200, 0, {}, 3})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 200, 7, true, 10}, {p + 207, 7, false, 10}, {p + 214, 7, false, 10}};
         }},
        {"tfhd defaults override trex", Mvex({{1, 1, 10, 7, 0}}),
         [](uint64_t) {
             TfhdFields f{1, 0x020000 | 0x08 | 0x10 | 0x20};
             f.duration = 33;
             f.size = 4;
             f.sampleFlags = kNonSync;
             return Moof(1, {Traf({Tfhd(f), Trun({0x01, 0, 100, 0, {}, 2})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 100, 4, false, 33}, {p + 104, 4, false, 33}};
         }},
        {"per-sample flags win over the first-sample flags", Mvex({{1, 1, 10}}),
         [](uint64_t) {
             return Moof(
                 1,
                 {Traf({Tfhd({1, 0x020000}),
                        Trun({0x01 | 0x04 | kDurationSizeFlags | 0x400, 0, 100, 0, {{5, 1, kNonSync}, {6, 2, 0}}})})});
         },
         [](uint64_t p) {
             return std::vector<Frame>{{p + 100, 1, false, 5}, {p + 101, 2, true, 6}};
         }},
    };
}

TEST(Fragments, RunsArePlacedWhereTheirBaseAndOffsetsSay) {
    const Bytes head = DefaultHead();
    for (const PlacementCase& c : PlacementCases()) {
        SCOPED_TRACE(c.name);
        const Bytes h = Head({EmptyVideoTrak()}, c.mvex);
        const uint64_t moofPos = h.size();
        ParseResult r = ParseBytes(Cat({h, c.moof(moofPos), Mdat(1000)}));
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(FramesOf(r.movie), c.frames(moofPos));
        const QT::FragmentInfo info = FragmentsOf(r.movie);
        EXPECT_TRUE(info.fragmented);
        EXPECT_EQ(info.fragmentCount, 1u);
        EXPECT_FALSE(info.damaged);
    }
}

// Decode times from tfdt (either version), carried on without one, moved by
// a duration-is-empty traf; composition offsets unsigned in trun version 0
// and signed in version 1; description indexes from 0.
TEST(Fragments, SampleTimesAndDescriptions) {
    const Bytes head = Head({EmptyVideoTrak()}, Mvex({{1, 2, 10}}));
    const uint32_t cto = 0x800 | kDurationSizeFlags;
    TfhdFields empty{1, 0x010000 | 0x08};
    empty.duration = 1000;
    TfhdFields described{1, 0x02};
    described.descriptionIndex = 3;
    const Bytes file = Cat(
        {head, Moof(1, {Traf({Tfhd({1, 0}), Tfdt(5000, 0), Trun({cto, 0, 0, 0, {{10, 1, 0, -1}, {20, 1, 0, 40}}})})}),
         Moof(2, {Traf({Tfhd({1, 0}), Trun({cto, 1, 0, 0, {{10, 1, 0, -30}}})})}), Moof(3, {Traf({Tfhd(empty)})}),
         Moof(4, {Traf({Tfhd(described), Tfdt(uint64_t{1} << 40, 1), Trun({kSizeFlag, 0, 0, 0, {{0, 1}}})})}),
         Mdat(100)});
    ParseResult r = ParseBytes(file);
    ASSERT_EQ(r.result, QT::kSuccess);
    const QT::FragmentSamples& s = SamplesOf(r.movie);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].decodeTime, 5000);
    EXPECT_EQ(s[1].decodeTime, 5010);
    EXPECT_EQ(s[2].decodeTime, 5030);                 // no tfdt: goes on from the sample before
    EXPECT_EQ(s[0].compositionOffset, 0xFFFFFFFFll);  // version 0: unsigned
    EXPECT_EQ(s[1].compositionOffset, 40);
    EXPECT_EQ(s[2].compositionOffset, -30);  // version 1: signed
    EXPECT_EQ(s[3].decodeTime, int64_t{1} << 40);
    EXPECT_EQ(s[0].descriptionIndex, 1u);  // trex's 2, from 0
    EXPECT_EQ(s[3].descriptionIndex, 2u);  // tfhd's 3
    EXPECT_EQ(FragmentsOf(r.movie).fragmentCount, 4u);
}

// An empty traf (duration-is-empty) moves the next fragment's start.
TEST(Fragments, DurationIsEmptyMovesTheNextStart) {
    TfhdFields empty{1, 0x010000 | 0x08};
    empty.duration = 1000;
    const Bytes file =
        Cat({DefaultHead(), Moof(1, {Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 1}}})})}),
             Moof(2, {Traf({Tfhd(empty)})}),
             Moof(3, {Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 1}}})})}), Mdat(10)});
    ParseResult r = ParseBytes(file);
    ASSERT_EQ(r.result, QT::kSuccess);
    const QT::FragmentSamples& s = SamplesOf(r.movie);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].decodeTime, 1010);
}

// ---- Damage: the fragments before it are kept, and the movie says so.

struct DamageCase {
    const char* name;
    std::vector<Bytes> after;  // after the moov
    uint32_t fragments;        // read
    size_t samples;            // kept
    bool damaged;
};

Bytes GoodMoof(uint32_t inSequence) {
    return Moof(inSequence,
                {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}), Trun({kSizeFlag | 0x01, 0, 0, 0, {{0, 8}, {0, 8}}})})});
}

// The same atom in the 64-bit size form (size field 1, then the 64-bit
// length): its payload starts 16 bytes in instead of 8.
Bytes In64BitForm(const Bytes& inAtom) {
    const Bytes payload(inAtom.begin() + 8, inAtom.end());
    return Atom64(std::string(inAtom.begin() + 4, inAtom.begin() + 8).c_str(), payload);
}

// GoodMoof with its traf, and that traf's tfhd and trun, in the 64-bit form.
Bytes GoodMoofAll64(uint32_t inSequence) {
    const Bytes traf = Traf({In64BitForm(Tfhd({1, 0x020000 | 0x08, 0, 1, 10})),
                             In64BitForm(Trun({kSizeFlag | 0x01, 0, 0, 0, {{0, 8}, {0, 8}}}))});
    const Bytes mfhdOnly = Moof(inSequence, {});
    return Atom64("moof", Cat({Bytes(mfhdOnly.begin() + 8, mfhdOnly.end()), In64BitForm(traf)}));
}

std::vector<DamageCase> DamageCases() {
    const Bytes good = GoodMoof(1);
    Bytes cut = GoodMoof(2);
    cut.resize(cut.size() - 3);
    const Bytes lyingCount = Moof(2, {Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 8}}, 1000})})});
    const Bytes noTfhd = Moof(2, {Traf({Tfdt(0), Trun({kSizeFlag, 0, 0, 0, {{0, 8}}})})});
    // A good traf, then one that lies: the first one's runs go too.
    const Bytes secondTrafLies =
        Moof(2, {Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 8}, {0, 8}}})}),
                 Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 8}}, 1000})})});
    TfhdFields huge{1, 0x08 | 0x10, 0, 1, 10, 1000};
    const Bytes unlistedTooLarge = Moof(2, {Traf({Tfhd(huge), Trun({0, 0, 0, 0, {}, 100000000})})});
    const Bytes unlistedEmpty = Moof(2, {Traf({Tfhd({1, 0x08, 0, 1, 10}), Trun({0, 0, 0, 0, {}, 5})})});
    const Bytes childPastMoof = Cat({W().u32(32).fourcc("moof"), Atom("traf", W().zeros(40))});
    const Bytes larger = Moof(
        2, {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}), Trun({kSizeFlag | 0x01, 0, 0, 0, {{0, 4}, {0, 4}, {0, 4}}})})});
    const Bytes otherTrack = Moof(2, {Traf({Tfhd({7, 0x08, 0, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 8}}})})});
    // Data offsets that wrap past 2^64, or bases that put a run's data where
    // no file has bytes (from 2^63 on), place the run nowhere.
    TfhdFields nearTop{1, 0x01 | 0x08, ~uint64_t{0} - 15, 1, 10};
    const Bytes wrappingOffset = Moof(2, {Traf({Tfhd(nearTop), Trun({kSizeFlag | 0x01, 0, 100, 0, {{0, 3}}})})});
    TfhdFields wrapsAfter{1, 0x01 | 0x08, ~uint64_t{0} - 7, 1, 10};
    const Bytes wrappingRun = Moof(2, {Traf({Tfhd(wrapsAfter), Trun({kSizeFlag, 0, 0, 0, {{0, 4}, {0, 4}}})})});
    TfhdFields noFilePosition{1, 0x01 | 0x08, uint64_t{1} << 63, 1, 10};
    const Bytes baseAtNoFilePosition = Moof(2, {Traf({Tfhd(noFilePosition), Trun({kSizeFlag, 0, 0, 0, {{0, 4}}})})});
    TfhdFields justBelow{1, 0x01 | 0x08, (uint64_t{1} << 63) - 5, 1, 10};
    const Bytes runPastTheLastFilePosition =
        Moof(2, {Traf({Tfhd(justBelow), Trun({kSizeFlag, 0, 0, 0, {{0, 4}, {0, 4}}})})});
    return {
        {"clean end", {good, Mdat(16), GoodMoof(2), Mdat(16)}, 2, 4, false},
        {"moof cut by the end of the file", {good, Mdat(16), cut}, 1, 2, true},
        {"mdat cut by the end of the file", {good, AtomWithSize(1000, "mdat", W().zeros(16))}, 1, 2, true},
        {"a size from 2 to 7 after a fragment", {good, Mdat(16), W().u32(5).fourcc("free"), GoodMoof(2)}, 1, 2, true},
        {"bytes after the last atom", {good, Mdat(16), W().u32(0)}, 1, 2, true},
        {"a trun count past its entries", {good, Mdat(16), lyingCount, GoodMoof(3)}, 1, 2, true},
        {"a traf without tfhd", {good, Mdat(16), noTfhd}, 1, 2, true},
        {"a moof whose second traf lies", {good, Mdat(16), secondTrafLies, GoodMoof(3)}, 1, 2, true},
        {"samples of the default size that cannot fit in the file", {good, unlistedTooLarge}, 1, 2, true},
        {"samples of size 0 without entries", {good, unlistedEmpty}, 1, 2, true},
        {"a child that runs past its moof", {good, childPastMoof, Mdat(64)}, 1, 2, true},
        {"a traf of a track the moov does not have is stepped over", {good, otherTrack, Mdat(16)}, 2, 2, false},
        {"a 64-bit mdat, then a fragment", {good, Atom64("mdat", W().zeros(16)), GoodMoof(2)}, 2, 4, false},
        {"an mdat of size 0 runs to the end", {good, AtomWithSize(0, "mdat", W().zeros(16))}, 1, 2, false},
        // After a fragment's mdat the walk reads as much as the last moof
        // and a header: the next moof larger, smaller, or not a moof at all.
        {"a larger moof after a fragment", {good, Mdat(16), larger, Mdat(16), GoodMoof(3), Mdat(16)}, 3, 7, false},
        {"a smaller moof after a fragment", {larger, Mdat(16), good, Mdat(16), GoodMoof(3)}, 3, 7, false},
        {"a free atom after a fragment's mdat",
         {good, Mdat(16), Atom("free", W().zeros(200)), GoodMoof(2)},
         2,
         4,
         false},
        {"a cut moof after a fragment's mdat", {good, Mdat(16), larger, Mdat(16), cut}, 2, 5, true},
        {"a base and a data offset whose sum wraps past 2^64",
         {good, Mdat(16), wrappingOffset, GoodMoof(3)},
         1,
         2,
         true},
        {"a run from a base 8 bytes below 2^64", {good, Mdat(16), wrappingRun, GoodMoof(3)}, 1, 2, true},
        {"a run at 2^63, where no file has bytes", {good, Mdat(16), baseAtNoFilePosition, GoodMoof(3)}, 1, 2, true},
        {"a run whose data reaches past 2^63", {good, Mdat(16), runPastTheLastFilePosition, GoodMoof(3)}, 1, 2, true},
        // Children start after the header in either size form.
        {"a moof in the 64-bit form", {good, Mdat(16), In64BitForm(GoodMoof(2)), Mdat(16), GoodMoof(3)}, 3, 6, false},
        {"a moof, traf, tfhd and trun in the 64-bit form", {good, Mdat(16), GoodMoofAll64(2), Mdat(16)}, 2, 4, false},
    };
}

TEST(Fragments, DamageKeepsTheFragmentsBeforeIt) {
    for (const DamageCase& c : DamageCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> parts{DefaultHead()};
        parts.insert(parts.end(), c.after.begin(), c.after.end());
        ParseResult r = ParseBytes(Cat(parts));
        ASSERT_EQ(r.result, QT::kSuccess);
        const QT::FragmentInfo info = FragmentsOf(r.movie);
        EXPECT_TRUE(info.fragmented);
        EXPECT_EQ(info.fragmentCount, c.fragments);
        EXPECT_EQ(info.damaged, c.damaged);
        EXPECT_FALSE(info.limitReached);
        EXPECT_EQ(SamplesOf(r.movie).size(), c.samples);
        EXPECT_EQ(r.movie->GetTrack(0)->GetEditSampleCount(), c.samples);
    }
}

// The run list grows towards what the walked part of the file predicts for
// the whole; a file whose fragments end long before it does (a huge mdat
// after them) leaves no more than 4 times the runs' room, and every sample
// is listed, in order, where its run puts it.
TEST(Fragments, SampleListsGrowBoundedByWhatTheyHold) {
    struct Case {
        const char* name;
        uint64_t hole;  // bytes of the last mdat (running to the end of the file)
    };
    const Case cases[] = {{"fragments to the end", 16}, {"fragments, then 1 GiB of mdat", uint64_t{1} << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> parts{DefaultHead()};
        std::vector<uint64_t> offsets;
        uint64_t at = parts[0].size();
        for (uint32_t f = 1; f <= 50; ++f) {
            parts.push_back(GoodMoof(f));  // two samples of 8 bytes from the moof's first byte
            offsets.push_back(at);
            offsets.push_back(at + 8);
            parts.push_back(Mdat(16));
            at += parts[parts.size() - 2].size() + parts.back().size();
        }
        parts.push_back(AtomWithSize(0, "mdat", Bytes()));
        TempFile file(Cat(parts), c.hole, Bytes());
        ParseResult r = ParsePath(file.Path());
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(FragmentsOf(r.movie).fragmentCount, 50u);
        EXPECT_FALSE(FragmentsOf(r.movie).damaged);
        const QT::FragmentSamples& s = SamplesOf(r.movie);
        ASSERT_EQ(s.size(), offsets.size());
        EXPECT_LE(s.RunCapacity(), 4 * s.Runs().size());
        EXPECT_LE(s.EntryCapacity(), 4 * s.EntryByteCount());
        for (size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].offset, offsets[i]) << i;
            EXPECT_EQ(s[i].decodeTime, static_cast<int64_t>(10 * i)) << i;
        }
    }
}

// A run keeps its samples as the trun holds them: fields the entries do not
// hold are the run's for every sample (the first one's flags apart), fields
// they hold are each sample's own. The sample table, its runs and the frame
// list decode them alike, whichever fields the entries hold; samples whose
// bytes pass the end of the file stay in the table and are no frames.
TEST(Fragments, EveryRunLayoutGivesItsSamples) {
    struct Sample {
        uint64_t at;  // from the moof's first byte
        uint32_t size;
        int64_t decodeTime;
        int64_t compositionOffset;
        uint32_t duration;
        bool sync;
        bool inFile = true;  // its bytes lie inside the file: a frame
    };
    struct Case {
        const char* name;
        TfhdFields tfhd;
        Bytes trun;
        std::vector<Sample> samples;
        uint64_t fileEnd = 0;  // from the moof's first byte; 0: 200 bytes of mdat after it
    };
    TfhdFields syncByDefault{1, 0x020000 | 0x20};
    syncByDefault.sampleFlags = 0;
    // trex: duration 10, size 7, not a sync sample.
    std::vector<Case> cases;
    cases.push_back({"no entries, first-sample flags of a sync sample",
                     {1, 0x020000},
                     Trun({0x01 | 0x04, 0, 100, 0, {}, 3}),
                     {{100, 7, 0, 0, 10, true}, {107, 7, 10, 0, 10, false}, {114, 7, 20, 0, 10, false}}});
    cases.push_back({"no entries, no first-sample flags",
                     {1, 0x020000},
                     Trun({0x01, 0, 100, 0, {}, 2}),
                     {{100, 7, 0, 0, 10, false}, {107, 7, 10, 0, 10, false}}});
    cases.push_back({"no entries, a first sample that is not a sync sample among sync samples",
                     syncByDefault,
                     Trun({0x01 | 0x04, 0, 100, kNonSync, {}, 3}),
                     {{100, 7, 0, 0, 10, false}, {107, 7, 10, 0, 10, true}, {114, 7, 20, 0, 10, true}}});
    cases.push_back({"one sample, first-sample flags",
                     {1, 0x020000},
                     Trun({0x01 | 0x04, 0, 100, 0, {}, 1}),
                     {{100, 7, 0, 0, 10, true}}});
    cases.push_back({"durations only: sizes of the defaults",
                     {1, 0x020000},
                     Trun({0x01 | 0x100, 0, 100, 0, {{5}, {0}, {30}}}),
                     {{100, 7, 0, 0, 5, false}, {107, 7, 5, 0, 0, false}, {114, 7, 5, 0, 30, false}}});
    cases.push_back({"signed composition offsets only",
                     {1, 0x020000},
                     Trun({0x01 | 0x04 | 0x800, 1, 100, 0, {{0, 0, 0, 20}, {0, 0, 0, -10}}}),
                     {{100, 7, 0, 20, 10, true}, {107, 7, 10, -10, 10, false}}});
    cases.push_back({"flags and sizes, the first-sample flags overruled",
                     {1, 0x020000},
                     Trun({0x01 | 0x04 | 0x200 | 0x400, 0, 100, kNonSync, {{0, 3, 0}, {0, 4, kNonSync}, {0, 5, 0}}}),
                     {{100, 3, 0, 0, 10, true}, {103, 4, 10, 0, 10, false}, {107, 5, 20, 0, 10, true}}});
    cases.push_back({"no entries, the file ends inside the run's data",
                     {1, 0x020000},
                     Trun({0x01, 0, 100, 0, {}, 3}),
                     {{100, 7, 0, 0, 10, false}, {107, 7, 10, 0, 10, false, false}, {114, 7, 20, 0, 10, false, false}},
                     110});
    cases.push_back({"no entries, first-sample flags, the file ends inside the second sample",
                     {1, 0x020000},
                     Trun({0x01 | 0x04, 0, 100, 0, {}, 4}),
                     {{100, 7, 0, 0, 10, true},
                      {107, 7, 10, 0, 10, false},
                      {114, 7, 20, 0, 10, false, false},
                      {121, 7, 30, 0, 10, false, false}},
                     117});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes h = Head({EmptyVideoTrak()}, Mvex({{1, 1, 10, 7, kNonSync}}));
        const uint64_t moofPos = h.size();
        const Bytes moof = Moof(1, {Traf({Tfhd(c.tfhd), c.trun})});
        if (c.fileEnd != 0) {
            ASSERT_LT(moof.size() + 8, c.fileEnd);
        }
        ParseResult r = ParseBytes(Cat({h, moof, Mdat(c.fileEnd == 0 ? 200 : c.fileEnd - moof.size() - 8)}));
        ASSERT_EQ(r.result, QT::kSuccess);
        QT::QTTrackInfoRef info(r.movie->GetTrack(0));
        ASSERT_TRUE(info);
        QT::SampleInfoList table;
        ASSERT_EQ(info->GetSampleTable(table), QT::kSuccess);
        QT::SampleRunList runs;
        ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
        std::vector<Frame> frames;
        ASSERT_EQ(table.size(), c.samples.size());
        EXPECT_EQ(info->GetSampleCount(), c.samples.size());
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(i);
            const Sample& e = c.samples[i];
            EXPECT_EQ(table[i].offset, moofPos + e.at);
            EXPECT_EQ(table[i].size, e.size);
            EXPECT_EQ(table[i].decodeTime, e.decodeTime);
            EXPECT_EQ(table[i].compositionTime, e.decodeTime + e.compositionOffset);
            EXPECT_EQ(table[i].duration, e.duration);
            EXPECT_EQ(table[i].isSync, e.sync);
            if (e.inFile) frames.push_back({moofPos + e.at, e.size, e.sync, e.duration});
        }
        // The runs, spread, are the table.
        QT::SampleInfoList spread;
        for (const QT::SampleRun& run : runs)
            for (uint32_t k = 0; k < run.sampleCount; ++k)
                spread.push_back({run.offset + uint64_t{k} * run.sampleSize,
                                  run.decodeTime + int64_t{k} * run.sampleDuration,
                                  run.decodeTime + int64_t{k} * run.sampleDuration + run.compositionOffset,
                                  run.sampleSize, run.sampleDuration, run.descriptionIndex, run.isSync});
        ASSERT_EQ(spread.size(), table.size());
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(spread[i].offset, table[i].offset) << i;
            EXPECT_EQ(spread[i].decodeTime, table[i].decodeTime) << i;
            EXPECT_EQ(spread[i].compositionTime, table[i].compositionTime) << i;
            EXPECT_EQ(spread[i].isSync, table[i].isSync) << i;
        }
        EXPECT_EQ(FramesOf(r.movie), frames);
    }
}

// A run is kept only with entries as a trun lays them out (4 bytes a field,
// in the trun's order, back to back over the stride) and exactly count
// entries of them: the walks take the field positions from the layout and
// read every entry without a further check.
TEST(Fragments, RunsKeepOnlyEntriesLaidOutAsATrunHasThem) {
    struct Case {
        const char* name;
        uint8_t stride, durationAt, sizeAt, flagsAt, compositionAt;
        size_t bytes;  // of entries handed over, for 2 samples
        bool kept;
    };
    constexpr uint8_t kNo = QT::FragmentRun::kAbsent;
    const Case cases[] = {
        {"sizes", 4, kNo, 0, kNo, kNo, 8, true},
        {"every field", 16, 0, 4, 8, 12, 32, true},
        {"no entries", 0, kNo, kNo, kNo, kNo, 0, true},
        {"entries short of the count", 4, kNo, 0, kNo, kNo, 7, false},
        {"entries past the count", 4, kNo, 0, kNo, kNo, 12, false},
        {"a field outside the entry", 4, kNo, 4, kNo, kNo, 8, false},
        {"fields out of the trun's order", 8, 4, 0, kNo, kNo, 16, false},
        {"a stride longer than the fields", 8, kNo, 0, kNo, kNo, 16, false},
    };
    const std::vector<uint8_t> bytes(32, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QT::FragmentSamples samples;
        QT::FragmentRun run;
        run.count = 2;
        run.stride = c.stride;
        run.durationAt = c.durationAt;
        run.sizeAt = c.sizeAt;
        run.flagsAt = c.flagsAt;
        run.compositionAt = c.compositionAt;
        EXPECT_EQ(samples.AddRun(run, QT::ByteSpan(bytes.data(), c.bytes)), c.kept);
        EXPECT_EQ(samples.size(), c.kept ? 2u : 0u);
        EXPECT_EQ(samples.EntryByteCount(), c.kept ? c.bytes : 0u);
    }
}

// Data that lies outside the file is not delivered (as frames in chunks past
// the chunk table are not); the sample keeps its place in the counts.
TEST(Fragments, FramesOutsideTheFileAreNotDelivered) {
    const Bytes head = DefaultHead();
    const Bytes moof = Moof(
        1,
        {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}), Trun({kSizeFlag | 0x01, 0, 0, 0, {{0, 8}, {0, 100000}, {0, 8}}})}),
         Traf({Tfhd({1, 0x01 | 0x08, uint64_t{1} << 62, 1, 10}), Trun({kSizeFlag, 0, 0, 0, {{0, 4}}})})});
    ParseResult r = ParseBytes(Cat({head, moof, Mdat(64)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    const uint64_t p = head.size();
    EXPECT_EQ(FramesOf(r.movie), (std::vector<Frame>{{p, 8, true, 10}}));
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    ASSERT_EQ(r.movie->GetTrack(0)->GetVideoFrameIndex(true, true, map, list), QT::kSuccess);
    ASSERT_EQ(map.size(), 1u);  // the third frame starts past the file's end too (p + 100008)
    EXPECT_EQ(map.begin()->first, 0u);
    EXPECT_EQ(r.movie->GetTrack(0)->GetEditSampleCount(), 4u);
    EXPECT_EQ(FragmentsOf(r.movie).damaged, false);
    EXPECT_EQ(SamplesOf(r.movie).size(), 4u);
}

// The walk stops before a moof that would pass 128 MiB of moof bytes, and
// says so, with how far it got, in the library, the C interface and
// moovex-info.
TEST(Fragments, MoofBytesAreLimited) {
    const Bytes head = Cat({DefaultHead(), GoodMoof(1), Mdat(16)});
    const Bytes large = W().u32(0x8000001 - 0).fourcc("moof");
    TempFile file(Cat({head, large}), 0x8000001, Bytes());
    ParseResult r = ParsePath(file.Path());
    ASSERT_EQ(r.result, QT::kSuccess);
    const QT::FragmentInfo info = FragmentsOf(r.movie);
    EXPECT_EQ(info.fragmentCount, 1u);
    EXPECT_EQ(info.fragmentBytes, GoodMoof(1).size());
    EXPECT_TRUE(info.limitReached);
    EXPECT_TRUE(info.damaged);

    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open(file.Path().c_str(), &movie), MOOVEX_OK);
    moovex_fragment_info c{};
    EXPECT_EQ(moovex_movie_get_fragment_info(movie, &c), MOOVEX_OK);
    moovex_movie_free(movie);
    EXPECT_EQ(c.limit_reached, 1);
    EXPECT_EQ(c.damaged, 1);
    EXPECT_EQ(c.fragment_count, 1u);
    EXPECT_EQ(c.fragment_bytes, info.fragmentBytes);

    const ToolJson tool = RunMoovexInfoJson({file.Path()});
    EXPECT_TRUE(tool.json["movie"]["fragmentLimitReached"].AsBool());
    EXPECT_TRUE(tool.json["movie"]["fragmentsDamaged"].AsBool());
    EXPECT_EQ(tool.json["movie"]["fragmentBytes"].AsInt(), static_cast<int64_t>(info.fragmentBytes));
    ASSERT_EQ(tool.json["warnings"].Items().size(), 1u);
    const std::string warning = tool.json["warnings"][0].AsString();
    EXPECT_NE(warning.find("limit of 134217728 bytes of moof atoms, after 1 fragments (" +
                           std::to_string(info.fragmentBytes) + " bytes of moof)"),
              std::string::npos)
        << warning;
    int status = -1;
    const std::string text = RunCapture({MOOVEX_INFO_PATH, file.Path()}, &status);
    EXPECT_NE(text.find("stopped at the limit on moof bytes"), std::string::npos) << text;
}

// moovex-info on four fragments of five frames, each moof followed by its
// mdat: with the second moof in the 64-bit size form every fragment and
// frame is read; with a base offset that wraps past 2^64 that fragment is
// damage (no frame inside the moov), and the walk says so.
TEST(Fragments, MoovexInfoReadsMoofsOfEitherSizeFormAndRefusesWrappedOffsets) {
    auto fragment = [](uint32_t inSequence, bool in64, std::optional<uint64_t> inBase) {
        auto moof = [&](int32_t inDataOffset) {
            TfhdFields f{1, 0x08, 0, 1, 10};
            f.flags |= inBase ? 0x01 : 0x020000;
            f.baseDataOffset = inBase.value_or(0);
            const Bytes m =
                Moof(inSequence,
                     {Traf({Tfhd(f),
                            Trun({kSizeFlag | 0x01, 0, inDataOffset, 0, {{0, 8}, {0, 8}, {0, 8}, {0, 8}, {0, 8}}})})});
            return in64 ? In64BitForm(m) : m;
        };
        const int32_t dataOffset = inBase ? 100 : static_cast<int32_t>(moof(0).size() + 8);
        return Cat({moof(dataOffset), Mdat(40)});
    };
    struct Case {
        const char* name;
        Bytes second;
        uint32_t fragments;
        size_t frames;
        bool damaged;
    };
    const Case cases[] = {
        {"second moof in the 64-bit form", fragment(2, true, std::nullopt), 4, 20, false},
        {"second moof's base 16 bytes below 2^64", fragment(2, false, ~uint64_t{0} - 15), 1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes head = DefaultHead();
        TempFile file(Cat({head, fragment(1, false, std::nullopt), c.second, fragment(3, false, std::nullopt),
                           fragment(4, false, std::nullopt)}));
        const ToolJson r = RunMoovexInfoJson({"--frames", file.Path()});
        EXPECT_EQ(r.status, 0);  // damage in the fragments does not fail the parse
        const Json& movie = r.json["movie"];
        EXPECT_EQ(movie["fragmentCount"].AsInt(), int64_t{c.fragments});
        const Json& frames = movie["tracks"][0]["video"]["frames"];
        ASSERT_EQ(frames.Items().size(), c.frames);
        for (const Json& f : frames.Items()) EXPECT_GE(f["offset"].AsInt(), static_cast<int64_t>(head.size()));
        bool warned = false;
        for (const Json& w : r.json["warnings"].Items()) warned |= w.AsString().find("damaged") != std::string::npos;
        EXPECT_EQ(warned, c.damaged);
    }
}

// ---- Without fragments nothing changes.

TEST(Fragments, MvexWithoutMoofReadsLikeNoMvex) {
    const Bytes trak = Trak(TrackParts());
    ParseResult plain = ParseBytes(Cat({Head({trak}, {}), Mdat(3000)}));
    ParseResult announced = ParseBytes(Cat({Head({trak}, Mvex({{}})), Mdat(3000)}));
    ASSERT_EQ(plain.result, QT::kSuccess);
    ASSERT_EQ(announced.result, QT::kSuccess);
    EXPECT_EQ(FramesOf(plain.movie), FramesOf(announced.movie));
    EXPECT_EQ(FramesOf(plain.movie, false), FramesOf(announced.movie, false));
    EXPECT_EQ(plain.movie->GetTrack(0)->GetEditSampleCount(), announced.movie->GetTrack(0)->GetEditSampleCount());
    EXPECT_FALSE(FragmentsOf(plain.movie).fragmented);
    const QT::FragmentInfo info = FragmentsOf(announced.movie);
    EXPECT_TRUE(info.fragmented);
    EXPECT_EQ(info.fragmentCount, 0u);
    EXPECT_FALSE(info.damaged);
}

// Without an mvex a moof after the moov is not looked at.
TEST(Fragments, MoofWithoutMvexIsNotRead) {
    const Bytes trak = Trak(TrackParts());
    ParseResult r = ParseBytes(Cat({Head({trak}, {}), GoodMoof(1), Mdat(3000)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    EXPECT_EQ(FragmentsOf(r.movie).fragmentCount, 0u);
    EXPECT_TRUE(SamplesOf(r.movie).empty());
    EXPECT_EQ(FramesOf(r.movie).size(), 2u);
}

// ---- Fragment samples in the track queries.

// Samples in the moov's tables come first; the fragments' follow, and the
// presented range reaches over them although the track header covers only
// the moov's part (as writers of fragmented movies leave it).
TEST(Fragments, FragmentSamplesFollowTheMoovsOwn) {
    TrackParts p;  // two samples of 600 in the moov, at 1000 and 2000
    p.tkhd = Tkhd(1200, 320, 240, 0xF, 1);
    const Bytes head = Head({Trak(p)}, Mvex({{1, 1, 300}}));
    const Bytes moof =
        Moof(1, {Traf({Tfhd({1, 0x01, 3000}), Trun({kSizeFlag | 0x400, 0, 0, 0, {{0, 50, 0}, {0, 60, kNonSync}}})})});
    ParseResult r = ParseBytes(Cat({head, moof, Mdat(4000)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    const std::vector<Frame> expected{
        {1000, 100, true, 600}, {2000, 100, true, 600}, {3000, 50, true, 300}, {3050, 60, false, 300}};
    EXPECT_EQ(FramesOf(r.movie, true), expected);
    EXPECT_EQ(FramesOf(r.movie, false), expected);
    QT::QTTrackRef track = r.movie->GetTrack(0);
    EXPECT_EQ(track->GetEditSampleCount(), 4u);

    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    ASSERT_EQ(track->GetVideoFrameIndex(true, false, map, list), QT::kSuccess);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.rbegin()->first, 1500u);
    EXPECT_EQ(map.rbegin()->second.offset, 3050u);
}

// An edit whose media time lies in the fragments starts the presented range
// there; one of segment duration 0 reaches to the end of the media.
TEST(Fragments, EditsReachIntoFragments) {
    const Bytes moof = Moof(1, {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 100}),
                                      Trun({kSizeFlag | 0x01, 0, 0, 0, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}})})});
    {
        // 600 movie units = 600 media units; media time 150: the second
        // sample, its last 50 units.
        const Bytes head = Head({EmptyVideoTrak(1, Edts({{200, 150}}))}, Mvex({{}}));
        ParseResult r = ParseBytes(Cat({head, moof, Mdat(16)}));
        ASSERT_EQ(r.result, QT::kSuccess);
        const uint64_t p = head.size();
        EXPECT_EQ(FramesOf(r.movie, false),
                  (std::vector<Frame>{{p + 1, 2, true, 50}, {p + 3, 3, true, 100}, {p + 6, 4, true, 50}}));
        EXPECT_EQ(r.movie->GetTrack(0)->GetEditSampleCount(), 3u);
    }
    {
        const Bytes head = Head({EmptyVideoTrak(1, Edts({{0, 100}}))}, Mvex({{}}));
        ParseResult r = ParseBytes(Cat({head, moof, Mdat(16)}));
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(FramesOf(r.movie, false).size(), 3u);
        EXPECT_EQ(r.movie->GetTrack(0)->GetEditSampleCount(), 3u);
    }
}

// Sound in fragments: each fragment sample holds whole frames; the chunk map
// gets a run per sample, keyed by sound sample, after the moov's own runs.
TEST(Fragments, AudioChunkMapCoversFragments) {
    TrackParts p;
    p.tkhd = Tkhd(0, 0, 0, 0xF, 2);
    p.mdhd = Mdhd(48000, 0);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.stbl = {Stsd({SoundDescription("sowt", 2, 16)}), Stts({}), Stsc({}), StszCommon(4, 0), Stco({})};
    const Bytes head = Head({Trak(p)}, Mvex({{2, 1, 25, 100}}));
    const Bytes moof = Moof(1, {Traf({Tfhd({2, 0x020000}), Trun({0x01, 0, 0, 0, {}, 2})})});
    ParseResult r = ParseBytes(Cat({head, moof, Mdat(200)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::AudioChunkMap runs;
    ASSERT_EQ(r.movie->GetTrack(0)->GetAudioChunkMap(runs), QT::kSuccess);
    const uint64_t pos = head.size();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].sampleCount, 25u);
    EXPECT_EQ(runs[0].offset, pos);
    EXPECT_EQ(runs[25].sampleCount, 25u);
    EXPECT_EQ(runs[25].offset, pos + 100);
}

namespace {

// A sound track whose samples all lie in fragments (stts empty), of the
// given description, with the given edits.
Bytes FragmentedSoundTrak(const Bytes& inDescription, const Bytes& inEdts = {}) {
    TrackParts p;
    p.tkhd = Tkhd(0, 0, 0, 0xF, 2);
    p.mdhd = Mdhd(48000, 0);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.edts = inEdts;
    p.stbl = {Stsd({inDescription}), Stts({}), Stsc({}), StszList({}), Stco({})};
    return Trak(p);
}

// AAC packets of 1024 ticks and 20 bytes, as mediabunny and ffmpeg write them.
Bytes AacMoof(uint32_t inSequence, uint32_t inPackets) {
    return Moof(inSequence,
                {Traf({Tfhd({2, 0x020000 | 0x08 | 0x10, 0, 1, 1024, 20}), Trun({0x01, 0, 0, 0, {}, inPackets})})});
}

}  // namespace

// Compressed sound in fragments has packets, not frames of one size: the
// chunk map refuses it rather than divide packet bytes by a frame size.
TEST(Fragments, AudioChunkMapRefusesCompressedSound) {
    const Bytes head = Head({FragmentedSoundTrak(SoundDescription("mp4a", 2, 16))}, Mvex({{2, 1}}));
    ParseResult r = ParseBytes(Cat({head, AacMoof(1, 10), Mdat(200)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::AudioChunkMap runs;
    EXPECT_EQ(r.movie->GetTrack(0)->GetAudioChunkMap(runs), QT::kUnsupportedAudioFormatError);
    EXPECT_TRUE(runs.empty());
}

// mediabunny writes fragmented sound with one edit of segment duration 0 (to
// the end of the media) at the media time of its encoder delay: every
// sample is presented, the first one from the edit's media time on, as for
// video.
TEST(Fragments, EditOfDurationZeroPresentsAllTheSound) {
    const Bytes head = Head({FragmentedSoundTrak(SoundDescription("mp4a", 2, 16), Edts({{0, 960}}))}, Mvex({{2, 1}}));
    ParseResult r = ParseBytes(Cat({head, AacMoof(1, 50), Mdat(1000), AacMoof(2, 50), Mdat(1000)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::QTTrackRef track = r.movie->GetTrack(0);
    EXPECT_EQ(track->GetEditSampleCount(), 100u);
    EXPECT_EQ(AsTrack(track)->Range().mediaDuration, 100u * 1024 - 960);
    EXPECT_EQ(AsTrack(track)->Range().firstSampleDuration, 1024u - 960);
}

// ---- IQTMovieInfo

TEST(MovieInfo, AnsweredBesideIQTMovieWithItsOwnReference) {
    ParseResult r = ParseBytes(Cat({DefaultHead(), GoodMoof(1), Mdat(16)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    const int32_t before = RefCountOf(r.movie.get());
    {
        QT::QTMovieInfoRef info = InfoOf(r.movie);
        ASSERT_TRUE(info);
        EXPECT_EQ(RefCountOf(r.movie.get()), before + 1);  // the info holds the movie
        // Back to the movie from the info: the same object.
        QT::QTMovieRef again(info);
        EXPECT_EQ(again.get(), r.movie.get());
        void* unknown = nullptr;
        ASSERT_EQ(info->QueryInterface(Kiln::IID_KilnUnknown, &unknown), QT::kSuccess);
        EXPECT_EQ(unknown, static_cast<Kiln::KilnUnknown*>(r.movie.get()));
        static_cast<Kiln::KilnUnknown*>(unknown)->Release();

        QT::MovieHeaderInfo header;
        ASSERT_EQ(info->GetMovieHeader(header), QT::kSuccess);
        EXPECT_EQ(header.timeScale, 600u);
        EXPECT_EQ(header.nextTrackId, 2u);
        EXPECT_EQ(info->GetReference().get(), info.get());
    }
    EXPECT_EQ(RefCountOf(r.movie.get()), before);

    // The info outlives the caller's movie reference and keeps it alive.
    QT::QTMovieInfoRef info = InfoOf(r.movie);
    r.movie.Reset();
    QT::FragmentInfo fragments;
    EXPECT_EQ(info->GetFragmentInfo(fragments), QT::kSuccess);
    EXPECT_EQ(fragments.fragmentCount, 1u);
}

TEST(MovieInfo, AMovieWithoutAStoreHasNoHeader) {
    QT::QTMovieRef movie = QT::QTMovie::Create();
    QT::QTMovieInfoRef info(movie);
    ASSERT_TRUE(info);
    QT::MovieHeaderInfo header;
    header.timeScale = 77;
    EXPECT_EQ(info->GetMovieHeader(header), QT::kPropertyNotFoundError);
    EXPECT_EQ(header.timeScale, 77u);
    QT::FragmentInfo fragments;
    EXPECT_EQ(info->GetFragmentInfo(fragments), QT::kSuccess);
    EXPECT_FALSE(fragments.fragmented);
}

// ---- Both parses read the same fragments.

struct AsyncOutcome {
    int32_t code = 1;
    QT::QTMovieRef movie;
    uint32_t requests = 0;
};

AsyncOutcome ParseAsyncFile(const std::string& inPath, bool inInline) {
    host::ThreadedFileReader reader(inPath);
    reader.SetCompleteInline(inInline);
    std::mutex mutex;
    std::condition_variable done;
    AsyncOutcome outcome;
    bool called = false;
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t code, QT::QTMovieRef& movie) {
        std::lock_guard<std::mutex> lock(mutex);
        outcome.code = code;
        outcome.movie = movie;
        called = true;
        done.notify_all();
    };
    parser->ParseAsync(Kiln::FromUTF8(inPath), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(120), [&] { return called; }));
    }
    reader.WaitIdle();
    outcome.requests = reader.RequestCount();
    return outcome;
}

TEST(Fragments, AsyncParseReadsWhatTheSyncParseReads) {
    std::vector<Bytes> files;
    for (const DamageCase& c : DamageCases()) {
        std::vector<Bytes> parts{DefaultHead()};
        parts.insert(parts.end(), c.after.begin(), c.after.end());
        files.push_back(Cat(parts));
    }
    for (const PlacementCase& c : PlacementCases()) {
        const Bytes h = Head({EmptyVideoTrak()}, c.mvex);
        files.push_back(Cat({h, c.moof(h.size()), Mdat(1000)}));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        TempFile file(files[i]);
        ParseResult sync = ParsePath(file.Path());
        ASSERT_EQ(sync.result, QT::kSuccess);
        for (bool inlineReader : {false, true}) {
            AsyncOutcome async = ParseAsyncFile(file.Path(), inlineReader);
            ASSERT_EQ(async.code, QT::kSuccess);
            const QT::FragmentInfo a = FragmentsOf(sync.movie), b = FragmentsOf(async.movie);
            EXPECT_EQ(a.fragmentCount, b.fragmentCount);
            EXPECT_EQ(a.fragmentBytes, b.fragmentBytes);
            EXPECT_EQ(a.damaged, b.damaged);
            EXPECT_EQ(FramesOf(sync.movie), FramesOf(async.movie));
        }
    }
}

// A movie without an mvex costs the asynchronous parse one block of headers
// and the moov read, whatever follows the moov.
TEST(Fragments, WithoutMvexTheAsyncParseStopsAtTheMoov) {
    TempFile file(Cat({Head({Trak(TrackParts())}, {}), GoodMoof(1), Mdat(100000), GoodMoof(2)}));
    AsyncOutcome async = ParseAsyncFile(file.Path(), false);
    ASSERT_EQ(async.code, QT::kSuccess);
    EXPECT_EQ(async.requests, 2u);
}

// A fragment read that the reader refuses or fails fails the parse with the
// reader's status, as a header's or the moov's does: the host's error is not
// turned into a movie that looks cut.
TEST(Fragments, AsyncReaderFailureDuringFragmentsFailsTheParse) {
    TempFile file(Cat({DefaultHead(), GoodMoof(1), Mdat(100000), GoodMoof(2), Mdat(16)}));
    // Requests: 0 headers, 1 moov, 2 the first moof's header, 3 the first
    // moof and the header after it, 4 the second moof and the header after
    // it (read at the size of the first).
    for (int mode = 0; mode < 2; ++mode) {
        host::ThreadedFileReader reader(file.Path());
        if (mode == 0) reader.RefuseRequest(4, static_cast<int32_t>(0x80001234u));
        else reader.FailRead(4, static_cast<int32_t>(0x80001234u));
        std::mutex mutex;
        std::condition_variable done;
        int32_t code = 1;
        QT::QTMovieRef movie;
        QT::MoovexRef parser = QT::MakeParser();
        QT::QTParseAsyncCompletionFunction completion = [&](int32_t inCode, QT::QTMovieRef& inMovie) {
            std::lock_guard<std::mutex> lock(mutex);
            code = inCode;
            movie = inMovie;
            done.notify_all();
        };
        parser->ParseAsync(Kiln::FromUTF8(file.Path()), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                           host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return code != 1; }));
        }
        reader.WaitIdle();
        EXPECT_EQ(code, static_cast<int32_t>(0x80001234u));
        ASSERT_TRUE(movie);
        EXPECT_FALSE(static_cast<QT::QTMovie*>(movie.get())->GetMooVAtom());
    }
}

// moof/mdat pairs cost one read each: after a fragment's mdat the walk
// reads the next moof with the header after it, sized as the moof before.
// A moof larger than the one before costs a second read.
TEST(Fragments, OneReadPerFragment) {
    struct Case {
        const char* name;
        size_t fragments;
        bool growing;
        uint32_t requests;  // headers, moov, first moof header, first moof, then per fragment
    };
    const Case cases[] = {
        {"one fragment", 1, false, 4},
        {"ten fragments of one size", 10, false, 13},
        {"ten fragments, each larger", 10, true, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> parts{DefaultHead()};
        std::vector<TrunSample> samples;
        for (size_t f = 0; f < c.fragments; ++f) {
            if (c.growing || f == 0) samples.push_back({0, 8});
            parts.push_back(Moof(static_cast<uint32_t>(f + 1), {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}),
                                                                      Trun({kSizeFlag | 0x01, 0, 0, 0, samples})})}));
            parts.push_back(Mdat(100000));
        }
        TempFile file(Cat(parts));
        AsyncOutcome async = ParseAsyncFile(file.Path(), false);
        ASSERT_EQ(async.code, QT::kSuccess);
        EXPECT_EQ(FragmentsOf(async.movie).fragmentCount, c.fragments);
        EXPECT_FALSE(FragmentsOf(async.movie).damaged);
        EXPECT_EQ(async.requests, c.requests);
        ParseResult sync = ParsePath(file.Path());
        EXPECT_EQ(FramesOf(sync.movie), FramesOf(async.movie));
    }
}

// ---- The top-level walks read headers in blocks.

// inBytes of atoms of inAtomSize bytes ("free", or just a size field for
// atoms below 8 bytes), then the tail.
Bytes TinyAtoms(uint64_t inBytes, uint32_t inAtomSize, const Bytes& inTail) {
    Bytes out(inBytes, 0);
    for (uint64_t p = 0; p + inAtomSize <= inBytes; p += inAtomSize) {
        out[p + 3] = static_cast<uint8_t>(inAtomSize);
        if (inAtomSize >= 8) std::copy_n("free", 4, out.begin() + static_cast<std::ptrdiff_t>(p + 4));
    }
    out.insert(out.end(), inTail.begin(), inTail.end());
    return out;
}

double Seconds(std::chrono::steady_clock::duration inDuration) {
    return std::chrono::duration<double>(inDuration).count();
}

// 128 MiB of 8-byte atoms before the moov: the synchronous parse under 3 s,
// the asynchronous one under 10 s (one read per 64 KiB block, not per atom).
// Atoms of 2 to 7 bytes cannot hold their own header: both walks refuse the
// file at the first one.
TEST(TopLevelWalk, ManyTinyAtomsBeforeTheMoovAreCheap) {
    const uint64_t bytes = kSanitized ? (16u << 20) : (128u << 20);
    const Bytes moov = Cat({Atom("moov", Cat({Mvhd(600, 1200), Trak(TrackParts())}))});
    {
        TempFile file(TinyAtoms(bytes, 8, moov));
        const auto start = std::chrono::steady_clock::now();
        ParseResult sync = ParsePath(file.Path());
        const double syncSeconds = Seconds(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(sync.result, QT::kSuccess);
        const auto asyncStart = std::chrono::steady_clock::now();
        AsyncOutcome async = ParseAsyncFile(file.Path(), false);
        const double asyncSeconds = Seconds(std::chrono::steady_clock::now() - asyncStart);
        EXPECT_EQ(async.code, QT::kSuccess);
        EXPECT_EQ(async.requests, bytes / (64 * 1024) + 2);  // the blocks, the one holding the moov header, the moov
        if (!kSanitized) {
            EXPECT_LT(syncSeconds, 3.0);
            EXPECT_LT(asyncSeconds, 10.0);
        }
    }
    {
        TempFile file(TinyAtoms(bytes, 4, moov));
        EXPECT_EQ(ParsePath(file.Path()).result, QT::kInvalidMovieError);
        AsyncOutcome async = ParseAsyncFile(file.Path(), true);
        EXPECT_EQ(async.code, QT::kInvalidMovieError);
        EXPECT_EQ(async.requests, 1u);
    }
}

// After a moov with an mvex the walk over the fragments goes over tiny atoms
// with reads that grow, and reads nothing of an mdat's payload.
TEST(TopLevelWalk, FragmentWalkOverTinyAtoms) {
    const Bytes head = DefaultHead();
    const Bytes tiny = TinyAtoms(16u << 20, 8, Bytes());
    TempFile file(Cat({head, GoodMoof(1), tiny, GoodMoof(2), Mdat(16)}));
    const auto start = std::chrono::steady_clock::now();
    ParseResult sync = ParsePath(file.Path());
    EXPECT_EQ(sync.result, QT::kSuccess);
    EXPECT_EQ(FragmentsOf(sync.movie).fragmentCount, 2u);
    AsyncOutcome async = ParseAsyncFile(file.Path(), false);
    EXPECT_EQ(FragmentsOf(async.movie).fragmentCount, 2u);
    EXPECT_LT(async.requests, 600u);  // 16 MiB in reads that grow to 64 KiB
    if (!kSanitized) {
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start), 3.0);
    }
}

}  // namespace
