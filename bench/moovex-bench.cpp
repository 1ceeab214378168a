// moovex-bench: times moovex against libavformat on one movie file.
//
//   moovex-bench [--quick] [--verify] [--repeat N] FILE
//   moovex-bench [--quick] [--verify] [--repeat N] --generate [shape flags]
//
// Shape flags: --frames N --per-chunk K --gop G --no-bframes --no-sdtp
// --no-audio --no-edit (default: 100k frames, B-frames, sdtp, sound, an edit).
// --verify also checks every frame's offset, size and key flag against
// libavformat's index and fails on any difference.
//
// In one run it times, as medians of N runs: the bare read of the moov bytes
// (the floor), Parse, GetVideoFrameIndex as list and as map for the presented
// range and the whole media, GetVideoFrameDependencies, GetAudioChunkMap, and
// the peer, libavformat's avformat_open_input (which reads the header and
// builds its per-sample index: the same job). Peak RSS of each side is taken
// from a fresh process of its own (this program re-executed). Each timed run
// allocates its buffers and lists anew, as a host does (the C library may
// hand back memory that an earlier run faulted in; blocks above 32 MiB always
// come fresh from the system, and their page faults count); one row shows
// the walk alone, into a list whose memory is already faulted in.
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
#include <functional>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median wall time in milliseconds of `repeat` runs of `work`; `setup` runs
// before each (untimed), `teardown` after each (untimed).
double TimeMs(int repeat, const std::function<void()>& work, const std::function<void()>& setup = {},
              const std::function<void()>& teardown = {}) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        if (setup) setup();
        auto t0 = Clock::now();
        work();
        auto t1 = Clock::now();
        if (teardown) teardown();
        times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return Median(times);
}

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The floor: find moov by its header and read it whole, as any parser must.
size_t BareReadMoov(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    off_t size = lseek(fd, 0, SEEK_END);
    uint64_t pos = 0;
    size_t got = 0;
    while (pos + 8 <= uint64_t(size)) {
        uint8_t h[16];
        if (pread(fd, h, 16, off_t(pos)) < 8) break;
        uint64_t len = Be32(h);
        if (len == 1) len = (uint64_t(Be32(h + 8)) << 32) | Be32(h + 12);
        if (len == 0) len = uint64_t(size) - pos;
        if (len < 8) break;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[len]);
            size_t done = 0;
            while (done < len) {
                ssize_t n = pread(fd, buf.get() + done, len - done, off_t(pos + done));
                if (n <= 0) break;
                done += size_t(n);
            }
            got = done + buf[len / 2];  // touch the bytes
            break;
        }
        pos += len;
    }
    ::close(fd);
    return got;
}

struct Tracks {
    QT::QTMovieRef movie;
    QT::QTTrackRef video;
    QT::QTTrackRef audio;
};

Tracks ParseMovie(const std::string& path) {
    Tracks t;
    auto parser = QT::MakeParser();
    int32_t r = parser->Parse(Kiln::FromUTF8(path), t.movie);
    if (r < 0) throw std::runtime_error("moovex: parse failed");
    for (uint32_t i = 0; i < t.movie->GetTrackCount(); ++i) {
        auto track = t.movie->GetTrack(i);
        if (!t.video && track->GetTrackMediaType() == QT::kVideoMediaType) t.video = track;
        if (!t.audio && track->GetTrackMediaType() == QT::kAudioMediaType) t.audio = track;
    }
    return t;
}

void OpenWithLibavformat(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("libavformat: open failed");
    avformat_close_input(&ctx);
}

// Peak RSS of this process so far, in KiB (VmHWM). It belongs to the
// current address space only, so a freshly executed process starts afresh.
long PeakRssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Runs this program again as `--rss-child WHAT FILE OUT`; the child does the
// work and writes its own peak RSS (KiB) to OUT. The child measures itself
// because the peak RSS that wait4 reports includes the parent's when the
// child is spawned from it.
long ChildPeakRssKiB(const char* what, const std::string& path) {
    char out[] = "/tmp/moovex-bench-rss-XXXXXX";
    int fd = mkstemp(out);
    if (fd < 0) return -1;
    ::close(fd);
    char* argv[] = {const_cast<char*>("moovex-bench"),
                    const_cast<char*>("--rss-child"),
                    const_cast<char*>(what),
                    const_cast<char*>(path.c_str()),
                    out,
                    nullptr};
    pid_t pid;
    long kib = -1;
    int status = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid &&
        WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (FILE* f = std::fopen(out, "r")) {
            if (std::fscanf(f, "%ld", &kib) != 1) kib = -1;
            std::fclose(f);
        }
    }
    std::remove(out);
    return kib;
}

int RssChild(const std::string& what, const std::string& path, const char* out) {
    if (what == "moovex") {
        Tracks t = ParseMovie(path);
        QT::VideoFrameMap map;
        QT::VideoFrameList list;
        if (t.video) t.video->GetVideoFrameIndex(false, false, map, list);
    } else if (what == "libavformat") {
        av_log_set_level(AV_LOG_ERROR);
        OpenWithLibavformat(path);
    }
    FILE* f = std::fopen(out, "w");
    if (!f) return 1;
    std::fprintf(f, "%ld\n", PeakRssKiB());
    std::fclose(f);
    return 0;
}

// Compares the whole-media frame list with libavformat's index of the first
// video stream (edit list ignored): offset, size and key flag of every frame.
// Returns the number of frames that differ (or -1 when the peer cannot index).
long VerifyAgainstLibavformat(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    int r = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return -1;
    AVStream* video = nullptr;
    for (unsigned i = 0; i < ctx->nb_streams && !video; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = ctx->streams[i];
    Tracks t = ParseMovie(path);
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    if (t.video) t.video->GetVideoFrameIndex(false, true, map, list);
    long bad = 0;
    const int n = video ? avformat_index_get_entries_count(video) : 0;
    if (size_t(n) != list.size()) {
        std::printf("  verify: libavformat has %d frames, moovex %zu\n", n, list.size());
        bad = 1;
    }
    for (int i = 0; i < n && size_t(i) < list.size(); ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(video, i);
        const QT::VideoFrameInfo& f = list[size_t(i)];
        bool key = (e->flags & AVINDEX_KEYFRAME) != 0;
        if (uint64_t(e->pos) != f.offset || uint32_t(e->size) != f.size || key != f.isKeyFrame) {
            if (bad < 5)
                std::printf("  verify: frame %d: libavformat (%lld, %d, %d) moovex (%llu, %u, %d)\n", i,
                            static_cast<long long>(e->pos), e->size, key, static_cast<unsigned long long>(f.offset),
                            f.size, f.isKeyFrame);
            ++bad;
        }
    }
    avformat_close_input(&ctx);
    return bad;
}

void Row(const char* name, double ms, uint64_t frames) {
    std::printf("  %-38s %10.2f ms %9.1f ns/frame\n", name, ms, frames ? ms * 1e6 / double(frames) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int repeat = 5;
    bool generate = false;
    bool verify = false;
    std::string file;
    std::vector<std::string> shapeArgs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rss-child" && i + 3 < argc) return RssChild(argv[i + 1], argv[i + 2], argv[i + 3]);
        if (a == "--quick") quick = true;
        else if (a == "--verify") verify = true;
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--generate") generate = true;
        else if (generate) shapeArgs.push_back(a);
        else if (file.empty()) file = a;
        else {
            std::fprintf(stderr, "usage: moovex-bench [--quick] [--repeat N] FILE | --generate [shape flags]\n");
            return 2;
        }
    }
    if (quick) repeat = 1;
    av_log_set_level(AV_LOG_ERROR);

    std::string generated;
    try {
        if (generate || file.empty()) {
            bench::MovieShape shape;
            shape.frames = quick ? 2000 : 100000;
            shape.bframes = shape.sdtp = shape.audio = shape.edit = true;
            for (size_t i = 0; i < shapeArgs.size(); ++i) {
                const std::string& a = shapeArgs[i];
                auto value = [&] {
                    return static_cast<uint32_t>(std::strtoul(shapeArgs.at(++i).c_str(), nullptr, 10));
                };
                if (a == "--frames") shape.frames = value();
                else if (a == "--per-chunk") shape.framesPerChunk = value();
                else if (a == "--gop") shape.gop = value();
                else if (a == "--no-bframes") shape.bframes = false;
                else if (a == "--no-sdtp") shape.sdtp = false;
                else if (a == "--no-audio") shape.audio = false;
                else if (a == "--no-edit") shape.edit = false;
                else throw std::runtime_error("unknown shape flag " + a);
            }
            char tmpl[] = "/tmp/moovex-bench-XXXXXX";
            int fd = mkstemp(tmpl);
            if (fd < 0) throw std::runtime_error("mkstemp failed");
            ::close(fd);
            generated = file = tmpl;
            bench::WriteMovie(file, shape);
        }

        Tracks probe = ParseMovie(file);
        const uint64_t moovSize = probe.movie->GetMoovSize();
        uint64_t frames = 0;
        if (probe.video) {
            QT::VideoFrameMap m;
            QT::VideoFrameList all;
            probe.video->GetVideoFrameIndex(false, true, m, all);
            frames = all.size();
        }
        probe = Tracks();
        std::printf("moovex-bench: %s\n  %llu video frames, moov %.1f MiB, median of %d run(s)\n", file.c_str(),
                    static_cast<unsigned long long>(frames), double(moovSize) / 1048576.0, repeat);

        size_t sink = 0;
        const double floorMs = TimeMs(repeat, [&] { sink += BareReadMoov(file); });
        const double parseMs = TimeMs(repeat, [&] {
            Tracks t = ParseMovie(file);
            sink += t.movie->GetTrackCount();
        });

        Tracks t = ParseMovie(file);
        QT::VideoFrameMap map;
        QT::VideoFrameList list;
        auto clear = [&] {
            map.clear();
            list.clear();
            list.shrink_to_fit();
        };
        auto index = [&](bool asMap, bool whole) {
            return TimeMs(
                repeat,
                [&] {
                    if (t.video) t.video->GetVideoFrameIndex(asMap, whole, map, list);
                },
                clear);
        };
        const double listMs = index(false, false);
        // The walk alone: the list keeps its memory from the previous run,
        // so no page is faulted in.
        if (t.video) t.video->GetVideoFrameIndex(false, false, map, list);
        const double listWarmMs = TimeMs(
            repeat,
            [&] {
                if (t.video) t.video->GetVideoFrameIndex(false, false, map, list);
            },
            [&] { list.clear(); });
        const double listWholeMs = index(false, true);
        const double mapMs = index(true, false);
        const double mapWholeMs = index(true, true);
        QT::VideoFrameDependencyList deps;
        const double depsMs = TimeMs(
            repeat,
            [&] {
                if (t.video) t.video->GetVideoFrameDependencies(deps);
            },
            [&] {
                deps.clear();
                deps.shrink_to_fit();
            });
        QT::AudioChunkMap runs;
        const double chunkMs = TimeMs(
            repeat,
            [&] {
                if (t.audio) t.audio->GetAudioChunkMap(runs);
            },
            [&] { runs.clear(); });
        const size_t listBytes = frames * sizeof(QT::VideoFrameInfo);
        t = Tracks();
        clear();

        const double peerMs = TimeMs(quick ? 1 : std::max(1, repeat / 2), [&] { OpenWithLibavformat(file); });

        const long baseRss = ChildPeakRssKiB("none", file);
        const long moovexRss = ChildPeakRssKiB("moovex", file);
        const long peerRss = ChildPeakRssKiB("libavformat", file);

        Row("read moov bytes (floor)", floorMs, frames);
        Row("Parse", parseMs, frames);
        Row("GetVideoFrameIndex list, presented", listMs, frames);
        Row("GetVideoFrameIndex list, whole media", listWholeMs, frames);
        Row("GetVideoFrameIndex list, memory reused", listWarmMs, frames);
        Row("GetVideoFrameIndex map, presented", mapMs, frames);
        Row("GetVideoFrameIndex map, whole media", mapWholeMs, frames);
        Row("GetVideoFrameDependencies", depsMs, frames);
        Row("GetAudioChunkMap", chunkMs, frames);
        Row("libavformat avformat_open_input", peerMs, frames);
        std::printf("  Parse + frame list: %.2f ms = %.2f x the floor; libavformat / moovex = %.1f x\n",
                    parseMs + listMs, (parseMs + listMs) / std::max(floorMs, 1e-9),
                    peerMs / std::max(parseMs + listMs, 1e-9));
        std::printf(
            "  peak RSS above a bare process: moovex %.1f MiB (moov %.1f MiB + list %.1f MiB), libavformat %.1f MiB\n",
            double(moovexRss - baseRss) / 1024.0, double(moovSize) / 1048576.0, double(listBytes) / 1048576.0,
            double(peerRss - baseRss) / 1024.0);
        if (sink == 0xFFFFFFFF) std::puts("");
        if (verify) {
            long bad = VerifyAgainstLibavformat(file);
            std::printf("  verify against libavformat's index: %s\n", bad == 0 ? "every frame agrees" : "MISMATCH");
            if (bad != 0) {
                if (!generated.empty()) std::remove(generated.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moovex-bench: %s\n", e.what());
        if (!generated.empty()) std::remove(generated.c_str());
        return 1;
    }
    if (!generated.empty()) std::remove(generated.c_str());
    return 0;
}
