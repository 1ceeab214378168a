// SPDX-License-Identifier: Apache-2.0
// Walks over the children of one atom, bounded by that atom's bytes: the
// readers of track structure (references, sample groups, protection,
// chapters) find their atoms with these, starting from the track record.
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"
#include "QTTypes.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace QT {

// The atoms that lie back to back in inRegion from inFrom: inVisit(type,
// atom) for each, atom being its bytes as far as its declared length
// reaches, seen in the 8-byte header form (FieldsOf: an atom in the 64-bit
// form is seen from 8 bytes in, so its fields and children lie where the
// 8-byte form has them). The walk ends at a header that does not fit, a
// length below its header's, or an atom that runs past the region (not
// visited). A visitor that returns false ends the walk.
template <class Visit>
void ForEachChild(ByteSpan inRegion, uint64_t inFrom, Visit&& inVisit) {
    uint64_t pos = inFrom;
    while (inRegion.Has(pos, 8)) {
        const std::optional<AtomHeader> atom = ReadAtomHeader(inRegion, pos);
        if (!atom || atom->length < atom->headerSize || !inRegion.Has(pos, atom->length)) return;
        if (!inVisit(atom->type, FieldsOf(inRegion.Sub(pos, atom->length)))) return;
        pos += atom->length;
    }
}

// The first child of inType among the children of inAtom (its bytes from
// the size field; children start at inFirstChild, 8 for a plain atom, 12
// for a full atom); empty when there is none.
inline ByteSpan FindChild(ByteSpan inAtom, FourCC inType, uint64_t inFirstChild = 8) {
    ByteSpan found;
    ForEachChild(inAtom, inFirstChild, [&](FourCC inChildType, ByteSpan inChild) {
        if (inChildType != inType) return true;
        found = inChild;
        return false;
    });
    return found;
}

// Follows a path of plain atoms down from inAtom: FindPath(trak, {"mdia",
// "minf", "stbl"}); empty when a step is missing.
inline ByteSpan FindPath(ByteSpan inAtom, std::initializer_list<FourCC> inPath) {
    ByteSpan at = inAtom;
    for (FourCC type : inPath) {
        at = FindChild(at, type);
        if (at.Empty()) break;
    }
    return at;
}

// The trak atom of a track record, as the track walk found it (atoms may
// stand before its tkhd), in the 8-byte header form as ForEachChild hands
// atoms out. Empty without one.
inline ByteSpan TrakAtom(ByteSpan inMoov, const TrackAtoms& inRecord) {
    const AtomView trak(inMoov, inRecord.trak);
    if (!inRecord.trak || trak.Type() != MakeFourCC("trak")) return ByteSpan();
    return trak.Body();
}

// Bytes 12.. of a full atom seen from its size field: its payload after the
// version and flags.
inline ByteSpan FullAtomPayload(ByteSpan inAtom) { return inAtom.Sub(12); }

// A zero-ended string from inBytes at inOffset (to the first zero byte or
// the end); outNext receives the offset after its zero byte.
inline std::string ZeroEndedString(ByteSpan inBytes, uint64_t inOffset, uint64_t* outNext = nullptr) {
    std::string s;
    uint64_t i = inOffset;
    for (; i < inBytes.Size(); ++i) {
        const uint8_t c = *inBytes.U8(i);
        if (c == 0) break;
        s.push_back(static_cast<char>(c));
    }
    if (outNext) *outNext = i < inBytes.Size() ? i + 1 : i;
    return s;
}

}  // namespace QT
