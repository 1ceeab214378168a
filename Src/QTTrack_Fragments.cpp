// SPDX-License-Identifier: Apache-2.0
// The samples of movie fragments in the track operations. A fragmented
// track's samples are those of the moov's tables, then those of its
// fragments (TrackAtoms::fragments, in file order); every walk that covers
// the track's samples goes on over the fragment samples where the walk over
// the tables ends, with the same presented range, media positions that keep
// growing by each sample's duration, and sample numbers that keep counting.
#include "EditList.h"
#include "FrameSink.h"
#include "QTTrack.h"
#include "SampleTable.h"

#include <algorithm>
#include <limits>

namespace QT {

// Fragment samples whose bytes lie outside the file are not delivered (as
// frames in chunks past the chunk table are not); as for every frame index,
// a frame's output time in the map is the sum of the durations delivered
// before it, so a frame not delivered takes no time there. The range's one
// rule (RangeClip) cuts them as it cuts the moov's frames.
void QTTrack::IndexFragmentFrames(const RangeClip& inClip, FrameSink& ioSink, const FrameWalkEnd& inMoovEnd) {
    const FragmentSamples& samples = Record().fragments;
    if (samples.empty()) return;
    uint64_t mediaPosition = inMoovEnd.mediaPosition;
    const RangeClip clip = inClip;  // a copy the sink's stores cannot alias
    ioSink.Reserve(samples.size());
    WalkFragmentSamples(
        samples, GetTotalSampleCount(), [&](const SampleSpan& inSpan) __attribute__((always_inline)) {
            uint64_t offset = inSpan.offset;
            for (uint64_t i = inSpan.firstSample, end = i + inSpan.count; i < end; ++i) {
                if (!clip.Open(i, mediaPosition)) return false;
                if (clip.Presents(i) && inSpan.inFile)
                    ioSink.Deliver(offset, clip.Cut(i, mediaPosition, inSpan.duration), inSpan.commonSize,
                                   inSpan.isSync);
                mediaPosition += inSpan.duration;
                offset += inSpan.commonSize;
            }
            return true;
        });
}

}  // namespace QT
