// SPDX-License-Identifier: Apache-2.0
#include "ThreadedFileReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

ThreadedFileReader::ThreadedFileReader(const std::string& inPath, unsigned inWorkers) {
    // O_NONBLOCK: opening a FIFO or a device must not wait for a writer.
    // Only a regular file is kept open (reads use pread, which the flag does
    // not affect for regular files); anything else leaves the reader closed,
    // and every request is refused with kReaderNotOpenError.
    int fd;
    do {
        fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    mFd = fd;
    for (unsigned i = 0; i < std::max(inWorkers, 1u); ++i) mWorkers.emplace_back([this] { WorkerLoop(); });
}

ThreadedFileReader::~ThreadedFileReader() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_all();
    for (auto& worker : mWorkers) worker.join();
    if (mFd >= 0) ::close(mFd);
}

AsyncFileReaderSuite* ThreadedFileReader::Suite() {
    static AsyncFileReaderSuite suite = {nullptr, nullptr, &ThreadedFileReader::RequestRead};
    return &suite;
}

void ThreadedFileReader::RefuseRequest(uint32_t inRequest, int32_t inStatus) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefuse = {true, inRequest, inStatus};
}

void ThreadedFileReader::FailRead(uint32_t inRequest, int32_t inStatus) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFail = {true, inRequest, inStatus};
}

void ThreadedFileReader::DeliverShort(uint32_t inRequest, uint32_t inFewer) {
    std::lock_guard<std::mutex> lock(mMutex);
    mShort = {true, inRequest, inFewer};
}

void ThreadedFileReader::SetCompleteInline(bool inInline) {
    std::lock_guard<std::mutex> lock(mMutex);
    mInline = inInline;
}

void ThreadedFileReader::WaitIdle() {
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mOutstanding == 0; });
}

uint32_t ThreadedFileReader::RequestCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

uint32_t ThreadedFileReader::CompletionCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCompletions;
}

std::exception_ptr ThreadedFileReader::TakeCallbackException() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::exception_ptr taken;
    std::swap(taken, mCallbackException);
    return taken;
}

int32_t ThreadedFileReader::RequestRead(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                                        ReadCompletion inCompletion, void* inContext) {
    auto* reader = reinterpret_cast<ThreadedFileReader*>(inFileHandle);
    if (!reader) return kReaderNotOpenError;
    if (!inCompletion || (!inBuffer && inCount != 0)) return kReaderBadRequestError;
    return reader->Accept({inPosition, inCount, inBuffer, inCompletion, inContext, 0, false, 0, 0});
}

int32_t ThreadedFileReader::Accept(Request inRequest) {
    bool serveHere;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        inRequest.number = mRequests++;
        if (mFd < 0) return kReaderNotOpenError;
        if (mRefuse.AppliesTo(inRequest.number)) return static_cast<int32_t>(mRefuse.value);
        if (mFail.AppliesTo(inRequest.number)) {
            inRequest.fail = true;
            inRequest.failStatus = static_cast<int32_t>(mFail.value);
        }
        if (mShort.AppliesTo(inRequest.number)) inRequest.fewer = static_cast<uint32_t>(mShort.value);
        ++mOutstanding;
        serveHere = mInline;
        if (!serveHere) {
            mQueue.push_back(inRequest);
            // Woken under the lock: once the request is queued, a worker may
            // finish the whole parse and its owner destroy the reader before
            // this call returns.
            mWork.notify_one();
        }
    }
    if (serveHere) Serve(inRequest, true);
    return 0;
}

void ThreadedFileReader::WorkerLoop() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWork.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mQueue.empty()) return;  // stopping, and nothing left to serve
            request = mQueue.front();
            mQueue.pop_front();
        }
        Serve(request, false);
    }
}

// Reads, calls the completion, and counts the request as completed only when
// the completion has returned (or thrown): a completion that makes the next
// request keeps the reader busy, so WaitIdle returns only after the last
// completion of a parse is over. The count, the exception a worker keeps and
// the wake-up of the waiters change together under the lock, so a waiter
// sees all of them, and one that then destroys the reader never races with
// the notification.
void ThreadedFileReader::Serve(const Request& inRequest, bool inInline) {
    int32_t status = inRequest.failStatus;
    uint32_t got = 0;
    if (!inRequest.fail) {
        const uint32_t count = inRequest.count - std::min(inRequest.fewer, inRequest.count);
        status = ReadAt(inRequest.position, count, inRequest.buffer, got);
    }
    std::exception_ptr thrown;
    try {
        inRequest.completion(FileHandle(), status, inRequest.position, inRequest.count, got, inRequest.number,
                             inRequest.context);
    } catch (...) {
        thrown = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCompletions;
        --mOutstanding;
        if (thrown && !inInline && !mCallbackException) mCallbackException = thrown;
        mIdle.notify_all();
    }
    // Inline, the completion ran inside RequestRead: its exception goes to
    // RequestRead's caller.
    if (thrown && inInline) std::rethrow_exception(thrown);
}

int32_t ThreadedFileReader::ReadAt(uint64_t inPosition, uint32_t inCount, void* outBuffer, uint32_t& outRead) const {
    auto* dst = static_cast<unsigned char*>(outBuffer);
    outRead = 0;
    while (outRead < inCount) {
        const ssize_t n = ::pread(mFd, dst + outRead, inCount - outRead, static_cast<off_t>(inPosition + outRead));
        if (n < 0) {
            if (errno == EINTR) continue;
            return kReaderIOError | (errno & 0xFFFF);
        }
        if (n == 0) break;  // end of the file
        outRead += static_cast<uint32_t>(n);
    }
    return 0;
}

}  // namespace host
