// SPDX-License-Identifier: Apache-2.0
// A host's asynchronous file reader: an implementation of
// AsyncFileReaderSuite over one open file, served by worker threads that the
// reader owns (moovex starts none). Each accepted request is read with pread
// on a worker and ends in exactly one ReadCompletion call on that worker.
//
//   host::ThreadedFileReader reader(path);
//   parser->ParseAsync(uniPath, reader.FileHandle(), host::EmptyThreadedWorkSuite(), reader.Suite(),
//                      host::EmptyStringSuite(), completion);
//
// The completion arguments this reader passes, in order: the file handle, the
// status, the position, the requested count, the bytes read, the request
// number, the context.
//
// For tests it can refuse a request, fail a read, deliver fewer bytes than
// asked for, and complete inside RequestRead instead of on a worker.
#pragma once

#include "HostSuites.h"
#include "PlatformExport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace host {

// Statuses of this reader. A read that the system fails completes with
// kReaderIOError | errno.
inline constexpr int32_t kReaderNotOpenError = static_cast<int32_t>(0x800B0001u);
inline constexpr int32_t kReaderBadRequestError = static_cast<int32_t>(0x800B0002u);
inline constexpr int32_t kReaderIOError = static_cast<int32_t>(0x800C0000u);

class KILN_API ThreadedFileReader {
public:
    // Requests are numbered from 0 in the order RequestRead is called.
    static constexpr uint32_t kEveryRequest = UINT32_MAX;

    // Opens inPath (UTF-8) for reading and starts inWorkers threads.
    explicit ThreadedFileReader(const std::string& inPath, unsigned inWorkers = 2);
    // Serves every request still queued (requests that their completions
    // make included), then joins the workers and closes the file. Destroy
    // the reader only after the parses that use it have been completed.
    ~ThreadedFileReader();
    ThreadedFileReader(const ThreadedFileReader&) = delete;
    ThreadedFileReader& operator=(const ThreadedFileReader&) = delete;

    bool IsOpen() const { return mFd >= 0; }
    // The opaque handle that identifies this reader's file in requests;
    // valid while the reader lives.
    uint64_t FileHandle() { return reinterpret_cast<uint64_t>(this); }
    // The suite whose RequestRead serves this reader's requests (any
    // ThreadedFileReader's suite serves any reader's handle).
    static AsyncFileReaderSuite* Suite();

    // Test knobs; set them before requests are made. A knob applies to the
    // request with the given number, or to every request (kEveryRequest).
    // Refuse: RequestRead returns inStatus and never completes the request.
    void RefuseRequest(uint32_t inRequest, int32_t inStatus);
    // Fail: the request is accepted and completes with inStatus, 0 bytes.
    void FailRead(uint32_t inRequest, int32_t inStatus);
    // Short: the request reads and reports inFewer bytes fewer than asked.
    void DeliverShort(uint32_t inRequest, uint32_t inFewer);
    // Inline: every accepted request is read and completed on the calling
    // thread before RequestRead returns.
    void SetCompleteInline(bool inInline);

    // Blocks until every accepted request has been completed.
    void WaitIdle();
    uint32_t RequestCount() const;
    uint32_t CompletionCount() const;
    // The first exception that escaped a completion on a worker (the worker
    // catches it and goes on), or null; taking it clears it.
    std::exception_ptr TakeCallbackException();

private:
    struct Request {
        uint64_t position;
        uint32_t count;
        void* buffer;
        ReadCompletion completion;
        void* context;
        uint32_t number;
        bool fail;  // complete with failStatus and 0 bytes instead of reading
        int32_t failStatus;
        uint32_t fewer;  // bytes fewer than count to read
    };
    struct Knob {
        bool set = false;
        uint32_t request = kEveryRequest;
        int64_t value = 0;  // the status, or the byte shortfall
        bool AppliesTo(uint32_t inNumber) const { return set && (request == kEveryRequest || request == inNumber); }
    };

    static int32_t RequestRead(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                               ReadCompletion inCompletion, void* inContext);
    int32_t Accept(Request inRequest);
    void WorkerLoop();
    void Serve(const Request& inRequest, bool inInline);
    // pread until inCount bytes or the end of the file; 0 or kReaderIOError | errno.
    int32_t ReadAt(uint64_t inPosition, uint32_t inCount, void* outBuffer, uint32_t& outRead) const;

    int mFd = -1;
    mutable std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mIdle;
    std::deque<Request> mQueue;
    bool mStopping = false;
    uint32_t mRequests = 0;
    uint32_t mCompletions = 0;
    uint32_t mOutstanding = 0;  // accepted and not yet completed
    Knob mRefuse, mFail, mShort;
    bool mInline = false;
    std::exception_ptr mCallbackException;
    std::vector<std::thread> mWorkers;
};

}  // namespace host
