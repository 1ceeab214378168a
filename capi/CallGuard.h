// SPDX-License-Identifier: Apache-2.0
// The boundary of the C interface: every exported function runs its body
// through Guarded, which turns C++ exceptions and contract reports into
// statuses, so nothing but a status leaves a C call.
#pragma once

#include "moovex.h"
#include "tessel.h"

#include <cstdint>
#include <memory>
#include <string>

namespace moovex_capi {

// Sets the thread's last error detail (moovex_last_error_detail).
void SetDetail(const char* inText) noexcept;
void ClearDetail() noexcept;

// While it lives, contract reports on this thread are recorded here instead
// of being thrown or handed to the host's process-wide handler: the library
// takes the safe outcome it documents and the call returns
// MOOVEX_ERR_CONTRACT.
class ContractScope {
public:
    ContractScope();
    ~ContractScope();
    ContractScope(const ContractScope&) = delete;
    ContractScope& operator=(const ContractScope&) = delete;

    // Reports recorded so far in this scope.
    uint32_t Reports() const noexcept { return mReports; }

private:
    uint32_t mReports = 0;
    bool mInstalled = false;
    // A handler of the thread's own that was there before: put back after.
    tessel::config::ContractHandler mPrevious;
};

// Reports recorded on this thread by the innermost installed scope (0
// without one), and forgetting those after the first inCount, for a body
// that takes a report in one part of its work as an answer of its own.
uint32_t CountReports() noexcept;
void ForgetReports(uint32_t inCount) noexcept;

// The status of a library result code.
moovex_status FromResult(int32_t inResult) noexcept;

// Runs inBody (returning a moovex_status) with contract reports recorded and
// every exception caught.
template <class Body>
moovex_status Guarded(Body&& inBody) noexcept {
    ClearDetail();
    try {
        ContractScope scope;
        const moovex_status status = inBody();
        if (scope.Reports() != 0) return MOOVEX_ERR_CONTRACT;
        return status;
    } catch (const std::bad_alloc&) {
        return MOOVEX_ERR_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        SetDetail(e.what());
        return MOOVEX_ERR_INTERNAL;
    } catch (...) {
        SetDetail("unknown exception");
        return MOOVEX_ERR_INTERNAL;
    }
}

// Guarded, for a body that fills a value: the body works on a zeroed local
// and the caller's *outValue is written only when it succeeds.
template <class T, class Body>
moovex_status GuardedOut(T* outValue, Body&& inBody) noexcept {
    if (!outValue) return MOOVEX_ERR_ARGUMENT;
    T local{};
    const moovex_status status = Guarded([&] { return inBody(local); });
    if (status == MOOVEX_OK) *outValue = local;
    return status;
}

// Guarded, for a body that makes a handle: the body fills a local owner, and
// the caller's *outHandle receives it only when the call succeeds (a handle
// made before a contract report is freed, not handed out).
template <class T, class Body>
moovex_status GuardedHandle(T** outHandle, Body&& inBody) noexcept {
    if (!outHandle) return MOOVEX_ERR_ARGUMENT;
    std::unique_ptr<T> local;
    const moovex_status status = Guarded([&] { return inBody(local); });
    if (status != MOOVEX_OK || !local) return status == MOOVEX_OK ? MOOVEX_ERR_INTERNAL : status;
    *outHandle = local.release();
    return MOOVEX_OK;
}

// Copies inText into a caller buffer of inCapacity bytes, NUL-terminated when
// inCapacity > 0; *outLength (when not null) receives the full length.
moovex_status CopyString(const std::string& inText, char* outBuffer, size_t inCapacity, size_t* outLength) noexcept;
// Copies inSize bytes into a caller buffer; *outSize receives inSize.
moovex_status CopyBytes(const void* inData, uint64_t inSize, void* outBuffer, uint64_t inCapacity,
                        uint64_t* outSize) noexcept;

}  // namespace moovex_capi
