// SPDX-License-Identifier: Apache-2.0
// The sample table of any track: one forward pass over stts, ctts, stss,
// stsc, stsz and the chunk offsets, then the samples of the movie fragments.
//
// The pass hands out spans: consecutive samples of one chunk that share
// duration, composition offset, sync flag and sample description. Inside a
// span the sizes come from stsz one by one (or are the common size), and
// each sample lies right after the one before it. The per-sample table and
// the run form are both built from the spans, so the cursors are asked once
// per span rather than once per sample wherever a table allows it.
#pragma once

#include "ByteSpan.h"
#include "IQTTrackInfo.h"
#include "QTMooVAtom.h"
#include "SampleTableCursors.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace QT {

// Samples that the moov bytes do not list one by one (a common size, and
// several samples to a chunk) are not spread into a per-sample table beyond
// this many more than the chunks it lists: 20 bytes of stts, stsz and stsc declare 2^32 samples in one
// chunk, which would be a table of 160 GiB. Such a track (long PCM sound)
// is answered in run form, whose length is bounded by the table entries.
inline constexpr uint64_t kMaxUnlistedSamples = uint64_t{1} << 22;

// What every walk over one track's samples reads: the track's record, the
// moov bytes, the offsets of its sample descriptions that the store finds
// once per movie (so that no lookup walks the stsd), and the length of the
// file the samples' data lie in.
struct TrackTables {
    const TrackAtoms& record;
    ByteSpan moov;
    const std::vector<uint32_t>& descriptions;
    uint64_t fileLength = 0;
    // Where the movie's budget ends the track's samples (FrameBudget.h):
    // UINT64_MAX when it grants them all.
    uint64_t grantedSamples = UINT64_MAX;
};

struct SampleSpan {
    uint64_t firstSample = 0;  // decoding number, from 0
    uint64_t sizeIndex = 0;    // the stsz entry of the first sample (when sizesListed)
    uint64_t offset = 0;       // of the first sample
    int64_t decodeTime = 0;    // of the first sample
    int64_t compositionOffset = 0;
    uint64_t chunk = 0;  // chunk number; UINT64_MAX for fragment samples
    uint32_t count = 0;
    uint32_t commonSize = 0;   // the size of every sample, unless sizesListed
    bool sizesListed = false;  // sizes from stsz, entry sizeIndex on
    bool isPacket = false;     // each sample a packet of duration sound frames (stts counts frames)
    uint32_t duration = 0;
    uint32_t descriptionIndex = 0;
    bool isSync = false;
    // The samples lie one to a chunk, in chunks chunk, chunk + 1, ... (only
    // for a walk whose policy asks for such spans): their offsets are the
    // chunks', read through MoovSampleTables::ForEachSample.
    bool oneSampleChunks = false;
    // The span's first sample is the first of its chunk (a chunk that the
    // runs reach twice is started twice, its samples from its offset).
    bool startsChunk = false;
    bool inFile = true;  // false for a fragment sample whose bytes lie outside the file
};

// What a walk's consumer needs of the samples, as a policy of compile-time
// flags, so that a walk that needs less does less. EverySampleField is what
// the sample table reports; FrameFields is the frame index's.
struct EverySampleField {
    // The samples are placed in the file (chunks, sizes): without it the
    // walk reads only the tables of time and sync (stts, ctts, stss), so no
    // sample needs a size or a chunk, and spans have neither.
    static constexpr bool kPlacement = true;
    // Spans end where stts changes its answer, and carry the duration and
    // decode time.
    static constexpr bool kDurations = true;
    // Spans end where the sync flag changes (stss), and carry it.
    static constexpr bool kSyncFlags = true;
    // Spans end where the composition offset changes, and carry it.
    static constexpr bool kCompositionOffsets = true;
    // Sound counted in sample frames comes out as packets of frames.
    static constexpr bool kSoundPackets = true;
    // An stss without entries marks no sample a sync sample (the format's
    // flags); otherwise the cursor's reading marks sample 0.
    static constexpr bool kListedSyncOnly = true;
    // The specified direct mode: one common size, one stsc entry and as many
    // chunks as samples place sample i in chunk i, whatever stsc says.
    static constexpr bool kDirectMode = false;
    // Consecutive one-sample chunks come as one span (oneSampleChunks).
    static constexpr bool kChunkSpans = false;
    // When the runs end before the samples do and the samples left over
    // would lie in chunks past the offset table, that chunk is asked for
    // once, so the host hears of the table's end.
    static constexpr bool kProbePastChunkTable = false;
};
// The others say only how they differ from it.
// The durations of the samples alone, none placed: the presented count.
// Spans end only where stts changes its answer.
struct DurationFields : EverySampleField {
    static constexpr bool kPlacement = false;
    static constexpr bool kCompositionOffsets = false;
    static constexpr bool kSyncFlags = false;
};
// Where each sample lies, in stts's numbers (sound counted in sample frames
// frame by frame), neither its times nor its sync flag: the audio runs.
struct PlacementFields : EverySampleField {
    static constexpr bool kDurations = false;
    static constexpr bool kSyncFlags = false;
    static constexpr bool kCompositionOffsets = false;
    static constexpr bool kSoundPackets = false;
};
struct FrameFields : EverySampleField {
    static constexpr bool kCompositionOffsets = false;
    static constexpr bool kSoundPackets = false;
    static constexpr bool kListedSyncOnly = false;
    static constexpr bool kDirectMode = true;
    static constexpr bool kChunkSpans = true;
    static constexpr bool kProbePastChunkTable = true;
};

// The moov's sample tables of one record, read through the cursors.
class MoovSampleTables {
public:
    explicit MoovSampleTables(const TrackTables& inTrack);

    // Samples that stts accounts for (64-bit sum, held at 2^32 - 1: samples
    // are numbered in 32 bits).
    uint64_t DeclaredSamples() const noexcept { return mDeclared; }
    // Of those, how many the walk can deliver before a size is missing.
    uint64_t SizedSamples() const noexcept { return mSized; }
    // True when the per-sample form would spread more than
    // kMaxUnlistedSamples samples beyond the one per chunk the moov lists.
    bool TooManyUnlisted() const;
    // An upper bound of the samples Walk delivers, for reserving.
    uint64_t PlacedSamples() const;
    uint32_t SizeOf(uint64_t inSample) const noexcept { return mSizes.SizeOf(inSample); }
    // The layout of sound counted in sample frames (see mSoundFrames), by
    // its description: the bytes of one frame, or of one packet of several
    // frames (IMA 4:1: 64 frames in 34 bytes a channel). All 0 when the
    // description does not say.
    struct SoundLayout {
        uint32_t frameBytes = 0;
        uint32_t packetFrames = 0;
        uint32_t packetBytes = 0;
    };
    SoundLayout SoundLayoutOf(uint32_t inDescription) const;
    // The frames of the samples that sound counted in sample frames is
    // handed out in: uncompressed frames in packets of up to 1024 frames, as
    // ffmpeg's demuxer hands them out, never across a chunk; a format of
    // several frames a packet (IMA 4:1, MACE, GSM) packet by packet, each the
    // unit its decoder takes. 0 when the layout has no size for a frame or a
    // packet.
    static uint32_t PacketFrames(const SoundLayout& inLayout) noexcept {
        if (inLayout.packetFrames > 1) return inLayout.packetFrames;
        return inLayout.frameBytes != 0 ? 1024 : 0;
    }
    // The bytes of a packet of inFrames frames (whole packets for a format
    // of several frames a packet: a partial packet at a chunk's end has no
    // bytes), held at 2^32 - 1.
    static uint32_t PacketBytes(const SoundLayout& inLayout, uint32_t inFrames) noexcept {
        const uint64_t bytes = inLayout.packetFrames > 1
                                   ? uint64_t{inFrames / inLayout.packetFrames} * inLayout.packetBytes
                                   : uint64_t{inFrames} * inLayout.frameBytes;
        return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
    }
    // For sound counted in sample frames whose every description the chunks
    // use has a packet layout: the fewest frames of a full packet among them
    // (the walk hands out at most a packet per that many frames and one more
    // per chunk). 0 otherwise.
    uint32_t FewestPacketFrames() const;
    // True when the walk may deliver other samples than stts counts
    // (packets of sound frames).
    bool CountsPackets() const noexcept { return mSoundFrames; }
    // True when the movie's budget ends the walk before the table's last
    // sample: a cut file.
    bool EndsAtTheGrant() const noexcept { return mGranted < mSized; }

    // True when the walk of a policy with kDirectMode places sample i in
    // chunk i.
    bool DirectMode() const noexcept { return mDirect; }
    // True when stsc has an entry: without one (and without direct mode) no
    // sample can be placed.
    bool HasChunkRuns() const noexcept { return SampleToChunkTable(mMoov, mRecord).Count() != 0; }
    // The size and chunk entries present in the moov bytes (the larger): a
    // list of the samples reserves no more.
    uint64_t TableEntries() const noexcept { return std::max<uint64_t>(mSizes.ListedCount(), mChunks.NumEntries()); }

    // Calls inSink(const SampleSpan&) for every span in decoding order, up
    // to sample inStop; a sink that returns bool ends the walk by returning
    // false (the result is then kSuccess). kSuccess when every declared
    // sample up to inStop was placed, else kIncompleteSampleTableError (the
    // spans before the gap were delivered): fewer sizes than samples, or
    // chunks that run out first.
    template <class Policy = EverySampleField, class Sink>
    int32_t Walk(Sink&& inSink, uint64_t inStop = UINT64_MAX);

    // The samples [inFrom, inTo) of a span (counted from its first), in
    // order: inFn(offset, size).
    template <class Fn>
    void ForEachSample(const SampleSpan& inSpan, uint64_t inFrom, uint64_t inTo, Fn&& inFn) const {
        // Copies: the consumer's stores cannot alias them.
        const SampleSizeTable sizes = mSizes;
        const uint64_t first = inSpan.sizeIndex;
        if (inSpan.oneSampleChunks) {
            const ChunkOffsetTable chunks = mChunks;
            const uint64_t chunk = inSpan.chunk;
            const uint32_t commonSize = inSpan.commonSize;
            uint64_t k = inFrom;
            // The samples whose chunk offset and size both lie in their
            // tables, in one loop of the offsets' width without a check each;
            // then any others through the checked reads, which report a
            // chunk past the offset table and give 0 for it.
            chunks.WithOffsets(chunk + inFrom, chunk + inTo, [&](const auto inOffsets) {
                if (!inSpan.sizesListed) {
                    for (uint64_t j = 0; j < inOffsets.Count(); ++j) inFn(inOffsets[j], commonSize);
                    k += inOffsets.Count();
                    return;
                }
                const CheckedEntries<4> listed = sizes.ListedSizes(first + inFrom, first + inFrom + inOffsets.Count());
                for (uint64_t j = 0; j < listed.Count(); ++j) inFn(inOffsets[j], static_cast<uint32_t>(listed[j]));
                k += listed.Count();
            });
            for (; k < inTo; ++k)
                inFn(chunks.GetChunkOffset(chunk + k), inSpan.sizesListed ? sizes.SizeOf(first + k) : commonSize);
            return;
        }
        uint64_t offset = inSpan.offset;
        if (!inSpan.sizesListed) {
            for (uint64_t k = inFrom; k < inTo; ++k) inFn(offset + k * inSpan.commonSize, inSpan.commonSize);
            return;
        }
        sizes.ForEachSize(first, first + inFrom, [&](uint32_t inSize) { offset += inSize; });
        sizes.ForEachSize(first + inFrom, first + inTo, [&](uint32_t inSize) {
            inFn(offset, inSize);
            offset += inSize;
        });
        // Where the span's samples end, for the walk's next span: the sizes
        // are then read once.
        mSummed = {first + inTo, offset};
    }

private:
    const TrackAtoms& mRecord;
    ByteSpan mMoov;
    const std::vector<uint32_t>& mDescriptions;
    ChunkOffsetTable mChunks;
    SampleSizeTable mSizes;
    uint64_t mDeclared = 0;
    uint64_t mSized = 0;
    // Sound whose samples are sample frames: a sound track with one stts
    // entry of duration 1 and one stsz size. QuickTime writes that size as 1
    // whatever a frame holds; the frame's bytes come from the sound
    // description (channels times the format's sample width, or the frame
    // size of a version 1 or 2 description).
    bool mSoundFrames = false;
    bool mDirect = false;  // see EverySampleField::kDirectMode
    // The offset after sample number `to` - 1, as ForEachSample last summed
    // listed sizes up to it.
    struct Summed {
        uint64_t to = UINT64_MAX;
        uint64_t offset = 0;
    };
    mutable Summed mSummed;
    uint64_t mGranted = UINT64_MAX;  // TrackTables::grantedSamples
};

namespace detail {
// A sink that returns nothing goes on to the end.
template <class Sink>
inline bool Deliver(Sink& inSink, const SampleSpan& inSpan) {
    if constexpr (std::is_same_v<decltype(inSink(inSpan)), bool>) {
        return inSink(inSpan);
    } else {
        inSink(inSpan);
        return true;
    }
}
}  // namespace detail

template <class Policy, class Sink>
__attribute__((always_inline)) inline int32_t MoovSampleTables::Walk(Sink&& inSink, uint64_t inStop) {
    const uint64_t n = Policy::kPlacement ? std::min({mSized, mGranted, inStop}) : std::min(mDeclared, inStop);
    ChunkRunCursor runs(SampleToChunkTable(mMoov, mRecord), mChunks);
    TimeToSampleCursor durations(TimeToSampleTable(mMoov, mRecord));
    CompositionOffsetCursor offsets(CompositionOffsetTable(mMoov, mRecord));
    SyncSampleCursor keys(SyncSampleTable(mMoov, mRecord));
    uint32_t commonSize = mSizes.CommonSize();
    SoundLayout layout;
    uint32_t layoutDescription = UINT32_MAX;  // the description layout was looked up for
    // An stss without entries says that no sample is a sync sample (ffmpeg
    // reads it so too); the cursor alone would mark sample 0.
    const bool noSync = Policy::kListedSyncOnly && keys.NoneListed();
    const bool soundFrames = Policy::kSoundPackets && mSoundFrames;

    uint64_t i = 0;           // stts and stsz sample number
    uint64_t out = 0;         // number of the next sample delivered (i, unless packets were)
    uint64_t decodeTime = 0;  // unsigned: 2^32 durations of 2^32 wrap, never overflow
    // The result once the walk has ended at sample i.
    auto result = [&] {
        return i == mDeclared || i >= mGranted || i >= inStop ? kSuccess : kIncompleteSampleTableError;
    };
    // The next inCount samples, one to a chunk from chunk inChunk on, as
    // spans that end where a table may change its answer (oneSampleChunks).
    // False when the sink ended the walk.
    auto chunkSpans = [&](uint64_t inCount, uint64_t inChunk, uint32_t inDescription) __attribute__((always_inline)) {
        const uint64_t end = i + inCount;
        uint64_t chunk = inChunk;
        while (i < end) {
            const uint32_t s = static_cast<uint32_t>(i);
            SampleSpan span;
            span.firstSample = out;
            span.sizeIndex = i;
            span.chunk = chunk;
            span.offset = mChunks.GetChunkOffset(chunk);
            span.decodeTime = static_cast<int64_t>(decodeTime);
            span.descriptionIndex = inDescription;
            span.commonSize = commonSize;
            span.sizesListed = commonSize == 0;
            span.oneSampleChunks = true;
            span.startsChunk = true;
            uint64_t spanEnd = end;
            if constexpr (Policy::kDurations) {
                span.duration = durations.DurationOf(s);
                spanEnd = std::min(spanEnd, durations.SameDurationUntil(s));
            }
            if constexpr (Policy::kCompositionOffsets) {
                span.compositionOffset = offsets.OffsetOf(s);
                spanEnd = std::min(spanEnd, offsets.SameOffsetUntil(s));
            }
            if constexpr (Policy::kSyncFlags) {
                span.isSync = !noSync && keys.IsKey(s);
                if (!keys.AllKeys()) spanEnd = std::min(spanEnd, span.isSync ? i + 1 : keys.NoKeyUntil(s));
            }
            span.count = static_cast<uint32_t>(spanEnd - i);
            decodeTime += uint64_t{span.duration} * span.count;
            out += span.count;
            chunk += span.count;
            i = spanEnd;
            if (!detail::Deliver(inSink, static_cast<const SampleSpan&>(span))) return false;
        }
        return true;
    };
    if constexpr (!Policy::kPlacement) {
        // The times alone: spans end where stts, ctts or stss may change
        // their answer.
        while (i < n) {
            const uint32_t s = static_cast<uint32_t>(i);
            SampleSpan span;
            span.firstSample = i;
            span.sizeIndex = i;
            span.decodeTime = static_cast<int64_t>(decodeTime);
            span.chunk = UINT64_MAX;
            uint64_t end = n;
            if constexpr (Policy::kDurations) {
                span.duration = durations.DurationOf(s);
                end = std::min(end, durations.SameDurationUntil(s));
            }
            if constexpr (Policy::kCompositionOffsets) {
                span.compositionOffset = offsets.OffsetOf(s);
                end = std::min(end, offsets.SameOffsetUntil(s));
            }
            if constexpr (Policy::kSyncFlags) {
                span.isSync = !noSync && keys.IsKey(s);
                if (!keys.AllKeys()) end = std::min(end, span.isSync ? i + 1 : keys.NoKeyUntil(s));
            }
            span.count = static_cast<uint32_t>(end - i);
            decodeTime += uint64_t{span.duration} * span.count;
            i = end;
            if (!detail::Deliver(inSink, static_cast<const SampleSpan&>(span))) break;
        }
        return kSuccess;
    }
    if constexpr (Policy::kDirectMode) {
        if (mDirect) {
            const uint32_t stored = SampleToChunkTable(mMoov, mRecord).DescriptionNumber(0);
            if (!chunkSpans(std::min<uint64_t>(n, mChunks.NumEntries()), 0, stored ? stored - 1 : 0)) return kSuccess;
            return result();
        }
    }
    // One sample in one chunk: the span of a track with a chunk per sample
    // (most video), walked without the bound searches below.
    auto single = [&](uint64_t inOffset, uint32_t inDescription) __attribute__((always_inline)) {
        const uint32_t s = static_cast<uint32_t>(i);
        SampleSpan span;
        span.firstSample = out++;
        span.sizeIndex = i;
        span.offset = inOffset;
        span.decodeTime = static_cast<int64_t>(decodeTime);
        if constexpr (Policy::kCompositionOffsets) span.compositionOffset = offsets.OffsetOf(s);
        span.chunk = runs.ChunkNumber();
        span.count = 1;
        span.startsChunk = true;
        span.commonSize = commonSize ? commonSize : mSizes.SizeOf(s);
        if constexpr (Policy::kDurations) span.duration = durations.DurationOf(s);
        span.descriptionIndex = inDescription;
        if constexpr (Policy::kSyncFlags) span.isSync = !noSync && keys.IsKey(s);
        decodeTime += span.duration;
        ++i;
        return detail::Deliver(inSink, static_cast<const SampleSpan&>(span));
    };
    while (i < n) {
        uint64_t offset = 0;
        uint32_t inChunk = 0;
        if (!runs.NextChunk(offset, inChunk)) {
            // The runs end before the samples do.
            if constexpr (Policy::kProbePastChunkTable)
                if (runs.PastChunkTable()) mChunks.GetChunkOffset(mChunks.NumEntries());
            break;
        }
        const uint64_t chunkEnd = std::min<uint64_t>(n, i + inChunk);
        const uint32_t description = runs.DescriptionIndex();
        if (soundFrames && description != layoutDescription) {
            layout = SoundLayoutOf(description);
            commonSize = layout.frameBytes ? layout.frameBytes : mSizes.CommonSize();
            layoutDescription = description;
        }
        const uint64_t frames = chunkEnd - i;
        if constexpr (Policy::kSoundPackets) {
            const uint32_t rowFrames = soundFrames ? PacketFrames(layout) : 0;
            if (rowFrames != 0) {
                // Sound counted in sample frames: the chunk's frames as the
                // packets a demuxer hands out (PacketFrames), each one sample
                // whose duration is its frame count. Such sound has no
                // composition offsets, and every packet is a sync sample.
                const uint64_t rows = frames / rowFrames;
                const uint32_t lastFrames = static_cast<uint32_t>(frames % rowFrames);
                const uint32_t rowBytes = PacketBytes(layout, rowFrames);
                const uint32_t lastBytes = PacketBytes(layout, lastFrames);
                SampleSpan span;
                span.descriptionIndex = description;
                span.isSync = true;
                span.isPacket = true;
                auto emit = [&](uint64_t inCount, uint32_t inFrames, uint32_t inBytes, bool inStartsChunk)
                    __attribute__((always_inline)) {
                    span.startsChunk = inStartsChunk;
                    span.firstSample = out;
                    span.sizeIndex = i;
                    span.offset = offset;
                    span.decodeTime = static_cast<int64_t>(decodeTime);
                    span.chunk = runs.ChunkNumber();
                    span.count = static_cast<uint32_t>(inCount);
                    span.commonSize = inBytes;
                    span.duration = inFrames;  // stts: 1 tick a frame
                    out += inCount;
                    decodeTime += inCount * inFrames;
                    offset += inCount * inBytes;
                    i += inCount * inFrames;
                    return detail::Deliver(inSink, static_cast<const SampleSpan&>(span));
                };
                // The chunks after it in its run that the samples fill whole
                // hold as many frames: the same packets, each chunk from its
                // own offset (sound in a chunk per video frame is a million
                // chunks of one or two packets each).
                const uint64_t whole =
                    frames == inChunk ? std::min(runs.ChunksAfterCurrent(), (n - chunkEnd) / inChunk) : 0;
                for (uint64_t k = 0;; ++k) {
                    // A chunk holds at most 2^32 frames: at most 2^32 rows of one frame.
                    if (rows != 0 && !emit(rows, rowFrames, rowBytes, true)) return kSuccess;
                    if (lastFrames != 0 && !emit(1, lastFrames, lastBytes, rows == 0)) return kSuccess;
                    if (k == whole) break;
                    offset = runs.TakeChunk();
                }
                continue;
            }
        }
        if (inChunk == 1) {
            // The chunks after it in its run hold one sample each too.
            const uint64_t more = std::min(runs.OneSampleChunksAfterCurrent(), n - i - 1);
            if constexpr (Policy::kChunkSpans) {
                const uint64_t first = runs.ChunkNumber();
                if (!chunkSpans(more + 1, first, description)) return kSuccess;
                runs.SkipChunks(more);
            } else {
                if (!single(offset, description)) return kSuccess;
                for (uint64_t k = more; k > 0; --k)
                    if (!single(runs.TakeChunk(), description)) return kSuccess;
            }
            continue;
        }
        while (i < chunkEnd) {
            const uint32_t s = static_cast<uint32_t>(i);
            SampleSpan span;
            span.startsChunk = i + frames == chunkEnd;
            span.firstSample = out;
            span.sizeIndex = i;
            span.offset = offset;
            span.decodeTime = static_cast<int64_t>(decodeTime);
            span.chunk = runs.ChunkNumber();
            span.descriptionIndex = description;
            span.commonSize = commonSize;
            span.sizesListed = commonSize == 0;
            // The span ends where any table may change its answer; a sync
            // sample of an stss stands alone (the next one may not be).
            uint64_t end = chunkEnd;
            if constexpr (Policy::kDurations) {
                span.duration = durations.DurationOf(s);
                end = std::min(end, durations.SameDurationUntil(s));
            }
            if constexpr (Policy::kCompositionOffsets) {
                span.compositionOffset = offsets.OffsetOf(s);
                end = std::min(end, offsets.SameOffsetUntil(s));
            }
            if constexpr (Policy::kSyncFlags) {
                span.isSync = !noSync && keys.IsKey(s);
                if (!keys.AllKeys()) end = std::min(end, span.isSync ? i + 1 : keys.NoKeyUntil(s));
            }
            span.count = static_cast<uint32_t>(end - i);
            decodeTime += uint64_t{span.duration} * span.count;
            out += span.count;
            const uint64_t start = i;
            i = end;
            if (!detail::Deliver(inSink, static_cast<const SampleSpan&>(span))) return kSuccess;
            // The next span's offset: after this one's sizes, unless the sink
            // read them all through ForEachSample.
            if (commonSize) {
                offset += uint64_t{commonSize} * span.count;
            } else if (mSummed.to == end) {
                offset = mSummed.offset;
            } else {
                mSizes.ForEachSize(start, end, [&](uint32_t inSize) { offset += inSize; });
            }
        }
    }
    // A track the budget grants in part ends there, as at a cut file's end.
    return result();
}

namespace detail {
// The samples of a run with entries, one span each, for the entry layout
// kLayout (FragmentRun::Layout: which fields the entries hold, each 4 bytes
// in the trun's order), so that the field positions and the stride are
// constants of the loop. False when the sink ended the walk.
template <unsigned kLayout, class Sink>
bool WalkRunEntries(const FragmentRun& inRun, const uint8_t* inEntry, uint64_t inFileLength, uint64_t& ioNumber,
                    SampleSpan& ioSpan, Sink& inSink) {
    constexpr bool kDuration = (kLayout & FragmentRun::kDurations) != 0;
    constexpr bool kSize = (kLayout & FragmentRun::kSizes) != 0;
    constexpr bool kFlags = (kLayout & FragmentRun::kFlags) != 0;
    constexpr bool kComposition = (kLayout & FragmentRun::kCompositionOffsets) != 0;
    constexpr unsigned kSizeAt = 4 * kDuration;
    constexpr unsigned kFlagsAt = kSizeAt + 4 * kSize;
    constexpr unsigned kCompositionAt = kFlagsAt + 4 * kFlags;
    constexpr unsigned kStride = kCompositionAt + 4 * kComposition;
    const bool signedComposition = inRun.signedComposition;
    uint64_t offset = inRun.offset;
    uint64_t time = static_cast<uint64_t>(inRun.decodeTime);  // wraps, as the parse's sum does
    ioSpan.count = 1;
    ioSpan.compositionOffset = inRun.compositionOffset;
    ioSpan.commonSize = inRun.sampleSize;
    ioSpan.duration = inRun.sampleDuration;
    const uint8_t* e = inEntry;
    for (uint32_t i = 0; i < inRun.count; ++i, e += kStride) {
        if constexpr (kDuration) ioSpan.duration = ByteSpan::LoadU32(e);
        if constexpr (kSize) ioSpan.commonSize = ByteSpan::LoadU32(e + kSizeAt);
        uint32_t flags = i == 0 ? inRun.firstFlags : inRun.sampleFlags;
        if constexpr (kFlags) flags = ByteSpan::LoadU32(e + kFlagsAt);  // the sample's own wins
        if constexpr (kComposition) {
            const uint32_t raw = ByteSpan::LoadU32(e + kCompositionAt);
            ioSpan.compositionOffset = signedComposition ? int64_t{static_cast<int32_t>(raw)} : int64_t{raw};
        }
        ioSpan.firstSample = ioNumber++;
        ioSpan.offset = offset;
        ioSpan.decodeTime = static_cast<int64_t>(time);
        ioSpan.isSync = (flags & kNonSyncSampleFlag) == 0;
        ioSpan.inFile = offset <= inFileLength && ioSpan.commonSize <= inFileLength - offset;
        offset += ioSpan.commonSize;
        time += ioSpan.duration;
        if (!Deliver(inSink, static_cast<const SampleSpan&>(ioSpan))) return false;
    }
    return true;
}
}  // namespace detail

// The fragment samples (their runs, in memory, bounded by the parse) as
// spans, numbers and times going on from inFirstSample. A run whose entries
// hold no field of a sample's own is one span, cut where its first sample
// differs in sync from the rest (first-sample flags) and where its samples
// pass the end of the file (their offsets grow, so those inside come
// first); a run with entries gives a span per sample, its values decoded
// from its entry. A sink may return bool: false ends the walk there.
template <class Sink>
void WalkFragmentSamples(const FragmentSamples& inFragments, uint64_t inFirstSample, Sink&& inSink) {
    uint64_t number = inFirstSample;
    const uint8_t* entryBytes = inFragments.EntryBytes();
    const uint64_t fileLength = inFragments.FileLength();
    for (const FragmentRun& run : inFragments.Runs()) {
        // A copy the sink's stores cannot alias: its fields stay in registers.
        const FragmentRun r = run;
        SampleSpan span;
        span.chunk = UINT64_MAX;
        span.descriptionIndex = r.descriptionIndex;
        const uint64_t decodeTime = static_cast<uint64_t>(r.decodeTime);  // wraps, as the parse's sum does
        if (r.stride == 0) {
            span.commonSize = r.sampleSize;
            span.duration = r.sampleDuration;
            span.compositionOffset = r.compositionOffset;
            const bool firstSync = (r.firstFlags & kNonSyncSampleFlag) == 0;
            const bool restSync = (r.sampleFlags & kNonSyncSampleFlag) == 0;
            // The samples whose bytes lie inside the file.
            uint64_t inFile = 0;
            if (r.offset <= fileLength)
                inFile =
                    r.sampleSize == 0 ? r.count : std::min<uint64_t>(r.count, (fileLength - r.offset) / r.sampleSize);
            // Samples [from, to) of the run: one sync flag, in the file or not.
            auto piece = [&](uint32_t inFrom, uint32_t inTo) {
                span.firstSample = number + inFrom;
                span.offset = r.offset + uint64_t{inFrom} * r.sampleSize;
                span.decodeTime = static_cast<int64_t>(decodeTime + uint64_t{inFrom} * r.sampleDuration);
                span.count = inTo - inFrom;
                span.isSync = inFrom == 0 ? firstSync : restSync;
                span.inFile = inFrom < inFile;
                return detail::Deliver(inSink, static_cast<const SampleSpan&>(span));
            };
            uint32_t from = 0;
            if (firstSync != restSync && r.count > 1) {
                if (!piece(0, 1)) return;
                from = 1;
            }
            if (inFile > from && inFile < r.count) {
                if (!piece(from, static_cast<uint32_t>(inFile))) return;
                from = static_cast<uint32_t>(inFile);
            }
            if (from < r.count && !piece(from, r.count)) return;
            number += r.count;
            continue;
        }
        const uint8_t* entry = entryBytes + r.entries;
        bool more = true;
        switch (r.Layout()) {
            case 1: more = detail::WalkRunEntries<1>(r, entry, fileLength, number, span, inSink); break;
            case 2: more = detail::WalkRunEntries<2>(r, entry, fileLength, number, span, inSink); break;
            case 3: more = detail::WalkRunEntries<3>(r, entry, fileLength, number, span, inSink); break;
            case 4: more = detail::WalkRunEntries<4>(r, entry, fileLength, number, span, inSink); break;
            case 5: more = detail::WalkRunEntries<5>(r, entry, fileLength, number, span, inSink); break;
            case 6: more = detail::WalkRunEntries<6>(r, entry, fileLength, number, span, inSink); break;
            case 7: more = detail::WalkRunEntries<7>(r, entry, fileLength, number, span, inSink); break;
            case 8: more = detail::WalkRunEntries<8>(r, entry, fileLength, number, span, inSink); break;
            case 9: more = detail::WalkRunEntries<9>(r, entry, fileLength, number, span, inSink); break;
            case 10: more = detail::WalkRunEntries<10>(r, entry, fileLength, number, span, inSink); break;
            case 11: more = detail::WalkRunEntries<11>(r, entry, fileLength, number, span, inSink); break;
            case 12: more = detail::WalkRunEntries<12>(r, entry, fileLength, number, span, inSink); break;
            case 13: more = detail::WalkRunEntries<13>(r, entry, fileLength, number, span, inSink); break;
            case 14: more = detail::WalkRunEntries<14>(r, entry, fileLength, number, span, inSink); break;
            case 15: more = detail::WalkRunEntries<15>(r, entry, fileLength, number, span, inSink); break;
            default: break;  // no entries: walked above
        }
        if (!more) return;
    }
}

// The whole table of a track (moov samples, then fragment samples) into
// per-sample entries, runs, or both. The results of IQTTrackInfo.
int32_t BuildSampleTable(const TrackTables& inTrack, SampleInfoList& outSamples);
int32_t BuildSampleRuns(const TrackTables& inTrack, SampleRunList& outRuns);
uint64_t CountSamples(const TrackTables& inTrack);

// The bytes of one sound frame by a sound description (its bytes from the
// size field): channels times the format's sample width, or a version 1 or
// 2 description's frame size; 0 for a layout of several frames a packet or
// one without a size per frame.
uint32_t SoundFrameBytes(ByteSpan inDescription);

}  // namespace QT
