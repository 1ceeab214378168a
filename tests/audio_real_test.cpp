// SPDX-License-Identifier: Apache-2.0
// Sound and timecode tracks of real movies written by ffmpeg (and sound by
// libquicktime), read through moovex-info and checked against ffprobe: the description fields, the byte
// ranges that the chunk runs cover against the audio packets ffprobe lists,
// and the timecode text against ffprobe's tag. Skipped when ffmpeg or
// ffprobe is missing.
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fixture;

namespace {

// Byte ranges [begin, end), sorted, with touching ranges joined: ffmpeg's
// demuxer may cut a chunk into several packets or join chunks into one, so
// the byte coverage is what the two tools must agree on.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Joined(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& r : ranges) {
        if (!out.empty() && r.first <= out.back().second) out.back().second = std::max(out.back().second, r.second);
        else out.push_back(r);
    }
    return out;
}

Ranges PacketRanges(const std::string& path) {
    const Json probe = FfprobeJson({"-show_packets", "-select_streams", "a", path});
    Ranges ranges;
    for (const Json& packet : probe["packets"].Items()) {
        const uint64_t pos = std::stoull(packet["pos"].AsString());
        ranges.emplace_back(pos, pos + std::stoull(packet["size"].AsString()));
    }
    return Joined(ranges);
}

// The first track of a media type in moovex-info's JSON.
const Json& TrackOfType(const Json& file, const std::string& type) {
    for (const Json& track : file["movie"]["tracks"].Items())
        if (track["mediaType"].AsString() == type) return track;
    static const Json kNone;
    return kNone;
}

// A name for the cache that keeps to letters, digits and '-'.
std::string FileName(std::string stem) {
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return stem + ".mov";
}

struct PcmCase {
    const char* codec;
    const char* layout;
    int rate;
    const char* format;  // what GetAudioFormat should say
    bool channelMap;     // whether a channel map is written
};

void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.codec << " " << c.layout << " " << c.rate; }

class RealPcm : public testing::TestWithParam<PcmCase> {};

TEST_P(RealPcm, AgreesWithFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    const PcmCase& c = GetParam();
    const std::string rate = std::to_string(c.rate);
    const std::string path =
        MakeRealFile(FileName(std::string("audio-") + c.codec + "-" + c.layout + "-" + rate),
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + rate + ":duration=0.5", "-af",
                      std::string("aformat=channel_layouts=") + c.layout, "-c:a", c.codec});
    ToolJson ours = RunMoovexInfoJson({"--audio-runs", path});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.json["contractViolations"].Size(), 0u);
    const Json& audio = TrackOfType(ours.json, "soun")["audio"];
    ASSERT_TRUE(audio.IsObject()) << ours.json.Dump();
    const Json& description = audio["descriptions"][0];
    const Json stream = FfprobeJson({"-show_streams", "-select_streams", "a", path})["streams"][0];

    EXPECT_EQ(std::to_string(description["sampleRate"].AsInt()), stream["sample_rate"].AsString());
    EXPECT_EQ(description["channels"].AsInt(), stream["channels"].AsInt());
    EXPECT_EQ(description["bitsPerSample"].AsInt(), stream["bits_per_sample"].AsInt());
    EXPECT_EQ(description["format"].AsString(), c.format);
    EXPECT_EQ(description["dataFormat"].AsString(), stream["codec_tag_string"].AsString());
    EXPECT_TRUE(description["pcm"].AsBool());

    // ffmpeg describes 5.1 with the channel bitmap 0x3F (L R C LFE Ls Rs) in
    // a 'chan' extension: for 16-bit samples right after a 36-byte version-0
    // entry, for its version-1 entries (24-bit and wider) at byte 52. Stereo
    // is a layout tag outside the six accepted ones.
    if (c.channelMap) {
        EXPECT_EQ(description["channelMap"].Dump(), "[0,1,4,5,2,3]");
    } else {
        EXPECT_TRUE(description["channelMap"].IsNull()) << description["channelMap"].Dump();
    }

    ASSERT_EQ(audio["chunkMap"].AsString(), "kSuccess");
    const uint64_t frameBytes = static_cast<uint64_t>(description["bitsPerSample"].AsInt() / 8) *
                                static_cast<uint64_t>(description["channels"].AsInt());
    Ranges covered;
    uint64_t nextKey = 0;
    for (const Json& run : audio["runs"].Items()) {
        EXPECT_EQ(static_cast<uint64_t>(run["key"].AsInt()), nextKey);  // keys count presented samples, no gaps
        const uint64_t count = static_cast<uint64_t>(run["count"].AsInt());
        const uint64_t offset = static_cast<uint64_t>(run["offset"].AsInt());
        covered.emplace_back(offset, offset + count * frameBytes);
        nextKey += count;
    }
    EXPECT_EQ(nextKey, static_cast<uint64_t>(c.rate) / 2);  // half a second
    EXPECT_EQ(Joined(covered), PacketRanges(path));
}

INSTANTIATE_TEST_SUITE_P(
    Ffmpeg, RealPcm,
    testing::Values(
        PcmCase{"pcm_s16be", "mono", 48000, "16be", false}, PcmCase{"pcm_s16le", "mono", 48000, "16le", false},
        PcmCase{"pcm_s24be", "mono", 48000, "in24", false}, PcmCase{"pcm_s24le", "mono", 48000, "42ni", false},
        PcmCase{"pcm_s32le", "mono", 48000, "23ni", false}, PcmCase{"pcm_f32be", "mono", 48000, "fl32", false},
        PcmCase{"pcm_f32le", "mono", 48000, "23lf", false}, PcmCase{"pcm_f64le", "mono", 48000, "46lf", false},
        PcmCase{"pcm_u8", "mono", 48000, "raw ", false}, PcmCase{"pcm_s16le", "stereo", 44100, "16le", false},
        PcmCase{"pcm_s16be", "stereo", 22050, "16be", false}, PcmCase{"pcm_s16le", "5.1", 48000, "16le", true},
        PcmCase{"pcm_s24le", "5.1", 48000, "42ni", true}, PcmCase{"pcm_f32le", "5.1", 44100, "23lf", true},
        // 96 kHz does not fit the 16.16 rate: version-2 entries.
        PcmCase{"pcm_f32le", "stereo", 96000, "23lf", false}, PcmCase{"pcm_s24be", "5.1", 96000, "in24", true}));

// libquicktime's sound: 'raw ' of sample size 16 beside DV (signed 16-bit
// big-endian, as ffprobe decodes it), and 5.1 in a version-0 'twos' or
// 'sowt' entry whose 'chan' (MPEG_5_1_A) lies right after its 36 bytes.
struct LqtCase {
    const char* video;
    const char* audio;
    int channels;
    const char* format;
    const char* channelMap;  // moovex-info's JSON; "null" when none
};

void PrintTo(const LqtCase& c, std::ostream* os) { *os << c.video << " " << c.audio << " " << c.channels; }

class LqtSound : public testing::TestWithParam<LqtCase> {};

TEST_P(LqtSound, FormatLayoutAndRunsAgreeWithFfprobe) {
    MOOVEX_REQUIRE_LIBQUICKTIME();
    MOOVEX_REQUIRE_FFMPEG();
    const LqtCase& c = GetParam();
    const std::string path =
        MakeLqtFile(FileName(std::string("lqt-sound-") + c.video + "-" + c.audio + "-" + std::to_string(c.channels)),
                    {c.video, c.audio, "5", "channels=" + std::to_string(c.channels)});
    ToolJson ours = RunMoovexInfoJson({"--audio-runs", path});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Json& audio = TrackOfType(ours.json, "soun")["audio"];
    ASSERT_TRUE(audio.IsObject()) << ours.json.Dump();
    const Json& description = audio["descriptions"][0];
    const Json stream = FfprobeJson({"-show_streams", "-select_streams", "a", path})["streams"][0];
    EXPECT_EQ(description["channels"].AsInt(), stream["channels"].AsInt());
    EXPECT_EQ(description["bitsPerSample"].AsInt(), stream["bits_per_sample"].AsInt());
    EXPECT_EQ(description["format"].AsString(), c.format);
    EXPECT_EQ(description["channelMap"].Dump(), c.channelMap);

    ASSERT_EQ(audio["chunkMap"].AsString(), "kSuccess");
    const uint64_t frameBytes = 2 * static_cast<uint64_t>(c.channels);  // 16-bit samples, as ffprobe reads them
    Ranges covered;
    for (const Json& run : audio["runs"].Items()) {
        const uint64_t offset = static_cast<uint64_t>(run["offset"].AsInt());
        covered.emplace_back(offset, offset + static_cast<uint64_t>(run["count"].AsInt()) * frameBytes);
    }
    EXPECT_EQ(Joined(covered), PacketRanges(path));
}

INSTANTIATE_TEST_SUITE_P(Libquicktime, LqtSound,
                         testing::Values(LqtCase{"dv", "rawaudio", 2, "16be", "null"},
                                         LqtCase{"raw", "twos", 6, "16be", "[0,1,4,5,2,3]"},
                                         LqtCase{"raw", "sowt", 6, "16le", "[0,1,4,5,2,3]"}));

// ------------------------------------------------------------ Timecode

struct TimecodeCase {
    const char* rate;
    const char* timecode;
};

void PrintTo(const TimecodeCase& c, std::ostream* os) { *os << c.rate << " " << c.timecode; }

class RealTimecode : public testing::TestWithParam<TimecodeCase> {};

// moovex-info reads the 4 sample bytes where the library says they lie and
// has the library decode them; its text must be ffprobe's tag.
TEST_P(RealTimecode, TextEqualsFfprobesTag) {
    MOOVEX_REQUIRE_FFMPEG();
    const TimecodeCase& c = GetParam();
    const std::string path =
        MakeRealFile(FileName(std::string("timecode-") + c.rate + "-" + c.timecode),
                     {"-f", "lavfi", "-i", std::string("testsrc=size=64x48:rate=") + c.rate + ":duration=0.2",
                      "-timecode", c.timecode, "-c:v", "mpeg4"});
    const Json stream = FfprobeJson({"-show_streams", "-select_streams", "d", path})["streams"][0];
    ASSERT_EQ(stream["tags"]["timecode"].AsString(), c.timecode);

    ToolJson ours = RunMoovexInfoJson({path});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.json["contractViolations"].Size(), 0u);
    const Json& timecode = TrackOfType(ours.json, "tmcd")["timecode"];
    ASSERT_TRUE(timecode.IsObject()) << ours.json.Dump();
    EXPECT_EQ(timecode["sampleSize"].AsInt(), 4);
    EXPECT_TRUE(timecode["frameNumber"].IsInt()) << timecode.Dump();
    EXPECT_EQ(timecode["dropFrame"].AsBool(), std::string(c.timecode).find(';') != std::string::npos);
    EXPECT_EQ(timecode["timecode"].AsString(), c.timecode);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealTimecode,
                         testing::Values(TimecodeCase{"25", "01:00:00:00"}, TimecodeCase{"25", "10:59:59:24"},
                                         TimecodeCase{"30000/1001", "00:01:00;02"},
                                         TimecodeCase{"30000/1001", "00:09:59;29"},
                                         TimecodeCase{"30000/1001", "00:10:00;00"},
                                         TimecodeCase{"30000/1001", "01:23:45;12"}, TimecodeCase{"30", "00:00:59:29"},
                                         TimecodeCase{"30", "13:07:00:15"}, TimecodeCase{"60000/1001", "00:01:00;04"},
                                         TimecodeCase{"60000/1001", "02:19:31;47"}));

}  // namespace
