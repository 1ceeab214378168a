// SPDX-License-Identifier: Apache-2.0
// Where moovex-info's bytes go. A Sink is a buffered byte stream with the
// Put/Flush members that RapidJSON's writers use, draining either into a
// file descriptor (stdout) or into a Spool that holds one file's output
// until it is that file's turn to be printed.
//
// A spool keeps its first kSpoolMemoryBytes in memory and moves to an
// unlinked temporary file beyond that, so a file with millions of frames
// costs disk, not memory, while it waits; the temporary file is closed when
// the spool goes, so pending files cost at most one descriptor each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace info {

class Sink;

class Spool {
public:
    static constexpr size_t kSpoolMemoryBytes = 1 << 20;

    Spool() = default;
    // A spool that keeps only its memory part: past kSpoolMemoryBytes it
    // drops what it is given and says Overflowed (for output that is made
    // again when it is printed).
    void DiscardBeyondMemory() { mDiscardBeyondMemory = true; }
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends bytes; false (and nothing more is kept) when the temporary
    // file cannot be made or written.
    bool Append(const char* data, size_t size);
    uint64_t Size() const { return mSize; }
    bool Failed() const { return mFailed; }
    bool Overflowed() const { return mOverflowed; }
    void MarkFailed() { mFailed = true; }
    // Puts the bytes from inFrom on into outSink; false when reading the
    // temporary file back fails.
    bool CopyTo(uint64_t inFrom, Sink& outSink) const;

private:
    std::string mMemory;
    std::FILE* mFile = nullptr;
    uint64_t mSize = 0;
    bool mFailed = false;
    bool mDiscardBeyondMemory = false;
    bool mOverflowed = false;
};

// A write error of stdout: the run stops and exits with kExitOutputError.
struct OutputError {
    int error;  // errno
};

class Sink {
public:
    using Ch = char;  // for RapidJSON

    // Drains into a file descriptor; a failed write throws OutputError.
    explicit Sink(int inFd);
    // Drains into a spool, which must outlive the sink.
    explicit Sink(Spool& inSpool);
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void Put(char c) {
        if (mSkip) {
            --mSkip;
            return;
        }
        if (mUsed == sizeof mBuffer) Drain();
        mBuffer[mUsed++] = c;
    }
    void Write(const char* data, size_t size);
    void Write(const std::string& s) { Write(s.data(), s.size()); }
    // Bytes made straight in the buffer: fill(p) writes at most inMost
    // bytes (no more than the buffer holds) at p and returns their end. The
    // long lists go out this way, one copy fewer than Write's.
    template <class Fill>
    void Emplace(size_t inMost, Fill&& fill) {
        if (mSkip) {
            // Skipped bytes are counted off as Write does it.
            if (mScratch.size() < inMost) mScratch.resize(inMost);
            Write(mScratch.data(), static_cast<size_t>(fill(&mScratch[0]) - mScratch.data()));
            return;
        }
        if (sizeof mBuffer - mUsed < inMost) Drain();
        mUsed = static_cast<size_t>(fill(mBuffer + mUsed) - mBuffer);
    }
    // Hands the buffered bytes on (to the descriptor: written out).
    void Flush();
    // Bytes put so far, buffered ones included.
    uint64_t Tell() const { return mDrained + mUsed; }
    // The next inCount bytes put are dropped.
    void Skip(uint64_t inCount) { mSkip = inCount; }
    // True when the bytes go nowhere: a discarding spool that overflowed.
    bool Discarding() const { return mSpool && mSpool->Overflowed(); }

private:
    void Drain();
    int mFd = -1;
    Spool* mSpool = nullptr;
    uint64_t mDrained = 0;
    uint64_t mSkip = 0;
    size_t mUsed = 0;
    std::string mScratch;  // Emplace's bytes while some are to be skipped
    char mBuffer[1 << 16];
};

}  // namespace info
