// SPDX-License-Identifier: Apache-2.0
// Movie fragments: the moof reader and the walk over the atoms after the moov.
#include "MovieFragments.h"

#include "FragmentStructure.h"
#include "HeaderAtoms.h"
#include "LargeBlock.h"
#include "SampleTableViews.h"

#include <algorithm>
#include <iterator>
#include <new>

#if defined(__linux__)
#endif

namespace QT {

namespace {

constexpr uint32_t kMoof = MakeFourCC("moof");
constexpr uint32_t kTraf = MakeFourCC("traf");
constexpr uint32_t kTfhd = MakeFourCC("tfhd");
constexpr uint32_t kTfdt = MakeFourCC("tfdt");
constexpr uint32_t kTrun = MakeFourCC("trun");
constexpr uint32_t kMdat = MakeFourCC("mdat");

// tfhd flags
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
constexpr uint32_t kDurationIsEmpty = 0x010000;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;

// trun flags
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kCompositionOffsetPresent = 0x000800;

constexpr uint64_t kLargestHeaderRead = 0x10000;  // 64 KiB
constexpr uint64_t kLargestFilePosition = INT64_MAX;

// The children of an atom (its bytes from the size field, as declared),
// which start after its header, whatever the header's size form.
// inVisit(type, child bytes) is called for each; false from it ends the walk.
// The result is false when a child lies: a length shorter than its header
// (0 included: inside a fragment nothing runs "to the end") or one that runs
// past its parent.
template <class Visit>
bool ForEachChild(ByteSpan inAtom, Visit&& inVisit) {
    uint64_t pos = AtomHeaderSize(inAtom);
    while (pos < inAtom.Size()) {
        const std::optional<AtomHeader> child = ReadAtomHeader(inAtom, pos);
        if (!child) return false;
        if (child->length < child->headerSize || child->length > inAtom.Size() - pos) return false;
        if (!inVisit(child->type, inAtom.Sub(pos, child->length))) return true;
        pos += child->length;
    }
    return true;
}

// The children of moov, walked as the movie header search walks them.
ByteSpan FindMoovChild(ByteSpan inMoov, uint32_t inType) {
    uint64_t pos = AtomHeaderSize(inMoov);
    while (pos < inMoov.Size()) {
        const std::optional<AtomHeader> child = ReadAtomHeader(inMoov, pos);
        if (!child || child->length < child->headerSize || child->length > inMoov.Size() - pos) break;
        if (child->type == inType) return inMoov.Sub(pos, child->length);
        pos += child->length;
    }
    return ByteSpan();
}

int popcount(uint32_t inValue) {
    int n = 0;
    for (; inValue; inValue &= inValue - 1) ++n;
    return n;
}

}  // namespace

bool HasMovieExtends(ByteSpan inMoov) { return !FindMoovChild(inMoov, MakeFourCC("mvex")).Empty(); }

// ------------------------------------------------------------ FragmentIndexer

FragmentIndexer::FragmentIndexer(ByteSpan inMoov, TrackList& ioTracks, uint64_t inFileSize)
    : mMoov(inMoov), mTracks(ioTracks), mFileSize(inFileSize), mUnlistedBudget(inFileSize) {
    mDefaults.resize(mTracks.size());
    mNextDecodeTime.resize(mTracks.size());
    mDurationSum.resize(mTracks.size());
    mSamplesEnd.resize(mTracks.size());
    for (size_t t = 0; t < mTracks.size(); ++t) {
        const TrackAtoms& record = mTracks[t];
        mDefaults[t].trackId = ReadTrackHeader(mMoov, record.tkhd).trackId;
        // A fragment without tfdt continues where the moov's own samples end.
        mNextDecodeTime[t] = TimeToSampleTable(mMoov, record).TotalDuration();
        mDurationSum[t] = mSamplesEnd[t] = mNextDecodeTime[t];
    }

    const ByteSpan mvex = FindMoovChild(mMoov, MakeFourCC("mvex"));
    ForEachChild(mvex, [&](uint32_t inType, ByteSpan inAtom) {
        const ByteSpan inChild = FieldsOf(inAtom);
        if (inType == MakeFourCC("mehd")) {
            mFragmentDuration = inChild.U8Or(8, 0) == 1 ? inChild.U64Or(12, 0) : inChild.U32Or(12, 0);
        } else if (inType == MakeFourCC("trex") && inChild.Has(0, 32)) {
            const uint32_t trackId = *inChild.U32(12);
            for (TrackDefaults& d : mDefaults) {
                if (d.trackId != trackId || d.present) continue;  // the first trex of a track counts
                d.present = true;
                d.descriptionIndex = *inChild.U32(16);
                d.duration = *inChild.U32(20);
                d.size = *inChild.U32(24);
                d.flags = *inChild.U32(28);
            }
        }
        return true;
    });
}

bool FragmentIndexer::AddFragment(ByteSpan inMoof, uint64_t inPosition) {
    // A fragment is kept whole or not at all: what the records held before
    // it is put back when any part of it lies.
    if (mFirstFragment == UINT64_MAX) mFirstFragment = inPosition;
    mFragmentEnd = inPosition + inMoof.Size();
    mMoof = inMoof;
    // What to put back, in vectors kept from one fragment to the next: a
    // walk over many small moofs allocates nothing per moof.
    Saved& saved = mSaved;
    saved.sizes.resize(mTracks.size());
    saved.runs.resize(mTracks.size());
    for (size_t t = 0; t < mTracks.size(); ++t) {
        saved.sizes[t] = mTracks[t].fragments.size();
        saved.runs[t] = mTracks[t].fragments.Runs().size();
    }
    saved.decodeTimes = mNextDecodeTime;
    saved.durationSums = mDurationSum;
    saved.samplesEnds = mSamplesEnd;
    const uint64_t budget = mUnlistedBudget;

    // The data of a traf without a base of its own follows the data of the
    // traf before it; the first starts at the moof's first byte.
    uint64_t implicitBase = inPosition;
    bool ok = true;
    const bool wellFormed = ForEachChild(inMoof, [&](uint32_t inType, ByteSpan inChild) {
        if (inType != kTraf) return true;
        ok = AddTrackFragment(inChild, inPosition, implicitBase);
        return ok;
    });
    if (wellFormed && ok) return true;
    for (size_t t = 0; t < mTracks.size(); ++t) {
        mTracks[t].fragments.DropRunsFrom(saved.runs[t]);
        DropFragmentStructure(mTracks[t], saved.sizes[t]);
    }
    mNextDecodeTime = saved.decodeTimes;
    mDurationSum = saved.durationSums;
    mSamplesEnd = saved.samplesEnds;
    mUnlistedBudget = budget;
    return false;
}

std::optional<FragmentIndexer::FragmentHeader> FragmentIndexer::ReadFragmentHeader(ByteSpan inTfhd,
                                                                                   uint64_t inMoofPosition,
                                                                                   uint64_t inImplicitBase) const {
    auto trackId = inTfhd.U32(12);
    if (!trackId) return std::nullopt;
    const uint32_t flags = inTfhd.U32Or(8, 0) & 0xFFFFFF;

    FragmentHeader header;
    header.track = mDefaults.size();
    for (size_t t = 0; t < mDefaults.size(); ++t) {
        if (mDefaults[t].trackId == *trackId) {
            header.track = t;
            break;
        }
    }
    if (header.track < mDefaults.size()) header.defaults = mDefaults[header.track];

    uint64_t pos = 16;
    auto field32 = [&](uint32_t inFlag, uint32_t& ioValue) {
        if (!(flags & inFlag)) return true;
        auto v = inTfhd.U32(pos);
        if (!v) return false;
        ioValue = *v;
        pos += 4;
        return true;
    };
    // The one place where a fragment's data offsets get their base.
    if (flags & kBaseDataOffset) {
        auto base = inTfhd.U64(pos);
        if (!base) return std::nullopt;
        header.baseOffset = *base;
        pos += 8;
    } else {
        header.baseOffset = (flags & kDefaultBaseIsMoof) ? inMoofPosition : inImplicitBase;
    }
    if (!field32(kDescriptionIndexPresent, header.defaults.descriptionIndex) ||
        !field32(kDefaultDurationPresent, header.defaults.duration) ||
        !field32(kDefaultSizePresent, header.defaults.size) || !field32(kDefaultFlagsPresent, header.defaults.flags))
        return std::nullopt;
    header.durationIsEmpty = (flags & kDurationIsEmpty) != 0;
    return header;
}

bool FragmentIndexer::AddTrackFragment(ByteSpan inTraf, uint64_t inMoofPosition, uint64_t& ioImplicitBase) {
    ByteSpan tfhd, tfdt;
    bool keeps = false;  // the traf has an atom FragmentStructure keeps
    if (!ForEachChild(inTraf, [&](uint32_t inType, ByteSpan inChild) {
            if (inType == kTfhd && tfhd.Empty()) tfhd = FieldsOf(inChild);
            if (inType == kTfdt && tfdt.Empty()) tfdt = FieldsOf(inChild);
            keeps = keeps || (inType != kTrun && inType != kTfhd && inType != kTfdt && IsKeptFragmentAtom(inType));
            return true;
        }))
        return false;
    if (tfhd.Empty()) return false;
    std::optional<FragmentHeader> header = ReadFragmentHeader(tfhd, inMoofPosition, ioImplicitBase);
    if (!header) return false;
    // Left to us: a traf of a track the moov does not have is stepped over;
    // its data does not move the base of the traf after it.
    if (header->track >= mTracks.size()) return true;

    if (!tfdt.Empty()) {
        auto version = tfdt.U8(8);
        auto time = version == 1 ? tfdt.U64(12) : std::optional<uint64_t>(tfdt.U32(12));
        if (!version || !time) return false;
        mNextDecodeTime[header->track] = *time;
    }
    if (header->durationIsEmpty) {
        // No samples, only time: the next fragment starts that much later.
        mNextDecodeTime[header->track] += header->defaults.duration;
        return true;
    }

    const size_t firstSample = mTracks[header->track].fragments.size();
    uint64_t runStart = header->baseOffset;
    bool firstRun = true;
    bool ok = true;
    const bool wellFormed = ForEachChild(inTraf, [&](uint32_t inType, ByteSpan inChild) {
        if (inType != kTrun) return true;
        ok = AddRun(FieldsOf(inChild), *header, runStart, firstRun);
        firstRun = false;
        return ok;
    });
    if (!wellFormed || !ok) return false;
    ioImplicitBase = runStart;
    if (keeps)
        KeepFragmentStructure(FieldsOf(inTraf), mMoof, inMoofPosition, header->baseOffset, firstSample,
                              mTracks[header->track]);
    return true;
}

// Sample counts are bounded by the bytes present: a run that lists its
// samples must hold an entry for each inside the trun; a run without sizes
// of its own (every sample of the default size) must have samples of at
// least one byte whose sizes, together with those of every such run before
// it, fit in the file. Anything else is a count that lies.
bool FragmentIndexer::AddRun(ByteSpan inTrun, const FragmentHeader& inHeader, uint64_t& ioRunStart, bool inFirstRun) {
    auto versionAndFlags = inTrun.U32(8);
    auto count = inTrun.U32(12);
    if (!versionAndFlags || !count) return false;
    const uint8_t version = static_cast<uint8_t>(*versionAndFlags >> 24);
    const uint32_t flags = *versionAndFlags & 0xFFFFFF;

    uint64_t pos = 16;
    uint64_t start = inFirstRun ? inHeader.baseOffset : ioRunStart;
    if (flags & kDataOffsetPresent) {
        auto dataOffset = inTrun.I32(pos);
        if (!dataOffset) return false;
        pos += 4;
        const int64_t delta = *dataOffset;
        const uint64_t base = inHeader.baseOffset;
        // A base and an offset whose sum passes either end of the 64-bit
        // range place the run nowhere: the run lies.
        if (delta < 0 ? base < uint64_t(-delta) : base > UINT64_MAX - uint64_t(delta)) return false;
        start = base + static_cast<uint64_t>(delta);
    }
    // So does a run placed where no file has bytes (file positions are
    // signed 64-bit values). Data past the end of this file, but at a place a
    // file could have, is what a recording cut short leaves: those samples
    // are kept and counted, and not delivered.
    if (*count != 0 && start > kLargestFilePosition) return false;
    uint32_t firstFlags = inHeader.defaults.flags;
    const bool hasFirstFlags = (flags & kFirstSampleFlagsPresent) != 0;
    if (hasFirstFlags) {
        auto f = inTrun.U32(pos);
        if (!f) return false;
        firstFlags = *f;
        pos += 4;
    }

    const uint64_t entryBytes = 4u * static_cast<uint64_t>(popcount(flags & 0xF00));
    const ByteSpan entries = inTrun.Sub(pos);
    if (entryBytes != 0) {
        if (*count > entries.Size() / entryBytes) return false;
    } else if (*count != 0) {
        const uint64_t size = inHeader.defaults.size;
        if (size == 0 || *count > mUnlistedBudget / size) return false;
        mUnlistedBudget -= *count * size;
    }

    FragmentSamples& samples = mTracks[inHeader.track].fragments;
    // The runs and entry bytes the track is likely to hold when the walk
    // ends: those it holds after this run, scaled by the bytes from the
    // first moof to the file's end over those walked so far. Reserved once
    // early, so the lists are not copied over and over as they grow.
    const uint64_t walked = mFragmentEnd - mFirstFragment;
    if (walked != 0 && !samples.HasRoom(*count * entryBytes)) {
        const double scale = static_cast<double>(mFileSize - mFirstFragment) / static_cast<double>(walked);
        const double runs = static_cast<double>(samples.Runs().size() + 1) * scale;
        const double bytes = static_cast<double>(samples.EntryByteCount() + *count * entryBytes) * scale;
        samples.Reserve(runs < 1e12 ? static_cast<uint64_t>(runs) : 0, bytes < 1e15 ? static_cast<uint64_t>(bytes) : 0,
                        *count * entryBytes);
    }

    FragmentRun run;
    run.offset = start;
    run.decodeTime = static_cast<int64_t>(mNextDecodeTime[inHeader.track]);
    run.count = *count;
    run.sampleDuration = inHeader.defaults.duration;
    run.sampleSize = inHeader.defaults.size;
    run.sampleFlags = inHeader.defaults.flags;
    run.firstFlags = hasFirstFlags ? firstFlags : inHeader.defaults.flags;
    run.descriptionIndex = inHeader.defaults.descriptionIndex ? inHeader.defaults.descriptionIndex - 1 : 0;
    run.stride = static_cast<uint8_t>(entryBytes);
    uint8_t at = 0;
    auto place = [&](uint32_t inFlag, uint8_t& outAt) {
        if (!(flags & inFlag)) return;
        outAt = at;
        at += 4;
    };
    place(kSampleDurationPresent, run.durationAt);
    place(kSampleSizePresent, run.sizeAt);
    place(kSampleFlagsPresent, run.flagsAt);
    place(kCompositionOffsetPresent, run.compositionAt);
    run.signedComposition = version != 0;

    // The run's sizes and durations summed: where the next run's data and
    // decode times start. At most 2^32 values below 2^32 each: the sums are
    // exact in 64 bits.
    const ByteSpan listed = entries.Sub(0, *count * entryBytes);
    const uint8_t* e = listed.Data();
    uint64_t bytes = uint64_t{run.sampleSize} * *count;
    uint64_t runDuration = uint64_t{run.sampleDuration} * *count;
    if (run.sizeAt != FragmentRun::kAbsent) {
        bytes = 0;
        for (uint32_t i = 0; i < *count; ++i) bytes += ByteSpan::LoadU32(e + uint64_t{i} * entryBytes + run.sizeAt);
    }
    if (run.durationAt != FragmentRun::kAbsent) {
        runDuration = 0;
        for (uint32_t i = 0; i < *count; ++i)
            runDuration += ByteSpan::LoadU32(e + uint64_t{i} * entryBytes + run.durationAt);
    }
    if (*count != 0 && bytes > kLargestFilePosition - start)
        return false;  // the run's data ends where no file has bytes
    run.duration = runDuration;
    samples.SetFileLength(mFileSize);
    if (!samples.AddRun(run, listed)) return false;

    // The decode times wrap past 2^64 as the samples' own do; the totals
    // are held at the top.
    uint64_t& decodeTime = mNextDecodeTime[inHeader.track];
    const uint64_t runStart = decodeTime;
    decodeTime += runDuration;
    uint64_t& sum = mDurationSum[inHeader.track];
    sum = runDuration > UINT64_MAX - sum ? UINT64_MAX : sum + runDuration;
    const uint64_t runEnd = runDuration > UINT64_MAX - runStart ? UINT64_MAX : runStart + runDuration;
    mSamplesEnd[inHeader.track] = std::max(mSamplesEnd[inHeader.track], runEnd);
    ioRunStart = start + bytes;
    return true;
}

// --------------------------------------------------------------- FragmentWalk

FragmentWalk::FragmentWalk(FragmentIndexer& inIndexer, uint64_t inFirstPosition, uint64_t inFileSize)
    : mIndexer(inIndexer), mFileSize(inFileSize), mPosition(inFirstPosition) {
    mInfo.fragmented = true;
    mInfo.fragmentDuration = mIndexer.FragmentDuration();
}

void FragmentWalk::Stop(bool inDamaged) {
    mEnded = true;
    if (inDamaged) mInfo.damaged = true;
    std::vector<uint8_t>().swap(mBuffer);
}

std::optional<FragmentWalk::Read> FragmentWalk::Next() {
    if (mEnded || mReadPending) return std::nullopt;
    return Advance();
}

void FragmentWalk::Deliver(bool inOk, uint32_t inBytes) {
    if (!mReadPending) return;
    mReadPending = false;
    if (!inOk) return Stop(true);  // a read that fails is damage: what came before stays
    mBufferBytes = std::min<uint64_t>(inBytes, mRequested);
}

std::optional<FragmentWalk::Read> FragmentWalk::ReadAt(uint64_t inPosition, uint64_t inCount) {
    // A read that starts where the last one ran out (at its end, or inside
    // its last header's 16 bytes) goes over atoms back to back: the next one
    // may read more at once. After a skip, headers are read 16 bytes at a
    // time, so no payload of the skipped atom's neighbours is read.
    const uint64_t end = mBufferStart + mBufferBytes;
    const bool sequential =
        mBufferBytes != 0 && inPosition >= mBufferStart && inPosition <= end && end - inPosition < 16;
    mNextHeaderRead = sequential ? std::min(mNextHeaderRead * 2, kLargestHeaderRead) : 16;
    try {
        if (mBuffer.size() < inCount) mBuffer.resize(inCount);
    } catch (const std::bad_alloc&) {
        Stop(true);
        return std::nullopt;
    }
    mBufferStart = inPosition;
    mBufferBytes = 0;
    mRequested = inCount;
    mReadPending = true;
    return Read{inPosition, static_cast<uint32_t>(inCount), mBuffer.data()};
}

std::optional<FragmentWalk::Read> FragmentWalk::Advance() {
    for (;;) {
        if (mPosition >= mFileSize) {
            Stop(false);
            return std::nullopt;
        }
        const uint64_t left = mFileSize - mPosition;
        if (left < 8) {
            Stop(true);  // bytes after the last atom that cannot be one
            return std::nullopt;
        }
        const bool inBuffer = mPosition >= mBufferStart && mPosition - mBufferStart <= mBufferBytes;
        const ByteSpan here =
            inBuffer ? ByteSpan(mBuffer.data(), mBufferBytes).Sub(mPosition - mBufferStart) : ByteSpan();
        const uint64_t headerBytes = std::min<uint64_t>(16, left);
        if (here.Size() < headerBytes) {
            // A read at this very position that delivered too little: the
            // file ends early.
            if (mBufferStart == mPosition && mRequested >= headerBytes) {
                Stop(true);
                return std::nullopt;
            }
            uint64_t want = std::max(headerBytes, mNextHeaderRead);
            // Right after a fragment's mdat the next atom is, as a rule, the
            // next moof, and of about the size of the last: one read of that
            // size (and the header after it) serves both where a header read
            // and a moof read would take two. A guess that falls short costs
            // the second read it saves otherwise; one that overshoots reads a
            // few bytes past the atom, never used.
            if (mGuessAt == mPosition) want = std::max(want, mGuessBytes);
            mGuessAt = UINT64_MAX;
            return ReadAt(mPosition, std::min(want, left));
        }

        const uint32_t size = *here.U32(0);
        const uint32_t type = *here.U32(4);
        uint64_t length = size;
        if (size == 1) {
            if (left < 16) {
                Stop(true);
                return std::nullopt;
            }
            length = *here.U64(8);
            if (length == 0) length = left;
        } else if (size == 0) {
            length = left;
        }
        if (length < 8 || (size == 1 && length < 16) || length > left) {
            // A size from 2 to 7, or an atom cut by the end of the file (a
            // recording that stopped in the middle of a fragment).
            Stop(true);
            return std::nullopt;
        }

        if (type == kMoof) {
            if (length > kMaxFragmentBytes - mInfo.fragmentBytes) {
                mInfo.limitReached = true;
                Stop(true);
                return std::nullopt;
            }
            if (here.Size() < length) {
                if (mBufferStart == mPosition && mRequested >= length) {
                    Stop(true);  // the moof read delivered less than the moof
                    return std::nullopt;
                }
                // The moof and the header after it, in one read.
                return ReadAt(mPosition, length + std::min<uint64_t>(16, left - length));
            }
            if (!mIndexer.AddFragment(here.Sub(0, length), mPosition)) {
                Stop(true);
                return std::nullopt;
            }
            ++mInfo.fragmentCount;
            mInfo.fragmentBytes += length;
            mMoofEnd = mPosition + length;
            mGuessBytes = std::min<uint64_t>(length + 16, kLargestHeaderRead);
        } else if (type == kMdat && mPosition == mMoofEnd) {
            mGuessAt = mPosition + length;  // where the next moof is likely to start
        }
        mPosition += length;
    }
}

}  // namespace QT
