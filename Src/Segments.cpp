// SPDX-License-Identifier: Apache-2.0
// Segmented movies: an initialisation segment (ftyp, moov with mvex) and
// media segments, each read on its own.
//
// A media segment is a run of top-level atoms: styp (8 major brand), sidx,
// moof and mdat pairs, and others (emsg, prft, free) that are stepped over.
// Each moof goes to a fragment indexer over a copy of the initialisation
// segment's moov, at its position in the stream, so the samples come out
// with offsets counted as the host asks and bounded by the segment's bytes.
//
// Layouts (atom bytes, counted from the size field of the 8-byte header
// form; an atom in the 64-bit form is read from 8 bytes in, FieldsOf):
//   sidx: 8 version, 12 reference ID, 16 timescale; version 0: 20 earliest
//         presentation time (u32), 24 first offset (u32), 30 reference count
//         (u16), references from 32; version 1: 20 and 28 as u64, 38 count,
//         references from 40. A reference (12 bytes): u32 type (bit 31) and
//         referenced size (31 bits), u32 subsegment duration, u32 starts
//         with SAP (bit 31), SAP type (bits 28-30), SAP delta time (28 bits).
//         The first reference's bytes start first offset bytes after the
//         sidx's last byte; each next one after the one before.
//   mfra: children tfra..., mfro
//   tfra: 8 version, 12 track ID, 16 u32 whose low 6 bits give the widths
//         (less 1) of the traf, trun and sample numbers (2 bits each, in
//         that order from bit 4), 20 entry count, entries from 24: time and
//         moof offset (u32 each in version 0, u64 in version 1), then the
//         three numbers, big-endian, 1 to 4 bytes each.
#include "SegmentSequence.h"

#include "AtomChildren.h"
#include "AtomIndex.h"
#include "KilnObject.h"
#include "Moovex.h"
#include "MovieFragments.h"
#include "QTMovie.h"
#include "TopLevelWalk.h"

#include <algorithm>
#include <cstring>

namespace QT {

bool ReadSegmentIndex(ByteSpan inSidx, uint64_t inPosition, SegmentIndex& outIndex) {
    const AtomView sidx(inSidx, inSidx.Data());
    const ByteSpan f = sidx.Body();
    const uint8_t version = f.U8Or(8, 0);
    const uint64_t refsAt = version == 0 ? 32 : 40;
    if (!f.Has(0, refsAt)) return false;
    outIndex.position = inPosition;
    outIndex.referenceId = *f.U32(12);
    outIndex.timeScale = *f.U32(16);
    outIndex.earliestPresentationTime = version == 0 ? *f.U32(20) : *f.U64(20);
    outIndex.firstOffset = version == 0 ? *f.U32(24) : *f.U64(28);
    const uint16_t count = *f.U16(refsAt - 2);
    // The count is checked against the bytes before anything is made of it.
    if (!f.Has(refsAt, uint64_t{count} * 12)) return false;
    const uint64_t length = inSidx.Size();
    if (inPosition > UINT64_MAX - length || inPosition + length > UINT64_MAX - outIndex.firstOffset) return false;
    uint64_t offset = inPosition + length + outIndex.firstOffset;
    uint64_t time = outIndex.earliestPresentationTime;
    outIndex.references.clear();
    outIndex.references.reserve(count);
    for (uint64_t r = 0, at = refsAt; r < count; ++r, at += 12) {
        const uint32_t typeAndSize = *f.U32(at);
        const uint32_t sap = *f.U32(at + 8);
        SegmentReference ref;
        ref.referencesIndex = (typeAndSize >> 31) != 0;
        ref.size = typeAndSize & 0x7FFFFFFFu;
        ref.offset = offset;
        ref.earliestTime = time;
        ref.duration = *f.U32(at + 4);
        ref.startsWithSap = (sap >> 31) != 0;
        ref.sapType = static_cast<uint8_t>((sap >> 28) & 7);
        ref.sapDeltaTime = sap & 0x0FFFFFFFu;
        if (offset > UINT64_MAX - ref.size) return false;
        offset += ref.size;
        time = time > UINT64_MAX - ref.duration ? UINT64_MAX : time + ref.duration;
        outIndex.references.push_back(ref);
    }
    return true;
}

namespace {

bool ReadTrackFragmentRandomAccess(ByteSpan inTfra, RandomAccessList& ioPoints) {
    const ByteSpan f = FieldsOf(inTfra);
    if (!f.Has(0, 24)) return false;
    const uint8_t version = *f.U8(8);
    const uint32_t trackId = *f.U32(12);
    const uint32_t widths = *f.U32(16);
    const uint32_t trafBytes = ((widths >> 4) & 3) + 1, trunBytes = ((widths >> 2) & 3) + 1;
    const uint32_t sampleBytes = (widths & 3) + 1;
    const uint32_t count = *f.U32(20);
    const uint64_t entryBytes = (version == 1 ? 16 : 8) + trafBytes + trunBytes + sampleBytes;
    if (!f.Has(24, uint64_t{count} * entryBytes)) return false;
    auto number = [&](uint64_t inAt, uint32_t inBytes) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < inBytes; ++i) v = (v << 8) | *f.U8(inAt + i);
        return v;
    };
    ioPoints.reserve(ioPoints.size() + count);
    for (uint64_t e = 0, at = 24; e < count; ++e, at += entryBytes) {
        RandomAccessPoint p;
        p.trackId = trackId;
        uint64_t n = at;
        if (version == 1) {
            p.time = *f.U64(n);
            p.moofOffset = *f.U64(n + 8);
            n += 16;
        } else {
            p.time = *f.U32(n);
            p.moofOffset = *f.U32(n + 4);
            n += 8;
        }
        p.trafNumber = number(n, trafBytes);
        p.trunNumber = number(n + trafBytes, trunBytes);
        p.sampleNumber = number(n + trafBytes + trunBytes, sampleBytes);
        ioPoints.push_back(p);
    }
    return true;
}

}  // namespace

bool ReadMovieFragmentRandomAccess(ByteSpan inMfra, RandomAccessList& ioPoints) {
    const std::optional<AtomHeader> header = ReadAtomHeader(inMfra, 0);
    if (!header || header->type != MakeFourCC("mfra")) return false;
    bool sound = true;
    ForEachChild(inMfra, header->headerSize, [&](uint32_t inType, ByteSpan inChild) {
        if (inType == MakeFourCC("tfra") && !ReadTrackFragmentRandomAccess(inChild, ioPoints)) sound = false;
        return sound;
    });
    return sound;
}

int32_t SegmentSequence::ParseInit(ByteSpan inBytes, QTMovieRef& outMovie) {
    QTMooVAtomRef store;
    store.Reset(new QTMooVAtom());
    // The walk of every parse, over the bytes in memory, with the codes of
    // ParseAsync.
    TopLevelWalk walk(store, inBytes.Size(), RefusalCodes::kByCause);
    while (std::optional<TopLevelWalk::Read> read = walk.Next()) {
        const ByteSpan piece = inBytes.Sub(read->position, read->count);
        if (piece.Size()) std::memcpy(read->buffer, piece.Data(), piece.Size());
        walk.Deliver(kSuccess, static_cast<uint32_t>(piece.Size()));
    }
    if (walk.Result() != kSuccess) return walk.Result();
    if (!HasMovieExtends(ByteSpan(store->GetMoovData(), store->GetMoovSize()))) return kInvalidMovieError;
    QTMovie* movie = nullptr;
    QTMovieRef created = QTMovie::Create(&movie);
    walk.Publish(*movie);
    mInit = store;
    mNextDecodeTime.clear();
    outMovie = QueryRef<IQTMovie>(created.get());
    return kSuccess;
}

int32_t SegmentSequence::ParseMedia(ByteSpan inBytes, uint64_t inPosition, MediaSegmentInfo& outInfo,
                                    QTMovieRef& outSegment) {
    if (!mInit) return kNotAvailableError;
    if (inPosition > static_cast<uint64_t>(INT64_MAX) || inBytes.Size() > static_cast<uint64_t>(INT64_MAX) - inPosition)
        return kFailure;
    const uint64_t end = inPosition + inBytes.Size();

    // A copy of the initialisation segment's moov, its records made again
    // over it: the segment's movie owns everything its tracks point into.
    QTMooVAtomRef store;
    store.Reset(new QTMooVAtom());
    const uint32_t moovSize = static_cast<uint32_t>(mInit->GetMoovSize());  // at most kMaxMoovSize
    store->ResizeMoovData(moovSize);
    if (!store->GetMoovData()) return kOutOfMemoryError;
    std::memcpy(store->GetMoovData(), mInit->GetMoovData(), moovSize);
    const ByteSpan moov(store->GetMoovData(), moovSize);
    const uint8_t* movieHeader = FindMovieHeader(moov);
    TrackList tracks;
    if (!movieHeader || !IndexTracks(moov, tracks)) return kInvalidMovieError;  // the init's bytes: cannot be
    UserDataList userData;
    ReadMovieUserData(moov, userData);

    MediaSegmentInfo info;
    FragmentIndexer indexer(moov, tracks, end);
    if (mNextDecodeTime.size() == tracks.size()) indexer.SetNextDecodeTimes(mNextDecodeTime);
    for (uint64_t pos = 0; pos < inBytes.Size();) {
        const std::optional<AtomHeader> header = ReadAtomHeader(inBytes, pos);
        const uint64_t left = inBytes.Size() - pos;
        uint64_t length = header ? header->length : 0;
        if (header && length == 0) length = left;  // runs to the end of the segment
        if (!header || length < header->headerSize || length > left) {
            info.damaged = true;  // a header that does not fit, or an atom cut off
            break;
        }
        const ByteSpan atom = inBytes.Sub(pos, length);
        if (header->type == MakeFourCC("moof")) {
            if (info.fragmentBytes + length > kMaxFragmentBytes || !indexer.AddFragment(atom, inPosition + pos)) {
                info.damaged = true;
                break;
            }
            ++info.fragmentCount;
            info.fragmentBytes += length;
        } else if (header->type == MakeFourCC("sidx")) {
            SegmentIndex index;
            if (ReadSegmentIndex(atom, inPosition + pos, index)) info.indexes.push_back(std::move(index));
            else info.damaged = true;
        } else if (header->type == MakeFourCC("mfra")) {
            if (!ReadMovieFragmentRandomAccess(atom, info.randomAccess)) info.damaged = true;
        } else if (header->type == MakeFourCC("styp") && info.segmentType == 0) {
            info.segmentType = FieldsOf(atom).U32Or(8, 0);
        }
        pos += length;
    }
    mNextDecodeTime = indexer.NextDecodeTimes();

    FragmentInfo fragments;
    fragments.fragmented = true;
    fragments.fragmentCount = info.fragmentCount;
    fragments.fragmentBytes = info.fragmentBytes;
    fragments.fragmentDuration = indexer.FragmentDuration();
    fragments.damaged = info.damaged;
    store->SetFragmentInfo(fragments);
    for (size_t t = 0; t < tracks.size(); ++t) tracks[t].samplesDuration = indexer.SamplesDuration(t);
    store->SetParseResults(movieHeader, tracks, userData);
    store->SetFileLength(end);
    QTMovie* movie = nullptr;
    QTMovieRef created = QTMovie::Create(&movie);
    movie->SetMooVAtom(store);
    outSegment = QueryRef<IQTMovie>(created.get());
    outInfo = std::move(info);
    return kSuccess;
}

namespace {

// IMoovexSegments for one parser; every other interface leads back to the
// parser, which holds the sequence.
class MoovexSegments final : public KilnObject<IMoovexSegments> {
public:
    explicit MoovexSegments(Moovex* inParser) : mParser(inParser) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IMoovexSegments) return KilnObject<IMoovexSegments>::QueryInterface(inIID, outInterface);
        return mParser->QueryInterface(inIID, outInterface);
    }

    int32_t ParseInitSegment(const void* inData, uint64_t inSize, QTMovieRef& outMovie) override {
        if (!inData && inSize != 0) return kFailure;
        return Sequence().ParseInit(ByteSpan(static_cast<const uint8_t*>(inData), inSize), outMovie);
    }
    int32_t ParseMediaSegment(const void* inData, uint64_t inSize, uint64_t inPosition, MediaSegmentInfo& outInfo,
                              QTMovieRef& outSegment) override {
        if (!inData && inSize != 0) return kFailure;
        return Sequence().ParseMedia(ByteSpan(static_cast<const uint8_t*>(inData), inSize), inPosition, outInfo,
                                     outSegment);
    }
    int32_t ReadRandomAccess(const void* inMfra, uint64_t inSize, RandomAccessList& outPoints) override {
        if (!inMfra && inSize != 0) return kFailure;
        RandomAccessList points;
        const bool sound = ReadMovieFragmentRandomAccess(ByteSpan(static_cast<const uint8_t*>(inMfra), inSize), points);
        outPoints = std::move(points);
        return sound ? kSuccess : kInvalidMovieError;
    }

private:
    ~MoovexSegments() override = default;
    friend class KilnObject<IMoovexSegments>;

    SegmentSequence& Sequence() {
        std::unique_ptr<SegmentSequence>& s = mParser->Segments();
        if (!s) s = std::make_unique<SegmentSequence>();
        return *s;
    }

    Moovex* mParser;
    Kiln::InterfaceRef<IMoovex, IMoovex> mParserRef{static_cast<IMoovex*>(mParser)};  // keeps the parser alive
};

}  // namespace

IMoovexSegments* MakeSegmentsInterface(Moovex* inParser) {
    auto* made = new MoovexSegments(inParser);
    made->AddRef();  // the caller's reference
    return made;
}

}  // namespace QT
