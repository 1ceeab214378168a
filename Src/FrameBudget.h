// SPDX-License-Identifier: Apache-2.0
// The work budget of a movie: the frames that have no table entry of their
// own in the moov bytes.
//
// Most frames cost the moov bytes an entry each: a listed size in stsz, or a
// chunk offset when a chunk holds one frame. A track with one common sample
// size (stsz bytes 12..15 not 0) and several frames to a chunk does not:
// 20 bytes of stts, stsz and stsc declare 2^32 frames in one chunk, and
// every track of a movie can do the same. Such frames are bounded per movie
// by what the file can hold:
//
//   the frames after the first of each chunk, each counted at the common
//   size, summed over the tracks of the movie, must fit in the file's length.
//
// Tracks are charged in track order. A track whose frames fit in what the
// tracks before it left is granted them all. One that does not fit, in a
// cut file (frames that end past the file's end, a frame's bytes being the
// description's for sound counted in sample frames), is granted its samples
// up to the first such frame when those fit, and is charged for them: every
// walk of the track ends there, as at the end of the file's data. Any other
// track that does not fit is refused whole (the frame index answers
// kIncompleteSampleTableError) and takes nothing, so a track after it can
// still be granted. The rule is the same for every media type, so any walk
// that delivers samples one by one (the frame index, a sample table, the
// audio runs) shares the one budget of its movie.
//
// So asking every track for every frame delivers at most one frame per chunk
// entry plus one per byte of the file: O(moov bytes + file length) in all.
// A real track's frames lie in the file, so a well-formed movie fits;
// frames that all have table entries of their own are never charged.
//
// The file's length is the one the parse was given, and the budget trusts
// it: a host that reports more bytes than its data holds widens the budget
// by as much. Where the data's end can be found, the opens find it first
// (the C interface's reader open reads the last byte of the size it is told).
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"

#include <cstdint>
#include <vector>

namespace QT {

// The bytes that inFrames frames of the common size inCommonSize take from
// the budget. A size of 0 counts as 1 byte: a frame of no bytes still costs a
// delivery, so frames of size 0 are bounded by the file's length too.
constexpr uint64_t UnlistedFrameBytes(uint64_t inFrames, uint32_t inCommonSize) noexcept {
    return inFrames * (inCommonSize ? inCommonSize : 1u);  // below 2^32 * 2^32: never wraps
}

// What one track asks of the budget: its frames without a table entry of
// their own, at its common size (UnlistedFrameBytes). 0 for listed sizes,
// for direct mode (one common size, one stsc entry, a chunk per sample), and
// for a track the frame index refuses on its own tables (fewer stsz sizes
// than stts samples, or no stsc entry), which delivers nothing. Reads each
// table entry at most once.
uint64_t UnlistedFrameCost(const TrackAtoms& inRecord, ByteSpan inMoov);

// The grants of a movie's tracks, in track order, against a file of
// inFileLength bytes: UINT64_MAX for a track granted whole, 0 for a refused
// one, else the number of its first sample (as stts counts them) that is not
// granted.
// inDescriptions: the offsets of each track's sample descriptions (the
// store's), from which sound counted in sample frames takes a frame's bytes.
std::vector<uint64_t> GrantUnlistedFrames(const TrackList& inTracks, ByteSpan inMoov,
                                          const std::vector<std::vector<uint32_t>>& inDescriptions,
                                          uint64_t inFileLength);

}  // namespace QT
