// SPDX-License-Identifier: Apache-2.0
// The sample tables and presentation times of IQTTrackInfo on movies made by
// ffmpeg, with ffprobe as the oracle: every packet of
// `ffprobe -ignore_editlist 1 -show_packets` (pos, size, dts, pts, key flag)
// is a sample of the track, or for sound that ffmpeg hands out in groups (PCM)
// a stretch of consecutive samples of one run; and the pts that ffprobe gives
// with edit lists applied are the presentation times of the samples it does
// not discard. The track identity (ID, handler name, language) is held
// against ffprobe's stream entries.
#include "HandStore.h"
#include "IQTTrackInfo.h"
#include "RealFiles.h"
#include "SampleColumns.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace fixture;

namespace {

using Packet = ProbePacket;

// Each packet, in order, is the samples from the next one on whose sizes add
// up to its size; the first of them carries its pos, dts, pts and key flag.
// A packet of several samples (ffmpeg's grouping of PCM) lies in one run.
// Returns, per packet, the number of its first sample.
std::vector<size_t> MatchPackets(const std::vector<Packet>& inPackets, const QT::SampleInfoList& inSamples) {
    std::vector<size_t> first;
    size_t next = 0;
    for (size_t k = 0; k < inPackets.size(); ++k) {
        const Packet& p = inPackets[k];
        SCOPED_TRACE("packet " + std::to_string(k) + " at " + std::to_string(p.pos));
        if (next >= inSamples.size()) {
            ADD_FAILURE() << "more packets than samples";
            break;
        }
        const QT::SampleInfo& s = inSamples[next];
        first.push_back(next);
        EXPECT_EQ(s.offset, p.pos);
        EXPECT_EQ(s.decodeTime, p.dts);
        EXPECT_EQ(s.compositionTime, p.pts);
        EXPECT_EQ(s.isSync, p.key);
        uint64_t bytes = 0;
        uint64_t end = s.offset;
        while (next < inSamples.size() && bytes < p.size) {
            EXPECT_EQ(inSamples[next].offset, end) << "a packet spans samples that are not back to back";
            bytes += inSamples[next].size;
            end += inSamples[next].size;
            ++next;
        }
        EXPECT_EQ(bytes, p.size);
    }
    EXPECT_EQ(next, inSamples.size()) << "samples that no packet holds";
    return first;
}

struct Recipe {
    const char* name;
    std::vector<std::string> args;
};

const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> inParts) {
    std::vector<std::string> out;
    for (const auto& p : inParts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string SubtitleFile() {
    const std::string path = RealFilesDir() + "/info-subtitles.srt";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs("1\n00:00:00,000 --> 00:00:00,400\nHello\n\n2\n00:00:00,600 --> 00:00:00,900\nWorld\n", f);
        std::fclose(f);
    }
    return path;
}

void CheckMovie(const std::string& inPath) {
    const auto raw = ProbePackets(inPath, true);
    const auto edited = ProbePackets(inPath, false);
    const Json streams = FfprobeJson({"-show_streams", inPath})["streams"];
    ParseResult r = ParsePath(inPath);
    ASSERT_EQ(r.result, QT::kSuccess);
    for (uint32_t t = 0; t < r.movie->GetTrackCount(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        QT::QTTrackRef track = r.movie->GetTrack(t);
        QT::QTTrackInfoRef info(track);
        ASSERT_TRUE(info);

        // Identity: ffprobe's stream id is the track ID, its handler_name
        // the hdlr name; its language is the ISO code, or for a Macintosh
        // code ffmpeg's own ISO name of it (0 is English, "eng").
        const Json& stream = streams[static_cast<size_t>(t)];
        QT::TrackIdentity id;
        ASSERT_EQ(info->GetTrackIdentity(id), QT::kSuccess);
        EXPECT_EQ(std::stoul(stream["id"].AsString(), nullptr, 16), id.trackId);
        QT::UniString handler;
        ASSERT_EQ(info->GetHandlerName(handler), QT::kSuccess);
        if (stream["tags"].Has("handler_name")) {
            EXPECT_EQ(Kiln::ToUTF8(handler), stream["tags"]["handler_name"].AsString());
        }
        if (stream["tags"].Has("language")) {
            const std::string language = stream["tags"]["language"].AsString();
            EXPECT_TRUE(language == id.isoLanguage || (id.macLanguage == 0 && language == "eng"))
                << language << " / " << id.isoLanguage << " / " << id.macLanguage;
        } else {
            EXPECT_TRUE(std::string(id.isoLanguage).empty() || std::string(id.isoLanguage) == "und")
                << id.isoLanguage << " / " << id.macLanguage;
        }
        QT::SampleInfoList samples;
        ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
        EXPECT_EQ(info->GetSampleCount(), samples.size());
        const FilledTable filled = FillTable(track, static_cast<ColumnShape>(t % 3));
        EXPECT_EQ(filled.result, QT::kSuccess);
        EXPECT_TRUE(SameSamples(filled.samples, samples));
        const auto packets = raw.find(t);
        ASSERT_NE(packets, raw.end()) << "ffprobe lists no packet of this stream";
        const std::vector<size_t> first = MatchPackets(packets->second, samples);

        // The runs are the same samples.
        QT::SampleRunList runs;
        ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
        uint64_t counted = 0;
        for (const QT::SampleRun& run : runs) {
            EXPECT_EQ(run.firstSample, counted);
            ASSERT_LT(run.firstSample, samples.size());
            EXPECT_EQ(run.offset, samples[run.firstSample].offset);
            counted += run.sampleCount;
        }
        EXPECT_EQ(counted, samples.size());

        // With the edit list: ffmpeg marks what no edit presents as
        // discarded and shifts the rest onto the track's timeline.
        QT::PresentationTimeList times;
        ASSERT_EQ(info->GetPresentationTimes(times), QT::kSuccess);
        ASSERT_EQ(times.size(), samples.size());
        const auto shown = edited.find(t);
        ASSERT_NE(shown, edited.end());
        std::map<uint64_t, const Packet*> byPos;
        for (const Packet& p : shown->second) byPos[p.pos] = &p;
        for (size_t k = 0; k < first.size(); ++k) {
            const size_t i = first[k];
            auto p = byPos.find(samples[i].offset);
            if (p == byPos.end()) continue;  // a packet grouped otherwise with the edits applied
            SCOPED_TRACE("sample " + std::to_string(i));
            if (p->second->discard) {
                EXPECT_EQ(times[i], QT::kNotPresented);
            } else {
                EXPECT_EQ(times[i], p->second->pts);
            }
        }
    }
}

}  // namespace

TEST(TrackInfoRealFiles, SampleTablesAndTimesMatchFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string srt = SubtitleFile();
    const std::vector<Recipe> recipes = {
        {"info-h264-bframes-aac.mov",
         Join({kVideo, kSound, {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-g", "12", "-c:a", "aac"}})},
        {"info-h264-nob-mp3.mov",
         Join({kVideo, kSound, {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame"}})},
        {"info-hevc-ac3.mov", Join({kVideo,
                                    kSound,
                                    {"-c:v", "libx265", "-x265-params", "log-level=none", "-pix_fmt", "yuv420p",
                                     "-tag:v", "hvc1", "-c:a", "ac3"}})},
        {"info-prores-s24le.mov", Join({kVideo, kSound, {"-c:v", "prores", "-c:a", "pcm_s24le"}})},
        {"info-mjpeg-alac-tc-text.mov", Join({kVideo,
                                              kSound,
                                              {"-i", srt, "-map", "0", "-map", "1", "-map", "2", "-c:v", "mjpeg",
                                               "-c:a", "alac", "-c:s", "mov_text", "-timecode", "01:00:00:00"}})},
        // The sound starts 0.4 s late: an empty edit before its segment.
        {"info-h264-late-aac.mov", Join({kVideo,
                                         {"-itsoffset", "0.4"},
                                         kSound,
                                         {"-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p", "-c:a", "aac"}})},
        {"info-opus.mp4", Join({kSound, {"-c:a", "libopus"}})},
        {"info-pcm-s16be.mov", Join({kSound, {"-c:a", "pcm_s16be"}})},
        {"info-pcm-s16le-stereo.mov", Join({kSound, {"-ac", "2", "-c:a", "pcm_s16le"}})},
        {"info-pcm-s32le.mov", Join({kSound, {"-c:a", "pcm_s32le"}})},
        {"info-pcm-f32be.mov", Join({kSound, {"-c:a", "pcm_f32be"}})},
        {"info-pcm-f64le.mov", Join({kSound, {"-c:a", "pcm_f64le"}})},
        {"info-pcm-u8.mov", Join({kSound, {"-c:a", "pcm_u8"}})},
        {"info-pcm-alaw.mov", Join({kSound, {"-c:a", "pcm_alaw"}})},
        {"info-pcm-mulaw-6ch.mov", Join({kSound, {"-ac", "6", "-c:a", "pcm_mulaw"}})},
        // Sound counted in sample frames (one stts entry of a tick a frame,
        // one stsz size, here 2: the bytes of a frame) in the moov, then in
        // fragments of 1024-frame samples: the fragment samples are numbered
        // on from the moov's last packet, not from its frame count, so the
        // runs leave no gap.
        {"info-pcm-s16le-frag.mov",
         Join({kSound, {"-c:a", "pcm_s16le", "-movflags", "frag_keyframe", "-frag_duration", "250000"}})},
    };
    for (const Recipe& recipe : recipes) {
        SCOPED_TRACE(recipe.name);
        std::string path;
        try {
            path = MakeRealFile(recipe.name, recipe.args);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "ffmpeg could not make the movie: " << e.what();
            continue;
        }
        CheckMovie(path);
    }
}

namespace {

// A movie made by a GStreamer pipeline (gst-launch-1.0 arguments, "{out}"
// standing for the file), kept in the real-file cache under inName. The
// name carries the recipe's version: change it with the pipeline.
std::string MakeGstPipelineFile(const std::string& inName, std::vector<std::string> inPipeline) {
    const std::string path = RealFilesDir() + "/" + inName;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
    const std::string partial = path + ".part";
    for (std::string& a : inPipeline)
        if (a == "location={out}") a = "location=" + partial;
    std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
    argv.insert(argv.end(), inPipeline.begin(), inPipeline.end());
    int status = -1;
    std::string err;
    RunCapture(argv, &status, &err);
    if (status != 0 || std::rename(partial.c_str(), path.c_str()) != 0)
        throw std::runtime_error("gst-launch-1.0 failed: " + err);
    return path;
}

}  // namespace

// GStreamer's muxers write the tables their own way (qtmux: one chunk per
// buffer of sound, PCM with a common size; mp4mux: ISO layouts and ctts
// version 0 with B-frames).
TEST(TrackInfoRealFiles, GStreamerMoviesMatchFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("gst-launch-1.0")) GTEST_SKIP() << "GStreamer not installed";
    const std::vector<std::string> video = {"videotestsrc", "num-buffers=25", "!",
                                            "video/x-raw,width=160,height=120,framerate=25/1"};
    const std::vector<std::string> sound = {"audiotestsrc", "num-buffers=20", "!", "audio/x-raw,rate=48000,channels=2"};
    const struct {
        const char* name;
        std::vector<std::string> pipeline;
    } files[] = {
        {"info-gst1-qtmux-h264-aac.mov", Join({video,
                                               {"!", "x264enc", "bframes=2", "!", "h264parse", "!", "qtmux", "name=m",
                                                "!", "filesink", "location={out}"},
                                               sound,
                                               {"!", "avenc_aac", "!", "aacparse", "!", "m."}})},
        {"info-gst1-qtmux-jpeg-pcm.mov",
         Join({video,
               {"!", "jpegenc", "!", "qtmux", "name=m", "!", "filesink", "location={out}"},
               sound,
               {"!", "audioconvert", "!", "audio/x-raw,format=S16LE", "!", "m."}})},
        {"info-gst1-qtmux-prores-mp3.mov",
         Join({video,
               {"!", "avenc_prores", "!", "qtmux", "name=m", "!", "filesink", "location={out}"},
               sound,
               {"!", "lamemp3enc", "!", "mpegaudioparse", "!", "m."}})},
        {"info-gst1-mp4mux-h264-aac.mp4", Join({video,
                                                {"!", "x264enc", "bframes=3", "!", "h264parse", "!", "mp4mux", "name=m",
                                                 "!", "filesink", "location={out}"},
                                                sound,
                                                {"!", "voaacenc", "!", "aacparse", "!", "m."}})},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string path;
        try {
            path = MakeGstPipelineFile(f.name, f.pipeline);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        CheckMovie(path);
    }
}

// libquicktime writes its own layouts (a version-1 sound description for
// compressed sound, one chunk per call of its writer). The input is a movie
// ffmpeg writes in formats libquicktime reads (2vuy video, twos sound).
TEST(TrackInfoRealFiles, LibquicktimeMoviesMatchFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("lqt_transcode")) GTEST_SKIP() << "libquicktime's lqt_transcode not installed";
    const std::string input = MakeRealFile(
        "info-lqt-input.mov",
        Join({kVideo, kSound, {"-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy", "-c:a", "pcm_s16be"}}));
    const std::pair<const char*, const char*> codecs[] = {
        {"x264", "lame"}, {"jpeg", "twos"}, {"mjpa", "sowt"}, {"yuv2", "in24"},   {"png", "fl32"},
        {"raw", "ima4"},  {"2vuy", "lpcm"}, {"yv12", "ulaw"}, {"rtjpeg", "alaw"}, {"v210", "in32"},
    };
    for (const auto& [video, sound] : codecs) {
        const std::string name = std::string("info-lqt1-") + video + "-" + sound + ".mov";
        SCOPED_TRACE(name);
        const std::string path = RealFilesDir() + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
            const std::string partial = path + ".part.mov";
            int status = -1;
            std::string err;
            RunCapture({"lqt_transcode", "-vc", video, "-ac", sound, input, partial}, &status, &err);
            if (status != 0 || std::rename(partial.c_str(), path.c_str()) != 0) {
                ADD_FAILURE() << "lqt_transcode failed: " << err;
                continue;
            }
        }
        CheckMovie(path);
    }
}
