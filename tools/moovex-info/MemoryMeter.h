// SPDX-License-Identifier: Apache-2.0
// The heap that examining one file holds. moovex-info counts the bytes that
// operator new hands out and takes back on a thread while a meter is set on
// it (the library's lists, the tool's facts and output), so that a batch can
// start a file only while the memory its running files hold, and what the
// largest file so far needed, fit in its bound. A thread counts in one meter
// at a time; memory that another thread gives back is taken off that
// thread's meter, so a file's count is what its own threads held.
#pragma once

#include <atomic>
#include <cstdint>

namespace info {

class MemoryMeter {
public:
    void Add(int64_t inBytes) noexcept {
        const int64_t now = mInUse.fetch_add(inBytes, std::memory_order_relaxed) + inBytes;
        int64_t peak = mPeak.load(std::memory_order_relaxed);
        while (now > peak && !mPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    }
    void Take(int64_t inBytes) noexcept { mInUse.fetch_sub(inBytes, std::memory_order_relaxed); }
    // Bytes held now, and at most so far (0 or more).
    uint64_t InUse() const noexcept { return Positive(mInUse.load(std::memory_order_relaxed)); }
    uint64_t Peak() const noexcept { return Positive(mPeak.load(std::memory_order_relaxed)); }

private:
    static uint64_t Positive(int64_t inValue) noexcept { return inValue > 0 ? static_cast<uint64_t>(inValue) : 0; }
    std::atomic<int64_t> mInUse{0};
    std::atomic<int64_t> mPeak{0};
};

// The meter this thread counts in, or null. The counting itself is done by
// moovex-info's allocation functions (MemoryMeter.cpp); a program without
// them counts nothing.
inline thread_local MemoryMeter* tThreadMeter = nullptr;

inline MemoryMeter* CurrentMeter() noexcept { return tThreadMeter; }

// Counts this thread's allocations in inMeter (none for null) until the
// scope ends, then in what it counted in before.
class MeteredScope {
public:
    explicit MeteredScope(MemoryMeter* inMeter) noexcept : mOuter(tThreadMeter) { tThreadMeter = inMeter; }
    ~MeteredScope() { tThreadMeter = mOuter; }
    MeteredScope(const MeteredScope&) = delete;
    MeteredScope& operator=(const MeteredScope&) = delete;

private:
    MemoryMeter* mOuter;
};

}  // namespace info
