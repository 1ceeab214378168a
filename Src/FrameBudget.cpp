// SPDX-License-Identifier: Apache-2.0
// The movie's budget of frames without a table entry of their own: see
// FrameBudget.h for the rule.
#include "FrameBudget.h"

#include "QTTrack.h"
#include "SampleTable.h"

#include <mutex>

namespace QT {

namespace {

// The frames as the frame index places them (direct mode, spans of
// one-sample chunks, whose frames all have chunk entries of their own),
// neither their times nor their sync flags.
struct BudgetFields {
    static constexpr bool kPlacement = true;
    static constexpr bool kDurations = false;
    static constexpr bool kSyncFlags = false;
    static constexpr bool kCompositionOffsets = false;
    static constexpr bool kSoundPackets = false;
    static constexpr bool kListedSyncOnly = false;
    static constexpr bool kDirectMode = true;
    static constexpr bool kChunkSpans = true;
    static constexpr bool kProbePastChunkTable = false;
};

// The one walk over a track's tables, for the budget: no description is
// read (no packets of sound) and nothing is granted yet.
struct BudgetWalk {
    BudgetWalk(const TrackAtoms& inRecord, ByteSpan inMoov) : tables(TrackTables{inRecord, inMoov, kNoDescriptions}) {
        // The samples that stts accounts for, summed as GetTotalSampleCount
        // sums them (wrapping at 2^32), so the walk and its budget agree.
        samples = static_cast<uint32_t>(TimeToSampleTable(inMoov, inRecord).TotalSamples());
        commonSize = SampleSizeTable(inMoov, inRecord).CommonSize();
        // Frames that all have entries of their own (listed sizes, direct
        // mode), or a track the frame index refuses on its own tables (fewer
        // sizes than samples, or no stsc entry), which delivers nothing.
        charged = samples != 0 && commonSize != 0 && tables.SizedSamples() >= samples && tables.HasChunkRuns() &&
                  !tables.DirectMode();
    }
    static inline const std::vector<uint32_t> kNoDescriptions;
    MoovSampleTables tables;
    uint32_t samples = 0;
    uint32_t commonSize = 0;
    bool charged = false;
};

}  // namespace

// The frames of each chunk after its first, counted in run form over the
// stsc runs the walk would enter (one step per entry, so the budget of a
// movie costs what its tables hold, whatever they declare).
uint64_t UnlistedFrameCost(const TrackAtoms& inRecord, ByteSpan inMoov) {
    BudgetWalk walk(inRecord, inMoov);
    if (!walk.charged) return 0;
    const ChunkRunCursor runs(SampleToChunkTable(inMoov, inRecord), ChunkOffsetTable(inMoov, inRecord));
    return UnlistedFrameBytes(runs.SamplesAfterFirstOfChunk(walk.samples), walk.commonSize);
}

// The samples of a track before its first frame without an entry of its own
// that ends past the file's end, and what they cost (ioCost). One step per
// span of the walk.
uint64_t SamplesInFile(const TrackAtoms& inRecord, ByteSpan inMoov, uint64_t inFileLength, uint64_t& outCost) {
    BudgetWalk walk(inRecord, inMoov);
    const uint64_t size = walk.commonSize;
    const uint64_t cost = UnlistedFrameBytes(1, walk.commonSize);
    uint64_t visit = 0;     // the first sample of the chunk
    uint64_t firstOut = 0;  // the first of its samples that does not end inside the file
    uint64_t cut = UINT64_MAX;
    walk.tables.Walk<BudgetFields>(
        [&](const SampleSpan& inSpan) {
            if (inSpan.oneSampleChunks) return true;
            if (inSpan.startsChunk) {
                // Frames that end inside the file, the chunk's first included
                // (which has the chunk's entry).
                visit = inSpan.sizeIndex;
                const uint64_t inFile = size == 0                       ? UINT64_MAX
                                        : inSpan.offset >= inFileLength ? 0
                                                                        : (inFileLength - inSpan.offset) / size;
                firstOut = inFile >= UINT64_MAX - visit ? UINT64_MAX : visit + std::max<uint64_t>(inFile, 1);
            }
            const uint64_t from = std::max(inSpan.sizeIndex, visit + 1);  // frames after the chunk's first
            const uint64_t end = inSpan.sizeIndex + inSpan.count;
            const uint64_t granted = std::min(end, firstOut);
            outCost += (granted > from ? granted - from : 0) * cost;
            if (firstOut < end) {
                cut = firstOut;
                return false;
            }
            return true;
        },
        walk.samples);
    return cut;
}

std::vector<uint64_t> GrantUnlistedFrames(const TrackList& inTracks, ByteSpan inMoov, uint64_t inFileLength) {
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
        const uint64_t inFile = SamplesInFile(inTracks[t], inMoov, inFileLength, prefixCost);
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
        mUnlistedFramesGranted = GrantUnlistedFrames(mTracks, ByteSpan(GetMoovData(), mMoovSize), mFileLength);
    });
    return inTrackIndex < mUnlistedFramesGranted.size() ? mUnlistedFramesGranted[inTrackIndex] : 0;
}

}  // namespace QT
