// SPDX-License-Identifier: Apache-2.0
// The sample table of a track in its two forms, per sample and in runs, from
// the spans of one pass over the moov's tables (SampleTable.h) followed by
// the samples of the movie fragments.
//
// Bounds, before anything is allocated:
// - stsz must size the samples that stts declares; the samples before the
//   first one without a size are delivered, and the result is
//   kIncompleteSampleTableError. Listed sizes count only as far as the stsz
//   atom holds them, so the per-sample table never outgrows the moov bytes
//   there.
// - With a common size, the per-sample table is refused (empty list,
//   kIncompleteSampleTableError) when the chunks would place more than
//   kMaxUnlistedSamples samples beyond one per chunk; the run form has one
//   run per chunk or per table entry at most and is always given.
// - The table reserves no more entries than the sizes or chunks the moov
//   bytes hold (plus the fragment samples, which are in memory already).
#include "LargeBlock.h"
#include "QTTrack.h"
#include "QTTrackInfo.h"
#include "SampleColumnFill.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace QT {

namespace {

// stts as (sample count, duration): the samples it declares, held at the
// largest 32-bit number.
uint64_t SttsSampleCount(const TrackAtoms& inRecord, ByteSpan inMoov) {
    return std::min<uint64_t>(TimeToSampleTable(inMoov, inRecord).TotalSamples(), UINT32_MAX);
}

// Joins spans into runs: one run per span of one size, extended by the next
// span when it continues it (same chunk, or both fragment samples, lying
// right after it, with the same size, duration, offset, sync flag and
// description).
class RunBuilder {
public:
    explicit RunBuilder(SampleRunList& outRuns) : mRuns(outRuns) {}

    void Add(const SampleSpan& inSpan, const MoovSampleTables* inTables) {
        if (!inSpan.sizesListed || inTables == nullptr) {
            Append(inSpan, inSpan.firstSample, inSpan.offset, inSpan.decodeTime, inSpan.count, inSpan.commonSize);
            return;
        }
        // Listed sizes: one run per stretch of equal sizes.
        uint64_t offset = inSpan.offset;
        uint64_t decodeTime = static_cast<uint64_t>(inSpan.decodeTime);
        uint64_t k = 0;
        while (k < inSpan.count) {
            const uint32_t size = inTables->SizeOf(inSpan.sizeIndex + k);
            uint64_t end = k + 1;
            while (end < inSpan.count && inTables->SizeOf(inSpan.sizeIndex + end) == size) ++end;
            const uint32_t count = static_cast<uint32_t>(end - k);
            Append(inSpan, inSpan.firstSample + k, offset, static_cast<int64_t>(decodeTime), count, size);
            offset += uint64_t{size} * count;
            decodeTime += uint64_t{inSpan.duration} * count;
            k = end;
        }
    }

private:
    void Append(const SampleSpan& inSpan, uint64_t inFirst, uint64_t inOffset, int64_t inDecodeTime, uint32_t inCount,
                uint32_t inSize) {
        if (!mRuns.empty() && inSpan.chunk == mLastChunk) {
            SampleRun& last = mRuns.back();
            const uint64_t lastEnd = last.offset + uint64_t{last.sampleSize} * last.sampleCount;
            const uint64_t lastDecodeEnd =
                static_cast<uint64_t>(last.decodeTime) + uint64_t{last.sampleDuration} * last.sampleCount;
            if (last.sampleSize == inSize && last.sampleDuration == inSpan.duration &&
                last.compositionOffset == inSpan.compositionOffset && last.isSync == inSpan.isSync &&
                last.descriptionIndex == inSpan.descriptionIndex && lastEnd == inOffset &&
                lastDecodeEnd == static_cast<uint64_t>(inDecodeTime) &&
                last.firstSample + last.sampleCount == inFirst && uint64_t{last.sampleCount} + inCount <= UINT32_MAX) {
                last.sampleCount += inCount;
                return;
            }
        }
        SampleRun run;
        run.firstSample = inFirst;
        run.offset = inOffset;
        run.decodeTime = inDecodeTime;
        run.compositionOffset = inSpan.compositionOffset;
        run.sampleCount = inCount;
        run.sampleSize = inSize;
        run.sampleDuration = inSpan.duration;
        run.descriptionIndex = inSpan.descriptionIndex;
        run.isSync = inSpan.isSync;
        if (mRuns.size() == mRuns.capacity()) Grow();
        mRuns.push_back(run);
        mLastChunk = inSpan.chunk;
    }

    // The list doubles as it grows, each new block advised for huge pages
    // before the runs so far are copied into it: a track of a million runs
    // is faulted in a few large pages at a time, not 4 KiB at a time.
    void Grow() {
        SampleRunList larger;
        ReserveForFill(larger, std::max<size_t>(256, 2 * mRuns.capacity()));
        larger.insert(larger.end(), mRuns.begin(), mRuns.end());
        mRuns.swap(larger);
    }

    SampleRunList& mRuns;
    uint64_t mLastChunk = 0;
};

}  // namespace

MoovSampleTables::MoovSampleTables(const TrackTables& inTrack)
    : mRecord(inTrack.record),
      mMoov(inTrack.moov),
      mDescriptions(inTrack.descriptions),
      mChunks(inTrack.moov, inTrack.record),
      mSizes(inTrack.moov, inTrack.record) {
    const TrackAtoms& inRecord = mRecord;
    const ByteSpan inMoov = mMoov;
    // A track the budget refuses whole still has its runs (bounded by the
    // table entries); the per-sample table refuses it before walking.
    mGranted = inTrack.grantedSamples == 0 ? UINT64_MAX : inTrack.grantedSamples;
    mDeclared = SttsSampleCount(inRecord, inMoov);
    mSized = std::min<uint64_t>(mDeclared, mSizes.SampleCount());
    const TimeToSampleTable stts(inMoov, inRecord);
    mSoundFrames = inMoov.From(inRecord.hdlr).U32Or(8, 0) == kAudioMediaType && stts.Count() == 1 &&
                   stts.Duration(0) == 1 && mSizes.CommonSize() != 0;
    // As the frame index has always counted its samples: the stts sum in 32 bits.
    mDirect = mSizes.CommonSize() != 0 && SampleToChunkTable(inMoov, inRecord).Count() == 1 &&
              mChunks.NumEntries() == static_cast<uint32_t>(stts.TotalSamples());
}

// Sound description (bytes from its size field): 4 format, 16 version,
// 24 channels (i16), 26 sample size in bits (i16); version 1: 36 samples
// per packet, 44 bytes per frame; version 2: 64 bytes per packet, 68 frames
// per packet. Only layouts of one frame to a packet have a size per frame;
// for the others (IMA 4:1 and the like, 64 frames in 34 bytes a channel)
// stsz's size stands.
uint32_t SoundFrameBytes(ByteSpan inDescription) {
    const uint16_t version = inDescription.U16Or(16, 0);
    if (version == 1 && inDescription.U32Or(36, 0) != 0) {
        return inDescription.U32Or(36, 0) == 1 ? inDescription.U32Or(44, 0) : 0;
    }
    if (version == 2) return inDescription.U32Or(68, 0) == 1 ? inDescription.U32Or(64, 0) : 0;
    const int32_t channels = inDescription.I16Or(24, 0);
    const int32_t bits = inDescription.I16Or(26, 0);
    uint32_t width = 0;  // bytes of one channel's sample
    switch (inDescription.U32Or(4, 0)) {
        case fcc::kTwos:
        case fcc::kSowt:
        case fcc::kNone: width = bits > 0 && bits <= 64 ? static_cast<uint32_t>(bits + 7) / 8 : 0; break;
        // 'raw ' of sample size 16 is signed 16-bit big-endian (libquicktime
        // writes it beside DV), otherwise unsigned 8-bit.
        case fcc::kRaw: width = bits == 16 ? 2 : 1; break;
        case fcc::kUlaw:
        case fcc::kAlaw: width = 1; break;
        case fcc::kIn24: width = 3; break;
        case fcc::kIn32:
        case fcc::kFl32: width = 4; break;
        case fcc::kFl64: width = 8; break;
        default: width = 0;
    }
    return channels > 0 ? width * static_cast<uint32_t>(channels) : 0;
}

MoovSampleTables::SoundLayout MoovSampleTables::SoundLayoutOf(uint32_t inDescription) const {
    SoundLayout layout;
    if (!mSoundFrames || inDescription > INT32_MAX) return layout;
    const ByteSpan d = SampleDescriptionAt(mMoov, mDescriptions, inDescription);
    layout.frameBytes = SoundFrameBytes(d);
    if (layout.frameBytes) return layout;
    const uint16_t version = d.U16Or(16, 0);
    if (version == 1) {
        layout.packetFrames = d.U32Or(36, 0);
        layout.packetBytes = d.U32Or(44, 0);
    } else if (version == 2) {
        layout.packetFrames = d.U32Or(68, 0);
        layout.packetBytes = d.U32Or(64, 0);
    }
    if (layout.packetFrames == 0 || layout.packetBytes == 0) {
        // A version-0 description (libquicktime writes IMA 4:1 so) does not
        // say: the format's own packet, per channel (GSM is mono).
        const int32_t channels = d.I16Or(24, 0);
        const uint32_t perChannel = channels > 0 ? static_cast<uint32_t>(channels) : 0;
        switch (d.U32Or(4, 0)) {
            case fcc::kIma4: layout = {0, 64, 34 * perChannel}; break;
            case fcc::kMac3: layout = {0, 6, 2 * perChannel}; break;
            case fcc::kMac6: layout = {0, 6, 1 * perChannel}; break;
            case fcc::kAgsm: layout = {0, 160, 33}; break;
            default: layout = {};
        }
    }
    if (layout.packetBytes == 0) layout.packetFrames = 0;
    return layout;
}

// The chunk table lists one sample per chunk; the cap counts the samples
// beyond those. So sound counted in sample frames, at most 2^32 - 1 frames
// (stsz's count) in packets of 1024, is never refused: a day of 48 kHz sound
// in a chunk per video frame is 2.2 million chunks and 4.2 million packets.
bool MoovSampleTables::TooManyUnlisted() const {
    if (mSizes.CommonSize() == 0 || std::min(mSized, mGranted) <= kMaxUnlistedSamples) return false;
    return PlacedSamples() > kMaxUnlistedSamples + mChunks.NumEntries();
}

uint32_t MoovSampleTables::FewestPacketFrames() const {
    if (!mSoundFrames) return 0;
    const SampleToChunkTable stsc(mMoov, mRecord);
    uint32_t checked = UINT32_MAX;
    uint32_t fewest = UINT32_MAX;
    for (uint32_t e = 0; e < stsc.Count(); ++e) {
        const uint32_t stored = stsc.DescriptionNumber(e);
        const uint32_t description = stored ? stored - 1 : 0;
        if (description == checked) continue;
        checked = description;
        const uint32_t frames = PacketFrames(SoundLayoutOf(description));
        if (frames == 0) return 0;
        fewest = std::min(fewest, frames);
    }
    return fewest == UINT32_MAX ? 0 : fewest;
}

// With listed sizes the walk delivers at most the sizes the atom holds; with
// a common size at most what the chunks place (one step per stsc entry), or
// for sound counted in sample frames, a packet per FewestPacketFrames frames
// and one more per chunk.
uint64_t MoovSampleTables::PlacedSamples() const {
    if (mSizes.CommonSize() == 0) return mSized;
    const ChunkRunCursor runs(SampleToChunkTable(mMoov, mRecord), mChunks);
    const uint64_t frames = runs.SamplesPlaced(std::min(mSized, mGranted));
    if (const uint32_t perPacket = FewestPacketFrames())
        return std::min<uint64_t>(frames, mChunks.NumEntries() + frames / perPacket);
    return frames;
}

// Sound counted in sample frames may be delivered as packets: the count is
// then what the walk delivers (one span per chunk), plus the frames it could
// not place, as stts counts them. A track the movie's budget ends early (a
// cut file: frames without entries of their own past its end) counts what
// every walk of it gives, the samples up to the cut, and no fragment sample
// (no walk reaches them).
uint64_t CountSamples(const TrackTables& inTrack) {
    MoovSampleTables tables(inTrack);
    uint64_t count = tables.DeclaredSamples();
    if (tables.CountsPackets() || tables.EndsAtTheGrant()) {
        uint64_t delivered = 0;
        uint64_t framesPlaced = 0;
        tables.Walk([&](const SampleSpan& inSpan) {
            delivered += inSpan.count;
            framesPlaced = inSpan.sizeIndex + inSpan.count * (inSpan.isPacket ? uint64_t{inSpan.duration} : 1);
        });
        if (tables.EndsAtTheGrant()) return delivered;
        count = delivered + (count - std::min(count, framesPlaced));
    }
    return count + inTrack.record.fragments.size();
}

namespace {

// Calls inPut(offset, size, decodeTime, compositionTime, duration,
// descriptionIndex, isSync) for every sample of the per-sample table, moov
// samples then fragment samples; the result is the table's.
template <class Put>
int32_t EachSample(const TrackTables& inTrack, MoovSampleTables& ioTables, Put&& inPut) {
    auto perSample = [&](const SampleSpan& inSpan) {
        uint64_t offset = inSpan.offset;
        uint64_t decodeTime = static_cast<uint64_t>(inSpan.decodeTime);  // wraps, as the walk's sum does
        const uint64_t compositionOffset = static_cast<uint64_t>(inSpan.compositionOffset);
        for (uint32_t k = 0; k < inSpan.count; ++k) {
            const uint32_t size = inSpan.sizesListed ? ioTables.SizeOf(inSpan.sizeIndex + k) : inSpan.commonSize;
            inPut(offset, size, static_cast<int64_t>(decodeTime), static_cast<int64_t>(decodeTime + compositionOffset),
                  inSpan.duration, inSpan.descriptionIndex, inSpan.isSync);
            offset += size;
            decodeTime += inSpan.duration;
        }
    };
    const int32_t result = ioTables.Walk(perSample);
    if (result != kSuccess) return result;
    if (!ioTables.EndsAtTheGrant()) WalkFragmentSamples(inTrack.record.fragments, 0, perSample);
    return kSuccess;
}

// The per-sample form refuses a track whole (nothing delivered) when the
// movie's frame budget refuses it (a grant of 0; the runs still answer, the
// walk then bounded by the table entries), or when it would spread more than
// kMaxUnlistedSamples samples beyond the one per chunk that the moov lists.
bool RefusedWhole(const TrackTables& inTrack, const MoovSampleTables& inTables) {
    return inTrack.grantedSamples == 0 || inTables.TooManyUnlisted();
}

// One column of SampleColumnTargets as the fill walks it: the next entry's
// address, moved on by the stride. A column left out writes into a scratch
// word with stride 0, so the fill has no test per field.
struct ColumnCursor {
    unsigned char* next;
    size_t stride;

    template <class T>
    void Put(T inValue) noexcept {
        std::memcpy(next, &inValue, sizeof inValue);
        next += stride;
    }
};

}  // namespace

int32_t BuildSampleTable(const TrackTables& inTrack, SampleInfoList& outSamples) {
    outSamples.clear();
    MoovSampleTables tables(inTrack);
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    // Written once, front to back, right after it is reserved: the reserved
    // room is advised for huge pages before the first entry touches it.
    ReserveForFill(outSamples, tables.PlacedSamples() + inTrack.record.fragments.size());
    return EachSample(inTrack, tables,
                      [&](uint64_t inOffset, uint32_t inSize, int64_t inDecode, int64_t inComposition,
                          uint32_t inDuration, uint32_t inDescription, bool inSync) {
                          SampleInfo& s = outSamples.emplace_back();
                          s.offset = inOffset;
                          s.decodeTime = inDecode;
                          s.compositionTime = inComposition;
                          s.size = inSize;
                          s.duration = inDuration;
                          s.descriptionIndex = inDescription;
                          s.isSync = inSync;
                      });
}

int32_t SampleTableCapacity(const TrackTables& inTrack, uint64_t& outCapacity) {
    MoovSampleTables tables(inTrack);
    outCapacity = 0;
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    outCapacity = tables.PlacedSamples() + inTrack.record.fragments.size();
    return kSuccess;
}

int32_t FillSampleColumns(const TrackTables& inTrack, const SampleColumnTargets& inTargets, uint64_t inCapacity,
                          uint64_t& outCount) {
    outCount = 0;
    MoovSampleTables tables(inTrack);
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    const uint64_t bound = tables.PlacedSamples() + inTrack.record.fragments.size();
    if (inCapacity < bound) return kSampleStorageTooSmallError;
    uint64_t scratch[1];
    auto cursor = [&](const SampleColumn& inColumn) {
        if (inColumn.data == nullptr) return ColumnCursor{reinterpret_cast<unsigned char*>(scratch), 0};
        // Only the entries the walk may write are advised: the storage may
        // be larger than the table.
        if (bound <= SIZE_MAX / std::max<size_t>(inColumn.stride, 1))
            AdviseHugePages(inColumn.data, static_cast<size_t>(bound) * inColumn.stride);
        return ColumnCursor{static_cast<unsigned char*>(inColumn.data), inColumn.stride};
    };
    ColumnCursor offset = cursor(inTargets.offset);
    ColumnCursor size = cursor(inTargets.size);
    ColumnCursor decodeTime = cursor(inTargets.decodeTime);
    ColumnCursor compositionTime = cursor(inTargets.compositionTime);
    ColumnCursor duration = cursor(inTargets.duration);
    ColumnCursor description = cursor(inTargets.descriptionIndex);
    ColumnCursor sync = cursor(inTargets.isSync);
    // The bound holds every sample the walk delivers; the count check
    // guards the caller's storage should it ever not.
    uint64_t written = 0;
    bool overflow = false;
    const int32_t result = EachSample(inTrack, tables,
                                      [&](uint64_t inOffset, uint32_t inSize, int64_t inDecode, int64_t inComposition,
                                          uint32_t inDuration, uint32_t inDescription, bool inSync) {
                                          if (written == inCapacity) {
                                              overflow = true;
                                              return;
                                          }
                                          offset.Put(inOffset);
                                          size.Put(inSize);
                                          decodeTime.Put(inDecode);
                                          compositionTime.Put(inComposition);
                                          duration.Put(inDuration);
                                          description.Put(inDescription);
                                          sync.Put(static_cast<uint8_t>(inSync ? 1 : 0));
                                          ++written;
                                      });
    outCount = written;
    return overflow ? kSampleStorageTooSmallError : result;
}

int32_t BuildSampleRuns(const TrackTables& inTrack, SampleRunList& outRuns) {
    const TrackAtoms& inRecord = inTrack.record;
    outRuns.clear();
    MoovSampleTables tables(inTrack);
    RunBuilder builder(outRuns);
    const int32_t result = tables.Walk([&](const SampleSpan& inSpan) { builder.Add(inSpan, &tables); });
    if (result != kSuccess) return result;
    if (!tables.EndsAtTheGrant())
        WalkFragmentSamples(inRecord.fragments, tables.DeclaredSamples(),
                            [&](const SampleSpan& inSpan) { builder.Add(inSpan, nullptr); });
    return kSuccess;
}

}  // namespace QT
