// SPDX-License-Identifier: Apache-2.0
// Version-aware readers of mvhd, tkhd and mdhd; layouts in HeaderAtoms.h.
#include "HeaderAtoms.h"

namespace QT {

namespace {

// The version byte and the ctime, mtime pair at payload byte 4, into
// outFields; returns how far version 1 moves the field after them (8 bytes).
uint64_t ReadVersionAndTimes(ByteSpan inPayload, VersionedHeaderFields& outFields) {
    outFields.present = true;
    outFields.version = inPayload.U8Or(0, 0);
    if (outFields.version == 1) {
        outFields.creationTime = inPayload.U64Or(4, 0);
        outFields.modificationTime = inPayload.U64Or(12, 0);
        return 8;
    }
    outFields.creationTime = inPayload.U32Or(4, 0);
    outFields.modificationTime = inPayload.U32Or(8, 0);
    return 0;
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
    ByteSpan p = FieldsOf(atom).Sub(8);
    const uint64_t shift = ReadVersionAndTimes(p, h);
    const bool wide = h.version == 1;
    h.timeScale = p.U32Or(12 + shift, 0);
    h.duration = ReadDuration(p, 16 + shift, wide);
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
    const uint64_t shift = ReadVersionAndTimes(p, h);
    const bool wide = h.version == 1;
    h.flags = p.U32Or(0, 0) & 0x00FFFFFFu;
    h.trackId = p.U32Or(12 + shift, 0);
    h.duration = ReadDuration(p, 20 + shift, wide);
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
    const uint64_t shift = ReadVersionAndTimes(p, h);
    const bool wide = h.version == 1;
    h.timeScale = p.U32Or(12 + shift, 0);
    h.duration = ReadDuration(p, 16 + shift, wide);
    h.language = p.U16Or(wide ? 32 : 20, 0);
    return h;
}

}  // namespace QT
