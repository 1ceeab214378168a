// SPDX-License-Identifier: Apache-2.0
// The presentation timeline of a track: its edit list applied to the
// composition times of its samples.
//
// Each edit presents, from where the edits before it end on the track's
// timeline, the media from its media time for its segment duration (movie
// time scale, converted to the media time scale). An empty edit (a negative
// media time; -1 is the one the format defines) presents nothing and only
// moves the later edits along. A sample is presented by an edit when its
// composition interval [composition time, + duration) overlaps the edit's
// media: it starts before the media's end, and either starts at or after the
// media's start, or is the last sample to start before it and still lasts
// past it (a segment starting inside a sample). Its presentation time is
// the edit's start on the timeline plus (composition time - media time),
// which for that straddling sample lies before the edit's start. A sample
// that several edits present keeps the first one's time.
#pragma once

#include "ByteSpan.h"
#include "IQTTrackInfo.h"
#include "QTMooVAtom.h"

#include <cstdint>
#include <vector>

namespace QT {

struct TimelineEdit {
    int64_t presentationStart = 0;  // on the track's timeline, media time scale
    int64_t mediaTime = -1;         // negative: an empty edit
    uint64_t mediaDuration = 0;     // media time scale
};

// inValue * inMul / inDiv in 64 bits without intermediate overflow, held at
// INT64_MAX when the result does not fit; inValue itself when inDiv is 0 or
// the scales are equal (as the track's time conversion does).
uint64_t ScaleTime(uint64_t inValue, uint32_t inDiv, uint32_t inMul) noexcept;

// The record's edits on the timeline. kUnsupportedEditListError when an edit
// that presents media has a rate other than 1 (an empty edit's rate is not
// read: it presents nothing).
int32_t ReadTimeline(const TrackAtoms& inRecord, ByteSpan inMoov, uint32_t inMovieTimeScale, uint32_t inMediaTimeScale,
                     std::vector<TimelineEdit>& outEdits);

// One entry per sample of inSamples. Without edits each sample is presented
// at its composition time. O(n log n + edits log n).
void ApplyTimeline(const std::vector<TimelineEdit>& inEdits, bool inHasEditList, const SampleInfoList& inSamples,
                   PresentationTimeList& outTimes);

}  // namespace QT
