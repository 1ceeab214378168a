// SPDX-License-Identifier: Apache-2.0
// The track object and the general track properties: slot table, identity,
// media type, bounds, flags, durations, sample description lookup, frame
// dependency tables, user data, data reference and matrix.
#include "HandStore.h"
#include "TestSupport.h"
#include "VtableSlot.h"

#include <gtest/gtest.h>

using namespace fixture;
using QT::FourCC;
using QT::MakeFourCC;

namespace {

// A parsed movie with one track built from parts; the movie stays alive so
// that tests can reach its store's record.
struct Parsed {
    // Declared ahead of track, so it is destroyed after it: the track reference is released while
    // the movie still exists. ParseTrack also fills the two members in this order.
    ParseResult parse;
    QT::QTTrackRef track;
};

// Wraps the one track in a moov and parses it. A failed parse is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, and track then stays empty. Callers
// therefore check the track before they use it.
Parsed ParseTrack(const TrackParts& inParts) {
    Parsed p{ParseMoov(Moov({Trak(inParts)})), {}};
    EXPECT_EQ(p.parse.result, QT::kSuccess);
    // The movie is only dereferenced after a successful parse.
    if (p.parse.result == QT::kSuccess) p.track = p.parse.movie->GetTrack(0);
    return p;
}

// tkhd payload byte n is atom byte n + 8.
constexpr size_t kTkhdPayload = 8;

}  // namespace

// ------------------------------------------------------------- slot table

TEST(TrackInterface, SlotsAndSignaturesInHostOrder) {
    // Elsewhere SlotOf has no numbers to give, so the test is skipped rather than failed. The skip
    // comes before any member pointer is read.
    if (!kSlotsReadable) GTEST_SKIP() << "vtable offsets are read with the x86-64 Itanium ABI";
    using T = QT::IQTTrack;
    using QT::BinaryData;
    using QT::UniString;
    using U = uint32_t&;
    // clang-format off
#define SLOT(n, op, ...) SlotRow{#op, n, SlotOf<MemberOf<T, __VA_ARGS__>>(&T::op)}
    // clang-format on
    const SlotRow rows[] = {
        SLOT(0, AddRef, void()),
        SLOT(1, Release, void()),
        SLOT(3, QueryInterface, int32_t(const Kiln::GUID&, void**)),
        SLOT(4, GetTrackMediaType, FourCC()),
        SLOT(5, GetTrackBounds, void(QT::QTRect&)),
        SLOT(6, IsTrackEnabled, bool()),
        SLOT(7, GetTrackDuration, uint32_t()),
        SLOT(8, GetMediaTimeScale, int32_t()),
        SLOT(9, GetEditDuration, uint64_t()),
        SLOT(10, GetSampleDescriptionCount, uint32_t()),
        SLOT(11, GetEditSampleCount, uint32_t()),
        SLOT(12, GetTrackDurationInMediaTimeScale, uint64_t()),
        SLOT(13, GetCleanApertureDimensions, bool(float&, float&)),
        SLOT(14, GetProductionApertureDimensions, bool(float&, float&)),
        SLOT(15, GetEncodedPixelsDimensions, bool(float&, float&)),
        SLOT(16, IsEditListSimple, bool()),
        SLOT(17, IsTrackEdited, bool()),
        SLOT(18, GetVideoDataFormat, FourCC(int32_t)),
        SLOT(19, GetVideoWidth, int32_t(int32_t)),
        SLOT(20, GetVideoHeight, int32_t(int32_t)),
        SLOT(21, GetVideoDepth, uint32_t(int32_t)),
        SLOT(22, GetCleanAperture, int32_t(int32_t, U, U, U, U, U, U, U, U)),
        SLOT(23, GetPixelAspectRatio, int32_t(int32_t, U, U)),
        SLOT(24, GetCompressorName, int32_t(int32_t, UniString&)),
        SLOT(25, GetVideoQuality, int32_t(int32_t, U, U)),
        SLOT(26, GetFieldHandling, int32_t(int32_t, U, U)),
        SLOT(27, GetVideoFrameIndex, int32_t(bool, bool, QT::VideoFrameMap&, QT::VideoFrameList&)),
        SLOT(28, HasSdtpAndCtts, bool()),
        SLOT(29, HasEarlierDisplayTimesAllowed, bool()),
        SLOT(30, GetVideoFrameDependencies, int32_t(QT::VideoFrameDependencyList&)),
        SLOT(31, GetAudioSampleRate, uint32_t(int32_t)),
        SLOT(32, GetAudioChannelCount, int16_t(int32_t)),
        SLOT(33, GetAudioBitsPerSample, int16_t(int32_t)),
        SLOT(34, GetAudioFormat, FourCC(int32_t)),
        SLOT(35, IsAudioPCM, bool(int32_t)),
        SLOT(36, GetAudioDataFormat, FourCC(int32_t)),
        SLOT(37, GetAudioChunkMap, int32_t(QT::AudioChunkMap&)),
        SLOT(38, GetAudioChannelMap, bool(int32_t, QT::AudioChannelMap&)),
        SLOT(39, GetTimecodeDescription, int32_t(QT::TimecodeInfo&, UniString&)),
        SLOT(40, GetTimecodeSampleLocation, int32_t(uint64_t&, uint32_t&)),
        SLOT(41, ParseTimecodeSample, int32_t(BinaryData, uint32_t, int32_t&)),
        SLOT(42, FindUserData, bool(uint32_t, BinaryData&)),
        SLOT(43, IsSelfContained, bool()),
        SLOT(44, GetDataReferenceType, FourCC()),
        SLOT(45, IsMatrixIdentity, bool()),
        SLOT(46, GetReference, QT::QTTrackRef()),
    };
#undef SLOT
    // The GetAudioChannelMap row names the list only by its alias, so a change of the element type
    // would still match that row. This pins the element type at compile time.
    static_assert(std::is_same_v<QT::AudioChannelMap::value_type, int32_t>, "a list of signed 32-bit values");
    // Slot 2, the destructor, has no member pointer; the slots after it are
    // counted from QueryInterface (this ABI gives a virtual destructor two
    // entries, which shifts the later ones by one table entry).
    const long shift = rows[2].actual - 3;
    // Each row is checked twice: MemberOf with the written signature has to accept the member when
    // this compiles, and the number read from the member pointer has to equal the slot here.
    for (const SlotRow& row : rows) {
        // AddRef and Release lie before the destructor and are compared as read. For the rest, if
        // QueryInterface reads as 4, shift is 1, and GetTrackMediaType, read as 5, is compared as
        // 4.
        const long actual = row.slot < 3 ? row.actual : row.actual - shift;
        EXPECT_EQ(actual, row.slot) << row.name;
    }
    // The loop only sees rows that are present, so a dropped row would go unnoticed without this
    // count: 47 slots less the destructor.
    EXPECT_EQ(std::size(rows), 46u);  // slots 0..46 without the destructor
}

// Checks the reference counting along with the answers. The starting count of 1 is p.track's own
// reference, so the movie holds no counted one, and the counts expected below build on that.
TEST(TrackInterface, QueryInterfaceAnswersTrackAndBaseOnly) {
    Parsed p = ParseTrack(TrackParts());
    QT::IQTTrack* track = p.track.get();
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(RefCountOf(track), 1);

    struct Case {
        const char* name;
        Kiln::GUID iid;
        int32_t result;
        // Whether the answer is the track itself. It also decides whether a reference was added
        // and has to be given back.
        bool same;
    };
    const Case cases[] = {
        {"IQTTrack", QT::IID_IQTTrack, QT::kSuccess, true},
        {"KilnUnknown", Kiln::IID_KilnUnknown, QT::kSuccess, true},
        {"IQTMovie", QT::IID_IQTMovie, QT::kNoInterfaceError, false},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value, so a refused query passes only if it writes null to the
        // output instead of leaving it alone.
        void* out = reinterpret_cast<void*>(uintptr_t{1});
        EXPECT_EQ(track->QueryInterface(c.iid, &out), c.result) << c.name;
        EXPECT_EQ(out, c.same ? static_cast<void*>(track) : nullptr) << c.name;
        // A successful query hands out one counted reference (1 becomes 2); a refused one leaves
        // the count at 1.
        EXPECT_EQ(RefCountOf(track), c.same ? 2 : 1) << c.name;
        // Gives back the reference the query added, so that the next case starts from 1 again.
        if (c.same) track->Release();
    }
    QT::QTTrackRef again = track->GetReference();
    EXPECT_EQ(again.get(), track);
    // The second count is held by the variable again and ends with its scope.
    EXPECT_EQ(RefCountOf(track), 2);
}

// ------------------------------------------------------ general properties

TEST(TrackProperties, MediaTypeFromHandlerSubtype) {
    // All four bytes must match, case included: "vide" is video but "VIDE" is unknown. A subtype
    // outside the four known ones, such as "sbtl" or four zero bytes, also gives the unknown type
    // and not an error.
    const struct {
        const char* subtype;
        FourCC expected;
    } cases[] = {
        {"vide", QT::kVideoMediaType},       {"soun", QT::kAudioMediaType},   {"tmcd", QT::kTimecodeMediaType},
        {"text", QT::kTextMediaType},        {"sbtl", QT::kUnknownMediaType}, {"VIDE", QT::kUnknownMediaType},
        {"\0\0\0\0", QT::kUnknownMediaType},
    };
    for (const auto& c : cases) {
        TrackParts parts;
        parts.hdlr = Hdlr(c.subtype);
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->GetTrackMediaType(), c.expected) << c.subtype;
    }
}

TEST(TrackProperties, BoundsAreTheSignedIntegerPartsOfWidthAndHeight) {
    const struct {
        uint32_t width, height;  // 16.16 as stored
        // The upper 16 bits taken as a signed number: 0xFFF6 is -10 and 0x8000 is -32768. The
        // fraction is cut, not rounded towards zero, so 0xFFFFFFFF, just below zero, gives -1.
        int32_t right, bottom;
    } cases[] = {
        {0x02800000, 0x01E08000, 640, 480},  // fractions dropped
        {0xFFF60000, 0x00000000, -10, 0},    // a negative width
        {0x7FFFFFFF, 0x8000FFFF, 32767, -32768},
        {0x0000FFFF, 0xFFFFFFFF, 0, -1},
    };
    for (const auto& c : cases) {
        TrackParts parts;
        // In a version-0 tkhd the matrix starts at payload byte 40 and holds nine 4-byte values,
        // so the width follows at 40 + 36 = 76 and the height at 80.
        parts.tkhd = Patched(Tkhd(1200), kTkhdPayload + 76, W().u32(c.width).u32(c.height));
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        QT::QTRect r;
        // Values that GetTrackBounds has to overwrite; the zeros expected below cannot be left
        // over from before the call.
        r.left = r.top = 99;
        p.track->GetTrackBounds(r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, c.right) << std::hex << c.width;
        EXPECT_EQ(r.bottom, c.bottom) << std::hex << c.height;
    }
}

// The flags are a 24-bit field. 0x000100 has a bit set only in the middle byte and 0xFFFFFE has
// every bit but the lowest, so both are disabled; a test for non-zero flags would get them wrong.
TEST(TrackProperties, EnabledIsBitZeroOfTheLowestFlagByte) {
    const struct {
        uint32_t flags;
        bool enabled;
    } cases[] = {{0x00000F, true}, {0x00000E, false}, {0x000001, true}, {0x000100, false}, {0xFFFFFE, false}};
    for (const auto& c : cases) {
        TrackParts parts;
        parts.tkhd = Tkhd(1200, 320, 240, c.flags);
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->IsTrackEnabled(), c.enabled) << std::hex << c.flags;
    }
}

// Version-1 tkhd and mdhd (64-bit times and durations) are read by their
// layout; a 64-bit duration that does not fit the 32-bit slot saturates.
TEST(TrackProperties, HeadersOfEitherVersion) {
    const struct {
        const char* name;
        Bytes tkhd, mdhd;
        // Saturation example: 0x1'0000'0010 does not fit 32 bits and reads as 0xFFFFFFFF, where
        // plain truncation would give 16.
        uint32_t trackDuration;
        // Read as signed by GetMediaTimeScale, but the conversion to media time takes the same 32
        // bits as unsigned: -2 is returned as -2 and counts as 4294967294 in the product.
        int32_t timeScale;
        // Track duration times media time scale over the movie's 600: 1200 * 900 / 600 = 1800. The
        // long case would differ if the saturated 32-bit duration were used, since 600 / 600
        // leaves the duration as it is.
        uint64_t durationInMediaScale;  // from the full 64-bit duration
        // True where that converted duration differs from the mdhd duration. In the first case
        // 8589934588 stands against 777; in the others both are equal, for example 1800 and 1800.
        bool edited;                    // no edit list: the range is the track duration
    } cases[] = {
        {"version 0", Tkhd(1200, 320, 240), Mdhd(-2, 777), 1200, -2, 1200 * 4294967294ull / 600, true},
        {"version 1", TkhdV1(1200, 320, 240), MdhdV1(900, 1800), 1200, 900, 1800, false},
        {"version 1, long", TkhdV1(0x1'0000'0010ull, 320, 240), MdhdV1(600, 0x1'0000'0010ull), 0xFFFFFFFFu, 600,
         0x1'0000'0010ull, false},
        {"version 1 tkhd, version 0 mdhd", TkhdV1(1200, 320, 240), Mdhd(2000000000, 4000000000u), 1200, 2000000000,
         4000000000ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackParts parts;
        parts.tkhd = c.tkhd;
        parts.mdhd = c.mdhd;
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->GetTrackDuration(), c.trackDuration);
        EXPECT_EQ(p.track->GetMediaTimeScale(), c.timeScale);
        EXPECT_EQ(p.track->GetTrackDurationInMediaTimeScale(), c.durationInMediaScale);
        EXPECT_EQ(p.track->IsTrackEdited(), c.edited);
        // A version-1 tkhd has three 8-byte fields in place of 4-byte ones, which moves the matrix
        // and the size 12 bytes on. The bounds and the matrix come out right only if the reader
        // allows for that.
        QT::QTRect bounds;
        p.track->GetTrackBounds(bounds);
        EXPECT_EQ(bounds.right, 320);
        EXPECT_EQ(bounds.bottom, 240);
        EXPECT_TRUE(p.track->IsMatrixIdentity());
        EXPECT_TRUE(p.track->IsTrackEnabled());
    }
}

// ------------------------------------------------- sample description lookup

namespace {

// The declared size and the bytes really written are separate, so a test can make a description
// lie about its length. inBytes must be at least 8, the size and format fields, because the
// subtraction is unsigned.
Bytes Description(int32_t inSize, const char* inFormat, size_t inBytes) {
    return W().i32(inSize).fourcc(inFormat).zeros(inBytes - 8);
}

}  // namespace

TEST(SampleDescription, WalksByDeclaredSizes) {
    TrackParts parts;
    parts.stbl[0] = Stsd({Description(100, "avc1", 100), Description(52, "mp4v", 52), Description(86, "jpeg", 86)});
    Parsed p = ParseTrack(parts);
    ASSERT_TRUE(p.track);
    // GetSampleDescription is not one of the interface's slots, so the test goes through the
    // implementation class.
    QT::QTTrack* track = AsTrack(p.track);
    const uint8_t* stsd = RecordOf(p.parse.movie).stsd;
    EXPECT_EQ(p.track->GetSampleDescriptionCount(), 3u);

    // While this is in scope a broken contract is recorded and the call returns, so the result can
    // be checked as well.
    ContractRecorder contracts;
    // The first description follows the 8-byte atom header, 4 bytes of version and flags and the
    // 4-byte count. The next ones add the declared sizes: 16 + 100 = 116, then 116 + 52 = 168.
    EXPECT_EQ(track->GetSampleDescription(stsd, 0), stsd + 16);
    EXPECT_EQ(track->GetSampleDescription(stsd, 1), stsd + 116);
    EXPECT_EQ(track->GetSampleDescription(stsd, 2), stsd + 168);
    // A negative index gives null without a report; only an index at or above the count breaks the
    // contract.
    EXPECT_EQ(track->GetSampleDescription(stsd, -1), nullptr);
    EXPECT_EQ(contracts.Count(), 0u);

    // The first index past the three descriptions: one report, and null as the result.
    EXPECT_EQ(track->GetSampleDescription(stsd, 3), nullptr);
    ASSERT_EQ(contracts.Count(), 1u);
    const tessel::ContractReport report = contracts.Reports()[0];
    EXPECT_EQ(report.condition, "inSampleDescriptionIndex < numDescriptions");
    EXPECT_EQ(report.file, "QTTrack.cpp");
    EXPECT_EQ(report.line, 420);
}

TEST(SampleDescription, IndexPastTheCountThrowsWithoutAHandler) {
    Parsed p = ParseTrack(TrackParts());
    ASSERT_TRUE(p.track);
    // The same breach as above, but with no recorder in scope it leaves the call as an exception
    // instead of a null result.
    EXPECT_THROW(AsTrack(p.track)->GetSampleDescription(RecordOf(p.parse.movie).stsd, 1), tessel::ContractViolation);
}

// Sizes that do not describe a description inside the stsd atom end the
// walk: no description at or after a bad one is given out.
TEST(SampleDescription, BadSizesYieldNull) {
    const Bytes d100 = Description(100, "avc1", 100);
    const Bytes d86 = Description(86, "jpeg", 86);
    const struct {
        const char* name;
        Bytes descriptions;  // placed after the count
        // Given as 3 in each case, so indexes 0 to 2 pass the contract check and only the walk
        // over the sizes can refuse them.
        int32_t count;
        // A description must itself fit, not just start, inside the atom. In "last runs past the
        // atom" the third starts at 168 and the atom ends at 254, so its 86 bytes would fit but
        // the declared 87 do not. A size below 8 cannot even hold the description's own header.
        bool found[3];  // index 0, 1, 2 given out
    } cases[] = {
        {"second size 0", Cat({d100, Description(0, "zero", 52), d86}), 3, {true, false, false}},
        {"second size 7", Cat({d100, Description(7, "tiny", 52), d86}), 3, {true, false, false}},
        {"second size negative", Cat({d100, Description(-52, "negv", 52), d86}), 3, {true, false, false}},
        {"last runs past the atom",
         Cat({d100, Description(52, "mp4v", 52), Description(87, "long", 86)}),
         3,
         {true, true, false}},
        {"first runs past the atom", Cat({Description(5000, "huge", 100), d86}), 3, {false, false, false}},
        {"count above the descriptions", Cat({d100, d86}), 3, {true, true, false}},
        {"header cut by the atom end", Cat({d100, W().u32(86)}), 3, {true, false, false}},
    };
    for (const auto& c : cases) {
        TrackParts parts;
        // The count is written as given, independent of how many descriptions follow it.
        parts.stbl[0] = FullAtom("stsd", 0, 0, W().i32(c.count).bytes(c.descriptions));
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track) << c.name;
        const uint8_t* stsd = RecordOf(p.parse.movie).stsd;
        ContractRecorder contracts;
        EXPECT_EQ(AsTrack(p.track)->GetSampleDescription(stsd, 0) != nullptr, c.found[0]) << c.name;
        EXPECT_EQ(AsTrack(p.track)->GetSampleDescription(stsd, 1) != nullptr, c.found[1]) << c.name;
        EXPECT_EQ(AsTrack(p.track)->GetSampleDescription(stsd, 2) != nullptr, c.found[2]) << c.name;
        // Bad sizes are a matter of the file's data, not of the caller, so they yield null without
        // a contract report.
        EXPECT_EQ(contracts.Count(), 0u) << c.name;
    }
}

// ------------------------------------------------ frame dependency tables

TEST(FrameDependencyTables, SdtpAndCttsPresence) {
    const struct {
        // True only when both atoms are there; either one alone is not enough.
        bool sdtp, ctts, both;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        TrackParts parts;
        if (c.ctts) parts.stbl.push_back(Ctts({{2, 0}}));
        if (c.sdtp) parts.stbl.push_back(Sdtp({0x20, 0x10}));
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->HasSdtpAndCtts(), c.both) << c.sdtp << c.ctts;
    }
}

TEST(FrameDependencyTables, EarlierDisplayTimesAllowedNeedsAFlagByteOfExactly60) {
    const struct {
        const char* name;
        // The whole byte is compared. 0x61 and 0xE0 both contain the bits of 0x60, and 0x40 and
        // 0x20 would add up to it across two samples, yet none of them counts.
        Bytes flags;
        bool expected;
    } cases[] = {
        {"20 10 10 60", {0x20, 0x10, 0x10, 0x60}, true},
        {"20 10 10 10", {0x20, 0x10, 0x10, 0x10}, false},
        {"61 and e0 are not 60", {0x61, 0xE0, 0x40, 0x20}, false},
        {"no flag bytes", {}, false},
    };
    for (const auto& c : cases) {
        TrackParts parts;
        parts.stbl.push_back(Sdtp(c.flags));
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->HasEarlierDisplayTimesAllowed(), c.expected) << c.name;
    }
    // A track without any sdtp gives the same answer as one without a matching byte.
    Parsed none = ParseTrack(TrackParts());
    ASSERT_TRUE(none.track);
    EXPECT_FALSE(none.track->HasEarlierDisplayTimesAllowed());
}

// The flag bytes end with the sdtp atom's declared size, and with the moov
// bytes: the store here holds exactly these bytes.
TEST(FrameDependencyTables, FlagBytesStopAtTheAtomAndTheMoovEnd) {
    const struct {
        const char* name;
        // Sizes decide which bytes count. In the first case the sdtp is 16 bytes long and the 0x60
        // right after it is the top byte of the next atom's size. A declared 12 covers just the
        // header, version and flags, so the byte behind it is outside.
        Bytes moov;
        bool expected;
    } cases[] = {
        {"60 is the first byte of the next atom",
         Cat({Sdtp({0x20, 0x10, 0x10, 0x10}), AtomWithSize(0x60000010, "free")}), false},
        {"declared size 12: no flag bytes", Cat({AtomWithSize(12, "sdtp", W().u32(0)), W().u8(0x60)}), false},
        {"declared size 9", Cat({AtomWithSize(9, "sdtp", W().u8(0x60).u8(0x60).u8(0x60).u8(0x60))}), false},
        {"declared past the moov end, 60 inside it", AtomWithSize(100, "sdtp", W().u32(0).u8(0x20).u8(0x60)), true},
        {"declared past the moov end, no 60", AtomWithSize(100, "sdtp", W().u32(0).u8(0x20)), false},
    };
    for (const auto& c : cases) {
        HandStore store(c.moov);
        QT::TrackAtoms record;
        // The record is filled by hand and no parser runs, so the declared sizes reach the reader
        // exactly as written. This field points at the start of the atom, not at its payload.
        record.sdtp = store.At(0);
        QT::QTTrackRef track = store.AttachTrack(record, 600);
        EXPECT_EQ(track->HasEarlierDisplayTimesAllowed(), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- user data

TEST(TrackUserData, FirstNonEmptyItemOfTheType) {
    TrackParts parts;
    // The wanted item is neither the first nor the last of its type: the empty one has to be
    // passed over, and "x" must not replace "abc".
    parts.afterStbl = Udta({{"name", {}}, {"name", {'a', 'b', 'c'}}, {"name", {'x'}}});
    Parsed p = ParseTrack(parts);
    ASSERT_TRUE(p.track);

    QT::BinaryData found;
    ASSERT_TRUE(p.track->FindUserData(MakeFourCC("name"), found));
    ASSERT_EQ(found.Size(), 3u);
    EXPECT_EQ(std::string(found.Data(), found.Data() + 3), "abc");

    const uint8_t before[] = {9, 8, 7};
    // Filled beforehand to show that a failed lookup leaves the caller's data as it was instead of
    // clearing it.
    QT::BinaryData untouched(before, sizeof before);
    EXPECT_FALSE(p.track->FindUserData(MakeFourCC("auth"), untouched));
    ASSERT_EQ(untouched.Size(), 3u);
    EXPECT_EQ(untouched.Data()[0], 9);

    // The movie's list is not the track's.
    EXPECT_FALSE(p.parse.movie->FindUserData(MakeFourCC("name"), untouched));
}

// ------------------------------------------------------------ data reference

namespace {

// Builds a dref whose count is that of the list, for the cases that need no entry or more than
// one.
Bytes DinfWith(const std::vector<Bytes>& inEntries) {
    W dref;
    dref.u32(static_cast<uint32_t>(inEntries.size()));
    for (const Bytes& e : inEntries) dref.bytes(e);
    return Atom("dinf", FullAtom("dref", 0, 0, dref));
}

}  // namespace

// dinf as the third child of minf (after a data handler hdlr): the dref is
// read where it is.
TEST(DataReference, SingleEntryTypeAndSelfReference) {
    const struct {
        const char* name;
        Bytes dinf;
        // For alis and url entries the flags decide: 1 and 0x101 are self-contained, so the upper
        // bytes do not matter, while 3 is not, so it takes more than bit 0 being set. avc1 and
        // cios entries count as self-contained even with flags 0.
        bool selfContained;
        FourCC type;
    } cases[] = {
        {"alis flags 1", Dinf("alis", 1), true, MakeFourCC("alis")},
        {"alis flags 0", Dinf("alis", 0), false, MakeFourCC("alis")},
        {"alis flags 0x101", Dinf("alis", 0x101), true, MakeFourCC("alis")},
        {"alis flags 3", Dinf("alis", 3), false, MakeFourCC("alis")},
        {"url flags 1", Dinf("url ", 1), true, MakeFourCC("url ")},
        {"url flags 0", Dinf("url ", 0), false, MakeFourCC("url ")},
        {"avc1", Dinf("avc1", 0), true, MakeFourCC("avc1")},
        {"cios", Dinf("cios", 0), true, MakeFourCC("cios")},
        {"two alis entries", DinfWith({FullAtom("alis", 0, 1), FullAtom("alis", 0, 1)}), false, MakeFourCC("????")},
        {"no entry", DinfWith({}), false, MakeFourCC("????")},
    };
    for (const auto& c : cases) {
        TrackParts parts;
        parts.beforeDinf = Hdlr("alis", "dhlr");
        parts.dinf = c.dinf;
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track) << c.name;
        EXPECT_EQ(p.track->IsSelfContained(), c.selfContained) << c.name;
        EXPECT_EQ(p.track->GetDataReferenceType(), c.type) << c.name;
    }
}

// dinf as the second child of minf (mp4-style writers): its dref is read
// where it is, as for the third child, whatever the sample table holds.
TEST(DataReference, SecondChildDinfIsReadWhereItIs) {
    const struct {
        const char* name;
        Bytes dinf;
        // False also when the single entry cannot be read in full: in the cut case the count is 1
        // and the entry claims 12 bytes, but only its size and type are there.
        bool selfContained;
        FourCC type;
    } cases[] = {
        {"url flags 1", Dinf("url ", 1), true, MakeFourCC("url ")},
        {"url flags 0", Dinf("url ", 0), false, MakeFourCC("url ")},
        {"alis flags 1", Dinf("alis", 1), true, MakeFourCC("alis")},
        {"two url entries", DinfWith({FullAtom("url ", 0, 1), FullAtom("url ", 0, 1)}), false, MakeFourCC("????")},
        // The entry's flags would lie past the dref: no entry.
        {"entry cut by the dref", Atom("dinf", FullAtom("dref", 0, 0, W().u32(1).u32(12).fourcc("url "))), false,
         MakeFourCC("????")},
        {"no dref", Atom("dinf", Atom("free", W().zeros(20))), false, MakeFourCC("????")},
    };
    for (const auto& c : cases) {
        TrackParts parts;  // media header, dinf, stbl
        parts.dinf = c.dinf;
        parts.stbl[0] = Stsd({VideoDescription("avc1")});
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track) << c.name;
        EXPECT_EQ(p.track->IsSelfContained(), c.selfContained) << c.name;
        EXPECT_EQ(p.track->GetDataReferenceType(), c.type) << c.name;
    }
}

// --------------------------------------------------------------- matrix

// Identity means all nine values: a translated or sheared matrix places the
// track elsewhere, so it is not the identity.
TEST(TrackMatrix, IdentityMeansAllNineValues) {
    // Two fixed-point formats: a to d, x and y are 16.16, so 0x00010000 is 1.0 and 0xFFFF0000 is
    // -1.0, while u, v and w are 2.30, so 1.0 is 0x40000000.
    const uint32_t one = 0x00010000, minusOne = 0xFFFF0000, w1 = 0x40000000;
    const struct {
        const char* name;
        uint32_t m[9];  // a b u c d v x y w
        bool identity;
    } cases[] = {
        {"identity", {one, 0, 0, 0, one, 0, 0, 0, w1}, true},
        {"translated", {one, 0, 0, 0, one, 0, 0x000A0000, 0x00140000, w1}, false},
        {"translated in x only", {one, 0, 0, 0, one, 0, 0x000A0000, 0, w1}, false},
        {"sheared", {one, 5, 0, 9, one, 0, 0, 0, w1}, false},
        {"projection u v", {one, 0, 7, 0, one, 11, 0, 0, w1}, false},
        {"rotated 90", {0, one, 0, minusOne, 0, 0, 0, 0, w1}, false},
        {"scaled 2", {2 * one, 0, 0, 0, 2 * one, 0, 0, 0, w1}, false},
        {"w 0", {one, 0, 0, 0, one, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        W matrix;
        for (uint32_t v : c.m) matrix.u32(v);
        TrackParts parts;
        // The matrix starts at payload byte 40: 4 bytes of version and flags, 20 of times, ID and
        // duration, then 16 up to the matrix. Its 36 bytes end where the width begins.
        parts.tkhd = Patched(Tkhd(1200), kTkhdPayload + 40, matrix);
        Parsed p = ParseTrack(parts);
        ASSERT_TRUE(p.track);
        EXPECT_EQ(p.track->IsMatrixIdentity(), c.identity) << c.name;
    }
}

// ------------------------------------------------ atoms cut by the moov end

// Records whose tkhd, mdhd, hdlr or dinf ends at the last moov byte, shorter
// than the fields read: each store holds exactly these bytes, so a read past
// them is an over-read (reported under the address sanitizer). A field that
// is not there reads as 0: no type, no scale, not enabled, no reference.
TEST(ShortAtoms, FieldsPastTheMoovEndReadAsZero) {
    using Field = const uint8_t* QT::TrackAtoms::*;
    // Pointers to members let a case name the record field it fills, and let the checks below tell
    // which atom is present.
    const Field kTkhd = &QT::TrackAtoms::tkhd, kMdhd = &QT::TrackAtoms::mdhd, kHdlr = &QT::TrackAtoms::hdlr,
                kDinf = &QT::TrackAtoms::dinf;
    const struct {
        const char* name;
        Field field;  // the record field that points at the atom
        Bytes atom;
    } cases[] = {
        {"tkhd ends after the duration", kTkhd, FullAtom("tkhd", 0, 0xF, W().zeros(16).u32(1234).zeros(4))},
        {"tkhd ends inside the matrix", kTkhd, FullAtom("tkhd", 0, 0xF, W().zeros(16).u32(1234).zeros(30))},
        {"mdhd ends inside the time scale", kMdhd, FullAtom("mdhd", 0, 0, W().zeros(8).u16(0x0258))},
        {"hdlr ends inside the subtype", kHdlr, FullAtom("hdlr", 0, 0, W().fourcc("mhlr").u16(0x7669))},
        {"dinf ends inside the entry type", kDinf,
         Atom("dinf", FullAtom("dref", 0, 0, W().u32(1).u32(12).u16(0x616C)))},
        {"dinf ends inside the count", kDinf, Atom("dinf", FullAtom("dref", 0, 0, W().u16(0)))},
        {"a bare header", kDinf, AtomWithSize(40, "dinf")},
    };
    for (const auto& c : cases) {
        HandStore store(c.atom);
        QT::TrackAtoms record;
        // The remaining fields of the record keep their defaults, so each case also covers a track
        // that lacks the other atoms.
        record.*c.field = c.field == kDinf ? store.At(0) : store.Payload(0);  // dinf: the atom; else the payload
        QT::QTTrackRef track = store.AttachTrack(record, 600);

        // The duration sits at payload byte 20, after version, flags and 16 bytes, so it is
        // complete in both cut tkhd atoms and must still be read.
        EXPECT_EQ(track->GetTrackDuration(), c.field == kTkhd ? 1234u : 0u) << c.name;
        // The flags 0xF are in the first four payload bytes, ahead of either cut.
        EXPECT_EQ(track->IsTrackEnabled(), c.field == kTkhd) << c.name;
        // The cut hdlr holds only the first two letters of its subtype; half a subtype is no type.
        EXPECT_EQ(track->GetTrackMediaType(), QT::kUnknownMediaType) << c.name;
        QT::QTRect r;
        track->GetTrackBounds(r);
        EXPECT_EQ(r.right, 0) << c.name;
        EXPECT_EQ(r.bottom, 0) << c.name;
        // The matrix would start at payload byte 40. The first tkhd has 28 payload bytes and the
        // second 54, so w, which must be 0x40000000, is absent in both.
        EXPECT_FALSE(track->IsMatrixIdentity()) << c.name;
        // The cut mdhd still has the upper two bytes of the time scale, 0x0258. A field that is
        // only partly there reads as 0 as a whole, not as its first bytes.
        EXPECT_EQ(track->GetMediaTimeScale(), 0) << c.name;
        EXPECT_FALSE(track->IsSelfContained()) << c.name;
        // Neither a count cut short nor a type cut after two letters yields an entry, so the
        // answer is the same as for a track with no data reference.
        EXPECT_EQ(track->GetDataReferenceType(), MakeFourCC("????")) << c.name;
        EXPECT_FALSE(track->HasSdtpAndCtts()) << c.name;
        EXPECT_FALSE(track->HasEarlierDisplayTimesAllowed()) << c.name;
        EXPECT_EQ(track->GetSampleDescriptionCount(), 0u) << c.name;
        // A media time scale of 0: 1234 converted to it is 0, and 0 is not
        // divided by 0 on the way back.
        EXPECT_EQ(track->GetTrackDurationInMediaTimeScale(), 0u) << c.name;
        EXPECT_EQ(track->GetEditDuration(), 0u) << c.name;
        EXPECT_EQ(track->GetEditSampleCount(), 0u) << c.name;
        // Having no edit list counts as a simple one.
        EXPECT_TRUE(track->IsEditListSimple()) << c.name;
        EXPECT_FALSE(track->IsTrackEdited()) << c.name;  // range 0 from 0, mdhd duration 0
    }
}
