// SPDX-License-Identifier: Apache-2.0
// Version-aware readers of mvhd, tkhd and mdhd; layouts in HeaderAtoms.h.
#include "HeaderAtoms.h"

namespace QT {

namespace {

// The ctime, mtime pair at payload byte 4, and how far the version moves the
// fields after it.
struct VersionedTimes {
    uint64_t creation = 0;
    uint64_t modification = 0;
    uint64_t shift = 0;  // 0 for version 0, the bytes version 1 adds before the next field
};

VersionedTimes ReadTimes(ByteSpan inPayload, bool inWide) {
    VersionedTimes t;
    if (inWide) {
        t.creation = inPayload.U64Or(4, 0);
        t.modification = inPayload.U64Or(12, 0);
        t.shift = 8;
    } else {
        t.creation = inPayload.U32Or(4, 0);
        t.modification = inPayload.U32Or(8, 0);
    }
    return t;
}

// A duration of 32 or 64 bits at inOffset.
uint64_t ReadDuration(ByteSpan inPayload, uint64_t inOffset, bool inWide) {
    return inWide ? inPayload.U64Or(inOffset, 0) : inPayload.U32Or(inOffset, 0);
}

}  // namespace

MovieHeaderFields ReadMovieHeader(ByteSpan inMoov, const uint8_t* inFirstByte) {
    MovieHeaderFields h;
    ByteSpan atom = inMoov.From(inFirstByte);
    if (atom.Size() < 8) return h;
    ByteSpan p = atom.Sub(8);
    h.present = true;
    h.version = p.U8Or(0, 0);
    const bool wide = h.version == 1;
    VersionedTimes t = ReadTimes(p, wide);
    h.creationTime = t.creation;
    h.modificationTime = t.modification;
    h.timeScale = p.U32Or(12 + t.shift, 0);
    h.duration = ReadDuration(p, 16 + t.shift, wide);
    // The duration itself grows by 4 bytes in version 1.
    const uint64_t after = wide ? 12 : 0;
    h.preferredRate = p.U32Or(20 + after, 0);
    h.preferredVolume = p.I16Or(24 + after, 0);
    h.posterTime = p.U32Or(80 + after, 0);
    h.nextTrackId = p.U32Or(96 + after, 0);
    return h;
}

TrackHeaderFields ReadTrackHeader(ByteSpan inMoov, const uint8_t* inPayload) {
    TrackHeaderFields h;
    ByteSpan p = inMoov.From(inPayload);
    if (p.Empty()) return h;
    h.present = true;
    h.version = p.U8Or(0, 0);
    h.flags = p.U32Or(0, 0) & 0x00FFFFFFu;
    const bool wide = h.version == 1;
    VersionedTimes t = ReadTimes(p, wide);
    h.creationTime = t.creation;
    h.modificationTime = t.modification;
    h.trackId = p.U32Or(12 + t.shift, 0);
    h.duration = ReadDuration(p, 20 + t.shift, wide);
    const uint64_t after = wide ? 12 : 0;
    h.layer = p.I16Or(32 + after, 0);
    h.alternateGroup = p.I16Or(34 + after, 0);
    h.volume = p.I16Or(36 + after, 0);
    h.matrix = p.Sub(40 + after, 36);
    h.width = p.U32Or(76 + after, 0);
    h.height = p.U32Or(80 + after, 0);
    return h;
}

MediaHeaderFields ReadMediaHeader(ByteSpan inMoov, const uint8_t* inPayload) {
    MediaHeaderFields h;
    ByteSpan p = inMoov.From(inPayload);
    if (p.Empty()) return h;
    h.present = true;
    h.version = p.U8Or(0, 0);
    const bool wide = h.version == 1;
    VersionedTimes t = ReadTimes(p, wide);
    h.creationTime = t.creation;
    h.modificationTime = t.modification;
    h.timeScale = p.U32Or(12 + t.shift, 0);
    h.duration = ReadDuration(p, 16 + t.shift, wide);
    h.language = p.U16Or(wide ? 32 : 20, 0);
    return h;
}

}  // namespace QT
