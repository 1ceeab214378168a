// SPDX-License-Identifier: Apache-2.0
// The movie atom store: the moov bytes of one file, the track records and the
// movie's user data entries that point into them. Filled once by a parse and
// read-only afterwards; shared by the parser, the movie and every track.
#pragma once

#include "BinaryData.h"
#include "FragmentSamples.h"
#include "IQTMovieInfo.h"
#include "QTTypes.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace QT {

// One user data item: its type and its payload inside the moov bytes.
// Entries own nothing; their pointers live as long as the store.
struct UserDataEntry {
    uint32_t type = 0;
    const uint8_t* data = nullptr;  // first payload byte (the item's first byte + 8)
    uint32_t size = 0;              // payload bytes (declared size - 8)
};
using UserDataList = std::vector<UserDataEntry>;

// The atoms of one track fragment that say more about its samples than the
// trun does (sbgp, sgpd, subs, senc, saiz, saio), copied when the fragment
// is read since the moof bytes are not kept, with the sample auxiliary
// information that its saio points at inside the moof.
struct FragmentStructure {
    uint64_t firstSample = 0;      // the traf's first sample, an index into TrackAtoms::fragments
    uint64_t sampleCount = 0;      // samples the traf's runs added
    std::vector<uint8_t> atoms;    // those atoms, whole, back to back in file order
    std::vector<uint8_t> auxInfo;  // the bytes saio's first offset and saiz's sizes select, when inside the moof
};

// Pointers to the atoms of one accepted trak, all into the moov bytes; null
// when absent. tkhd, mdhd and hdlr point at their payload (version byte);
// every other field points at the atom's first byte (its size field), dinf
// included, whether dinf is minf's second or third child.
struct TrackAtoms {
    const uint8_t* trak = nullptr;  // the trak atom itself (its size field), in either header form
    const uint8_t* tkhd = nullptr;
    std::vector<const uint8_t*> editList;  // elst entries: 12 bytes (version 0) or 20 (version 1)
    uint8_t editListVersion = 0;           // the elst's version byte; read entries with ReadEditEntry
    const uint8_t* clef = nullptr;
    const uint8_t* prof = nullptr;
    const uint8_t* enof = nullptr;
    const uint8_t* mdhd = nullptr;
    const uint8_t* hdlr = nullptr;
    const uint8_t* mediaHeader = nullptr;  // first child of minf (vmhd, smhd, gmhd...)
    const uint8_t* dinf = nullptr;
    const uint8_t* stsd = nullptr;
    const uint8_t* stts = nullptr;
    const uint8_t* stss = nullptr;
    const uint8_t* stsc = nullptr;
    const uint8_t* stco = nullptr;
    const uint8_t* co64 = nullptr;
    const uint8_t* stsz = nullptr;  // stsz, or stz2 (compact sizes) when there is no stsz
    const uint8_t* sdtp = nullptr;
    const uint8_t* ctts = nullptr;
    UserDataList userData;
    // Samples of this track from movie fragments, in file order, as the runs
    // they were read in (empty for a movie without fragments).
    FragmentSamples fragments;
    // In a fragmented movie: how long the track's samples last, the moov's
    // and the fragments' (media time scale): the larger of their durations
    // summed and where the last of them ends in decode time. Set by the
    // parse; 0 in a movie without fragments. The headers of a fragmented
    // movie cover at most the moov's own samples (0 for an "empty moov"),
    // so the durations the movie and the track report reach at least this.
    uint64_t samplesDuration = 0;
    // Per track fragment that has any of the atoms FragmentStructure keeps.
    std::vector<FragmentStructure> fragmentStructure;
};
using TrackList = std::vector<TrackAtoms>;

// Builds a BinaryData copy of the first entry of type inType with a non-empty
// payload. Shared by the movie's and the tracks' FindUserData.
bool FindUserDataEntry(const UserDataList& inList, uint32_t inType, BinaryData& outData);

class QTMooVAtom {
public:
    QTMooVAtom();
    ~QTMooVAtom();
    QTMooVAtom(const QTMooVAtom&) = delete;
    QTMooVAtom& operator=(const QTMooVAtom&) = delete;

    // Sets the length of the moov bytes (added bytes are zero). Always true.
    // Called before any pointer into the bytes is made: a resize may move them.
    bool ResizeMoovData(uint32_t inSize) { return ResizeMoovData(inSize, true); }
    // The same for a parse that is about to read the whole atom over the
    // bytes: with inZeroFill false the added bytes are left as they come, and
    // the parse must call ZeroMoovDataFrom(bytes read) so that a short read
    // still leaves every byte defined. Saves writing the array twice.
    bool ResizeMoovData(uint32_t inSize, bool inZeroFill);
    void ZeroMoovDataFrom(uint64_t inOffset);
    uint8_t* GetMoovData() noexcept { return mMoovSize ? mMoov : nullptr; }
    const uint8_t* GetMoovData() const noexcept { return mMoovSize ? mMoov : nullptr; }
    uint64_t GetMoovSize() const noexcept { return mMoovSize; }

    const uint8_t* GetMovieHeader() const noexcept { return mMovieHeader; }

    uint32_t GetTrackCount() const noexcept { return static_cast<uint32_t>(mTracks.size()); }
    // The record at inIndex. An index at or past the count violates
    // "inIndex < GetTrackCount()"; when control comes back the result is an
    // empty record (every pointer null), so callers read nothing.
    const TrackAtoms& GetTrackAtoms(uint64_t inIndex) const;

    uint32_t GetUserDataCount() const noexcept { return static_cast<uint32_t>(mUserData.size()); }
    void GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) const;
    bool FindUserData(uint32_t inType, BinaryData& outData) const;

    // What the parse found of movie fragments (all false and 0 for a movie
    // without an mvex). Set by the parse before SetParseResults.
    const FragmentInfo& GetFragmentInfo() const noexcept { return mFragmentInfo; }
    void SetFragmentInfo(const FragmentInfo& inInfo) { mFragmentInfo = inInfo; }

    // Takes copies of the lists, then empties the given ones.
    void SetParseResults(const uint8_t* inMovieHeader, TrackList& ioTracks, UserDataList& ioUserData);

    // The length in bytes of the file the moov bytes were read from, set by
    // the parse; 0 until then. It is the movie's budget of frames without a
    // table entry of their own.
    void SetFileLength(uint64_t inLength) noexcept { mFileLength = inLength; }
    uint64_t GetFileLength() const noexcept { return mFileLength; }
    // Up to which sample track inTrackIndex may deliver its frames that have
    // no table entry of their own (a common sample size, several frames to a
    // chunk): those of all tracks, each at the common size, must lie in the
    // file and fit in its length; tracks are granted in track order
    // (FrameBudget.h). UINT64_MAX for a track granted whole (one that has no
    // such frames included), 0 for a refused track (and past the track
    // list), else the number of its first sample (as stts counts them) not
    // granted, where its walks end: a cut file.
    // Computed once for all tracks on the first call, thread-safely.
    uint64_t UnlistedFramesGranted(uint64_t inTrackIndex) const;
    // Where the sample descriptions of track inTrackIndex's stsd lie: the
    // moov offset of each description's size field, in order, as far as the
    // walk from the first one reaches (it ends at a size below 8 or one that
    // runs past the stsd atom, and at the declared count). Computed once for
    // all tracks on the first call, thread-safely; empty past the track list.
    const std::vector<uint32_t>& SampleDescriptionOffsets(uint64_t inTrackIndex) const;

private:
    // The moov bytes, from AllocateLargeBlock (resized with realloc, freed
    // with free): a fresh large block comes zeroed from the system when
    // asked to be, and is advised for huge pages before the one read of the
    // atom touches it.
    uint8_t* mMoov = nullptr;
    uint64_t mMoovSize = 0;
    const uint8_t* mMovieHeader = nullptr;
    TrackList mTracks;
    UserDataList mUserData;
    FragmentInfo mFragmentInfo;
    uint64_t mFileLength = 0;
    // Facts derived from the finished store on first use; the once flags
    // make them safe to ask from any thread.
    mutable std::once_flag mBudgetOnce;
    mutable std::vector<uint64_t> mUnlistedFramesGranted;
    mutable std::once_flag mDescriptionsOnce;
    mutable std::vector<std::vector<uint32_t>> mDescriptionOffsets;
};

// Shared owning reference to a store. The count is a 4-byte block from
// Kiln::Allocator, changed only atomically; all references to one store share
// it, and the last release destroys the store.
class QTMooVAtomRef {
public:
    QTMooVAtomRef() noexcept = default;
    QTMooVAtomRef(const QTMooVAtomRef& inOther) noexcept;
    QTMooVAtomRef& operator=(const QTMooVAtomRef& inOther) noexcept;
    ~QTMooVAtomRef();

    // Takes ownership of a newly created store (count 1) and releases what was held.
    void Reset(QTMooVAtom* inNewStore);
    void Release() noexcept;

    QTMooVAtom* get() const noexcept { return mStore; }
    QTMooVAtom* operator->() const noexcept { return mStore; }
    explicit operator bool() const noexcept { return mStore != nullptr; }
    // Number of references sharing the store (0 when empty); for tests.
    int32_t UseCount() const noexcept { return mCount ? mCount->load() : 0; }

private:
    std::atomic<int32_t>* mCount = nullptr;
    QTMooVAtom* mStore = nullptr;
};

}  // namespace QT
