// SPDX-License-Identifier: Apache-2.0
// Where the sample descriptions of an stsd atom lie.
//
// stsd (bytes from its size field): 12 number of descriptions (signed),
// 16.. the descriptions back to back, each stepped over by its own size
// (bytes 0..3, signed). A description counts only when it lies wholly inside
// the stsd atom's declared size (cut at the end of the moov bytes) and its
// size covers at least its 8-byte header; the first one that does not ends
// the walk, and no description after it can be reached.
#pragma once

#include "ByteSpan.h"

#include <cstdint>
#include <vector>

namespace QT {

// The moov offsets of the descriptions of the stsd atom at inStsd (its first
// byte; null for none), from the first, as far as the walk reaches and at
// most the declared number. Each is at least 8 bytes, so the list never has
// more entries than the stsd atom has bytes / 8.
std::vector<uint32_t> WalkSampleDescriptions(ByteSpan inMoov, const uint8_t* inStsd);

// The declared number of descriptions (stsd bytes 12..15, signed; 0 when
// the atom is absent or too short to hold it).
int32_t DeclaredSampleDescriptionCount(ByteSpan inMoov, const uint8_t* inStsd);

// Description inIndex of a list of offsets found by WalkSampleDescriptions
// (the store's, found once per movie), as far as its declared size reaches:
// constant time. Empty past the list.
inline ByteSpan SampleDescriptionAt(ByteSpan inMoov, const std::vector<uint32_t>& inOffsets, uint64_t inIndex) {
    if (inIndex >= inOffsets.size()) return ByteSpan();
    const uint32_t at = inOffsets[static_cast<size_t>(inIndex)];
    return inMoov.Sub(at, inMoov.U32Or(at, 0));
}

}  // namespace QT
