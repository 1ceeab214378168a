// SPDX-License-Identifier: Apache-2.0
// The presented range of a track and the one rule by which every view cuts
// the track's samples to it.
//
// A track presents its whole media (no edit list, or several edits) or the
// part one edit selects. The range is computed once, when the track is
// attached, over the moov's samples and the fragments' after them:
//
// - No edit list, or two or more edits: media time 0 for the track
//   duration (tkhd, in the media time scale). In a fragmented movie without
//   an edit list the range reaches over every sample when that is longer:
//   the moov's headers cover at most its own samples.
// - One edit: its segment from its media time. A segment of duration 0 in a
//   fragmented movie reaches to the end of the media (moov and fragment
//   samples), whatever the media type.
//   - With composition offsets (a ctts or trun offset other than 0) the
//     edit's times are presentation times: the presented samples are those
//     whose presentation interval overlaps the edit, in decoding order from
//     the first of them to the last, each whole (a sample of duration 0 counts
//     when its presentation time lies inside the edit).
//   - Sound whose samples all last one tick (uncompressed sound counted in
//     sample frames) takes the media time as a sample number.
//   - Otherwise the first presented sample is the one that contains the
//     media time, and it keeps only its part after it; a sample of duration
//     0 that starts at the media time is the first presented sample, whole.
//
// The rule (RangeClip): samples come in decoding order with their number and
// their media position (the sum of the durations before them). A sample is
// presented when its number is at least the first presented sample's and it
// starts before the range's end (by composition: its number is below the
// last presented sample's + 1); the first presented sample keeps the part
// after the range's start, a sample that passes the end is cut there, and
// no sample after the end is presented.
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"

#include <algorithm>
#include <cstdint>

namespace QT {

struct PresentedRange {
    uint64_t mediaStart = 0;     // media time the range starts at
    uint64_t mediaDuration = 0;  // its length, media time scale
    // Decode-time ranges: the first presented sample and the part of it at
    // or after mediaStart (0: presented whole, as without an edit).
    uint64_t firstSample = 0;
    uint32_t firstSampleDuration = 0;
    // Ranges taken by composition offsets: the presented samples are a span
    // of decoding numbers (PresentedSpan), each whole.
    bool byComposition = false;

    // Where the range ends: start + duration, held at the largest value
    // rather than wrapped.
    uint64_t End() const noexcept {
        return mediaDuration > UINT64_MAX - mediaStart ? UINT64_MAX : mediaStart + mediaDuration;
    }
};

// Decoding numbers of the presented samples, [first, end).
struct SampleSpan64 {
    uint64_t first = 0;
    uint64_t end = UINT64_MAX;
};

// What the range is computed from, besides the record and the moov bytes.
struct RangeInputs {
    uint32_t movieTimeScale = 0;
    uint32_t mediaTimeScale = 0;
    uint64_t trackDuration = 0;  // tkhd, movie time scale
    bool isSound = false;
};

PresentedRange ComputePresentedRange(const TrackAtoms& inRecord, ByteSpan inMoov, const RangeInputs& inInputs);

// For a range taken by composition offsets: the samples (moov, then
// fragments) whose presentation interval overlaps the range; both ends at
// the end of the media when none does. Work bounded by the stts and ctts
// entries and the fragment samples.
SampleSpan64 CompositionSpanOf(const TrackAtoms& inRecord, ByteSpan inMoov, const PresentedRange& inRange);

// The rule, for one walk: whole media (nothing cut), or the range with the
// span of its presented samples.
class RangeClip {
public:
    static RangeClip WholeMedia() noexcept { return RangeClip(); }
    RangeClip(const PresentedRange& inRange, SampleSpan64 inSpan) noexcept
        : mFirst(inRange.byComposition ? inSpan.first : inRange.firstSample),
          mStop(inRange.byComposition ? inSpan.end : UINT64_MAX),
          mEnd(inRange.byComposition ? UINT64_MAX : inRange.End()),
          mFirstDuration(inRange.byComposition ? 0 : inRange.firstSampleDuration) {}

    // False once no sample from this one on can be presented: the walk ends.
    bool Open(uint64_t inNumber, uint64_t inPosition) const noexcept { return inNumber < mStop && inPosition < mEnd; }
    // Whether an open sample is presented (it is not before the first).
    bool Presents(uint64_t inNumber) const noexcept { return inNumber >= mFirst; }
    // The presented part of a presented sample.
    uint32_t Cut(uint64_t inNumber, uint64_t inPosition, uint32_t inDuration) const noexcept {
        if (inNumber == mFirst && mFirstDuration != 0) return mFirstDuration;
        if (inDuration > mEnd - inPosition) return static_cast<uint32_t>(mEnd - inPosition);
        return inDuration;
    }
    // Of inCount samples of one duration from number inNumber at
    // inPosition, those that are open: they start before the end and lie
    // below the stop. The rule in run form.
    uint64_t OpenInRun(uint64_t inNumber, uint64_t inPosition, uint64_t inCount, uint64_t inDuration) const noexcept {
        if (!Open(inNumber, inPosition)) return 0;
        uint64_t open = inCount;
        if (inDuration != 0 && inCount > (mEnd - inPosition - 1) / inDuration + 1)
            open = (mEnd - inPosition - 1) / inDuration + 1;
        return std::min(open, mStop - inNumber);
    }
    // The presented samples among them.
    uint64_t CountInRun(uint64_t inNumber, uint64_t inPosition, uint64_t inCount, uint64_t inDuration) const noexcept {
        const uint64_t open = OpenInRun(inNumber, inPosition, inCount, inDuration);
        const uint64_t skipped = mFirst > inNumber ? mFirst - inNumber : 0;
        return open > skipped ? open - skipped : 0;
    }
    uint64_t First() const noexcept { return mFirst; }
    uint64_t Stop() const noexcept { return mStop; }
    uint64_t End() const noexcept { return mEnd; }
    uint32_t FirstDuration() const noexcept { return mFirstDuration; }

private:
    RangeClip() noexcept = default;

    uint64_t mFirst = 0;
    uint64_t mStop = UINT64_MAX;
    uint64_t mEnd = UINT64_MAX;
    uint32_t mFirstDuration = 0;
};

}  // namespace QT
