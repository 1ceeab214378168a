// SPDX-License-Identifier: Apache-2.0
// One parse and one frame list in this fresh process, timed inside it: what
// a host pays to get the frame list of a movie's first track, through the
// C++ interface (--cpp) or through the C interface (--c). Prints the
// milliseconds from before the parse to the list in hand, and the frame count.
//
//   moovex-frames-oneshot --cpp|--c FILE
#include "MoovexAPI.h"
#include <moovex/moovex.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int CppFrames(const char* inPath, size_t& outFrames) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    if (parser->Parse(Kiln::FromUTF8(inPath), movie) != QT::kSuccess) return 1;
    QT::QTTrackRef track = movie->GetTrack(0);
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    if (track->GetVideoFrameIndex(false, false, map, list) != QT::kSuccess) return 1;
    outFrames = list.size();
    return 0;
}

int CFrames(const char* inPath, size_t& outFrames) {
    moovex_movie* movie = nullptr;
    moovex_track* track = nullptr;
    moovex_table* frames = nullptr;
    if (moovex_open(inPath, &movie) != MOOVEX_OK) return 1;
    if (moovex_movie_track(movie, 0, &track) != MOOVEX_OK) return 1;
    if (moovex_track_frames(track, 0, &frames) != MOOVEX_OK) return 1;
    outFrames = moovex_table_count(frames);
    moovex_table_free(frames);
    moovex_track_free(track);
    moovex_movie_free(movie);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "--cpp") != 0 && std::strcmp(argv[1], "--c") != 0)) {
        std::fprintf(stderr, "usage: %s --cpp|--c FILE\n", argv[0]);
        return 2;
    }
    size_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    const int failed = std::strcmp(argv[1], "--cpp") == 0 ? CppFrames(argv[2], frames) : CFrames(argv[2], frames);
    const auto end = std::chrono::steady_clock::now();
    if (failed) {
        std::fprintf(stderr, "%s: cannot list the frames of track 0\n", argv[2]);
        return 1;
    }
    std::printf("%.3f ms %zu frames\n", std::chrono::duration<double, std::milli>(end - start).count(), frames);
    return 0;
}
