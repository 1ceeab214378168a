// SPDX-License-Identifier: Apache-2.0
#include "ReferenceFrameIndex.h"

#include "ByteSpan.h"
#include "SampleTableCursors.h"

#include <algorithm>

namespace fuzz {

namespace {
// The presented range by its definition, sample by sample: a range by
// composition offsets is a span of decoding numbers, each frame whole;
// otherwise samples from the first presented one that start before the
// range's end, the first keeping its part after the range's start and one
// that passes the end cut there.
struct Presentation {
    bool whole = true;
    bool byComposition = false;
    uint64_t first = 0, end = UINT64_MAX, rangeEnd = UINT64_MAX;
    uint32_t firstDuration = 0;

    Presentation(QT::QTTrack& inTrack, bool inWholeMedia) : whole(inWholeMedia) {
        if (whole) return;
        byComposition = inTrack.Range().byComposition;
        first = inTrack.PresentedSpan().first;
        end = byComposition ? inTrack.PresentedSpan().end : UINT64_MAX;
        rangeEnd = byComposition ? UINT64_MAX : inTrack.Range().End();
        firstDuration = byComposition ? 0 : inTrack.Range().firstSampleDuration;
    }
    bool Ended(uint64_t i, uint64_t position) const { return !whole && (i >= end || position >= rangeEnd); }
    bool Shown(uint64_t i) const { return whole || i >= first; }
    uint32_t Duration(uint64_t i, uint64_t position, uint32_t duration) const {
        if (whole) return duration;
        if (i == first && firstDuration != 0) return firstDuration;
        if (position + duration > rangeEnd) return static_cast<uint32_t>(rangeEnd - position);
        return duration;
    }
};

// The samples of movie fragments, after the walk over the tables reached its
// end, sample by sample: those inside the file, key frames by the non-sync
// flag.
void AppendFragmentFrames(QT::QTTrack& inTrack, const QT::TrackAtoms& inRecord, const Presentation& inShown,
                          uint64_t inMediaPosition, QT::VideoFrameList& ioList) {
    uint64_t mediaPosition = inMediaPosition;
    uint64_t i = inTrack.GetTotalSampleCount();
    for (const QT::FragmentSample& s : inRecord.fragments) {
        if (inShown.Ended(i, mediaPosition)) break;
        const bool key = (s.flags & 0x00010000) == 0;
        if (inShown.Shown(i) && s.inFile)
            ioList.push_back({s.offset, inShown.Duration(i, mediaPosition, s.duration), s.size, key});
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
    const Presentation shown(inTrack, inWholeMedia);
    if (n == 0) {
        AppendFragmentFrames(inTrack, record, shown, 0, outList);
        return kSuccess;
    }
    if (!direct && runs.EntryCount() == 0) return kIncompleteSampleTableError;
    // The movie's budget of frames without a table entry of their own: the
    // walk ends where the grant does.
    const uint64_t granted = inStore.UnlistedFramesGranted(inIndex);
    if (granted == 0) return kIncompleteSampleTableError;

    uint64_t mediaPosition = 0;
    uint64_t offset = 0;  // of the next sample of the current chunk
    uint32_t leftInChunk = 0;
    uint32_t i = 0;
    for (; i < n; ++i) {
        if (shown.Ended(i, mediaPosition) || i >= granted) break;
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
        if (shown.Shown(i)) outList.push_back({at, shown.Duration(i, mediaPosition, duration), size, key});
        mediaPosition += duration;
    }
    if (i == n) AppendFragmentFrames(inTrack, record, shown, mediaPosition, outList);
    return kSuccess;
}

}  // namespace fuzz
