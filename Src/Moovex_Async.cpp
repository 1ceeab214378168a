// SPDX-License-Identifier: Apache-2.0
// The asynchronous parse: the top-level walk (TopLevelWalk.h) driven
// through the host's reader, one read outstanding at a time. Each read the
// walk asks for is requested from the reader; its completion hands the bytes
// to the walk and asks for the next. When the walk ends, the completion
// function receives its result and the movie.
//
// Ownership while a read is outstanding: the reader holds the parser's
// address only. Once RequestRead has accepted a read the parse belongs to the
// thread that completes it, and the parser may be gone before RequestRead
// even returns; so after an accepted request nothing of the parser is touched
// unless the reader completed the read on this thread, inside RequestRead.
#include "Moovex.h"

#include "Contract.h"
#include "HostSuites.h"
#include "QTMovie.h"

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

}  // namespace

int32_t Moovex::ParseAsync(UniString inPath, uint64_t inFileHandle, ThreadedWorkSuite* inThreadedWorkSuite,
                           AsyncFileReaderSuite* inAsyncFileReaderSuite, StringSuite* inStringSuite,
                           QTParseAsyncCompletionFunction& inQTParseAsyncCompletionFunction) {
    mStore.Reset(new QTMooVAtom());
    mWalk.reset();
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
    // the walk's first step ends the parse.
    uint64_t fileSize = 0;
    mDetail.clear();
    if (mSourceSize) fileSize = *mSourceSize;
    else if (Kiln::File::SizeOnDisk(mPath, fileSize) < 0) mDetail = FileOpenDetail(Kiln::ToUTF8(mPath));

    BeginParse(fileSize, RefusalCodes::kByCause);
    DriveAsync(std::nullopt);
    return kSuccess;
}

void Moovex::DriveAsync(std::optional<CompletedRead> inRead) {
    TopLevelWalk& walk = *mWalk;
    for (;;) {
        if (inRead) walk.Deliver(inRead->status, inRead->bytesRead);
        const std::optional<TopLevelWalk::Read> read = walk.Next();
        if (!read) return EndAsync(walk.Result());
        inRead.reset();
        const int32_t refused = RequestRead(*read, inRead);
        // Refused: no read is outstanding and the parse is still ours; the
        // walk ends with the reader's status.
        if (refused != 0) inRead = CompletedRead{refused, 0};
        else if (!inRead) return;  // the read is the reader's now; `this` may already be gone
    }
}

int32_t Moovex::RequestRead(const TopLevelWalk::Read& inRead, std::optional<CompletedRead>& outInline) {
    // Left to us: with no reader (after the contract report handed control
    // back) nothing can be read, so the parse ends here with kFileOpenError,
    // the code of a file that cannot be opened, and not kInvalidMovieError,
    // which would call a file bad that was never looked at.
    if (!mReaderSuite || !mReaderSuite->RequestRead) return kFileOpenError;

    InlineRead read{this};
    int32_t status;
    {
        InlineReadScope scope(read);
        status = mReaderSuite->RequestRead(mFileHandle, inRead.position, inRead.count, inRead.buffer,
                                           &Moovex::ReadCompletion, this);
    }
    // A refusal of 0 would read as acceptance; every other status is passed
    // to the walk as the refusal it is.
    if (status != 0) return status;
    if (read.completed) outInline = CompletedRead{read.status, read.bytesRead};
    return 0;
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
void Moovex::EndAsync(int32_t inResult) {
    // A failure hands over a new movie too, one that never receives a store.
    QTMovie* created = nullptr;
    QTMovieRef createdRef = QTMovie::Create(&created);
    if (inResult == kSuccess) mWalk->Publish(*created);
    // Set before the completion, which may end the parser's life.
    if (inResult == kSuccess) mDetail.clear();
    else if (mDetail.empty()) mDetail = mWalk->Detail();
    QTMovieRef movie = QueryRef<IQTMovie>(createdRef.get());
    createdRef.Reset();
    QTParseAsyncCompletionFunction completion;
    completion.swap(mCompletion);
    completion(inResult, movie);  // empty: boost::bad_function_call
}

}  // namespace QT
