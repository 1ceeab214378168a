// SPDX-License-Identifier: Apache-2.0
// Contract check service and recycled memory.
#include "tessel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace tessel {

// Turns a failed check into an exception or a handler call, and hands out malloc-backed memory. A
// violation takes two calls on one thread: BreakAfterContractDialog stores condition, file and
// line in a thread-local report, then ThrowError takes that report, adds the error's details and
// delivers it. The thread's own handler comes first, then the process-wide one, and without either
// ContractViolation is thrown. Only the process-wide handler is shared between threads under a
// mutex.
ContractViolation::ContractViolation(ContractReport inReport)
    : std::runtime_error("contract violation: " + inReport.condition), mReport(std::move(inReport)) {}
ContractViolation::~ContractViolation() = default;

namespace {

// The report of the contract dialog most recently shown on this thread; the
// ThrowError that follows it carries it.
thread_local ContractReport tPendingReport;

// The calling thread's own handler, which takes precedence.
thread_local config::ContractHandler tThreadHandler;

std::mutex gHandlerMutex;
config::ContractHandler gHandler;

std::atomic<bool> gFailRecycler{false};

}  // namespace

namespace debug {

bool BreakAfterContractDialog(const char* inCondition, const char* inFile, int inLine) {
    tPendingReport.condition = inCondition ? inCondition : "";
    tPendingReport.file = inFile ? inFile : "";
    tPendingReport.line = inLine;
    return false;
}

bool IsDebuggerAttached() { return false; }

}  // namespace debug

namespace config {

ReplacementValue::ReplacementValue() = default;
ReplacementValue::ReplacementValue(std::string inText) : mText(std::move(inText)) {}
ReplacementValue::~ReplacementValue() = default;

ContractHandler SetThreadContractHandler(ContractHandler inHandler) {
    // The swap leaves the previous handler in the parameter, which is then returned, so a caller
    // can put it back later.
    std::swap(tThreadHandler, inHandler);
    return inHandler;
}

ContractHandler SetContractHandler(ContractHandler inHandler) {
    std::lock_guard<std::mutex> lock(gHandlerMutex);
    std::swap(gHandler, inHandler);
    return inHandler;
}

void ThrowError(int inLevel, const char* inMessage, int inCode1, int inCode2, bool inFlag,
                const ReplacementValue& /*inValue1*/, const ReplacementValue& /*inValue2*/,
                const ReplacementValue& /*inValue3*/, const ReplacementValue& /*inValue4*/) {
    ContractReport report = std::move(tPendingReport);
    // Moving leaves the line number behind and the strings unspecified, so the reset keeps a later
    // ThrowError without its own dialog from reporting this condition again.
    tPendingReport = ContractReport();
    report.level = inLevel;
    report.message = inMessage ? inMessage : "";
    report.code1 = inCode1;
    report.code2 = inCode2;
    report.flag = inFlag;
    if (tThreadHandler) {
        // A copy: the handler may install another one while it runs.
        ContractHandler threadHandler = tThreadHandler;
        threadHandler(report);
        return;
    }
    ContractHandler handler;
    {
        // The lock covers only the copy. Calling the handler while holding it would deadlock if
        // the handler called SetContractHandler.
        std::lock_guard<std::mutex> lock(gHandlerMutex);
        handler = gHandler;
    }
    if (!handler) throw ContractViolation(std::move(report));
    handler(report);
}

}  // namespace config

namespace utility {

void* MemoryRecycler::Allocate(size_t inSize, size_t& outCapacity) {
    if (gFailRecycler.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which would look like a failure. A request for 0 bytes therefore
    // allocates 1 but still reports capacity 0.
    void* p = std::malloc(inSize == 0 ? 1 : inSize);
    outCapacity = p ? inSize : 0;
    return p;
}

void MemoryRecycler::Free(void* inBytes, size_t /*inCapacity*/) { std::free(inBytes); }

void MemoryRecycler::SetFailAllocations(bool inFail) { gFailRecycler.store(inFail); }

RecycledMemory::~RecycledMemory() { Free(); }

void RecycledMemory::Free() noexcept {
    if (mData) MemoryRecycler::Free(mData, mCapacity);
    // Clearing the pointer lets the destructor run after an explicit Free without releasing the
    // bytes twice.
    mData = nullptr;
    mSize = 0;
    mCapacity = 0;
}

void* SmallBlockAllocator::Allocate(size_t inSize) { return std::malloc(inSize == 0 ? 1 : inSize); }
void SmallBlockAllocator::Dispose(void* inBlock, size_t /*inSize*/) { std::free(inBlock); }

}  // namespace utility
}  // namespace tessel
