// SPDX-License-Identifier: Apache-2.0
// The walk over a movie file's top-level atoms, the one that every parse
// drives: atom headers until the moov, the moov read whole into the store
// and indexed, then, when the moov holds an mvex, the fragments after it.
//
// The walk does no input of its own. It says which bytes it needs next (a
// position, a count and the buffer to fill: Next) and is handed what the
// read delivered (Deliver); between the two it holds nothing of the caller.
// So a blocking reader (Parse), the host's asynchronous reader, one read
// outstanding at a time (ParseAsync, and through it the C interface and
// Python), and a host that feeds bytes as they arrive all drive the same
// steps and accept and refuse the same files.
//
// Top-level atom header (big-endian):
//   0  u32  size s: the whole atom; 0 runs to the end of the file, 1 means
//           the 64-bit size at 8 applies (0 there runs to the end too)
//   4  u32  type
//   8  u64  64-bit size, when s = 1
// A size from 2 to 7, or a 64-bit size from 1 to 15, cannot hold its own
// header: the file is refused there, wherever the atom stands.
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"
#include "QTTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QT {

class FragmentIndexer;
class FragmentWalk;
class QTMovie;

// Largest moov atom that a parse reads.
inline constexpr uint64_t kMaxMoovSize = 0x8000000;

// The one thing the two parses are specified to answer differently: the
// code of a file they refuse. Which files are refused, and the movie of
// every file that is not, are the same.
enum class RefusalCodes : uint8_t {
    kInvalidMovie,  // Parse: every refusal is kInvalidMovieError
    kByCause,       // ParseAsync: a moov too large, a buffer that cannot be
                    // had and a failed read keep codes of their own
};

class TopLevelWalk {
public:
    // The walk fills the store that inStore holds, and hands it to the
    // movie; inStore must outlive the walk (the parser holds both).
    // inFileSize is the size of the file (or of the data behind the reader).
    TopLevelWalk(const QTMooVAtomRef& inStore, uint64_t inFileSize, RefusalCodes inCodes);
    ~TopLevelWalk();
    TopLevelWalk(const TopLevelWalk&) = delete;
    TopLevelWalk& operator=(const TopLevelWalk&) = delete;

    struct Read {
        uint64_t position;
        uint32_t count;
        uint8_t* buffer;  // the walk's own, valid until Deliver
    };
    // What the walk wants next: a read (then Deliver, before Next again), or
    // nothing when it has ended with Result().
    std::optional<Read> Next();
    // The read Next asked for completed: status 0 and the bytes delivered
    // (fewer than asked for: the data ends there), or the reader's failure
    // status (a read that was refused or failed). A failed read ends the
    // walk with that status, whichever read it was: the host's error is
    // never turned into damage of the file.
    void Deliver(int32_t inStatus, uint32_t inBytes);

    // kSuccess, or the code of the refusal under the walk's RefusalCodes.
    // Meaningful once Next has returned nothing.
    int32_t Result() const noexcept;
    // Why the walk refused the file, in words ("not a movie: no moov atom");
    // "" while it goes on and after a success.
    const std::string& Detail() const noexcept { return mDetail; }
    // After a successful walk: hands what was found (fragments included) to
    // the store and the store to inMovie.
    void Publish(QTMovie& inMovie);

    // For tests: the records the track walk appended.
    const TrackList& Tracks() const noexcept { return mTrackList; }

private:
    enum class Phase : uint8_t { kSearchingHeaders, kReadingMovieAtom, kReadingFragments, kEnded };

    std::optional<Read> SearchHeaders();
    // Takes the header at the read position from the block; nothing when
    // the walk goes on, or the code that ends it (and mDetail says why).
    std::optional<int32_t> TakeHeader(ByteSpan inHeader);
    std::optional<Read> RequestMovieAtom();
    // Why a walk that reached the end found no moov.
    std::string NoMoovDetail() const;
    void MovieAtomRead(uint32_t inBytes);
    std::optional<Read> End(int32_t inResult, std::string inDetail = std::string());

    const QTMooVAtomRef& mStore;
    uint64_t mFileSize;
    RefusalCodes mCodes;
    Phase mPhase = Phase::kSearchingHeaders;
    int32_t mResult = kSuccess;
    std::string mDetail;
    bool mReadPending = false;
    uint64_t mReadPosition = 0;  // of the read asked for last
    uint32_t mReadCount = 0;

    // Headers are read in blocks: one read serves every header that lies in
    // the block (mBlockBytes of it delivered from mBlockStart).
    uint64_t mPosition = 0;   // of the next top-level atom
    uint64_t mAtomsSeen = 0;  // top-level atoms passed on the way to the moov
    std::vector<uint8_t> mBlock;
    uint64_t mBlockStart = 0;
    uint64_t mBlockBytes = 0;
    uint64_t mBlockRequested = 0;

    uint32_t mMoovSize = 0;
    const uint8_t* mMovieHeader = nullptr;
    TrackList mTrackList;
    UserDataList mMovieUserDataList;
    std::unique_ptr<FragmentIndexer> mFragmentIndexer;
    std::unique_ptr<FragmentWalk> mFragmentWalk;
};

}  // namespace QT
