// SPDX-License-Identifier: Apache-2.0
// Statuses, their names, the per-thread error detail and the contract scope.
#include "CallGuard.h"

#include "MoovexAPI.h"
#include "tessel.h"

#include <cstring>
#include <utility>

namespace moovex_capi {

namespace {

// One string per thread, so a failing call on one thread cannot replace the text another thread is
// about to read. moovex_last_error_detail hands out a pointer into it, which the next change on
// the same thread may invalidate.
thread_local std::string tDetail;

// The scope whose handler is installed on this thread (scopes do not nest
// across C calls, but a body may call another exported function).
thread_local uint32_t* tReportCounter = nullptr;

}  // namespace

void SetDetail(const char* inText) noexcept {
    try {
        tDetail = inText ? inText : "";
    } catch (...) {
        // Assigning the text may allocate and throw, and an exception leaving a noexcept function
        // ends the process. Clearing instead also drops the older text, so it is not taken for the
        // detail of this error.
        tDetail.clear();
    }
}

void ClearDetail() noexcept { tDetail.clear(); }

ContractScope::ContractScope() {
    // For a nested scope mInstalled stays false and its own Reports() stays 0. A nested Guarded
    // therefore returns its body's status, and the outermost one turns the report into
    // MOOVEX_ERR_CONTRACT.
    if (tReportCounter) return;  // an outer scope on this thread records already
    tReportCounter = &mReports;
    // The handler captures nothing and finds the counter through tReportCounter. Whatever handler
    // the thread had comes back as the return value and is kept for the destructor.
    mPrevious = tessel::config::SetThreadContractHandler([](const tessel::ContractReport& inReport) {
        if (tReportCounter) ++*tReportCounter;
        // Each report overwrites the one before, so after several reports the detail holds the
        // condition of the newest.
        SetDetail(inReport.condition.c_str());
    });
    mInstalled = true;
}

ContractScope::~ContractScope() {
    // Only the scope that installed the handler may undo it; a nested one doing so would leave the
    // rest of the outer call unrecorded.
    if (!mInstalled) return;
    tessel::config::SetThreadContractHandler(std::move(mPrevious));
    // mReports is about to die with this object, so the pointer to it must not stay behind.
    tReportCounter = nullptr;
}

uint32_t CountReports() noexcept { return tReportCounter ? *tReportCounter : 0; }

void ForgetReports(uint32_t inCount) noexcept {
    // Meant to be paired with an earlier CountReports: if that gave 1 and the count is now 3,
    // ForgetReports(1) takes it back to 1. With no new report neither the counter nor the detail
    // changes.
    if (tReportCounter && *tReportCounter > inCount) {
        *tReportCounter = inCount;
        ClearDetail();
    }
}

moovex_status FromResult(int32_t inResult) noexcept {
    switch (inResult) {
        case QT::kSuccess: return MOOVEX_OK;
        case QT::kInvalidMovieError: return MOOVEX_ERR_INVALID_MOVIE;
        case QT::kOutOfMemoryError: return MOOVEX_ERR_OUT_OF_MEMORY;
        case QT::kMovieAtomTooLargeError: return MOOVEX_ERR_MOVIE_TOO_LARGE;
        case QT::kFileOpenError: return MOOVEX_ERR_FILE_OPEN;
        case QT::kUnsupportedEditListError: return MOOVEX_ERR_UNSUPPORTED_EDIT_LIST;
        case QT::kUnsupportedAudioFormatError: return MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT;
        case QT::kIncompleteSampleTableError: return MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE;
        case QT::kPropertyNotFoundError: return MOOVEX_ERR_NOT_FOUND;
        case QT::kNotAvailableError: return MOOVEX_ERR_NOT_AVAILABLE;
        case QT::kNoInterfaceError: return MOOVEX_ERR_UNSUPPORTED;
        case QT::kSampleStorageTooSmallError: return MOOVEX_ERR_BUFFER_TOO_SMALL;
        // Codes without a case of their own are split by sign: zero or above counts as success,
        // below zero as an internal error.
        default: return inResult >= 0 ? MOOVEX_OK : MOOVEX_ERR_INTERNAL;
    }
}

// For "abcd" a capacity of 5 gives all four characters, the NUL and MOOVEX_OK. A capacity of 4
// gives "abc", the NUL and MOOVEX_ERR_BUFFER_TOO_SMALL, with *outLength 4 both times, so length +
// 1 is what a retry needs.
moovex_status CopyString(const std::string& inText, char* outBuffer, size_t inCapacity, size_t* outLength) noexcept {
    if (!outBuffer && inCapacity != 0) return MOOVEX_ERR_ARGUMENT;
    if (outLength) *outLength = inText.size();
    // The length is already stored, so this doubles as the size query. It must also come before
    // inCapacity - 1 below, which would wrap around for 0.
    if (inCapacity == 0) return MOOVEX_ERR_BUFFER_TOO_SMALL;  // not even the NUL fits
    const size_t copied = inText.size() < inCapacity ? inText.size() : inCapacity - 1;
    std::memcpy(outBuffer, inText.data(), copied);
    outBuffer[copied] = '\0';
    return copied == inText.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
}

moovex_status CopyBytes(const void* inData, uint64_t inSize, void* outBuffer, uint64_t inCapacity,
                        uint64_t* outSize) noexcept {
    if (!outSize || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    *outSize = inSize;
    // No terminator is added, so unlike CopyString a capacity equal to the size is enough.
    const uint64_t copied = inSize < inCapacity ? inSize : inCapacity;
    // memcpy requires valid pointers even for zero bytes, and a null buffer with capacity 0 is
    // allowed here.
    if (copied != 0) std::memcpy(outBuffer, inData, static_cast<size_t>(copied));
    return copied == inSize ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
}

}  // namespace moovex_capi

using namespace moovex_capi;

extern "C" {

const char* moovex_status_name(moovex_status inStatus) {
    switch (inStatus) {
        case MOOVEX_OK: return "MOOVEX_OK";
        case MOOVEX_ERR_ARGUMENT: return "MOOVEX_ERR_ARGUMENT";
        case MOOVEX_ERR_FILE_OPEN: return "MOOVEX_ERR_FILE_OPEN";
        case MOOVEX_ERR_INVALID_MOVIE: return "MOOVEX_ERR_INVALID_MOVIE";
        case MOOVEX_ERR_MOVIE_TOO_LARGE: return "MOOVEX_ERR_MOVIE_TOO_LARGE";
        case MOOVEX_ERR_OUT_OF_MEMORY: return "MOOVEX_ERR_OUT_OF_MEMORY";
        case MOOVEX_ERR_IO: return "MOOVEX_ERR_IO";
        case MOOVEX_ERR_WRONG_MEDIA_TYPE: return "MOOVEX_ERR_WRONG_MEDIA_TYPE";
        case MOOVEX_ERR_NOT_FOUND: return "MOOVEX_ERR_NOT_FOUND";
        case MOOVEX_ERR_UNSUPPORTED_EDIT_LIST: return "MOOVEX_ERR_UNSUPPORTED_EDIT_LIST";
        case MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT: return "MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT";
        case MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE: return "MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE";
        case MOOVEX_ERR_UNSUPPORTED: return "MOOVEX_ERR_UNSUPPORTED";
        case MOOVEX_ERR_CONTRACT: return "MOOVEX_ERR_CONTRACT";
        case MOOVEX_ERR_BUFFER_TOO_SMALL: return "MOOVEX_ERR_BUFFER_TOO_SMALL";
        case MOOVEX_ERR_NOT_AVAILABLE: return "MOOVEX_ERR_NOT_AVAILABLE";
        case MOOVEX_ERR_INTERNAL: return "MOOVEX_ERR_INTERNAL";
        // A C caller can pass any integer, so unlisted values get a name too and the result is
        // never null.
        default: return "MOOVEX_ERR_UNKNOWN";
    }
}

const char* moovex_status_string(moovex_status inStatus) {
    switch (inStatus) {
        case MOOVEX_OK: return "success";
        case MOOVEX_ERR_ARGUMENT: return "invalid argument";
        case MOOVEX_ERR_FILE_OPEN: return "the file cannot be opened";
        case MOOVEX_ERR_INVALID_MOVIE: return "not a usable QuickTime movie";
        case MOOVEX_ERR_MOVIE_TOO_LARGE: return "the movie atom is too large";
        case MOOVEX_ERR_OUT_OF_MEMORY: return "out of memory";
        case MOOVEX_ERR_IO: return "the reader failed";
        case MOOVEX_ERR_WRONG_MEDIA_TYPE: return "the track is of another media type";
        case MOOVEX_ERR_NOT_FOUND: return "not found";
        case MOOVEX_ERR_UNSUPPORTED_EDIT_LIST: return "unsupported edit list";
        case MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT: return "unsupported audio format";
        case MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE: return "incomplete sample table";
        case MOOVEX_ERR_UNSUPPORTED: return "not supported by this library";
        case MOOVEX_ERR_CONTRACT: return "argument refused by the library";
        case MOOVEX_ERR_BUFFER_TOO_SMALL: return "buffer too small";
        case MOOVEX_ERR_NOT_AVAILABLE: return "not available in this summary block version";
        case MOOVEX_ERR_INTERNAL: return "internal error";
        default: return "unknown status";
    }
}

// The pointer should be read or copied before the thread's next guarded call, since Guarded clears
// the detail on entry.
const char* moovex_last_error_detail(void) { return tDetail.c_str(); }

const char* moovex_version(void) { return QT::GetLibraryVersion(); }

}  // extern "C"
