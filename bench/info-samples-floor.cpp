// SPDX-License-Identifier: Apache-2.0
// info-samples-floor: what `moovex-info --jsonl --samples` cannot do without,
// each part timed inside a fresh process (one job per run of the program).
//
//   moovex-info-samples-floor table FILE     Parse + GetSampleTable of every track
//   moovex-info-samples-floor format FILE    the rows of every track formatted by
//                                            RapidJSON's Writer alone
//   moovex-info-samples-floor phases FILE    each library call moovex-info makes
//                                            for --samples, timed one after another
//
// table: the library's answer, from before the parse to the last table in
// hand. format: the table and the presentation times are asked first
// (untimed); then every sample becomes the object moovex-info writes for it,
// {"offset", "size", "dts", "cts", "duration", "key", "description", "pts"},
// the same members with the same values in the same order, through
// rapidjson::Writer into a FileWriteStream of 64 KiB on /dev/null; only the
// formatting is timed. RapidJSON's compact writer puts no space after the
// ',' and ':' that moovex-info's rows have, so its text is 14 bytes a row
// shorter. phases: milliseconds and minor page faults of each call, in the
// order moovex-info makes them, for finding where the time goes.
//
// Each mode prints "<milliseconds> <rows>" on its first line.
#include "IQTTrack.h"
#include "IQTTrackCut.h"
#include "IQTTrackFacts.h"
#include "IQTTrackInfo.h"
#include "MoovexAPI.h"

#include <rapidjson/filewritestream.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

bool Open(const char* inPath, QT::QTMovieRef& outMovie) {
    QT::MoovexRef parser = QT::MakeParser();
    if (parser->Parse(Kiln::FromUTF8(inPath), outMovie) < 0 || !outMovie) {
        std::fprintf(stderr, "info-samples-floor: %s: the parse failed\n", inPath);
        return false;
    }
    return true;
}

int Table(const char* inPath) {
    const Clock::time_point start = Clock::now();
    QT::QTMovieRef movie;
    if (!Open(inPath, movie)) return 1;
    std::vector<QT::SampleInfoList> tables(movie->GetTrackCount());
    size_t rows = 0;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        QT::QTTrackInfoRef info{movie->GetTrack(i)};
        if (info) info->GetSampleTable(tables[i]);
        rows += tables[i].size();
    }
    std::printf("%.3f %zu\n", Ms(start), rows);
    return 0;
}

int Format(const char* inPath) {
    QT::QTMovieRef movie;
    if (!Open(inPath, movie)) return 1;
    std::FILE* null = std::fopen("/dev/null", "wb");
    if (!null) return 1;
    static char buffer[1 << 16];
    rapidjson::FileWriteStream stream(null, buffer, sizeof buffer);
    double ms = 0;
    size_t rows = 0;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        QT::QTTrackInfoRef info{movie->GetTrack(i)};
        if (!info) continue;
        QT::SampleInfoList samples;
        QT::PresentationTimeList times;
        info->GetSampleTable(samples);
        if (info->GetPresentationTimes(times) < 0 || times.size() != samples.size())
            times.assign(samples.size(), QT::kNotPresented);
        const Clock::time_point start = Clock::now();
        rapidjson::Writer<rapidjson::FileWriteStream> w(stream);
        w.StartArray();
        for (size_t k = 0; k < samples.size(); ++k) {
            const QT::SampleInfo& s = samples[k];
            w.StartObject();
            w.Key("offset", 6);
            w.Uint64(s.offset);
            w.Key("size", 4);
            w.Uint(s.size);
            w.Key("dts", 3);
            w.Int64(s.decodeTime);
            w.Key("cts", 3);
            w.Int64(s.compositionTime);
            w.Key("duration", 8);
            w.Uint(s.duration);
            w.Key("key", 3);
            w.Bool(s.isSync);
            w.Key("description", 11);
            w.Uint(s.descriptionIndex);
            w.Key("pts", 3);
            if (times[k] == QT::kNotPresented) w.Null();
            else w.Int64(times[k]);
            w.EndObject();
        }
        w.EndArray();
        stream.Flush();
        ms += Ms(start);
        rows += samples.size();
    }
    std::fclose(null);
    std::printf("%.3f %zu\n", ms, rows);
    return 0;
}

int Phases(const char* inPath) {
    struct Phase {
        std::string name;
        double ms = 0;
        long faults = 0;
    };
    std::vector<Phase> phases;
    auto timed = [&](const std::string& inName, auto&& inCall) {
        const long faults = MinorFaults();
        const Clock::time_point start = Clock::now();
        inCall();
        phases.push_back({inName, Ms(start), MinorFaults() - faults});
    };
    const Clock::time_point start = Clock::now();
    QT::QTMovieRef movie;
    bool parsed = false;
    timed("Parse", [&] { parsed = Open(inPath, movie); });
    if (!parsed) return 1;
    size_t rows = 0;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        QT::QTTrackRef track = movie->GetTrack(i);
        const std::string t = "track " + std::to_string(i) + ": ";
        QT::QTTrackFactsRef facts(track);
        QT::QTTrackInfoRef info(track);
        if (facts) {
            QT::TrackStatistics statistics;
            timed(t + "GetStatistics", [&] { facts->GetStatistics(statistics); });
        }
        if (track->GetTrackMediaType() == QT::kVideoMediaType) {
            QT::VideoFrameList frames;
            QT::VideoFrameMap map;
            timed(t + "GetVideoFrameIndex list", [&] { track->GetVideoFrameIndex(false, false, map, frames); });
        }
        if (!info) continue;
        QT::SampleInfoList samples;
        QT::PresentationTimeList times;
        timed(t + "GetSampleTable", [&] { info->GetSampleTable(samples); });
        timed(t + "GetPresentationTimes", [&] { info->GetPresentationTimes(times); });
        QT::QTTrackCutRef cut(info->GetReference());
        if (cut) {
            QT::TrackCut answer;
            timed(t + "GetTrackCut", [&] { cut->GetTrackCut(answer); });
        }
        rows += samples.size();
    }
    std::printf("%.3f %zu\n", Ms(start), rows);
    for (const Phase& p : phases) std::printf("  %-40s %9.3f ms %8ld faults\n", p.name.c_str(), p.ms, p.faults);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: moovex-info-samples-floor table|format|phases FILE\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "table") return Table(argv[2]);
    if (mode == "format") return Format(argv[2]);
    if (mode == "phases") return Phases(argv[2]);
    std::fprintf(stderr, "usage: moovex-info-samples-floor table|format|phases FILE\n");
    return 2;
}
