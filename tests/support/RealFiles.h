// SPDX-License-Identifier: Apache-2.0
// Real movie files for tests: made once with Debian's ffmpeg (or GStreamer,
// or libquicktime) into a cache
// under the build tree, read back with moovex-info and with ffprobe as the
// oracle. Programs run through fork/exec with an argument vector, never a
// shell, so no path or argument is ever interpreted.
//
//   MOOVEX_REQUIRE_FFMPEG();
//   std::string path = MakeRealFile("h264-bframes.mov",
//       {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2",
//        "-c:v", "libx264", "-bf", "2"});
//   Json ours = MoovexInfoJson({path});
//   Json theirs = FfprobeJson({"-show_streams", path});
#pragma once

#include "MiniJson.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fixture {

// True when an executable of that name is on PATH.
bool HaveTool(const std::string& name);

// Skips the calling test (returns from it) when ffmpeg or ffprobe is missing.
#define MOOVEX_REQUIRE_FFMPEG()                                                     \
    do {                                                                            \
        if (!::fixture::HaveTool("ffmpeg") || !::fixture::HaveTool("ffprobe"))      \
            GTEST_SKIP() << "ffmpeg/ffprobe not installed; real-file test skipped"; \
    } while (0)

// Runs argv[0] (looked up on PATH when it holds no '/') with the arguments
// as given and returns what it wrote on stdout. *status receives the exit
// status, or -1 when the program could not be started or was killed by a
// signal. When errOut is given it receives what the program wrote on stderr;
// otherwise stderr is discarded.
std::string RunCapture(const std::vector<std::string>& argv, int* status, std::string* errOut = nullptr);

// Directory of the real-file cache (created on first use).
std::string RealFilesDir();

// The path of a movie in the cache, made by running
//   ffmpeg -y -hide_banner -loglevel error -nostdin ffmpegArgs... <path>
// unless it is already there. The file name is `name` with a hash of the
// arguments before the extension ("h264.mov" -> "h264-<hash>.mov"), so a
// changed recipe makes a new file. Throws std::runtime_error with ffmpeg's
// messages when it fails.
std::string MakeRealFile(const std::string& name, const std::vector<std::string>& ffmpegArgs);

// Other writers, so that the tests see files the way other programs lay
// them out. Each is skippable like ffmpeg.
//
// GStreamer: true when gst-launch-1.0 and every named element are there.
bool HaveGstElements(const std::vector<std::string>& elements);
#define MOOVEX_REQUIRE_GSTREAMER(...)                                                                 \
    do {                                                                                              \
        if (!::fixture::HaveGstElements({__VA_ARGS__}))                                               \
            GTEST_SKIP() << "GStreamer or one of its elements not installed; real-file test skipped"; \
    } while (0)
// The path of a movie in the cache, made by running
//   gst-launch-1.0 -q pipeline... ! filesink location=<path>
// unless it is already there (named and cached as MakeRealFile does).
std::string MakeGstFile(const std::string& name, const std::vector<std::string>& pipeline);

// libquicktime, through the test writer tests/tools/lqt-write.c (built when
// libquicktime is installed): lqt-write <path> writerArgs...
bool HaveLqtWriter();
#define MOOVEX_REQUIRE_LIBQUICKTIME()                                                                          \
    do {                                                                                                       \
        if (!::fixture::HaveLqtWriter()) GTEST_SKIP() << "libquicktime not installed; real-file test skipped"; \
    } while (0)
std::string MakeLqtFile(const std::string& name, const std::vector<std::string>& writerArgs);

// What a run of a tool printed, parsed.
struct ToolJson {
    Json json;
    int status = -1;
    std::string err;  // its stderr
};

// Runs the built moovex-info with --json and the arguments; parses stdout.
// Throws std::runtime_error when stdout is not JSON.
ToolJson RunMoovexInfoJson(const std::vector<std::string>& args);
Json MoovexInfoJson(const std::vector<std::string>& args);

// Runs `ffprobe -v error -of json args...`; parses stdout.
Json FfprobeJson(const std::vector<std::string>& args);

// One packet as ffprobe -show_packets lists it.
struct ProbePacket {
    uint64_t pos = 0;
    uint64_t size = 0;
    int64_t dts = 0;
    int64_t pts = 0;
    bool key = false;      // flags K
    bool discard = false;  // flags D: not presented after the edit list
};
// ffprobe's packets per stream index, in file order; with inIgnoreEditList,
// as -ignore_editlist 1 gives them (decode and composition times of the
// media, every packet kept).
std::map<int64_t, std::vector<ProbePacket>> ProbePackets(const std::string& inPath, bool inIgnoreEditList);

// The start of a headless Chromium command line (`chromium` must be on
// PATH: HaveTool("chromium")) with a fresh profile directory, removed first.
std::vector<std::string> ChromiumArgs(const std::string& profile);

// Loads a moovex-info report in headless Chromium at a window 1000 pixels
// wide and checks its layout as a reader sees it: no element reaches past
// the page's width (so there is no horizontal scroll bar), every mark of a
// chart lies within the chart's plot area, every text of a picture inside
// the picture, and no axis title touches a tick label. Returns the problems
// found ("" when there are none; a message when the browser did not run).
// A screenshot of the page is kept as <ArtifactsDir()>/<name>.png, where CI
// keeps it.
std::string ReportLayoutProblems(const std::string& inHtmlPath, const std::string& inName);
// build/artifacts/report: where the report tests leave their screenshots.
std::string ArtifactsDir();

}  // namespace fixture
