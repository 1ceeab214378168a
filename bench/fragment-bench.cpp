// SPDX-License-Identifier: Apache-2.0
// moovex-fragment-bench: how long indexing a fragmented movie takes, moovex
// against libavformat, each run one parse in a fresh process timed inside it.
//
//   moovex-fragment-bench [--rounds N] FILE
//   moovex-fragment-bench --generate [--frames N] [--fragment F] [--rounds N]
//
// Rounds interleave the three jobs, each in a process of its own (this
// program re-executed with --run JOB FILE):
//   moovex   Parse, then GetVideoFrameIndex (list, whole media): every frame
//            of every fragment, with its offset, size and key flag
//   avopen   libavformat's avformat_open_input: the header only; for a
//            fragmented file that is the moov and the first fragments
//   avindex  avformat_open_input, then a seek to the last frame, which makes
//            libavformat read every moof into its index (the same job as
//            moovex's)
//   reads    the floor of the reads: one pread per moof of the moof and the
//            header after it, into one buffer, as the fragment walk reads
//            them (the positions are found before the timing starts)
// and prints medians with the lowest and highest run.
#include "MovieGenerator.h"

#include "IQTTrack.h"
#include "MoovexAPI.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One job in this process: its time in ms and what it found.
// Where the file's top-level moof atoms lie: (position, bytes to read: the
// moof and the header after it).
std::vector<std::pair<uint64_t, uint64_t>> MoofReads(int inFd) {
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    struct stat st;
    if (fstat(inFd, &st) != 0) return reads;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint64_t pos = 0;
    unsigned char h[16];
    while (pos + 8 <= fileSize) {
        if (pread(inFd, h, 16, static_cast<off_t>(pos)) < 8) break;
        uint64_t length = (uint64_t{h[0]} << 24) | (uint64_t{h[1]} << 16) | (uint64_t{h[2]} << 8) | h[3];
        if (length == 1) {
            length = 0;
            for (int k = 8; k < 16; ++k) length = (length << 8) | h[k];
        } else if (length == 0) {
            length = fileSize - pos;
        }
        if (length < 8 || length > fileSize - pos) break;
        if (std::memcmp(h + 4, "moof", 4) == 0) reads.emplace_back(pos, std::min(length + 16, fileSize - pos));
        pos += length;
    }
    return reads;
}

int RunJob(const std::string& inJob, const std::string& inFile) {
    std::vector<std::pair<uint64_t, uint64_t>> moofs;
    if (inJob == "reads") {
        const int fd = open(inFile.c_str(), O_RDONLY);
        if (fd < 0) return 1;
        moofs = MoofReads(fd);
        close(fd);
    }
    const auto start = Clock::now();
    uint64_t found = 0;
    if (inJob == "reads") {
        const int fd = open(inFile.c_str(), O_RDONLY);
        if (fd < 0) return 1;
        std::vector<unsigned char> buffer;
        for (const auto& [position, bytes] : moofs) {
            if (buffer.size() < bytes) buffer.resize(bytes);
            if (pread(fd, buffer.data(), bytes, static_cast<off_t>(position)) != static_cast<ssize_t>(bytes)) return 1;
            ++found;
        }
        close(fd);
    } else if (inJob == "moovex") {
        auto parser = QT::MakeParser();
        QT::QTMovieRef movie;
        if (parser->Parse(Kiln::FromUTF8(inFile), movie) != QT::kSuccess) return 1;
        for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
            auto track = movie->GetTrack(i);
            if (track->GetTrackMediaType() != QT::kVideoMediaType) continue;
            QT::VideoFrameMap map;
            QT::VideoFrameList list;
            if (track->GetVideoFrameIndex(false, true, map, list) != QT::kSuccess) return 1;
            found += list.size();
        }
    } else {
        av_log_set_level(AV_LOG_QUIET);
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, inFile.c_str(), nullptr, nullptr) < 0) return 1;
        if (inJob == "avindex") {
            av_seek_frame(ctx, 0, INT64_MAX / 2, AVSEEK_FLAG_BACKWARD);
        }
        for (unsigned s = 0; s < ctx->nb_streams; ++s) found += avformat_index_get_entries_count(ctx->streams[s]);
        avformat_close_input(&ctx);
    }
    std::printf("%.3f %llu\n", Ms(Clock::now() - start), static_cast<unsigned long long>(found));
    return 0;
}

// Runs this program with --run JOB FILE and reads back its line.
bool Spawn(const char* inSelf, const std::string& inJob, const std::string& inFile, double& outMs, uint64_t& outFound) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{inSelf, "--run", inJob, inFile};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, inSelf, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unsigned long long found = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(out.c_str(), "%lf %llu", &outMs, &found) != 2)
        return false;
    outFound = found;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--run") == 0) return RunJob(argv[2], argv[3]);

    int rounds = 7;
    std::string file;
    bool generate = false;
    bench::MovieShape shape;
    shape.frames = 1000000;
    shape.fragmentFrames = 25;
    shape.bframes = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
        if (a == "--rounds") rounds = static_cast<int>(value());
        else if (a == "--generate") generate = true;
        else if (a == "--frames") shape.frames = static_cast<uint32_t>(value());
        else if (a == "--fragment") shape.fragmentFrames = static_cast<uint32_t>(value());
        else if (a[0] != '-') file = a;
        else {
            std::fprintf(stderr,
                         "usage: moovex-fragment-bench [--rounds N] FILE | --generate [--frames N] [--fragment F]\n");
            return 2;
        }
    }
    std::string generated;
    if (generate || file.empty()) {
        char tmpl[] = "/tmp/moovex-fragment-bench-XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) return 1;
        close(fd);
        generated = file = tmpl;
        const bench::GeneratedMovie g = bench::WriteMovie(file, shape);
        std::printf("generated %s: %u frames in %u fragments, %.1f GB (sparse)\n", file.c_str(), shape.frames,
                    g.fragments, static_cast<double>(g.fileSize) / 1e9);
    }

    // /proc/self/exe: the program itself, whatever the working directory.
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 1;
    self[len] = 0;

    const char* jobs[] = {"moovex", "avopen", "avindex", "reads"};
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, uint64_t> found;
    for (int r = 0; r < rounds; ++r) {
        for (const char* job : jobs) {
            double ms = 0;
            uint64_t n = 0;
            if (!Spawn(self, job, file, ms, n)) {
                std::fprintf(stderr, "%s failed\n", job);
                return 1;
            }
            times[job].push_back(ms);
            found[job] = n;
        }
    }
    std::printf("fresh process per run, %d interleaved rounds; median (lowest..highest) ms\n", rounds);
    for (const char* job : jobs) {
        auto& t = times[job];
        std::sort(t.begin(), t.end());
        std::printf("  %-8s %10.2f  (%.2f..%.2f)  %llu %s\n", job, t[t.size() / 2], t.front(), t.back(),
                    static_cast<unsigned long long>(found[job]),
                    std::strcmp(job, "moovex") == 0  ? "frames"
                    : std::strcmp(job, "reads") == 0 ? "moof reads"
                                                     : "index entries");
    }
    const double ours = times["moovex"][times["moovex"].size() / 2];
    std::printf("  avopen / moovex %.1fx, avindex / moovex %.1fx, moovex / reads %.1fx\n",
                times["avopen"][rounds / 2] / ours, times["avindex"][rounds / 2] / ours,
                ours / times["reads"][rounds / 2]);
    if (!generated.empty()) std::remove(generated.c_str());
    return 0;
}
