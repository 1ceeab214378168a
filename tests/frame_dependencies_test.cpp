// SPDX-License-Identifier: Apache-2.0
// GetVideoFrameDependencies: display order and reference frames from ctts
// and sdtp.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace fixture;

namespace QT {
bool operator==(const VideoFrameDependency& a, const VideoFrameDependency& b) {
    return std::tie(a.decodeDelta, a.referenceDelta1, a.referenceDelta2, a.sampleFlags) ==
           std::tie(b.decodeDelta, b.referenceDelta1, b.referenceDelta2, b.sampleFlags);
}
void PrintTo(const VideoFrameDependency& d, std::ostream* os) {
    *os << "(" << int(d.decodeDelta) << ", " << int(d.referenceDelta1) << ", " << int(d.referenceDelta2) << ", 0x"
        << std::hex << d.sampleFlags << std::dec << ")";
}
}  // namespace QT

namespace {

using QT::VideoFrameDependency;
using QT::VideoFrameDependencyList;

struct Reordered {
    std::vector<SttsEntry> stts;
    std::vector<CttsEntry> ctts;
    Bytes sdtp;  // flag bytes
    bool withSdtp = true;
    bool withCtts = true;
    Bytes sttsAtom;  // when set, replaces Stts(stts)
    Bytes sdtpAtom;  // when set, replaces Sdtp(sdtp)
};

struct Track {
    explicit Track(const Reordered& r, const char* handler = "vide") {
        TrackParts parts;
        parts.hdlr = Hdlr(handler);
        uint32_t n = 0;
        for (const SttsEntry& e : r.stts) n += e.count;
        parts.stbl = {Stsd({VideoDescription()}), r.sttsAtom.empty() ? Stts(r.stts) : r.sttsAtom, Stsc({{1, 1}}),
                      StszCommon(10, n), Stco(std::vector<uint32_t>(n, 1000))};
        if (r.withCtts) parts.stbl.push_back(Ctts(r.ctts));
        if (r.withSdtp) parts.stbl.push_back(r.sdtpAtom.empty() ? Sdtp(r.sdtp) : r.sdtpAtom);
        parsed = ParseMoov(Moov({Trak(parts)}));
        EXPECT_EQ(parsed.result, QT::kSuccess);
        track = parsed.movie->GetTrack(0);
    }
    ParseResult parsed;
    QT::QTTrackRef track;
};

// I P B B P B B in decoding order, shown as 0 2 3 1 5 6 4.
Reordered IPBB() {
    Reordered r;
    r.stts = {{7, 100}};
    r.ctts = {{1, 0}, {1, 200}, {2, -100}, {1, 200}, {2, -100}};
    r.sdtp = {0x60, 0x40, 0x08, 0x08, 0x40, 0x08, 0x08};
    return r;
}

}  // namespace

TEST(FrameDependencies, BidirectionalGroup) {
    Track t(IPBB());
    VideoFrameDependencyList list;
    ASSERT_EQ(t.track->GetVideoFrameDependencies(list), QT::kSuccess);
    EXPECT_EQ(list, (VideoFrameDependencyList{{0, 0, 0, 0x60},
                                              {1, -1, 2, 0x40},
                                              {1, -2, 1, 0x08},
                                              {-2, -3, 0, 0x08},
                                              {1, -1, 2, 0x40},
                                              {1, -2, 1, 0x08},
                                              {-2, -3, 0, 0x08}}));
}

TEST(FrameDependencies, Cases) {
    struct Case {
        const char* name;
        Reordered tables;
        VideoFrameDependencyList expected;
    };
    Reordered intra;
    intra.stts = {{3, 40}};
    intra.ctts = {{3, 0}};
    intra.sdtp = {0x60, 0x60, 0x60};

    // A first intra frame shown at position 2 becomes both references.
    Reordered late;
    late.stts = {{3, 10}};
    late.ctts = {{1, 20}, {2, -10}};
    late.sdtp = {0x60, 0x08, 0x08};

    // Offsets of 150 and -150 move a frame by one position (truncation).
    Reordered rounding;
    rounding.stts = {{3, 100}};
    rounding.ctts = {{1, 0}, {1, 150}, {1, -150}};
    rounding.sdtp = {0x60, 0x40, 0x20};

    // A first stts duration that is negative still divides (toward zero).
    Reordered negative = rounding;
    negative.stts = {{3, 0xFFFFFF9Cu}};  // -100
    negative.ctts = {{1, 0}, {1, -100}, {1, 100}};

    // A flag byte without a role leaves the reference fields alone.
    Reordered other;
    other.stts = {{2, 100}};
    other.ctts = {{1, 100}, {1, -100}};
    other.sdtp = {0x24, 0x11};

    const Case cases[] = {
        {"no reordering, all intra", intra, {{0, 0, 0, 0x60}, {0, 0, 0, 0x60}, {0, 0, 0, 0x60}}},
        {"first intra shown at 2", late, {{1, 2, 2, 0x60}, {1, 1, 1, 0x08}, {-2, 0, 0, 0x08}}},
        {"150 and -150", rounding, {{0, 0, 0, 0x60}, {1, 0, 0, 0x40}, {-1, -2, 0, 0x20}}},
        {"negative frame duration", negative, {{0, 0, 0, 0x60}, {1, 0, 0, 0x40}, {-1, -2, 0, 0x20}}},
        {"flags without a role", other, {{1, 0, 0, 0x24}, {-1, 0, 0, 0x11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t(c.tables);
        VideoFrameDependencyList list;
        ASSERT_EQ(t.track->GetVideoFrameDependencies(list), QT::kSuccess);
        EXPECT_EQ(list, c.expected);
    }
}

// The list is resized to the sample count: extra entries go, the ones kept
// keep whatever the walk does not write.
TEST(FrameDependencies, ResizeKeepsExistingEntries) {
    Reordered r;
    r.stts = {{8, 100}};
    r.ctts = {{8, 0}};
    r.sdtp = {0x60, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
    Track t(r);
    VideoFrameDependencyList list(10, VideoFrameDependency{9, 9, 9, 0x99});
    ASSERT_EQ(t.track->GetVideoFrameDependencies(list), QT::kSuccess);
    ASSERT_EQ(list.size(), 8u);
    EXPECT_EQ(list[0], (VideoFrameDependency{0, 0, 0, 0x60}));
    EXPECT_EQ(list[1], (VideoFrameDependency{0, 9, 9, 0x20}));

    VideoFrameDependencyList grown(2, VideoFrameDependency{5, 5, 5, 5});
    ASSERT_EQ(t.track->GetVideoFrameDependencies(grown), QT::kSuccess);
    ASSERT_EQ(grown.size(), 8u);
    EXPECT_EQ(grown[7], (VideoFrameDependency{0, 0, 0, 0x20}));
}

TEST(FrameDependencies, RefusedTracks) {
    struct Case {
        const char* name;
        Reordered tables;
    };
    Reordered noSdtp = IPBB();
    noSdtp.withSdtp = false;
    Reordered noCtts = IPBB();
    noCtts.withCtts = false;
    Reordered zeroDuration = IPBB();
    zeroDuration.stts = {{7, 0}};
    Reordered noSttsEntry = IPBB();
    noSttsEntry.sttsAtom = Stts({});
    Reordered shortSdtp = IPBB();
    shortSdtp.sdtp.pop_back();
    // The flag bytes are the sdtp atom's own: bytes after its declared end
    // (here the next atom) are not flags.
    Reordered lyingSdtp = IPBB();
    lyingSdtp.sdtpAtom =
        Cat({AtomWithSize(12 + 3, "sdtp", W().u32(0).u8(0x60).u8(0x40).u8(0x08)), Atom("free", W().u32(0x08084008))});
    const Case cases[] = {
        {"no sdtp", noSdtp},
        {"no ctts", noCtts},
        {"first stts duration 0", zeroDuration},
        {"stts without entries", noSttsEntry},
        {"sdtp shorter than the sample count", shortSdtp},
        {"sdtp's declared size cuts its flags", lyingSdtp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t(c.tables);
        VideoFrameDependencyList list(3, VideoFrameDependency{1, 2, 3, 4});
        EXPECT_EQ(t.track->GetVideoFrameDependencies(list), QT::kIncompleteSampleTableError);
        EXPECT_EQ(list, VideoFrameDependencyList(3, VideoFrameDependency{1, 2, 3, 4}));
    }
}

// Offsets that place a frame outside the list, and counts that cover more
// samples than stts: nothing is written outside the list.
TEST(FrameDependencies, PositionsOutsideTheList) {
    Reordered pastEnd;
    pastEnd.stts = {{3, 100}};
    pastEnd.ctts = {{3, 100}};  // every frame one position later: the last lands past the end
    pastEnd.sdtp = {0x60, 0x40, 0x40};

    Reordered beforeStart;
    beforeStart.stts = {{2, 100}};
    beforeStart.ctts = {{1, -100}, {1, -0x7FFFFFFF - 1}};
    beforeStart.sdtp = {0x60, 0x40};

    Reordered countsBeyond;
    countsBeyond.stts = {{2, 100}};
    countsBeyond.ctts = {{1000, 0}, {5, 100}};
    countsBeyond.sdtp = {0x60, 0x60, 0x60, 0x60};

    struct Case {
        const char* name;
        Reordered tables;
        VideoFrameDependencyList expected;
    };
    const Case cases[] = {
        {"last frame shown past the end", pastEnd, {{0, 0, 0, 0x60}, {-1, 0, 0, 0x40}, {-1, -1, 0, 0x40}}},
        {"frames shown before position 0", beforeStart, {{0, 0, 0, 0x60}, {0, 0, 0, 0x40}}},
        {"counts beyond the sample count", countsBeyond, {{0, 0, 0, 0x60}, {0, 0, 0, 0x60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t(c.tables);
        VideoFrameDependencyList list;
        ASSERT_EQ(t.track->GetVideoFrameDependencies(list), QT::kSuccess);
        EXPECT_EQ(list, c.expected);
    }
}
