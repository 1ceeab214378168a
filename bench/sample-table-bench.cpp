// SPDX-License-Identifier: Apache-2.0
// sample-table-bench: what the sample table of the track extension
// interface costs next to the frame list of the same track.
//
//   moovex-sample-table-bench [--frames N] [--repeat R] [FILE]
//
// Without FILE it writes a synthetic movie of N frames (default 1,000,000;
// B-frames with ctts, an stss, listed sizes, one frame per chunk) to a
// temporary sparse file. Each measurement runs in a fresh process (this
// program started again with --child), which parses the movie and then
// times one call inside itself with a monotonic clock: either
// GetVideoFrameIndex (list, whole media) or IQTTrackInfo::GetSampleTable of
// the first video track, each into an empty container. The two are
// interleaved R times (default 11); the report gives for each the median
// and the spread (minimum and maximum), and the ratio of the medians. The
// first figures are of a first call in a fresh process: the containers'
// memory is new to the process, as it is for a host that asks once. The
// warm figures (labelled) time a second call into the container the first
// one filled and emptied: the walk without the cost of new memory.
#include "IQTTrack.h"
#include "IQTTrackInfo.h"
#include "MoovexAPI.h"
#include "MovieGenerator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

QT::QTTrackRef FirstVideoTrack(const std::string& inPath, QT::QTMovieRef& outMovie) {
    QT::MoovexRef parser = QT::MakeParser();
    if (parser->Parse(Kiln::FromUTF8(inPath), outMovie) < 0) return {};
    for (uint32_t i = 0; i < outMovie->GetTrackCount(); ++i) {
        QT::QTTrackRef track = outMovie->GetTrack(i);
        if (track->GetTrackMediaType() == QT::kVideoMediaType) return track;
    }
    return {};
}

// In the child: one timed call; prints milliseconds and the entry count.
int Child(const std::string& inWhat, const std::string& inPath) {
    QT::QTMovieRef movie;
    QT::QTTrackRef track = FirstVideoTrack(inPath, movie);
    if (!track) return 1;
    QT::QTTrackInfoRef info(track);
    size_t entries = 0;
    // Warm: a first call fills the container, which is emptied and filled
    // again by the timed call, in memory the process already holds.
    const bool warm = inWhat.size() > 5 && inWhat.compare(inWhat.size() - 5, 5, "-warm") == 0;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    QT::SampleInfoList samples;
    const bool frames = inWhat.rfind("frames", 0) == 0;
    auto call = [&] {
        list.clear();
        return frames ? track->GetVideoFrameIndex(false, true, map, list) : info->GetSampleTable(samples);
    };
    if (warm && call() < 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (call() < 0) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    entries = frames ? list.size() : samples.size();
    std::printf("%.3f %zu\n", ms, entries);
    return 0;
}

bool RunChild(const char* inWhat, const std::string& inPath, double& outMs, size_t& outEntries) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>("moovex-sample-table-bench"), const_cast<char*>("--child"),
                    const_cast<char*>(inWhat), const_cast<char*>(inPath.c_str()), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    char text[128] = {0};
    FILE* in = fdopen(pipeFds[0], "r");
    const bool read = in && std::fgets(text, sizeof text, in);
    if (in) std::fclose(in);
    int status = 0;
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read)
        return false;
    return std::sscanf(text, "%lf %zu", &outMs, &outEntries) == 2;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t frames = 1000000;
    int repeat = 11;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--child" && i + 2 < argc) return Child(argv[i + 1], argv[i + 2]);
        if (a == "--frames" && i + 1 < argc) frames = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else path = a;
    }
    std::string generated;
    if (path.empty()) {
        char name[] = "/tmp/moovex-sample-table-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return 1;
        close(fd);
        generated = path = name;
        bench::MovieShape shape;
        shape.frames = frames;
        shape.bframes = true;
        shape.audio = false;
        bench::WriteMovie(path, shape);
    }
    auto row = [](const char* name, const std::vector<double>& v, size_t n) {
        std::printf("  %-40s median %8.2f ms  (min %8.2f, max %8.2f)  %zu entries\n", name, Median(v),
                    *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), n);
    };
    std::printf("%s: %d fresh processes each, interleaved\n", path.c_str(), repeat);
    for (const bool warm : {false, true}) {
        std::vector<double> frameMs, sampleMs;
        size_t frameCount = 0, sampleCount = 0;
        for (int r = 0; r < repeat; ++r) {
            double ms = 0;
            if (!RunChild(warm ? "frames-warm" : "frames", path, ms, frameCount)) return 1;
            frameMs.push_back(ms);
            if (!RunChild(warm ? "samples-warm" : "samples", path, ms, sampleCount)) return 1;
            sampleMs.push_back(ms);
        }
        row(warm ? "GetVideoFrameIndex (list, whole), warm" : "GetVideoFrameIndex (list, whole), first", frameMs,
            frameCount);
        row(warm ? "GetSampleTable, warm" : "GetSampleTable, first", sampleMs, sampleCount);
        std::printf("  sample table / frame list (medians)%s: %.2f\n", warm ? ", warm" : "",
                    Median(sampleMs) / Median(frameMs));
    }
    if (!generated.empty()) std::remove(generated.c_str());
    return 0;
}
