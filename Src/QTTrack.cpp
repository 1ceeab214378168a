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

namespace {

// The edit's media time as the start of the range. A negative time keeps
// the 32 bits a version-0 entry holds (0xFFFFFFFF for the empty edit's -1,
// which lies past the media, so nothing is presented); a version-1 time
// below -2^31 is held at -2^31 first, never wrapped to an early time.
uint64_t EditMediaStartOf(int64_t inMediaTime) {
    if (inMediaTime < 0)
        return static_cast<uint32_t>(std::max<int64_t>(inMediaTime, std::numeric_limits<int32_t>::min()));
    return static_cast<uint64_t>(inMediaTime);
}

// Range times are kept below 2^62, so that the signed arithmetic of the
// composition walk cannot overflow; no media reaches that far (2^62 ticks
// are 146 years at 10^9 per second).
constexpr uint64_t kMaxRangeTime = uint64_t{1} << 62;

// True when every stts entry that holds samples gives them a duration of one
// tick: uncompressed sound, whose media time counts sample frames. Compressed
// sound (AAC: 1024 ticks a packet) is not.
bool SamplesAreOneTickLong(const TimeToSampleTable& inStts) {
    for (uint32_t e = 0; e < inStts.Count(); ++e)
        if (inStts.SampleCount(e) != 0 && inStts.Duration(e) != 1) return false;
    return true;
}

// The samples, in decoding order, whose presentation interval
// [decode time + composition offset, + duration) overlaps the presented
// range [inStart, inEnd): from the first of them (outFirst) to the last
// (outEnd, exclusive). False when there is none.
//
// The walk goes by runs, stretches of samples that share one stts entry and
// one ctts entry: inside a run the presentation times grow by the duration,
// so the run's first and last overlapping samples are found by division.
// Work is bounded by the entries of the two tables, never by the sample
// count they declare. Samples past the ctts entries have offset 0; a
// negative ctts count holds no sample. The walk stops once decode times lie
// 2^31 past the range's end: no 32-bit offset brings a later sample back
// into it.
bool CompositionSpan(const TimeToSampleTable& inStts, const CompositionOffsetTable& inCtts, uint64_t inStart,
                     uint64_t inEnd, uint64_t& outFirst, uint64_t& outEnd) {
    inStart = std::min(inStart, kMaxRangeTime);
    inEnd = std::min(inEnd, kMaxRangeTime);
    const uint64_t stopTime = inEnd + (uint64_t{1} << 31);
    bool found = false;
    uint64_t sample = 0;  // first sample of the run
    uint64_t time = 0;    // its decode time
    uint32_t cttsEntry = 0;
    uint64_t cttsLeft = 0;  // samples left in the current ctts entry
    int64_t offset = 0;
    auto loadCtts = [&] {
        while (cttsLeft == 0 && cttsEntry < inCtts.Count()) {
            const int32_t count = inCtts.SampleCount(cttsEntry);
            cttsLeft = count > 0 ? static_cast<uint64_t>(count) : 0;
            offset = inCtts.Offset(cttsEntry);
            ++cttsEntry;
        }
        if (cttsLeft == 0) offset = 0;  // past the table
    };
    for (uint32_t e = 0; e < inStts.Count() && time < stopTime; ++e) {
        uint64_t left = inStts.SampleCount(e);
        const uint64_t d = inStts.Duration(e);
        while (left != 0 && time < stopTime) {
            loadCtts();
            const uint64_t n = cttsLeft != 0 ? std::min(left, cttsLeft) : left;
            // Presentation times a + j*d for j in [0, n); all values here stay
            // inside 63 bits: time < 2^62 + 2^31, offsets and d below 2^32.
            const int64_t a = static_cast<int64_t>(time) + offset;
            const int64_t start = static_cast<int64_t>(inStart), end = static_cast<int64_t>(inEnd);
            uint64_t lo = 0, hi = 0;  // overlapping j: [lo, hi)
            if (d == 0) {
                if (a < end && a > start) hi = n;
            } else {
                const int64_t sd = static_cast<int64_t>(d);
                lo = start - a < 0 ? 0 : static_cast<uint64_t>((start - a) / sd);
                hi = end - a <= 0 ? 0 : static_cast<uint64_t>((end - a + sd - 1) / sd);
                hi = std::min(hi, n);
            }
            if (lo < hi) {
                if (!found) outFirst = sample + lo;
                found = true;
                outEnd = sample + hi;
            }
            sample += n;
            left -= n;
            if (cttsLeft != 0) cttsLeft -= n;
            // A run's span fits 64 bits (n, d < 2^32); time is held at the stop.
            time = d != 0 && n > (stopTime - time) / d ? stopTime : time + n * d;
        }
    }
    return found;
}

}  // namespace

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
    InitEditRange();
    ExtendRangeOverFragments();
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
                       mMovieAtom->GetFileLength()};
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
uint32_t QTTrack::GetTrackDuration() { return SaturateTo32(ReadTrackHeader(MoovBytes(), Record().tkhd).duration); }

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

uint32_t QTTrack::GetSampleDuration(uint32_t inSample, uint32_t& ioDuration) {
    const TimeToSampleTable stts(MoovBytes(), Record());
    uint64_t first = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        const uint32_t count = stts.SampleCount(e);
        if (inSample >= first && inSample < first + count) {
            ioDuration = stts.Duration(e);
            return ioDuration;
        }
        first += count;
    }
    return ioDuration;
}

uint32_t QTTrack::GetTotalSampleCount() {
    uint32_t cached = mTotalSampleCount.load(std::memory_order_relaxed);
    if (cached != 0) return cached;
    const TimeToSampleTable stts(MoovBytes(), Record());
    const uint32_t total = static_cast<uint32_t>(stts.TotalSamples());  // wraps at 2^32
    mTotalSampleCount.store(total, std::memory_order_relaxed);
    return total;
}

// The presented range: no edit list, or two or more edits, present the track
// duration from media time 0; one edit presents its segment from its media
// time, and the first presented sample is the one containing that time.
//
// Two kinds of track read the edit's media time differently:
// - With composition offsets (a ctts with an offset other than 0), the edit's media time
//   and segment are presentation times: B-frame writers delay presentation
//   by the reorder depth and write an edit that starts at that delay. The
//   presented samples are those whose presentation interval overlaps the
//   edit, in decoding order from the first of them to the last; cutting on
//   decode times instead would drop the key frame shown first.
// - Sound whose samples last one tick (uncompressed sound) takes the media
//   time as a sample number; other sound (AAC's 1024-tick packets) goes
//   through stts like any other track.
void QTTrack::InitEditRange() {
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    const uint32_t mediaTimeScale = static_cast<uint32_t>(GetMediaTimeScale());
    if (record.editList.size() != 1) {
        const uint64_t trackDuration = ReadTrackHeader(moov, record.tkhd).duration;
        mEditMediaDuration = ConvertTime(trackDuration, mMovieTimeScale, mediaTimeScale);
        return;
    }
    const EditEntry edit = ReadEditEntry(moov, record.editList[0], record.editListVersion);
    const uint64_t mediaTime = EditMediaStartOf(edit.mediaTime);
    mEditMediaDuration = ConvertTime(edit.segmentDuration, mMovieTimeScale, mediaTimeScale);
    mEditMediaStart = mediaTime;

    const TimeToSampleTable stts(moov, record);
    if (CompositionOffsetTable(moov, record).HasOffsets()) {
        InitCompositionRange();
        return;
    }
    if (mediaTime == 0) {
        uint32_t duration = 0;
        mEditFirstSampleDuration = GetSampleDuration(0, duration);
        return;
    }
    if (GetTrackMediaType() == kAudioMediaType && SamplesAreOneTickLong(stts)) {
        // A sound sample lasts one unit of the media time scale.
        mEditFirstSample = SaturateTo32(mediaTime);
        mEditFirstSampleDuration = 1;
        return;
    }

    // Walk the samples, entry by entry, until the one whose duration exceeds
    // what remains of the media time. A sample number past 2^32 is held at
    // its largest value rather than wrapped back to the start of the media.
    uint64_t remainder = mediaTime;
    uint64_t sample = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        const uint64_t count = stts.SampleCount(e);
        const uint64_t delta = stts.Duration(e);
        if (delta != 0) {
            const uint64_t whole = remainder / delta;  // samples that end at or before the media time
            if (whole < count) {
                mEditFirstSample = SaturateTo32(sample + whole);
                mEditFirstSampleDuration = static_cast<uint32_t>(delta - (remainder - whole * delta));
                return;
            }
            remainder -= count * delta;
        }
        sample += count;
    }
    // Past the table's samples the fragments' samples follow.
    if (FindFirstFragmentSample(remainder, sample)) return;
    // The edit starts at or past the end of the media (0xFFFFFFFF, an empty
    // edit, included): the first presented sample lies past the last sample
    // of the table, so nothing is presented.
    mEditFirstSample = SaturateTo32(sample);
    mEditFirstSampleDuration = 0;
}

// The span is found on first use rather than at Attach: it walks every
// stts and ctts entry (about one per frame in B-frame movies), which a host
// that only asks for a track's bounds or format should not pay for. Like
// the counts, it is cached in one atomic: whichever call computes it first
// stores the same value. The first presented sample is presented whole
// (mEditFirstSampleDuration 0). No sample overlapping the edit: both ends
// lie at the end of the media, and nothing is presented.
void QTTrack::InitCompositionRange() {
    mEditByComposition = true;
    mEditFirstSampleDuration = 0;
}

QTTrack::SampleSpan QTTrack::CompositionSampleSpan() const {
    const uint64_t cached = mCompositionSpan.load(std::memory_order_relaxed);
    if (cached != kSpanNotComputed)
        return SampleSpan{static_cast<uint32_t>(cached >> 32), static_cast<uint32_t>(cached)};
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    const TimeToSampleTable stts(moov, record);
    uint64_t first = 0, end = 0;
    if (!CompositionSpan(stts, CompositionOffsetTable(moov, record), mEditMediaStart, EditRangeEnd(), first, end))
        first = end = stts.TotalSamples();
    const SampleSpan span{SaturateTo32(first), SaturateTo32(end)};
    mCompositionSpan.store(uint64_t{span.first} << 32 | span.end, std::memory_order_relaxed);
    return span;
}

uint32_t QTTrack::EditFirstSample() const {
    return mEditByComposition ? CompositionSampleSpan().first : mEditFirstSample;
}

uint32_t QTTrack::EditEndSample() const { return mEditByComposition ? CompositionSampleSpan().end : 0; }

uint64_t QTTrack::GetEditDuration() {
    return ConvertTime(mEditMediaDuration, static_cast<uint32_t>(GetMediaTimeScale()), mMovieTimeScale);
}

// A 64-bit slot: a version-1 duration is converted whole, not saturated first.
uint64_t QTTrack::GetTrackDurationInMediaTimeScale() {
    const uint64_t duration = ReadTrackHeader(MoovBytes(), Record().tkhd).duration;
    return ConvertTime(duration, mMovieTimeScale, static_cast<uint32_t>(GetMediaTimeScale()));
}

// Counts the samples numbered from mEditFirstSample whose start time lies
// before the end of the presented range; a sample that straddles the end
// counts.
uint32_t QTTrack::GetEditSampleCount() {
    uint32_t cached = mEditSampleCount.load(std::memory_order_relaxed);
    if (cached != 0) return cached;
    if (mEditByComposition) {
        const SampleSpan span = CompositionSampleSpan();
        mEditSampleCount.store(span.end - span.first, std::memory_order_relaxed);
        return span.end - span.first;
    }

    // The end of the range in 64 bits, the same end as the frame index's.
    const uint64_t end = EditRangeEnd();
    const TimeToSampleTable stts(MoovBytes(), Record());
    uint64_t t = 0;
    uint64_t k = 0;
    uint64_t count = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) {
        if (t >= end) break;
        const uint64_t n = stts.SampleCount(e);
        const uint64_t d = stts.Duration(e);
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
    count += FragmentSamplesInRange(t, k, end);
    const uint32_t result = static_cast<uint32_t>(count);
    mEditSampleCount.store(result, std::memory_order_relaxed);
    return result;
}

bool QTTrack::IsEditListSimple() {
    const TrackAtoms& record = Record();
    if (record.editList.empty()) return true;
    if (record.editList.size() > 1) return false;
    return ReadEditEntry(MoovBytes(), record.editList[0], record.editListVersion).rate == kEditRate1;
}

bool QTTrack::IsTrackEdited() {
    if (!IsEditListSimple()) return true;
    if (mEditMediaStart != 0) return true;
    return mEditMediaDuration != ReadMediaHeader(MoovBytes(), Record().mdhd).duration;
}

}  // namespace QT
