// SPDX-License-Identifier: Apache-2.0
// The runs of a track's fragment samples: see FragmentSamples.h.
#include "FragmentSamples.h"

#include "LargeBlock.h"

#include <algorithm>

namespace QT {

namespace {

// Room for inMore elements after those the list holds. Growth doubles, so
// many small runs stay linear; where inExpected (what the list is likely to
// hold at the end) lies beyond that, the list grows to it (and 1/16 more),
// but never past 4 times what it needs now: a movie whose fragments are
// spread evenly is then copied about a third of its runs over, not all of
// them, and a guess that is wrong leaves at most that much unused. A long
// movie's lists take megabytes, written once front to back right after the
// block is had, so the new block is advised for huge pages before anything
// is written to it (ReserveForFill). The advice changes no byte.
template <class T>
void MakeRoom(std::vector<T>& ioList, uint64_t inMore, uint64_t inExpected) {
    if (ioList.capacity() - ioList.size() >= inMore) return;
    const uint64_t need = ioList.size() + inMore;
    uint64_t capacity = std::max<uint64_t>(uint64_t{ioList.capacity()} * 2, need);
    if (inExpected > capacity) capacity = std::min(inExpected + inExpected / 16, need * 4);
    std::vector<T> grown;
    ReserveForFill(grown, static_cast<size_t>(capacity));
    grown.insert(grown.end(), ioList.begin(), ioList.end());
    ioList.swap(grown);
}

}  // namespace

void FragmentSamples::Reserve(uint64_t inExpectedRuns, uint64_t inExpectedBytes, uint64_t inMoreBytes) {
    MakeRoom(mRuns, 1, inExpectedRuns);
    if (inMoreBytes != 0) MakeRoom(mEntries, inMoreBytes, inExpectedBytes);
}

bool FragmentSamples::AddRun(FragmentRun inRun, ByteSpan inEntries) {
    if (inEntries.Size() != uint64_t{inRun.count} * inRun.stride) return false;
    unsigned at = 0;
    for (uint8_t field : {inRun.durationAt, inRun.sizeAt, inRun.flagsAt, inRun.compositionAt}) {
        if (field == FragmentRun::kAbsent) continue;
        if (field != at) return false;
        at += 4;
    }
    if (at != inRun.stride) return false;
    if (inRun.count == 0) return true;
    inRun.firstSample = mSamples;
    inRun.entries = mEntries.size();
    mEntries.insert(mEntries.end(), inEntries.Data(), inEntries.Data() + inEntries.Size());
    mRuns.push_back(inRun);
    mSamples += inRun.count;
    mDurationSum = inRun.duration > UINT64_MAX - mDurationSum ? UINT64_MAX : mDurationSum + inRun.duration;
    return true;
}

void FragmentSamples::push_back(const FragmentSample& inSample) {
    FragmentRun run;
    run.offset = inSample.offset;
    run.decodeTime = inSample.decodeTime;
    run.compositionOffset = inSample.compositionOffset;
    run.count = 1;
    run.sampleDuration = inSample.duration;
    run.sampleSize = inSample.size;
    run.sampleFlags = run.firstFlags = inSample.flags;
    run.descriptionIndex = inSample.descriptionIndex;
    run.duration = inSample.duration;
    AddRun(run, ByteSpan());  // no entries: always kept
}

void FragmentSamples::DropRunsFrom(size_t inRunCount) {
    if (inRunCount >= mRuns.size()) return;
    const FragmentRun& first = mRuns[inRunCount];
    mSamples = first.firstSample;
    mEntries.resize(static_cast<size_t>(first.entries));
    mRuns.resize(inRunCount);
    mDurationSum = 0;
    for (const FragmentRun& r : mRuns)
        mDurationSum = r.duration > UINT64_MAX - mDurationSum ? UINT64_MAX : mDurationSum + r.duration;
}

void FragmentSamples::swap(FragmentSamples& ioOther) noexcept {
    mRuns.swap(ioOther.mRuns);
    mEntries.swap(ioOther.mEntries);
    std::swap(mSamples, ioOther.mSamples);
    std::swap(mDurationSum, ioOther.mDurationSum);
    std::swap(mFileLength, ioOther.mFileLength);
}

bool FragmentSamples::AnyCompositionOffset() const noexcept {
    for (const FragmentRun& r : mRuns) {
        if (r.compositionAt == FragmentRun::kAbsent) {
            if (r.compositionOffset != 0) return true;
            continue;
        }
        const uint8_t* e = mEntries.data() + r.entries + r.compositionAt;
        for (uint32_t i = 0; i < r.count; ++i)
            if (ByteSpan::LoadU32(e + uint64_t{i} * r.stride) != 0) return true;
    }
    return false;
}

FragmentSample FragmentSamples::operator[](size_t inIndex) const {
    const auto after = std::upper_bound(mRuns.begin(), mRuns.end(), uint64_t{inIndex},
                                        [](uint64_t i, const FragmentRun& r) { return i < r.firstSample; });
    const_iterator it(this, static_cast<size_t>(after - mRuns.begin()) - 1);
    for (uint64_t k = it.mOwner->mRuns[it.mRun].firstSample; k < inIndex; ++k) ++it;
    return *it;
}

}  // namespace QT
