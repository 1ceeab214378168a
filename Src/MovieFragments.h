// SPDX-License-Identifier: Apache-2.0
// Movie fragments: a moov that holds an 'mvex' announces that more samples
// follow the moov in 'moof' atoms (each followed, as a rule, by the 'mdat'
// that holds their data). The parse reads each moof once and keeps its track
// fragment runs on the track records (FragmentSamples.h: one record per run
// and a copy of its per-sample fields); the moof bytes are not kept.
//
// Layouts (atom bytes, counted from the size field of the 8-byte header
// form; an atom in the 64-bit form is read from 8 bytes in, FieldsOf in
// ByteSpan.h; big-endian):
//   mvex: children mehd (optional), trex (one per track)
//   mehd: 8 version, 12 fragment duration (32 bits, or 64 in version 1)
//   trex: 12 track ID, 16 default description index (from 1),
//         20 default duration, 24 default size, 28 default flags
//   moof: children mfhd, traf...
//   traf: children tfhd (first), tfdt (optional), trun..., others skipped
//   tfhd: 9..11 flags, 12 track ID, then in this order, each when its flag
//         is set: base data offset (0x01, 64 bits), description index
//         (0x02), default duration (0x08), default size (0x10), default
//         flags (0x20); 0x010000 duration-is-empty; 0x020000
//         default-base-is-moof
//   tfdt: 8 version, 12 decode time (32 bits, or 64 in version 1)
//   trun: 8 version, 9..11 flags, 12 sample count, then data offset (0x01,
//         signed 32), first-sample flags (0x04); then per sample, each when
//         its flag is set: duration (0x100), size (0x200), flags (0x400),
//         composition offset (0x800; unsigned in version 0, signed in 1)
#pragma once

#include "ByteSpan.h"
#include "IQTMovieInfo.h"
#include "QTMooVAtom.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace QT {

// The most moof bytes a parse reads: kMaxFragmentBytes (IQTMovieInfo.h).

// True when the moov (its bytes from the size field) holds an mvex among
// its direct children.
bool HasMovieExtends(ByteSpan inMoov);

// Reads moof atoms into the track records. One indexer serves one parse:
// decode times and the budget for samples without entries of their own
// carry over from one fragment to the next.
class FragmentIndexer {
public:
    // inMoov: the moov bytes; ioTracks: the records the track walk made,
    // which receive the samples; inFileSize bounds every data offset.
    FragmentIndexer(ByteSpan inMoov, TrackList& ioTracks, uint64_t inFileSize);

    // One moof atom (its whole bytes, from the size field) that starts at
    // inPosition in the file. True when it was read: its samples are on the
    // records. False when it lies (a child or a run that does not fit, a
    // traf without a tfhd, a run whose samples cannot be in the file, data
    // offsets that wrap past 2^64 or reach 2^63, where no file has bytes): then none of
    // its samples are kept and the walk over the fragments stops. Children
    // start after each atom's header, in the 8- or the 16-byte form.
    bool AddFragment(ByteSpan inMoof, uint64_t inPosition);

    uint64_t FragmentDuration() const noexcept { return mFragmentDuration; }
    // How long record inTrack's samples last, the moov's and the fragments'
    // read so far (media time scale): the larger of their durations summed
    // and where the last of them ends in decode time. Writers differ in
    // which of the two they get right: ffmpeg's frag_every_frame gives
    // samples no duration and moves each fragment's tfdt on, mp4box.js gives
    // every fragment a tfdt of 0 and each sample its duration.
    uint64_t SamplesDuration(size_t inTrack) const noexcept {
        return std::max(mDurationSum[inTrack], mSamplesEnd[inTrack]);
    }
    // Per record, where its next fragment starts in decode time when that
    // has no tfdt; a sequence of segments carries them from one to the next.
    const std::vector<uint64_t>& NextDecodeTimes() const noexcept { return mNextDecodeTime; }
    void SetNextDecodeTimes(const std::vector<uint64_t>& inTimes) {
        if (inTimes.size() == mNextDecodeTime.size()) mNextDecodeTime = inTimes;
    }

private:
    struct TrackDefaults {
        uint32_t trackId = 0;
        bool present = false;  // the moov has a trex for it
        uint32_t descriptionIndex = 1;
        uint32_t duration = 0;
        uint32_t size = 0;
        uint32_t flags = 0;
    };
    // Defaults of one traf: trex overridden by its tfhd.
    struct FragmentHeader {
        size_t track = 0;  // index into the records
        uint64_t baseOffset = 0;
        TrackDefaults defaults;
        bool durationIsEmpty = false;
    };

    bool AddTrackFragment(ByteSpan inTraf, uint64_t inMoofPosition, uint64_t& ioImplicitBase);
    std::optional<FragmentHeader> ReadFragmentHeader(ByteSpan inTfhd, uint64_t inMoofPosition,
                                                     uint64_t inImplicitBase) const;
    bool AddRun(ByteSpan inTrun, const FragmentHeader& inHeader, uint64_t& ioRunStart, bool inFirstRun);

    // What the records held before the moof being read (AddFragment).
    struct Saved {
        std::vector<size_t> sizes;
        std::vector<size_t> runs;
        std::vector<uint64_t> decodeTimes;
        std::vector<uint64_t> durationSums;
        std::vector<uint64_t> samplesEnds;
    };

    ByteSpan mMoov;
    ByteSpan mMoof;  // the moof being read (its sample auxiliary information may lie anywhere in it)
    TrackList& mTracks;
    uint64_t mFileSize;
    std::vector<TrackDefaults> mDefaults;   // one per record, in record order
    std::vector<uint64_t> mNextDecodeTime;  // per record: where a fragment without tfdt starts
    std::vector<uint64_t> mDurationSum;     // per record: the samples' durations summed
    std::vector<uint64_t> mSamplesEnd;      // per record: where the last sample ends in decode time
    // Bytes that samples without a size entry of their own may still claim:
    // their sizes together must fit in the file.
    uint64_t mUnlistedBudget;
    uint64_t mFragmentDuration = 0;
    uint64_t mFirstFragment = UINT64_MAX;  // where the first moof starts
    uint64_t mFragmentEnd = 0;             // the byte after the moof being read
    Saved mSaved;
};

// The walk over the top-level atoms after the moov, as a sequence of reads
// that either parse (synchronous or asynchronous) carries out: it asks for
// the bytes it needs next (Next), is handed what was read (Deliver), and
// stops at the end of the file, at damage or at the byte limit. Header
// reads after a skipped atom ask for 16 bytes; reads of headers that follow
// one another grow (up to 64 KiB), so a run of tiny atoms costs few reads;
// a moof is read whole together with the header after it, and the read after
// the mdat that follows a moof asks for that moof's size (up to 64 KiB) and a
// header, so moof/mdat pairs cost one read a fragment. No payload of any
// other atom is read on purpose (an mdat's bytes are skipped unread; a read
// sized for a moof may reach a few bytes into whatever atom is there instead).
class FragmentWalk {
public:
    FragmentWalk(FragmentIndexer& inIndexer, uint64_t inFirstPosition, uint64_t inFileSize);

    struct Read {
        uint64_t position;
        uint32_t count;
        uint8_t* buffer;
    };
    // The read the walk needs next, or nothing when it has ended. A buffer
    // that cannot be had ends the walk (as damage), never throws.
    std::optional<Read> Next();
    // The read asked for by Next completed: inOk false for a failed read,
    // inBytes the bytes it delivered.
    void Deliver(bool inOk, uint32_t inBytes);

    const FragmentInfo& Info() const noexcept { return mInfo; }

private:
    // Goes over the atoms whose headers (and, for moof, whole bytes) lie in
    // the buffer; returns the read it needs next, or nothing at the end.
    std::optional<Read> Advance();
    std::optional<Read> ReadAt(uint64_t inPosition, uint64_t inCount);
    void Stop(bool inDamaged);

    FragmentIndexer& mIndexer;
    FragmentInfo mInfo;
    uint64_t mFileSize;
    uint64_t mPosition;  // of the next atom
    std::vector<uint8_t> mBuffer;
    uint64_t mBufferStart = 0;
    uint64_t mBufferBytes = 0;  // valid bytes in the buffer
    uint64_t mRequested = 0;    // bytes the last read asked for (at mBufferStart)
    uint64_t mNextHeaderRead = 16;
    uint64_t mMoofEnd = UINT64_MAX;  // the byte after the last moof read
    uint64_t mGuessAt = UINT64_MAX;  // the byte after that moof's mdat
    uint64_t mGuessBytes = 0;        // the last moof and a header: what to read at mGuessAt
    bool mEnded = false;
    bool mReadPending = false;
};

}  // namespace QT
