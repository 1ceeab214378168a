// SPDX-License-Identifier: Apache-2.0
// Timecode tracks: the description and its source name, the location of the
// first timecode sample, the decoding of its bytes, and moovex-info's
// HH:MM:SS:FF text of a frame number.
#include "RealFiles.h"
#include "TestSupport.h"
#include "TimecodeFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace fixture;
using QT::TimecodeInfo;

namespace {

// A timecode description: 34 bytes of fields, then what follows them (the
// source-name atom).
Bytes TimecodeDescription(uint32_t flags, uint32_t timeScale, uint32_t frameDuration, uint8_t frames,
                          const Bytes& tail = {}) {
    // The builder w starts at byte 4 of the description, because the size in front of it is only
    // known once the tail is in. Offsets quoted in the tests count from that size field.
    W w;
    w.fourcc("tmcd").zeros(6).u16(1);                // 4..7 format, 8..15 reserved, data reference index
    w.u32(0);                                        // 16..19 reserved
    w.u32(flags).u32(timeScale).u32(frameDuration);  // 20..31
    w.u8(frames).u8(0);                              // 32 number of frames, 33 reserved
    w.bytes(tail);
    // The size covers itself: 4 + 30 bytes of fields give 34 without a tail, and a 20-byte name
    // atom makes it 54.
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

// 'name': 8-byte header, text length, language, text.
Bytes NameAtom(const std::string& text) {
    // The length counts bytes, not characters, so an é written in UTF-8 adds 2. Header, length and
    // language take 12 bytes; the text follows them directly.
    return Atom("name", W().u16(static_cast<uint32_t>(text.size())).u16(0).str(text));
}

Bytes WithDeclaredSize(Bytes entry, uint32_t size) {
    // Only the big-endian size is rewritten, in the by-value copy; the bytes behind the new end
    // stay. A size of 34 becomes 00 00 00 22 while a 54-byte entry keeps all 54 bytes.
    entry[0] = static_cast<uint8_t>(size >> 24);
    entry[1] = static_cast<uint8_t>(size >> 16);
    entry[2] = static_cast<uint8_t>(size >> 8);
    entry[3] = static_cast<uint8_t>(size);
    return entry;
}

TrackParts TimecodeParts(const std::vector<Bytes>& descriptions) {
    // The sample table order is fixed here: stsd, stts, stsc, stsz, stco. Other tests keep entries
    // 0 to 2 by index and replace the last two, or swap back() for another stco, so a new atom
    // must not shift these places. The track has one sample, in one chunk at offset 4096.
    TrackParts p;
    p.tkhd = Tkhd(1000);
    p.mdhd = Mdhd(25, 25);
    p.hdlr = Hdlr("tmcd");
    p.mediaHeader = Atom("gmhd", FullAtom("gmin", 0, 0, W().zeros(12)));
    p.stbl = {Stsd(descriptions), Stts({{1, 25}}), Stsc({{1, 1}}), StszCommon(4, 1), Stco({4096})};
    return p;
}

QT::QTTrackRef OpenTrack(const TrackParts& parts) {
    // The parse result with its movie reference ends with this function and only the track
    // reference goes out. The tests that use the track afterwards therefore also rely on it
    // keeping the bytes it reads alive.
    ParseResult r = ParseMoov(Moov({Trak(parts)}));
    EXPECT_EQ(r.result, QT::kSuccess);
    return r.movie->GetTrack(0);
}

QT::QTTrackRef OpenTimecode(const Bytes& description) { return OpenTrack(TimecodeParts({description})); }

}  // namespace

// ------------------------------------------------------------ Description

TEST(TimecodeDescription, Fields) {
    // Bit 0 alone decides: 2 has another bit set and gives false, while 3 has both and gives true.
    const struct {
        uint32_t flags;
        bool dropFrame;
    } cases[] = {{0x00000001, true}, {0x00000002, false}, {0x00000003, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        TimecodeInfo info;
        // Starting from a non-empty name shows that the call clears it, which an empty string
        // could not.
        Kiln::UniString name = u"stale";
        EXPECT_EQ(OpenTimecode(TimecodeDescription(c.flags, 60, 2, 30))->GetTimecodeDescription(info, name),
                  QT::kSuccess);
        EXPECT_EQ(info.dropFrame, c.dropFrame);
        EXPECT_EQ(info.timeScale, 60u);
        EXPECT_EQ(info.frameDuration, 2u);
        EXPECT_EQ(info.numberOfFrames, 30u);
        EXPECT_EQ(name, u"");  // a 34-byte description has no name
    }
}

TEST(TimecodeDescription, SourceNames) {
    // The zero-byte case passes its length of 8 to std::string, since a plain literal would end at
    // the zero and the atom would hold only two characters. The name is expected to stop there
    // although the atom's length says 8. C3 A9 is valid UTF-8 for é; a lone E9 before 'r' is not,
    // so it is expected as the Latin-1 é.
    const struct {
        const char* name;
        std::string text;
        Kiln::UniString expected;
    } cases[] = {
        {"eight bytes", "ABCDEFGH", u"ABCDEFGH"},
        {"zero byte third", std::string("AB\0DEFGH", 8), u"AB"},
        {"UTF-8", "Cam\xC3\xA9ra A", u"Cam\u00E9ra A"},
        {"Latin-1", "Cam\xE9ra", u"Cam\u00E9ra"},
        {"empty", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimecodeInfo info;
        Kiln::UniString name;
        OpenTimecode(TimecodeDescription(0, 25, 1, 25, NameAtom(c.text)))->GetTimecodeDescription(info, name);
        EXPECT_EQ(name, c.expected);
        EXPECT_EQ(info.numberOfFrames, 25u);
    }
}

// A source-name atom that does not lie wholly inside the entry, with its
// 12-byte header, gives no name. The full bytes stay in the stsd after a
// shorter declared size, so a read past the entry's end would find the name.
TEST(TimecodeDescription, SourceNameBounds) {
    // The name atom fills bytes 34 to 53: size (20) at 34, type at 38, text length at 42, language
    // at 44, text from 46. The cases below cut or patch at these offsets, and the assertion on 54
    // guards them against a change in the builders.
    const Bytes full = TimecodeDescription(1, 30000, 1001, 30, NameAtom("ABCDEFGH"));  // 54 bytes
    ASSERT_EQ(full.size(), 54u);
    // Patches the size of the name atom and leaves the entry's own size at 54, so the two bounds
    // are tested apart from each other.
    const auto withNameSize = [&](uint32_t size) {
        Bytes b = full;
        b[34] = static_cast<uint8_t>(size >> 24);
        b[35] = static_cast<uint8_t>(size >> 16);
        b[36] = static_cast<uint8_t>(size >> 8);
        b[37] = static_cast<uint8_t>(size);
        return b;
    };
    Bytes otherType = full;
    // Byte 41 is the last character of the atom type; size and text stay valid, so the type alone
    // must reject it.
    otherType[41] = '2';  // 'nam2'
    // Entry sizes up to 45 end before the 12-byte atom header is complete, and 53 loses the last
    // text byte. Name size 13 leaves 13 - 12 = 1 byte of text, so the name is "A" although the
    // length field still says 8; size 12 leaves none. Size 0xFFFFFFFF catches a bound computed by
    // addition: 34 + 0xFFFFFFFF wraps to 33 in 32 bits and would seem to lie inside the entry.
    const struct {
        const char* name;
        Bytes entry;
        Kiln::UniString expected;
    } cases[] = {
        {"whole", full, u"ABCDEFGH"},
        {"entry of 34", WithDeclaredSize(full, 34), u""},
        {"entry of 35", WithDeclaredSize(full, 35), u""},
        {"entry of 38", WithDeclaredSize(full, 38), u""},
        {"entry of 41", WithDeclaredSize(full, 41), u""},
        {"entry of 42", WithDeclaredSize(full, 42), u""},
        {"entry of 45", WithDeclaredSize(full, 45), u""},
        {"text past the entry end", WithDeclaredSize(full, 53), u""},
        {"name size 0", withNameSize(0), u""},
        {"name size 8", withNameSize(8), u""},
        {"name size 11", withNameSize(11), u""},
        {"name size 12", withNameSize(12), u""},
        {"name size 13", withNameSize(13), u"A"},
        {"name size past the entry", withNameSize(200), u""},
        {"name size 0xFFFFFFFF", withNameSize(0xFFFFFFFF), u""},
        {"not a name atom", otherType, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimecodeInfo info;
        Kiln::UniString name;
        // A bad name atom is no error: the call still succeeds, and flags and time scale, which
        // lie before byte 34, are read in every case.
        EXPECT_EQ(OpenTimecode(c.entry)->GetTimecodeDescription(info, name), QT::kSuccess);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(info.dropFrame);
        EXPECT_EQ(info.timeScale, 30000u);
    }
}

TEST(TimecodeDescription, ShortEntryReadsMissingFieldsAsZero) {
    // The frame duration occupies bytes 28 to 31, so an entry of 30 holds half of it, and the
    // frame count at byte 32 is outside. The real values still follow in memory, so a read that
    // ignored the declared size would return 1001 and 30 where 0 is expected.
    Bytes entry = WithDeclaredSize(TimecodeDescription(1, 30000, 1001, 30), 30);  // stops inside frame duration
    TimecodeInfo info;
    Kiln::UniString name;
    OpenTimecode(entry)->GetTimecodeDescription(info, name);
    EXPECT_TRUE(info.dropFrame);
    EXPECT_EQ(info.timeScale, 30000u);
    EXPECT_EQ(info.frameDuration, 0u);
    EXPECT_EQ(info.numberOfFrames, 0u);
}

TEST(TimecodeDescription, NoDescriptionLeavesInfoAndClearsName) {
    // While a recorder is alive, a broken contract is noted and the call carries on. Without one
    // it would throw, and nothing after the call could be checked.
    ContractRecorder recorder;
    TimecodeInfo info;
    // 77 is a marker: with no description to read, info must come back as it went in, while the
    // name is cleared all the same.
    info.timeScale = 77;
    Kiln::UniString name = u"stale";
    EXPECT_EQ(OpenTrack(TimecodeParts({}))->GetTimecodeDescription(info, name), QT::kSuccess);
    EXPECT_EQ(info.timeScale, 77u);
    EXPECT_EQ(name, u"");
    // Index 0 is looked up against a count of 0, so the lookup itself reports, exactly once.
    EXPECT_EQ(recorder.Conditions(), std::vector<std::string>{"inSampleDescriptionIndex < numDescriptions"});
}

// Slots 39 and 41 serve any track: no media-type report.
TEST(TimecodeDescription, NoMediaTypeCheckOnDescriptionAndParse) {
    ContractRecorder recorder;
    // The default parts describe a video track, so an added media-type check in either operation
    // would show up in the recorder's count.
    auto video = OpenTrack(TrackParts());
    TimecodeInfo info;
    Kiln::UniString name;
    EXPECT_EQ(video->GetTimecodeDescription(info, name), QT::kSuccess);
    int32_t frame = 0;
    const uint8_t bytes[4] = {0, 0, 0, 7};
    EXPECT_EQ(video->ParseTimecodeSample(QT::BinaryData(bytes, 4), 0, frame), QT::kSuccess);
    EXPECT_EQ(frame, 7);
    EXPECT_EQ(recorder.Count(), 0u);
}

// ------------------------------------------------------------ Sample location

TEST(TimecodeSampleLocation, SizeAndOffset) {
    // Only the first sample and the first chunk matter: with listed sizes 4 and 8 the answer is 4.
    // A stsz that declares one size but holds none gives 0 rather than the bytes of the next atom.
    // When both offset tables exist, co64 wins even though stco comes first in the file. An stco
    // entry of FF FF FF FF must widen as unsigned, to 4294967295 and not to -1.
    const struct {
        const char* name;
        std::vector<Bytes> tables;  // stsz and the chunk offsets
        uint64_t offset;
        uint32_t size;
    } cases[] = {
        {"constant size 4", {StszCommon(4, 1), Stco({0x1000})}, 4096, 4},
        {"listed size 4", {StszList({4, 8}), Stco({0x1000})}, 4096, 4},
        {"no size at all", {StszCommon(0, 0), Stco({0x1000})}, 4096, 0},
        {"one size declared, none held", {FullAtom("stsz", 0, 0, W().u32(0).u32(1)), Stco({0x1000})}, 4096, 0},
        {"co64", {StszCommon(4, 1), Co64({0x100000010ull})}, 0x100000010ull, 4},
        {"co64 before stco", {StszCommon(4, 1), Stco({0x1000}), Co64({0x100000010ull})}, 0x100000010ull, 4},
        {"stco entry FF FF FF FF", {StszCommon(4, 1), Stco({0xFFFFFFFF})}, 0xFFFFFFFFull, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContractRecorder recorder;
        TrackParts p = TimecodeParts({TimecodeDescription(0, 25, 1, 25)});
        // Drops the default stsz and stco so that the tables of the case are the only ones. The
        // braced list copies the three atoms before the assignment replaces the vector.
        p.stbl = {p.stbl[0], p.stbl[1], p.stbl[2]};
        p.stbl.insert(p.stbl.end(), c.tables.begin(), c.tables.end());
        // Both outputs start at 1 because some cases expect a size of 0, which has to be written
        // by the call and not left over.
        uint64_t offset = 1;
        uint32_t size = 1;
        EXPECT_EQ(OpenTrack(p)->GetTimecodeSampleLocation(offset, size), QT::kSuccess);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(recorder.Count(), 0u);
    }
}

TEST(TimecodeSampleLocation, EmptyChunkTableReportsAndGivesOffsetZero) {
    ContractRecorder recorder;
    TrackParts p = TimecodeParts({TimecodeDescription(0, 25, 1, 25)});
    // back() is the stco that TimecodeParts puts last. The stsz stays, so the size is still 4
    // while the offset falls back to 0.
    p.stbl.back() = Stco({});
    uint64_t offset = 1;
    uint32_t size = 0;
    EXPECT_EQ(OpenTrack(p)->GetTimecodeSampleLocation(offset, size), QT::kSuccess);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(recorder.Conditions(), std::vector<std::string>{"entryIdx < mNumEntries"});
}

TEST(TimecodeSampleLocation, MediaTypeContractThenCarriesOn) {
    ContractRecorder recorder;
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_EQ(OpenTrack(TrackParts())->GetTimecodeSampleLocation(offset, size), QT::kSuccess);  // a video track
    // The report does not stop the operation: it goes on to read the video track's own tables.
    // File and line of the contract are compared too, so moving that check in its source file
    // means changing the expected value here.
    const auto reports = recorder.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].condition, "GetTrackMediaType() == kTimecodeMediaType");
    EXPECT_EQ(reports[0].file, "QTTrack_TimeCode.cpp");
    EXPECT_EQ(reports[0].line, 91);
    EXPECT_EQ(offset, 1000u);  // the video track's first chunk
    EXPECT_EQ(size, 100u);
}

// ------------------------------------------------------------ Sample bytes

TEST(TimecodeSample, FourBigEndianBytesOnly) {
    // The sample is a signed 32-bit number: 00 00 01 2C is 256 + 44 = 300, and FF FF FF FF is -1.
    // A block of 5 bytes fails just like one of 3, although its first four would decode. On
    // failure the frame keeps its 12345.
    const struct {
        const char* name;
        Bytes bytes;
        int32_t result;
        int32_t frame;
    } cases[] = {
        {"300", {0x00, 0x00, 0x01, 0x2C}, QT::kSuccess, 300},
        {"-1", {0xFF, 0xFF, 0xFF, 0xFF}, QT::kSuccess, -1},
        {"most negative", {0x80, 0x00, 0x00, 0x00}, QT::kSuccess, INT32_MIN},
        {"3 bytes", {0x00, 0x01, 0x2C}, QT::kFailure, 12345},
        {"5 bytes", {0x00, 0x00, 0x01, 0x2C, 0x00}, QT::kFailure, 12345},
        {"empty", {}, QT::kFailure, 12345},
    };
    auto track = OpenTimecode(TimecodeDescription(0, 25, 1, 25));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QT::BinaryData sample =
            c.bytes.empty() ? QT::BinaryData() : QT::BinaryData(c.bytes.data(), c.bytes.size());
        int32_t frame = 12345;
        // The second argument is 0 in the video-track test and 0xDEADBEEF here; neither shows in
        // the decoded frame.
        EXPECT_EQ(track->ParseTimecodeSample(sample, 0xDEADBEEF, frame), c.result);
        EXPECT_EQ(frame, c.frame);
        // The operation's copy of the block went with the call.
        EXPECT_EQ(sample.UseCount(), c.bytes.empty() ? 0 : 1);
    }
}

// ------------------------------------------------------------ HH:MM:SS:FF

TEST(TimecodeFormat, AcrossMinuteAndTenMinuteBoundaries) {
    // At 30 a minute has 1800 frames, or 1798 when two labels are skipped, so ten minutes take
    // 18000 - 9 * 2 = 17982 and a day 144 * 17982 = 2589408, which wraps to zero. At 60 four
    // labels go: 36000 - 9 * 4 = 35964. Negative frames count back from midnight: INT32_MIN modulo
    // a non-drop day of 2592000 frames is 1284352, which is 42811 seconds and 22 frames, or
    // 11:53:31:22.
    const struct {
        uint32_t fps;
        bool drop;
        int64_t frame;
        const char* text;
    } cases[] = {
        // 29.97 drop-frame: labels 0 and 1 skipped each minute but the tenth.
        {30, true, 0, "00:00:00;00"},
        {30, true, 1799, "00:00:59;29"},
        {30, true, 1800, "00:01:00;02"},
        {30, true, 3597, "00:01:59;29"},
        {30, true, 3598, "00:02:00;02"},
        {30, true, 17981, "00:09:59;29"},
        {30, true, 17982, "00:10:00;00"},
        {30, true, 17983, "00:10:00;01"},
        {30, true, 19781, "00:10:59;29"},
        {30, true, 19782, "00:11:00;02"},
        {30, true, 107892, "01:00:00;00"},
        {30, true, 2589407, "23:59:59;29"},
        {30, true, 2589408, "00:00:00;00"},
        {30, true, -1, "23:59:59;29"},
        // 59.94 drop-frame: labels 0 to 3.
        {60, true, 3599, "00:00:59;59"},
        {60, true, 3600, "00:01:00;04"},
        {60, true, 7195, "00:01:59;59"},
        {60, true, 7196, "00:02:00;04"},
        {60, true, 35963, "00:09:59;59"},
        {60, true, 35964, "00:10:00;00"},
        {60, true, 215784, "01:00:00;00"},
        // Non-drop.
        {25, false, 0, "00:00:00:00"},
        {25, false, 1499, "00:00:59:24"},
        {25, false, 1500, "00:01:00:00"},
        {25, false, 14999, "00:09:59:24"},
        {25, false, 15000, "00:10:00:00"},
        {25, false, 90000, "01:00:00:00"},
        {25, false, -1, "23:59:59:24"},
        {30, false, 1799, "00:00:59:29"},
        {30, false, 1800, "00:01:00:00"},
        {30, false, 18000, "00:10:00:00"},
        {30, false, 108000, "01:00:00:00"},
        {60, false, 3599, "00:00:59:59"},
        {60, false, 3600, "00:01:00:00"},
        {60, false, 36000, "00:10:00:00"},
        // A drop flag at a rate that is no multiple of 30 skips nothing.
        {24, true, 1440, "00:01:00;00"},
        {30, false, INT32_MIN, "11:53:31:22"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << (c.drop ? " drop " : " ") << c.frame);
        EXPECT_EQ(info::FormatTimecode(c.frame, c.fps, c.drop), std::optional<std::string>(c.text));
    }
    // A rate of 0 has no text at all, so the result is an empty optional rather than a division by
    // zero.
    EXPECT_EQ(info::FormatTimecode(100, 0, false), std::nullopt);
}

// ------------------------------------------------------------ moovex-info

namespace {

// A file whose one timecode sample lies in an mdat right after the ftyp.
struct TimecodeFile {
    // The defaults are frame 300 (0x012C) at 25 frames per second, which is 12 seconds. Each case
    // of the test below changes one of these fields or a few.
    Bytes sample = {0x00, 0x00, 0x01, 0x2C};
    uint8_t numberOfFrames = 25;
    uint32_t flags = 0;
    uint32_t declaredSize = 4;  // stsz constant size
    int64_t offsetShift = 0;    // moves the chunk offset away from the sample
};

Bytes TimecodeMovieFile(const TimecodeFile& f) {
    const Bytes ftyp = Atom("ftyp", W().fourcc("qt  ").u32(0x200).fourcc("qt  "));
    // The ftyp is 8 + 12 = 20 bytes and the mdat header 8 more, so the sample lies at offset 28.
    // The moov goes last in the file so that its size has no influence on this number.
    const uint32_t sampleOffset = static_cast<uint32_t>(ftyp.size() + 8 + f.offsetShift);
    TrackParts p = TimecodeParts({TimecodeDescription(f.flags, 2500, 100, f.numberOfFrames, NameAtom("Reel 7"))});
    p.stbl = {p.stbl[0], p.stbl[1], p.stbl[2], StszCommon(f.declaredSize, 1), Stco({sampleOffset})};
    return Cat({ftyp, Atom("mdat", f.sample), Moov({Trak(p)})});
}

}  // namespace

// moovex-info as the host: it reads exactly the reported bytes from the file
// and prints what the library decodes; what cannot be read or decoded is
// null.
TEST(MoovexInfoTimecode, ReadsTheSampleWhereTheLibrarySays) {
    // Expected values are JSON text, so a number, a string and null fit the same columns. The time
    // scale stays 2500 with a duration of 100, which is 25 per second, in every case; the text
    // follows numberOfFrames instead. That is why 30 gives drop-frame text and 0 gives null while
    // the frame number is still 300.
    const struct {
        const char* name;
        std::function<void(TimecodeFile&)> change;
        const char* frameNumber;  // JSON text
        const char* timecode;
    } cases[] = {
        {"frame 300 at 25", [](TimecodeFile&) {}, "300", "\"00:00:12:00\""},
        {"drop frame at 30",
         [](TimecodeFile& f) {
             f.numberOfFrames = 30;
             f.flags = 1;
             // 0x0708 is 1800, the first frame after a skipped pair of labels.
             f.sample = {0, 0, 0x07, 0x08};
         },
         "1800", "\"00:01:00;02\""},
        {"no frames per second", [](TimecodeFile& f) { f.numberOfFrames = 0; }, "300", "null"},
        {"size 3", [](TimecodeFile& f) { f.declaredSize = 3; }, "null", "null"},
        {"size 0", [](TimecodeFile& f) { f.declaredSize = 0; }, "null", "null"},
        {"sample past the file end", [](TimecodeFile& f) { f.offsetShift = 100000; }, "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimecodeFile layout;
        c.change(layout);
        TempFile file(TimecodeMovieFile(layout));
        ToolJson r = RunMoovexInfoJson({file.Path()});
        // An unreadable sample is not a failure of the tool, so the status is 0 in the null cases
        // too. The assertion is fatal because the JSON is used right after it.
        ASSERT_EQ(r.status, 0) << r.err;
        const Json& timecode = r.json["movie"]["tracks"][0]["timecode"];
        // All nine keys are expected in each case and in this order; a missing value shows as
        // null, not as an absent key.
        EXPECT_EQ(timecode.Keys(),
                  (std::vector<std::string>{"dropFrame", "timeScale", "frameDuration", "numberOfFrames", "sourceName",
                                            "sampleOffset", "sampleSize", "frameNumber", "timecode"}));
        EXPECT_EQ(timecode["sourceName"].AsString(), "Reel 7");
        EXPECT_EQ(timecode["timeScale"].AsInt(), 2500);
        EXPECT_EQ(timecode["frameDuration"].AsInt(), 100);
        // The size is what stsz declares, also where no bytes could be read or decoded with it.
        EXPECT_EQ(timecode["sampleSize"].AsInt(), layout.declaredSize);
        EXPECT_EQ(timecode["frameNumber"].Dump(), c.frameNumber);
        EXPECT_EQ(timecode["timecode"].Dump(), c.timecode);
        EXPECT_EQ(r.json["contractViolations"].Size(), 0u);
    }
}
