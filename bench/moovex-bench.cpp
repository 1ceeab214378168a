// SPDX-License-Identifier: Apache-2.0
// moovex-bench: times moovex against libavformat on one movie file, as a host
// sees it.
//
//   moovex-bench [--runs N] [--repeat N] [--verify] [--floor-variants] [--only ID,ID] [--label TEXT] FILE
//   moovex-bench [...] --generate [shape flags]
//
// Shape flags: --frames N --per-chunk K --gop G --no-bframes --no-sdtp
// --no-audio --no-edit (default: 100k frames, B-frames, sdtp, sound, an edit).
//
// Fresh figures (the ones a host sees when it opens a file): every figure is
// measured once per process. For each of N rounds (--runs, default 11) the
// program runs itself again once per figure, in a shuffled order, so moovex
// and libavformat share the machine's state alike. Each child times its one
// job after the dynamic loader has loaded every library, counts its minor
// page faults (getrusage) over the job, and reports its peak RSS, the memory
// it holds in transparent huge pages when the job ends (smaps_rollup), and
// the bytes of the answers it holds. The table gives the median and the
// minimum and maximum of the N rounds. Peak RSS is read above a bare
// process of the same kind (this program, or python3 with moovex and NumPy
// imported), and a sample table's beside its target: the table's own bytes
// + the moov + 16 MiB.
//
// Baselines: with MOOVEX_BENCH_BASELINE (and MOOVEX_BENCH_BASELINE2) naming
// the build directory of another moovex, every moovex figure also runs that
// library, in the same rounds, labelled "before" (and "earlier"); their
// results are compared with this build's and any difference is reported
// (an earlier library may differ where a fault was mended since, or refuse
// a job: that figure is reported as failed).
//
// Warm figures, labelled as such: medians of --repeat (default 5) runs in
// this one process, as before. The C library hands a run the blocks that the
// previous run freed, so few or no pages are faulted in; a host parsing one
// file after another in a long-lived process sees something between the two.
//
// The floor is what any parser of the same answers must pay in a fresh
// process: the moov bytes read into fresh memory plus the fill of a fresh
// block the size of the frame list, both obtained the way moovex obtains
// them (LargeBlock); the sample table's floors fill every track's table of
// its own bytes instead (rows, and columns in the library's block layout),
// beside libavformat ÷ 10. Variants of the floor (--floor-variants) compare ways of
// obtaining memory (plain 4 KiB pages, huge page advice, populating in one
// call); moovex with
// transparent huge pages disabled for the process (prctl) shows the library
// as it behaves on a system where they are off.
//
// --verify checks every frame's offset, size and key flag against
// libavformat's index, and the sample table of every track (offset, size,
// decode and composition time, sync flag) against libavformat's index and
// packets, and fails on any difference.
//
// The sample table's figures: the video track's table through IQTTrackInfo
// (next to the frame list of the same track), and every track's through
// IQTTrackInfo, the C interface and Python (peer-child.py, in an
// interpreter of its own), beside libavformat and GStreamer's qtdemux.
//
// --only runs the figures of those ids alone (with their baselines'), for a
// closer look at a few; the rows then have gaps.
//
// --label puts TEXT in the first cells of the markdown rows that
// bench/run-table.sh collects.
#include "LargeBlock.h"
#include "MovieGenerator.h"

#include "IQTTrack.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"
#include "MoovexAPI.h"

#include <moovex/moovex.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels answer EINVAL
#endif

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Median wall time in milliseconds of `repeat` runs of `work` in this
// process; `setup` runs before each (untimed), `teardown` after each.
double TimeMs(int repeat, const std::function<void()>& work, const std::function<void()>& setup = {},
              const std::function<void()>& teardown = {}) {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        if (setup) setup();
        auto t0 = Clock::now();
        work();
        auto t1 = Clock::now();
        if (teardown) teardown();
        times.push_back(Ms(t0, t1));
    }
    return Median(times);
}

long MinorFaults() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_minflt;
}

// CPU time (user + system) of this process so far, in milliseconds: less
// disturbed than wall time by other work on a shared machine.
double CpuMs() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Its system part: the kernel's work for the process (page faults, reads).
double SysMs() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_stime.tv_sec) * 1e3 + double(r.ru_stime.tv_usec) / 1e3;
}

// Peak RSS of this process so far, in KiB (VmHWM).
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

uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// How the floor obtains its two blocks.
enum class Memory {
    kLikeMoovex,   // LargeBlock: aligned moov block, huge page advice
    kPlain,        // malloc and reserve, no advice: 4 KiB pages
    kPopulate,     // plain, then MADV_POPULATE_WRITE: faulted in by one call
    kHugePopulate  // huge page advice, then MADV_POPULATE_WRITE
};

void Populate(void* inData, size_t inSize) {
    const uintptr_t b = (reinterpret_cast<uintptr_t>(inData) + 4095) & ~uintptr_t(4095);
    const uintptr_t e = (reinterpret_cast<uintptr_t>(inData) + inSize) & ~uintptr_t(4095);
    if (e > b) (void)madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);  // refused: no matter
}

uint8_t* ObtainBlock(size_t inSize, Memory inMemory) {
    if (inMemory == Memory::kPlain || inMemory == Memory::kPopulate) {
        auto* p = static_cast<uint8_t*>(std::malloc(inSize));
        if (!p) throw std::bad_alloc();
        if (inMemory == Memory::kPopulate) Populate(p, inSize);
        return p;
    }
    uint8_t* p = QT::AllocateLargeBlock(inSize, false);
    if (inMemory == Memory::kHugePopulate) Populate(p, inSize);
    return p;
}

struct PeerCloser {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

// What one job leaves behind: destroyed after the clock stops, as a host
// keeps what it asked for while it uses it.
struct Tracks {
    QT::QTMovieRef movie;
    QT::QTTrackRef video;
    QT::QTTrackRef audio;
};

struct Job {
    std::unique_ptr<uint8_t, FreeDeleter> moov;
    Tracks tracks;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    QT::VideoFrameDependencyList deps;
    QT::AudioChunkMap runs;
    QT::SampleInfoList samples;
    std::vector<QT::SampleInfoList> allSamples;  // every track's, through IQTTrackInfo
    moovex_movie* cMovie = nullptr;              // every track's, through the C interface
    std::vector<moovex_table*> cTables;
    std::vector<QT::SampleColumnTable> columns;  // every track's, through IQTTrackSampleColumns
    std::vector<moovex_table*> cColumns;         // every track's, through moovex_track_sample_columns
    std::unique_ptr<AVFormatContext, PeerCloser> peer;
    size_t moovBytes = 0;                                       // of moov, as the floor read them
    std::vector<std::unique_ptr<uint8_t, FreeDeleter>> blocks;  // the sample floor's column blocks
    uint64_t heldBytes = 0;  // answers held elsewhere than in the members above (jobs added later)
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
        for (moovex_table* t : cTables) moovex_table_free(t);
        for (moovex_table* t : cColumns) moovex_table_free(t);
        moovex_movie_free(cMovie);
    }
    size_t sink = 0;
};

// The floor: find moov by its header and read it whole into fresh memory,
// as any parser must; then, with inListFrames above 0, fill a fresh list of
// that many frames (the size of the presented frame list).
void Floor(const std::string& path, uint64_t inListFrames, Memory inMemory, Job& ioJob) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    off_t size = lseek(fd, 0, SEEK_END);
    uint64_t pos = 0;
    while (pos + 8 <= uint64_t(size)) {
        uint8_t h[16];
        if (pread(fd, h, 16, off_t(pos)) < 8) break;
        uint64_t len = Be32(h);
        if (len == 1) len = (uint64_t(Be32(h + 8)) << 32) | Be32(h + 12);
        if (len == 0) len = uint64_t(size) - pos;
        if (len < 8) break;
        if (std::memcmp(h + 4, "moov", 4) == 0) {
            ioJob.moov.reset(ObtainBlock(len, inMemory));
            uint8_t* buf = ioJob.moov.get();
            size_t done = 0;
            while (done < len) {
                ssize_t n = pread(fd, buf + done, len - done, off_t(pos + done));
                if (n <= 0) break;
                done += size_t(n);
            }
            ioJob.sink += done + buf[len / 2];
            ioJob.moovBytes = done;
            if (inListFrames) {
                QT::VideoFrameList& list = ioJob.list;
                if (inMemory == Memory::kPlain || inMemory == Memory::kPopulate) {
                    list.reserve(inListFrames);
                    if (inMemory == Memory::kPopulate) Populate(list.data(), inListFrames * sizeof(QT::VideoFrameInfo));
                } else {
                    QT::ReserveForFill(list, inListFrames);
                    if (inMemory == Memory::kHugePopulate)
                        Populate(list.data(), inListFrames * sizeof(QT::VideoFrameInfo));
                }
                for (uint64_t i = 0; i < inListFrames; ++i) {
                    QT::VideoFrameInfo& f = list.emplace_back();
                    f.offset = i * 4096 + buf[i % len];
                    f.duration = 1;
                    f.size = uint32_t(i);
                    f.isKeyFrame = (i % 25) == 0;
                }
            }
            break;
        }
        pos += len;
    }
    ::close(fd);
}

// The samples of each track's table, as the parent found them (the floors
// of the sample table fill as many): passed to every child.
std::vector<uint64_t> gTrackSamples;

std::string JoinCounts(const std::vector<uint64_t>& inCounts) {
    std::string out;
    for (uint64_t n : inCounts) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out.empty() ? std::string("-") : out;
}

std::vector<uint64_t> SplitCounts(const char* inText) {
    std::vector<uint64_t> out;
    for (const char* p = inText; *p && *p != '-';) {
        char* end = nullptr;
        out.push_back(std::strtoull(p, &end, 10));
        if (end == p) break;
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// The floor of the sample table of every track: the moov read as Floor
// reads it, then each track's table (inTrackSamples: its samples) filled once
// into fresh memory of the table's own bytes, obtained as the library
// obtains it: SampleInfo rows reserved as GetSampleTable reserves them, or
// the columns in one block laid out as GetSampleColumnTable lays them out
// (AllocateColumnBlock), each column written in one loop. The values come
// from the moov bytes, so that nothing is left out, and cost no reading of
// tables: any parser of the same table pays at least this.
void SampleFloor(const std::string& path, const std::vector<uint64_t>& inTrackSamples, bool inColumns, Job& ioJob) {
    Floor(path, 0, Memory::kLikeMoovex, ioJob);
    if (!ioJob.moov || ioJob.moovBytes == 0) throw std::runtime_error("floor: no moov");
    const uint8_t* moov = ioJob.moov.get();
    for (size_t track = 0; track < inTrackSamples.size(); ++track) {
        const uint64_t n = inTrackSamples[track];
        const uint64_t seed = moov[(track * 4099) % ioJob.moovBytes];
        if (!inColumns) {
            QT::SampleInfoList& rows = ioJob.allSamples.emplace_back();
            QT::ReserveForFill(rows, n);
            for (uint64_t i = 0; i < n; ++i) {
                QT::SampleInfo& s = rows.emplace_back();
                s.offset = i * 4096 + seed;
                s.decodeTime = int64_t(i);
                s.compositionTime = int64_t(i + seed);
                s.size = uint32_t(i);
                s.duration = 1;
                s.descriptionIndex = 0;
                s.isSync = (i % 25) == 0;
            }
            ioJob.sink += rows.size();
            continue;
        }
        const size_t widths[] = {8, 4, 8, 8, 4, 4, 1};
        uint8_t* at[7];
        ioJob.blocks.emplace_back(QT::AllocateColumnBlock(n, widths, 7, at));
        auto* offset = reinterpret_cast<uint64_t*>(at[0]);
        auto* size = reinterpret_cast<uint32_t*>(at[1]);
        auto* decodeTime = reinterpret_cast<int64_t*>(at[2]);
        auto* compositionTime = reinterpret_cast<int64_t*>(at[3]);
        auto* duration = reinterpret_cast<uint32_t*>(at[4]);
        auto* description = reinterpret_cast<uint32_t*>(at[5]);
        uint8_t* sync = at[6];
        for (uint64_t i = 0; i < n; ++i) offset[i] = i * 4096 + seed;
        for (uint64_t i = 0; i < n; ++i) size[i] = uint32_t(i + seed);
        for (uint64_t i = 0; i < n; ++i) decodeTime[i] = int64_t(i);
        for (uint64_t i = 0; i < n; ++i) compositionTime[i] = int64_t(i + seed);
        for (uint64_t i = 0; i < n; ++i) duration[i] = uint32_t(seed);
        for (uint64_t i = 0; i < n; ++i) description[i] = 0;
        for (uint64_t i = 0; i < n; ++i) sync[i] = uint8_t((i % 25) == 0);
        ioJob.heldBytes += n * 37;
        ioJob.sink += n + offset[n / 2] + sync[n / 3];
    }
}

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

// ------------------------------------------------------------ fresh figures

struct Figure {
    const char* id;
    const char* label;
};

// The figures of one round, each in a process of its own. "none" is the
// bare process, for the baselines of page faults and peak RSS.
std::vector<Figure> gFigures = {
    {"none", "bare process"},
    {"py-none", "bare Python process (moovex and NumPy imported)"},
    {"floor", "floor: read moov + fill list-sized block"},
    {"floor-read", "floor: read moov alone"},
    // The sample table's floors: the moov read plus the fill of every
    // track's table of its own bytes (rows, columns) into fresh memory.
    {"floor-samples", "floor: read moov + fill every track's rows"},
    {"floor-cols", "floor: read moov + fill every track's columns"},
    {"parse", "Parse"},
    {"list", "Parse + frame list (presented)"},
    {"list-thp-off", "Parse + frame list, huge pages off"},
    {"map", "Parse + frame map (presented)"},
    {"deps", "Parse + frame dependencies"},
    {"chunks", "Parse + audio chunk map"},
    // Hook for the extension (and for fragment indexing): runs when the
    // video track answers IID_IQTTrackInfo, and is left out of the table
    // until it does. A fragmented movie (from a generator mode) needs no
    // figure of its own: its fragment samples come in the frame list and the
    // sample table, so every figure here measures them too.
    {"samples", "Parse + sample table (IQTTrackInfo)"},
    // The sample table of every track, as a decoding host asks for it, in
    // each of the three interfaces; and GStreamer's demuxer, which answers
    // the same question for its own streams (see peer-child.py for what is
    // timed). Python and qtdemux run in an interpreter of their own.
    {"samples-all", "Parse + sample table, every track (C++)"},
    {"c-samples", "C: moovex_open + moovex_track_samples, every track"},
    {"py-samples", "Python: moovex.open + .samples, every track"},
    // The same tables as columns the library lays out: the fast path of each
    // interface (IQTTrackSampleColumns::GetSampleColumnTable,
    // moovex_track_sample_columns, Python's .sample_columns).
    {"cols", "Parse + sample columns (IQTTrackSampleColumns)"},
    {"cols-all", "Parse + sample columns, every track (C++)"},
    {"c-cols", "C: moovex_open + moovex_track_sample_columns, every track"},
    {"py-cols", "Python: moovex.open + .sample_columns, every track"},
    {"libavformat", "libavformat avformat_open_input"},
    {"qtdemux", "GStreamer qtdemux to PAUSED + seek to the end"},
};

// The figures that run in python3 (bench/peer-child.py) rather than in
// this program.
bool IsPythonFigure(const std::string& inId) { return inId.rfind("py-", 0) == 0 || inId.rfind("qtdemux", 0) == 0; }

// With MOOVEX_BENCH_BASELINE (and MOOVEX_BENCH_BASELINE2) naming the build
// directory of another moovex (the previous commit, say, and a much earlier
// one), every moovex figure also runs that library in the same rounds: the
// child is spawned with LD_LIBRARY_PATH pointing there (Python with that
// tree's package on that library). The suffix tells the child which job to
// run; the figures are labelled "before" and "earlier".
struct Baseline {
    const char* env;
    const char* suffix;
    const char* label;
};
const Baseline kBaselines[] = {{"MOOVEX_BENCH_BASELINE", "-baseline", "before"},
                               {"MOOVEX_BENCH_BASELINE2", "-baseline2", "earlier"}};
const char* BaselineDir(const Baseline& inBaseline) {
    const char* dir = std::getenv(inBaseline.env);
    return dir && *dir ? dir : nullptr;
}

// The baseline a figure's id names by its suffix (nullptr: this build's).
const Baseline* BaselineOf(const std::string& inId) {
    for (const Baseline& b : kBaselines) {
        const size_t n = std::strlen(b.suffix);
        if (inId.size() > n && inId.compare(inId.size() - n, n, b.suffix) == 0) return &b;
    }
    return nullptr;
}

// The figures that run with each baseline library too: every moovex job.
const char* const kComparedFigures[] = {"parse",    "list",        "map",       "deps",       "chunks",
                                        "samples",  "samples-all", "c-samples", "py-samples", "cols",
                                        "cols-all", "c-cols",      "py-cols"};

// The column figures run with a baseline library only when it has the
// column interface (an earlier one has not: it is left out, not failed).
bool IsColumnFigure(const std::string& inId) {
    return inId == "cols" || inId == "cols-all" || inId == "c-cols" || inId == "py-cols";
}
bool LibraryHasColumns(const std::string& inBuildDir) {
    FILE* f = std::fopen((inBuildDir + "/libmoovex.so").c_str(), "rb");
    if (!f) return false;
    std::string bytes;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes.find("moovex_track_sample_columns") != std::string::npos;
}

// The source tree a build directory was configured from (its CMakeCache),
// for the baseline's Python package.
std::string SourceDirOf(const std::string& inBuildDir) {
    std::string dir;
    if (FILE* f = std::fopen((inBuildDir + "/CMakeCache.txt").c_str(), "r")) {
        char line[4096];
        const char* key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, std::strlen(key)) == 0) {
                dir = line + std::strlen(key);
                while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
                break;
            }
        std::fclose(f);
    }
    return dir;
}

struct Sample {
    bool ok = false;
    bool na = false;
    double ms = 0;      // the whole job
    double partMs = 0;  // its first part (Parse, where the job has more)
    double cpuMs = 0;   // user + system time of the job
    long faults = 0;
    long peakKiB = 0;
    uint64_t digest = 0;
    long hugeKiB = 0;        // anonymous memory in huge pages when the job ended
    uint64_t heldBytes = 0;  // the bytes of the answers the job holds (tables, lists)
    bool failed = false;     // a baseline library's child that did not answer
    long compactStalls = 0;  // system-wide during the job (ReadVmCounters)
    long thpFallbacks = 0;
    double sysMs = 0;  // the system part of cpuMs
};

// A digest of everything a moovex job delivered, taken after the clock
// stops: jobs that must agree (with and without huge pages, and with the
// baseline library) are compared by it.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xFF)) * 1099511628211ull;
    }
};

// The bytes of the answers a job holds when its clock stops: the table's (or
// list's) own bytes, against which its peak RSS is read.
uint64_t HeldBytes(const Job& inJob) {
    uint64_t bytes = inJob.heldBytes;
    bytes += inJob.list.size() * sizeof(QT::VideoFrameInfo) + inJob.deps.size() * sizeof(QT::VideoFrameDependency);
    bytes += inJob.samples.size() * sizeof(QT::SampleInfo);
    for (const QT::SampleInfoList& table : inJob.allSamples) bytes += table.size() * sizeof(QT::SampleInfo);
    for (moovex_table* table : inJob.cTables) bytes += moovex_table_count(table) * sizeof(moovex_sample);
    // A column table holds 37 bytes a sample: 8 + 4 + 8 + 8 + 4 + 4 + 1.
    for (const QT::SampleColumnTable& c : inJob.columns) bytes += c.count * 37;
    for (moovex_table* table : inJob.cColumns) bytes += moovex_table_count(table) * 37;
    return bytes;
}

// Two of the kernel's counters (system-wide, so other work on the machine
// counts too): direct compaction stalls, and huge page faults that fell
// back to small pages.
struct VmCounters {
    long compactStall = 0;
    long thpFallback = 0;
};
VmCounters ReadVmCounters() {
    VmCounters c;
    FILE* f = std::fopen("/proc/vmstat", "r");
    if (!f) return c;
    char name[64];
    long value = 0;
    while (std::fscanf(f, "%63s %ld", name, &value) == 2) {
        if (std::strcmp(name, "compact_stall") == 0) c.compactStall = value;
        else if (std::strcmp(name, "thp_fault_fallback") == 0) c.thpFallback = value;
    }
    std::fclose(f);
    return c;
}

// Anonymous memory of this process in transparent huge pages, in KiB.
long AnonHugeKiB() {
    FILE* f = std::fopen("/proc/self/smaps_rollup", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "AnonHugePages: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

uint64_t DigestOf(const Job& inJob) {
    Digest d;
    for (const QT::VideoFrameInfo& f : inJob.list) {
        d.Add(f.offset);
        d.Add((uint64_t(f.duration) << 32) | f.size);
        d.Add(f.isKeyFrame);
    }
    for (const auto& [key, f] : inJob.map) {
        d.Add(key);
        d.Add(f.offset);
        d.Add((uint64_t(f.duration) << 32) | f.size);
        d.Add(f.isKeyFrame);
    }
    for (const QT::VideoFrameDependency& f : inJob.deps)
        d.Add((uint64_t(uint8_t(f.decodeDelta)) << 32) | (uint64_t(uint8_t(f.referenceDelta1)) << 24) |
              (uint64_t(uint8_t(f.referenceDelta2)) << 16) | f.sampleFlags);
    for (const auto& [key, r] : inJob.runs) {
        d.Add(key);
        d.Add(r.sampleCount);
        d.Add(r.offset);
    }
    auto addSample = [&](uint64_t offset, int64_t dts, int64_t cts, uint32_t size, bool sync) {
        d.Add(offset);
        d.Add(uint64_t(dts));
        d.Add(uint64_t(cts));
        d.Add((uint64_t(size) << 1) | (sync ? 1 : 0));
    };
    for (const QT::SampleInfo& e : inJob.samples)
        addSample(e.offset, e.decodeTime, e.compositionTime, e.size, e.isSync);
    for (const QT::SampleInfoList& table : inJob.allSamples)
        for (const QT::SampleInfo& e : table) addSample(e.offset, e.decodeTime, e.compositionTime, e.size, e.isSync);
    for (moovex_table* table : inJob.cTables) {
        const auto* e = static_cast<const moovex_sample*>(moovex_table_data(table));
        for (uint64_t i = 0, n = moovex_table_count(table); i < n; ++i)
            addSample(e[i].offset, e[i].decode_time, e[i].composition_time, e[i].size, e[i].is_sync != 0);
    }
    for (const QT::SampleColumnTable& c : inJob.columns)
        for (uint64_t i = 0; i < c.count; ++i)
            addSample(c.offset[i], c.decodeTime[i], c.compositionTime[i], c.size[i], c.isSync[i] != 0);
    for (moovex_table* table : inJob.cColumns) {
        auto column = [&](uint32_t inColumn) { return moovex_table_column(table, inColumn); };
        const auto* o = static_cast<const uint64_t*>(column(MOOVEX_SAMPLE_COLUMN_OFFSET));
        const auto* dts = static_cast<const int64_t*>(column(MOOVEX_SAMPLE_COLUMN_DECODE_TIME));
        const auto* cts = static_cast<const int64_t*>(column(MOOVEX_SAMPLE_COLUMN_COMPOSITION_TIME));
        const auto* size = static_cast<const uint32_t*>(column(MOOVEX_SAMPLE_COLUMN_SIZE));
        const auto* sync = static_cast<const uint8_t*>(column(MOOVEX_SAMPLE_COLUMN_IS_SYNC));
        for (uint64_t i = 0, n = moovex_table_count(table); i < n; ++i)
            addSample(o[i], dts[i], cts[i], size[i], sync[i] != 0);
    }
    d.Add(inJob.sink);
    return d.h;
}

// The C jobs: the movie opened through the C interface (the parse timed
// from inStart into outParseMs), then one query's table of every track kept
// in outTables. Samples and tracks are counted as the C++ jobs count them,
// so that the digests compare. The query is called, never taken by its
// address: a function's address is bound when the program is loaded, so a
// baseline library without that function (an earlier one has no columns)
// could not run any job at all.
template <class Query>
void CTables(const std::string& inPath, Clock::time_point inStart, Query&& inQuery, const char* inQueryName, Job& ioJob,
             std::vector<moovex_table*>& outTables, double& outParseMs) {
    if (moovex_open(inPath.c_str(), &ioJob.cMovie) != MOOVEX_OK) throw std::runtime_error("moovex_open failed");
    outParseMs = Ms(inStart, Clock::now());
    moovex_movie_fields fields{};
    if (moovex_movie_get_fields(ioJob.cMovie, &fields) != MOOVEX_OK) throw std::runtime_error("movie fields");
    for (uint32_t i = 0; i < fields.track_count; ++i) {
        moovex_track* track = nullptr;
        if (moovex_movie_track(ioJob.cMovie, i, &track) != MOOVEX_OK) throw std::runtime_error("track");
        moovex_table* table = nullptr;
        const moovex_status status = inQuery(track, &table);
        moovex_track_free(track);
        if (status != MOOVEX_OK) {
            moovex_table_free(table);
            throw std::runtime_error(std::string(inQueryName) + " failed");
        }
        outTables.push_back(table);
        ioJob.sink += moovex_table_count(table);
    }
    ioJob.sink += fields.track_count;
}

// Does one figure's job into ioJob. Returns false for a job the movie does
// not answer (the extension hook) and throws for an unknown one. Parse is
// timed on its own into outParseMs where the job has more after it.
bool RunJob(const std::string& id, const std::string& path, uint64_t listFrames, Job& ioJob, double& outParseMs) {
    const auto t0 = Clock::now();
    if (id == "none") return true;
    if (id == "floor") Floor(path, listFrames, Memory::kLikeMoovex, ioJob);
    else if (id == "floor-read") Floor(path, 0, Memory::kLikeMoovex, ioJob);
    else if (id == "floor-samples") SampleFloor(path, gTrackSamples, false, ioJob);
    else if (id == "floor-cols") SampleFloor(path, gTrackSamples, true, ioJob);
    else if (id == "floor-plain") Floor(path, listFrames, Memory::kPlain, ioJob);
    else if (id == "floor-populate") Floor(path, listFrames, Memory::kPopulate, ioJob);
    else if (id == "floor-huge-populate") Floor(path, listFrames, Memory::kHugePopulate, ioJob);
    else if (id == "libavformat") {
        AVFormatContext* ctx = nullptr;
        if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("libavformat: open failed");
        ioJob.peer.reset(ctx);
    } else if (id == "c-samples") {
        CTables(
            path, t0,
            [](const moovex_track* inTrack, moovex_table** outTable) {
                return moovex_track_samples(inTrack, outTable);
            },
            "moovex_track_samples", ioJob, ioJob.cTables, outParseMs);
    } else if (id == "c-cols") {
        CTables(
            path, t0,
            [](const moovex_track* inTrack, moovex_table** outTable) {
                return moovex_track_sample_columns(inTrack, outTable);
            },
            "moovex_track_sample_columns", ioJob, ioJob.cColumns, outParseMs);
    } else {
        Tracks& t = ioJob.tracks;
        t = ParseMovie(path);
        outParseMs = Ms(t0, Clock::now());
        if (id == "list" || id == "list-thp-off") {
            if (t.video) t.video->GetVideoFrameIndex(false, false, ioJob.map, ioJob.list);
        } else if (id == "map") {
            if (t.video) t.video->GetVideoFrameIndex(true, false, ioJob.map, ioJob.list);
        } else if (id == "deps") {
            if (t.video) t.video->GetVideoFrameDependencies(ioJob.deps);
        } else if (id == "chunks") {
            if (t.audio) t.audio->GetAudioChunkMap(ioJob.runs);
        } else if (id == "samples") {
            // Hook for the extension's sample table (and, with a fragmented
            // movie, its fragment samples): measured once the track answers.
            QT::QTTrackInfoRef info(t.video);
            if (!info) return false;
            info->GetSampleTable(ioJob.samples);
        } else if (id == "samples-all") {
            for (uint32_t i = 0; i < t.movie->GetTrackCount(); ++i) {
                QT::QTTrackInfoRef info(t.movie->GetTrack(i));
                if (!info) return false;
                ioJob.allSamples.emplace_back();
                if (info->GetSampleTable(ioJob.allSamples.back()) != QT::kSuccess)
                    throw std::runtime_error("GetSampleTable failed");
                ioJob.sink += ioJob.allSamples.back().size();
            }
        } else if (id == "cols") {
            // The video track's columns, beside its frame list.
            QT::QTTrackSampleColumnsRef columns(t.video);
            if (!columns) return false;
            QT::SampleColumnTable& c = ioJob.columns.emplace_back();
            if (columns->GetSampleColumnTable(c) != QT::kSuccess)
                throw std::runtime_error("GetSampleColumnTable failed");
            ioJob.sink += c.count;  // as the rows' job counts its table, so that the digests compare
        } else if (id == "cols-all") {
            for (uint32_t i = 0; i < t.movie->GetTrackCount(); ++i) {
                QT::QTTrackSampleColumnsRef columns(t.movie->GetTrack(i));
                if (!columns) return false;
                QT::SampleColumnTable& c = ioJob.columns.emplace_back();
                if (columns->GetSampleColumnTable(c) != QT::kSuccess)
                    throw std::runtime_error("GetSampleColumnTable failed");
                ioJob.sink += c.count;
            }
        } else if (id != "parse") {
            throw std::runtime_error("unknown figure " + id);
        }
        ioJob.sink += ioJob.list.size() + ioJob.map.size() + ioJob.deps.size() + ioJob.runs.size() +
                      ioJob.samples.size() + t.movie->GetTrackCount();
    }
    return true;
}

// The child: does one figure's job once and writes one line to stdout.
int Child(std::string id, const std::string& path, uint64_t listFrames) {
    av_log_set_level(AV_LOG_ERROR);
    if (const Baseline* b = BaselineOf(id)) id.erase(id.size() - std::strlen(b->suffix));
    if (id == "list-thp-off") (void)prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    Job job;
    double parseMs = 0;
    const VmCounters v0 = ReadVmCounters();
    const long f0 = MinorFaults();
    const double c0 = CpuMs();
    const double s0 = SysMs();
    const auto t0 = Clock::now();
    const bool answered = RunJob(id, path, listFrames, job, parseMs);
    const auto t1 = Clock::now();
    const long f1 = MinorFaults();
    const double c1 = CpuMs();
    const double s1 = SysMs();
    const VmCounters v1 = ReadVmCounters();
    if (!answered) std::printf("na\n");
    else
        std::printf("ok %.4f %.4f %.4f %ld %ld %llu %ld %llu %ld %ld %.4f\n", Ms(t0, t1), parseMs, c1 - c0, f1 - f0,
                    PeakRssKiB(), static_cast<unsigned long long>(DigestOf(job)), AnonHugeKiB(),
                    static_cast<unsigned long long>(HeldBytes(job)), v1.compactStall - v0.compactStall,
                    v1.thpFallback - v0.thpFallback, s1 - s0);
    return 0;
}

Sample RunChild(const std::string& id, const std::string& path, uint64_t listFrames) {
    Sample s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // A baseline library that refuses a job says why on stderr, in every
    // round: the figure is reported as failed once instead.
    if (BaselineOf(id)) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string frames = std::to_string(listFrames);
    std::string counts = JoinCounts(gTrackSamples);
    const bool python = IsPythonFigure(id);
    const Baseline* baseline = BaselineOf(id);
    const std::string job = baseline ? id.substr(0, id.size() - std::strlen(baseline->suffix)) : id;
    std::string pyWhat = job == "py-samples" ? "python-samples"
                         : job == "py-cols"  ? "python-columns"
                         : job == "py-none"  ? "none"
                                             : job;
    std::string script = MOOVEX_BENCH_PEER_SCRIPT;
    char* argv[] = {const_cast<char*>("moovex-bench"),
                    const_cast<char*>("--child"),
                    const_cast<char*>(id.c_str()),
                    const_cast<char*>(path.c_str()),
                    const_cast<char*>(frames.c_str()),
                    const_cast<char*>(counts.c_str()),
                    nullptr};
    char* pyArgv[] = {const_cast<char*>(MOOVEX_BENCH_PYTHON), const_cast<char*>(script.c_str()),
                      const_cast<char*>(pyWhat.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*e, "PYTHONPATH=", 11) != 0 &&
            std::strncmp(*e, "MOOVEX_LIBRARY=", 15) != 0)
            env.push_back(*e);
    const char* baselineDir = baseline ? BaselineDir(*baseline) : nullptr;
    if (python && baselineDir) {
        // The baseline's own Python package, on its library.
        env.push_back("PYTHONPATH=" + SourceDirOf(baselineDir) + "/python");
        env.push_back(std::string("MOOVEX_LIBRARY=") + baselineDir + "/libmoovex.so");
    } else if (python) {
        // The Python package of this source tree, on this build's library.
        env.push_back(std::string("PYTHONPATH=") + MOOVEX_BENCH_PYTHON_DIR);
        env.push_back(std::string("MOOVEX_LIBRARY=") + MOOVEX_BENCH_LIBRARY);
    } else if (baselineDir) {
        env.push_back(std::string("LD_LIBRARY_PATH=") + baselineDir);
    }
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const bool spawned = python ? posix_spawn(&pid, MOOVEX_BENCH_PYTHON, &actions, nullptr, pyArgv, envp.data()) == 0
                                : posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    if (!spawned && python) {
        s.na = true;  // no python3 on this machine: the figure is left out, as an unanswered one
        return s;
    }
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.failed = baseline != nullptr;  // an earlier library may refuse what this one answers
        return s;
    }
    if (out.rfind("na", 0) == 0) {
        s.na = true;
        return s;
    }
    unsigned long long digest = 0, held = 0;
    s.ok = std::sscanf(out.c_str(), "ok %lf %lf %lf %ld %ld %llu %ld %llu %ld %ld %lf", &s.ms, &s.partMs, &s.cpuMs,
                       &s.faults, &s.peakKiB, &digest, &s.hugeKiB, &held, &s.compactStalls, &s.thpFallbacks,
                       &s.sysMs) >= 6;
    s.digest = digest;
    s.heldBytes = held;
    return s;
}

struct Spread {
    double median = 0, min = 0, max = 0;
    explicit operator bool() const { return max > 0; }
};

Spread SpreadOf(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.min = v.front();
    s.max = v.back();
    return s;
}

struct FreshResult {
    Spread ms, partMs;
    double cpuMs = 0;            // median CPU time of the job
    double userMs = 0;           // median of its user part: the library's own work, without the kernel's
    double faults = 0;           // median, the job's own
    double peakMiB = 0;          // median peak RSS above the bare process (Python's above the bare interpreter)
    double hugeMiB = 0;          // median anonymous memory in huge pages at the job's end
    double heldMiB = 0;          // the bytes of the answers the job held
    bool na = false;             // not answered (or, for a baseline library, failed)
    bool failed = false;         // a baseline library's child failed
    uint64_t digest = 0;         // of the results (the same in every round, or...)
    bool digestSteady = true;    // ...not
    std::vector<Sample> rounds;  // in the order of the rounds
};

std::map<std::string, FreshResult> RunFresh(const std::string& path, uint64_t listFrames, int runs) {
    const std::vector<Figure>& kFigures = gFigures;
    const size_t count = kFigures.size();
    std::vector<std::vector<Sample>> samples(count);
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::mt19937 rng(12345);
    for (int r = 0; r < runs; ++r) {
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            Sample s = RunChild(kFigures[i].id, path, listFrames);
            if (!s.ok && !s.na && !s.failed) throw std::runtime_error(std::string("child failed: ") + kFigures[i].id);
            samples[i].push_back(s);
        }
    }
    std::map<std::string, FreshResult> out;
    // The bare processes' peak RSS, which the others are read above.
    auto basePeakOf = [&](const char* inId) {
        std::vector<double> base;
        for (size_t i = 0; i < count; ++i)
            if (std::strcmp(kFigures[i].id, inId) == 0)
                for (const Sample& s : samples[i])
                    if (s.ok) base.push_back(double(s.peakKiB));
        return Median(base);
    };
    const double basePeak = basePeakOf("none");
    const double pythonBasePeak = basePeakOf("py-none");
    for (size_t i = 0; i < count; ++i) {
        FreshResult f;
        f.rounds = samples[i];
        std::vector<double> ms, part, faults, peak, cpu, huge, held, user;
        const double bare = IsPythonFigure(kFigures[i].id) ? pythonBasePeak : basePeak;
        for (const Sample& s : samples[i]) {
            if (s.na || s.failed) f.na = true;
            if (s.failed) f.failed = true;
            if (&s != &samples[i][0] && s.digest != f.digest) f.digestSteady = false;
            f.digest = s.digest;
            ms.push_back(s.ms);
            part.push_back(s.partMs);
            faults.push_back(double(s.faults));
            cpu.push_back(s.cpuMs);
            user.push_back(s.cpuMs - s.sysMs);
            peak.push_back(double(s.peakKiB) - bare);
            huge.push_back(double(s.hugeKiB));
            held.push_back(double(s.heldBytes));
        }
        f.ms = SpreadOf(ms);
        f.partMs = SpreadOf(part);
        f.faults = Median(faults);
        f.cpuMs = Median(cpu);
        f.userMs = Median(user);
        f.peakMiB = Median(peak) / 1024.0;
        f.hugeMiB = Median(huge) / 1024.0;
        f.heldMiB = Median(held) / 1048576.0;
        if (f.failed) f.digestSteady = true;  // nothing to compare
        out[kFigures[i].id] = f;
    }
    return out;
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

// Compares the sample table of every track with libavformat (edit list
// ignored): offset, size, decode time and sync flag of every sample with its
// index, and composition time with the pts of its packets, read in file
// order (the packets' data is read too, so this takes a while on a large
// movie). Tracks are paired by track ID. Returns the number of samples that
// differ, or -1 when the peer cannot open the movie.
long VerifySamplesAgainstLibavformat(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    int r = avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) return -1;
    std::unique_ptr<AVFormatContext, PeerCloser> peer(ctx);
    // The packets as the demuxer reads them from the tables: no parser
    // (which would only complain about the generated movies' empty media).
    ctx->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    Tracks t = ParseMovie(path);
    std::map<int, QT::SampleInfoList> tables;  // by the stream's index
    long bad = 0;
    for (uint32_t i = 0; i < t.movie->GetTrackCount(); ++i) {
        QT::QTTrackInfoRef info(t.movie->GetTrack(i));
        QT::TrackIdentity identity;
        if (!info || info->GetTrackIdentity(identity) != QT::kSuccess) return -1;
        int stream = -1;
        for (unsigned k = 0; k < ctx->nb_streams; ++k)
            if (uint32_t(ctx->streams[k]->id) == identity.trackId) stream = int(k);
        QT::SampleInfoList samples;
        if (info->GetSampleTable(samples) != QT::kSuccess) {
            std::printf("  verify: track %u: no sample table\n", identity.trackId);
            ++bad;
            continue;
        }
        if (stream < 0) {
            std::printf("  verify: track %u: not a libavformat stream\n", identity.trackId);
            ++bad;
            continue;
        }
        AVStream* st = ctx->streams[stream];
        const int n = avformat_index_get_entries_count(st);
        if (size_t(n) != samples.size()) {
            std::printf("  verify: track %u: libavformat has %d samples, moovex %zu\n", identity.trackId, n,
                        samples.size());
            ++bad;
        }
        for (int k = 0; k < n && size_t(k) < samples.size(); ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            const QT::SampleInfo& m = samples[size_t(k)];
            const bool key = (e->flags & AVINDEX_KEYFRAME) != 0;
            if (uint64_t(e->pos) != m.offset || uint32_t(e->size) != m.size || e->timestamp != m.decodeTime ||
                key != m.isSync) {
                if (bad < 5)
                    std::printf(
                        "  verify: track %u sample %d: libavformat (%lld, %d, dts %lld, %d) moovex (%llu, %u, "
                        "dts %lld, %d)\n",
                        identity.trackId, k, static_cast<long long>(e->pos), e->size,
                        static_cast<long long>(e->timestamp), key, static_cast<unsigned long long>(m.offset), m.size,
                        static_cast<long long>(m.decodeTime), m.isSync);
                ++bad;
            }
        }
        tables[stream] = std::move(samples);
    }
    // Composition times: the packets carry them.
    std::map<int, size_t> next;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(ctx, packet) >= 0) {
        auto it = tables.find(packet->stream_index);
        if (it != tables.end()) {
            size_t& k = next[packet->stream_index];
            if (k < it->second.size() && packet->pts != AV_NOPTS_VALUE &&
                packet->pts != it->second[k].compositionTime) {
                if (bad < 5)
                    std::printf("  verify: stream %d sample %zu: libavformat pts %lld, moovex cts %lld\n",
                                packet->stream_index, k, static_cast<long long>(packet->pts),
                                static_cast<long long>(it->second[k].compositionTime));
                ++bad;
            }
            ++k;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Every track is checked: each of libavformat's streams must be one of
    // moovex's tracks (whose table was compared above).
    if (t.movie->GetTrackCount() != ctx->nb_streams) {
        std::printf("  verify: libavformat has %u streams, moovex %u tracks\n", ctx->nb_streams,
                    t.movie->GetTrackCount());
        ++bad;
    }
    for (const auto& [stream, table] : tables)
        if (next[stream] != table.size()) {
            std::printf("  verify: stream %d: libavformat read %zu packets, moovex has %zu samples\n", stream,
                        next[stream], table.size());
            ++bad;
        }
    return bad;
}

std::string Ratio(double a, double b) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f×", b > 0 ? a / b : 0.0);
    return s;
}

std::string Figure3(const Spread& s) {
    char out[64];
    std::snprintf(out, sizeof out, "%.1f ms (%.1f–%.1f)", s.median, s.min, s.max);
    return out;
}

}  // namespace

static int Main(int argc, char** argv) {
    int runs = 11;
    int repeat = 5;
    bool generate = false;
    bool verify = false;
    bool floorVariants = false;
    std::string only;  // ",id,id,": these figures alone (and their baselines' and the bare processes)
    std::string file;
    std::string label;
    std::vector<std::string> shapeArgs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--child" && i + 3 < argc) {
            if (i + 4 < argc) gTrackSamples = SplitCounts(argv[i + 4]);
            return Child(argv[i + 1], argv[i + 2], std::strtoull(argv[i + 3], nullptr, 10));
        }
        if (a == "--quick") runs = repeat = 1;
        else if (a == "--verify") verify = true;
        else if (a == "--floor-variants") floorVariants = true;
        else if (a == "--only" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--label" && i + 1 < argc) label = argv[++i];
        else if (a == "--generate") generate = true;
        else if (generate) shapeArgs.push_back(a);
        else if (file.empty()) file = a;
        else {
            std::fprintf(
                stderr,
                "usage: moovex-bench [--runs N] [--repeat N] [--verify] [--floor-variants] [--label TEXT] FILE "
                "| --generate [shape flags]\n");
            return 2;
        }
    }
    av_log_set_level(AV_LOG_ERROR);

    std::string generated;
    try {
        if (generate || file.empty()) {
            bench::MovieShape shape;
            shape.frames = runs == 1 ? 2000 : 100000;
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
        uint64_t frames = 0, listFrames = 0;
        if (probe.video) {
            QT::VideoFrameMap m;
            QT::VideoFrameList all, presented;
            probe.video->GetVideoFrameIndex(false, true, m, all);
            probe.video->GetVideoFrameIndex(false, false, m, presented);
            frames = all.size();
            listFrames = presented.size();
        }
        // Each track's samples, for the floors of the sample table.
        for (uint32_t i = 0; i < probe.movie->GetTrackCount(); ++i) {
            QT::QTTrackSampleColumnsRef columns(probe.movie->GetTrack(i));
            QT::SampleColumnTable table;
            if (columns) (void)columns->GetSampleColumnTable(table);
            gTrackSamples.push_back(table.count);
        }
        probe = Tracks();
        std::printf("moovex-bench: %s\n  %llu video frames (%llu presented), moov %.1f MiB\n", file.c_str(),
                    static_cast<unsigned long long>(frames), static_cast<unsigned long long>(listFrames),
                    double(moovSize) / 1048576.0);

        // Fresh processes first: they do not depend on this process's heap.
        if (floorVariants) {
            // Ways of obtaining the floor's memory, beside the one moovex uses.
            gFigures.insert(gFigures.begin() + 4,
                            {{"floor-plain", "floor, 4 KiB pages (malloc, no advice)"},
                             {"floor-populate", "floor, MADV_POPULATE_WRITE"},
                             {"floor-huge-populate", "floor, huge page advice + POPULATE_WRITE"}});
        }
        std::deque<std::string> names;  // the baseline figures' ids and labels
        for (const Baseline& base : kBaselines) {
            if (!BaselineDir(base)) continue;
            const bool columns = LibraryHasColumns(BaselineDir(base));
            for (const char* id : kComparedFigures) {
                if (IsColumnFigure(id) && !columns) continue;
                const auto it = std::find_if(gFigures.begin(), gFigures.end(),
                                             [&](const Figure& f) { return std::strcmp(f.id, id) == 0; });
                if (it == gFigures.end()) continue;
                names.push_back(std::string(id) + base.suffix);
                const char* newId = names.back().c_str();
                names.push_back(std::string("  ") + base.label + ": " + it->label);
                gFigures.push_back({newId, names.back().c_str()});
            }
        }
        if (!only.empty()) {
            gFigures.erase(std::remove_if(gFigures.begin(), gFigures.end(),
                                          [&](const Figure& f) {
                                              std::string id = f.id;
                                              if (const Baseline* b = BaselineOf(id))
                                                  id.erase(id.size() - std::strlen(b->suffix));
                                              return id != "none" && id != "py-none" &&
                                                     only.find("," + id + ",") == std::string::npos;
                                          }),
                           gFigures.end());
        }
        auto fresh = RunFresh(file, listFrames, runs);
        auto has = [&](const std::string& id) { return fresh.count(id) != 0 && !fresh[id].na; };
        // Results may not depend on the process, on how memory is obtained
        // or on the interface.
        bool identical = true;
        for (const Figure& fig : gFigures)
            if (!fresh[fig.id].digestSteady) {
                std::printf("  results of %s differ from round to round\n", fig.id);
                identical = false;
            }
        const std::pair<const char*, const char*> same[] = {{"list", "list-thp-off"},
                                                            {"samples-all", "c-samples"},
                                                            {"samples-all", "cols-all"},
                                                            {"samples-all", "c-cols"},
                                                            {"samples", "cols"}};
        for (const auto& [x, y] : same)
            if (has(x) && has(y) && fresh[x].digest != fresh[y].digest) {
                std::printf("  results of %s and %s differ\n", x, y);
                identical = false;
            }
        std::printf("  results: %s\n", identical ? "identical in every process, with huge pages on and off, and from "
                                                   "the C++ and the C interface"
                                                 : "DIFFER");
        if (!identical) throw std::runtime_error("results differ between processes");
        // A baseline library's results are compared and reported: an earlier
        // one may differ where a fault was mended since.
        std::map<std::string, bool> differs;  // by baseline figure id
        for (const Baseline& base : kBaselines) {
            if (!BaselineDir(base)) continue;
            std::string failed, differ;
            for (const char* id : kComparedFigures) {
                const std::string other = std::string(id) + base.suffix;
                if (!fresh.count(other)) continue;
                if (fresh[other].failed) failed += std::string(failed.empty() ? "" : ", ") + id;
                else if (has(id) && has(other) && fresh[id].digest != fresh[other].digest &&
                         id != std::string("py-samples")) {
                    differs[other] = true;
                    differ += std::string(differ.empty() ? "" : ", ") + id;
                }
            }
            std::printf("  results against the %s library (%s): %s%s%s%s\n", base.label, BaselineDir(base),
                        differ.empty() ? "identical" : "DIFFER in ", differ.c_str(),
                        failed.empty() ? "" : "; it failed ", failed.c_str());
        }

        // Warm: repeated runs of the same jobs in this process; what a job
        // leaves is destroyed after the clock stops, before the next run.
        std::map<std::string, double> warm;
        for (const char* id : {"floor", "floor-read", "parse", "list", "map", "deps", "chunks", "libavformat"}) {
            std::unique_ptr<Job> job;
            double parseMs = 0;
            warm[id] = TimeMs(
                std::string(id) == "libavformat" ? std::max(1, (repeat + 1) / 2) : repeat,
                [&] { RunJob(id, file, listFrames, *job, parseMs); }, [&] { job = std::make_unique<Job>(); },
                [&] { job.reset(); });
        }
        // The walk alone, into a list whose memory is already faulted in.
        double walkMs = 0;
        {
            Tracks t = ParseMovie(file);
            QT::VideoFrameMap map;
            QT::VideoFrameList list;
            if (t.video) t.video->GetVideoFrameIndex(false, false, map, list);
            walkMs = TimeMs(
                repeat,
                [&] {
                    if (t.video) t.video->GetVideoFrameIndex(false, false, map, list);
                },
                [&] { list.clear(); });
        }

        std::printf("  fresh: %d process(es) per figure, interleaved; warm: median of %d run(s) in one process\n", runs,
                    repeat);
        std::printf("  %-52s %-30s %8s %8s %9s %9s %9s %12s\n", "figure", "fresh median (min–max)", "CPU ms", "faults",
                    "peak MiB", "huge MiB", "held MiB", "warm median");
        for (const Figure& fig : gFigures) {
            if (std::strcmp(fig.id, "none") == 0 || std::strcmp(fig.id, "py-none") == 0) continue;
            const FreshResult& f = fresh[fig.id];
            if (f.failed) {
                std::printf("  %-52s %s\n", fig.label, "failed: that library did not answer");
                continue;
            }
            if (f.na) {
                std::printf("  %-52s %s\n", fig.label,
                            IsPythonFigure(fig.id) ? "not measured (no python3, NumPy or GStreamer introspection here)"
                                                   : "not answered (the track has no IQTTrackInfo)");
                continue;
            }
            char w[32] = "";
            if (warm.count(fig.id)) std::snprintf(w, sizeof w, "%.2f ms", warm[fig.id]);
            std::printf("  %-52s %-30s %8.1f %8.0f %9.1f %9.1f %9.1f %12s\n", fig.label, Figure3(f.ms).c_str(), f.cpuMs,
                        f.faults, f.peakMiB, f.hugeMiB, f.heldMiB, w);
        }
        std::printf("  %-52s %-30s %10s %9s %9.2f ms\n", "frame list walk, memory reused", "", "", "", walkMs);
        std::printf("  %-52s %-30s\n", "  of which Parse, in the list process", Figure3(fresh["list"].partMs).c_str());
        // Round by round: wall and CPU time, page faults, the huge pages the
        // process ended with, and the machine's compaction stalls and huge
        // page fallbacks meanwhile. A slow round with the same faults and
        // huge pages as a fast one is the machine's.
        for (const char* id : {"floor", "list", "list-baseline", "list-thp-off", "samples-all", "c-samples"}) {
            if (!has(id)) continue;
            std::string line;
            for (const Sample& r : fresh[id].rounds) {
                char cell[96];
                std::snprintf(cell, sizeof cell, " %.0f/%.0f/%.0f/%ld/%ld", r.ms, r.cpuMs, r.sysMs, r.faults,
                              r.hugeKiB / 1024);
                line += cell;
                if (r.compactStalls || r.thpFallbacks) {
                    std::snprintf(cell, sizeof cell, "(stalls %ld, fallbacks %ld)", r.compactStalls, r.thpFallbacks);
                    line += cell;
                }
            }
            std::printf("  rounds of %s (ms/CPU ms/system ms/faults/huge MiB):%s\n", id, line.c_str());
        }

        const FreshResult& list = fresh["list"];
        const FreshResult& peer = fresh["libavformat"];
        const FreshResult& floor = fresh["floor"];
        std::printf("  fresh: Parse + frame list = %s the floor; libavformat / moovex = %s (worst pairing %s)\n",
                    Ratio(list.ms.median, floor.ms.median).c_str(), Ratio(peer.ms.median, list.ms.median).c_str(),
                    Ratio(peer.ms.min, list.ms.max).c_str());
        std::printf("  warm:  Parse + frame list = %s the floor; libavformat / moovex = %s\n",
                    Ratio(warm["list"], warm["floor"]).c_str(), Ratio(warm["libavformat"], warm["list"]).c_str());
        const size_t listBytes = listFrames * sizeof(QT::VideoFrameInfo);
        std::printf(
            "  peak RSS above a bare process: moovex %.1f MiB (huge pages off %.1f; moov %.1f + list %.1f), "
            "libavformat %.1f MiB\n",
            list.peakMiB, fresh["list-thp-off"].peakMiB, double(moovSize) / 1048576.0, double(listBytes) / 1048576.0,
            peer.peakMiB);
        const std::string movieLabel = label.empty() ? "?" : label;
        auto cell = [&](const std::string& id) { return has(id) ? Figure3(fresh[id].ms) : std::string("–"); };
        auto ratio = [&](const std::string& x, const std::string& y) {
            return has(x) && has(y) ? Ratio(fresh[x].ms.median, fresh[y].ms.median) : std::string("–");
        };
        // One row of the frame list's table (bench/run-table.sh collects them).
        {
            const FreshResult& off = fresh["list-thp-off"];
            const bool base = has("list-baseline");
            const FreshResult& before = base ? fresh["list-baseline"] : off;
            char row[2048];
            std::snprintf(row, sizeof row,
                          "TABLE| %s | %.1f MiB | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %.0f / %.0f / %s | "
                          "%.0f / %.0f | %.1f ms | %.1f ms | %s | %.0f / %s MiB | %.0f MiB |",
                          movieLabel.c_str(), double(moovSize) / 1048576.0, Figure3(floor.ms).c_str(),
                          Figure3(list.ms).c_str(), Ratio(list.ms.median, floor.ms.median).c_str(),
                          Figure3(peer.ms).c_str(), Ratio(peer.ms.median, list.ms.median).c_str(),
                          cell("qtdemux").c_str(), ratio("qtdemux", "list").c_str(), cell("list-baseline").c_str(),
                          ratio("list", "list-baseline").c_str(), Figure3(off.ms).c_str(), list.faults, off.faults,
                          base ? std::to_string(long(before.faults)).c_str() : "–", list.hugeMiB, floor.hugeMiB,
                          warm["list"], warm["libavformat"], Ratio(warm["libavformat"], warm["list"]).c_str(),
                          list.peakMiB, base ? std::to_string(std::lround(before.peakMiB)).c_str() : "–", peer.peakMiB);
            std::puts(row);
        }
        // The sample table's row: every interface against the frame list of
        // the video track and the two peers, and each one's peak RSS against
        // its table's own bytes + the moov + 16 MiB.
        {
            const double moovMiB = double(moovSize) / 1048576.0;
            auto rss = [&](const char* id) {
                if (!has(id)) return std::string("–");
                const FreshResult& f = fresh[id];
                const double target = f.heldMiB + moovMiB + 16;
                char out[96];
                std::snprintf(out, sizeof out, "%.0f / %.0f%s", f.peakMiB, target,
                              f.peakMiB <= target ? "" : " (over)");
                return std::string(out);
            };
            // libavformat ÷ 10 (the target) beside the floor of the same
            // table: where the floor is above it, 10× cannot be met.
            char tenth[32] = "–";
            if (has("libavformat")) std::snprintf(tenth, sizeof tenth, "%.1f ms", fresh["libavformat"].ms.median / 10);
            std::printf(
                "SAMPLES| %s | %.1f MiB | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
                "%.0f / %.0f | %s | %s | %s |\n",
                movieLabel.c_str(), moovMiB, cell("samples").c_str(), cell("list").c_str(),
                ratio("samples", "list").c_str(), cell("samples-all").c_str(), cell("c-samples").c_str(),
                cell("py-samples").c_str(), cell("libavformat").c_str(), tenth, cell("floor-samples").c_str(),
                cell("qtdemux").c_str(), ratio("libavformat", "samples-all").c_str(),
                ratio("libavformat", "c-samples").c_str(), ratio("libavformat", "py-samples").c_str(),
                ratio("qtdemux", "c-samples").c_str(), fresh["samples-all"].faults, fresh["c-samples"].faults,
                rss("samples-all").c_str(), rss("c-samples").c_str(), rss("py-samples").c_str());
            // The same for the columns the library lays out.
            std::printf(
                "COLUMNS| %s | %.1f MiB | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
                "%.0f / %.0f | %s | %s | %s |\n",
                movieLabel.c_str(), moovMiB, cell("cols").c_str(), cell("list").c_str(), ratio("cols", "list").c_str(),
                cell("cols-all").c_str(), cell("c-cols").c_str(), cell("py-cols").c_str(), cell("libavformat").c_str(),
                tenth, cell("floor-cols").c_str(), cell("qtdemux").c_str(), ratio("libavformat", "cols-all").c_str(),
                ratio("libavformat", "c-cols").c_str(), ratio("libavformat", "py-cols").c_str(),
                ratio("qtdemux", "c-cols").c_str(), fresh["cols-all"].faults, fresh["c-cols"].faults,
                rss("cols-all").c_str(), rss("c-cols").c_str(), rss("py-cols").c_str());
        }
        // Against each baseline library, every moovex figure: this build's
        // median ÷ the baseline's, with both medians, and the same for the
        // user part of the CPU time, which the cost of the kernel's page
        // faults (see the rounds) does not disturb.
        for (const Baseline& base : kBaselines) {
            if (!BaselineDir(base)) continue;
            std::string row = std::string("BEFORE| ") + movieLabel + " | " + base.label + " |";
            for (const char* id : kComparedFigures) {
                const std::string other = std::string(id) + base.suffix;
                std::string c = "–";
                if (has(id) && has(other)) {
                    char out[128];
                    std::snprintf(out, sizeof out, "%.2f× (%.1f / %.1f), user %.2f×%s",
                                  fresh[id].ms.median / fresh[other].ms.median, fresh[id].ms.median,
                                  fresh[other].ms.median,
                                  fresh[other].userMs > 0 ? fresh[id].userMs / fresh[other].userMs : 0.0,
                                  differs.count(other) ? ", results differ" : "");
                    c = out;
                } else if (fresh.count(other) && fresh[other].failed) {
                    c = "failed before";
                }
                row += " " + c + " |";
            }
            std::puts(row.c_str());
        }
        // The figures bench/run-scaling.sh collects.
        std::printf("SCALING %llu %.4f %.4f\n", static_cast<unsigned long long>(listFrames), walkMs, list.ms.median);
        if (verify) {
            long bad = VerifyAgainstLibavformat(file);
            std::printf("  verify against libavformat's index: %s\n", bad == 0 ? "every frame agrees" : "MISMATCH");
            const long badSamples = VerifySamplesAgainstLibavformat(file);
            std::printf(
                "  verify the sample table of every track against libavformat (offset, size, dts, cts, sync): "
                "%s\n",
                badSamples == 0 ? "every sample of every track agrees" : "MISMATCH");
            if (badSamples != 0) bad = 1;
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

int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (...) {
        std::fprintf(stderr, "moovex-bench: failed\n");
        return 1;
    }
}
