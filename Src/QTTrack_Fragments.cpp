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

#include <algorithm>
#include <limits>

namespace QT {

namespace {

// sample_is_non_sync_sample, bit 16 of the sample flags.
constexpr uint32_t kNonSyncSample = 0x00010000;

uint32_t Saturate32(uint64_t inValue) {
    return inValue > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                          : static_cast<uint32_t>(inValue);
}

uint64_t DurationOf(const FragmentSampleList& inSamples) {
    uint64_t total = 0;
    for (const FragmentSample& s : inSamples) total += s.duration;
    return total;
}

}  // namespace

// In a fragmented movie the moov's durations (tkhd, mdhd, mvhd) cover at
// most the samples of the moov itself, and writers that put every sample in
// fragments leave them 0; the fragments' own durations are the only measure
// of the rest. So without an edit list the presented range reaches over
// every sample, moov and fragments, when that is longer than what the track
// header says. A single edit keeps its segment, except one of duration 0,
// which in a fragmented movie means "to the end of the media".
void QTTrack::ExtendRangeOverFragments() {
    const TrackAtoms& record = Record();
    if (record.fragments.empty()) return;
    const uint64_t total = DurationOf(record.fragments) + TimeToSampleTable(MoovBytes(), record).TotalDuration();
    if (record.editList.size() == 1) {
        if (ReadEditEntry(MoovBytes(), record.editList[0], record.editListVersion).segmentDuration != 0) return;
        mEditMediaDuration = total > mEditMediaStart ? total - mEditMediaStart : 0;
        return;
    }
    if (!record.editList.empty()) return;
    mEditMediaDuration = std::max(mEditMediaDuration, total);
}

bool QTTrack::FindFirstFragmentSample(uint64_t inRemainder, uint64_t inSample) {
    uint64_t remainder = inRemainder;
    uint64_t sample = inSample;
    for (const FragmentSample& s : Record().fragments) {
        if (s.duration > remainder) {
            mEditFirstSample = Saturate32(sample);
            mEditFirstSampleDuration = static_cast<uint32_t>(s.duration - remainder);
            return true;
        }
        remainder -= s.duration;
        ++sample;
    }
    return false;
}

uint64_t QTTrack::FragmentSamplesInRange(uint64_t inTime, uint64_t inSample, uint64_t inEnd) {
    uint64_t t = inTime;
    uint64_t k = inSample;
    uint64_t count = 0;
    for (const FragmentSample& s : Record().fragments) {
        if (t >= inEnd) break;
        if (k >= EditFirstSample()) ++count;
        t += s.duration;
        ++k;
    }
    return count;
}

// Fragment samples whose bytes lie outside the file are not delivered (as
// frames in chunks past the chunk table are not); as for every frame index,
// a frame's output time in the map is the sum of the durations delivered
// before it, so a frame not delivered takes no time there. For the presented range
// the rules of the walk over the tables apply: the first presented frame
// keeps only its part after the range's start, a frame that passes the
// range's end is cut there, and the walk ends at the range's end.
void QTTrack::IndexFragmentFrames(bool inWholeMedia, FrameSink& ioSink, const FrameWalkEnd& inMoovEnd) {
    const FragmentSampleList& samples = Record().fragments;
    if (samples.empty()) return;
    const uint64_t rangeEnd = EditRangeEnd();
    const uint64_t firstSample = EditFirstSample();
    uint64_t mediaPosition = inMoovEnd.mediaPosition;
    uint64_t i = GetTotalSampleCount();
    ioSink.Reserve(samples.size());
    for (const FragmentSample& s : samples) {
        if (!inWholeMedia && mediaPosition >= rangeEnd) break;
        uint32_t presented = s.duration;
        bool deliver = true;
        if (!inWholeMedia) {
            if (i < firstSample) {
                deliver = false;
            } else if (i == firstSample && mEditFirstSampleDuration != 0) {
                presented = mEditFirstSampleDuration;
            } else if (mediaPosition + s.duration > rangeEnd) {
                presented = static_cast<uint32_t>(rangeEnd - mediaPosition);
            }
        }
        if (deliver && s.inFile) ioSink.Deliver(s.offset, presented, s.size, (s.flags & kNonSyncSample) == 0);
        mediaPosition += s.duration;
        ++i;
    }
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
