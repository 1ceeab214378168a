// SPDX-License-Identifier: Apache-2.0
// The movie's budget of frames without a table entry of their own: see
// FrameBudget.h for the rule.
#include "FrameBudget.h"

#include "QTTrack.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"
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

// The samples of a track before its first frame without an entry of its own
// that ends past the file's end, and what they cost (ioCost). One step per
// chunk. A frame's bytes are the common size, except for sound counted in
// sample frames (one stts entry of one tick), whose stsz size QuickTime
// writes as 1 whatever a frame holds: there they are the description's.
uint64_t SamplesInFile(const TrackAtoms& inRecord, ByteSpan inMoov, const std::vector<uint32_t>& inDescriptions,
                       uint64_t inFileLength, uint64_t& outCost) {
    const TimeToSampleTable stts(inMoov, inRecord);
    const uint32_t samples = static_cast<uint32_t>(stts.TotalSamples());
    const bool soundFrames =
        inMoov.From(inRecord.hdlr).U32Or(8, 0) == kAudioMediaType && stts.Count() == 1 && stts.Duration(0) == 1;
    const SampleSizeTable sizes(inMoov, inRecord);
    const uint64_t cost = UnlistedFrameBytes(1, sizes.CommonSize());
    const ChunkOffsetTable chunks(inMoov, inRecord);
    ChunkRunCursor runs(SampleToChunkTable(inMoov, inRecord), chunks);
    uint64_t first = 0;  // the first sample of the chunk
    while (first < samples) {
        uint64_t offset = 0;
        uint32_t perChunk = 0;
        if (!runs.NextChunk(offset, perChunk)) break;
        const uint64_t inChunk = std::min<uint64_t>(perChunk, samples - first);
        if (inChunk > 1) {
            uint64_t size = sizes.CommonSize();
            if (soundFrames) {
                const uint32_t frameBytes =
                    SoundFrameBytes(SampleDescriptionAt(inMoov, inDescriptions, runs.DescriptionIndex()));
                if (frameBytes != 0) size = frameBytes;
            }
            // Frames that end inside the file, the chunk's first included.
            const uint64_t inFile = size == 0 ? inChunk : offset >= inFileLength ? 0 : (inFileLength - offset) / size;
            const uint64_t after = std::min(inChunk - 1, inFile > 1 ? inFile - 1 : 0);
            outCost += after * cost;
            if (after < inChunk - 1) return first + 1 + after;
        }
        first += inChunk;
    }
    return UINT64_MAX;
}

std::vector<uint64_t> GrantUnlistedFrames(const TrackList& inTracks, ByteSpan inMoov,
                                          const std::vector<std::vector<uint32_t>>& inDescriptions,
                                          uint64_t inFileLength) {
    static const std::vector<uint32_t> kNoDescriptions;
    std::vector<uint64_t> granted(inTracks.size(), UINT64_MAX);
    uint64_t left = inFileLength;
    for (size_t t = 0; t < inTracks.size(); ++t) {
        const uint64_t cost = UnlistedFrameCost(inTracks[t], inMoov);
        if (cost <= left) {
            left -= cost;
            continue;
        }
        // A cut file: the frames that lie in it, when they fit; otherwise the
        // track is refused whole and takes nothing.
        uint64_t prefixCost = 0;
        const uint64_t inFile =
            SamplesInFile(inTracks[t], inMoov, t < inDescriptions.size() ? inDescriptions[t] : kNoDescriptions,
                          inFileLength, prefixCost);
        granted[t] = 0;
        if (inFile != UINT64_MAX && prefixCost <= left) {
            left -= prefixCost;
            granted[t] = inFile;
        }
    }
    return granted;
}

// Computed once per store, on the first question: the store does not change
// after the parse, and call_once makes the first computation visible to
// every thread that asks.
uint64_t QTMooVAtom::UnlistedFramesGranted(uint64_t inTrackIndex) const {
    std::call_once(mBudgetOnce, [this] {
        if (!mTracks.empty()) (void)SampleDescriptionOffsets(0);  // found once for every track
        mUnlistedFramesGranted =
            GrantUnlistedFrames(mTracks, ByteSpan(GetMoovData(), mMoovSize), mDescriptionOffsets, mFileLength);
    });
    return inTrackIndex < mUnlistedFramesGranted.size() ? mUnlistedFramesGranted[inTrackIndex] : 0;
}

}  // namespace QT
