// SPDX-License-Identifier: Apache-2.0
// Protected content, without keys. Layouts (atom bytes from the size field;
// big-endian):
//   sinf (a child of an 'encv', 'enca'... description): frma, schm, schi
//   frma: 8 original format
//   schm: 8 version, 9..11 flags, 12 scheme type, 16 scheme version; with
//         flag 1 the scheme URI (zero-ended)
//   schi: tenc: 8 version, 12 reserved; 13 (version 1 and later) crypt
//         and skip byte blocks (4 bits each), 14 is protected, 15 per-sample
//         IV size, 16..31 default KID; with is protected 1 and IV size 0:
//         32 constant IV size, then the constant IV
//   seig (a sample group entry): 0 reserved, 1 crypt and skip byte blocks,
//         2 is protected, 3 per-sample IV size, 4..19 KID; with IV size 0:
//         20 constant IV size, then the constant IV
//   senc: 8 version, 9..11 flags (2: subsamples present), 12 sample count,
//         then per sample its IV (of the sample's IV size) and, with flag 2,
//         a subsample count (16) and per subsample its clear bytes (16) and
//         protected bytes (32)
//   saiz/saio: the same per-sample records, as sample auxiliary information
//         (FragmentStructure.cpp keeps the bytes a fragment's saio points at)
//   pssh: 8 version, 12..27 system ID; version 1: KID count (32) and KIDs
//         (16 bytes each); then the data size (32) and the data
#include "AtomChildren.h"
#include "QTMovieStructure.h"
#include "QTTrackInfo.h"
#include "TrackStructure.h"

#include <algorithm>
#include <cstring>

namespace QT {

namespace {

constexpr FourCC kSinf = MakeFourCC("sinf");
constexpr FourCC kSenc = MakeFourCC("senc");
constexpr uint32_t kSubsamplesPresent = 0x2;

// The defaults that apply to one sample: tenc's, or its seig entry's.
struct Defaults {
    bool isProtected = false;
    uint8_t ivSize = 0;
    uint8_t kid[16] = {};
    uint8_t constantIvSize = 0;
    uint8_t constantIv[16] = {};
    uint8_t cryptByteBlock = 0;
    uint8_t skipByteBlock = 0;
};

// The fields tenc (from byte 12) and seig (from byte 0) share.
bool ReadDefaults(ByteSpan inFields, bool inPattern, Defaults& outDefaults) {
    if (!inFields.Has(0, 20)) return false;
    Defaults d;
    if (inPattern) {
        d.cryptByteBlock = *inFields.U8(1) >> 4;
        d.skipByteBlock = *inFields.U8(1) & 0x0F;
    }
    d.isProtected = *inFields.U8(2) != 0;
    d.ivSize = std::min<uint8_t>(*inFields.U8(3), 16);
    std::memcpy(d.kid, inFields.Data() + 4, 16);
    if (d.isProtected && d.ivSize == 0) {
        const uint8_t size = std::min<uint8_t>(inFields.U8Or(20, 0), 16);
        if (inFields.Has(21, size)) {
            d.constantIvSize = size;
            if (size) std::memcpy(d.constantIv, inFields.Data() + 21, size);
        }
    }
    outDefaults = d;
    return true;
}

// The per-sample records of senc (or auxiliary information) at inFrom in
// inBytes, for at most inCount samples numbered from inFirstSample.
// inHasSubsamples: each record carries a subsample map. Each record lies
// wholly inside the bytes; the first that does not ends the list.
template <class DefaultsOf>
void ReadRecords(ByteSpan inBytes, uint64_t inFrom, uint64_t inCount, bool inHasSubsamples, uint64_t inFirstSample,
                 DefaultsOf&& inDefaultsOf, SampleEncryptionList& ioList) {
    uint64_t pos = inFrom;
    for (uint64_t i = 0; i < inCount; ++i) {
        const Defaults d = inDefaultsOf(inFirstSample + i);
        SampleEncryption s;
        s.sample = inFirstSample + i;
        s.isProtected = d.isProtected;
        std::memcpy(s.kid, d.kid, 16);
        s.cryptByteBlock = d.cryptByteBlock;
        s.skipByteBlock = d.skipByteBlock;
        if (d.ivSize != 0) {
            if (!inBytes.Has(pos, d.ivSize)) return;
            s.ivSize = d.ivSize;
            std::memcpy(s.iv, inBytes.Data() + pos, d.ivSize);
            pos += d.ivSize;
        } else {
            s.ivSize = d.constantIvSize;
            std::memcpy(s.iv, d.constantIv, 16);
        }
        if (inHasSubsamples) {
            const auto count = inBytes.U16(pos);
            if (!count || !inBytes.Has(pos + 2, uint64_t{*count} * 6)) return;
            pos += 2;
            s.subsamples.reserve(*count);
            for (uint16_t k = 0; k < *count; ++k, pos += 6)
                s.subsamples.push_back({*inBytes.U16(pos), *inBytes.U32(pos + 2)});
        }
        ioList.push_back(std::move(s));
    }
}

// A 'seig' entry's defaults, or the track's when the sample has none.
class SampleDefaults {
public:
    SampleDefaults(const Defaults& inTrack, const SampleGroupList& inGroups) : mTrack(inTrack) {
        for (const SampleGroup& g : inGroups) {
            if (g.groupingType != MakeFourCC("seig")) continue;
            mGroup = &g;
            for (const SampleGroupEntry& e : g.entries) {
                Defaults d = inTrack;
                if (!ReadDefaults(ByteSpan(e.data, e.size), true, d)) d = inTrack;
                mEntries.push_back(d);
            }
            break;
        }
    }
    // The runs lie in sample order (the moov's, then each fragment's after
    // the samples before it): a binary search finds a sample's.
    Defaults operator()(uint64_t inSample) const {
        if (!mGroup) return mTrack;
        const std::vector<SampleGroupRun>& runs = mGroup->runs;
        auto after = std::upper_bound(runs.begin(), runs.end(), inSample,
                                      [](uint64_t s, const SampleGroupRun& r) { return s < r.firstSample; });
        if (after != runs.begin()) {
            const SampleGroupRun& r = *(after - 1);
            if (inSample - r.firstSample < r.sampleCount) return Entry(r.descriptionIndex);
        }
        return Entry(mGroup->defaultDescriptionIndex);
    }

private:
    Defaults Entry(uint32_t inIndex) const {
        return inIndex >= 1 && inIndex <= mEntries.size() ? mEntries[inIndex - 1] : mTrack;
    }
    Defaults mTrack;
    const SampleGroup* mGroup = nullptr;
    std::vector<Defaults> mEntries;
};

}  // namespace

bool ReadProtectionScheme(ByteSpan inDescription, FourCC inHandler, ProtectionScheme& outScheme) {
    ExtensionAtomList atoms;
    ListExtensionAtoms(inDescription, inHandler, atoms);
    const ExtensionAtom* sinf = nullptr;
    for (const ExtensionAtom& a : atoms)
        if (a.type == kSinf && a.container == 0) {
            sinf = &a;
            break;
        }
    if (!sinf) return false;
    // The sinf's children, seen from its size field as the walk wants it.
    const ByteSpan atom = inDescription.Sub(sinf->descriptionOffset, sinf->size + 8);
    ProtectionScheme p;
    p.originalFormat = FindChild(atom, MakeFourCC("frma")).U32Or(8, 0);
    const ByteSpan schm = FindChild(atom, MakeFourCC("schm"));
    p.schemeType = schm.U32Or(12, 0);
    p.schemeVersion = schm.U32Or(16, 0);
    if (schm.U32Or(8, 0) & 1) p.schemeUri = ZeroEndedString(schm, 20);
    const ByteSpan tenc = FindChild(FindChild(atom, MakeFourCC("schi")), MakeFourCC("tenc"));
    Defaults d;
    if (ReadDefaults(tenc.Sub(12), tenc.U8Or(8, 0) >= 1, d)) {
        p.hasTrackEncryption = true;
        p.tencVersion = tenc.U8Or(8, 0);
        p.isProtected = d.isProtected;
        p.perSampleIvSize = d.ivSize;
        std::memcpy(p.kid, d.kid, 16);
        p.constantIvSize = d.constantIvSize;
        std::memcpy(p.constantIv, d.constantIv, 16);
        p.cryptByteBlock = d.cryptByteBlock;
        p.skipByteBlock = d.skipByteBlock;
    }
    outScheme = std::move(p);
    return true;
}

void ReadSampleEncryption(ByteSpan inMoov, const TrackAtoms& inRecord, const ProtectionScheme& inScheme,
                          SampleEncryptionList& outSamples) {
    outSamples.clear();
    Defaults track;
    track.isProtected = inScheme.isProtected;
    track.ivSize = inScheme.perSampleIvSize;
    std::memcpy(track.kid, inScheme.kid, 16);
    track.constantIvSize = inScheme.constantIvSize;
    std::memcpy(track.constantIv, inScheme.constantIv, 16);
    track.cryptByteBlock = inScheme.cryptByteBlock;
    track.skipByteBlock = inScheme.skipByteBlock;
    SampleGroupList groups;
    ReadSampleGroups(inMoov, inRecord, groups);
    SampleDefaults defaultsOf(track, groups);

    // The moov's own senc. Left to us: a saiz/saio of the moov without a
    // senc points at file offsets the parse does not keep the bytes of
    // (the moov's own position, or the media data); such samples are not
    // listed.
    const uint64_t moovSamples = MoovSampleCount(inMoov, inRecord);
    const ByteSpan stbl =
        FindPath(TrakAtom(inMoov, inRecord), {MakeFourCC("mdia"), MakeFourCC("minf"), MakeFourCC("stbl")});
    const ByteSpan senc = FindChild(stbl, kSenc);
    if (!senc.Empty()) {
        const uint64_t count = std::min<uint64_t>(senc.U32Or(12, 0), moovSamples);
        ReadRecords(senc, 16, count, (senc.U32Or(8, 0) & kSubsamplesPresent) != 0, 0, defaultsOf, outSamples);
    }
    for (const FragmentStructure& f : inRecord.fragmentStructure) {
        const ByteSpan atoms(f.atoms.data(), f.atoms.size());
        const uint64_t first = moovSamples + f.firstSample;
        const ByteSpan fragmentSenc = FindChild(atoms, kSenc, 0);
        if (!fragmentSenc.Empty()) {
            const uint64_t count = std::min<uint64_t>(fragmentSenc.U32Or(12, 0), f.sampleCount);
            ReadRecords(fragmentSenc, 16, count, (fragmentSenc.U32Or(8, 0) & kSubsamplesPresent) != 0, first,
                        defaultsOf, outSamples);
            continue;
        }
        // saiz/saio: a record is longer than its IV when it holds a
        // subsample map (every record of a run alike).
        const ByteSpan saiz = FindChild(atoms, MakeFourCC("saiz"), 0);
        if (saiz.Empty() || f.auxInfo.empty()) continue;
        const uint64_t pos = 12 + ((saiz.U32Or(8, 0) & 1) ? 8 : 0);
        const uint8_t defaultSize = saiz.U8Or(pos, 0);
        const uint64_t count = std::min<uint64_t>(saiz.U32Or(pos + 1, 0), f.sampleCount);
        const uint8_t firstSize = defaultSize != 0 ? defaultSize : saiz.U8Or(pos + 5, 0);
        const bool hasSubsamples = firstSize > defaultsOf(first).ivSize;
        ReadRecords(ByteSpan(f.auxInfo.data(), f.auxInfo.size()), 0, count, hasSubsamples, first, defaultsOf,
                    outSamples);
    }
}

void ReadProtectionSystems(ByteSpan inMoov, ProtectionSystemList& outSystems) {
    outSystems.clear();
    ForEachChild(AtomView(inMoov, inMoov.Data()).Body(), 8, [&](FourCC inType, ByteSpan inPssh) {
        if (inType != MakeFourCC("pssh") || !inPssh.Has(12, 16)) return true;
        ProtectionSystem p;
        p.version = *inPssh.U8(8);
        std::memcpy(p.systemId, inPssh.Data() + 12, 16);
        uint64_t pos = 28;
        if (p.version >= 1) {
            const uint32_t count = inPssh.U32Or(pos, 0);
            pos += 4;
            if (!inPssh.Has(pos, uint64_t{count} * 16)) return true;
            p.kids.resize(count);
            for (uint32_t i = 0; i < count; ++i, pos += 16) std::memcpy(p.kids[i].data(), inPssh.Data() + pos, 16);
        }
        const auto size = inPssh.U32(pos);
        if (!size || !inPssh.Has(pos + 4, *size)) return true;
        p.data = inPssh.Data() + pos + 4;
        p.size = *size;
        p.moovOffset = static_cast<uint64_t>(p.data - inMoov.Data());
        outSystems.push_back(std::move(p));
        return true;
    });
}

}  // namespace QT
