// SPDX-License-Identifier: Apache-2.0
// Typed views of a track's sample tables. Every read of a table's layout is
// here, once; the walks ask the views for entries and fields by name.
//
// Layouts (atom bytes, counted from the size field; all big-endian):
//   stts: 12 entry count, 16.. entries of 8: sample count, sample duration
//   ctts: 12 entry count, 16.. entries of 8: sample count, composition
//         offset (signed 32-bit in either version: version 0 calls it
//         unsigned, but writers store negative offsets there too, and readers
//         take it as signed)
//   stsc: 12 entry count, 16.. entries of 12: first chunk (from 1), samples
//         per chunk, sample description index (from 1)
//   stsz: 12 common size (0: listed), 16 sample count, 20.. sizes, 4 each
//   stz2: 15 field size (4, 8 or 16 bits), 16 sample count, 20.. sizes
//         packed in that many bits (4-bit sizes: high nibble first)
//   stco: 12 entry count, 16.. 32-bit chunk offsets;  co64: 64-bit offsets
//   stss, stps: 12 entry count (signed), 16.. sample numbers from 1, 4 each
//   sdtp: 12.. one flag byte per sample, to the atom's declared end
//
// Every view is made over the atom's bytes as declared, cut at the end of
// the moov bytes; an entry count that overruns its atom is cut to the
// entries inside it (AtomTable), so no view reads outside its atom. An
// absent atom is a view of no entries.
#pragma once

#include "ByteSpan.h"
#include "FourCCs.h"
#include "QTMooVAtom.h"

#include <cstdint>

namespace QT {

// Consecutive entries of one table, each a big-endian value of kBytes (4 or
// 8), that the view handing them out has found inside its atom: read
// without a check each, for a walk's inner loop.
template <unsigned kBytes>
class CheckedEntries {
    static_assert(kBytes == 4 || kBytes == 8, "table entries of 32 or 64 bits");

public:
    CheckedEntries(const uint8_t* inFirst, uint64_t inCount) noexcept
        : mFirst(inCount ? inFirst : nullptr), mCount(inFirst ? inCount : 0) {}
    uint64_t Count() const noexcept { return mCount; }
    // Entry inIndex of the run; inIndex < Count().
    uint64_t operator[](uint64_t inIndex) const noexcept {
        if constexpr (kBytes == 8) return ByteSpan::LoadU64(mFirst + 8 * inIndex);
        else return ByteSpan::LoadU32(mFirst + 4 * inIndex);
    }

private:
    const uint8_t* mFirst;
    uint64_t mCount;
};

// stts: runs of samples of one duration.
class TimeToSampleTable {
public:
    TimeToSampleTable() noexcept = default;
    TimeToSampleTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept
        : mTable(AtomView(inMoov, inRecord.stts), 12, 16, 8) {}

    uint32_t Count() const noexcept { return mTable.Count(); }
    uint32_t DeclaredCount() const noexcept { return mTable.DeclaredCount(); }
    uint32_t SampleCount(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 0); }
    uint32_t Duration(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 4); }
    // The samples of all entries, in 64 bits.
    uint64_t TotalSamples() const noexcept {
        uint64_t total = 0;
        for (uint32_t e = 0; e < Count(); ++e) total += SampleCount(e);
        return total;
    }
    // The media time the entries cover (below 2^32 * 2^32 * 2^32 / 2^32: a
    // sum of at most 2^32 products of 32-bit values; held at the top).
    uint64_t TotalDuration() const noexcept {
        uint64_t total = 0;
        for (uint32_t e = 0; e < Count(); ++e) {
            const uint64_t span = uint64_t{SampleCount(e)} * Duration(e);
            total = span > UINT64_MAX - total ? UINT64_MAX : total + span;
        }
        return total;
    }

private:
    AtomTable mTable;
};

// ctts: runs of samples of one composition offset.
class CompositionOffsetTable {
public:
    CompositionOffsetTable() noexcept = default;
    CompositionOffsetTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept
        : mPresent(inRecord.ctts != nullptr), mTable(AtomView(inMoov, inRecord.ctts), 12, 16, 8) {}

    bool Present() const noexcept { return mPresent; }
    uint32_t Count() const noexcept { return mTable.Count(); }
    // Read as signed: a negative count holds no sample.
    int32_t SampleCount(uint64_t inEntry) const noexcept { return static_cast<int32_t>(mTable.U32(inEntry, 0)); }
    uint32_t RawSampleCount(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 0); }
    int32_t Offset(uint64_t inEntry) const noexcept { return static_cast<int32_t>(mTable.U32(inEntry, 4)); }
    // The entries from inFirst to the table's end, read without a check
    // each (a walk's inner loop).
    class Entries {
    public:
        Entries(const uint8_t* inFirst, uint64_t inCount) noexcept : mFirst(inFirst), mCount(inCount) {}
        uint64_t Count() const noexcept { return mCount; }
        int32_t SampleCount(uint64_t inIndex) const noexcept {
            return static_cast<int32_t>(ByteSpan::LoadU32(mFirst + 8 * inIndex));
        }
        int32_t Offset(uint64_t inIndex) const noexcept {
            return static_cast<int32_t>(ByteSpan::LoadU32(mFirst + 8 * inIndex + 4));
        }

    private:
        const uint8_t* mFirst;
        uint64_t mCount;
    };
    Entries From(uint64_t inFirst) const noexcept {
        if (inFirst >= Count()) return Entries(nullptr, 0);
        return Entries(mTable.Entries().Data() + 8 * inFirst, Count() - inFirst);
    }
    // True when some entry that holds samples gives them an offset other
    // than 0. A ctts of zeros (some writers add one to every track) moves no
    // presentation time. The scan stops at the first offset, which for
    // reordered video is the first entry.
    bool HasOffsets() const noexcept {
        for (uint32_t e = 0; e < Count(); ++e)
            if (SampleCount(e) > 0 && Offset(e) != 0) return true;
        return false;
    }

private:
    bool mPresent = false;
    AtomTable mTable;
};

// stsc: runs of chunks of one samples-per-chunk and description.
class SampleToChunkTable {
public:
    SampleToChunkTable() noexcept = default;
    SampleToChunkTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept
        : mTable(AtomView(inMoov, inRecord.stsc), 12, 16, 12) {}

    uint32_t Count() const noexcept { return mTable.Count(); }
    uint32_t FirstChunk(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 0); }  // from 1
    uint32_t SamplesPerChunk(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 4); }
    uint32_t DescriptionNumber(uint64_t inEntry) const noexcept { return mTable.U32(inEntry, 8); }  // from 1

private:
    AtomTable mTable;
};

// stsz or stz2: the size of each sample. With a common size (stsz only)
// every sample has it and none is listed.
class SampleSizeTable {
public:
    SampleSizeTable() noexcept = default;
    SampleSizeTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept {
        const AtomView atom(inMoov, inRecord.stsz);
        if (atom.Type() == fcc::kStz2) {
            const ByteSpan body = atom.Body();
            mFieldBits = body.U8Or(15, 0);
            mDeclared = body.U32Or(16, 0);
            mPacked = body.Sub(20);
            const uint64_t fit = (mFieldBits == 4 || mFieldBits == 8 || mFieldBits == 16)
                                     ? mPacked.Size() * 8 / mFieldBits
                                     : 0;  // another field size lists nothing
            mListed = static_cast<uint32_t>(mDeclared < fit ? mDeclared : fit);
            mPackedData = mPacked.Data();
            return;
        }
        mCommonSize = atom.Body().U32Or(12, 0);
        mTable = AtomTable(atom, 16, 20, 4);
        mDeclared = mTable.DeclaredCount();
        mListed = mCommonSize ? 0 : mTable.Count();
    }

    uint32_t CommonSize() const noexcept { return mCommonSize; }
    // The samples whose size the table gives: the declared count with a
    // common size, else the listed sizes actually inside the atom.
    uint32_t SampleCount() const noexcept { return mCommonSize ? mDeclared : mListed; }
    // Sizes that the atom actually lists (0 with a common size).
    uint32_t ListedCount() const noexcept { return mListed; }
    // The size of sample inSample; 0 past the listed sizes.
    uint32_t SizeOf(uint64_t inSample) const noexcept {
        if (mCommonSize) return mCommonSize;
        if (mFieldBits == 0) return mTable.U32(inSample);
        if (inSample >= mListed) return 0;
        switch (mFieldBits) {
            case 16: return ByteSpan::LoadU16(mPackedData + 2 * inSample);
            case 8: return mPackedData[inSample];
            default: {
                const uint8_t both = mPackedData[inSample / 2];
                return (inSample & 1) ? (both & 0x0F) : (both >> 4);
            }
        }
    }

    // inFn(size) for the samples [inFirst, inEnd) in turn: SizeOf of each,
    // with stsz's listed sizes read in one bounded loop (a walk's inner loop).
    template <class Fn>
    void ForEachSize(uint64_t inFirst, uint64_t inEnd, Fn&& inFn) const {
        if (mCommonSize == 0 && mFieldBits == 0) {
            const uint8_t* const sizes = mTable.Entries().Data();
            const uint64_t listedEnd = inEnd < mListed ? inEnd : mListed;  // mListed sizes lie inside the atom
            uint64_t k = inFirst;
            for (; k < listedEnd; ++k) inFn(ByteSpan::LoadU32(sizes + 4 * k));
            for (; k < inEnd; ++k) inFn(uint32_t{0});
            return;
        }
        for (uint64_t k = inFirst; k < inEnd; ++k) inFn(SizeOf(k));
    }
    // The 32-bit sizes of samples [inFirst, inEnd) that stsz lists inside
    // its atom: the run stops at the last listed one, and is empty for a
    // common size and for stz2's packed sizes (read through SizeOf).
    CheckedEntries<4> ListedSizes(uint64_t inFirst, uint64_t inEnd) const noexcept {
        if (mCommonSize != 0 || mFieldBits != 0 || inFirst >= mListed) return CheckedEntries<4>(nullptr, 0);
        const uint64_t end = inEnd < mListed ? inEnd : mListed;
        return CheckedEntries<4>(mTable.Entries().Data() + 4 * inFirst, end > inFirst ? end - inFirst : 0);
    }

private:
    uint32_t mCommonSize = 0;
    uint32_t mDeclared = 0;
    uint32_t mListed = 0;
    AtomTable mTable;        // stsz's listed sizes
    uint8_t mFieldBits = 0;  // stz2's field size; 0 for stsz
    ByteSpan mPacked;
    const uint8_t* mPackedData = nullptr;
};

// stco or co64: the file offset of each chunk. co64 (64-bit offsets) when
// the record has one, else stco. NumEntries counts the entries that the atom
// declares and actually holds.
class ChunkOffsetTable {
public:
    ChunkOffsetTable() noexcept = default;
    ChunkOffsetTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept
        : mIs64Bit(inRecord.co64 != nullptr),
          mTable(AtomView(inMoov, mIs64Bit ? inRecord.co64 : inRecord.stco), 12, 16, mIs64Bit ? 8 : 4),
          mNumEntries(mTable.Count()) {}
    ChunkOffsetTable(const TrackAtoms& inRecord, const uint8_t* inMoovData, uint64_t inMoovSize) noexcept
        : ChunkOffsetTable(ByteSpan(inMoovData, inMoovSize), inRecord) {}

    // File offset of chunk entryIdx (from 0). An index at or past
    // NumEntries() violates "entryIdx < mNumEntries"; when control comes
    // back the result is 0 and nothing past the table is read. Inline: the
    // walks ask for one offset per chunk.
    uint64_t GetChunkOffset(uint64_t entryIdx) const {
        if (entryIdx >= mNumEntries) return OffsetPastTable();
        return mIs64Bit ? mTable.U64(entryIdx) : mTable.U32(entryIdx);
    }
    uint32_t NumEntries() const noexcept { return mNumEntries; }
    bool Is64Bit() const noexcept { return mIs64Bit; }
    // inFn(entries) with the offsets of chunks [inFirst, inEnd) that lie in
    // the table, as a run of the table's width (CheckedEntries<4> or <8>):
    // the run stops at the table's last entry.
    template <class Fn>
    void WithOffsets(uint64_t inFirst, uint64_t inEnd, Fn&& inFn) const {
        const uint64_t end = inEnd < mNumEntries ? inEnd : mNumEntries;
        const uint64_t count = end > inFirst ? end - inFirst : 0;
        const uint8_t* first = count ? mTable.Entries().Data() + (mIs64Bit ? 8 : 4) * inFirst : nullptr;
        if (mIs64Bit) inFn(CheckedEntries<8>(first, count));
        else inFn(CheckedEntries<4>(first, count));
    }

private:
    static uint64_t OffsetPastTable();

    bool mIs64Bit = false;
    AtomTable mTable;
    uint32_t mNumEntries = 0;
};

// stss (sync samples) or stps (partial sync samples): sample numbers, from 1.
class SampleNumberTable {
public:
    SampleNumberTable() noexcept = default;
    SampleNumberTable(ByteSpan inMoov, const uint8_t* inAtom) noexcept
        : mPresent(inAtom != nullptr && AtomView(inMoov, inAtom).Present()),
          mTable(AtomView(inMoov, inAtom), 12, 16, 4) {
        // A negative entry count counts as none.
        mCount = static_cast<int32_t>(mTable.DeclaredCount()) > 0 ? mTable.Count() : 0;
    }

    bool Present() const noexcept { return mPresent; }
    uint32_t Count() const noexcept { return mCount; }
    uint32_t Number(uint64_t inEntry) const noexcept { return inEntry < mCount ? mTable.U32(inEntry) : 0; }

private:
    bool mPresent = false;
    AtomTable mTable;
    uint32_t mCount = 0;
};

inline SampleNumberTable SyncSampleTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept {
    return SampleNumberTable(inMoov, inRecord.stss);
}

// sdtp: one flag byte per sample in decoding order.
class SampleDependencyTable {
public:
    SampleDependencyTable() noexcept = default;
    SampleDependencyTable(ByteSpan inMoov, const TrackAtoms& inRecord) noexcept
        : mPresent(inRecord.sdtp != nullptr), mFlags(AtomView(inMoov, inRecord.sdtp).Body().Sub(12)) {}

    bool Present() const noexcept { return mPresent; }
    uint64_t Count() const noexcept { return mFlags.Size(); }
    uint8_t Flags(uint64_t inSample) const noexcept { return mFlags.U8Or(inSample, 0); }

private:
    bool mPresent = false;
    ByteSpan mFlags;
};

}  // namespace QT
