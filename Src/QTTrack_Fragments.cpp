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
    WalkFragmentSamples(samples, GetTotalSampleCount(), [&](const SampleSpan& inSpan) {
        uint64_t offset = inSpan.offset;
        for (uint64_t i = inSpan.firstSample, end = i + inSpan.count; i < end; ++i) {
            if (!clip.Open(i, mediaPosition)) return false;
            if (clip.Presents(i) && inSpan.inFile)
                ioSink.Deliver(offset, clip.Cut(i, mediaPosition, inSpan.duration), inSpan.commonSize, inSpan.isSync);
            mediaPosition += inSpan.duration;
            offset += inSpan.commonSize;
        }
        return true;
    });
}

// A fragment sample of sound holds whole frames of inBytesPerFrame bytes;
// each frame is one sound sample. Samples outside the file add no run but
// keep their place in the count.
void QTTrack::MapFragmentRuns(uint64_t inFirst, uint64_t inEnd, uint64_t inBytesPerFrame, uint64_t inPosition,
                              uint64_t inKey, AudioChunkMap& ioMap) {
    uint64_t s = inPosition;
    uint64_t key = inKey;
    for (const FragmentSample& sample : Record().fragments) {
        if (s > inEnd) break;
        const uint64_t frames = sample.size / inBytesPerFrame;
        const uint64_t e = s + frames;
        if (e >= inFirst && frames != 0) {
            uint64_t offset = sample.offset;
            uint64_t count = frames;
            if (inFirst > s) {
                count = e - inFirst;
                offset += (inFirst - s) * inBytesPerFrame;
            }
            if (e > inEnd) count = inEnd - std::max(s, inFirst);
            if (count != 0) {
                if (sample.inFile) ioMap.emplace_hint(ioMap.end(), key, AudioChunkRun{count, offset});
                key += count;
            }
        }
        s = e;
    }
}

}  // namespace QT
