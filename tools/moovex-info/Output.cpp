// SPDX-License-Identifier: Apache-2.0
#include "Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace info {

// Buffers output in a Sink, which drains either to a file descriptor or into a Spool that can be
// replayed later with CopyTo. A Spool starts in memory and, once that is too small, moves to a
// temporary file or discards its contents, depending on how it was set up. Spool failures are
// remembered in a flag, while descriptor failures are thrown as OutputError.
Spool::~Spool() {
    if (mFile) std::fclose(mFile);
}

bool Spool::Append(const char* data, size_t size) {
    if (mFailed) return false;
    // Data dropped after an overflow still counts as accepted, so this is not reported as a
    // failure.
    if (mOverflowed) return true;
    if (!mFile && mMemory.size() + size <= kSpoolMemoryBytes) {
        mMemory.append(data, size);
        mSize += size;
        return true;
    }
    if (!mFile && mDiscardBeyondMemory) {
        mOverflowed = true;
        // Swapping with an empty temporary releases the storage, which clear() need not do.
        std::string().swap(mMemory);
        return true;
    }
    if (!mFile) {
        // tmpfile: created in the temporary directory and already unlinked,
        // so nothing is left behind whatever becomes of the run.
        mFile = std::tmpfile();
        // The bytes held so far go first, which keeps the file in append order.
        if (!mFile || std::fwrite(mMemory.data(), 1, mMemory.size(), mFile) != mMemory.size()) {
            mFailed = true;
            return false;
        }
        std::string().swap(mMemory);
    }
    if (std::fwrite(data, 1, size, mFile) != size) {
        mFailed = true;
        return false;
    }
    mSize += size;
    return true;
}

bool Spool::CopyTo(uint64_t inFrom, Sink& outSink) const {
    if (mFailed) return false;
    if (!mFile) {
        if (inFrom < mMemory.size()) outSink.Write(mMemory.data() + inFrom, mMemory.size() - inFrom);
        return true;
    }
    // The stream was last written to, so it must be flushed and repositioned before it may be
    // read.
    if (std::fflush(mFile) != 0 || std::fseek(mFile, static_cast<long>(inFrom), SEEK_SET) != 0) return false;
    char block[1 << 16];
    uint64_t left = mSize > inFrom ? mSize - inFrom : 0;
    while (left > 0) {
        const size_t want = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
        const size_t got = std::fread(block, 1, want, mFile);
        if (got == 0) return false;
        outSink.Write(block, got);
        left -= got;
    }
    return true;
}

Sink::Sink(int inFd) : mFd(inFd) {}
Sink::Sink(Spool& inSpool) : mSpool(&inSpool) {}
Sink::~Sink() {
    // Whatever is still buffered goes to the spool (which fails when it
    // cannot take it); a descriptor's bytes are flushed by the caller, who
    // can handle the error.
    if (!mSpool) return;
    try {
        Drain();
    } catch (...) {
        mSpool->MarkFailed();
    }
}

void Sink::Write(const char* data, size_t size) {
    // The skip spans calls: with 10 bytes to skip, writes of 4, 4 and 4 let through only the last
    // 2.
    if (mSkip) {
        const size_t skipped = mSkip < size ? static_cast<size_t>(mSkip) : size;
        mSkip -= skipped;
        data += skipped;
        size -= skipped;
    }
    if (size >= sizeof mBuffer) {
        // Older buffered bytes must reach the spool before this block, which bypasses the buffer.
        Drain();
        if (mSpool) {
            mSpool->Append(data, size);
            mDrained += size;
            return;
        }
    }
    while (size > 0) {
        if (mUsed == sizeof mBuffer) Drain();
        size_t n = sizeof mBuffer - mUsed;
        if (n > size) n = size;
        std::memcpy(mBuffer + mUsed, data, n);
        mUsed += n;
        data += n;
        size -= n;
    }
}

void Sink::Flush() { Drain(); }

void Sink::Drain() {
    if (mUsed == 0) return;
    if (mSpool) {
        mSpool->Append(mBuffer, mUsed);
    } else {
        size_t done = 0;
        while (done < mUsed) {
            const ssize_t n = ::write(mFd, mBuffer + done, mUsed - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : EIO;
                // Emptying the buffer before the throw keeps a later Flush from sending the same
                // bytes again.
                mUsed = 0;
                throw OutputError{error};
            }
            done += static_cast<size_t>(n);
        }
    }
    mDrained += mUsed;
    mUsed = 0;
}

}  // namespace info
