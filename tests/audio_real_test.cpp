// Sound and timecode tracks of real movies written by ffmpeg, checked
// against ffprobe: the description fields, the byte ranges that the chunk
// runs cover against the audio packets ffprobe lists, and the timecode text.
// Skipped when ffmpeg or ffprobe is missing.
#include "TestSupport.h"
#include "TimecodeFormat.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace fixture;

namespace {

bool HaveFfmpeg() {
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// Standard output of a shell command; empty when it fails.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    return pclose(pipe) == 0 ? out : std::string();
}

// A directory in the temporary directory, removed with what it holds.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/moovex-real-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) mPath = buf.data();
    }
    ~TempDir() {
        if (!mPath.empty()) std::system(("rm -rf '" + mPath + "'").c_str());
    }
    std::string File(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// "key=value" lines (ffprobe's default writer without section wrappers).
std::vector<std::pair<std::string, std::string>> KeyValues(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::map<std::string, std::string> Fields(const std::string& text) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : KeyValues(text)) out[k] = v;
    return out;
}

// Byte ranges [begin, end), with touching ranges joined.
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Joined(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& r : ranges) {
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

Ranges PacketRanges(const std::string& path) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t pos = 0;
    bool havePos = false;
    const std::string out =
        Output("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of default=nw=1 '" + path + "'");
    uint64_t size = 0;
    bool haveSize = false;
    for (auto& [k, v] : KeyValues(out)) {
        if (k == "pos") pos = std::stoull(v), havePos = true;
        if (k == "size") size = std::stoull(v), haveSize = true;
        if (havePos && haveSize) {
            ranges.emplace_back(pos, pos + size);
            havePos = haveSize = false;
        }
    }
    return Joined(ranges);
}

std::string Code(QT::FourCC code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((code >> shift) & 0xFF));
    return s;
}

QT::QTTrackRef FirstTrackOfType(const QT::QTMovieRef& movie, QT::FourCC type) {
    for (uint64_t i = 0; i < movie->GetTrackCount(); ++i) {
        auto track = movie->GetTrack(i);
        if (track->GetTrackMediaType() == type) return track;
    }
    return QT::QTTrackRef();
}

struct PcmCase {
    const char* codec;
    const char* layout;
    int rate;
    const char* format;  // what GetAudioFormat should say
    bool mapFromChan = true;
};

std::ostream& operator<<(std::ostream& os, const PcmCase& c) {
    return os << c.codec << " " << c.layout << " " << c.rate;
}

class RealPcm : public testing::TestWithParam<PcmCase> {};

TEST_P(RealPcm, AgreesWithFfprobe) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const PcmCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("sound.mov");
    const std::string make = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" + std::to_string(c.rate) +
                             ":duration=0.5' -af 'aformat=channel_layouts=" + c.layout + "' -c:a " + c.codec +
                             " -f mov '" + path + "' </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const auto probe = Fields(Output("ffprobe -v error -select_streams a:0 -show_entries "
                                  "stream=sample_rate,channels,bits_per_sample -of default=nw=1 '" + path + "'"));
    ASSERT_FALSE(probe.empty());

    ParseResult r = ParsePath(path);
    ASSERT_EQ(r.result, QT::kSuccess);
    auto track = FirstTrackOfType(r.movie, QT::kAudioMediaType);
    ASSERT_TRUE(track);
    EXPECT_EQ(std::to_string(track->GetAudioSampleRate(0)), probe.at("sample_rate"));
    EXPECT_EQ(std::to_string(track->GetAudioChannelCount(0)), probe.at("channels"));
    EXPECT_EQ(std::to_string(track->GetAudioBitsPerSample(0)), probe.at("bits_per_sample"));
    const QT::FourCC format = track->GetAudioFormat(0);
    EXPECT_EQ(Code(format), c.format);
    EXPECT_TRUE(track->IsAudioPCM(0));

    QT::AudioChunkMap runs;
    ASSERT_EQ(track->GetAudioChunkMap(runs), QT::kSuccess);
    ASSERT_FALSE(runs.empty());
    const uint64_t frameBytes = static_cast<uint64_t>(track->GetAudioBitsPerSample(0) / 8) *
                                static_cast<uint64_t>(track->GetAudioChannelCount(0));
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    uint64_t nextKey = 0;
    for (const auto& [key, run] : runs) {
        EXPECT_EQ(key, nextKey);  // keys count the presented samples without gaps
        nextKey = key + run.sampleCount;
        covered.emplace_back(run.offset, run.offset + run.sampleCount * frameBytes);
    }
    EXPECT_EQ(nextKey, static_cast<uint64_t>(c.rate) / 2);  // half a second
    EXPECT_EQ(Joined(covered), PacketRanges(path));

    // ffmpeg describes 5.1 with the channel bitmap 0x3F (L R C LFE Ls Rs)
    // in a 'chan' extension. For 16-bit samples it writes a 36-byte
    // version-0 entry with 'chan' at byte 36, where extensions are not looked
    // for (they start at byte 52): no map. Its version-1 entries (24-bit and
    // wider) carry the 'chan' at byte 52 and give the map.
    QT::AudioChannelMap map;
    const bool mapWritten = track->GetAudioChannelMap(0, map);
    if (std::string(c.layout) == "5.1" && c.mapFromChan) {
        ASSERT_TRUE(mapWritten);
        EXPECT_EQ(map, (QT::AudioChannelMap{0, 1, 4, 5, 2, 3}));
    } else {
        EXPECT_FALSE(mapWritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealPcm,
                         testing::Values(PcmCase{"pcm_s16be", "mono", 48000, "16be"},
                                         PcmCase{"pcm_s16le", "mono", 48000, "16le"},
                                         PcmCase{"pcm_s24be", "mono", 48000, "in24"},
                                         PcmCase{"pcm_s24le", "mono", 48000, "42ni"},
                                         PcmCase{"pcm_s32le", "mono", 48000, "23ni"},
                                         PcmCase{"pcm_f32be", "mono", 48000, "fl32"},
                                         PcmCase{"pcm_f32le", "mono", 48000, "23lf"},
                                         PcmCase{"pcm_f64le", "mono", 48000, "46lf"},
                                         PcmCase{"pcm_u8", "mono", 48000, "raw "},
                                         PcmCase{"pcm_s16le", "stereo", 44100, "16le"},
                                         PcmCase{"pcm_s16be", "stereo", 22050, "16be"},
                                         PcmCase{"pcm_s16le", "5.1", 48000, "16le", false},
                                         PcmCase{"pcm_s24le", "5.1", 48000, "42ni"},
                                         PcmCase{"pcm_f32le", "stereo", 96000, "23lf"},
                                         PcmCase{"pcm_s24be", "stereo", 96000, "in24"}));

// ------------------------------------------------------------ Timecode

struct TimecodeCase {
    const char* rate;
    const char* timecode;
};

std::ostream& operator<<(std::ostream& os, const TimecodeCase& c) { return os << c.rate << " " << c.timecode; }

class RealTimecode : public testing::TestWithParam<TimecodeCase> {};

// The host's part: read the bytes where the library says the sample lies.
QT::BinaryData ReadRange(const std::string& path, uint64_t offset, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return QT::BinaryData();
    const ssize_t n = pread(fd, bytes.data(), size, static_cast<off_t>(offset));
    close(fd);
    return n > 0 ? QT::BinaryData(bytes.data(), static_cast<uint64_t>(n)) : QT::BinaryData();
}

TEST_P(RealTimecode, TextEqualsFfprobesTag) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
    const TimecodeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("timecode.mov");
    const std::string make = std::string("ffmpeg -v error -y -f lavfi -i 'testsrc=size=64x48:rate=") + c.rate +
                             ":duration=0.2' -timecode '" + c.timecode + "' -c:v mpeg4 -f mov '" + path +
                             "' </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::string tag = Output("ffprobe -v error -select_streams d:0 -show_entries stream_tags=timecode "
                          "-of default=nw=1:nk=1 '" + path + "'");
    while (!tag.empty() && (tag.back() == '\n' || tag.back() == '\r')) tag.pop_back();
    ASSERT_EQ(tag, c.timecode);

    ParseResult r = ParsePath(path);
    ASSERT_EQ(r.result, QT::kSuccess);
    auto track = FirstTrackOfType(r.movie, QT::kTimecodeMediaType);
    ASSERT_TRUE(track);
    QT::TimecodeInfo info;
    Kiln::UniString name;
    ASSERT_EQ(track->GetTimecodeDescription(info, name), QT::kSuccess);
    uint64_t offset = 0;
    uint32_t size = 0;
    ASSERT_EQ(track->GetTimecodeSampleLocation(offset, size), QT::kSuccess);
    EXPECT_EQ(size, 4u);
    int32_t frame = 0;
    ASSERT_EQ(track->ParseTimecodeSample(ReadRange(path, offset, size), 0, frame), QT::kSuccess);
    EXPECT_EQ(info::FormatTimecode(frame, info.numberOfFrames, info.dropFrame), std::optional<std::string>(tag));
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, RealTimecode,
                         testing::Values(TimecodeCase{"25", "01:00:00:00"}, TimecodeCase{"25", "10:59:59:24"},
                                         TimecodeCase{"30000/1001", "00:01:00;02"},
                                         TimecodeCase{"30000/1001", "00:09:59;29"},
                                         TimecodeCase{"30000/1001", "00:10:00;00"},
                                         TimecodeCase{"30000/1001", "01:23:45;12"},
                                         TimecodeCase{"30", "00:00:59:29"}, TimecodeCase{"30", "13:07:00:15"},
                                         TimecodeCase{"60000/1001", "00:01:00;04"},
                                         TimecodeCase{"60000/1001", "02:19:31;47"}));

}  // namespace
