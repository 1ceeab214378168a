// SPDX-License-Identifier: Apache-2.0
// Segmented movies (IMoovexSegments): the initialisation segment's moov,
// kept once, and each media segment read into a movie of its own over a
// copy of it, whose track records receive that segment's fragments.
#pragma once

#include "ByteSpan.h"
#include "IMoovexSegments.h"
#include "QTMooVAtom.h"

#include <cstdint>
#include <vector>

namespace QT {

class Moovex;

// A segment index (sidx, its whole bytes from the size field) that starts
// at inPosition: false when its fields or references do not fit its bytes,
// or its offsets would pass 2^64.
bool ReadSegmentIndex(ByteSpan inSidx, uint64_t inPosition, SegmentIndex& outIndex);
// The tfra entries of an mfra (its whole bytes) appended to ioPoints: false
// when a tfra's entries do not fit its bytes (the tfras before it are kept).
bool ReadMovieFragmentRandomAccess(ByteSpan inMfra, RandomAccessList& ioPoints);

class SegmentSequence {
public:
    int32_t ParseInit(ByteSpan inBytes, QTMovieRef& outMovie);
    int32_t ParseMedia(ByteSpan inBytes, uint64_t inPosition, MediaSegmentInfo& outInfo, QTMovieRef& outSegment);

private:
    QTMooVAtomRef mInit;                    // the initialisation segment's store: its moov bytes
    std::vector<uint64_t> mNextDecodeTime;  // per track: where a segment without tfdt goes on
};

// The interface object for a parser: it holds a reference to the parser and
// works on the parser's segment sequence.
IMoovexSegments* MakeSegmentsInterface(Moovex* inParser);

}  // namespace QT
