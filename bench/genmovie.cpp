// SPDX-License-Identifier: Apache-2.0
// moovex-genmovie: writes a large synthetic movie for benchmarks.
//   moovex-genmovie OUT [--frames N] [--per-chunk K] [--gop G] [--bframes] [--sdtp] [--audio] [--edit]
//                       [--audio-rate HZ]   (48000 by default; 5M frames need 16000 or less)
//                       [--fragment F]   (a fragmented movie, F frames per moof)
//                       [--moov-first]   (the moov before the mdat)
#include "MovieGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

// Turns the command line into a MovieShape, has WriteMovie write that movie, and prints the
// resulting sizes. Flags may come in any order around the single output path, and a flag left out
// keeps the struct's default. Nothing is written until every argument has been accepted. The exit
// code is 2 for a bad command line, 1 when writing fails and 0 on success.
int main(int argc, char** argv) {
    bench::MovieShape shape;
    // Points into argv rather than into the loop's string copy, so it stays valid after the loop.
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value it reads: with "--frames 500" at 1 and 2, the loop resumes at
        // 3 and never takes "500" for the output path.
        auto number = [&](uint32_t& v) {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            v = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        };
        // A missing value, an unknown flag and a second output path all throw to the handler
        // below.
        try {
            if (a == "--frames") number(shape.frames);
            else if (a == "--per-chunk") number(shape.framesPerChunk);
            else if (a == "--gop") number(shape.gop);
            else if (a == "--bframes") shape.bframes = true;
            else if (a == "--sdtp") shape.sdtp = true;
            else if (a == "--audio") shape.audio = true;
            else if (a == "--audio-rate") number(shape.audioRate);
            else if (a == "--edit") shape.edit = true;
            else if (a == "--moov-first") shape.moovFirst = true;
            else if (a == "--fragment") number(shape.fragmentFrames);
            else if (a[0] != '-' && !out) out = argv[i];
            else throw std::runtime_error("unknown argument " + a);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "moovex-genmovie: %s\n", e.what());
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr,
                     "usage: moovex-genmovie OUT [--frames N] [--per-chunk K] [--gop G] [--bframes] [--sdtp] "
                     "[--audio] [--audio-rate HZ] [--edit] [--fragment F] [--moov-first]\n");
        return 2;
    }
    try {
        bench::GeneratedMovie m = bench::WriteMovie(out, shape);
        // The casts match %llu whatever type uint64_t is on the platform.
        std::printf("%s: %u frames, moov %llu bytes, file %llu bytes (sparse)%s\n", out, shape.frames,
                    static_cast<unsigned long long>(m.moovSize), static_cast<unsigned long long>(m.fileSize),
                    m.usesCo64 ? ", co64" : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "moovex-genmovie: %s\n", e.what());
        return 1;
    }
    return 0;
}
