// SPDX-License-Identifier: Apache-2.0
// One elst entry, read by the atom's version:
//   version 0 (12 bytes): 0 segment duration u32 (movie scale), 4 media time i32, 8 rate 16.16
//   version 1 (20 bytes): 0 segment duration u64, 8 media time i64, 16 rate 16.16
// A media time of -1 marks an empty edit. An entry that does not lie wholly
// inside the moov bytes reads as zeros.
#pragma once

#include "ByteSpan.h"

#include <cstdint>

namespace QT {

struct EditEntry {
    uint64_t segmentDuration = 0;  // movie time scale
    int64_t mediaTime = 0;         // media time scale; -1 for an empty edit
    uint32_t rate = 0;             // 16.16 fixed point (0x00010000 is 1.0)
};

inline constexpr uint32_t kEditRate1 = 0x00010000;

// Bytes of one entry for an elst of inVersion (any version but 1 has the
// version-0 layout).
inline constexpr uint64_t EditEntrySize(uint8_t inVersion) noexcept { return inVersion == 1 ? 20 : 12; }

inline EditEntry ReadEditEntry(ByteSpan inMoov, const uint8_t* inEntry, uint8_t inVersion) noexcept {
    EditEntry e;
    ByteSpan b = inMoov.From(inEntry);
    if (!b.Has(0, EditEntrySize(inVersion))) return e;
    if (inVersion == 1) {
        e.segmentDuration = ByteSpan::LoadU64(b.Data());
        e.mediaTime = static_cast<int64_t>(ByteSpan::LoadU64(b.Data() + 8));
        e.rate = ByteSpan::LoadU32(b.Data() + 16);
    } else {
        e.segmentDuration = ByteSpan::LoadU32(b.Data());
        e.mediaTime = static_cast<int32_t>(ByteSpan::LoadU32(b.Data() + 4));
        e.rate = ByteSpan::LoadU32(b.Data() + 8);
    }
    return e;
}

}  // namespace QT
