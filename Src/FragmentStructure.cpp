// SPDX-License-Identifier: Apache-2.0
// Layouts (atom bytes from the size field; big-endian):
//   saiz: 8 version, 9..11 flags; with flag 1: aux info type and parameter
//         (32 each); then default sample info size (8), sample count (32),
//         and without a default size one size (8) per sample
//   saio: 8 version, 9..11 flags; with flag 1: aux info type and
//         parameter; then entry count (32) and offsets (32, or 64 in
//         version 1), relative to the traf's base data offset
#include "FragmentStructure.h"

#include "AtomChildren.h"

namespace QT {

namespace {

constexpr FourCC kKept[] = {MakeFourCC("sbgp"), MakeFourCC("sgpd"), MakeFourCC("subs"),
                            MakeFourCC("senc"), MakeFourCC("saiz"), MakeFourCC("saio")};

// The bytes saiz and saio select: one offset, all samples' information
// back to back from it. Left to us: several offsets (one per run) are not
// gathered; such a traf's information is read from its senc.
void KeepAuxInfo(ByteSpan inTraf, ByteSpan inMoof, uint64_t inMoofPosition, uint64_t inBaseOffset,
                 FragmentStructure& ioKept) {
    const ByteSpan saiz = FindChild(inTraf, MakeFourCC("saiz"));
    const ByteSpan saio = FindChild(inTraf, MakeFourCC("saio"));
    if (saiz.Empty() || saio.Empty()) return;
    uint64_t pos = 12 + ((saiz.U32Or(8, 0) & 1) ? 8 : 0);
    const uint8_t defaultSize = saiz.U8Or(pos, 0);
    const uint32_t count = saiz.U32Or(pos + 1, 0);
    uint64_t total = 0;
    if (defaultSize != 0) {
        total = uint64_t{defaultSize} * count;
    } else {
        if (!saiz.Has(pos + 5, count)) return;
        for (uint32_t i = 0; i < count; ++i) total += *saiz.U8(pos + 5 + i);
    }
    const uint8_t version = saio.U8Or(8, 0);
    pos = 12 + ((saio.U32Or(8, 0) & 1) ? 8 : 0);
    if (saio.U32Or(pos, 0) != 1) return;
    const auto offset = version == 1 ? saio.U64(pos + 4) : std::optional<uint64_t>(saio.U32(pos + 4));
    if (!offset || *offset > UINT64_MAX - inBaseOffset) return;
    const uint64_t start = inBaseOffset + *offset;
    if (start < inMoofPosition || !inMoof.Has(start - inMoofPosition, total)) return;
    const ByteSpan bytes = inMoof.Sub(start - inMoofPosition, total);
    ioKept.auxInfo.assign(bytes.Data(), bytes.Data() + bytes.Size());
}

}  // namespace

bool IsKeptFragmentAtom(FourCC inType) {
    for (FourCC t : kKept)
        if (t == inType) return true;
    return false;
}

void KeepFragmentStructure(ByteSpan inTraf, ByteSpan inMoof, uint64_t inMoofPosition, uint64_t inBaseOffset,
                           size_t inFirstSample, TrackAtoms& ioRecord) {
    if (ioRecord.fragments.size() <= inFirstSample) return;
    FragmentStructure kept;
    ForEachChild(inTraf, 8, [&](FourCC inType, ByteSpan inChild) {
        if (!IsKeptFragmentAtom(inType)) return true;
        // Kept in the 8-byte header form (the child is seen in it, whatever
        // its own form): a size that counts the header, the type, the payload.
        const uint64_t size = inChild.Size();
        for (int shift = 24; shift >= 0; shift -= 8) kept.atoms.push_back(static_cast<uint8_t>(size >> shift));
        for (int shift = 24; shift >= 0; shift -= 8) kept.atoms.push_back(static_cast<uint8_t>(inType >> shift));
        const ByteSpan payload = inChild.Sub(8);
        kept.atoms.insert(kept.atoms.end(), payload.Data(), payload.Data() + payload.Size());
        return true;
    });
    if (kept.atoms.empty()) return;
    kept.firstSample = inFirstSample;
    kept.sampleCount = ioRecord.fragments.size() - inFirstSample;
    KeepAuxInfo(inTraf, inMoof, inMoofPosition, inBaseOffset, kept);
    ioRecord.fragmentStructure.push_back(std::move(kept));
}

void DropFragmentStructure(TrackAtoms& ioRecord, size_t inSampleCount) {
    while (!ioRecord.fragmentStructure.empty() && ioRecord.fragmentStructure.back().firstSample >= inSampleCount)
        ioRecord.fragmentStructure.pop_back();
}

}  // namespace QT
