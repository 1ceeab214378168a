// SPDX-License-Identifier: Apache-2.0
#include "ReferenceWalk.h"

#include <algorithm>
#include <optional>

namespace fuzz {

namespace {

using QT::ByteSpan;

// The source line of the last reading refused, for a test to report.
thread_local uint32_t tRefusedAt = 0;
#define Refuse(...) (tRefusedAt = __LINE__, RefuseValue(__VA_ARGS__))
inline bool RefuseValue() { return false; }
inline ReferenceTrack RefuseValue(ReferenceTrack inTrack) {
    inTrack.refusedAt = tRefusedAt;
    return inTrack;
}

constexpr uint32_t Code(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

// A leaf atom of the moov bytes at inAtom: its fields from the size field on
// (the 64-bit header form seen 8 bytes in, so that field k lies at k), cut at
// its declared size. Nothing when the declared size does not fit.
std::optional<ByteSpan> LeafAtom(ByteSpan inMoov, const uint8_t* inAtom) {
    if (!inAtom) return std::nullopt;
    const ByteSpan from = inMoov.From(inAtom);
    const auto header = QT::ReadAtomHeader(from, 0);
    if (!header || header->length < header->headerSize || header->length > from.Size()) return std::nullopt;
    const uint64_t skip = header->headerSize - 8;
    return from.Sub(skip, header->length - skip);
}

// The n entries of inSize bytes from byte 16 of a full atom, with the count
// at byte 12: nothing when the count runs past the atom.
std::optional<uint32_t> Entries(ByteSpan inAtom, uint64_t inSize, uint64_t inFirst = 16) {
    const auto count = inAtom.U32(12);
    if (!count || !inAtom.Has(inFirst, uint64_t{*count} * inSize)) return std::nullopt;
    return *count;
}

// Time from one scale to another, as the format defines it.
uint64_t Convert(uint64_t inValue, uint32_t inFrom, uint32_t inTo) {
    return inFrom == inTo ? inValue : inValue * inTo / inFrom;
}

// Every child atom of the container bytes inBody (its payload), type and
// whole bytes; false when a child does not fit (a size below 8, or past the
// end).
template <class F>
bool Children(ByteSpan inBody, F&& inVisit) {
    uint64_t at = 0;
    while (at + 8 <= inBody.Size()) {
        const auto h = QT::ReadAtomHeader(inBody, at);
        if (!h) return Refuse();
        const uint64_t length = h->length == 0 ? inBody.Size() - at : h->length;
        if (length < h->headerSize || length > inBody.Size() - at) return Refuse();
        if (!inVisit(h->type, inBody.Sub(at + h->headerSize, length - h->headerSize), at)) return false;
        at += length;
    }
    return at == inBody.Size();
}

// Sound frame bytes of a description, as the sound description layouts say
// them; 0 for a layout of several frames a packet or one not known here.
uint32_t FrameBytesOf(uint32_t inFormat, uint16_t inVersion, int16_t inChannels, int16_t inBits,
                      ByteSpan inDescription) {
    if (inVersion == 1) {
        const uint32_t perPacket = inDescription.U32Or(36, 0);
        if (perPacket != 0) return perPacket == 1 ? inDescription.U32Or(44, 0) : 0;
    }
    if (inVersion == 2) return inDescription.U32Or(68, 0) == 1 ? inDescription.U32Or(64, 0) : 0;
    if (inChannels <= 0) return 0;
    uint32_t width = 0;
    switch (inFormat) {
        case Code("twos"):
        case Code("sowt"):
        case Code("NONE"): width = inBits > 0 && inBits <= 64 ? uint32_t(inBits + 7) / 8 : 0; break;
        case Code("raw "): width = inBits == 16 ? 2 : 1; break;
        case Code("ulaw"):
        case Code("alaw"): width = 1; break;
        case Code("in24"): width = 3; break;
        case Code("in32"):
        case Code("fl32"): width = 4; break;
        case Code("fl64"): width = 8; break;
        default: return 0;
    }
    return width * uint32_t(inChannels);
}

struct Reader {
    ByteSpan file;
    const QT::QTMooVAtom& store;
    ByteSpan moov;
    uint64_t cap;
};

// The sample descriptions of an stsd: count at 12, entries from 16.
bool ReadDescriptions(ByteSpan inMoov, const QT::TrackAtoms& inRecord, ReferenceTrack& ioTrack) {
    const auto stsd = LeafAtom(inMoov, inRecord.stsd);
    if (!stsd) return Refuse();
    // The count is signed: a negative one declares no description.
    const int32_t count = stsd->I32Or(12, 0);
    uint64_t at = 16;
    for (int32_t i = 0; i < count && i < 64; ++i) {
        const uint32_t size = stsd->U32Or(at, 0);
        if (size < 16 || !stsd->Has(at, size)) break;  // the list ends where an entry does not fit
        const ByteSpan d = stsd->Sub(at, size);
        ReferenceTrack::Description out;
        out.format = d.U32Or(4, 0);
        if (ioTrack.isSound) {
            if (size < 36) return Refuse();
            out.version = d.U16Or(16, 0);
            out.channels = d.I16Or(24, 0);
            out.bits = d.I16Or(26, 0);
            out.frameBytes = FrameBytesOf(out.format, out.version, out.channels, out.bits, d);
        }
        ioTrack.descriptions.push_back(out);
        at += size;
    }
    return true;
}

// The moov's tables of one record, sample by sample. False when they do not
// agree with one another.
bool ReadMoovSamples(const Reader& inReader, const QT::TrackAtoms& inRecord, ReferenceTrack& ioTrack,
                     uint32_t& outCommonSize) {
    const ByteSpan moov = inReader.moov;
    const auto stts = LeafAtom(moov, inRecord.stts);
    const auto stsc = LeafAtom(moov, inRecord.stsc);
    const auto stsz = LeafAtom(moov, inRecord.stsz);
    const auto chunkAtom = LeafAtom(moov, inRecord.co64 ? inRecord.co64 : inRecord.stco);
    if (!stts || !stsc || !stsz || !chunkAtom) return Refuse();
    const bool wide = inRecord.co64 != nullptr;

    // stts: (count, duration) from 16.
    const auto sttsCount = Entries(*stts, 8);
    if (!sttsCount) return Refuse();
    std::vector<uint32_t> durations;
    for (uint32_t e = 0; e < *sttsCount; ++e) {
        const uint32_t count = stts->U32Or(16 + 8 * uint64_t{e}, 0);
        const uint32_t duration = stts->U32Or(20 + 8 * uint64_t{e}, 0);
        if (e == 0) ioTrack.firstSttsDuration = duration;
        ioTrack.sttsEntries = *sttsCount;
        if (durations.size() + count > inReader.cap) return Refuse();
        // An entry of no samples gives its duration to the next sample in
        // the frame index's specified walk, and none in the range's: the
        // two readings differ, so such a table is not read here.
        if (count == 0) return Refuse();
        durations.insert(durations.end(), count, duration);
    }
    const uint64_t n = durations.size();

    // stsz: common size at 12, count at 16, sizes from 20; stz2: field size
    // at 15 (4, 8 or 16 bits), count at 16, fields from 20.
    std::vector<uint32_t> sizes;
    const uint32_t sizeType = stsz->U32Or(4, 0);
    uint32_t common = 0;
    const uint32_t sizeCount = stsz->U32Or(16, 0);
    if (sizeCount < n || !stsz->Has(16, 4)) return Refuse();
    if (sizeType == Code("stz2")) {
        const uint8_t bits = stsz->U8Or(15, 0);
        if ((bits != 4 && bits != 8 && bits != 16) || !stsz->Has(20, (uint64_t{sizeCount} * bits + 7) / 8))
            return Refuse();
        for (uint64_t i = 0; i < n; ++i) {
            if (bits == 16) sizes.push_back(stsz->U16Or(20 + 2 * i, 0));
            else if (bits == 8) sizes.push_back(stsz->U8Or(20 + i, 0));
            else sizes.push_back((stsz->U8Or(20 + i / 2, 0) >> (i % 2 ? 0 : 4)) & 0x0F);
        }
    } else {
        common = stsz->U32Or(12, 0);
        if (common == 0 && !stsz->Has(20, uint64_t{sizeCount} * 4)) return Refuse();
        for (uint64_t i = 0; i < n; ++i) sizes.push_back(common ? common : stsz->U32Or(20 + 4 * i, 0));
    }
    outCommonSize = common;
    // Sound counted in sample frames: one stts entry of one tick, one
    // common size, which QuickTime writes as 1 whatever a frame holds; a
    // frame's bytes are its description's.
    const uint32_t handler = moov.From(inRecord.hdlr).U32Or(8, 0);
    ioTrack.isVideo = handler == Code("vide");
    ioTrack.isSound = handler == Code("soun");
    if (!ReadDescriptions(moov, inRecord, ioTrack)) return RefuseValue();
    ioTrack.soundFrames =
        ioTrack.isSound && n != 0 && *sttsCount == 1 && durations[0] == 1 && common != 0 && sizeType == Code("stsz");

    // Chunk offsets, 4 or 8 bytes from 16.
    const auto chunkCount = Entries(*chunkAtom, wide ? 8 : 4);
    if (!chunkCount) return Refuse();
    auto chunkOffset = [&](uint64_t c) {
        return wide ? chunkAtom->U64Or(16 + 8 * c, 0) : uint64_t{chunkAtom->U32Or(16 + 4 * c, 0)};
    };

    // stsc: (first chunk, samples per chunk, description) from 16. The runs
    // go forward from chunk 1, each chunk holds samples, and the chunks hold
    // exactly the samples stts counts.
    const auto stscCount = Entries(*stsc, 12);
    if (!stscCount || (*stscCount == 0 && n != 0)) return Refuse();
    std::vector<uint32_t> chunkOfSample, descriptionOfSample;
    std::vector<uint64_t> offsets;
    for (uint32_t e = 0; e < *stscCount; ++e) {
        const uint32_t first = stsc->U32Or(16 + 12 * uint64_t{e}, 0);
        const uint32_t perChunk = stsc->U32Or(20 + 12 * uint64_t{e}, 0);
        const uint32_t description = stsc->U32Or(24 + 12 * uint64_t{e}, 0);
        const uint32_t next = e + 1 < *stscCount ? stsc->U32Or(28 + 12 * uint64_t{e}, 0) : *chunkCount + 1;
        if ((e == 0 && first != 1) || next <= first || next > *chunkCount + 1 || perChunk == 0 || description == 0)
            return Refuse();
        for (uint32_t c = first - 1; c + 1 < next && offsets.size() < n; ++c) {
            uint64_t at = chunkOffset(c);
            uint32_t frameBytes = 0;
            if (ioTrack.soundFrames) {
                if (description > ioTrack.descriptions.size()) return Refuse();
                frameBytes = ioTrack.descriptions[description - 1].frameBytes;
                if (frameBytes == 0) return Refuse();  // packets of several frames: not read here
            }
            for (uint32_t k = 0; k < perChunk && offsets.size() < n; ++k) {
                if (frameBytes) sizes[offsets.size()] = frameBytes;
                offsets.push_back(at);
                at += sizes[offsets.size() - 1];
                chunkOfSample.push_back(c);
                descriptionOfSample.push_back(description - 1);
            }
        }
    }
    if (offsets.size() != n) return Refuse();
    // Chunks that would hold more samples than stts counts: the walks end
    // at the last sample; only the audio runs, which go by chunks, are not
    // compared then.
    uint64_t capacity = 0;
    for (uint32_t e = 0; e < *stscCount; ++e) {
        const uint32_t first = stsc->U32Or(16 + 12 * uint64_t{e}, 0);
        const uint32_t next = e + 1 < *stscCount ? stsc->U32Or(28 + 12 * uint64_t{e}, 0) : *chunkCount + 1;
        capacity += uint64_t{next - first} * stsc->U32Or(20 + 12 * uint64_t{e}, 0);
    }
    ioTrack.chunksBeyond = capacity > n;
    // One common size, one stsc entry and a chunk per sample is direct mode,
    // where the frame index puts sample i at chunk i whatever stsc says: the
    // two readings agree only for one sample a chunk.
    if (common != 0 && *stscCount == 1 && *chunkCount == n && stsc->U32Or(20, 0) != 1) return Refuse();

    // stss: ascending sample numbers from 1; without the atom every sample
    // is a sync sample. An stss without entries is read two ways (sample 0
    // alone, or none): not compared.
    std::vector<bool> sync(n, true);
    if (inRecord.stss) {
        const auto stss = LeafAtom(moov, inRecord.stss);
        const auto count = stss ? Entries(*stss, 4) : std::nullopt;
        if (!count || *count == 0) return Refuse();
        std::fill(sync.begin(), sync.end(), false);
        uint32_t last = 0;
        for (uint32_t e = 0; e < *count; ++e) {
            const uint32_t number = stss->U32Or(16 + 4 * uint64_t{e}, 0);
            if (number <= last || number > n) return Refuse();
            sync[number - 1] = true;
            last = number;
        }
    }

    // ctts: (count, offset) from 16, offsets signed; samples past the
    // entries have none.
    std::vector<int64_t> composition(n, 0);
    if (inRecord.ctts) {
        const auto ctts = LeafAtom(moov, inRecord.ctts);
        const auto count = ctts ? Entries(*ctts, 8) : std::nullopt;
        if (!count) return Refuse();
        ioTrack.hasCtts = true;
        uint64_t i = 0;
        for (uint32_t e = 0; e < *count; ++e) {
            const int32_t samples = ctts->I32Or(16 + 8 * uint64_t{e}, 0);
            const int32_t offset = ctts->I32Or(20 + 8 * uint64_t{e}, 0);
            if (samples < 0 || i + uint64_t(samples) > n) return Refuse();
            for (int32_t k = 0; k < samples; ++k) composition[i++] = offset;
        }
    }

    // sdtp: one flag byte per sample from 12.
    if (inRecord.sdtp) {
        const auto sdtp = LeafAtom(moov, inRecord.sdtp);
        if (!sdtp) return Refuse();
        ioTrack.hasSdtp = true;
        for (uint64_t i = 12; i < sdtp->Size(); ++i) ioTrack.sdtp.push_back(sdtp->U8Or(i, 0));
    }

    uint64_t position = 0;
    for (uint64_t i = 0; i < n; ++i) {
        ReferenceSample s;
        s.offset = offsets[i];
        s.size = sizes[i];
        s.duration = durations[i];
        s.position = position;
        s.decodeTime = static_cast<int64_t>(position);
        s.compositionOffset = composition[i];
        s.description = descriptionOfSample[i];
        s.chunk = chunkOfSample[i];
        s.sync = sync[i];
        s.inFile = s.offset <= inReader.file.Size() && s.size <= inReader.file.Size() - s.offset;
        ioTrack.samples.push_back(s);
        position += s.duration;
    }
    ioTrack.moovSamples = n;
    return true;
}

// The bytes the movie's frame budget charges a track for its frames without
// a table entry of their own: with one common size and not in direct mode,
// every sample after the first of its chunk, at that size (0 counts 1).
uint64_t BudgetCost(const ReferenceTrack& inTrack, uint32_t inCommonSize, bool inDirect) {
    if (inCommonSize == 0 || inDirect) return 0;
    uint64_t frames = 0;
    for (uint64_t i = 1; i < inTrack.moovSamples; ++i)
        if (inTrack.samples[i].chunk == inTrack.samples[i - 1].chunk) ++frames;
    return frames * inCommonSize;
}

// The first moov sample of a chunk's tail whose data ends past the file:
// where a cut file's grant ends; UINT64_MAX when there is none.
uint64_t FirstTailSampleOutside(const ReferenceTrack& inTrack, uint64_t& outCost, uint32_t inCommonSize) {
    outCost = 0;
    for (uint64_t i = 1; i < inTrack.moovSamples; ++i) {
        const ReferenceSample& s = inTrack.samples[i];
        if (s.chunk != inTrack.samples[i - 1].chunk) continue;
        if (!s.inFile) return i;
        outCost += inCommonSize ? inCommonSize : 1;  // charged at the common size
    }
    return UINT64_MAX;
}

// The fragments' samples of the track with id inTrackId: every moof after
// the moov, every traf of that track, its truns in order, each field from
// the trun, else the tfhd, else the trex. False when an atom does not fit or
// a field is one whose reading the format leaves open here.
bool ReadFragmentSamples(const Reader& inReader, uint32_t inTrackId, ReferenceTrack& ioTrack) {
    const ByteSpan file = inReader.file;
    // trex of the track, from the moov's mvex.
    const auto moovHeader = QT::ReadAtomHeader(inReader.moov, 0);
    if (!moovHeader) return Refuse();
    bool haveTrex = false;
    uint32_t trex[4] = {0, 0, 0, 0};  // description, duration, size, flags
    bool mvex = false;
    if (!Children(inReader.moov.Sub(moovHeader->headerSize), [&](uint32_t type, ByteSpan body, uint64_t) {
            if (type != Code("mvex")) return true;
            mvex = true;
            return Children(body, [&](uint32_t childType, ByteSpan child, uint64_t) {
                if (childType == Code("trex") && child.U32Or(4, 0) == inTrackId && child.Has(4, 20)) {
                    if (haveTrex) return Refuse();  // two sets of defaults for one track: either may hold
                    haveTrex = true;
                    for (int k = 0; k < 4; ++k) trex[k] = child.U32Or(8 + 4 * uint64_t(k), 0);
                }
                return true;
            });
        }))
        return Refuse();
    if (!mvex) return true;

    uint64_t position = ioTrack.samples.empty() ? 0 : ioTrack.samples.back().position + ioTrack.samples.back().duration;
    int64_t decode = static_cast<int64_t>(position);
    bool afterMoov = false;
    auto moof = [&](ByteSpan inBody, uint64_t inMoofStart) {
        bool firstTraf = true;
        return Children(inBody, [&](uint32_t type, ByteSpan traf, uint64_t) {
            if (type != Code("traf")) return true;
            const bool wasFirst = firstTraf;
            firstTraf = false;
            // tfhd: flags at 1..3, track id at 4, then the optional fields.
            std::optional<ByteSpan> tfhd;
            std::vector<ByteSpan> truns;
            std::optional<int64_t> tfdt;
            if (!Children(traf, [&](uint32_t t, ByteSpan child, uint64_t) {
                    if (t == Code("tfhd")) {
                        if (tfhd) return Refuse();
                        tfhd = child;
                    } else if (t == Code("trun")) {
                        truns.push_back(child);
                    } else if (t == Code("tfdt")) {
                        const uint8_t version = child.U8Or(0, 0);
                        const std::optional<uint64_t> time =
                            version == 1 ? child.U64(4) : std::optional<uint64_t>(child.U32(4));
                        if (!time || *time > (uint64_t{1} << 40)) return Refuse();
                        tfdt = static_cast<int64_t>(*time);
                    }
                    return true;
                }))
                return Refuse();
            if (!tfhd || !tfhd->Has(0, 8)) return Refuse();
            if (tfhd->U32Or(4, 0) != inTrackId) return true;
            if (!haveTrex) return Refuse();
            const uint32_t flags = tfhd->U32Or(0, 0) & 0xFFFFFF;
            if (flags & 0x010000) return Refuse();  // duration-is-empty: not read here
            uint64_t at = 8;
            uint64_t base = inMoofStart;
            if (flags & 0x01) {
                base = tfhd->U64Or(at, 0);
                at += 8;
            } else if (!(flags & 0x020000) && !wasFirst) {
                return Refuse();  // the data of a later traf follows the earlier one's: not read here
            }
            uint32_t description = trex[0], duration = trex[1], size = trex[2], sampleFlags = trex[3];
            for (uint32_t bit : {0x02u, 0x08u, 0x10u, 0x20u}) {
                if (!(flags & bit)) continue;
                const auto v = tfhd->U32(at);
                if (!v) return Refuse();
                at += 4;
                if (bit == 0x02) description = *v;
                if (bit == 0x08) duration = *v;
                if (bit == 0x10) size = *v;
                if (bit == 0x20) sampleFlags = *v;
            }
            if (description == 0) return Refuse();
            if (tfdt) decode = *tfdt;
            uint64_t dataEnd = base;
            for (const ByteSpan& trun : truns) {
                const uint8_t version = trun.U8Or(0, 0);
                const uint32_t runFlags = trun.U32Or(0, 0) & 0xFFFFFF;
                const auto count = trun.U32(4);
                if (!count) return Refuse();
                uint64_t field = 8;
                uint64_t dataAt = dataEnd;
                if (runFlags & 0x01) {
                    const auto offset = trun.I32(field);
                    if (!offset) return Refuse();
                    dataAt = base + static_cast<uint64_t>(static_cast<int64_t>(*offset));
                    field += 4;
                }
                std::optional<uint32_t> firstFlags;
                // First-sample flags and per-sample flags together are not
                // permitted; readers differ on which holds.
                if ((runFlags & 0x04) && (runFlags & 0x400)) return Refuse();
                if (runFlags & 0x04) {
                    firstFlags = trun.U32(field);
                    if (!firstFlags) return Refuse();
                    field += 4;
                }
                const uint64_t perSample =
                    4 * ((runFlags >> 8 & 1) + (runFlags >> 9 & 1) + (runFlags >> 10 & 1) + (runFlags >> 11 & 1));
                if (!trun.Has(field, uint64_t{*count} * perSample)) return Refuse();
                if (ioTrack.samples.size() + *count > inReader.cap) return Refuse();
                for (uint32_t k = 0; k < *count; ++k) {
                    ReferenceSample s;
                    s.duration = duration;
                    s.size = size;
                    uint32_t f = k == 0 && firstFlags ? *firstFlags : sampleFlags;
                    int64_t cto = 0;
                    if (runFlags & 0x100) s.duration = trun.U32Or(field, 0), field += 4;
                    if (runFlags & 0x200) s.size = trun.U32Or(field, 0), field += 4;
                    if (runFlags & 0x400) {
                        const uint32_t own = trun.U32Or(field, 0);
                        field += 4;
                        if (!(k == 0 && firstFlags)) f = own;
                    }
                    if (runFlags & 0x800) {
                        const uint32_t raw = trun.U32Or(field, 0);
                        field += 4;
                        if (version == 0 && raw > INT32_MAX) return Refuse();  // unsigned in version 0
                        cto = static_cast<int32_t>(raw);
                    }
                    s.offset = dataAt;
                    s.position = position;
                    s.decodeTime = decode;
                    s.compositionOffset = cto;
                    s.description = description - 1;
                    s.chunk = UINT32_MAX;
                    s.sync = (f & 0x00010000u) == 0;
                    s.fragment = true;
                    s.inFile = dataAt <= file.Size() && s.size <= file.Size() - dataAt;
                    ioTrack.samples.push_back(s);
                    dataAt += s.size;
                    position += s.duration;
                    decode += s.duration;
                }
                dataEnd = dataAt;
            }
            return true;
        });
    };
    // The top-level atoms: the walk ends at one that does not fit (a cut
    // file's last atom), unless that is a moof.
    for (uint64_t at = 0; at + 8 <= file.Size();) {
        const auto h = QT::ReadAtomHeader(file, at);
        if (!h) return true;
        const uint64_t length = h->length == 0 ? file.Size() - at : h->length;
        if (length < h->headerSize || length > file.Size() - at) return h->type != Code("moof");
        const ByteSpan body = file.Sub(at + h->headerSize, length - h->headerSize);
        if (h->type == Code("moov")) afterMoov = true;
        else if (h->type == Code("moof") && afterMoov && !moof(body, at)) return RefuseValue();
        at += length;
    }
    return true;
}

}  // namespace

ReferenceTrack ReadReferenceTrack(ByteSpan inFile, const QT::QTMooVAtom& inStore, uint64_t inIndex, uint64_t inCap) {
    ReferenceTrack track;
    track.fileLength = inFile.Size();
    const ByteSpan moov(inStore.GetMoovData(), inStore.GetMoovSize());
    const Reader reader{inFile, inStore, moov, inCap};
    if (inIndex >= inStore.GetTrackCount()) return Refuse(track);
    const QT::FragmentInfo& fragments = inStore.GetFragmentInfo();
    if (fragments.damaged || fragments.limitReached || inStore.GetFileLength() != inFile.Size()) return Refuse(track);

    // The budget is the movie's: every track before this one is charged
    // first, so every one of them is read too. A track whose tables are not
    // read here may take from it, unless it lists its sizes.
    uint64_t left = inFile.Size();
    bool budgetKnown = true;
    for (uint64_t t = 0; t <= inIndex; ++t) {
        const QT::TrackAtoms& record = inStore.GetTrackAtoms(t);
        ReferenceTrack read;
        uint32_t common = 0;
        if (!ReadMoovSamples(reader, record, read, common)) {
            if (t == inIndex) return RefuseValue(track);  // with the line that refused
            const auto stsz = LeafAtom(moov, record.stsz);
            if (!stsz || stsz->U32Or(4, 0) != Code("stsz") || stsz->U32Or(12, 1) != 0) budgetKnown = false;
            continue;
        }
        const auto stsc = LeafAtom(moov, record.stsc);
        const auto chunks = LeafAtom(moov, record.co64 ? record.co64 : record.stco);
        const bool direct = stsc->U32Or(12, 0) == 1 && chunks->U32Or(12, 0) == read.moovSamples;
        const uint64_t cost = BudgetCost(read, common, direct);
        uint64_t granted = UINT64_MAX;
        if (cost != 0 && !budgetKnown) {
            if (t == inIndex) return Refuse(track);
            continue;
        }
        if (cost <= left) {
            left -= cost;
        } else {
            // A cut file: the samples before the first whose data lies
            // outside it, when those fit; otherwise the track is refused.
            uint64_t prefix = 0;
            const uint64_t outside = FirstTailSampleOutside(read, prefix, common);
            if (outside == UINT64_MAX || prefix > left) {
                if (t == inIndex) return Refuse(track);  // refused whole: not read here
                continue;
            }
            left -= prefix;
            granted = outside;
        }
        if (t == inIndex) {
            track = std::move(read);
            track.granted = granted;
            track.fileLength = inFile.Size();
        }
    }

    const QT::TrackAtoms& record = inStore.GetTrackAtoms(inIndex);

    // Time scales and durations: mvhd's at 20 (version 1: 28), mdhd's at
    // payload 12 (20), tkhd's duration at payload 20 (28), its id at 12 (20).
    const ByteSpan mvhd = moov.From(inStore.GetMovieHeader());
    const uint32_t movieScale = mvhd.U32Or(mvhd.U8Or(8, 0) == 1 ? 28 : 20, 0);
    const ByteSpan mdhd = moov.From(record.mdhd);
    const uint32_t mediaScale = mdhd.U32Or(mdhd.U8Or(0, 0) == 1 ? 20 : 12, 0);
    const ByteSpan tkhd = moov.From(record.tkhd);
    const bool tkhdV1 = tkhd.U8Or(0, 0) == 1;
    const uint64_t trackDuration = tkhdV1 ? tkhd.U64Or(28, 0) : tkhd.U32Or(20, 0);
    const uint32_t trackId = tkhd.U32Or(tkhdV1 ? 20 : 12, 0);
    if (movieScale == 0 || mediaScale == 0 || trackDuration > UINT32_MAX) return Refuse(ReferenceTrack());

    if (track.granted == UINT64_MAX && !ReadFragmentSamples(reader, trackId, track))
        return RefuseValue(ReferenceTrack());
    if (track.granted != UINT64_MAX && !record.fragments.empty()) return Refuse(ReferenceTrack());
    if (track.samples.size() - track.moovSamples != record.fragments.size()) return Refuse(ReferenceTrack());

    const bool fragmented = track.samples.size() > track.moovSamples;
    uint64_t mediaEnd = 0;
    for (const ReferenceSample& s : track.samples) mediaEnd += s.duration;
    track.noEditEnd = Convert(trackDuration, movieScale, mediaScale);

    // The edit list: entries of 12 bytes (version 1: 20), segment duration,
    // media time, rate.
    const size_t edits = record.editList.size();
    track.editListSimple = edits == 0;
    track.rangeEnd = track.noEditEnd;
    if (edits == 0 && fragmented) track.rangeEnd = std::max(track.rangeEnd, mediaEnd);
    if (edits == 1) {
        const ByteSpan entry = moov.From(record.editList[0]);
        const bool v1 = record.editListVersion == 1;
        const uint64_t segment = v1 ? entry.U64Or(0, 0) : entry.U32Or(0, 0);
        const int64_t mediaTime = v1 ? static_cast<int64_t>(entry.U64Or(8, 0)) : entry.I32Or(4, 0);
        const uint32_t rate = entry.U32Or(v1 ? 16 : 8, 0);
        if (mediaTime < 0 || mediaTime > INT32_MAX || segment > UINT32_MAX) return Refuse(ReferenceTrack());
        track.editListSimple = rate == 0x00010000;
        track.hasEdit = true;
        track.rangeStart = static_cast<uint64_t>(mediaTime);
        uint64_t duration = Convert(segment, movieScale, mediaScale);
        // A segment of 0 in a fragmented movie reaches to the end of the media.
        if (fragmented && segment == 0) duration = mediaEnd > track.rangeStart ? mediaEnd - track.rangeStart : 0;
        track.rangeEnd = track.rangeStart + duration;
    }
    track.comparable = true;
    return Refuse(track);
}

namespace {

// The presented samples by the definition of the range: (sample number,
// presented duration) in decoding order. By composition (some composition
// offset not 0, with an edit): the samples from the first whose
// presentation interval overlaps the range to the last, each whole (one of
// duration 0 counts when its time lies inside). Otherwise the first
// presented sample is the one holding the range's start (or one of duration
// 0 at it; a sound sample lasting one tick is numbered by its time), it
// keeps its part after the start, samples follow while they start before
// the end, and one that passes the end is cut there.
std::vector<std::pair<uint64_t, uint32_t>> Presented(const ReferenceTrack& inTrack, bool inSimpleOnly,
                                                     bool inToTheGrant) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    const auto& samples = inTrack.samples;
    const uint64_t n = inToTheGrant ? std::min<uint64_t>(samples.size(), inTrack.granted) : samples.size();
    const bool edit = inTrack.hasEdit && (inTrack.editListSimple || !inSimpleOnly);
    const uint64_t start = edit ? inTrack.rangeStart : 0;
    const uint64_t end = edit ? inTrack.rangeEnd : inTrack.editListSimple ? inTrack.rangeEnd : inTrack.noEditEnd;
    const bool byComposition = edit && std::any_of(samples.begin(), samples.end(),
                                                   [](const ReferenceSample& s) { return s.compositionOffset != 0; });
    if (byComposition) {
        uint64_t first = UINT64_MAX, last = 0;
        for (uint64_t i = 0; i < samples.size(); ++i) {
            const ReferenceSample& s = samples[i];
            const int64_t t = s.decodeTime + s.compositionOffset;
            const int64_t a = static_cast<int64_t>(start), b = static_cast<int64_t>(end);
            const bool overlaps = s.duration == 0 ? (t >= a && t < b) : (t < b && t + int64_t{s.duration} > a);
            if (!overlaps) continue;
            first = std::min(first, i);
            last = i;
        }
        if (first != UINT64_MAX)
            for (uint64_t i = first; i <= last && i < n; ++i) out.push_back({i, samples[i].duration});
        return out;
    }
    uint64_t first = 0;
    uint32_t firstPart = 0;
    if (edit) {
        const bool oneTick =
            inTrack.isSound && !samples.empty() &&
            std::all_of(samples.begin(), samples.end(), [](const ReferenceSample& s) { return s.duration == 1; });
        if (oneTick && start != 0) {
            first = start;
            firstPart = 1;
        } else {
            first = samples.size();
            for (uint64_t i = 0; i < samples.size(); ++i) {
                const ReferenceSample& s = samples[i];
                if (s.duration == 0 ? s.position != start : s.position + s.duration <= start) continue;
                first = i;
                firstPart = s.duration == 0 ? 0 : static_cast<uint32_t>(s.position + s.duration - start);
                break;
            }
        }
    }
    for (uint64_t i = first; i < n; ++i) {
        const ReferenceSample& s = samples[i];
        if (s.position >= end) break;
        uint32_t d = s.duration;
        if (i == first && firstPart != 0) d = firstPart;
        else if (s.position + d > end) d = static_cast<uint32_t>(end - s.position);
        out.push_back({i, d});
    }
    return out;
}

}  // namespace

int32_t ReferenceFrameList(const ReferenceTrack& inTrack, bool inWholeMedia, QT::VideoFrameList& outList) {
    if (!inWholeMedia && !inTrack.editListSimple) return QT::kUnsupportedEditListError;
    const uint64_t n = std::min<uint64_t>(inTrack.samples.size(), inTrack.granted);
    if (inWholeMedia) {
        for (uint64_t i = 0; i < n; ++i) {
            const ReferenceSample& s = inTrack.samples[i];
            if (!s.fragment || s.inFile) outList.push_back({s.offset, s.duration, s.size, s.sync});
        }
        return QT::kSuccess;
    }
    for (const auto& [i, duration] : Presented(inTrack, true, true)) {
        const ReferenceSample& s = inTrack.samples[i];
        if (!s.fragment || s.inFile) outList.push_back({s.offset, duration, s.size, s.sync});
    }
    return QT::kSuccess;
}

// The table's samples, as stts declares them, also in a cut file.
uint32_t ReferenceEditSampleCount(const ReferenceTrack& inTrack) {
    return static_cast<uint32_t>(Presented(inTrack, false, false).size());
}

namespace {

// The rows of the per-sample table: those the walk reaches, or with inWhole
// every sample's, as if the file held them all.
bool Rows(const ReferenceTrack& inTrack, bool inWhole, QT::SampleInfoList& outSamples) {
    const uint64_t n = inWhole ? inTrack.samples.size() : std::min<uint64_t>(inTrack.samples.size(), inTrack.granted);
    for (uint64_t i = 0; i < n;) {
        const ReferenceSample& s = inTrack.samples[i];
        QT::SampleInfo row;
        row.offset = s.offset;
        row.decodeTime = s.decodeTime;
        row.compositionTime = s.decodeTime + s.compositionOffset;
        row.size = s.size;
        row.duration = s.duration;
        row.descriptionIndex = s.description;
        row.isSync = s.sync;
        if (inTrack.soundFrames && !s.fragment) {
            // The chunk's frames in packets of up to 1024, never across a
            // chunk, each its frames' bytes and lasting one tick a frame.
            if (s.description >= inTrack.descriptions.size()) return false;
            const uint32_t frameBytes = inTrack.descriptions[s.description].frameBytes;
            if (frameBytes == 0) return false;
            uint64_t frames = 1;
            while (frames < 1024 && i + frames < std::min(n, inTrack.moovSamples) &&
                   inTrack.samples[i + frames].chunk == s.chunk)
                ++frames;
            row.size = static_cast<uint32_t>(std::min<uint64_t>(frames * frameBytes, UINT32_MAX));  // held, not wrapped
            row.duration = static_cast<uint32_t>(frames);
            i += frames;
        } else {
            ++i;
        }
        outSamples.push_back(row);
    }
    return true;
}

}  // namespace

bool ReferenceSampleTable(const ReferenceTrack& inTrack, QT::SampleInfoList& outSamples) {
    return Rows(inTrack, false, outSamples);
}

// The samples the walks give: in a cut file, those up to the cut.
uint64_t ReferenceSampleCount(const ReferenceTrack& inTrack) {
    QT::SampleInfoList rows;
    if (!Rows(inTrack, false, rows)) return UINT64_MAX;
    return rows.size();
}

bool ReferenceAudioRuns(const ReferenceTrack& inTrack, int32_t& outResult, QT::AudioChunkMap& outMap) {
    outResult = QT::kUnsupportedAudioFormatError;
    if (!inTrack.editListSimple) {
        outResult = QT::kUnsupportedEditListError;
        return true;
    }
    if (inTrack.descriptions.empty()) return false;
    // Uncompressed sound of a version-0 description, its frame of channels
    // times the sample size; compressed sound (AAC) is refused.
    auto pcm = [](const ReferenceTrack::Description& d) {
        for (uint32_t f : {Code("twos"), Code("sowt"), Code("in24"), Code("in32"), Code("fl32"), Code("fl64")})
            if (d.format == f) return true;
        return false;
    };
    bool anyCompressed = false, allPcm = true;
    for (const ReferenceSample& s : inTrack.samples) {
        if (s.description >= inTrack.descriptions.size()) return false;
        const auto& d = inTrack.descriptions[s.description];
        anyCompressed = anyCompressed || d.format == Code("mp4a");
        allPcm = allPcm && pcm(d) && d.version == 0;
    }
    const auto& first = inTrack.descriptions[0];
    if (anyCompressed) return true;
    if (!allPcm || !pcm(first) || first.version != 0) return false;
    if (first.channels < 1 || first.bits < 8 || first.bits > 64) return true;
    const uint64_t frameBytes = uint64_t(first.bits / 8) * uint64_t(first.channels);
    // One stts entry of one tick a frame (or samples in fragments only);
    // other stts tables are refused, except one entry of samples of several
    // frames each, which is not read here.
    if (inTrack.sttsEntries > 1 || (inTrack.sttsEntries == 0 && inTrack.samples.empty())) return true;
    if (inTrack.chunksBeyond) return false;
    if (inTrack.sttsEntries == 1 && inTrack.firstSttsDuration != 1) return false;
    // The range in frames: a frame lasts one tick.
    const uint64_t start = inTrack.hasEdit ? inTrack.rangeStart : 0;
    const uint64_t end = std::min(inTrack.rangeEnd, inTrack.granted);
    uint64_t key = 0;
    const uint64_t n = std::min(inTrack.moovSamples, inTrack.granted);
    for (uint64_t i = 0; i < n;) {
        uint64_t j = i;
        while (j < n && inTrack.samples[j].chunk == inTrack.samples[i].chunk) ++j;
        const uint64_t a = std::max(i, start), b = std::min(j, end);
        if (a < b) {
            outMap.emplace(key, QT::AudioChunkRun{b - a, inTrack.samples[i].offset + (a - i) * frameBytes});
            key += b - a;
        }
        i = j;
    }
    if (inTrack.granted == UINT64_MAX) {
        // The fragments' samples of several frames each, on from the moov's.
        uint64_t frame = inTrack.moovSamples;
        for (uint64_t i = inTrack.moovSamples; i < inTrack.samples.size(); ++i) {
            const ReferenceSample& s = inTrack.samples[i];
            const uint64_t frames = s.size / frameBytes;
            const uint64_t a = std::max(frame, start), b = std::min(frame + frames, end);
            if (a < b) {
                if (s.inFile) outMap.emplace(key, QT::AudioChunkRun{b - a, s.offset + (a - frame) * frameBytes});
                key += b - a;
            }
            frame += frames;
        }
    }
    outResult = QT::kSuccess;
    return true;
}

int32_t ReferenceDependencies(const ReferenceTrack& inTrack, QT::VideoFrameDependencyList& ioList) {
    const uint64_t n = inTrack.moovSamples;
    // Both tables, a frame duration to divide by, and a flag for every sample.
    if (!inTrack.hasSdtp || !inTrack.hasCtts || inTrack.firstSttsDuration == 0 || inTrack.sdtp.size() < n)
        return QT::kIncompleteSampleTableError;
    ioList.resize(n);
    const int64_t f = static_cast<int32_t>(inTrack.firstSttsDuration);
    auto delta = [](int64_t a, int64_t b) { return static_cast<int8_t>(static_cast<uint8_t>(a - b)); };
    int64_t newest = 0, previous = 0;
    // Every sample in decoding order, those past the ctts entries with the
    // offset 0 the per-sample table gives them.
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t flag = inTrack.sdtp[i];
        ioList[i].sampleFlags = flag;
        const int64_t d = static_cast<int64_t>(i) + inTrack.samples[i].compositionOffset / f;
        // A frame shown outside the list is skipped.
        if (d < 0 || d >= static_cast<int64_t>(n)) continue;
        QT::VideoFrameDependency& shown = ioList[static_cast<size_t>(d)];
        shown.decodeDelta = delta(static_cast<int64_t>(i), d);
        if (flag == 0x08) {
            shown.referenceDelta1 = delta(previous, d);
            shown.referenceDelta2 = delta(newest, d);
        } else if (flag == 0x40) {
            if (newest < d) previous = newest, newest = d;
            shown.referenceDelta1 = delta(previous, d);
            shown.referenceDelta2 = 0;
        } else if (flag == 0x60) {
            shown.referenceDelta1 = shown.referenceDelta2 = 0;
            if (newest < d) previous = i == 0 ? d : newest, newest = d;
        }
    }
    return QT::kSuccess;
}

QT::TrackCut ReferenceCut(const ReferenceTrack& inTrack) {
    QT::TrackCut cut;
    cut.fileLength = inTrack.fileLength;
    QT::SampleInfoList rows;
    if (!ReferenceSampleTable(inTrack, rows)) return cut;
    for (uint64_t k = 0; k < rows.size(); ++k) {
        const QT::SampleInfo& r = rows[k];
        if (r.offset <= inTrack.fileLength && r.size <= inTrack.fileLength - r.offset) continue;
        if (!cut.cut) cut.firstSampleOutside = k;
        cut.cut = true;
        ++cut.samplesOutside;
    }
    // The samples past the grant, where every walk ends, as the walk of the
    // whole table would give them (sound in packets).
    QT::SampleInfoList whole;
    Rows(inTrack, true, whole);
    const uint64_t count = whole.size();
    if (count > rows.size()) {
        if (!cut.cut) cut.firstSampleOutside = rows.size();
        cut.cut = true;
        cut.samplesOutside += count - rows.size();
    }
    return cut;
}

}  // namespace fuzz
