// SPDX-License-Identifier: Apache-2.0
// The samples of a track's movie fragments, kept as the runs the parse read
// them in: one record per trun (where its data starts, its first decode
// time, the tfhd/trex defaults) and a copy of the trun's per-sample fields,
// byte for byte. The parse does no work per sample beyond summing the sizes
// and durations a run lists; a sample's own values are decoded from its
// run when a walk reaches it. Memory per sample is the bytes of its trun
// entry (0 to 16), not a decoded record.
//
// trun entry layout (big-endian), each field present when its trun flag is
// set, in this order: duration (0x100), size (0x200), flags (0x400),
// composition offset (0x800; unsigned in version 0, signed in version 1).
#pragma once

#include "ByteSpan.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace QT {

// One fragment sample, decoded from its run, with the trex and tfhd
// defaults applied.
struct FragmentSample {
    uint64_t offset = 0;            // absolute file offset (base data offset + run data offset + earlier sizes)
    int64_t decodeTime = 0;         // media time scale (tfdt, or continuing from the sample before)
    int64_t compositionOffset = 0;  // trun composition offset (signed in version 1)
    uint32_t size = 0;              // bytes
    uint32_t duration = 0;          // media time scale
    uint32_t flags = 0;             // sample flags (bit 16: not a sync sample)
    uint32_t descriptionIndex = 0;  // from 0 (tfhd / trex index - 1)
    bool inFile = true;             // offset and size lie inside the file; frames outside are not delivered
};

// sample_is_non_sync_sample, bit 16 of the sample flags.
inline constexpr uint32_t kNonSyncSampleFlag = 0x00010000;

// The samples of one trun. Values the entries do not hold are the run's own
// for every sample (the first sample's flags: firstFlags).
struct FragmentRun {
    static constexpr uint8_t kAbsent = 0xFF;  // a field the entries do not hold
    // The fields an entry holds (Layout), each 4 bytes, in this order.
    static constexpr unsigned kDurations = 1;
    static constexpr unsigned kSizes = 2;
    static constexpr unsigned kFlags = 4;
    static constexpr unsigned kCompositionOffsets = 8;

    uint64_t firstSample = 0;       // index of the run's first sample among the track's fragment samples
    uint64_t offset = 0;            // file offset of the first sample
    int64_t decodeTime = 0;         // of the first sample
    int64_t compositionOffset = 0;  // of every sample when the entries hold none (0 for a trun)
    uint64_t entries = 0;           // where the run's entries start in the track's entry bytes
    uint64_t duration = 0;          // the durations of its samples summed
    uint32_t count = 0;
    uint32_t sampleDuration = 0;  // tfhd/trex defaults
    uint32_t sampleSize = 0;
    uint32_t sampleFlags = 0;
    uint32_t firstFlags = 0;        // the first sample's flags when its entry holds none
    uint32_t descriptionIndex = 0;  // from 0
    uint8_t stride = 0;             // bytes of one entry (0: the run has no entries)
    uint8_t durationAt = kAbsent;   // byte of each field inside an entry
    uint8_t sizeAt = kAbsent;
    uint8_t flagsAt = kAbsent;
    uint8_t compositionAt = kAbsent;
    bool signedComposition = false;  // version 1

    unsigned Layout() const noexcept {
        return (durationAt != kAbsent ? kDurations : 0) | (sizeAt != kAbsent ? kSizes : 0) |
               (flagsAt != kAbsent ? kFlags : 0) | (compositionAt != kAbsent ? kCompositionOffsets : 0);
    }

    // Sample inIndex's values that do not depend on the samples before it,
    // from its entry inEntry (the run's entries + inIndex * stride, proved
    // to lie in the entry bytes when the run was added).
    uint32_t SizeAt(const uint8_t* inEntry) const noexcept {
        return sizeAt == kAbsent ? sampleSize : ByteSpan::LoadU32(inEntry + sizeAt);
    }
    uint32_t DurationAt(const uint8_t* inEntry) const noexcept {
        return durationAt == kAbsent ? sampleDuration : ByteSpan::LoadU32(inEntry + durationAt);
    }
    uint32_t FlagsAt(const uint8_t* inEntry, uint64_t inIndex) const noexcept {
        if (flagsAt != kAbsent) return ByteSpan::LoadU32(inEntry + flagsAt);  // the sample's own wins
        return inIndex == 0 ? firstFlags : sampleFlags;
    }
    int64_t CompositionOffsetAt(const uint8_t* inEntry) const noexcept {
        if (compositionAt == kAbsent) return compositionOffset;
        const uint32_t raw = ByteSpan::LoadU32(inEntry + compositionAt);
        return signedComposition ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
    }
};

class FragmentSamples {
public:
    // Samples of all runs.
    size_t size() const noexcept { return static_cast<size_t>(mSamples); }
    bool empty() const noexcept { return mSamples == 0; }
    const std::vector<FragmentRun>& Runs() const noexcept { return mRuns; }
    // The entries of every run, back to back.
    const uint8_t* EntryBytes() const noexcept { return mEntries.data(); }
    size_t EntryByteCount() const noexcept { return mEntries.size(); }
    // The room the lists hold, in runs and in entry bytes.
    size_t RunCapacity() const noexcept { return mRuns.capacity(); }
    size_t EntryCapacity() const noexcept { return mEntries.capacity(); }
    // The length of the file the samples' data lie in: a sample is in the
    // file when its bytes lie below it (UINT64_MAX until set).
    uint64_t FileLength() const noexcept { return mFileLength; }
    void SetFileLength(uint64_t inLength) noexcept { mFileLength = inLength; }
    bool InFile(uint64_t inOffset, uint32_t inSize) const noexcept {
        return inOffset <= mFileLength && inSize <= mFileLength - inOffset;
    }
    // The durations of every sample summed, held at UINT64_MAX.
    uint64_t DurationSum() const noexcept { return mDurationSum; }
    // True when some sample has a composition offset other than 0.
    bool AnyCompositionOffset() const noexcept;

    // Appends a run whose entries are inEntries (count * stride bytes) and
    // fills in its firstSample and entries. False, and nothing kept, when
    // the bytes are not exactly that many or the fields do not lie as a trun
    // has them (4 bytes each, in the order of Layout, back to back over the
    // stride): every read of an entry then stays inside the copy, and a walk
    // may take the positions from the layout alone. Runs of no sample are
    // not kept.
    bool AddRun(FragmentRun inRun, ByteSpan inEntries);
    // One sample with values of its own, as a run of one without entries.
    void push_back(const FragmentSample& inSample);
    // Room for one more run of inMoreBytes entry bytes, where the lists are
    // likely to hold inExpectedRuns runs and inExpectedBytes entry bytes at
    // the end of the walk (0: no guess).
    void Reserve(uint64_t inExpectedRuns, uint64_t inExpectedBytes, uint64_t inMoreBytes);
    // True when one more run of inMoreBytes entry bytes fits without growing.
    bool HasRoom(uint64_t inMoreBytes) const noexcept {
        return mRuns.size() < mRuns.capacity() && mEntries.capacity() - mEntries.size() >= inMoreBytes;
    }
    // Drops the runs from inRunCount on: a fragment that is not kept after all.
    void DropRunsFrom(size_t inRunCount);
    void swap(FragmentSamples& ioOther) noexcept;

    // Sample inIndex (< size()), decoded from its run: a search over the
    // runs and a walk from the run's first sample. For tests and single
    // lookups; walks go through the iterator or WalkFragmentSamples.
    FragmentSample operator[](size_t inIndex) const;

    // The samples one by one, in order, each decoded as it is reached.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = FragmentSample;
        using difference_type = std::ptrdiff_t;
        using pointer = const FragmentSample*;
        using reference = const FragmentSample&;

        const_iterator() = default;
        const FragmentSample& operator*() const noexcept { return mSample; }
        const FragmentSample* operator->() const noexcept { return &mSample; }
        const_iterator& operator++() noexcept {
            mOffset += mSample.size;
            mDecodeTime += mSample.duration;
            if (++mIndex == mOwner->mRuns[mRun].count) {
                ++mRun;
                mIndex = 0;
                if (mRun < mOwner->mRuns.size()) {
                    mOffset = mOwner->mRuns[mRun].offset;
                    mDecodeTime = static_cast<uint64_t>(mOwner->mRuns[mRun].decodeTime);
                }
            }
            Load();
            return *this;
        }
        bool operator==(const const_iterator& inOther) const noexcept {
            return mRun == inOther.mRun && mIndex == inOther.mIndex;
        }
        bool operator!=(const const_iterator& inOther) const noexcept { return !(*this == inOther); }

    private:
        friend class FragmentSamples;
        const_iterator(const FragmentSamples* inOwner, size_t inRun) noexcept : mOwner(inOwner), mRun(inRun) {
            if (mRun < mOwner->mRuns.size()) {
                mOffset = mOwner->mRuns[mRun].offset;
                mDecodeTime = static_cast<uint64_t>(mOwner->mRuns[mRun].decodeTime);
            }
            Load();
        }
        void Load() noexcept {
            if (!mOwner || mRun >= mOwner->mRuns.size()) return;
            const FragmentRun& r = mOwner->mRuns[mRun];
            const uint8_t* entry = mOwner->mEntries.data() + r.entries + uint64_t{r.stride} * mIndex;
            mSample.offset = mOffset;
            mSample.decodeTime = static_cast<int64_t>(mDecodeTime);
            mSample.compositionOffset = r.CompositionOffsetAt(entry);
            mSample.size = r.SizeAt(entry);
            mSample.duration = r.DurationAt(entry);
            mSample.flags = r.FlagsAt(entry, mIndex);
            mSample.descriptionIndex = r.descriptionIndex;
            mSample.inFile = mOwner->InFile(mOffset, mSample.size);
        }

        const FragmentSamples* mOwner = nullptr;
        size_t mRun = 0;
        uint32_t mIndex = 0;
        uint64_t mOffset = 0;
        uint64_t mDecodeTime = 0;  // unsigned: durations summed past 2^63 wrap, never overflow
        FragmentSample mSample;
    };
    const_iterator begin() const noexcept { return const_iterator(this, 0); }
    const_iterator end() const noexcept { return const_iterator(this, mRuns.size()); }

private:
    std::vector<FragmentRun> mRuns;
    std::vector<uint8_t> mEntries;
    uint64_t mSamples = 0;
    uint64_t mDurationSum = 0;
    uint64_t mFileLength = UINT64_MAX;
};

}  // namespace QT
