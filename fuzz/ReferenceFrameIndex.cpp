// SPDX-License-Identifier: Apache-2.0
#include "ReferenceFrameIndex.h"

#include "ByteSpan.h"
#include "SampleTableCursors.h"

#include <algorithm>

namespace fuzz {

namespace {
// The samples of movie fragments, after the walk over the tables reached its
// end, sample by sample: those inside the file, with the presented range's
// rules, key frames by the non-sync flag.
void AppendFragmentFrames(QT::QTTrack& inTrack, const QT::TrackAtoms& inRecord, bool inWholeMedia,
                          uint64_t inMediaPosition, QT::VideoFrameList& ioList) {
    const uint64_t rangeEnd = inTrack.Range().End();
    uint64_t mediaPosition = inMediaPosition;
    uint64_t i = inTrack.GetTotalSampleCount();
    for (const QT::FragmentSample& s : inRecord.fragments) {
        if (!inWholeMedia && mediaPosition >= rangeEnd) break;
        const bool key = (s.flags & 0x00010000) == 0;
        if (inWholeMedia) {
            if (s.inFile) ioList.push_back({s.offset, s.duration, s.size, key});
        } else if (i >= inTrack.PresentedSpan().first) {
            uint32_t presented = s.duration;
            if (i == inTrack.PresentedSpan().first && inTrack.Range().firstSampleDuration != 0)
                presented = inTrack.Range().firstSampleDuration;
            else if (mediaPosition + s.duration > rangeEnd) presented = static_cast<uint32_t>(rangeEnd - mediaPosition);
            if (s.inFile) ioList.push_back({s.offset, presented, s.size, key});
        }
        mediaPosition += s.duration;
        ++i;
    }
}
}  // namespace

int32_t ReferenceFrameIndex(QT::QTTrack& inTrack, const QT::QTMooVAtom& inStore, uint64_t inIndex, bool inWholeMedia,
                            QT::VideoFrameList& outList) {
    using namespace QT;
    if (!inWholeMedia && !inTrack.IsEditListSimple()) return kUnsupportedEditListError;
    const uint32_t n = inTrack.GetTotalSampleCount();
    const TrackAtoms& record = inStore.GetTrackAtoms(inIndex);
    const ByteSpan moov(inStore.GetMoovData(), inStore.GetMoovSize());
    const ChunkOffsetTable chunks(moov, record);
    const SampleSizeTable sizes(moov, record);
    if (sizes.SampleCount() < n) return kIncompleteSampleTableError;
    ChunkRunCursor runs(SampleToChunkTable(moov, record), chunks);
    const bool direct = sizes.CommonSize() != 0 && runs.EntryCount() == 1 && chunks.NumEntries() == n;
    SyncSampleCursor keys(SyncSampleTable(moov, record));
    TimeToSampleCursor durations(TimeToSampleTable(moov, record));
    // A range by composition offsets is a span of decoding numbers, each
    // frame whole; otherwise it is cut on decode times at the range's end.
    const bool byComposition = !inWholeMedia && inTrack.Range().byComposition;
    const uint64_t rangeEnd = byComposition ? UINT64_MAX : inTrack.Range().End();
    const uint32_t stop = byComposition ? static_cast<uint32_t>(std::min<uint64_t>(n, inTrack.PresentedSpan().end)) : n;
    if (n == 0) {
        if (!byComposition) AppendFragmentFrames(inTrack, record, inWholeMedia, 0, outList);
        return kSuccess;
    }
    if (!direct && runs.EntryCount() == 0) return kIncompleteSampleTableError;
    // The movie's budget of frames without a table entry of their own.
    if (!inStore.UnlistedFramesGranted(inIndex)) return kIncompleteSampleTableError;

    uint64_t mediaPosition = 0;
    uint64_t offset = 0;  // of the next sample of the current chunk
    uint32_t leftInChunk = 0;
    uint32_t i = 0;
    for (; i < stop; ++i) {
        if (!inWholeMedia && mediaPosition >= rangeEnd) break;
        const bool key = keys.IsKey(i);
        const uint32_t size = sizes.SizeOf(i);
        const uint32_t duration = durations.DurationOf(i);
        uint64_t at = 0;
        if (direct) {
            at = chunks.GetChunkOffset(i);
        } else {
            if (leftInChunk == 0 && !runs.NextChunk(offset, leftInChunk)) {
                if (runs.PastChunkTable()) chunks.GetChunkOffset(chunks.NumEntries());
                break;
            }
            at = offset;
            offset += size;
            --leftInChunk;
        }
        if (inWholeMedia) {
            outList.push_back({at, duration, size, key});
        } else if (i >= inTrack.PresentedSpan().first) {
            uint32_t presented = duration;
            if (i == inTrack.PresentedSpan().first && inTrack.Range().firstSampleDuration != 0)
                presented = inTrack.Range().firstSampleDuration;
            else if (mediaPosition + duration > rangeEnd) presented = static_cast<uint32_t>(rangeEnd - mediaPosition);
            outList.push_back({at, presented, size, key});
        }
        mediaPosition += duration;
    }
    if (i == n) AppendFragmentFrames(inTrack, record, inWholeMedia, mediaPosition, outList);
    return kSuccess;
}

}  // namespace fuzz
