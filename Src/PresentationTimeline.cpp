// SPDX-License-Identifier: Apache-2.0
#include "PresentationTimeline.h"

#include "EditList.h"
#include "LargeBlock.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace QT {

namespace {

constexpr uint64_t kTimeMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

int64_t ClampToI64(uint64_t inValue) noexcept { return static_cast<int64_t>(std::min(inValue, kTimeMax)); }

// a + b for times that may come from 64-bit edit fields: held at the ends of
// int64_t instead of wrapping.
int64_t AddTimes(int64_t a, int64_t b) noexcept {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;
    return sum;
}

int64_t SubTimes(int64_t a, int64_t b) noexcept {
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min() + 1;
    return difference;
}

// Positions of the samples in composition order, and which of them no edit
// has presented yet: Next(p) is the first unpresented position at or after
// p, found through path-halving links so that each position is stepped over
// a bounded number of times whatever the edits.
class UnpresentedPositions {
public:
    explicit UnpresentedPositions(size_t inCount) : mNext(inCount + 1) {
        std::iota(mNext.begin(), mNext.end(), size_t{0});
    }
    size_t Next(size_t p) {
        while (mNext[p] != p) {
            mNext[p] = mNext[mNext[p]];
            p = mNext[p];
        }
        return p;
    }
    void Take(size_t p) { mNext[p] = p + 1; }

private:
    std::vector<size_t> mNext;
};

}  // namespace

uint64_t ScaleTime(uint64_t inValue, uint32_t inDiv, uint32_t inMul) noexcept {
    if (inDiv == inMul || inDiv == 0) return inValue;
    const uint64_t q = inValue / inDiv;
    const uint64_t r = inValue % inDiv;  // r * inMul < 2^64: both below 2^32
    if (inMul != 0 && q > kTimeMax / inMul) return kTimeMax;
    return std::min(kTimeMax, q * inMul + r * inMul / inDiv);
}

int32_t ReadTimeline(const TrackAtoms& inRecord, ByteSpan inMoov, uint32_t inMovieTimeScale, uint32_t inMediaTimeScale,
                     std::vector<TimelineEdit>& outEdits) {
    outEdits.clear();
    outEdits.reserve(inRecord.editList.size());  // the walk keeps only entries inside the moov bytes
    uint64_t elapsed = 0;                        // movie time scale; converted as a whole so rounding does not pile up
    for (const uint8_t* entry : inRecord.editList) {
        const EditEntry e = ReadEditEntry(inMoov, entry, inRecord.editListVersion);
        TimelineEdit edit;
        edit.presentationStart = ClampToI64(ScaleTime(elapsed, inMovieTimeScale, inMediaTimeScale));
        edit.mediaTime = e.mediaTime < 0 ? -1 : e.mediaTime;
        edit.mediaDuration = ScaleTime(e.segmentDuration, inMovieTimeScale, inMediaTimeScale);
        if (edit.mediaTime >= 0 && e.rate != kEditRate1) return kUnsupportedEditListError;
        elapsed = e.segmentDuration > UINT64_MAX - elapsed ? UINT64_MAX : elapsed + e.segmentDuration;
        outEdits.push_back(edit);
    }
    return kSuccess;
}

void ApplyTimeline(const std::vector<TimelineEdit>& inEdits, bool inHasEditList, const SampleInfoList& inSamples,
                   PresentationTimeList& outTimes) {
    const size_t n = inSamples.size();
    // The lists as long as the table are advised for huge pages before they
    // are first written, as the table is.
    outTimes.clear();
    ReserveForFill(outTimes, n);
    if (!inHasEditList) {
        for (size_t i = 0; i < n; ++i) outTimes.push_back(inSamples[i].compositionTime);
        return;
    }
    outTimes.assign(n, kNotPresented);
    std::vector<uint32_t> order;  // sample numbers fit 32 bits (moov) plus the fragments in memory
    ReserveForFill(order, n);
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    // Samples that are not reordered (sound, video without B-frames) are in
    // composition order already, where the stable sort keeps every place:
    // one pass finds that, instead of a sort of millions of entries.
    const bool inOrder =
        std::is_sorted(inSamples.begin(), inSamples.end(),
                       [](const SampleInfo& a, const SampleInfo& b) { return a.compositionTime < b.compositionTime; });
    if (!inOrder) {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return inSamples[a].compositionTime < inSamples[b].compositionTime;
        });
    }
    auto compositionAt = [&](size_t p) { return inSamples[order[p]].compositionTime; };
    UnpresentedPositions unpresented(n);

    for (const TimelineEdit& edit : inEdits) {
        if (edit.mediaTime < 0 || edit.mediaDuration == 0) continue;
        const int64_t start = edit.mediaTime;
        const int64_t end = AddTimes(start, ClampToI64(edit.mediaDuration));
        auto present = [&](size_t p) {
            const SampleInfo& s = inSamples[order[p]];
            outTimes[order[p]] = AddTimes(edit.presentationStart, SubTimes(s.compositionTime, start));
            unpresented.Take(p);
        };
        size_t p = static_cast<size_t>(
            std::lower_bound(order.begin(), order.end(), start,
                             [&](uint32_t a, int64_t t) { return inSamples[a].compositionTime < t; }) -
            order.begin());
        if (p > 0) {
            // The sample showing at the edit's start, begun before it.
            const SampleInfo& before = inSamples[order[p - 1]];
            if (AddTimes(before.compositionTime, int64_t{before.duration}) > start && unpresented.Next(p - 1) == p - 1)
                present(p - 1);
        }
        for (p = unpresented.Next(p); p < n && compositionAt(p) < end; p = unpresented.Next(p + 1)) present(p);
    }
}

}  // namespace QT
