// SPDX-License-Identifier: Apache-2.0
// The walk over the top-level atoms: the steps both parses take.
#include "TopLevelWalk.h"

#include "AtomIndex.h"
#include "MovieFragments.h"
#include "QTMovie.h"

#include <algorithm>
#include <new>

namespace QT {

namespace {

// Headers are read in blocks of up to 64 KiB: a file of many small atoms
// costs a read per block rather than one per atom. A header counts as read
// only when all its bytes came; one that a block does not hold whole is
// read again from its first byte.
constexpr uint64_t kHeaderBlockSize = 0x10000;

// The bytes a header at a position needs: 16 (room for a 64-bit size),
// or what the file holds after it when that is less. A header needs 8 bytes
// unless its size is 1; the two rules differ only for an atom in the file's
// last 16 bytes, which no movie that opens can end with (a moov there is too
// small to hold a movie header and a track), so no file opens under one and
// is refused under the other.
uint64_t HeaderNeed(uint64_t inLeft) { return std::min<uint64_t>(16, inLeft); }

}  // namespace

TopLevelWalk::TopLevelWalk(const QTMooVAtomRef& inStore, uint64_t inFileSize, RefusalCodes inCodes)
    : mStore(inStore), mFileSize(inFileSize), mCodes(inCodes) {}

TopLevelWalk::~TopLevelWalk() = default;

int32_t TopLevelWalk::Result() const noexcept {
    if (mResult == kSuccess || mCodes == RefusalCodes::kByCause) return mResult;
    return kInvalidMovieError;
}

std::optional<TopLevelWalk::Read> TopLevelWalk::End(int32_t inResult, std::string inDetail) {
    mResult = inResult;
    if (inResult != kSuccess && mDetail.empty()) mDetail = std::move(inDetail);
    mPhase = Phase::kEnded;
    std::vector<uint8_t>().swap(mBlock);
    return std::nullopt;
}

std::optional<TopLevelWalk::Read> TopLevelWalk::Next() {
    if (mReadPending) return std::nullopt;  // Deliver comes first
    switch (mPhase) {
        case Phase::kSearchingHeaders: return SearchHeaders();
        case Phase::kReadingMovieAtom: return RequestMovieAtom();
        case Phase::kReadingFragments: {
            std::optional<FragmentWalk::Read> read = mFragmentWalk->Next();
            if (!read) return End(kSuccess);
            mReadPending = true;
            mReadPosition = read->position;
            mReadCount = read->count;
            return Read{read->position, read->count, read->buffer};
        }
        case Phase::kEnded: break;
    }
    return std::nullopt;
}

void TopLevelWalk::Deliver(int32_t inStatus, uint32_t inBytes) {
    if (!mReadPending) return;
    mReadPending = false;
    // Only 0 is success. A positive status would read as success to a host
    // that tests the sign: it is delivered as kFailure.
    if (inStatus != 0) {
        End(inStatus < 0 ? inStatus : kFailure,
            "a read of " + std::to_string(mReadCount) + " bytes at byte " + std::to_string(mReadPosition) + " failed");
        return;
    }
    switch (mPhase) {
        case Phase::kSearchingHeaders: mBlockBytes = std::min<uint64_t>(inBytes, mBlockRequested); break;
        case Phase::kReadingMovieAtom: MovieAtomRead(inBytes); break;
        case Phase::kReadingFragments: mFragmentWalk->Deliver(true, inBytes); break;
        case Phase::kEnded: break;
    }
}

std::optional<TopLevelWalk::Read> TopLevelWalk::SearchHeaders() {
    for (;;) {
        // The end of the file, or fewer than 8 bytes after the last atom:
        // the walk found no moov.
        if (mPosition >= mFileSize || mFileSize - mPosition < 8) return End(kInvalidMovieError, NoMoovDetail());
        const uint64_t need = HeaderNeed(mFileSize - mPosition);
        const bool inBlock = mPosition >= mBlockStart && mPosition - mBlockStart <= mBlockBytes &&
                             mBlockBytes - (mPosition - mBlockStart) >= need;
        if (inBlock) {
            const ByteSpan header(mBlock.data() + (mPosition - mBlockStart), need);
            if (std::optional<int32_t> ended = TakeHeader(header)) return End(*ended, mDetail);
            if (mPhase != Phase::kSearchingHeaders) return RequestMovieAtom();
            continue;
        }
        // A read at this very position delivered less than the header: the
        // data ends early.
        if (mBlockStart == mPosition && mBlockRequested != 0)
            return End(kInvalidMovieError, "the data ends at byte " + std::to_string(mPosition + mBlockBytes) +
                                               ", before the " + std::to_string(mFileSize) + " bytes its size gives");
        const uint64_t count = std::min(kHeaderBlockSize, mFileSize - mPosition);
        try {
            if (mBlock.size() < count) mBlock.resize(count);
        } catch (const std::bad_alloc&) {
            return End(kOutOfMemoryError, "no memory for a block of atom headers");
        }
        mBlockStart = mPosition;
        mBlockBytes = 0;
        mBlockRequested = count;
        mReadPending = true;
        mReadPosition = mPosition;
        mReadCount = static_cast<uint32_t>(count);
        return Read{mPosition, static_cast<uint32_t>(count), mBlock.data()};
    }
}

std::optional<int32_t> TopLevelWalk::TakeHeader(ByteSpan inHeader) {
    const uint32_t size = *inHeader.U32(0);
    const uint32_t type = *inHeader.U32(4);
    const uint64_t left = mFileSize - mPosition;
    // Made only for a refusal: a file may hold millions of tiny atoms.
    auto at = [this] { return " at byte " + std::to_string(mPosition); };
    uint64_t length = size;
    if (size == 1) {
        const std::optional<uint64_t> large = inHeader.U64(8);
        if (!large) {  // the 64-bit size is cut by the end of the file
            mDetail = "not a movie: the atom" + at() + " is cut by the end of the file inside its header";
            return kInvalidMovieError;
        }
        length = *large;
        if (length != 0 && length < 16) {
            mDetail = "not a movie: the atom" + at() + " has a 64-bit size of " + std::to_string(length) +
                      ", too small for its own header";
            return kInvalidMovieError;
        }
    } else if (size != 0 && size < 8) {
        mDetail = "not a movie: the atom" + at() + " has a size of " + std::to_string(size) +
                  ", too small for its own header";
        return kInvalidMovieError;
    }
    if (length == 0) length = left;  // to the end of the file

    if (type == MakeFourCC("moov")) {
        // The full 64-bit length is compared, so a moov of 2^32 + 0x100
        // bytes is too large rather than 0x100 bytes long.
        if (length > kMaxMoovSize) {
            mDetail = "the moov atom" + at() + " is " + std::to_string(length) + " bytes, more than the " +
                      std::to_string(kMaxMoovSize) + " bytes a parse reads";
            return kMovieAtomTooLargeError;
        }
        // A moov that reaches past the end of the file could only be read
        // short: it is refused before its buffer is had, so that a file of a
        // few bytes cannot make the parse allocate 128 MiB.
        if (length > left) {
            mDetail = "moov cut at byte " + std::to_string(left) + " of " + std::to_string(length) +
                      ": the file ends inside the moov atom" + at();
            return kInvalidMovieError;
        }
        if (length < 9) {
            mDetail = "the moov atom" + at() + " is empty";
            return kInvalidMovieError;
        }
        mMoovSize = static_cast<uint32_t>(length);
        mPhase = Phase::kReadingMovieAtom;
        return std::nullopt;
    }
    // An atom that runs past the end of the file ends the walk at the next
    // step, where the position is no longer inside the file.
    mPosition = length > left ? mFileSize : mPosition + length;
    ++mAtomsSeen;
    return std::nullopt;
}

std::string TopLevelWalk::NoMoovDetail() const {
    if (mFileSize == 0) return "not a movie: the file is empty";
    if (mAtomsSeen == 0 && mFileSize < 8)
        return "not a movie: " + std::to_string(mFileSize) + " bytes, too short for an atom";
    return "not a movie: no moov atom";
}

std::optional<TopLevelWalk::Read> TopLevelWalk::RequestMovieAtom() {
    std::vector<uint8_t>().swap(mBlock);  // no header is read after the moov's
    // A buffer that cannot be had ends the walk with its own code instead of
    // sending the allocator's exception into a host's reader thread.
    try {
        mStore->ResizeMoovData(mMoovSize, false);  // the read fills it; MovieAtomRead zeroes the rest
    } catch (const std::bad_alloc&) {
        return End(kOutOfMemoryError, "no memory for the " + std::to_string(mMoovSize) + " bytes of the moov atom");
    }
    uint8_t* moov = mStore->GetMoovData();
    if (!moov)
        return End(kOutOfMemoryError, "no memory for the " + std::to_string(mMoovSize) + " bytes of the moov atom");
    mReadPending = true;
    mReadPosition = mPosition;
    mReadCount = mMoovSize;
    return Read{mPosition, mMoovSize, moov};
}

void TopLevelWalk::MovieAtomRead(uint32_t inBytes) {
    mStore->ZeroMoovDataFrom(std::min(inBytes, mMoovSize));  // every byte defined, whatever came
    if (inBytes != mMoovSize) {
        End(kInvalidMovieError, "moov cut at byte " + std::to_string(inBytes) + " of " + std::to_string(mMoovSize) +
                                    ": the read of the moov atom at byte " + std::to_string(mPosition) +
                                    " ended early");
        return;
    }
    const ByteSpan moov(mStore->GetMoovData(), mMoovSize);
    mMovieHeader = FindMovieHeader(moov);
    if (!mMovieHeader) {
        End(kInvalidMovieError, "the moov atom has no movie header (mvhd)");
        return;
    }
    if (!IndexTracks(moov, mTrackList)) {
        End(kInvalidMovieError, "the moov atom holds no usable track (trak)");
        return;
    }
    ReadMovieUserData(moov, mMovieUserDataList);
    // A moov with an mvex announces fragments after it: the walk goes on
    // from the moov's end. Without one the walk has read all it reads.
    if (!HasMovieExtends(moov)) {
        End(kSuccess);
        return;
    }
    mFragmentIndexer = std::make_unique<FragmentIndexer>(moov, mTrackList, mFileSize);
    mFragmentWalk = std::make_unique<FragmentWalk>(*mFragmentIndexer, mPosition + mMoovSize, mFileSize);
    mPhase = Phase::kReadingFragments;
}

void TopLevelWalk::Publish(QTMovie& inMovie) {
    if (mFragmentWalk) {
        mStore->SetFragmentInfo(mFragmentWalk->Info());
        for (size_t t = 0; t < mTrackList.size(); ++t)
            mTrackList[t].samplesDuration = mFragmentIndexer->SamplesDuration(t);
    }
    mFragmentWalk.reset();
    mFragmentIndexer.reset();
    // The fragment samples (often millions) move to the store rather than
    // being copied twice; the walk's records keep everything else.
    std::vector<FragmentSamples> samples(mTrackList.size());
    for (size_t t = 0; t < samples.size(); ++t) samples[t].swap(mTrackList[t].fragments);
    TrackList tracks = mTrackList;
    for (size_t t = 0; t < samples.size(); ++t) tracks[t].fragments.swap(samples[t]);
    UserDataList userData = mMovieUserDataList;
    mStore->SetParseResults(mMovieHeader, tracks, userData);
    mStore->SetFileLength(mFileSize);  // the budget of frames without table entries
    inMovie.SetMooVAtom(mStore);
}

}  // namespace QT
