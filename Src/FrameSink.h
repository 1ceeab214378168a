// SPDX-License-Identifier: Apache-2.0
// Where the frame index delivers its frames; shared by the walk over the
// moov's sample tables and the walk over the samples of movie fragments.
#pragma once

#include "LargeBlock.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// Where delivered frames go: appended to the list, or inserted into the map
// under their output time, the sum of the durations delivered before them
// (wrapping at 2^32). Output times only grow, so each insertion goes at the
// map's end; a key already present keeps its frame (a frame after one of
// duration 0 is not in the map). Neither container is cleared.
class FrameSink {
public:
    FrameSink(bool inAsMap, VideoFrameMap& ioMap, VideoFrameList& ioList)
        : mAsMap(inAsMap), mMap(ioMap), mList(ioList) {}

    void Reserve(uint64_t inFrames) {
        if (!mAsMap) ReserveForFill(mList, mList.size() + inFrames);
    }

    void Deliver(uint64_t inOffset, uint32_t inDuration, uint32_t inSize, bool inKey) {
        if (mAsMap) {
            mMap.emplace_hint(mMap.end(), mOutputTime, VideoFrameInfo{inOffset, inDuration, inSize, inKey});
        } else {
            // Written field by field in place: a frame built on the stack and
            // copied costs a store-forwarding stall per frame.
            VideoFrameInfo& f = mList.emplace_back();
            f.offset = inOffset;
            f.duration = inDuration;
            f.size = inSize;
            f.isKeyFrame = inKey;
        }
        mOutputTime += inDuration;
    }

    // Frames of one duration and key flag: inEach(put) calls put(offset,
    // size) for each in turn (a walk's inner loop). Into the list they are
    // written through locals, so that the frames' stores cannot alias the
    // sink's own fields and force reloads every frame.
    template <class Each>
    void DeliverEach(uint32_t inDuration, bool inKey, Each&& inEach) {
        if (mAsMap) {
            inEach([&](uint64_t inOffset, uint32_t inSize) { Deliver(inOffset, inDuration, inSize, inKey); });
            return;
        }
        VideoFrameList& list = mList;
        const uint32_t duration = inDuration;
        const bool key = inKey;
        const size_t before = list.size();
        inEach([&](uint64_t inOffset, uint32_t inSize) {
            VideoFrameInfo& f = list.emplace_back();
            f.offset = inOffset;
            f.duration = duration;
            f.size = inSize;
            f.isKeyFrame = key;
        });
        // The output times as Deliver sums them, wrapping at 2^32.
        mOutputTime += static_cast<uint32_t>(static_cast<uint64_t>(list.size() - before) * duration);
    }

private:
    bool mAsMap;
    VideoFrameMap& mMap;
    VideoFrameList& mList;
    uint32_t mOutputTime = 0;
};

// Where a walk over the moov's samples ended, for the fragment walk that
// goes on after it.
struct FrameWalkEnd {
    bool complete = false;       // every sample of the moov's tables was visited
    uint64_t mediaPosition = 0;  // media time after the last visited sample
};

}  // namespace QT
