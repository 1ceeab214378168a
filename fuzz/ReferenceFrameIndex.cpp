#include "ReferenceFrameIndex.h"

#include "ByteSpan.h"
#include "SampleTableCursors.h"

namespace fuzz {

int32_t ReferenceFrameIndex(QT::QTTrack& inTrack, const QT::QTMooVAtom& inStore, uint64_t inIndex, bool inWholeMedia,
                            QT::VideoFrameList& outList) {
    using namespace QT;
    if (!inWholeMedia && !inTrack.IsEditListSimple()) return kUnsupportedEditListError;
    const uint32_t n = inTrack.GetTotalSampleCount();
    const TrackAtoms& record = inStore.GetTrackAtoms(inIndex);
    const ByteSpan moov(inStore.GetMoovData(), inStore.GetMoovSize());
    const ChunkOffsetTable chunks(record, moov.Data(), moov.Size());
    const SampleSizes sizes(AtomView(moov, record.stsz));
    if (sizes.SampleCount() < n) return kIncompleteSampleTableError;
    ChunkRunCursor runs(AtomView(moov, record.stsc), chunks);
    const bool direct = sizes.CommonSize() != 0 && runs.EntryCount() == 1 && chunks.NumEntries() == n;
    SyncSampleCursor keys(AtomView(moov, record.stss));
    TimeToSampleCursor durations(AtomView(moov, record.stts));
    const uint32_t rangeEnd = inTrack.EditMediaStart() + inTrack.EditMediaDuration();
    if (n == 0) return kSuccess;
    if (!direct && runs.EntryCount() == 0) return kIncompleteSampleTableError;
    // The movie's budget of frames without a table entry of their own.
    if (!inStore.UnlistedFramesGranted(inIndex)) return kIncompleteSampleTableError;

    uint64_t mediaPosition = 0;
    uint64_t offset = 0;  // of the next sample of the current chunk
    uint32_t leftInChunk = 0;
    for (uint32_t i = 0; i < n; ++i) {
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
        } else if (i >= inTrack.EditFirstSample()) {
            uint32_t presented = duration;
            if (i == inTrack.EditFirstSample() && inTrack.EditFirstSampleDuration() != 0)
                presented = inTrack.EditFirstSampleDuration();
            else if (mediaPosition + duration > rangeEnd) presented = static_cast<uint32_t>(rangeEnd - mediaPosition);
            outList.push_back({at, presented, size, key});
        }
        mediaPosition += duration;
    }
    return kSuccess;
}

}  // namespace fuzz
