// SPDX-License-Identifier: Apache-2.0
// The asynchronous parse: the same top-level walk as the synchronous parse,
// driven through the host's reader one read at a time.
//
// Two phases. While searching, the 16 bytes at the read position are read as
// an atom header:
//
//   0  u32  size s (1: the 64-bit size at 8 applies; 0: to the end of the file)
//   4  u32  type
//   8  u64  64-bit size, meaningful only when s = 1
//
// and the position moves past every atom that is not moov. Headers are read
// in blocks of up to 64 KiB, one request serving every header that lies
// wholly in the block; a header that a block does not hold whole is read
// again from its first byte, and a read that delivers fewer than 16 bytes
// ends the parse, so the walk accepts and refuses what a walk of one 16-byte
// read per header would. When moov is met, the whole atom is read with one
// request straight into the store, and the final steps are those of the
// synchronous parse (IndexMovie, PublishParse); a moov with an mvex first
// has the fragments after it read, one request at a time (FragmentWalk).
//
// Ownership while a read is outstanding: the reader holds the parser's
// address only. Once RequestRead has accepted a read the parse belongs to the
// thread that completes it, and the parser may be gone before RequestRead
// even returns; so after an accepted request nothing of the parser is touched
// unless the reader completed the read on this thread, inside RequestRead.
#include "Moovex.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "HostSuites.h"
#include "MovieFragments.h"
#include "QTMovie.h"

#include <algorithm>
#include <new>
#include <utility>

namespace QT {

namespace {

// A read that the reader completed inside RequestRead, on the thread that
// asked for it. The completion only records it here and the requesting frame
// goes on with it, so that a reader that always completes inline drives the
// walk in a loop rather than one nested call per top-level atom (a file of
// millions of tiny atoms would otherwise exhaust the stack).
struct InlineRead {
    const void* parser;
    bool completed = false;
    int32_t status = 0;
    uint32_t bytesRead = 0;
};

// The innermost RequestRead call on this thread; set only for the duration
// of that call.
thread_local InlineRead* tInlineRead = nullptr;

class InlineReadScope {
public:
    explicit InlineReadScope(InlineRead& inRead) : mOuter(std::exchange(tInlineRead, &inRead)) {}
    ~InlineReadScope() { tInlineRead = mOuter; }
    InlineReadScope(const InlineReadScope&) = delete;
    InlineReadScope& operator=(const InlineReadScope&) = delete;

private:
    InlineRead* mOuter;
};

constexpr uint32_t kHeaderReadSize = 16;
constexpr uint64_t kHeaderBlockSize = 0x10000;  // 64 KiB

}  // namespace

int32_t Moovex::ParseAsync(UniString inPath, uint64_t inFileHandle, ThreadedWorkSuite* inThreadedWorkSuite,
                           AsyncFileReaderSuite* inAsyncFileReaderSuite, StringSuite* inStringSuite,
                           QTParseAsyncCompletionFunction& inQTParseAsyncCompletionFunction) {
    BeginParse();
    mStore.Reset(new QTMooVAtom());
    // When the report hands control back the parse goes on with what it was
    // given: an empty completion throws boost::bad_function_call when it is
    // called, and a missing reader ends the parse where the first read would
    // be asked for (RequestRead, below).
    CheckContract(inThreadedWorkSuite != nullptr && inAsyncFileReaderSuite != nullptr && inStringSuite != nullptr &&
                      !inQTParseAsyncCompletionFunction.empty(),
                  "inThreadedWorkSuite != NULL && inAsyncFileReaderSuite != NULL && inStringSuite != NULL && "
                  "inQTParseAsyncCompletionFunction != NULL",
                  "Moovex.cpp", __LINE__);

    mWorkSuite = inThreadedWorkSuite;
    mReaderSuite = inAsyncFileReaderSuite;
    mStringSuite = inStringSuite;
    mPath = std::move(inPath);
    mCompletion = inQTParseAsyncCompletionFunction;
    mFileHandle = inFileHandle;

    // Its result is not looked at: without a size the file size stays 0 and
    // the first step ends the parse.
    if (mSourceSize) mFileSize = *mSourceSize;
    else Kiln::File::SizeOnDisk(mPath, mFileSize);

    DriveAsync(std::nullopt);
    return kSuccess;
}

// The reader's failure statuses reach the completion unchanged. A positive
// status is a failure too (only 0 is success), but a host that tests the
// sign of the result would take it for success, with a movie that holds
// nothing: it is delivered as kFailure instead.
static int32_t ReaderFailure(int32_t inStatus) { return inStatus < 0 ? inStatus : kFailure; }

void Moovex::DriveAsync(std::optional<CompletedRead> inRead) {
    QTMovieRef movie;
    for (;;) {
        if (inRead) {
            if (std::optional<int32_t> ended = HandleRead(*inRead, movie)) return EndAsync(*ended, std::move(movie));
        }
        if (std::optional<int32_t> ended = TakeAsyncStep(inRead, movie)) return EndAsync(*ended, std::move(movie));
        if (!inRead) return;  // the read is the reader's now; `this` may already be gone
    }
}

std::optional<int32_t> Moovex::HandleRead(const CompletedRead& inRead, QTMovieRef& outMovie) {
    if (mPhase == kReadingFragments) {
        // The moov is in; a fragment read that fails ends the walk over the
        // fragments as damage, and the movie is delivered with what came
        // before it.
        mFragmentWalk->Deliver(inRead.status == 0, inRead.bytesRead);
        return std::nullopt;
    }
    if (inRead.status != 0) return ReaderFailure(inRead.status);
    // Fewer than 16 bytes end the parse in both phases, so a header that
    // starts fewer than 16 bytes before the end of the file does too.
    if (inRead.bytesRead < kHeaderReadSize) return kInvalidMovieError;
    if (mPhase == kSearchingHeaders) {
        mHeaderStart = mReadPosition;
        mHeaderBytes = std::min<uint64_t>(inRead.bytesRead, mHeaderRequested);
        return std::nullopt;  // the step takes the headers in the block
    }

    if (inRead.bytesRead != mMoovSize) return kInvalidMovieError;
    const int32_t result = IndexMovie();
    if (result != kSuccess) return result;
    if (mFragmentWalk) {
        mPhase = kReadingFragments;
        return std::nullopt;
    }
    return Publish(outMovie);
}

std::optional<int32_t> Moovex::Publish(QTMovieRef& outMovie) {
    QTMovie* movie = nullptr;
    QTMovieRef created = QTMovie::Create(&movie);
    PublishParse(*movie);
    outMovie = QueryRef<IQTMovie>(created.get());
    return kSuccess;
}

std::optional<int32_t> Moovex::TakeHeader(ByteSpan inHeader) {
    const uint32_t size = inHeader.U32Or(0, 0);
    const uint32_t type = inHeader.U32Or(4, 0);
    uint64_t length = size == 1 ? inHeader.U64Or(8, 0) : size;
    // The step before this read made sure the position lies inside the file.
    if (length == 0) length = mFileSize - mReadPosition;

    if (type == MakeFourCC("moov")) {
        // The full 64-bit length is compared, so a moov of 2^32 + 0x100
        // bytes is too large rather than 0x100 bytes long.
        if (length > kMaxMoovSize) return kMovieAtomTooLargeError;
        mMoovSize = static_cast<uint32_t>(length);
        mMoovEnd = mReadPosition + length;  // no wrap: length <= kMaxMoovSize, position < file size
        mPhase = kReadingMovieAtom;
        std::vector<uint8_t>().swap(mHeader);
        return std::nullopt;  // the moov read starts at the header's position
    }
    // No lower bound: sizes 2 to 7 move the position by that much. A sum that
    // would wrap lands on the file size, which ends the parse at the next step.
    mReadPosition = length > UINT64_MAX - mReadPosition ? mFileSize : mReadPosition + length;
    return std::nullopt;
}

std::optional<int32_t> Moovex::TakeAsyncStep(std::optional<CompletedRead>& outInline, QTMovieRef& outMovie) {
    outInline.reset();
    while (mPhase == kSearchingHeaders) {
        if (mReadPosition >= mFileSize || mFileSize - mReadPosition < 8) return kInvalidMovieError;
        // The header at the read position, when the block holds all 16 bytes.
        if (mReadPosition >= mHeaderStart && mReadPosition - mHeaderStart <= mHeaderBytes &&
            mHeaderBytes - (mReadPosition - mHeaderStart) >= kHeaderReadSize) {
            const ByteSpan header(mHeader.data() + (mReadPosition - mHeaderStart), kHeaderReadSize);
            if (std::optional<int32_t> ended = TakeHeader(header)) return ended;
            continue;
        }
        // Never fewer than 16 bytes, so that a header close to the end of
        // the file is asked for, and refused, as a 16-byte read would be.
        const uint64_t count =
            std::max<uint64_t>(kHeaderReadSize, std::min(kHeaderBlockSize, mFileSize - mReadPosition));
        try {
            if (mHeader.size() < count) mHeader.resize(count);
        } catch (const std::bad_alloc&) {
            return kOutOfMemoryError;
        }
        mHeaderBytes = 0;
        mHeaderRequested = static_cast<uint32_t>(count);
        return RequestRead(mReadPosition, mHeaderRequested, mHeader.data(), outInline);
    }

    if (mPhase == kReadingFragments) {
        for (;;) {
            std::optional<FragmentWalk::Read> read = mFragmentWalk->Next();
            if (!read) return Publish(outMovie);
            std::optional<int32_t> refused = RequestRead(read->position, read->count, read->buffer, outInline);
            if (!refused) return std::nullopt;
            mFragmentWalk->Deliver(false, 0);  // refused: nothing is outstanding, the walk ends as damaged
        }
    }

    if (mMoovSize <= 8 || mMoovSize > kMaxMoovSize) return kInvalidMovieError;
    if (mReadPosition >= mFileSize || mMoovSize > mFileSize - mReadPosition) return kInvalidMovieError;
    // A buffer that cannot be had ends the parse with its own code instead of
    // sending the allocator's exception into the host's reader thread, where
    // the completion would never be called.
    try {
        mStore->ResizeMoovData(mMoovSize);
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryError;
    }
    uint8_t* moov = mStore->GetMoovData();
    if (!moov) return kOutOfMemoryError;
    return RequestRead(mReadPosition, mMoovSize, moov, outInline);
}

std::optional<int32_t> Moovex::RequestRead(uint64_t inPosition, uint32_t inCount, void* inBuffer,
                                           std::optional<CompletedRead>& outInline) {
    // Left to us: with no reader (after the contract report handed control
    // back) nothing can be read, so the parse ends here with kFileOpenError,
    // the code of a file that cannot be opened, and not kInvalidMovieError,
    // which would call a file bad that was never looked at.
    if (!mReaderSuite || !mReaderSuite->RequestRead) return kFileOpenError;

    InlineRead read{this};
    int32_t status;
    {
        InlineReadScope scope(read);
        status = mReaderSuite->RequestRead(mFileHandle, inPosition, inCount, inBuffer, &Moovex::ReadCompletion, this);
    }
    if (status != 0) return ReaderFailure(status);  // refused: no read is outstanding, the parse is still ours
    if (read.completed) outInline = CompletedRead{read.status, read.bytesRead};
    return std::nullopt;
}

void Moovex::ReadCompletion(uint64_t, int32_t inStatus, uint64_t, uint32_t, uint32_t inBytesRead, uint64_t,
                            void* inContext) {
    if (!inContext) return;
    if (tInlineRead && tInlineRead->parser == inContext && !tInlineRead->completed) {
        tInlineRead->completed = true;
        tInlineRead->status = inStatus;
        tInlineRead->bytesRead = inBytesRead;
        return;
    }
    static_cast<Moovex*>(inContext)->DriveAsync(CompletedRead{inStatus, inBytesRead});
}

// The completion is the last thing the parse does: it may release the last
// reference to the parser (or destroy the parser with the function object
// itself, when that held the reference), so the function is moved out of the
// parser first and nothing of the parser is touched once it has been called.
void Moovex::EndAsync(int32_t inResult, QTMovieRef inMovie) {
    // A failure hands over a new movie too, one that never receives a store.
    if (!inMovie) inMovie = QueryRef<IQTMovie>(QTMovie::Create().get());
    QTParseAsyncCompletionFunction completion;
    completion.swap(mCompletion);
    completion(inResult, inMovie);  // empty: boost::bad_function_call
}

}  // namespace QT
