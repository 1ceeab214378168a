// SPDX-License-Identifier: Apache-2.0
// Test helpers: temporary movie files, parsing them, and recording contract
// reports instead of throwing.
#pragma once

#include "AtomWriter.h"
#include "IMoovex.h"
#include "IQTMovie.h"
#include "IQTTrack.h"
#include "KilnObject.h"
#include "tessel.h"

#include <mutex>
#include <string>
#include <vector>

namespace fixture {

// True in AddressSanitizer and ThreadSanitizer builds, whose shadow memory
// does not fit under an address-space cap and whose runs are slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A file in the temporary directory, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const Bytes& contents);
    // A sparse file: contents at offset 0, then `holeBytes` unwritten (zero)
    // bytes, then `tail` (use it to place a moov after a huge mdat cheaply).
    TempFile(const Bytes& head, uint64_t holeBytes, const Bytes& tail);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return mPath; }
    Kiln::UniString UniPath() const;

private:
    std::string mPath;
};

struct ParseResult {
    int32_t result = 0;
    QT::QTMovieRef movie;
};

// Parses a file with a new parser, synchronously.
ParseResult ParsePath(const std::string& path);
// Writes the bytes to a temporary file and parses it.
ParseResult ParseBytes(const Bytes& file);
// Wraps a moov in a file (ftyp + moov), parses it; ASSERTs nothing.
ParseResult ParseMoov(const Bytes& moov);

// Installs a contract handler that records every report and returns, so that
// the "control comes back" paths run; restores the previous handler after.
class ContractRecorder {
public:
    ContractRecorder();
    ~ContractRecorder();
    ContractRecorder(const ContractRecorder&) = delete;
    ContractRecorder& operator=(const ContractRecorder&) = delete;

    std::vector<tessel::ContractReport> Reports() const;
    // The condition texts, in order.
    std::vector<std::string> Conditions() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex mMutex;
    std::vector<tessel::ContractReport> mReports;
    tessel::config::ContractHandler mPrevious;
};

// Reference count of one of moovex's objects, seen through its interface.
template <class I>
int32_t RefCountOf(I* object) {
    return static_cast<QT::KilnObject<I>*>(object)->RefCount();
}

}  // namespace fixture
