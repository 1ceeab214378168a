// The track core: general properties, the sample description lookup, the
// presented range and the sample-table accessors shared by the media files.
//
// Layouts read here (payload bytes count from the byte after the 8-byte
// header; atom bytes from the size field; all big-endian):
//   tkhd payload: 3 flags (bit 0 enabled), 20 duration (movie scale),
//                 40..75 matrix a b u c d v x y w, 76 width 16.16, 80 height 16.16
//   mdhd payload: 12 time scale, 16 duration (media scale)
//   hdlr payload: 8 component subtype
//   stsd atom:    12 count, 16.. descriptions, each starting with its size
//   stts atom:    12 count, 16.. (sample count, sample duration)
//   stco atom:    12 count, 16.. 32-bit offsets;  co64: 64-bit offsets
//   elst entry:   0 segment duration (movie scale), 4 media time, 8 rate 16.16
//   dinf atom:    20 dref entry count, 28 first entry type, 35 its lowest flag byte
// tkhd and mdhd are always read at their version-0 positions.
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "SampleDescriptions.h"

#include <limits>

namespace QT {

namespace {

constexpr uint32_t kRate1 = 0x00010000;

// stts as a table of (sample count, sample duration).
AtomTable TimeToSampleTable(ByteSpan inMoov, const TrackAtoms& inRecord) {
    return AtomTable(AtomView(inMoov, inRecord.stts), 12, 16, 8);
}

// A converted duration that does not fit the 32-bit media time line, or a
// sample number past 2^32, is held at its largest value rather than wrapped:
// wrapping would turn a long range into a short one, or move the first
// presented sample back to the start of the media.
uint32_t Saturate32(uint64_t inValue) {
    return inValue > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(inValue);
}

}  // namespace

// ---------------------------------------------------------- ChunkOffsetTable

ChunkOffsetTable::ChunkOffsetTable(const TrackAtoms& inRecord, const uint8_t* inMoovData, uint64_t inMoovSize)
    : mRecord(inRecord), mIs64Bit(inRecord.co64 != nullptr) {
    ByteSpan moov(inMoovData, inMoovSize);
    mTable = AtomTable(AtomView(moov, mIs64Bit ? mRecord.co64 : mRecord.stco), 12, 16, mIs64Bit ? 8 : 4);
    mNumEntries = mTable.Count();
}

// Past the table there is no offset to give: when the report hands control
// back the result is 0, and nothing past the table is read.
uint64_t ChunkOffsetTable::OffsetPastTable() const {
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
    InitEditRange();
}

const TrackAtoms& QTTrack::Record() const {
    static const TrackAtoms kUnattached;
    return mMovieAtom ? mMovieAtom->GetTrackAtoms(mTrackIndex) : kUnattached;
}

ByteSpan QTTrack::MoovBytes() const {
    return mMovieAtom ? ByteSpan(mMovieAtom->GetMoovData(), mMovieAtom->GetMoovSize()) : ByteSpan();
}

void QTTrack::CheckMediaType(FourCC inKind, const char* inCondition, const char* inFile, int inLine) {
    IQTTrack& track = *this;  // the media type as the interface (slot 4) answers it
    CheckContract(track.GetTrackMediaType() == inKind, inCondition, inFile, inLine);
}

uint64_t QTTrack::ConvertTime(uint64_t inValue, uint32_t inFrom, uint32_t inTo) {
    // A time scale of 0 cannot be divided by: the value stays unconverted.
    // A media time scale that does not fit in 31 bits (negative as
    // GetMediaTimeScale reports it) converts as its unsigned 32-bit value; a
    // 32-bit value times a 32-bit scale always fits in 64 bits.
    if (inFrom == inTo || inFrom == 0) return inValue;
    return inValue * inTo / inFrom;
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
    ByteSpan tkhd = MoovBytes().From(Record().tkhd);
    outBounds.left = 0;
    outBounds.top = 0;
    outBounds.right = tkhd.I16Or(76, 0);   // integer part of the 16.16 width
    outBounds.bottom = tkhd.I16Or(80, 0);  // integer part of the 16.16 height
}

bool QTTrack::IsTrackEnabled() { return (MoovBytes().From(Record().tkhd).U8Or(3, 0) & 1) != 0; }

uint32_t QTTrack::GetTrackDuration() { return MoovBytes().From(Record().tkhd).U32Or(20, 0); }

int32_t QTTrack::GetMediaTimeScale() { return MoovBytes().From(Record().mdhd).I32Or(12, 0); }

uint32_t QTTrack::GetSampleDescriptionCount() { return AtomView(MoovBytes(), Record().stsd).Bytes().U32Or(12, 0); }

bool QTTrack::HasSdtpAndCtts() {
    const TrackAtoms& r = Record();
    return r.sdtp && r.ctts;
}

// In the sample dependency flags, 0x60 is "earlier display times allowed"
// (0x40) with "does not depend on others" (0x20) and nothing else.
bool QTTrack::HasEarlierDisplayTimesAllowed() {
    AtomView sdtp(MoovBytes(), Record().sdtp);
    if (!sdtp.Present()) return false;
    ByteSpan flags = sdtp.Body().Sub(12);  // up to the declared end, never past it
    for (uint64_t i = 0; i < flags.Size(); ++i)
        if (flags.U8Or(i, 0) == 0x60) return true;
    return false;
}

bool QTTrack::FindUserData(uint32_t inType, BinaryData& outData) {
    return FindUserDataEntry(Record().userData, inType, outData);
}

bool QTTrack::IsSelfContained() {
    ByteSpan dinf = AtomView(MoovBytes(), Record().dinf).Bytes();
    if (dinf.U32Or(20, 0) != 1) return false;
    auto type = dinf.U32(28);
    if (!type) return false;
    if (*type == MakeFourCC("alis")) return dinf.U8Or(35, 0) == 1;
    return *type == MakeFourCC("avc1") || *type == MakeFourCC("cios");
}

FourCC QTTrack::GetDataReferenceType() {
    ByteSpan dinf = AtomView(MoovBytes(), Record().dinf).Bytes();
    if (dinf.U32Or(20, 0) != 1) return MakeFourCC("????");
    return dinf.U32Or(28, MakeFourCC("????"));
}

bool QTTrack::IsMatrixIdentity() {
    ByteSpan tkhd = MoovBytes().From(Record().tkhd);
    return tkhd.U32Or(40, 0) == 0x00010000 && tkhd.U32Or(56, 0) == 0x00010000 && tkhd.U32Or(72, 0) == 0x40000000;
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

uint32_t QTTrack::GetSampleDuration(uint32_t inSample, uint32_t& ioDuration) {
    AtomTable stts = TimeToSampleTable(MoovBytes(), Record());
    uint64_t first = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        const uint32_t count = stts.U32(e, 0);
        if (inSample >= first && inSample < first + count) {
            ioDuration = stts.U32(e, 4);
            return ioDuration;
        }
        first += count;
    }
    return ioDuration;
}

uint32_t QTTrack::GetTotalSampleCount() {
    uint32_t cached = mTotalSampleCount.load(std::memory_order_relaxed);
    if (cached != 0) return cached;
    AtomTable stts = TimeToSampleTable(MoovBytes(), Record());
    uint32_t total = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) total += stts.U32(e, 0);  // wraps at 2^32
    mTotalSampleCount.store(total, std::memory_order_relaxed);
    return total;
}

// The presented range: no edit list, or two or more edits, present the track
// duration from media time 0; one edit presents its segment from its media
// time, and the first presented sample is the one containing that time.
void QTTrack::InitEditRange() {
    const TrackAtoms& record = Record();
    const uint32_t mediaTimeScale = static_cast<uint32_t>(GetMediaTimeScale());
    if (record.editList.size() != 1) {
        mEditMediaDuration = Saturate32(ConvertTime(GetTrackDuration(), mMovieTimeScale, mediaTimeScale));
        return;
    }
    ByteSpan edit = MoovBytes().From(record.editList[0]);
    const uint32_t segmentDuration = edit.U32Or(0, 0);
    const uint32_t mediaTime = edit.U32Or(4, 0);
    mEditMediaDuration = Saturate32(ConvertTime(segmentDuration, mMovieTimeScale, mediaTimeScale));
    mEditMediaStart = mediaTime;

    if (mediaTime == 0) {
        uint32_t duration = 0;
        mEditFirstSampleDuration = GetSampleDuration(0, duration);
        return;
    }
    if (GetTrackMediaType() == kAudioMediaType) {
        // A sound sample lasts one unit of the media time scale.
        mEditFirstSample = mediaTime;
        mEditFirstSampleDuration = 1;
        return;
    }

    // Walk the samples, entry by entry, until the one whose duration exceeds
    // what remains of the media time.
    AtomTable stts = TimeToSampleTable(MoovBytes(), record);
    uint64_t remainder = mediaTime;
    uint64_t sample = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        const uint64_t count = stts.U32(e, 0);
        const uint64_t delta = stts.U32(e, 4);
        if (delta != 0) {
            const uint64_t whole = remainder / delta;  // samples that end at or before the media time
            if (whole < count) {
                mEditFirstSample = Saturate32(sample + whole);
                mEditFirstSampleDuration = static_cast<uint32_t>(delta - (remainder - whole * delta));
                return;
            }
            remainder -= count * delta;
        }
        sample += count;
    }
    // The edit starts at or past the end of the media (0xFFFFFFFF, an empty
    // edit, included): the first presented sample lies past the last sample
    // of the table, so nothing is presented.
    mEditFirstSample = Saturate32(sample);
    mEditFirstSampleDuration = 0;
}

uint64_t QTTrack::GetEditDuration() {
    return ConvertTime(mEditMediaDuration, static_cast<uint32_t>(GetMediaTimeScale()), mMovieTimeScale);
}

uint64_t QTTrack::GetTrackDurationInMediaTimeScale() {
    return ConvertTime(GetTrackDuration(), mMovieTimeScale, static_cast<uint32_t>(GetMediaTimeScale()));
}

// Counts the samples numbered from mEditFirstSample whose start time lies
// before the end of the presented range; a sample that straddles the end
// counts.
uint32_t QTTrack::GetEditSampleCount() {
    uint32_t cached = mEditSampleCount.load(std::memory_order_relaxed);
    if (cached != 0) return cached;

    // The end of the range in 64 bits: a start near 2^32 plus a long (or
    // saturated) duration would wrap in 32 bits to an end before the start.
    const uint64_t end = static_cast<uint64_t>(mEditMediaStart) + mEditMediaDuration;
    AtomTable stts = TimeToSampleTable(MoovBytes(), Record());
    uint64_t t = 0;
    uint64_t k = 0;
    uint64_t count = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        if (t >= end) break;
        const uint64_t n = stts.U32(e, 0);
        const uint64_t d = stts.U32(e, 4);
        uint64_t starting = n;
        if (d != 0 && t + n * d > end) starting = (end - t + d - 1) / d;
        if (k < mEditFirstSample) {
            const uint64_t skipped = mEditFirstSample - k;
            starting = skipped >= starting ? 0 : starting - skipped;
        }
        count += starting;
        t += n * d;
        k += n;
    }
    const uint32_t result = static_cast<uint32_t>(count);
    mEditSampleCount.store(result, std::memory_order_relaxed);
    return result;
}

bool QTTrack::IsEditListSimple() {
    const TrackAtoms& record = Record();
    if (record.editList.empty()) return true;
    if (record.editList.size() > 1) return false;
    return MoovBytes().From(record.editList[0]).U32Or(8, 0) == kRate1;
}

bool QTTrack::IsTrackEdited() {
    if (!IsEditListSimple()) return true;
    if (mEditMediaStart != 0) return true;
    const uint32_t mediaDuration = MoovBytes().From(Record().mdhd).U32Or(16, 0);
    return mEditMediaDuration != mediaDuration;
}

}  // namespace QT
