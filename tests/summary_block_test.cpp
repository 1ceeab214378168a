// SPDX-License-Identifier: Apache-2.0
#include "MoovexAPI.h"

#include <gtest/gtest.h>

namespace {

using Block = std::vector<uint8_t>;

// Sentinels that a refused reader must leave in place.
constexpr int32_t kHeightSentinel = -12345;
constexpr uint32_t kRateSentinel = 0xDEADBEEF;

TEST(SummaryBlock, WritesLittleEndianFields) {
    Block block;
    ASSERT_EQ(QT::WriteDataBlock(block, true, false, true, false, 1080, 29970), QT::kSuccess);
    // Bytes 0 to 3 hold the version, 4 to 7 one flag each (invalid, video, audio, importer), 8 to
    // 11 the height and 12 to 15 the rate. 1080 is 0x0438, stored as 38 04, and 29970 is 0x7512,
    // stored as 12 75.
    const Block expected = {0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x38, 0x04, 0x00, 0x00, 0x12, 0x75, 0x00, 0x00};
    EXPECT_EQ(block, expected);
}

TEST(SummaryBlock, RoundTripsEveryField) {
    Block block;
    // The numbers set all 32 bits of their fields: the height has to come back signed, as -1, and
    // the rate unsigned, as the largest value.
    QT::WriteDataBlock(block, false, true, false, true, -1, 0xFFFFFFFFu);
    EXPECT_EQ(block[4], 1);  // the validity byte has the inverted sense

    // Each flag starts as the opposite of what the block holds, so a reader that reports success
    // without writing its output is caught.
    bool valid = true, video = false, audio = true, mpeg = false;
    int32_t height = 0;
    uint32_t rate = 0;
    EXPECT_EQ(QT::GetVersion(block.data()), QT::kSummaryBlockVersion);
    EXPECT_EQ(QT::IsValidFile(block.data(), valid), QT::kSuccess);
    EXPECT_EQ(QT::HasNativeVideo(block.data(), video), QT::kSuccess);
    EXPECT_EQ(QT::HasNativeAudio(block.data(), audio), QT::kSuccess);
    EXPECT_EQ(QT::IsValidForImporterMPEG(block.data(), mpeg), QT::kSuccess);
    EXPECT_EQ(QT::GetDisplayHeight(block.data(), height), QT::kSuccess);
    EXPECT_EQ(QT::GetFrameRate1000(block.data(), rate), QT::kSuccess);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(video);
    EXPECT_FALSE(audio);
    EXPECT_TRUE(mpeg);
    EXPECT_EQ(height, -1);
    EXPECT_EQ(rate, 0xFFFFFFFFu);
}

TEST(SummaryBlock, ArrayBecomesExactlySixteenBytesOverwritten) {
    // The four sizes cover an empty array, one too short, an exact fit and one too long. The 0xAA
    // filling would show up wherever an old byte survived, and the 20-byte case shows that the
    // tail is cut off.
    for (size_t before : {size_t{0}, size_t{3}, size_t{16}, size_t{20}}) {
        Block block(before, 0xAA);
        QT::WriteDataBlock(block, true, false, false, false, 0, 0);
        EXPECT_EQ(block, Block({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "from " << before << " bytes";
    }
}

// The validity flag and the video and audio flags have no version gate, so they are answered even
// for version 0. Byte 4 means "invalid" when set, which makes an all-zero block a valid file.
TEST(SummaryBlock, ZeroBlockIsValidVersionZeroWithGatedFieldsRefused) {
    const Block block(16, 0);
    bool valid = false, video = true, audio = true, mpeg = true;
    int32_t height = kHeightSentinel;
    uint32_t rate = kRateSentinel;
    EXPECT_EQ(QT::GetVersion(block.data()), 0);
    EXPECT_EQ(QT::IsValidFile(block.data(), valid), QT::kSuccess);
    EXPECT_TRUE(valid);
    EXPECT_EQ(QT::HasNativeVideo(block.data(), video), QT::kSuccess);
    EXPECT_FALSE(video);
    EXPECT_EQ(QT::HasNativeAudio(block.data(), audio), QT::kSuccess);
    EXPECT_FALSE(audio);
    // A refusal leaves the output alone, so `mpeg` keeps its true although the byte in the block
    // is 0. Callers must check the result before they use the value.
    EXPECT_EQ(QT::IsValidForImporterMPEG(block.data(), mpeg), QT::kFailure);
    EXPECT_TRUE(mpeg);
    EXPECT_EQ(QT::GetDisplayHeight(block.data(), height), QT::kFailure);
    EXPECT_EQ(height, kHeightSentinel);
    // The frame rate has its own refusal code; the importer flag and the height share the general
    // failure.
    EXPECT_EQ(QT::GetFrameRate1000(block.data(), rate), QT::kNotAvailableError);
    EXPECT_EQ(rate, kRateSentinel);
}

// Each gate opens at its own version, and each refusal has its own code.
struct GateCase {
    // Kept unsigned so that the bytes can be written by shifting. GetVersion returns the same bits
    // signed, so 0xFFFFFFFF becomes -1 and lies below every gate instead of above them.
    uint32_t version;
    bool importer;
    bool height;
    bool rate;
};

TEST(SummaryBlock, VersionGates) {
    const GateCase cases[] = {
        {1, false, false, false},            // the three flags only
        {2, true, false, false},             // + the importer flag
        {3, true, true, false},              // + the display height
        {4, true, true, true},               // + the frame rate
        {5, true, true, true},               // a later version holds them all
        {0xFFFFFFFFu, false, false, false},  // reads as -1
    };
    for (const GateCase& c : cases) {
        Block block;
        // A full current block is written first and then only its version bytes are replaced,
        // lowest byte first. The later fields keep 720 and 25000, so a refusal can come from the
        // version alone and not from missing data.
        QT::WriteDataBlock(block, false, true, true, true, 720, 25000);
        for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(c.version >> (8 * i));
        SCOPED_TRACE(testing::Message() << "version " << c.version);

        EXPECT_EQ(QT::GetVersion(block.data()), static_cast<int32_t>(c.version));
        bool valid = true, video = false;
        EXPECT_EQ(QT::IsValidFile(block.data(), valid), QT::kSuccess);
        EXPECT_FALSE(valid);
        EXPECT_EQ(QT::HasNativeVideo(block.data(), video), QT::kSuccess);
        EXPECT_TRUE(video);

        bool mpeg = false;
        int32_t height = kHeightSentinel;
        uint32_t rate = kRateSentinel;
        EXPECT_EQ(QT::IsValidForImporterMPEG(block.data(), mpeg), c.importer ? QT::kSuccess : QT::kFailure);
        // The block holds a true importer flag and `mpeg` starts false, so one comparison covers
        // both outcomes: true when the gate is open, untouched when it is closed.
        EXPECT_EQ(mpeg, c.importer);
        EXPECT_EQ(QT::GetDisplayHeight(block.data(), height), c.height ? QT::kSuccess : QT::kFailure);
        EXPECT_EQ(height, c.height ? 720 : kHeightSentinel);
        EXPECT_EQ(QT::GetFrameRate1000(block.data(), rate), c.rate ? QT::kSuccess : QT::kNotAvailableError);
        EXPECT_EQ(rate, c.rate ? 25000u : kRateSentinel);
    }
}

// A reader reads only the bytes its version holds: a version-3 block of 12
// bytes answers the height and refuses the frame rate without reading past.
TEST(SummaryBlock, ShortOldBlockIsReadWithinItsVersion) {
    // D0 02 is 0x02D0, or 720. The frame rate would start at byte 12, just past the end of this
    // vector.
    const Block block = {3, 0, 0, 0, 0, 1, 0, 1, 0xD0, 0x02, 0, 0};
    int32_t height = 0;
    uint32_t rate = kRateSentinel;
    EXPECT_EQ(QT::GetDisplayHeight(block.data(), height), QT::kSuccess);
    EXPECT_EQ(height, 720);
    // The readers get a bare pointer and cannot know the length, so the version has to be checked
    // before the field is touched. A block must therefore be as long as its version promises.
    EXPECT_EQ(QT::GetFrameRate1000(block.data(), rate), QT::kNotAvailableError);
    EXPECT_EQ(rate, kRateSentinel);
}

}  // namespace

// ---- The block that moovex-info writes for a parsed file. The tool's
// source is compiled into this test so that its choices are checked here.
#include "../tools/moovex-info/Summary.cpp"

#include "RealFiles.h"
#include "TestSupport.h"

namespace {

using namespace fixture;

// 25 frames per second: 50 samples of 512 at 12800 Hz, two seconds.
Bytes VideoTrak25(int32_t width, int32_t height, uint32_t trackId) {
    TrackParts p;
    // The track header counts in the movie's 600 units per second and the media header in 12800,
    // so 1200 and 25600 are the same two seconds. Both must change together, or the rate is no
    // longer 25.
    p.tkhd = Tkhd(1200, width, height, 0xF, trackId);
    p.mdhd = Mdhd(12800, 25600);
    // The 50 samples of 512 units add up to the media duration of 25600, and 12800 / 512 gives 25
    // frames per second, or 25000 in the block.
    p.stbl = {Stsd({VideoDescription("avc1", width, height)}), Stts({{50, 512}}), Stsc({{1, 50}}), StszCommon(100, 50),
              Stco({1000})};
    return Trak(p);
}

Bytes TimecodeTrak() {
    TrackParts p;
    // The track ID is 3 so that it stays distinct beside video tracks 1 and 2. Its single sample
    // lasts the full 1200 units; only the media type keeps it out of the video facts.
    p.tkhd = Tkhd(1200, 0, 0, 0xF, 3);
    p.hdlr = Hdlr("tmcd");
    p.mediaHeader = Atom("gmhd");
    p.stbl = {Stsd({Atom("tmcd", W().zeros(26))}), Stts({{1, 1200}}), Stsc({{1, 1}}), StszCommon(4, 1), Stco({900})};
    return Trak(p);
}

TEST(SummaryBlockHex, FactsOfTheFirstVideoTrack) {
    // Two digits stand for one byte, so the height starts at digit 16. With two video tracks it
    // must be 480, 0x01e0 or e0 01, and not the second one's 240. The last case shows that the
    // video track is found by its type, not by being track 0.
    struct {
        const char* name;
        Bytes moov;
        const char* hex;
    } cases[] = {
        // valid, video, no audio, no importer, height 240 = 0xf0, 25000 = 0x61a8
        {"one video track", Moov({VideoTrak25(320, 240, 1)}), "0400000000010000f0000000a8610000"},
        {"the first of two video tracks", Moov({VideoTrak25(640, 480, 1), VideoTrak25(320, 240, 2)}),
         "0400000000010000e0010000a8610000"},
        {"no video track", Moov({TimecodeTrak()}), "04000000000000000000000000000000"},
        {"video after another track", Moov({TimecodeTrak(), VideoTrak25(320, 240, 2)}),
         "0400000000010000f0000000a8610000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParseResult r = ParseMoov(c.moov);
        ASSERT_EQ(r.result, QT::kSuccess);
        EXPECT_EQ(info::SummaryBlockHex(true, r.movie.get()), c.hex);
    }
}

// A sound track without sample descriptions is not asked whether its first
// one is PCM: the host never trips the description index contract.
TEST(SummaryBlockHex, SoundTrackWithoutDescriptionsIsNotAsked) {
    // The default parts describe a video track, so the handler and the media header are replaced
    // to make it sound. Slot 0 of the sample table atoms takes a description table with no
    // entries.
    TrackParts p;
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.stbl[0] = Stsd({});
    ParseResult r = ParseMoov(Moov({Trak(p)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    // Without this check the zero audio flag below could just as well come from a track that was
    // not recognised as sound.
    ASSERT_EQ(r.movie->GetTrack(0)->GetTrackMediaType(), QT::kAudioMediaType);
    ContractRecorder recorder;
    EXPECT_EQ(info::SummaryBlockHex(true, r.movie.get()), "04000000000000000000000000000000");
    // The recorder keeps a violation from throwing, so the count has to be checked separately: the
    // right block alone would not show that no contract was broken.
    EXPECT_EQ(recorder.Count(), 0u);
}

TEST(SummaryBlockHex, EmptyPresentationHasNoFrameRate) {
    TrackParts p;
    p.edts = Edts({{0, 0}});  // one edit of no duration
    ParseResult r = ParseMoov(Moov({Trak(p)}));
    ASSERT_EQ(r.result, QT::kSuccess);
    // A rate is frames over time, and here the time is zero. This makes sure the empty edit
    // reached the track before its effect on the block is tested.
    ASSERT_EQ(r.movie->GetTrack(0)->GetEditDuration(), 0u);
    // The rate begins at byte 12, which is digit 24. It is written as 0, so a reader of the block
    // gets success with rate 0 and not a refusal.
    EXPECT_EQ(info::SummaryBlockHex(true, r.movie.get()).substr(24), "00000000");
}

TEST(SummaryBlockHex, FailedParseIsAnInvalidFileWithNothingElse) {
    // The movie is null here, so it must not be touched when the parse failed. Byte 4 is 01 for
    // invalid; the version is still written, so the block can be read like any other.
    EXPECT_EQ(info::SummaryBlockHex(false, nullptr), "04000000010000000000000000000000");
}

// ffprobe as the oracle: the display height and the average frame rate of
// real constant-rate movies, whose edit covers the whole media.
TEST(SummaryBlockHex, HeightAndFrameRateAsFfprobeSeesThem) {
    MOOVEX_REQUIRE_FFMPEG();
    // The rates cover whole numbers and a fraction, 30000/1001, and the last movie does not last a
    // whole number of seconds: 1.5 seconds at 60 is 90 frames.
    const struct {
        const char* name;
        const char* source;
    } movies[] = {
        {"summary-mpeg4-25.mov", "testsrc=size=96x64:rate=25:duration=2"},
        {"summary-mpeg4-ntsc.mov", "testsrc=size=64x48:rate=30000/1001:duration=1"},
        {"summary-mpeg4-60.mov", "testsrc=size=64x36:rate=60:duration=1.5"},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const std::string path = MakeRealFile(m.name, {"-f", "lavfi", "-i", m.source, "-c:v", "mpeg4"});
        ParseResult r = ParsePath(path);
        ASSERT_EQ(r.result, QT::kSuccess);
        std::vector<uint8_t> block;
        const std::string hex = info::SummaryBlockHex(true, r.movie.get());
        // The digits are turned back into bytes, two at a time, so that the values are checked
        // through the same readers a user of the block would call.
        for (size_t i = 0; i < hex.size(); i += 2)
            block.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        // The readers take no length, so a short block has to stop the test before they run.
        ASSERT_EQ(block.size(), 16u);

        const Json stream = FfprobeJson({"-show_streams", path})["streams"][0];
        const std::string rate = stream["avg_frame_rate"].AsString();  // "30000/1001"
        const size_t slash = rate.find('/');
        // The rate arrives as a fraction and is divided as doubles: 30000/1001 is about 29.97,
        // where whole-number division would give 29.
        const double fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
        int32_t height = 0;
        uint32_t rate1000 = 0;
        bool video = false;
        ASSERT_EQ(QT::GetDisplayHeight(block.data(), height), QT::kSuccess);
        ASSERT_EQ(QT::GetFrameRate1000(block.data(), rate1000), QT::kSuccess);
        QT::HasNativeVideo(block.data(), video);
        EXPECT_TRUE(video);
        EXPECT_EQ(height, stream["height"].AsInt());
        // The block stores a whole number of thousandths while the exact value may have a
        // fraction, such as 29970.03. A tolerance of 1 accepts rounding in either direction.
        EXPECT_NEAR(rate1000, 1000 * fps, 1.0);
    }
}

}  // namespace
