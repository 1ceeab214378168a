// SPDX-License-Identifier: Apache-2.0
// Readers for the three header atoms whose layout depends on their version:
// mvhd, tkhd and mdhd. Version 1 widens the creation and modification times
// and the duration to 64 bits and moves every later field; any other version
// is read with the version-0 layout, as a reader that knows only version 0
// always did. Fields that lie beyond the moov bytes read as 0.
//
// Layouts (payload bytes, counted from the version byte; big-endian):
//   mvhd v0: 4 ctime, 8 mtime, 12 time scale, 16 duration, 20 rate 16.16,
//            24 volume 8.8, 36..71 matrix, 72 preview time, 76 preview
//            duration, 80 poster time, 84 selection time, 88 selection
//            duration, 92 current time, 96 next track ID
//   mvhd v1: 4 ctime 64, 12 mtime 64, 20 time scale, 24 duration 64,
//            32 rate, 36 volume, 48..83 matrix, then as v0 from 84
//            (poster time at 92, next track ID at 108)
//   tkhd v0: 3 flags, 4 ctime, 8 mtime, 12 track ID, 20 duration, 32 layer,
//            34 alternate group, 36 volume 8.8, 40..75 matrix, 76 width 16.16,
//            80 height 16.16
//   tkhd v1: 4 ctime 64, 12 mtime 64, 20 track ID, 28 duration 64, 44 layer,
//            46 alternate group, 48 volume, 52..87 matrix, 88 width, 92 height
//   mdhd v0: 4 ctime, 8 mtime, 12 time scale, 16 duration, 20 language
//   mdhd v1: 4 ctime 64, 12 mtime 64, 20 time scale, 24 duration 64,
//            32 language
#pragma once

#include "ByteSpan.h"

#include <cstdint>
#include <limits>

namespace QT {

// A 64-bit value for a 32-bit slot: values that do not fit are held at the
// largest 32-bit value rather than wrapped, so a long duration never reads
// as a short one.
inline uint32_t SaturateTo32(uint64_t inValue) noexcept {
    return inValue > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(inValue);
}

// inValue units of time scale inFrom in time scale inTo, rounded up, so that
// a duration converted covers what it measured; inValue itself when the
// scales are equal or inFrom is 0, and held at the largest value rather than
// wrapped.
inline uint64_t CoveringTime(uint64_t inValue, uint32_t inFrom, uint32_t inTo) noexcept {
    if (inFrom == inTo || inFrom == 0) return inValue;
    const uint64_t q = inValue / inFrom, r = inValue % inFrom;
    const uint64_t part = (r * inTo + inFrom - 1) / inFrom;  // r < 2^32 and inTo < 2^32: no overflow
    if (inTo != 0 && q > (std::numeric_limits<uint64_t>::max() - part) / inTo)
        return std::numeric_limits<uint64_t>::max();
    return q * inTo + part;
}

// What the three headers share: the version byte, then the creation and
// modification times (seconds since 1904-01-01) of the version's width.
struct VersionedHeaderFields {
    bool present = false;
    uint8_t version = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
};

struct MovieHeaderFields : VersionedHeaderFields {
    uint32_t timeScale = 0;
    uint64_t duration = 0;        // movie time scale
    uint32_t preferredRate = 0;   // 16.16
    int16_t preferredVolume = 0;  // 8.8
    uint32_t posterTime = 0;
    uint32_t nextTrackId = 0;
};

struct TrackHeaderFields : VersionedHeaderFields {
    uint32_t flags = 0;  // 24 bits; bit 0 enabled
    uint32_t trackId = 0;
    uint64_t duration = 0;  // movie time scale
    int16_t layer = 0;
    int16_t alternateGroup = 0;
    int16_t volume = 0;   // 8.8
    ByteSpan matrix;      // the 36 matrix bytes (a b u c d v x y w)
    uint32_t width = 0;   // 16.16
    uint32_t height = 0;  // 16.16
};

struct MediaHeaderFields : VersionedHeaderFields {
    uint32_t timeScale = 0;
    uint64_t duration = 0;  // media time scale
    uint16_t language = 0;  // packed ISO 639-2/T, or a Macintosh code below 0x400
};

// inFirstByte: the mvhd atom's first byte (its size field).
MovieHeaderFields ReadMovieHeader(ByteSpan inMoov, const uint8_t* inFirstByte);
// inPayload: the tkhd / mdhd payload (the version byte), as the track records keep them.
TrackHeaderFields ReadTrackHeader(ByteSpan inMoov, const uint8_t* inPayload);
MediaHeaderFields ReadMediaHeader(ByteSpan inMoov, const uint8_t* inPayload);

}  // namespace QT
