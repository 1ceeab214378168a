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
    const AtomTable stts(AtomView(inMoov, inRecord.stts), 12, 16, 8);
    uint32_t samples = 0;
    for (uint32_t e = 0; e < stts.Count(); ++e) samples += stts.U32(e, 0);

    const SampleSizes sizes(AtomView(inMoov, inRecord.stsz));
    if (samples == 0 || sizes.CommonSize() == 0 || sizes.SampleCount() < samples) return 0;
    const ChunkOffsetTable chunks(inRecord, inMoov.Data(), inMoov.Size());
    const ChunkRunCursor runs(AtomView(inMoov, inRecord.stsc), chunks);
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
