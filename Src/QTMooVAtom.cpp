// SPDX-License-Identifier: Apache-2.0
// The movie atom store, its shared reference, and BinaryData payload copies.
#include "QTMooVAtom.h"

static_assert(sizeof(size_t) == 8, "moovex assumes a 64-bit size_t");

#include "Contract.h"
#include "Kiln.h"
#include "LargeBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace QT {

// ---------------------------------------------------------------- BinaryData

namespace {

void DestroyBlock(tessel::utility::RecycledMemory* inBlock) {
    if (!inBlock) return;
    inBlock->~RecycledMemory();  // gives the payload bytes back
    tessel::utility::SmallBlockAllocator::Dispose(inBlock, sizeof(tessel::utility::RecycledMemory));
}

}  // namespace

BinaryData::BinaryData(const void* inData, uint64_t inSize) {
    using tessel::utility::RecycledMemory;
    if (!inData) return;
    // Reported from the header in which BinaryData is declared.
    CheckContract(inSize > 0, "(inData == NULL) || (inSize > 0)", "BinaryData.h", 21);

    void* raw = tessel::utility::SmallBlockAllocator::Allocated<RecycledMemory>::operator new(sizeof(RecycledMemory));
    RecycledMemory* block = raw ? new (raw) RecycledMemory() : nullptr;
    try {
        mBlock.reset(block, &DestroyBlock);
    } catch (...) {
        DestroyBlock(block);
        throw;
    }
    if (!block) return;
    block->Free();
    block->mSize = inSize;
    size_t capacity = 0;
    block->mData = tessel::utility::MemoryRecycler::Allocate(static_cast<size_t>(inSize), capacity);
    block->mCapacity = capacity;
    if (!block->mData) {
        mBlock.reset();  // no bytes could be had: an empty BinaryData
        return;
    }
    if (inSize) std::memcpy(block->mData, inData, static_cast<size_t>(inSize));
}

bool FindUserDataEntry(const UserDataList& inList, uint32_t inType, BinaryData& outData) {
    for (const UserDataEntry& e : inList) {
        if (e.type == inType && e.size != 0) {
            outData = BinaryData(e.data, e.size);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- QTMooVAtom

QTMooVAtom::QTMooVAtom() = default;
QTMooVAtom::~QTMooVAtom() { std::free(mMoov); }

bool QTMooVAtom::ResizeMoovData(uint32_t inSize, bool inZeroFill) {
    if (inSize == mMoovSize) return true;
    if (inSize == 0) {
        std::free(mMoov);
        mMoov = nullptr;
        mMoovSize = 0;
        return true;
    }
    void* bytes = mMoov ? std::realloc(mMoov, inSize) : AllocateLargeBlock(inSize, inZeroFill);
    if (!bytes) throw std::bad_alloc();
    const uint64_t oldSize = mMoovSize;
    mMoov = static_cast<uint8_t*>(bytes);
    mMoovSize = inSize;
    if (inZeroFill && oldSize != 0) ZeroMoovDataFrom(oldSize);  // added bytes are zero
    return true;
}

void QTMooVAtom::ZeroMoovDataFrom(uint64_t inOffset) {
    if (inOffset < mMoovSize) std::memset(mMoov + inOffset, 0, mMoovSize - inOffset);
}

const TrackAtoms& QTMooVAtom::GetTrackAtoms(uint64_t inIndex) const {
    // Past the list there is no record; when the report hands control back the
    // caller gets an empty record whose atoms are all absent.
    static const TrackAtoms kNoRecord;
    if (!CheckContract(inIndex < GetTrackCount(), "inIndex < GetTrackCount()", "QTMooVAtom.cpp", __LINE__))
        return kNoRecord;
    return mTracks[inIndex];
}

void QTMooVAtom::GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) const {
    CheckContract(inIndex < GetUserDataCount(), "inIndex < GetUserDataCount()", "QTMooVAtom.cpp", __LINE__);
    if (inIndex >= GetUserDataCount()) return;
    const UserDataEntry& e = mUserData[inIndex];
    outData = BinaryData(e.data, e.size);
    outType = e.type;
}

bool QTMooVAtom::FindUserData(uint32_t inType, BinaryData& outData) const {
    return FindUserDataEntry(mUserData, inType, outData);
}

void QTMooVAtom::SetParseResults(const uint8_t* inMovieHeader, TrackList& ioTracks, UserDataList& ioUserData) {
    mMovieHeader = inMovieHeader;
    // Taken over rather than copied: the given lists end empty either way,
    // and a track's fragment samples may run to millions.
    mTracks = std::move(ioTracks);
    mUserData = std::move(ioUserData);
    TrackList().swap(ioTracks);
    UserDataList().swap(ioUserData);
}

// ------------------------------------------------------------- QTMooVAtomRef

QTMooVAtomRef::QTMooVAtomRef(const QTMooVAtomRef& inOther) noexcept : mCount(inOther.mCount), mStore(inOther.mStore) {
    if (mCount) mCount->fetch_add(1, std::memory_order_relaxed);
}

QTMooVAtomRef& QTMooVAtomRef::operator=(const QTMooVAtomRef& inOther) noexcept {
    if (inOther.mCount) inOther.mCount->fetch_add(1, std::memory_order_relaxed);
    std::atomic<int32_t>* oldCount = mCount;
    QTMooVAtom* oldStore = mStore;
    mCount = inOther.mCount;
    mStore = inOther.mStore;
    QTMooVAtomRef old;
    old.mCount = oldCount;
    old.mStore = oldStore;
    return *this;  // `old` releases the previous share
}

QTMooVAtomRef::~QTMooVAtomRef() { Release(); }

void QTMooVAtomRef::Reset(QTMooVAtom* inNewStore) {
    std::atomic<int32_t>* count = nullptr;
    if (inNewStore) {
        void* block = Kiln::Allocator::Allocate(sizeof(std::atomic<int32_t>));
        // A store without a count could never be destroyed: a count that
        // cannot be had is an allocation failure like any other.
        if (!block) {
            delete inNewStore;
            throw std::bad_alloc();
        }
        count = new (block) std::atomic<int32_t>(1);
    }
    QTMooVAtomRef old;
    old.mCount = mCount;
    old.mStore = mStore;
    mCount = count;
    mStore = inNewStore;
}

void QTMooVAtomRef::Release() noexcept {
    std::atomic<int32_t>* count = mCount;
    QTMooVAtom* store = mStore;
    mCount = nullptr;
    mStore = nullptr;
    if (!count) return;
    if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete store;
        count->~atomic();
        Kiln::Allocator::Dispose(count, sizeof(std::atomic<int32_t>));
    }
}

}  // namespace QT
