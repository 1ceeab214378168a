// SPDX-License-Identifier: Apache-2.0
// Track references.
//
//   tref (a child of trak): children back to back, each
//     0 size, 4 reference type ('chap', 'tmcd', 'hint', 'cdsc', ...),
//     8.. track IDs, 32 bits each, (size - 8) / 4 of them
#include "AtomChildren.h"
#include "TrackStructure.h"

namespace QT {

void ReadTrackReferences(ByteSpan inTrak, TrackReferenceList& outReferences) {
    outReferences.clear();
    const ByteSpan tref = FindChild(inTrak, MakeFourCC("tref"));
    ForEachChild(tref, 8, [&](FourCC inType, ByteSpan inChild) {
        TrackReference reference;
        reference.type = inType;
        // Whole IDs only; a trailing 1 to 3 bytes is no ID.
        const uint64_t count = (inChild.Size() - 8) / 4;
        reference.trackIds.reserve(count);
        for (uint64_t i = 0; i < count; ++i) reference.trackIds.push_back(*inChild.U32(8 + 4 * i));
        outReferences.push_back(std::move(reference));
        return true;
    });
}

bool IsChapterTrackId(const QTMooVAtom& inStore, uint64_t inSelf, uint32_t inTrackId) {
    if (inTrackId == 0) return false;
    constexpr FourCC kChap = MakeFourCC("chap");
    const ByteSpan moov(inStore.GetMoovData(), inStore.GetMoovSize());
    for (uint64_t i = 0; i < inStore.GetTrackCount(); ++i) {
        if (i == inSelf) continue;
        const ByteSpan tref = FindChild(TrakAtom(moov, inStore.GetTrackAtoms(i)), MakeFourCC("tref"));
        bool found = false;
        ForEachChild(tref, 8, [&](FourCC inType, ByteSpan inChild) {
            if (inType != kChap) return true;
            for (uint64_t k = 8; k + 4 <= inChild.Size() && !found; k += 4) found = *inChild.U32(k) == inTrackId;
            return !found;
        });
        if (found) return true;
    }
    return false;
}

}  // namespace QT
