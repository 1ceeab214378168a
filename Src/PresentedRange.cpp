// SPDX-License-Identifier: Apache-2.0
// The presented range of a track: see PresentedRange.h for the rules.
#include "PresentedRange.h"

#include "EditList.h"
#include "QTTrack.h"
#include "SampleTable.h"
#include "SampleTableViews.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace QT {

namespace {

// Range times are kept below 2^62, so that the signed arithmetic of the
// composition walk cannot overflow; no media reaches that far (2^62 ticks
// are 146 years at 10^9 per second).
constexpr uint64_t kMaxRangeTime = uint64_t{1} << 62;

// The edit's media time as the start of the range. A negative time keeps
// the 32 bits a version-0 entry holds (0xFFFFFFFF for the empty edit's -1,
// which lies past the media, so nothing is presented); a version-1 time
// below -2^31 is held at -2^31 first, never wrapped to an early time.
uint64_t EditMediaStartOf(int64_t inMediaTime) {
    if (inMediaTime < 0)
        return static_cast<uint32_t>(std::max<int64_t>(inMediaTime, std::numeric_limits<int32_t>::min()));
    return static_cast<uint64_t>(inMediaTime);
}

uint64_t AddHeld(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The media time every sample covers, moov and fragments.
uint64_t MediaEnd(const TrackAtoms& inRecord, const TimeToSampleTable& inStts) {
    return AddHeld(inStts.TotalDuration(), inRecord.fragments.DurationSum());
}

// True when some sample's composition offset is not 0 (ctts or trun).
bool HasCompositionOffsets(const TrackAtoms& inRecord, ByteSpan inMoov) {
    if (CompositionOffsetTable(inMoov, inRecord).HasOffsets()) return true;
    return inRecord.fragments.AnyCompositionOffset();
}

// True when the track has samples and every one of them lasts one tick:
// uncompressed sound counted in sample frames. Compressed sound (AAC: 1024
// ticks a packet) is not, nor is sound whose samples all lie in fragments of
// several frames each.
bool SamplesAreOneTickLong(const TrackAtoms& inRecord, const TimeToSampleTable& inStts) {
    bool any = false;
    for (uint32_t e = 0; e < inStts.Count(); ++e) {
        if (inStts.SampleCount(e) == 0) continue;
        if (inStts.Duration(e) != 1) return false;
        any = true;
    }
    bool oneTick = true;
    WalkFragmentSamples(inRecord.fragments, 0, [&](const SampleSpan& inSpan) {
        oneTick = inSpan.duration == 1;
        any = true;
        return oneTick;
    });
    return oneTick && any;
}

// The first presented sample of a decode-time range starting at
// inMediaTime: the sample that contains it (its part from there), or a
// sample of duration 0 that starts there (whole). Past every sample: the
// sample number after the last, so nothing is presented. Sample numbers past
// 2^32 are held at the largest 32-bit value rather than wrapped back.
void FindFirstSample(const TrackAtoms& inRecord, const TimeToSampleTable& inStts, uint64_t inMediaTime,
                     PresentedRange& ioRange) {
    uint64_t remainder = inMediaTime;
    uint64_t sample = 0;
    auto found = [&](uint64_t inSample, uint32_t inPart) {
        ioRange.firstSample = std::min<uint64_t>(inSample, UINT32_MAX);
        ioRange.firstSampleDuration = inPart;
    };
    for (uint32_t e = 0; e < inStts.Count(); ++e) {
        const uint64_t count = inStts.SampleCount(e);
        const uint64_t delta = inStts.Duration(e);
        if (delta == 0) {
            if (remainder == 0 && count != 0) return found(sample, 0);
        } else {
            const uint64_t whole = remainder / delta;  // samples that end at or before the media time
            if (whole < count) return found(sample + whole, static_cast<uint32_t>(delta - (remainder - whole * delta)));
            remainder -= count * delta;
        }
        sample += count;
    }
    bool inFragments = false;
    WalkFragmentSamples(inRecord.fragments, sample, [&](const SampleSpan& inSpan) {
        const uint64_t d = inSpan.duration;
        for (uint32_t k = 0; k < inSpan.count; ++k) {
            if (d > remainder || (d == 0 && remainder == 0)) {
                found(sample, static_cast<uint32_t>(d - remainder));
                inFragments = true;
                return false;
            }
            remainder -= d;
            ++sample;
        }
        return true;
    });
    if (!inFragments) found(sample, 0);
}

}  // namespace

PresentedRange ComputePresentedRange(const TrackAtoms& inRecord, ByteSpan inMoov, const RangeInputs& inInputs) {
    PresentedRange range;
    const TimeToSampleTable stts(inMoov, inRecord);
    const bool fragmented = !inRecord.fragments.empty();
    if (inRecord.editList.size() != 1) {
        range.mediaDuration =
            QTTrack::ConvertTime(inInputs.trackDuration, inInputs.movieTimeScale, inInputs.mediaTimeScale);
        // The moov's headers cover at most its own samples: without an edit
        // list a fragmented track presents every sample.
        if (fragmented && inRecord.editList.empty())
            range.mediaDuration = std::max(range.mediaDuration, MediaEnd(inRecord, stts));
        return range;
    }
    const EditEntry edit = ReadEditEntry(inMoov, inRecord.editList[0], inRecord.editListVersion);
    range.mediaStart = EditMediaStartOf(edit.mediaTime);
    range.mediaDuration = QTTrack::ConvertTime(edit.segmentDuration, inInputs.movieTimeScale, inInputs.mediaTimeScale);
    if (fragmented && edit.segmentDuration == 0) {
        // "To the end of the media", for every media type.
        const uint64_t end = MediaEnd(inRecord, stts);
        range.mediaDuration = end > range.mediaStart ? end - range.mediaStart : 0;
    }
    if (HasCompositionOffsets(inRecord, inMoov)) {
        range.byComposition = true;
    } else if (range.mediaStart != 0 && inInputs.isSound && SamplesAreOneTickLong(inRecord, stts)) {
        // A sound sample lasts one unit of the media time scale.
        range.firstSample = std::min<uint64_t>(range.mediaStart, UINT32_MAX);
        range.firstSampleDuration = 1;
    } else {
        FindFirstSample(inRecord, stts, range.mediaStart, range);
    }
    return range;
}

// The walk goes by runs, stretches of samples that share one stts entry and
// one ctts entry: inside a run the presentation times grow by the duration,
// so the run's first and last overlapping samples are found by division.
// Work is bounded by the entries of the two tables, never by the sample
// count they declare. Samples past the ctts entries have offset 0; a
// negative ctts count holds no sample. The walk stops once decode times lie
// 2^31 past the range's end: no 32-bit offset brings a later sample back
// into it. The fragment samples follow, one by one (they are in memory),
// at their own decode times.
SampleSpan64 CompositionSpanOf(const TrackAtoms& inRecord, ByteSpan inMoov, const PresentedRange& inRange) {
    const TimeToSampleTable stts(inMoov, inRecord);
    const CompositionOffsetTable ctts(inMoov, inRecord);
    const int64_t start = static_cast<int64_t>(std::min(inRange.mediaStart, kMaxRangeTime));
    const int64_t end = static_cast<int64_t>(std::min(inRange.End(), kMaxRangeTime));
    const uint64_t stopTime = static_cast<uint64_t>(end) + (uint64_t{1} << 31);
    SampleSpan64 span{0, 0};
    bool found = false;
    // Presentation times a + j*d for j in [0, n): the overlapping j, [lo, hi).
    // A run that starts inside the range and ends before its end (most
    // runs, and every run of one sample that overlaps it) needs no division.
    auto overlapping = [&](int64_t a, uint64_t n, uint64_t d) {
        uint64_t lo = 0, hi = 0;
        if (d == 0) {
            if (a >= start && a < end) hi = n;
        } else if (n != 0) {
            const int64_t sd = static_cast<int64_t>(d);
            // The first j whose interval ends after the start: 0 unless the
            // run starts a whole duration or more before it.
            if (start - a >= sd) lo = static_cast<uint64_t>((start - a) / sd);
            // The first j that starts at or after the end, ceil((end - a) / d),
            // is n or more exactly when end - a > (n - 1) * d (below 2^64).
            if (end - a <= 0) hi = 0;
            else if (static_cast<uint64_t>(end - a) > (n - 1) * d) hi = n;
            else hi = static_cast<uint64_t>((end - a + sd - 1) / sd);
        }
        return std::pair<uint64_t, uint64_t>(lo, hi);
    };
    auto overlap = [&](uint64_t inSample, int64_t a, uint64_t n, uint64_t d) {
        const auto [lo, hi] = overlapping(a, n, d);
        if (lo < hi) {
            if (!found) span.first = inSample + lo;
            found = true;
            span.end = inSample + hi;
        }
    };
    // Once the first presented sample is found, the last one is looked for
    // from the moov's last sample backwards: it lies among the last few, so
    // the runs between them (B-frames write a ctts entry nearly per sample)
    // are not walked. Decode times are then counted back from the end of
    // the samples, so this is done where that end lies below 2^62 (any real
    // media); otherwise the walk goes on forwards. Samples that the forward
    // walk would stop before (2^31 past the range's end) never overlap it.
    const uint64_t samplesEnd = stts.TotalDuration();
    const bool fromTheBack = samplesEnd < kMaxRangeTime;
    auto endFromTheBack = [&] {
        const uint64_t samples = stts.TotalSamples();
        // The ctts entries give offsets to the first samples, as many as
        // their positive counts hold; the samples after those have none.
        const CompositionOffsetTable::Entries entries = ctts.From(0);
        uint64_t listed = 0;
        for (uint64_t k = 0; k < entries.Count(); ++k) {
            const int32_t count = entries.SampleCount(k);
            if (count > 0) listed += static_cast<uint64_t>(count);
        }
        uint64_t unlisted = listed < samples ? samples - listed : 0;  // the last samples: offset 0
        uint64_t surplus = listed > samples ? listed - samples : 0;   // entries' samples past the last one
        uint64_t entry = entries.Count();  // entries [0, entry) are not yet reached from the back
        uint64_t entryLeft = 0;            // samples of the entry reached last that are not yet walked
        int64_t offset = 0;
        uint64_t runEnd = samples;  // the sample after the run
        uint64_t timeEnd = samplesEnd;
        for (uint32_t e = stts.Count(); e-- > 0;) {
            uint64_t left = stts.SampleCount(e);
            const uint64_t d = stts.Duration(e);
            while (left != 0) {
                uint64_t n = std::min(left, unlisted);
                if (n != 0) {
                    unlisted -= n;
                    offset = 0;
                } else {
                    while (entryLeft == 0 && entry != 0) {
                        --entry;
                        const int32_t count = entries.SampleCount(entry);
                        entryLeft = count > 0 ? static_cast<uint64_t>(count) : 0;
                        const uint64_t past = std::min(surplus, entryLeft);
                        surplus -= past;
                        entryLeft -= past;
                        offset = entries.Offset(entry);
                    }
                    // The entries hold every sample before the unlisted ones;
                    // should they not, the rest counts as unlisted.
                    if (entryLeft == 0) offset = 0;
                    n = entryLeft != 0 ? std::min(left, entryLeft) : left;
                    entryLeft -= std::min(entryLeft, n);
                }
                const uint64_t first = runEnd - n;
                const uint64_t time = timeEnd - n * d;
                const auto [lo, hi] = overlapping(static_cast<int64_t>(time) + offset, n, d);
                if (lo < hi) return first + hi;
                runEnd = first;
                timeEnd = time;
                left -= n;
            }
        }
        return span.end;  // not reached: the first presented sample overlaps
    };
    uint64_t sample = 0;  // first sample of the run
    uint64_t time = 0;    // its decode time
    uint32_t cttsEntry = 0;
    uint64_t cttsLeft = 0;  // samples left in the current ctts entry
    int64_t offset = 0;
    for (uint32_t e = 0; e < stts.Count() && time < stopTime && !(found && fromTheBack); ++e) {
        uint64_t left = stts.SampleCount(e);
        const uint64_t d = stts.Duration(e);
        while (left != 0 && time < stopTime && !(found && fromTheBack)) {
            while (cttsLeft == 0 && cttsEntry < ctts.Count()) {
                const int32_t count = ctts.SampleCount(cttsEntry);
                cttsLeft = count > 0 ? static_cast<uint64_t>(count) : 0;
                offset = ctts.Offset(cttsEntry);
                ++cttsEntry;
            }
            if (cttsLeft == 0) offset = 0;  // past the table
            const uint64_t n = cttsLeft != 0 ? std::min(left, cttsLeft) : left;
            // All values stay inside 63 bits: time < 2^62 + 2^31, offsets and
            // d below 2^32.
            overlap(sample, static_cast<int64_t>(time) + offset, n, d);
            sample += n;
            left -= n;
            if (cttsLeft != 0) cttsLeft -= n;
            // A run's span fits 64 bits (n, d < 2^32); time is held at the stop.
            const uint64_t runTime = n * d;
            time = runTime > stopTime - time ? stopTime : time + runTime;
        }
    }
    if (found && fromTheBack) span.end = endFromTheBack();
    // The moov's samples not walked (past the stop) come before the
    // fragments': the fragments' numbers follow all of them.
    sample = stts.TotalSamples();
    WalkFragmentSamples(inRecord.fragments, sample, [&](const SampleSpan& inSpan) {
        const int64_t shift = std::clamp<int64_t>(inSpan.compositionOffset, INT32_MIN, INT32_MAX);
        uint64_t decodeTime = static_cast<uint64_t>(inSpan.decodeTime);  // wraps, as the parse's sum does
        for (uint32_t k = 0; k < inSpan.count; ++k) {
            const int64_t decode =
                std::clamp<int64_t>(static_cast<int64_t>(decodeTime), -static_cast<int64_t>(kMaxRangeTime),
                                    static_cast<int64_t>(kMaxRangeTime));
            overlap(sample, decode + shift, 1, inSpan.duration);
            decodeTime += inSpan.duration;
            ++sample;
        }
    });
    if (!found) span.first = span.end = sample;  // the end of the media: nothing is presented
    return span;
}

}  // namespace QT
