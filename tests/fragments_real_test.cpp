// SPDX-License-Identifier: Apache-2.0
// Fragmented movies from real writers: ffmpeg's fragmenting modes (empty
// moov, a fragment per frame, DASH-style, a non-empty moov, B-frames, AAC and
// PCM) and GStreamer's qtmux and mp4mux with fragment-duration. Every sample's
// offset, size and key flag against ffprobe -ignore_editlist 1 -show_packets;
// PCM runs against the packets' bytes; the same stream written fragmented and
// not gives the same frames.
#include "IQTMovieInfo.h"
#include "QTMovie.h"
#include "QTTrack.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>

using namespace fixture;

namespace {

struct Packet {
    uint64_t pos = 0;
    uint32_t size = 0;
    bool key = false;
};

int64_t Number(const Json& value) { return value.IsString() ? std::stoll(value.AsString()) : value.AsInt(); }

// ffprobe's packets of one kind of stream ("v" or "a"), as stored, edit lists ignored.
std::vector<Packet> Packets(const std::string& inPath, const char* inStreams) {
    Json probe = FfprobeJson({"-ignore_editlist", "1", "-show_packets", "-select_streams", inStreams, inPath});
    std::vector<Packet> packets;
    for (const Json& p : probe["packets"].Items()) {
        packets.push_back({static_cast<uint64_t>(Number(p["pos"])), static_cast<uint32_t>(Number(p["size"])),
                           p["flags"].AsString().find('K') != std::string::npos});
    }
    return packets;
}

QT::QTTrackRef TrackOf(const QT::QTMovieRef& inMovie, uint32_t inType, uint32_t* outIndex = nullptr) {
    for (uint32_t i = 0; i < inMovie->GetTrackCount(); ++i) {
        QT::QTTrackRef t = inMovie->GetTrack(i);
        if (t->GetTrackMediaType() == inType) {
            if (outIndex) *outIndex = i;
            return t;
        }
    }
    return QT::QTTrackRef();
}

QT::VideoFrameList Frames(const QT::QTMovieRef& inMovie, bool inWholeMedia) {
    QT::QTTrackRef video = TrackOf(inMovie, QT::kVideoMediaType);
    QT::VideoFrameList list;
    QT::VideoFrameMap map;
    EXPECT_TRUE(video);
    if (video) {
        EXPECT_EQ(video->GetVideoFrameIndex(false, inWholeMedia, map, list), QT::kSuccess);
    }
    return list;
}

void ExpectFramesArePackets(const QT::VideoFrameList& inOurs, const std::vector<Packet>& inTheirs) {
    ASSERT_EQ(inOurs.size(), inTheirs.size());
    for (size_t i = 0; i < inOurs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(inOurs[i].offset, inTheirs[i].pos);
        EXPECT_EQ(inOurs[i].size, inTheirs[i].size);
        EXPECT_EQ(inOurs[i].isKeyFrame, inTheirs[i].key);
    }
}

// Byte ranges, neighbours joined: PCM runs and packets cut the same bytes
// differently (a chunk of the moov may hold several packets).
std::vector<std::pair<uint64_t, uint64_t>> Joined(const std::vector<std::pair<uint64_t, uint64_t>>& inRanges) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& r : inRanges) {
        if (!out.empty() && out.back().first + out.back().second == r.first) out.back().second += r.second;
        else out.push_back(r);
    }
    return out;
}

void ExpectPcmRunsArePackets(const QT::QTMovieRef& inMovie, const std::string& inPath) {
    QT::QTTrackRef sound = TrackOf(inMovie, QT::kAudioMediaType);
    ASSERT_TRUE(sound);
    const uint64_t bytesPerFrame = uint64_t(sound->GetAudioBitsPerSample(0) / 8) * sound->GetAudioChannelCount(0);
    QT::AudioChunkMap runs;
    ASSERT_EQ(sound->GetAudioChunkMap(runs), QT::kSuccess);
    std::vector<std::pair<uint64_t, uint64_t>> ours, theirs;
    for (const auto& [key, run] : runs) ours.emplace_back(run.offset, run.sampleCount * bytesPerFrame);
    for (const Packet& p : Packets(inPath, "a")) theirs.emplace_back(p.pos, p.size);
    EXPECT_EQ(Joined(ours), Joined(theirs));
}

// Where every sample is in fragments (an empty moov), the sound track's
// fragment samples are its samples: compared one by one.
void ExpectSoundFragmentsArePackets(const QT::QTMovieRef& inMovie, const std::string& inPath) {
    uint32_t index = 0;
    ASSERT_TRUE(TrackOf(inMovie, QT::kAudioMediaType, &index));
    const QT::FragmentSamples& samples =
        static_cast<QT::QTMovie*>(inMovie.get())->GetMooVAtom()->GetTrackAtoms(index).fragments;
    const std::vector<Packet> packets = Packets(inPath, "a");
    ASSERT_EQ(samples.size(), packets.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sound sample " << i);
        EXPECT_EQ(samples[i].offset, packets[i].pos);
        EXPECT_EQ(samples[i].size, packets[i].size);
    }
}

QT::FragmentInfo FragmentsOf(const QT::QTMovieRef& inMovie) {
    QT::FragmentInfo info;
    QT::QTMovieInfoRef(inMovie)->GetFragmentInfo(info);
    return info;
}

// The movie and media durations of a fragmented movie reach over its
// fragments: the larger of the headers, mehd and where the samples end, in
// every interface and in moovex-info's first line. (Before, an empty moov
// gave 0 for the movie and every medium, and frag_keyframe a movie of about
// 1 s where the samples last 4.) ffprobe -ignore_editlist is the oracle: the
// video medium lasts its video stream's duration_ts, and the movie covers
// every stream and lasts no longer than ffprobe's format duration (which
// counts composition offsets too: GStreamer's video starts 0.08 s late
// there, while the media end where their samples end in decode time).
void ExpectDurationsCoverTheFragments(const QT::QTMovieRef& inMovie, const std::string& inPath) {
    Json probe = FfprobeJson({"-ignore_editlist", "1", "-show_format", "-show_streams", inPath});
    const uint32_t movieScale = inMovie->GetTimeScale();
    const uint32_t duration = inMovie->GetDuration();
    EXPECT_LE(duration, std::ceil(std::stod(probe["format"]["duration"].AsString()) * movieScale) + 1);
    for (const Json& stream : probe["streams"].Items()) {
        const double seconds = std::stod(stream["duration"].AsString());
        EXPECT_GE(duration + 1, seconds * movieScale) << stream["codec_type"].AsString();
        if (stream["codec_type"].AsString() != "video") continue;
        QT::QTTrackRef video = TrackOf(inMovie, QT::kVideoMediaType);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->GetTrackDurationInMediaTimeScale(), static_cast<uint64_t>(Number(stream["duration_ts"])));
        EXPECT_LE(video->GetTrackDuration(), duration);
    }
    QT::MovieHeaderInfo header;
    ASSERT_EQ(QT::QTMovieInfoRef(inMovie)->GetMovieHeader(header), QT::kSuccess);
    EXPECT_LE(header.duration, duration);  // the header's own field, as stored, stays readable there

    // The C interface and moovex-info's first line say the same.
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open(inPath.c_str(), &movie), MOOVEX_OK);
    moovex_movie_fields fields{};
    EXPECT_EQ(moovex_movie_get_fields(movie, &fields), MOOVEX_OK);
    EXPECT_EQ(fields.duration, duration);
    moovex_movie_free(movie);
    int status = 0;
    const std::string text = RunCapture({MOOVEX_INFO_PATH, inPath}, &status);
    EXPECT_EQ(status, 0);
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_NE(first.find("(" + std::to_string(duration) + " at " + std::to_string(movieScale) + "/s)"),
              std::string::npos)
        << first;
    // The report's heading gives the seconds ("%.6g s").
    const std::string html = inPath + ".report.html";
    RunCapture({MOOVEX_INFO_PATH, "--report", html, inPath}, &status);
    EXPECT_EQ(status, 0);
    std::ifstream page(html);
    const std::string report((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6g s, ", double(duration) / movieScale);
    EXPECT_NE(report.find(std::string("</h1><p>") + seconds), std::string::npos) << seconds;
    std::remove(html.c_str());
}

std::vector<std::string> Source(const char* inAudioCodec) {
    return {"-f",   "lavfi",     "-i", "testsrc=size=160x120:rate=25:duration=4",
            "-f",   "lavfi",     "-i", "sine=frequency=440:duration=4",
            "-c:v", "libx264",   "-g", "25",
            "-c:a", inAudioCodec};
}

std::vector<std::string> With(std::vector<std::string> inArgs, const std::vector<std::string>& inMore) {
    inArgs.insert(inArgs.end(), inMore.begin(), inMore.end());
    return inArgs;
}

struct Recipe {
    const char* name;
    const char* audio;
    std::vector<std::string> args;
    bool emptyMoov;
};

std::vector<Recipe> FfmpegRecipes() {
    return {
        {"frag-empty-moov-bf2.mov", "aac", {"-bf", "2", "-movflags", "frag_keyframe+empty_moov"}, true},
        {"frag-empty-moov-bf0-pcm.mov", "pcm_s16le", {"-bf", "0", "-movflags", "frag_keyframe+empty_moov"}, true},
        {"frag-every-frame.mov", "aac", {"-bf", "0", "-movflags", "frag_every_frame"}, false},
        {"frag-dash.mp4", "aac", {"-bf", "2", "-f", "mp4", "-movflags", "dash"}, true},
        {"frag-keyframe-moov-bf2.mov", "aac", {"-bf", "2", "-movflags", "frag_keyframe"}, false},
        {"frag-keyframe-moov-pcm.mov", "pcm_s16le", {"-bf", "0", "-movflags", "frag_keyframe"}, false},
        {"frag-default-base-moof.mp4",
         "aac",
         {"-bf", "2", "-movflags", "frag_keyframe+empty_moov+default_base_moof"},
         true},
        {"frag-separate-moof.mov",
         "aac",
         {"-bf", "2", "-g", "12", "-movflags", "frag_keyframe+empty_moov+separate_moof"},
         true},
    };
}

void CheckAgainstFfprobe(const std::string& inPath, const char* inAudio, bool inEmptyMoov) {
    ParseResult parsed = ParsePath(inPath);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    const QT::FragmentInfo info = FragmentsOf(parsed.movie);
    EXPECT_TRUE(info.fragmented);
    EXPECT_GT(info.fragmentCount, 1u);
    EXPECT_FALSE(info.damaged);
    ExpectFramesArePackets(Frames(parsed.movie, true), Packets(inPath, "v"));
    // No edit list in these files: the presented frames are all of them.
    EXPECT_EQ(Frames(parsed.movie, false).size(), Frames(parsed.movie, true).size());
    EXPECT_EQ(TrackOf(parsed.movie, QT::kVideoMediaType)->GetEditSampleCount(), Frames(parsed.movie, true).size());
    if (std::string(inAudio).rfind("pcm", 0) == 0) ExpectPcmRunsArePackets(parsed.movie, inPath);
    else if (inEmptyMoov) ExpectSoundFragmentsArePackets(parsed.movie, inPath);
    ExpectDurationsCoverTheFragments(parsed.movie, inPath);
}

TEST(FragmentsRealFiles, FfmpegFragmentingModesAgainstFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    for (const Recipe& r : FfmpegRecipes()) {
        SCOPED_TRACE(r.name);
        const std::string path = MakeRealFile(r.name, With(Source(r.audio), r.args));
        CheckAgainstFfprobe(path, r.audio, r.emptyMoov);
    }
}

// The same encoding written as one moov and as fragments: the same frames in
// the same order, offsets aside, and the same counts and durations.
TEST(FragmentsRealFiles, FragmentedAndNotGiveTheSameFrames) {
    MOOVEX_REQUIRE_FFMPEG();
    for (const char* bframes : {"0", "2"}) {
        SCOPED_TRACE(testing::Message() << "bframes " << bframes);
        const auto args = With(Source("aac"), {"-bf", bframes, "-threads", "1"});
        const std::string plain = MakeRealFile(std::string("plain-bf") + bframes + ".mp4", args);
        const std::string fragmented = MakeRealFile(std::string("fragmented-bf") + bframes + ".mp4",
                                                    With(args, {"-movflags", "frag_keyframe+empty_moov"}));
        ParseResult a = ParsePath(plain);
        ParseResult b = ParsePath(fragmented);
        ASSERT_EQ(a.result, QT::kSuccess);
        ASSERT_EQ(b.result, QT::kSuccess);
        const QT::VideoFrameList x = Frames(a.movie, true), y = Frames(b.movie, true);
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(x[i].size, y[i].size);
            // ffmpeg's fragmenting writer gives the first video sample the
            // sound's priming delay too (810 = 512 + 298 at 12800 per second
            // against AAC's 1024 samples at 44100): the trun says so, and the
            // next sample's decode time agrees. ffprobe still shows 512 for
            // it; the atoms win.
            if (i > 0) {
                EXPECT_EQ(x[i].duration, y[i].duration);
            }
            EXPECT_EQ(x[i].isKeyFrame, y[i].isKeyFrame);
        }
        QT::QTTrackRef va = TrackOf(a.movie, QT::kVideoMediaType), vb = TrackOf(b.movie, QT::kVideoMediaType);
        EXPECT_EQ(va->GetMediaTimeScale(), vb->GetMediaTimeScale());
        if (std::string(bframes) == "0") {
            // Without B-frames neither file has an edit that shifts the media.
            EXPECT_EQ(va->GetEditSampleCount(), vb->GetEditSampleCount());
            EXPECT_EQ(Frames(a.movie, false).size(), Frames(b.movie, false).size());
        }
    }
}

// GStreamer's muxers write fragments their own way: a tfhd with no defaults,
// per-sample durations, sizes and flags, an mehd. Skipped without
// gst-launch-1.0 or the plugins.
std::string MakeGstFile(const std::string& inName, const std::string& inMuxer, const std::string& inAudio) {
    const std::string path = RealFilesDir() + "/" + inName;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    const std::string temp = path + ".tmp-" + std::to_string(getpid());
    std::vector<std::string> argv = {"gst-launch-1.0",
                                     "-q",
                                     "videotestsrc",
                                     "num-buffers=100",
                                     "!",
                                     "video/x-raw,width=160,height=120,framerate=25/1",
                                     "!",
                                     "x264enc",
                                     "key-int-max=25",
                                     "bframes=2",
                                     "!",
                                     "h264parse",
                                     "!",
                                     inMuxer,
                                     "fragment-duration=500",
                                     "name=m",
                                     "!",
                                     "filesink",
                                     "location=" + temp,
                                     "audiotestsrc",
                                     "num-buffers=100",
                                     "!"};
    if (inAudio == "pcm") {
        for (const char* a : {"audio/x-raw,format=S16LE,rate=44100,channels=1", "!", "m."}) argv.push_back(a);
    } else {
        for (const char* a : {"audioconvert", "!", "avenc_aac", "!", "aacparse", "!", "m."}) argv.push_back(a);
    }
    int status = -1;
    RunCapture(argv, &status);
    if (status != 0 || stat(temp.c_str(), &st) != 0 || st.st_size == 0) {
        std::remove(temp.c_str());
        return std::string();
    }
    std::rename(temp.c_str(), path.c_str());
    return path;
}

TEST(FragmentsRealFiles, GStreamerMuxersAgainstFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 not installed";
    struct Gst {
        const char* name;
        const char* muxer;
        const char* audio;
    };
    for (const Gst& g : {Gst{"gst-qtmux-frag-pcm.mov", "qtmux", "pcm"}, Gst{"gst-mp4mux-frag-aac.mp4", "mp4mux", "aac"},
                         Gst{"gst-qtmux-frag-aac.mov", "qtmux", "aac"}}) {
        SCOPED_TRACE(g.name);
        const std::string path = MakeGstFile(g.name, g.muxer, g.audio);
        if (path.empty()) GTEST_SKIP() << "GStreamer could not write " << g.name << " (plugins missing?)";
        CheckAgainstFfprobe(path, g.audio, true);
    }
}

// mp4box.js's writer, as a web page uses it: an elng between the track's
// hdlr and minf (which refused the whole movie before; every peer reads it),
// one moof per sample, and a tfdt of 0 in every fragment. The samples are
// ffprobe's packets. Durations: the runs give each sample 100 units, so the
// medium and the movie last 1000; ffprobe follows the tfdts, stacks every
// sample at 0 and says 0.1 s. The atoms' durations win.
TEST(FragmentsRealFiles, Mp4boxJsWriterMovie) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("node") ||
        !std::ifstream(std::string(MOOVEX_SOURCE_DIR) + "/tests/js/node_modules/mp4box/package.json"))
        GTEST_SKIP() << "node or the npm peers not installed (scripts/install-deps.sh installs them into tests/js)";
    const std::string path = RealFilesDir() + "/mp4boxjs-writer.mp4";
    int status = 0;
    RunCapture({"node", std::string(MOOVEX_SOURCE_DIR) + "/tests/js/mp4box-write.mjs", path, "10"}, &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t hdlr = bytes.find("hdlr"), elng = bytes.find("elng"), minf = bytes.find("minf");
    ASSERT_TRUE(hdlr < elng && elng < minf) << "the writer no longer puts elng between hdlr and minf";

    ParseResult parsed = ParsePath(path);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    EXPECT_EQ(FragmentsOf(parsed.movie).fragmentCount, 10u);
    ExpectFramesArePackets(Frames(parsed.movie, true), Packets(path, "v"));
    QT::QTTrackRef video = TrackOf(parsed.movie, QT::kVideoMediaType);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetTrackDurationInMediaTimeScale(), 1000u);
    EXPECT_EQ(parsed.movie->GetDuration(), 1000u * parsed.movie->GetTimeScale() / 1000u);
    moovex_movie* movie = nullptr;
    EXPECT_EQ(moovex_open(path.c_str(), &movie), MOOVEX_OK);
    moovex_movie_free(movie);
}

}  // namespace
