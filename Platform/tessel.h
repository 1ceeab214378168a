// The host's core utility library, as far as moovex calls it: the contract
// check service and recycled memory for user data payloads.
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
    explicit ContractViolation(ContractReport inReport);
    ~ContractViolation() override;
    const ContractReport& Report() const noexcept { return mReport; }

private:
    ContractReport mReport;
};

namespace debug {
// Shows (here: records) the contract dialog for a failed condition. Returns
// true when the user asked to break into the debugger; this implementation has
// no dialog and returns false.
KILN_API bool BreakAfterContractDialog(const char* inCondition, const char* inFile, int inLine);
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
KILN_API ContractHandler SetContractHandler(ContractHandler inHandler);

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

    void* mData = nullptr;
    uint64_t mSize = 0;
    size_t mCapacity = 0;
    uint64_t mReserved = 0;
};
static_assert(sizeof(RecycledMemory) == 32, "RecycledMemory is a 32-byte block");

// Allocator for small fixed-size objects.
class KILN_API SmallBlockAllocator {
public:
    template <class T>
    struct Allocated {
        static void* operator new(size_t inSize) { return SmallBlockAllocator::Allocate(inSize); }
    };
    static void* Allocate(size_t inSize);
    static void Dispose(void* inBlock, size_t inSize);
};

}  // namespace utility
}  // namespace tessel
