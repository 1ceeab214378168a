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
// times one call inside itself with a monotonic clock, for the first video
// track: GetVideoFrameIndex (list, whole media), and the per-sample table in
// each layout a host may take it in: IQTTrackInfo::GetSampleTable's 40-byte
// SampleInfo list; IQTTrackSampleColumns::FillSampleColumns into the host's
// own storage as one array per field (37 bytes a sample), as offsets and
// sizes alone (12), and as 32-byte rows of the host's own struct;
// GetSampleColumnTable's columns, laid out by the library in one block; and
// the C interface's 48-byte rows (moovex_track_samples), columns in the
// host's storage (moovex_track_fill_samples) and in the library's
// (moovex_track_sample_columns), after moovex_open. The candidates are
// interleaved R times (default 11); the report gives for each the median
// and the spread (minimum and maximum), and its ratio to the frame list's
// median. These are first calls in a fresh process: the storage is new to
// the process, as it is for a host that asks once. The warm figures
// (labelled) time a second call into the container the first one filled and
// emptied: the walk without the cost of new memory.
#include "IQTTrack.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"
#include "MoovexAPI.h"
#include "MovieGenerator.h"

#include <moovex/moovex.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// A host's own narrow row: what it reads the data and orders it with.
struct NarrowRow {
    uint64_t offset;
    int64_t decodeTime;
    int64_t compositionTime;
    uint32_t size;
    uint8_t isSync;
};
static_assert(sizeof(NarrowRow) == 32, "NarrowRow layout");

// Storage a C++ host gets for the columns: new[] of a trivial type, not
// zeroed (the library advises it for huge pages before it writes).
template <class T>
std::unique_ptr<T[]> Room(uint64_t inCount) {
    return std::unique_ptr<T[]>(new T[std::max<uint64_t>(inCount, 1)]);
}

// The layouts measured: the specified 40-byte SampleInfo list, the C
// interface's 48-byte rows, and the fill into the host's storage as columns
// (every field: 37 bytes a sample; offset and size alone: 12), as 32-byte
// rows of the host's own, through C++ and C.
struct Storage {
    std::unique_ptr<uint64_t[]> offsets;
    std::unique_ptr<uint32_t[]> sizes, durations, descriptions;
    std::unique_ptr<int64_t[]> decode, composition;
    std::unique_ptr<uint8_t[]> sync;
    std::unique_ptr<NarrowRow[]> rows;
};

QT::SampleColumnTargets Targets(const std::string& inWhat, uint64_t inCapacity, Storage& outStorage) {
    QT::SampleColumnTargets t;
    if (inWhat == "rows32") {
        outStorage.rows = Room<NarrowRow>(inCapacity);
        NarrowRow* r = outStorage.rows.get();
        t.offset = {&r->offset, sizeof(NarrowRow)};
        t.decodeTime = {&r->decodeTime, sizeof(NarrowRow)};
        t.compositionTime = {&r->compositionTime, sizeof(NarrowRow)};
        t.size = {&r->size, sizeof(NarrowRow)};
        t.isSync = {&r->isSync, sizeof(NarrowRow)};
        return t;
    }
    outStorage.offsets = Room<uint64_t>(inCapacity);
    outStorage.sizes = Room<uint32_t>(inCapacity);
    t.offset = {outStorage.offsets.get(), 8};
    t.size = {outStorage.sizes.get(), 4};
    if (inWhat == "columns-2") return t;
    outStorage.decode = Room<int64_t>(inCapacity);
    outStorage.composition = Room<int64_t>(inCapacity);
    outStorage.durations = Room<uint32_t>(inCapacity);
    outStorage.descriptions = Room<uint32_t>(inCapacity);
    outStorage.sync = Room<uint8_t>(inCapacity);
    t.decodeTime = {outStorage.decode.get(), 8};
    t.compositionTime = {outStorage.composition.get(), 8};
    t.duration = {outStorage.durations.get(), 4};
    t.descriptionIndex = {outStorage.descriptions.get(), 4};
    t.isSync = {outStorage.sync.get(), 1};
    return t;
}

moovex_sample_columns CColumns(const QT::SampleColumnTargets& inTargets) {
    moovex_sample_columns c{};
    c.offset = {inTargets.offset.data, inTargets.offset.stride};
    c.size = {inTargets.size.data, inTargets.size.stride};
    c.decode_time = {inTargets.decodeTime.data, inTargets.decodeTime.stride};
    c.composition_time = {inTargets.compositionTime.data, inTargets.compositionTime.stride};
    c.duration = {inTargets.duration.data, inTargets.duration.stride};
    c.description_index = {inTargets.descriptionIndex.data, inTargets.descriptionIndex.stride};
    c.is_sync = {inTargets.isSync.data, inTargets.isSync.stride};
    return c;
}

// The C jobs open the movie through the C interface and take its first
// video track.
moovex_track* FirstVideoTrackC(const std::string& inPath, moovex_movie*& outMovie) {
    if (moovex_open(inPath.c_str(), &outMovie) != MOOVEX_OK) return nullptr;
    moovex_movie_fields fields{};
    moovex_movie_get_fields(outMovie, &fields);
    for (uint32_t i = 0; i < fields.track_count; ++i) {
        moovex_track* track = nullptr;
        moovex_track_fields tf{};
        if (moovex_movie_track(outMovie, i, &track) != MOOVEX_OK) continue;
        if (moovex_track_get_fields(track, &tf) == MOOVEX_OK && tf.media_type == MOOVEX_MEDIA_VIDEO) return track;
        moovex_track_free(track);
    }
    return nullptr;
}

int CChild(const std::string& inWhat, const std::string& inPath) {
    moovex_movie* movie = nullptr;
    moovex_track* track = FirstVideoTrackC(inPath, movie);
    if (!track) return 1;
    moovex_table* table = nullptr;
    Storage storage;
    uint64_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    if (inWhat == "c-rows" || inWhat == "c-library") {
        const bool rows = inWhat == "c-rows";
        if ((rows ? moovex_track_samples(track, &table) : moovex_track_sample_columns(track, &table)) != MOOVEX_OK)
            return 1;
        count = moovex_table_count(table);
    } else {
        uint64_t capacity = 0;
        if (moovex_track_sample_capacity(track, &capacity) != MOOVEX_OK) return 1;
        const moovex_sample_columns c = CColumns(Targets("columns", capacity, storage));
        if (moovex_track_fill_samples(track, &c, capacity, &count) != MOOVEX_OK) return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %llu\n", ms, static_cast<unsigned long long>(count));
    moovex_table_free(table);
    moovex_track_free(track);
    moovex_movie_free(movie);
    return 0;
}

// In the child: one timed call; prints milliseconds and the entry count.
int Child(const std::string& inWhat, const std::string& inPath) {
    if (inWhat.rfind("c-", 0) == 0) return CChild(inWhat, inPath);
    QT::QTMovieRef movie;
    QT::QTTrackRef track = FirstVideoTrack(inPath, movie);
    if (!track) return 1;
    QT::QTTrackInfoRef info(track);
    QT::QTTrackSampleColumnsRef columns(track);
    size_t entries = 0;
    // Warm: a first call fills the container, which is emptied and filled
    // again by the timed call, in memory the process already holds.
    const bool warm = inWhat.size() > 5 && inWhat.compare(inWhat.size() - 5, 5, "-warm") == 0;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    QT::SampleInfoList samples;
    Storage storage;
    const bool frames = inWhat.rfind("frames", 0) == 0;
    const bool fill = inWhat.rfind("columns", 0) == 0 || inWhat.rfind("rows32", 0) == 0;
    const bool library = inWhat.rfind("library", 0) == 0;
    QT::SampleColumnTable table;
    uint64_t count = 0;
    // The host's storage is new[] of the capacity, obtained in the timed
    // call (a warm call fills the storage the first one filled).
    std::string layout = warm ? inWhat.substr(0, inWhat.size() - 5) : inWhat;
    QT::SampleColumnTargets targets;
    uint64_t capacity = 0;
    auto call = [&] {
        list.clear();
        if (frames) return track->GetVideoFrameIndex(false, true, map, list);
        if (library) return columns->GetSampleColumnTable(table);
        if (!fill) return info->GetSampleTable(samples);
        if (!targets.offset.data) {
            const int32_t r = columns->GetSampleCapacity(capacity);
            if (r != QT::kSuccess) return r;
            targets = Targets(layout, capacity, storage);
        }
        return columns->FillSampleColumns(targets, capacity, count);
    };
    if (warm && call() < 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    if (call() < 0) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    entries = frames ? list.size() : fill ? static_cast<size_t>(count) : library ? table.count : samples.size();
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
    struct Candidate {
        const char* what;
        const char* label;
    };
    const Candidate fresh[] = {
        {"frames", "GetVideoFrameIndex (list, whole), 24 B"},
        {"samples", "GetSampleTable, SampleInfo rows, 40 B"},
        {"columns", "FillSampleColumns, columns, 37 B"},
        {"columns-2", "FillSampleColumns, offset + size, 12 B"},
        {"rows32", "FillSampleColumns, host rows, 32 B"},
        {"library", "GetSampleColumnTable, columns, 37 B"},
        {"c-rows", "C moovex_track_samples, rows, 48 B"},
        {"c-library", "C moovex_track_sample_columns, 37 B"},
        {"c-columns", "C moovex_track_fill_samples, columns, 37 B"},
    };
    constexpr size_t kFresh = sizeof fresh / sizeof fresh[0];
    std::vector<std::vector<double>> ms(kFresh);
    std::vector<size_t> counts(kFresh);
    for (int r = 0; r < repeat; ++r)
        for (size_t c = 0; c < kFresh; ++c) {
            double one = 0;
            if (!RunChild(fresh[c].what, path, one, counts[c])) return 1;
            ms[c].push_back(one);
        }
    std::printf("  first call in a fresh process:\n");
    for (size_t c = 0; c < kFresh; ++c) {
        row(fresh[c].label, ms[c], counts[c]);
        if (c > 0) std::printf("  %-40s %.2f\n", "    / frame list (medians)", Median(ms[c]) / Median(ms[0]));
    }
    {
        std::vector<double> frameMs, sampleMs;
        size_t frameCount = 0, sampleCount = 0;
        for (int r = 0; r < repeat; ++r) {
            double one = 0;
            if (!RunChild("frames-warm", path, one, frameCount)) return 1;
            frameMs.push_back(one);
            if (!RunChild("samples-warm", path, one, sampleCount)) return 1;
            sampleMs.push_back(one);
        }
        row("GetVideoFrameIndex (list, whole), warm", frameMs, frameCount);
        row("GetSampleTable, warm", sampleMs, sampleCount);
        std::printf("  sample table / frame list (medians), warm: %.2f\n", Median(sampleMs) / Median(frameMs));
    }
    if (!generated.empty()) std::remove(generated.c_str());
    return 0;
}
