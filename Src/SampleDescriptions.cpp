// SPDX-License-Identifier: Apache-2.0
// The sample descriptions of each track, found once per store.
#include "SampleDescriptions.h"

#include "QTMooVAtom.h"

#include <mutex>
#include <utility>

namespace QT {

int32_t DeclaredSampleDescriptionCount(ByteSpan inMoov, const uint8_t* inStsd) {
    return AtomView(inMoov, inStsd).Bytes().I32Or(12, 0);
}

std::vector<uint32_t> WalkSampleDescriptions(ByteSpan inMoov, const uint8_t* inStsd) {
    std::vector<uint32_t> offsets;
    const AtomView stsd(inMoov, inStsd);
    const int32_t declared = DeclaredSampleDescriptionCount(inMoov, inStsd);
    const ByteSpan body = stsd.Body();
    uint64_t pos = 16;
    for (int32_t i = 0; i < declared; ++i) {
        const int32_t size = body.I32Or(pos, 0);
        if (size < 8 || !body.Has(pos, static_cast<uint32_t>(size))) break;
        offsets.push_back(static_cast<uint32_t>(body.PointerAt(pos) - inMoov.Data()));  // moov bytes < 2^32
        pos += static_cast<uint32_t>(size);
    }
    return offsets;
}

namespace {

constexpr uint64_t kVideoFixedPart = 86;
constexpr uint64_t kColorTableHeader = 8;
constexpr uint64_t kColorTableEntry = 8;

bool IsClutAtomAfterFixedPart(ByteSpan inDescription) {
    return inDescription.U16Or(84, 1) == 0 && inDescription.U32Or(90, 0) == MakeFourCC("clut");
}

// A table ID of 0 on a description of 1, 2, 4 or 8 bits per pixel, the grey
// flag (0x20) aside: the palette's colors follow the fixed part.
bool HasInlineColorTable(ByteSpan inDescription) {
    const uint16_t bits = inDescription.U16Or(82, 0) & 0x1F;
    return (bits == 1 || bits == 2 || bits == 4 || bits == 8) && inDescription.U16Or(84, 1) == 0 &&
           !IsClutAtomAfterFixedPart(inDescription);
}

}  // namespace

// A color table ID of 0 followed by a 'clut' atom (its size at 86, its type
// at 90) puts the extensions after that atom; a palette description puts
// them after its inline table. A table that runs past the description's end
// leaves nothing after it to locate.
uint64_t VideoExtensionsStart(ByteSpan inDescription) {
    if (IsClutAtomAfterFixedPart(inDescription)) return kVideoFixedPart + inDescription.U32Or(86, 0);
    if (!HasInlineColorTable(inDescription)) return kVideoFixedPart;
    const ByteSpan table = InlineColorTable(inDescription);
    return table.Empty() ? inDescription.Size() : kVideoFixedPart + table.Size();
}

ByteSpan InlineColorTable(ByteSpan inDescription) {
    if (!HasInlineColorTable(inDescription)) return ByteSpan();
    const auto lastEntry = inDescription.U16(kVideoFixedPart + 6);
    if (!lastEntry) return ByteSpan();
    const uint64_t size = kColorTableHeader + (uint64_t{*lastEntry} + 1) * kColorTableEntry;
    if (!inDescription.Has(kVideoFixedPart, size)) return ByteSpan();
    return inDescription.Sub(kVideoFixedPart, size);
}

bool IsSoundDescriptionV2(ByteSpan inEntry) {
    if (inEntry.Size() < 56) return false;
    return inEntry.U16Or(30, 1) == 0 && inEntry.I16Or(26, 0) == 16 && inEntry.I16Or(24, 0) == 3 &&
           inEntry.U32Or(32, 0) == 0x00010000 && inEntry.U32Or(52, 0) == 0x7F000000;
}

uint64_t SoundExtensionsStart(ByteSpan inEntry) {
    if (IsSoundDescriptionV2(inEntry)) return 72;
    switch (inEntry.U16Or(16, 0)) {
        case 0: return 36;
        case 1: return 52;
        case 2: return 72;
        default: return 0;
    }
}

// One walk per track, on the first question about any of them: O(stsd
// bytes) for the whole movie, after which each lookup is an index.
const std::vector<uint32_t>& QTMooVAtom::SampleDescriptionOffsets(uint64_t inTrackIndex) const {
    std::call_once(mDescriptionsOnce, [this] {
        const ByteSpan moov(GetMoovData(), mMoovSize);
        // Built aside and moved in: an allocation failure leaves the member
        // empty, and call_once lets the next question try again.
        std::vector<std::vector<uint32_t>> offsets;
        offsets.reserve(mTracks.size());
        for (const TrackAtoms& track : mTracks) offsets.push_back(WalkSampleDescriptions(moov, track.stsd));
        mDescriptionOffsets = std::move(offsets);
    });
    static const std::vector<uint32_t> kNone;
    return inTrackIndex < mDescriptionOffsets.size() ? mDescriptionOffsets[inTrackIndex] : kNone;
}

}  // namespace QT
