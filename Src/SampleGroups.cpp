// SPDX-License-Identifier: Apache-2.0
// Sample groups and subsamples. Layouts (atom bytes from the size field;
// big-endian):
//   sgpd: 8 version, 12 grouping type; version 1: 16 default length;
//         version 2 and later: 16 default description index; then the
//         entry count (32) and the entries; in version 1 each entry is the
//         default length long, or, when that is 0, preceded by its own
//         length (32); in versions 0 and 2 the type fixes an entry's size
//   sbgp: 8 version, 12 grouping type; version 1: 16 grouping type
//         parameter; then the entry count (32) and entries of sample count
//         and description index (32 each); in a traf an index above 0x10000
//         names entry index - 0x10000 of that traf's own sgpd
//   roll, prol: roll distance (signed 16)
//   sync: 2 reserved bits, NAL unit type (6 bits)
//   rap : leading samples known (1 bit), leading samples (7 bits)
//   alst: roll count (16), first output sample (16), roll count sample
//         offsets (32 each), then optional output/total sample pairs
//   subs: 8 version, 9..11 flags, 12 entry count; each entry a sample
//         delta (32, the 1-based sample number's step from the entry
//         before), a subsample count (16) and per subsample its size (16,
//         or 32 in version 1), priority (8), discardable (8) and codec
//         parameters (32)
#include "AtomChildren.h"
#include "TrackStructure.h"

#include <algorithm>

namespace QT {

namespace {

constexpr FourCC kSgpd = MakeFourCC("sgpd");
constexpr FourCC kSbgp = MakeFourCC("sbgp");
constexpr FourCC kSubs = MakeFourCC("subs");
constexpr uint32_t kFragmentLocalIndex = 0x10000;

// The size of an entry of inType in a version 0 or 2 sgpd, which does not
// say; 0 for a type whose layout is not known here.
uint64_t FixedEntrySize(FourCC inType) {
    switch (inType) {
        case MakeFourCC("roll"):
        case MakeFourCC("prol"): return 2;
        case MakeFourCC("sync"):
        case MakeFourCC("rap "):
        case MakeFourCC("tele"): return 1;
        default: return 0;
    }
}

SampleGroupEntry DecodeEntry(FourCC inType, ByteSpan inBytes) {
    SampleGroupEntry e;
    e.data = inBytes.Data();
    e.size = inBytes.Size();
    switch (inType) {
        case MakeFourCC("roll"):
        case MakeFourCC("prol"):
            if (auto v = inBytes.I16(0)) {
                e.rollDistance = *v;
                e.decoded = true;
            }
            break;
        case MakeFourCC("sync"):
            if (auto v = inBytes.U8(0)) {
                e.nalUnitType = *v & 0x3F;
                e.decoded = true;
            }
            break;
        case MakeFourCC("rap "):
            if (auto v = inBytes.U8(0)) {
                e.leadingSamplesKnown = (*v & 0x80) != 0;
                e.leadingSamples = *v & 0x7F;
                e.decoded = true;
            }
            break;
        case MakeFourCC("alst"):
            if (inBytes.Has(0, 4)) {
                e.rollCount = *inBytes.U16(0);
                e.firstOutputSample = *inBytes.U16(2);
                for (uint64_t i = 0; i < e.rollCount && inBytes.Has(4 + 4 * i, 4); ++i)
                    e.sampleOffsets.push_back(*inBytes.U32(4 + 4 * i));
                e.decoded = true;
            }
            break;
        default: break;
    }
    return e;
}

struct Description {
    FourCC type = 0;
    uint32_t defaultIndex = 0;
    std::vector<SampleGroupEntry> entries;
};

// The entries of one sgpd atom, each bounded by the atom.
Description ReadDescription(ByteSpan inSgpd) {
    Description d;
    const uint8_t version = inSgpd.U8Or(8, 0);
    d.type = inSgpd.U32Or(12, 0);
    uint64_t pos = 16;
    uint32_t defaultLength = 0;
    if (version == 1) defaultLength = inSgpd.U32Or(pos, 0);
    if (version >= 2) d.defaultIndex = inSgpd.U32Or(pos, 0);
    if (version >= 1) pos += 4;
    const uint32_t count = inSgpd.U32Or(pos, 0);
    pos += 4;
    const uint64_t fixed = FixedEntrySize(d.type);
    if (version != 1 && fixed == 0) return d;  // entry sizes unknown: nothing can be split
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t length = version == 1 ? defaultLength : fixed;
        if (version == 1 && defaultLength == 0) {
            const auto own = inSgpd.U32(pos);
            if (!own) break;
            length = *own;
            pos += 4;
        }
        // An entry lies wholly inside the atom; the first that does not ends
        // the list. Every entry moves pos on (an entry of its own length 0
        // by that length's 4 bytes), so a count never outruns the bytes.
        if (!inSgpd.Has(pos, length)) break;
        d.entries.push_back(DecodeEntry(d.type, inSgpd.Sub(pos, length)));
        pos += length;
    }
    return d;
}

SampleGroup& GroupOf(SampleGroupList& ioGroups, FourCC inType, uint32_t inParameter) {
    for (SampleGroup& g : ioGroups)
        if (g.groupingType == inType && g.groupingTypeParameter == inParameter) return g;
    ioGroups.push_back(SampleGroup());
    ioGroups.back().groupingType = inType;
    ioGroups.back().groupingTypeParameter = inParameter;
    return ioGroups.back();
}

// The sbgp atoms and sgpd atoms of one container (stbl, or the kept atoms
// of one traf) into the groups. inFirstSample numbers its first sample;
// inFragment: a traf, whose indexes above 0x10000 name its own entries.
void ReadContainer(ByteSpan inAtoms, uint64_t inFrom, uint64_t inFirstSample, bool inFragment,
                   SampleGroupList& ioGroups) {
    // The traf's own entries start, per type, where the group's entries end
    // before this traf's are added.
    std::vector<std::pair<FourCC, Description>> descriptions;
    ForEachChild(inAtoms, inFrom, [&](FourCC inType, ByteSpan inAtom) {
        if (inType == kSgpd) {
            Description d = ReadDescription(inAtom);
            descriptions.emplace_back(d.type, std::move(d));
        }
        return true;
    });
    // Groups first from the sbgp atoms (type and parameter), then sgpd types
    // no sbgp names.
    ForEachChild(inAtoms, inFrom, [&](FourCC inType, ByteSpan inAtom) {
        if (inType != kSbgp) return true;
        const uint8_t version = inAtom.U8Or(8, 0);
        const FourCC type = inAtom.U32Or(12, 0);
        (void)GroupOf(ioGroups, type, version == 1 ? inAtom.U32Or(16, 0) : 0);
        return true;
    });
    for (const auto& [type, d] : descriptions) {
        bool named = false;
        for (const SampleGroup& g : ioGroups) named = named || g.groupingType == type;
        if (!named) (void)GroupOf(ioGroups, type, 0);
    }
    // Entries: each group of a type gets this container's entries of it.
    // No group is added after this, so indexes into ioGroups stay.
    std::vector<uint64_t> localBase;  // per group: where this traf's own entries start
    for (SampleGroup& g : ioGroups) {
        localBase.push_back(g.entries.size());
        for (const auto& [type, d] : descriptions) {
            if (type != g.groupingType) continue;
            g.entries.insert(g.entries.end(), d.entries.begin(), d.entries.end());
            if (!inFragment && d.defaultIndex != 0) g.defaultDescriptionIndex = d.defaultIndex;
        }
    }
    // Runs.
    ForEachChild(inAtoms, inFrom, [&](FourCC inType, ByteSpan inAtom) {
        if (inType != kSbgp) return true;
        const uint8_t version = inAtom.U8Or(8, 0);
        const FourCC type = inAtom.U32Or(12, 0);
        SampleGroup& g = GroupOf(ioGroups, type, version == 1 ? inAtom.U32Or(16, 0) : 0);
        const uint64_t base = localBase[static_cast<size_t>(&g - ioGroups.data())];
        const AtomView view(inAtom, inAtom.Data());
        const AtomTable table(view, version == 1 ? 20 : 16, version == 1 ? 24 : 20, 8);
        uint64_t sample = inFirstSample;
        for (uint32_t i = 0; i < table.Count(); ++i) {
            const uint32_t count = table.U32(i, 0);
            uint32_t index = table.U32(i, 4);
            if (inFragment && index > kFragmentLocalIndex)
                index = static_cast<uint32_t>(std::min<uint64_t>(base + (index - kFragmentLocalIndex), UINT32_MAX));
            if (count != 0) g.runs.push_back({sample, count, index});
            sample += count;
        }
        return true;
    });
}

void ReadSubsamplesOf(ByteSpan inAtoms, uint64_t inFrom, uint64_t inFirstSample, SubsampleList& ioList) {
    ForEachChild(inAtoms, inFrom, [&](FourCC inType, ByteSpan inSubs) {
        if (inType != kSubs) return true;
        const uint8_t version = inSubs.U8Or(8, 0);
        const uint32_t flags = inSubs.U32Or(8, 0) & 0xFFFFFF;
        const uint64_t sizeBytes = version == 1 ? 4 : 2;
        const uint32_t count = inSubs.U32Or(12, 0);
        uint64_t pos = 16;
        uint64_t number = 0;  // 1-based, as the deltas count
        for (uint32_t i = 0; i < count && inSubs.Has(pos, 6); ++i) {
            number += *inSubs.U32(pos);
            const uint16_t subsamples = *inSubs.U16(pos + 4);
            pos += 6;
            const uint64_t each = sizeBytes + 6;
            if (!inSubs.Has(pos, each * subsamples)) break;
            SampleSubsamples s;
            s.sample = inFirstSample + (number == 0 ? 0 : number - 1);
            s.flags = flags;
            s.subsamples.reserve(subsamples);
            for (uint16_t k = 0; k < subsamples; ++k, pos += each) {
                Subsample sub;
                sub.size = version == 1 ? *inSubs.U32(pos) : *inSubs.U16(pos);
                sub.priority = *inSubs.U8(pos + sizeBytes);
                sub.discardable = *inSubs.U8(pos + sizeBytes + 1) != 0;
                sub.codecParameters = *inSubs.U32(pos + sizeBytes + 2);
                s.subsamples.push_back(sub);
            }
            ioList.push_back(std::move(s));
        }
        return true;
    });
}

}  // namespace

uint64_t MoovSampleCount(ByteSpan inMoov, const TrackAtoms& inRecord) {
    const AtomTable stts(AtomView(inMoov, inRecord.stts), 12, 16, 8);
    uint64_t total = 0;
    for (uint32_t i = 0; i < stts.Count(); ++i) total += stts.U32(i, 0);
    return total;
}

void ReadSampleGroups(ByteSpan inMoov, const TrackAtoms& inRecord, SampleGroupList& outGroups) {
    outGroups.clear();
    const ByteSpan stbl =
        FindPath(TrakAtom(inMoov, inRecord), {MakeFourCC("mdia"), MakeFourCC("minf"), MakeFourCC("stbl")});
    ReadContainer(stbl, 8, 0, false, outGroups);
    const uint64_t moovSamples = MoovSampleCount(inMoov, inRecord);
    for (const FragmentStructure& f : inRecord.fragmentStructure) {
        const ByteSpan atoms(f.atoms.data(), f.atoms.size());
        ReadContainer(atoms, 0, moovSamples + f.firstSample, true, outGroups);
    }
}

uint32_t SampleGroupIndexOf(const SampleGroupList& inGroups, FourCC inType, uint64_t inSample) {
    for (const SampleGroup& g : inGroups) {
        if (g.groupingType != inType) continue;
        for (const SampleGroupRun& r : g.runs)
            if (inSample >= r.firstSample && inSample - r.firstSample < r.sampleCount) return r.descriptionIndex;
        if (g.defaultDescriptionIndex != 0) return g.defaultDescriptionIndex;
    }
    return 0;
}

void ReadSubsamples(ByteSpan inMoov, const TrackAtoms& inRecord, SubsampleList& outSubsamples) {
    outSubsamples.clear();
    const ByteSpan stbl =
        FindPath(TrakAtom(inMoov, inRecord), {MakeFourCC("mdia"), MakeFourCC("minf"), MakeFourCC("stbl")});
    ReadSubsamplesOf(stbl, 8, 0, outSubsamples);
    const uint64_t moovSamples = MoovSampleCount(inMoov, inRecord);
    for (const FragmentStructure& f : inRecord.fragmentStructure)
        ReadSubsamplesOf(ByteSpan(f.atoms.data(), f.atoms.size()), 0, moovSamples + f.firstSample, outSubsamples);
}

}  // namespace QT
