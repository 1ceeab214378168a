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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

// The two fills inline the walk and their sinks into one loop per span
// (flatten). A sanitizer build instruments every inlined copy, and gcc then
// takes many minutes over this file; there the compiler inlines as it
// chooses, which changes no result.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOOVEX_FLATTEN
#else
#define MOOVEX_FLATTEN __attribute__((flatten))
#endif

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
// description). The run being extended is held here; each finished run goes
// to the sink, so a pass that only reads the runs keeps no list of them.
template <class Sink>
class RunBuilder {
public:
    explicit RunBuilder(Sink& inSink) : mSink(inSink) {}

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

    // The number after the last sample of the runs so far (0 for none).
    uint64_t NextSample() const { return mHeld ? mRun.firstSample + mRun.sampleCount : 0; }

    // Hands on the run held; the builder can go on after it.
    void Finish() {
        if (mHeld) mSink(static_cast<const SampleRun&>(mRun));
        mHeld = false;
    }

private:
    void Append(const SampleSpan& inSpan, uint64_t inFirst, uint64_t inOffset, int64_t inDecodeTime, uint32_t inCount,
                uint32_t inSize) {
        if (mHeld && inSpan.chunk == mLastChunk) {
            SampleRun& last = mRun;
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
        Finish();
        SampleRun& run = mRun;
        run.firstSample = inFirst;
        run.offset = inOffset;
        run.decodeTime = inDecodeTime;
        run.compositionOffset = inSpan.compositionOffset;
        run.sampleCount = inCount;
        run.sampleSize = inSize;
        run.sampleDuration = inSpan.duration;
        run.descriptionIndex = inSpan.descriptionIndex;
        run.isSync = inSpan.isSync;
        mHeld = true;
        mLastChunk = inSpan.chunk;
    }

    Sink& mSink;
    SampleRun mRun;
    bool mHeld = false;
    uint64_t mLastChunk = 0;
};

// The runs of the moov's tables, then those of the fragments, each handed to
// inSink(const SampleRun&) in order. The result is the walk's.
template <class Sink>
int32_t WalkSampleRuns(const TrackTables& inTrack, Sink& inSink) {
    MoovSampleTables tables(inTrack);
    RunBuilder<Sink> builder(inSink);
    const int32_t result = tables.Walk([&](const SampleSpan& inSpan) { builder.Add(inSpan, &tables); });
    if (result != kSuccess) {
        builder.Finish();
        return result;
    }
    // The fragment samples are numbered on from the runs' last sample: sound
    // counted in sample frames is listed in packets, fewer than stts counts.
    const uint64_t next = builder.NextSample();
    if (!tables.EndsAtTheGrant())
        WalkFragmentSamples(inTrack.record.fragments, next,
                            [&](const SampleSpan& inSpan) { builder.Add(inSpan, nullptr); });
    builder.Finish();
    return kSuccess;
}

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
//
// The samples are counted here as the cap has always counted them, a packet
// per FewestPacketFrames frames and one more per chunk, so that no track it
// refused is now answered or the other way round; PlacedSamples is tighter.
bool MoovSampleTables::TooManyUnlisted() const {
    if (mSizes.CommonSize() == 0 || std::min(mSized, mGranted) <= kMaxUnlistedSamples) return false;
    const ChunkRunCursor runs(SampleToChunkTable(mMoov, mRecord), mChunks);
    uint64_t placed = runs.SamplesPlaced(std::min(mSized, mGranted));
    if (const uint32_t perPacket = FewestPacketFrames())
        placed = std::min<uint64_t>(placed, mChunks.NumEntries() + placed / perPacket);
    return placed > kMaxUnlistedSamples + mChunks.NumEntries();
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
// for sound counted in sample frames, at most ceil(frames / FewestPacketFrames)
// packets a chunk. For PCM (packets of 1024 frames but the last of each
// chunk) that is the count itself, so a table laid out at the bound leaves
// no room unfilled between its columns.
uint64_t MoovSampleTables::PlacedSamples() const {
    if (mSizes.CommonSize() == 0) return mSized;
    const ChunkRunCursor runs(SampleToChunkTable(mMoov, mRecord), mChunks);
    const uint64_t limit = std::min(mSized, mGranted);
    if (const uint32_t perPacket = FewestPacketFrames()) return runs.PacketsPlaced(limit, perPacket);
    return runs.SamplesPlaced(limit);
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

// The walk of the per-sample table: consecutive one-sample chunks as one
// span (most video has a chunk per sample), whose offsets are the chunks'
// (ForEachSample), and spans that do not end where the composition offset
// changes (with B-frames it changes at nearly every sample): the offsets are
// read sample by sample alongside (SpanOffsets).
struct PerSampleFields : EverySampleField {
    static constexpr bool kCompositionOffsets = false;
    static constexpr bool kChunkSpans = true;
};

// The composition offsets of the spans of a PerSampleFields walk, from a
// ctts cursor of their own asked for every sample in order, as the walk
// asks its own when it reads them: the same answers. Packets of sound frames
// have none (0, as the walk gives them), fragment samples carry theirs.
class SpanOffsets {
public:
    explicit SpanOffsets(const TrackTables& inTrack)
        : mCursor(CompositionOffsetTable(inTrack.moov, inTrack.record)),
          mListed(CompositionOffsetTable(inTrack.moov, inTrack.record).Count() != 0) {}

    // True, with the offset, when every sample of the span has the same one
    // without asking the cursor: no ctts, packets of sound frames, fragment
    // samples.
    bool OneOffset(const SampleSpan& inSpan, int64_t& outOffset) const noexcept {
        if (mListed && inSpan.chunk != UINT64_MAX && !inSpan.isPacket) return false;
        outOffset = inSpan.chunk == UINT64_MAX ? inSpan.compositionOffset : 0;
        return true;
    }

    // The offset of sample inSample of a span that OneOffset did not answer,
    // the samples asked for in order (the per-sample table asks so as it
    // writes each row).
    int64_t OffsetOf(uint64_t inSample) { return mCursor.OffsetOf(static_cast<uint32_t>(inSample)); }

    // The offset of the span's first sample, the cursor asked for that
    // sample alone, as ForEachRun asks it; never for a sample outside the
    // span (a span of none has no offset to give: 0).
    int64_t FirstOffset(const SampleSpan& inSpan) {
        int64_t offset = 0;
        if (inSpan.count == 0 || OneOffset(inSpan, offset)) return offset;
        return mCursor.OffsetOf(static_cast<uint32_t>(inSpan.sizeIndex));
    }

    // inRun(first, count, offset) for the stretches of the span's samples
    // (counted from its first) that share an offset.
    template <class Run>
    void ForEachRun(const SampleSpan& inSpan, Run&& inRun) {
        const uint64_t n = inSpan.count;
        if (!mListed || inSpan.chunk == UINT64_MAX || inSpan.isPacket) {
            inRun(uint64_t{0}, n, inSpan.chunk == UINT64_MAX ? inSpan.compositionOffset : int64_t{0});
            return;
        }
        for (uint64_t k = 0; k < n;) {
            const uint32_t sample = static_cast<uint32_t>(inSpan.sizeIndex + k);
            const int64_t offset = mCursor.OffsetOf(sample);
            const uint64_t until = mCursor.SameOffsetUntil(sample);
            const uint64_t end = until >= inSpan.sizeIndex + n ? n : until - inSpan.sizeIndex;
            inRun(k, end - k, offset);
            k = end;
        }
    }

    // inFn(k, offset) for the span's samples k in order, each offset asked
    // of the cursor (B-frames change it at nearly every sample, so there
    // are no stretches to find); only for a span OneOffset does not answer.
    template <class Fn>
    void ForEachSampleOffset(const SampleSpan& inSpan, Fn&& inFn) {
        const uint64_t n = inSpan.count;
        for (uint64_t k = 0; k < n; ++k)
            inFn(k, int64_t{mCursor.OffsetOf(static_cast<uint32_t>(inSpan.sizeIndex + k))});
    }

private:
    CompositionOffsetCursor mCursor;
    bool mListed;
};

// Calls inSpan(span) for every span of the per-sample table, moov samples
// then fragment samples; the result is the table's. The sink may end the
// walk by returning false.
template <class SpanSink>
int32_t EachSpan(const TrackTables& inTrack, MoovSampleTables& ioTables, SpanSink&& inSink) {
    const int32_t result = ioTables.Walk<PerSampleFields>(inSink);
    if (result != kSuccess) return result;
    if (!ioTables.EndsAtTheGrant()) WalkFragmentSamples(inTrack.record.fragments, 0, inSink);
    return kSuccess;
}

// inFn(offset, size) for every sample of a span, in order. The chunks of a
// span of one-sample chunks, and listed sizes of a span of several samples,
// are read through the tables (stsz in one bounded loop, whose sum the walk
// then takes for the next span's offset instead of reading the sizes again);
// other spans are walked here, without the copies of the table views that
// ForEachSample makes (sound in packets comes as spans of one or two).
template <class Fn>
inline __attribute__((always_inline)) void EachPlace(const MoovSampleTables& inTables, const SampleSpan& inSpan,
                                                     Fn&& inFn) {
    if (inSpan.oneSampleChunks || (inSpan.sizesListed && inSpan.count > 2)) {
        inTables.ForEachSample(inSpan, 0, inSpan.count, inFn);
        return;
    }
    uint64_t offset = inSpan.offset;
    for (uint64_t k = 0; k < inSpan.count; ++k) {
        const uint32_t size = inSpan.sizesListed ? inTables.SizeOf(inSpan.sizeIndex + k) : inSpan.commonSize;
        inFn(offset, size);
        offset += size;
    }
}

// The per-sample form refuses a track whole (nothing delivered) when the
// movie's frame budget refuses it (a grant of 0; the runs still answer, the
// walk then bounded by the table entries), or when it would spread more than
// kMaxUnlistedSamples samples beyond the one per chunk that the moov lists.
bool RefusedWhole(const TrackTables& inTrack, const MoovSampleTables& inTables) {
    return inTrack.grantedSamples == 0 || inTables.TooManyUnlisted();
}

// One field of SampleColumnTargets as the fill writes it: each entry at its
// index times the stride, written byte for byte (the caller's storage need
// not be aligned). Dense: every entry right after the one before (the library's
// own block, and columns of the host's own at the field's size), the stride
// a constant, so that the loops of a span compile to plain stores the
// compiler may widen.
template <class T, bool kDense>
class ColumnOut {
public:
    explicit ColumnOut(const SampleColumn& inColumn)
        : mBase(static_cast<unsigned char*>(inColumn.data)), mStride(kDense ? sizeof(T) : inColumn.stride) {}

    bool Wanted() const noexcept { return kDense || mBase != nullptr; }
    // Entry inAt (counted from the column's first), so that the columns of
    // a sample share one index rather than moving a pointer each.
    void Put(uint64_t inAt, T inValue) noexcept { std::memcpy(mBase + inAt * Stride(), &inValue, sizeof inValue); }
    void Fill(uint64_t inAt, uint64_t inCount, T inValue) noexcept {
        unsigned char* const next = mBase + inAt * Stride();
        if (kDense || mStride == sizeof(T)) {
            for (uint64_t k = 0; k < inCount; ++k) std::memcpy(next + k * sizeof(T), &inValue, sizeof(T));
        } else {
            for (uint64_t k = 0; k < inCount; ++k) std::memcpy(next + k * mStride, &inValue, sizeof(T));
        }
    }

private:
    size_t Stride() const noexcept { return kDense ? sizeof(T) : mStride; }
    unsigned char* mBase;
    size_t mStride;
};

// Every field at its own size: the layout the dense loops write.
bool DenseColumns(const SampleColumnTargets& inTargets) {
    const std::pair<const SampleColumn*, size_t> fields[] = {
        {&inTargets.offset, sizeof(uint64_t)},    {&inTargets.size, sizeof(uint32_t)},
        {&inTargets.decodeTime, sizeof(int64_t)}, {&inTargets.compositionTime, sizeof(int64_t)},
        {&inTargets.duration, sizeof(uint32_t)},  {&inTargets.descriptionIndex, sizeof(uint32_t)},
        {&inTargets.isSync, sizeof(uint8_t)}};
    for (const auto& [column, width] : fields)
        if (!column->data || column->stride != width) return false;
    return true;
}

// Every field wanted, all at one stride: rows of the caller's own (the C
// interface's rows are filled so), written a sample at a time.
bool RowColumns(const SampleColumnTargets& inTargets) {
    const SampleColumn* const fields[] = {&inTargets.offset,          &inTargets.size,     &inTargets.decodeTime,
                                          &inTargets.compositionTime, &inTargets.duration, &inTargets.descriptionIndex,
                                          &inTargets.isSync};
    for (const SampleColumn* column : fields)
        if (!column->data || column->stride != inTargets.offset.stride) return false;
    return true;
}

}  // namespace

// Flattened: the walk hands each span to its sink from several places, and
// the compiler would otherwise keep the sink a call of its own, per span
// (sound in packets comes as spans of one or two packets).
MOOVEX_FLATTEN int32_t BuildSampleTable(const TrackTables& inTrack, SampleInfoList& outSamples) {
    outSamples.clear();
    MoovSampleTables tables(inTrack);
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    // Written once, front to back, right after it is reserved: the reserved
    // room is advised for huge pages before the first entry touches it.
    ReserveForFill(outSamples, tables.PlacedSamples() + inTrack.record.fragments.size());
    SpanOffsets offsets(inTrack);
    // The sinks are inlined into the walk's loops (each is called from
    // several places there, which keeps the compiler from doing it alone).
    // Each row is written whole, its composition offset from the ctts cursor
    // sample by sample (with B-frames it changes at nearly every sample), or
    // one offset for the span.
    return EachSpan(
        inTrack, tables, [&](const SampleSpan& inSpan) __attribute__((always_inline)) {
            uint64_t decodeTime = static_cast<uint64_t>(inSpan.decodeTime);  // wraps, as the walk's sum does
            auto row = [&](uint64_t inOffset, uint32_t inSize, int64_t inShift) __attribute__((always_inline)) {
                SampleInfo& s = outSamples.emplace_back();
                s.offset = inOffset;
                s.decodeTime = static_cast<int64_t>(decodeTime);
                s.compositionTime = static_cast<int64_t>(decodeTime + static_cast<uint64_t>(inShift));
                s.size = inSize;
                s.duration = inSpan.duration;
                s.descriptionIndex = inSpan.descriptionIndex;
                s.isSync = inSpan.isSync;
                decodeTime += inSpan.duration;
            };
            int64_t shift = 0;
            if (offsets.OneOffset(inSpan, shift)) {
                EachPlace(
                    tables, inSpan, [&](uint64_t inOffset, uint32_t inSize) __attribute__((always_inline)) {
                        row(inOffset, inSize, shift);
                    });
                return;
            }
            uint64_t sample = inSpan.sizeIndex;
            EachPlace(
                tables, inSpan, [&](uint64_t inOffset, uint32_t inSize) __attribute__((always_inline)) {
                    row(inOffset, inSize, offsets.OffsetOf(sample++));
                });
        });
}

int32_t SampleTableCapacity(const TrackTables& inTrack, uint64_t& outCapacity) {
    MoovSampleTables tables(inTrack);
    outCapacity = 0;
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    outCapacity = tables.PlacedSamples() + inTrack.record.fragments.size();
    return kSuccess;
}

namespace {

// The fill of FillSampleColumns into columns of every field at its own size
// (kDense) or into any columns, field by field within a span: each column is
// written in a loop of its own. The bound holds every sample the walk
// delivers; the count check guards the caller's storage should it ever not.
template <bool kDense, bool kRows = false>
MOOVEX_FLATTEN int32_t FillColumns(const TrackTables& inTrack, MoovSampleTables& ioTables,
                                   const SampleColumnTargets& inTargets, uint64_t inCapacity, uint64_t& outCount) {
    MoovSampleTables& tables = ioTables;
    ColumnOut<uint64_t, kDense> offset(inTargets.offset);
    ColumnOut<uint32_t, kDense> size(inTargets.size);
    ColumnOut<int64_t, kDense> decodeTime(inTargets.decodeTime);
    ColumnOut<int64_t, kDense> compositionTime(inTargets.compositionTime);
    ColumnOut<uint32_t, kDense> duration(inTargets.duration);
    ColumnOut<uint32_t, kDense> description(inTargets.descriptionIndex);
    ColumnOut<uint8_t, kDense> sync(inTargets.isSync);
    const bool places = offset.Wanted() || size.Wanted();
    const bool all = offset.Wanted() && size.Wanted() && decodeTime.Wanted() && compositionTime.Wanted() &&
                     duration.Wanted() && description.Wanted() && sync.Wanted();
    SpanOffsets offsets(inTrack);
    uint64_t written = 0;
    bool overflow = false;
    const int32_t result = EachSpan(
        inTrack, tables, [&](const SampleSpan& inSpan) __attribute__((always_inline)) {
            const uint64_t n = inSpan.count;
            if (n > inCapacity - written) {
                overflow = true;
                return false;
            }
            if constexpr (kRows) {
                // Rows: each sample's fields together, as the per-sample
                // table writes its rows, rather than one pass over the
                // span's rows per field.
                uint64_t t = static_cast<uint64_t>(inSpan.decodeTime);  // wraps, as the walk's sum does
                uint64_t at = written;
                auto row = [&](uint64_t inOffset, uint32_t inSize, int64_t inShift) __attribute__((always_inline)) {
                    offset.Put(at, inOffset);
                    size.Put(at, inSize);
                    decodeTime.Put(at, static_cast<int64_t>(t));
                    compositionTime.Put(at, static_cast<int64_t>(t + static_cast<uint64_t>(inShift)));
                    duration.Put(at, inSpan.duration);
                    description.Put(at, inSpan.descriptionIndex);
                    sync.Put(at, inSpan.isSync ? 1 : 0);
                    t += inSpan.duration;
                    ++at;
                };
                int64_t shift = 0;
                if (offsets.OneOffset(inSpan, shift)) {
                    EachPlace(
                        tables, inSpan, [&](uint64_t inOffset, uint32_t inSize) __attribute__((always_inline)) {
                            row(inOffset, inSize, shift);
                        });
                } else {
                    uint64_t sample = inSpan.sizeIndex;
                    EachPlace(
                        tables, inSpan, [&](uint64_t inOffset, uint32_t inSize) __attribute__((always_inline)) {
                            row(inOffset, inSize, offsets.OffsetOf(sample++));
                        });
                }
                written += n;
                return true;
            }
            if (n == 1 && all) {
                // One sample (sound packets come so, one or two a chunk):
                // every field at once.
                const int64_t shift = offsets.FirstOffset(inSpan);
                const uint64_t t = static_cast<uint64_t>(inSpan.decodeTime);
                const uint64_t at = written;
                offset.Put(at, inSpan.offset);
                size.Put(at, inSpan.sizesListed ? tables.SizeOf(inSpan.sizeIndex) : inSpan.commonSize);
                decodeTime.Put(at, static_cast<int64_t>(t));
                compositionTime.Put(at, static_cast<int64_t>(t + static_cast<uint64_t>(shift)));
                duration.Put(at, inSpan.duration);
                description.Put(at, inSpan.descriptionIndex);
                sync.Put(at, inSpan.isSync ? 1 : 0);
                ++written;
                return true;
            }
            if (places) {
                uint64_t at = written;
                EachPlace(
                    tables, inSpan, [&](uint64_t inOffset, uint32_t inSize) __attribute__((always_inline)) {
                        if (offset.Wanted()) offset.Put(at, inOffset);
                        if (size.Wanted()) size.Put(at, inSize);
                        ++at;
                    });
            }
            const uint64_t duration0 = inSpan.duration;
            if (decodeTime.Wanted()) {
                const uint64_t t = static_cast<uint64_t>(inSpan.decodeTime);  // wraps, as the walk's sum does
                for (uint64_t k = 0; k < n; ++k) decodeTime.Put(written + k, static_cast<int64_t>(t + k * duration0));
            }
            if (compositionTime.Wanted()) {
                const uint64_t t = static_cast<uint64_t>(inSpan.decodeTime);
                int64_t shift = 0;
                if (offsets.OneOffset(inSpan, shift)) {
                    const uint64_t shifted = t + static_cast<uint64_t>(shift);
                    for (uint64_t k = 0; k < n; ++k)
                        compositionTime.Put(written + k, static_cast<int64_t>(shifted + k * duration0));
                } else {
                    offsets.ForEachSampleOffset(inSpan, [&](uint64_t inK, int64_t inOffset) {
                        compositionTime.Put(
                            written + inK, static_cast<int64_t>(t + inK * duration0 + static_cast<uint64_t>(inOffset)));
                    });
                }
            }
            if (duration.Wanted()) duration.Fill(written, n, inSpan.duration);
            if (description.Wanted()) description.Fill(written, n, inSpan.descriptionIndex);
            if (sync.Wanted()) sync.Fill(written, n, inSpan.isSync ? 1 : 0);
            written += n;
            return true;
        });
    outCount = written;
    return overflow ? kSampleStorageTooSmallError : result;
}

}  // namespace

int32_t FillSampleColumns(const TrackTables& inTrack, const SampleColumnTargets& inTargets, uint64_t inCapacity,
                          uint64_t& outCount) {
    outCount = 0;
    MoovSampleTables tables(inTrack);
    if (RefusedWhole(inTrack, tables)) return kIncompleteSampleTableError;
    const uint64_t bound = tables.PlacedSamples() + inTrack.record.fragments.size();
    if (inCapacity < bound) return kSampleStorageTooSmallError;
    // Only the entries the walk may write are advised: the storage may be
    // larger than the table.
    for (const SampleColumn* c : {&inTargets.offset, &inTargets.size, &inTargets.decodeTime, &inTargets.compositionTime,
                                  &inTargets.duration, &inTargets.descriptionIndex, &inTargets.isSync})
        if (c->data && bound <= SIZE_MAX / std::max<size_t>(c->stride, 1))
            AdviseHugePages(c->data, static_cast<size_t>(bound) * c->stride);
    if (DenseColumns(inTargets)) return FillColumns<true>(inTrack, tables, inTargets, inCapacity, outCount);
    if (RowColumns(inTargets)) return FillColumns<false, true>(inTrack, tables, inTargets, inCapacity, outCount);
    return FillColumns<false>(inTrack, tables, inTargets, inCapacity, outCount);
}

// The columns in one block, one after another (AllocateColumnBlock): the
// block's whole huge pages are advised before the fill touches them.
int32_t BuildSampleColumnTable(const TrackTables& inTrack, SampleColumnTable& outTable) {
    outTable = SampleColumnTable{};
    uint64_t capacity = 0;
    int32_t result = SampleTableCapacity(inTrack, capacity);
    if (result != kSuccess) return result;
    const size_t widths[] = {sizeof(uint64_t), sizeof(uint32_t), sizeof(int64_t), sizeof(int64_t),
                             sizeof(uint32_t), sizeof(uint32_t), sizeof(uint8_t)};
    uint8_t* at[7];
    uint8_t* block = AllocateColumnBlock(capacity, widths, 7, at);
    std::shared_ptr<const void> storage(block, [](const void* inBlock) { std::free(const_cast<void*>(inBlock)); });
    SampleColumnTargets t;
    t.offset = {at[0], widths[0]};
    t.size = {at[1], widths[1]};
    t.decodeTime = {at[2], widths[2]};
    t.compositionTime = {at[3], widths[3]};
    t.duration = {at[4], widths[4]};
    t.descriptionIndex = {at[5], widths[5]};
    t.isSync = {at[6], widths[6]};
    uint64_t count = 0;
    result = FillSampleColumns(inTrack, t, capacity, count);
    if (result != kSuccess && result != kIncompleteSampleTableError) return result;
    if (count == 0) return result;
    outTable.count = count;
    outTable.offset = static_cast<const uint64_t*>(t.offset.data);
    outTable.size = static_cast<const uint32_t*>(t.size.data);
    outTable.decodeTime = static_cast<const int64_t*>(t.decodeTime.data);
    outTable.compositionTime = static_cast<const int64_t*>(t.compositionTime.data);
    outTable.duration = static_cast<const uint32_t*>(t.duration.data);
    outTable.descriptionIndex = static_cast<const uint32_t*>(t.descriptionIndex.data);
    outTable.isSync = static_cast<const uint8_t*>(t.isSync.data);
    outTable.storage = std::move(storage);
    return result;
}

int32_t BuildSampleRuns(const TrackTables& inTrack, SampleRunList& outRuns) {
    outRuns.clear();
    // The list doubles as it grows, each new block advised for huge pages
    // before the runs so far are copied into it: a track of a million runs
    // is faulted in a few large pages at a time, not 4 KiB at a time.
    auto append = [&](const SampleRun& inRun) {
        if (outRuns.size() == outRuns.capacity()) {
            SampleRunList larger;
            ReserveForFill(larger, std::max<size_t>(256, 2 * outRuns.capacity()));
            larger.insert(larger.end(), outRuns.begin(), outRuns.end());
            outRuns.swap(larger);
        }
        outRuns.push_back(inRun);
    };
    return WalkSampleRuns(inTrack, append);
}

int32_t ForEachSampleRun(const TrackTables& inTrack, const std::function<void(const SampleRun&)>& inRun) {
    return WalkSampleRuns(inTrack, inRun);
}

}  // namespace QT
