// SPDX-License-Identifier: Apache-2.0
// The movie's budget of frames without a table entry of their own: see
// FrameBudget.h for the rule.
#include "FrameBudget.h"

#include "QTTrack.h"
#include "SampleTableCursors.h"

#include <mutex>

namespace QT {

uint64_t UnlistedFrameCost(const TrackAtoms& inRecord, ByteSpan inMoov) {
    // The samples that stts accounts for, summed as GetTotalSampleCount sums
    // them (wrapping at 2^32), so the walk and its budget agree.
    const uint32_t samples = static_cast<uint32_t>(TimeToSampleTable(inMoov, inRecord).TotalSamples());

    const SampleSizeTable sizes(inMoov, inRecord);
    if (samples == 0 || sizes.CommonSize() == 0 || sizes.SampleCount() < samples) return 0;
    const ChunkOffsetTable chunks(inMoov, inRecord);
    const ChunkRunCursor runs(SampleToChunkTable(inMoov, inRecord), chunks);
    if (runs.EntryCount() == 0) return 0;
    if (runs.EntryCount() == 1 && chunks.NumEntries() == samples) return 0;  // direct mode
    return UnlistedFrameBytes(runs.SamplesAfterFirstOfChunk(samples), sizes.CommonSize());
}

std::vector<uint8_t> GrantUnlistedFrames(const TrackList& inTracks, ByteSpan inMoov, uint64_t inFileLength) {
    std::vector<uint8_t> granted(inTracks.size(), 0);
    uint64_t left = inFileLength;
    for (size_t t = 0; t < inTracks.size(); ++t) {
        const uint64_t cost = UnlistedFrameCost(inTracks[t], inMoov);
        if (cost > left) continue;
        left -= cost;
        granted[t] = 1;
    }
    return granted;
}

// Computed once per store, on the first question: the store does not change
// after the parse, and call_once makes the first computation visible to
// every thread that asks.
bool QTMooVAtom::UnlistedFramesGranted(uint64_t inTrackIndex) const {
    std::call_once(mBudgetOnce, [this] {
        mUnlistedFramesGranted = GrantUnlistedFrames(mTracks, ByteSpan(GetMoovData(), mMoovSize), mFileLength);
    });
    return inTrackIndex < mUnlistedFramesGranted.size() && mUnlistedFramesGranted[inTrackIndex] != 0;
}

}  // namespace QT
