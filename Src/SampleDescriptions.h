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

// Where a description's own fields end and its extension atoms begin. Each
// takes the description's bytes (from its size field, as far as its declared
// size reaches); a start at or past the end means no extensions.

// Video (bytes from the size field): 82 depth, 84 color table ID; the
// extension atoms follow the fixed part at 86, or the color table that a
// table ID of 0 puts there (InlineColorTable).
uint64_t VideoExtensionsStart(ByteSpan inDescription);

// The color table that a video description of 1, 2, 4 or 8 bits per pixel
// (depth & 0x1F; 0x20 is the grey flag) with a color table ID of 0 holds at
// byte 86, as QuickTime lays it out for palette video: 0 seed (32), 4 flags
// (16), 6 size (16: the number of entries - 1), 8.. entries of 8 bytes
// (value, red, green, blue, 16 bits each). Empty when the description has no
// such table or the table does not lie wholly inside it.
ByteSpan InlineColorTable(ByteSpan inDescription);

// Sound: the version-2 layout, recognised by its markers (an entry of at
// least 56 bytes with 24..25 = 3, 26..27 = 16, 30..31 = 0, 32..35 =
// 0x00010000 and 52..55 = 0x7F000000). Every other entry has the
// version-0/1 layout.
bool IsSoundDescriptionV2(ByteSpan inEntry);

// Sound: the first byte after the entry's own fields, by its version: 72 for
// the version-2 layout, else by the version at 16..17: 36 (version 0, whose
// fields end with the rate at 32..35), 52 (version 1, four 32-bit packet
// fields more) or 72 (a version-2 entry without the markers). 0 for any
// other version: its fields cannot be stepped over.
uint64_t SoundExtensionsStart(ByteSpan inEntry);

}  // namespace QT
