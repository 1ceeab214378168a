// SPDX-License-Identifier: Apache-2.0
// The host's core utility library, as far as moovex calls it: the contract
// check service and recycled memory for user data payloads. Part of
// libmoovex-platform.so; a host that has these services supplies them itself.
//
// Contract checks: moovex reports a violated argument or index condition
// (for example "inWhichTrack < GetTrackCount()") through
// BreakAfterContractDialog and ThrowError. By default ThrowError throws
// ContractViolation out of the moovex call. A host that would rather log and
// carry on installs a handler with config::SetContractHandler; moovex then
// takes the safe outcome each operation documents (an empty reference, a
// default value, untouched outputs).
#pragma once

#include "PlatformExport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace tessel {

// One reported contract violation: the condition's source text, the source
// file of the check and its line (from the contract dialog), then the error
// that ThrowError was asked to raise for it.
struct ContractReport {
    std::string condition;
    std::string file;
    int line = 0;
    int level = 0;
    std::string message;  // the message template
    int code1 = 0;
    int code2 = 0;
    bool flag = false;
};

// What ThrowError raises when no handler is installed.
class KILN_API ContractViolation : public std::runtime_error {
public:
    // what() is "contract violation: " followed by the condition.
    explicit ContractViolation(ContractReport inReport);
    ~ContractViolation() override;
    // The condition, file and line that failed.
    const ContractReport& Report() const noexcept { return mReport; }

private:
    ContractReport mReport;
};

namespace debug {
// Shows (here: records) the contract dialog for a failed condition. Returns
// true when the user asked to break into the debugger; this implementation has
// no dialog and returns false.
KILN_API bool BreakAfterContractDialog(const char* inCondition, const char* inFile, int inLine);
// Whether a debugger is attached; this implementation always says false.
KILN_API bool IsDebuggerAttached();
}  // namespace debug

namespace config {

// A value substituted into an error message template. Default-constructed
// values are empty.
class KILN_API ReplacementValue {
public:
    ReplacementValue();
    explicit ReplacementValue(std::string inText);
    ~ReplacementValue();
    // The text to substitute (empty for a default-constructed value).
    const std::string& Text() const noexcept { return mText; }

private:
    std::string mText;
};

// Handler for contract reports. When one is installed, ThrowError calls it
// with the report of the most recent BreakAfterContractDialog on this thread
// and returns, so the caller carries on; with none, ThrowError throws
// ContractViolation.
using ContractHandler = std::function<void(const ContractReport&)>;

// Installs a process-wide handler (empty: throw) and returns the previous one.
// Thread-safe. The handler runs on the thread that made the failing call,
// inside that call; it may log and return, or throw its own exception (which
// then leaves the moovex call). Install it before the first moovex call.
KILN_API ContractHandler SetContractHandler(ContractHandler inHandler);

// Installs a handler for the calling thread only (empty: none) and returns
// the thread's previous one. While a thread has one, its reports go there
// and not to the process-wide handler; a layer that turns reports into
// results of its own (the C interface) installs one around each call.
KILN_API ContractHandler SetThreadContractHandler(ContractHandler inHandler);

// Raises the error described by the message template. For contract
// violations it either throws ContractViolation or hands the report to the
// installed handler and returns.
KILN_API void ThrowError(int inLevel, const char* inMessage, int inCode1, int inCode2, bool inFlag,
                         const ReplacementValue& inValue1, const ReplacementValue& inValue2,
                         const ReplacementValue& inValue3, const ReplacementValue& inValue4);

}  // namespace config

namespace utility {

// Supplies payload bytes for RecycledMemory blocks. Allocate may yield null;
// outCapacity receives the number of bytes actually supplied.
class KILN_API MemoryRecycler {
public:
    static void* Allocate(size_t inSize, size_t& outCapacity);
    // Gives back bytes from Allocate, with the capacity it reported.
    static void Free(void* inBytes, size_t inCapacity);

    // Test knob: while set, Allocate yields null.
    static void SetFailAllocations(bool inFail);
};

// A 32-byte block that owns payload bytes from the MemoryRecycler: the data
// pointer, the payload size, and the capacity that the recycler reported.
class KILN_API RecycledMemory {
public:
    RecycledMemory() noexcept = default;
    ~RecycledMemory();
    RecycledMemory(const RecycledMemory&) = delete;
    RecycledMemory& operator=(const RecycledMemory&) = delete;

    // Gives the bytes back to the recycler; the block becomes empty.
    void Free() noexcept;

    void* mData = nullptr;  // the payload bytes, or null
    uint64_t mSize = 0;     // payload size in bytes
    size_t mCapacity = 0;   // what the recycler supplied
    uint64_t mReserved = 0;
};
static_assert(sizeof(RecycledMemory) == 32, "RecycledMemory is a 32-byte block");

// Allocator for small fixed-size objects.
class KILN_API SmallBlockAllocator {
public:
    // Base that routes `new T` to the small-block allocator.
    template <class T>
    struct Allocated {
        static void* operator new(size_t inSize) { return SmallBlockAllocator::Allocate(inSize); }
    };
    // A block of inSize bytes, or null; Dispose gives it back with its size.
    static void* Allocate(size_t inSize);
    static void Dispose(void* inBlock, size_t inSize);
};

}  // namespace utility
}  // namespace tessel
