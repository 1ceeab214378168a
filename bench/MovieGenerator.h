// SPDX-License-Identifier: Apache-2.0
// Writes large, realistically shaped movie files quickly, for benchmarks:
// one video track (and optionally one PCM sound track) whose media data is
// left as a hole in a sparse file, so that a movie of millions of frames
// costs little disk.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct MovieShape {
    uint32_t frames = 10000;      // video frames
    uint32_t framesPerChunk = 1;  // video frames per chunk
    uint32_t gop = 25;            // a key frame every `gop` frames
    bool bframes = false;         // IPBB... with composition offsets (ctts)
    bool sdtp = false;            // sample dependency flags
    bool audio = false;           // a 16-bit stereo PCM track, chunks interleaved
    uint32_t audioRate = 48000;   // its rate, a multiple of 25 Hz: a sound frame is a sample,
                                  // so frames * audioRate / 25 must fit in 32 bits
    bool edit = false;            // one edit that skips the first frame's composition shift
    uint32_t seed = 1;            // frame sizes are pseudo-random from this seed
    bool moovFirst = false;       // the moov before the mdat (as a streaming writer puts it)
    // Above 0: a fragmented movie instead. An "empty" moov (no samples in its
    // tables, an mvex with the track's defaults), then a moof and an mdat
    // (its payload a hole) per `fragmentFrames` frames, each run listing its
    // frames' sizes (and composition offsets with bframes), the first frame
    // of each fragment flagged as the key frame when the fragment starts a
    // group. Video only; sdtp, audio, edit and framesPerChunk do not apply.
    uint32_t fragmentFrames = 0;
};

struct GeneratedMovie {
    uint64_t fileSize = 0;
    uint64_t moovSize = 0;
    uint64_t mediaBytes = 0;
    bool usesCo64 = false;
    uint32_t fragments = 0;  // moof atoms written
};

// Writes the movie to `path` (replacing it). Throws std::runtime_error on I/O
// failure.
GeneratedMovie WriteMovie(const std::string& path, const MovieShape& shape);

}  // namespace bench
