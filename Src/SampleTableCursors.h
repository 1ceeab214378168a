// SPDX-License-Identifier: Apache-2.0
// Forward-only cursors over a track's sample tables, one per table, for the
// one walk that visits every sample in decoding order (SampleTable.h).
// Each cursor is asked about sample i, then i + 1, and so on; none of them
// ever searches its table from the start, so a walk over n samples costs
// O(n + table entries).
//
// The tables are read through their typed views (SampleTableViews.h).
#pragma once

#include "SampleTableViews.h"

#include <cstdint>

namespace QT {

// stts: the duration of each sample in turn.
//
// The cursor moves by exactly one entry for a sample that lies outside the
// current one, so an entry whose sample count is 0 gives its duration to the
// sample that would be the first of the entry after it; that entry is
// reached one sample later. First-sample numbers are kept in 64 bits, so a
// count that would wrap 32 bits cannot send the cursor backwards. Past the
// last entry the duration is 0 (AtomTable gives 0 there); a walk bounded by
// the table's own sample count never gets there.
class TimeToSampleCursor {
public:
    explicit TimeToSampleCursor(const TimeToSampleTable& inStts) : mTable(inStts) { Load(); }

    uint32_t DurationOf(uint32_t inSample) {
        if (inSample < mFirstSample || inSample >= mEnd) {
            mFirstSample = mEnd;
            ++mEntry;
            Load();
        }
        return mDuration;
    }

    // After DurationOf(inSample): the first sample that may have another
    // duration. Samples below it share inSample's entry, so DurationOf would
    // give them the same duration without moving.
    uint64_t SameDurationUntil(uint32_t inSample) const noexcept {
        return (inSample >= mFirstSample && inSample < mEnd) ? mEnd : uint64_t(inSample) + 1;
    }

private:
    // The current entry's end and duration, read once per entry.
    void Load() {
        mEnd = mFirstSample + mTable.SampleCount(mEntry);
        mDuration = mTable.Duration(mEntry);
    }

    TimeToSampleTable mTable;
    uint32_t mEntry = 0;
    uint32_t mDuration = 0;
    uint64_t mFirstSample = 0;
    uint64_t mEnd = 0;
};

// stss: whether each sample in turn is a sync sample (key frame).
//
// The table is consumed strictly in order: only the sample equal to the next
// entry's number minus 1 is a key frame, and each hit consumes one entry. An
// entry not above its predecessor is therefore never reached and no later
// sample is marked (stss 1, 1, 5 marks sample 0 alone). A table without
// entries still marks sample 0. A negative entry count counts as none; a
// count that overruns the atom is cut to the entries inside it.
class SyncSampleCursor {
public:
    // inStss absent (not Present): every sample is a key frame.
    explicit SyncSampleCursor(const SampleNumberTable& inStss) : mAllKeys(!inStss.Present()), mTable(inStss) {
        mEntries = mTable.Count();
        mNextKey = mEntries > 0 ? mTable.Number(0) - 1 : 0;
    }

    bool IsKey(uint32_t inSample) {
        if (mAllKeys) return true;
        if (inSample != mNextKey) return false;
        ++mConsumed;
        if (mConsumed < mEntries) mNextKey = mTable.Number(mConsumed) - 1;
        return true;
    }

    bool AllKeys() const noexcept { return mAllKeys; }
    // An stss that lists no sample (no entry inside the atom, or a count of
    // 0 or below). The frame index still marks sample 0 then; the sample
    // table, which reports the format's sync flags, marks none.
    bool NoneListed() const noexcept { return !mAllKeys && mEntries == 0; }
    // After IsKey(inSample), without stss: the first sample that may be a key
    // frame. Samples below it are not, and asking about them consumes nothing.
    uint64_t NoKeyUntil(uint32_t inSample) const noexcept {
        return (mConsumed < mEntries && mNextKey > inSample) ? mNextKey : UINT64_MAX;
    }

private:
    bool mAllKeys;
    SampleNumberTable mTable;
    uint32_t mEntries = 0;
    uint32_t mConsumed = 0;
    uint32_t mNextKey = 0;
};

// stsc runs over the chunk offset table: the chunks in turn, each with its
// file offset and its number of samples, which lie in it back to back.
//
// A run is the chunks from an entry's first chunk up to the chunk before the
// next entry's first chunk (the last entry's run reaches the last chunk of
// the offset table); each of its chunks holds the entry's samples-per-chunk
// samples. The cursor walks chunk by chunk; the walk that uses it places the
// samples inside a chunk one after another (MoovSampleTables::Walk).
//
// Runs that hold no sample are stepped over: samples-per-chunk 0, an entry
// whose next entry does not start after it (two entries with the same first
// chunk, or a first chunk that goes backwards), and chunks past the offset
// table, which are cut from their run. A first chunk of 0 (they count from
// 1) is read as chunk 1. So no division by zero and no read past the stsc
// table can happen; a sample lies in the first run after the previous
// sample's that holds samples, which for a well-formed table is the current
// run or the next one.
class ChunkRunCursor {
public:
    ChunkRunCursor(const SampleToChunkTable& inStsc, const ChunkOffsetTable& inChunks)
        : mRuns(inStsc), mChunks(inChunks) {}

    uint32_t EntryCount() const noexcept { return mRuns.Count(); }

    // How many samples the runs place in the chunk table (the samples a walk
    // of NextChunk reaches), counted up to inLimit, where the count stops.
    // One step per stsc entry.
    uint64_t SamplesPlaced(uint64_t inLimit) const noexcept {
        uint64_t placed = 0;
        ForEachPlacedRun(inLimit, [&](uint64_t, uint64_t inHere) { placed += inHere; });
        return placed;
    }

    // The packets a walk hands the first inLimit samples out in (sound
    // counted in sample frames), when no packet holds fewer than
    // inPacketFrames frames but the last of its chunk: the most each chunk
    // can give, ceil(frames / inPacketFrames), summed. Exact when every
    // chunk's packets hold inPacketFrames frames. One step per stsc entry;
    // never above the samples placed.
    uint64_t PacketsPlaced(uint64_t inLimit, uint32_t inPacketFrames) const noexcept {
        if (inPacketFrames == 0) return SamplesPlaced(inLimit);
        uint64_t packets = 0;
        ForEachPlacedRun(inLimit, [&](uint64_t inPerChunk, uint64_t inHere) {
            // The chunks reached whole, then the one the limit cuts.
            const uint64_t perChunkPackets = (inPerChunk + inPacketFrames - 1) / inPacketFrames;
            const uint64_t rest = inHere % inPerChunk;
            packets += inHere / inPerChunk * perChunkPackets + (rest + inPacketFrames - 1) / inPacketFrames;
        });
        return packets;
    }

    // Of the first inLimit samples that the runs place (the samples a walk
    // of NextChunk reaches), those that are not the first of their chunk:
    // with a common sample size, the frames that have no table entry of
    // their own. One step per stsc entry.
    uint64_t SamplesAfterFirstOfChunk(uint64_t inLimit) const noexcept {
        uint64_t after = 0;
        ForEachPlacedRun(inLimit, [&](uint64_t inPerChunk, uint64_t inHere) {
            after += inHere - (inHere + inPerChunk - 1) / inPerChunk;  // less one per chunk reached
        });
        return after;
    }

    // Moves to the next chunk that holds samples, entering later runs as
    // needed: its file offset and its number of samples. False when no run
    // holds another chunk: the runs end before the samples do. Then
    // PastChunkTable() tells whether those samples would lie in chunks past
    // the offset table.
    bool NextChunk(uint64_t& outOffset, uint32_t& outSamples) {
        ++mChunk;
        while (mChunk >= mRunEnd || mSamplesPerChunk == 0) {
            if (mNextRun >= mRuns.Count()) return false;
            EnterRun(mNextRun++);
        }
        outOffset = mChunks.GetChunkOffset(mChunk);
        outSamples = mSamplesPerChunk;
        return true;
    }

    // Chunks after the current one, in its run, each of which holds one
    // sample (0 unless the run has one sample per chunk). TakeChunk moves to
    // the next of them and gives its offset: a track with a chunk per frame
    // is walked without the per-chunk search.
    uint64_t OneSampleChunksAfterCurrent() const noexcept {
        return (mSamplesPerChunk == 1 && mChunk < mRunEnd) ? mRunEnd - mChunk - 1 : 0;
    }
    uint64_t TakeChunk() { return mChunks.GetChunkOffset(++mChunk); }
    // The chunks of the current run after the current one, whatever they
    // hold (as many samples each as it), which TakeChunk moves through.
    uint64_t ChunksAfterCurrent() const noexcept { return mChunk < mRunEnd ? mRunEnd - mChunk - 1 : 0; }
    // Moves over inCount of those chunks without reading their offsets (a
    // walk that reads them itself).
    void SkipChunks(uint64_t inCount) noexcept { mChunk += inCount; }

    // The sample description of the current chunk's run, counted from 0
    // (stsc counts from 1; a stored 0, which names no description, reads
    // as 0). Valid after a NextChunk that said true.
    uint32_t DescriptionIndex() const noexcept {
        const uint32_t stored = mNextRun ? mRuns.DescriptionNumber(mNextRun - 1) : 0;
        return stored ? stored - 1 : 0;
    }
    // Number of the current chunk (from 0): chunks of one number are one
    // chunk, whichever run reached them.
    uint64_t ChunkNumber() const noexcept { return mChunk; }

    // Once NextChunk has said false: true when the last run still had
    // samples per chunk, so the samples left over would lie in chunks at or
    // past the end of the offset table; false when the runs hold no more
    // samples at all (samples-per-chunk 0 at the end, or no stsc entry).
    bool PastChunkTable() const noexcept { return mSamplesPerChunk != 0; }

private:
    static uint64_t FirstChunkOf(uint32_t inFirstChunkField) noexcept {
        return inFirstChunkField ? inFirstChunkField - 1u : 0u;
    }

    // The chunks of entry inEntry's run, outFirst up to (not including)
    // outEnd, cut at the end of the offset table; a run that does not move
    // forward holds nothing (outEnd == outFirst).
    void RunBounds(uint32_t inEntry, uint64_t& outFirst, uint64_t& outEnd) const noexcept {
        const uint64_t first = FirstChunkOf(mRuns.FirstChunk(inEntry));
        uint64_t end = mChunks.NumEntries();
        if (inEntry + 1 < mRuns.Count()) {
            const uint64_t next = FirstChunkOf(mRuns.FirstChunk(inEntry + 1));
            if (next < end) end = next;
        }
        outFirst = first;
        outEnd = end > first ? end : first;
    }

    // inFn(samplesPerChunk, samples) for each run that holds samples, in
    // table order, with the samples it places counted up to inLimit in all.
    // One step per stsc entry.
    template <class Fn>
    void ForEachPlacedRun(uint64_t inLimit, Fn&& inFn) const {
        uint64_t placed = 0;
        for (uint32_t entry = 0; entry < mRuns.Count() && placed < inLimit; ++entry) {
            const uint64_t perChunk = mRuns.SamplesPerChunk(entry);
            if (perChunk == 0) continue;
            uint64_t first = 0, end = 0;
            RunBounds(entry, first, end);
            const uint64_t samples = (end - first) * perChunk;  // both factors below 2^32
            const uint64_t here = samples < inLimit - placed ? samples : inLimit - placed;
            if (here == 0) continue;
            inFn(perChunk, here);
            placed += here;
        }
    }

    void EnterRun(uint32_t inEntry) {
        RunBounds(inEntry, mChunk, mRunEnd);
        mSamplesPerChunk = mRuns.SamplesPerChunk(inEntry);
    }

    SampleToChunkTable mRuns;
    const ChunkOffsetTable mChunks;  // a copy: the walk's stores cannot alias it
    uint32_t mNextRun = 0;
    uint32_t mSamplesPerChunk = 0;
    uint64_t mChunk = UINT64_MAX;  // ++ makes it 0; no run entered yet
    uint64_t mRunEnd = 0;
};

// ctts: the composition offset of each sample in turn (0 without a ctts,
// and past its last entry).
//
// Moves like TimeToSampleCursor: one entry at a time, in 64-bit first-sample
// numbers, so entries of 0 samples are stepped over one sample later and a
// count that would wrap 32 bits cannot send the cursor back.
class CompositionOffsetCursor {
public:
    explicit CompositionOffsetCursor(const CompositionOffsetTable& inCtts)
        : mEntries(inCtts.From(0)), mCount(inCtts.Count()) {
        Load();
    }

    int32_t OffsetOf(uint32_t inSample) {
        if (inSample < mFirstSample || inSample >= mEnd) {
            mFirstSample = mEnd;
            if (mEntry < mCount) ++mEntry;
            Load();
        }
        return mOffset;
    }

    // After OffsetOf(inSample): the first sample that may have another
    // offset. Past the last entry every sample has offset 0.
    uint64_t SameOffsetUntil(uint32_t inSample) const noexcept {
        if (mEntry >= mCount) return UINT64_MAX;
        return (inSample >= mFirstSample && inSample < mEnd) ? mEnd : uint64_t(inSample) + 1;
    }

private:
    // An entry of no samples (a count of 0, or a negative one) holds none:
    // the next sample takes the offset of the next entry that holds some,
    // as the presented range and the frame dependencies read the table.
    // Each entry is read once, without a check of its own (B-frames give
    // nearly every sample an entry of its own).
    void Load() {
        for (; mEntry < mCount; ++mEntry) {
            const int32_t count = mEntries.SampleCount(mEntry);
            if (count > 0) {
                mEnd = mFirstSample + static_cast<uint32_t>(count);
                mOffset = mEntries.Offset(mEntry);
                return;
            }
        }
        mEnd = mFirstSample;
        mOffset = 0;
    }

    CompositionOffsetTable::Entries mEntries;  // ctts's entries inside its atom
    uint32_t mCount;                           // entries inside the atom
    uint32_t mEntry = 0;
    int32_t mOffset = 0;
    uint64_t mFirstSample = 0;
    uint64_t mEnd = 0;
};

}  // namespace QT
