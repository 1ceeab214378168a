// SPDX-License-Identifier: Apache-2.0
// The track core: general properties, the sample description lookup, the
// presented range and the sample-table accessors shared by the media files.
//
// Layouts read here (payload bytes count from the byte after the 8-byte
// header; atom bytes from the size field; all big-endian):
//   tkhd, mdhd:   read by their version through HeaderAtoms.h (version 1
//                 widens the times and durations to 64 bits)
//   hdlr payload: 8 component subtype
//   stsd atom:    12 count, 16.. descriptions, each starting with its size
//   sample tables: through their views (SampleTableViews.h)
//   elst entry:   read by the elst's version through EditList.h
//   dinf atom:    8.. children, the dref among them
//   dref atom:    8 version and flags, 12 entry count, 16.. entries, each
//                 a full atom: 0 size, 4 type, 8 version, 9..11 flags
//                 (flag 1: the data are in this movie file)
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "EditList.h"
#include "HeaderAtoms.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <algorithm>
#include <limits>

namespace QT {

// ---------------------------------------------------------- ChunkOffsetTable

// Past the table there is no offset to give: when the report hands control
// back the result is 0, and nothing past the table is read.
uint64_t ChunkOffsetTable::OffsetPastTable() {
    CheckContract(false, "entryIdx < mNumEntries", "QTTrack.h", 281);
    return 0;
}

// ------------------------------------------------------------------ QTTrack

Kiln::InterfaceRef<IQTTrack, IQTTrack> QTTrack::Create(QTTrack** outObject) {
    auto* track = new QTTrack();
    if (outObject) *outObject = track;
    return Kiln::InterfaceRef<IQTTrack, IQTTrack>(track);
}

void QTTrack::Attach(uint64_t inIndex, const QTMooVAtomRef& inStore, uint32_t inMovieTimeScale) {
    mMovieTimeScale = inMovieTimeScale;
    mMovieAtom = inStore;
    mTrackIndex = inIndex;
    RangeInputs inputs;
    inputs.movieTimeScale = mMovieTimeScale;
    inputs.mediaTimeScale = static_cast<uint32_t>(GetMediaTimeScale());
    inputs.trackDuration = ReadTrackHeader(MoovBytes(), Record().tkhd).duration;
    inputs.isSound = GetTrackMediaType() == kAudioMediaType;
    mRange = ComputePresentedRange(Record(), MoovBytes(), inputs);
}

SampleSpan64 QTTrack::PresentedSpan() const {
    if (!mRange.byComposition) return SampleSpan64{mRange.firstSample, UINT64_MAX};
    return mCompositionSpan.Get([this] { return CompositionSpanOf(Record(), MoovBytes(), mRange); });
}

RangeClip QTTrack::Clip(bool inWholeMedia) const {
    if (inWholeMedia) return RangeClip::WholeMedia();
    return RangeClip(mRange, PresentedSpan());
}

const TrackAtoms& QTTrack::Record() const {
    static const TrackAtoms kUnattached;
    return mMovieAtom ? mMovieAtom->GetTrackAtoms(mTrackIndex) : kUnattached;
}

ByteSpan QTTrack::MoovBytes() const {
    return mMovieAtom ? ByteSpan(mMovieAtom->GetMoovData(), mMovieAtom->GetMoovSize()) : ByteSpan();
}

TrackTables QTTrack::Tables() const {
    static const std::vector<uint32_t> kNoDescriptions;
    if (!mMovieAtom) return TrackTables{Record(), ByteSpan(), kNoDescriptions, 0};
    return TrackTables{Record(), MoovBytes(), mMovieAtom->SampleDescriptionOffsets(mTrackIndex),
                       mMovieAtom->GetFileLength(), mMovieAtom->UnlistedFramesGranted(mTrackIndex)};
}

TrackTables QTTrack::TimeTables() const {
    static const std::vector<uint32_t> kNoDescriptions;
    return TrackTables{Record(), MoovBytes(), kNoDescriptions};
}

void QTTrack::CheckMediaType(FourCC inKind, const char* inCondition, const char* inFile, int inLine) {
    IQTTrack& track = *this;  // the media type as the interface (slot 4) answers it
    CheckContract(track.GetTrackMediaType() == inKind, inCondition, inFile, inLine);
}

uint64_t QTTrack::ConvertTime(uint64_t inValue, uint32_t inFrom, uint32_t inTo) {
    // A time scale of 0 cannot be divided by: the value stays unconverted.
    // A media time scale that does not fit in 31 bits (negative as
    // GetMediaTimeScale reports it) converts as its unsigned 32-bit value.
    if (inFrom == inTo || inFrom == 0) return inValue;
    // v * to / from, exactly, as (q * from + r) * to / from = q * to + r * to / from:
    // r * to fits in 64 bits. A 64-bit value (a version-1 duration) whose
    // result does not fit is held at the largest value rather than wrapped.
    const uint64_t q = inValue / inFrom, r = inValue % inFrom;
    if (inTo != 0 && q > (std::numeric_limits<uint64_t>::max() - r * inTo / inFrom) / inTo)
        return std::numeric_limits<uint64_t>::max();
    return q * inTo + r * inTo / inFrom;
}

// ---------------------------------------------------------------- General

FourCC QTTrack::GetTrackMediaType() {
    const FourCC subtype = MoovBytes().From(Record().hdlr).U32Or(8, 0);
    switch (subtype) {
        case kAudioMediaType:
        case kTextMediaType:
        case kTimecodeMediaType:
        case kVideoMediaType: return subtype;
        default: return kUnknownMediaType;
    }
}

void QTTrack::GetTrackBounds(QTRect& outBounds) {
    const TrackHeaderFields tkhd = ReadTrackHeader(MoovBytes(), Record().tkhd);
    outBounds.left = 0;
    outBounds.top = 0;
    outBounds.right = static_cast<int16_t>(tkhd.width >> 16);    // integer part of the 16.16 width
    outBounds.bottom = static_cast<int16_t>(tkhd.height >> 16);  // integer part of the 16.16 height
}

bool QTTrack::IsTrackEnabled() { return (ReadTrackHeader(MoovBytes(), Record().tkhd).flags & 1) != 0; }

// A version-1 duration past 2^32 saturates at 0xFFFFFFFF.
// The track's duration: tkhd's, except in a fragmented movie, whose headers
// cover at most the moov's own samples: there it is at least as long as the
// samples last (the moov's and the fragments', TrackAtoms::samplesDuration). The
// headers' own fields stay readable through IQTTrackInfo's identity.
uint32_t QTTrack::GetTrackDuration() {
    const uint64_t header = ReadTrackHeader(MoovBytes(), Record().tkhd).duration;
    const uint32_t mediaScale = static_cast<uint32_t>(GetMediaTimeScale());
    return SaturateTo32(std::max(header, CoveringTime(Record().samplesDuration, mediaScale, mMovieTimeScale)));
}

int32_t QTTrack::GetMediaTimeScale() {
    return static_cast<int32_t>(ReadMediaHeader(MoovBytes(), Record().mdhd).timeScale);
}

uint32_t QTTrack::GetSampleDescriptionCount() { return AtomView(MoovBytes(), Record().stsd).Bytes().U32Or(12, 0); }

bool QTTrack::HasSdtpAndCtts() {
    const TrackAtoms& r = Record();
    return r.sdtp && r.ctts;
}

// In the sample dependency flags, 0x60 is "earlier display times allowed"
// (0x40) with "does not depend on others" (0x20) and nothing else.
bool QTTrack::HasEarlierDisplayTimesAllowed() {
    const SampleDependencyTable flags(MoovBytes(), Record());
    if (!AtomView(MoovBytes(), Record().sdtp).Present()) return false;
    for (uint64_t i = 0; i < flags.Count(); ++i)  // up to the declared end, never past it
        if (flags.Flags(i) == 0x60) return true;
    return false;
}

bool QTTrack::FindUserData(uint32_t inType, BinaryData& outData) {
    return FindUserDataEntry(Record().userData, inType, outData);
}

namespace {

// The entry of a dref that holds exactly one: its bytes from its size field,
// as far as the dref reaches; empty when the dinf holds no dref or the dref
// holds other than one entry. The dref is the first child of dinf of that
// type; the entry must hold its type and flags (12 bytes) inside the dref.
ByteSpan SingleDataReference(ByteSpan inMoov, const uint8_t* inDinf) {
    const ByteSpan dinf = AtomView(inMoov, inDinf).Body();
    uint64_t pos = 8;
    while (dinf.Has(pos, 8)) {
        const std::optional<AtomHeader> child = ReadAtomHeader(dinf, pos);
        if (!child || child->length < child->headerSize || !dinf.Has(pos, child->length)) return ByteSpan();
        if (child->type == fcc::kDref) {
            const ByteSpan dref = FieldsOf(dinf.Sub(pos, child->length));  // either header form
            if (dref.U32Or(12, 0) != 1 || !dref.Has(16, 12)) return ByteSpan();
            return dref.Sub(16);
        }
        pos += child->length;
    }
    return ByteSpan();
}

}  // namespace

// A single 'alis' or 'url ' entry whose flags' low byte is 1 (the
// self-reference flag, most writers' 00 00 01) points at this file. 'avc1'
// and 'cios' entries count as self-contained too, as they always have.
bool QTTrack::IsSelfContained() {
    const ByteSpan entry = SingleDataReference(MoovBytes(), Record().dinf);
    if (entry.Empty()) return false;
    const FourCC type = *entry.U32(4);
    if (type == fcc::kAlis || type == fcc::kUrl) return *entry.U8(11) == 1;
    return type == fcc::kAvc1 || type == fcc::kCios;
}

FourCC QTTrack::GetDataReferenceType() {
    const ByteSpan entry = SingleDataReference(MoovBytes(), Record().dinf);
    return entry.Empty() ? fcc::kUnknownReference : *entry.U32(4);
}

// The matrix: a at byte 0, d at 16, w at 32 (16.16, 16.16, 2.30).
// The identity is all nine values: a, d 1.0 (16.16), w 1.0 (2.30), and the
// shear (b, c), the projection (u, v) and the translation (x, y) 0. A
// translated or sheared track is placed differently from an untransformed
// one, so a host that skips the matrix on this answer must not lose that.
bool QTTrack::IsMatrixIdentity() {
    static constexpr uint32_t kIdentity[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    const ByteSpan matrix = ReadTrackHeader(MoovBytes(), Record().tkhd).matrix;
    for (uint64_t i = 0; i < 9; ++i)
        if (matrix.U32Or(4 * i, ~kIdentity[i]) != kIdentity[i]) return false;
    return true;
}

// Descriptions follow one another from stsd atom byte 16, each stepped over
// by its own size (bytes 0..3, signed). A description is given out, or
// stepped over, only when it lies wholly inside the stsd atom and its size
// covers at least its 8-byte header: a size below 8 (0 or negative included)
// or one that runs past the atom's end ends the walk with null. The track's
// own stsd is walked once per store (SampleDescriptionOffsets), so each
// lookup after that is constant time; any other stsd is walked here.
const uint8_t* QTTrack::GetSampleDescription(const uint8_t* inStsd, int32_t inSampleDescriptionIndex) {
    const ByteSpan moov = MoovBytes();
    const int32_t numDescriptions = DeclaredSampleDescriptionCount(moov, inStsd);
    CheckContract(inSampleDescriptionIndex < numDescriptions, "inSampleDescriptionIndex < numDescriptions",
                  "QTTrack.cpp", 420);
    if (inSampleDescriptionIndex < 0) return nullptr;
    const uint64_t index = static_cast<uint64_t>(inSampleDescriptionIndex);
    if (inStsd && inStsd == Record().stsd) {
        const std::vector<uint32_t>& offsets = mMovieAtom->SampleDescriptionOffsets(mTrackIndex);
        return index < offsets.size() ? moov.Data() + offsets[index] : nullptr;
    }
    const std::vector<uint32_t> offsets = WalkSampleDescriptions(moov, inStsd);
    return index < offsets.size() ? moov.Data() + offsets[index] : nullptr;
}

// ------------------------------------------------------- Sample table access

uint32_t QTTrack::GetTotalSampleCount() {
    return mTotalSampleCount.Get([this] {
        return static_cast<uint32_t>(TimeToSampleTable(MoovBytes(), Record()).TotalSamples());  // wraps at 2^32
    });
}

uint64_t QTTrack::GetEditDuration() {
    return ConvertTime(mRange.mediaDuration, static_cast<uint32_t>(GetMediaTimeScale()), mMovieTimeScale);
}

// A 64-bit slot: a version-1 duration is converted whole, not saturated first.
// In a fragmented movie at least the samples' total, as GetTrackDuration.
uint64_t QTTrack::GetTrackDurationInMediaTimeScale() {
    const uint64_t duration = ReadTrackHeader(MoovBytes(), Record().tkhd).duration;
    return std::max(ConvertTime(duration, mMovieTimeScale, static_cast<uint32_t>(GetMediaTimeScale())),
                    Record().samplesDuration);
}

// The presented samples by the one rule, in run form over the spans of the
// walk of durations (one per stts entry, as its cursor reads the table) and
// then the fragment samples': the count costs what the table holds, never
// what it declares. It is of the table's samples, as stts declares them,
// also in a cut file whose walks end at the cut: the summary block's frame
// rate and the hosts' per-frame arithmetic read it.
uint32_t QTTrack::GetEditSampleCount() {
    return mEditSampleCount.Get([this] {
        const RangeClip clip = Clip(false);
        uint64_t position = 0, number = 0, count = 0;
        auto presented = [&](const SampleSpan& inSpan) {
            count += clip.CountInRun(number, position, inSpan.count, inSpan.duration);
            position += uint64_t{inSpan.count} * inSpan.duration;
            number += inSpan.count;
            return clip.Open(number, position);
        };
        MoovSampleTables tables(TimeTables());
        if (clip.Open(0, 0)) tables.Walk<DurationFields>(presented, clip.Stop());
        number = tables.DeclaredSamples();
        if (clip.Open(number, position)) WalkFragmentSamples(Record().fragments, number, presented);
        return static_cast<uint32_t>(count);
    });
}

bool QTTrack::IsEditListSimple() {
    const TrackAtoms& record = Record();
    if (record.editList.empty()) return true;
    if (record.editList.size() > 1) return false;
    return ReadEditEntry(MoovBytes(), record.editList[0], record.editListVersion).rate == kEditRate1;
}

bool QTTrack::IsTrackEdited() {
    if (!IsEditListSimple()) return true;
    if (mRange.mediaStart != 0) return true;
    return mRange.mediaDuration != ReadMediaHeader(MoovBytes(), Record().mdhd).duration;
}

}  // namespace QT
