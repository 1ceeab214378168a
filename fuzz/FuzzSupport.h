// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the fuzz targets: a memory-backed file that a parse can
// open by path, the two contract modes a host can run in, and the check that
// turns a broken promise of the library into a crash libFuzzer reports.
#pragma once

#include "IQTMovie.h"
#include "tessel.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A file that lives in memory (memfd), reachable by the path
// /proc/self/fd/N, so that the real Parse path (Kiln::File: open, fstat,
// seek, read) runs without touching the disk. One per process, rewritten for
// every input.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents with inData; the file is then inSize bytes long,
    // or inApparentSize when that is larger (a sparse zero tail: a file that
    // claims more bytes than the input holds).
    void Write(const uint8_t* inData, size_t inSize, uint64_t inApparentSize = 0);
    const Kiln::UniString& Path() const { return mPath; }

private:
    int mFd = -1;
    Kiln::UniString mPath;
};

// The two ways a host meets a contract violation. Returning: a handler that
// counts the reports and returns, so every "control comes back" path runs.
// Throwing: no handler, so the report throws tessel::ContractViolation, which
// the harness catches.
enum class ContractMode { kReturning, kThrowing };

class ContractModeScope {
public:
    explicit ContractModeScope(ContractMode inMode);
    ~ContractModeScope();
    ContractModeScope(const ContractModeScope&) = delete;
    ContractModeScope& operator=(const ContractModeScope&) = delete;

    static uint64_t Reports();
};

// A promise of the library that the input broke: print it and abort, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void Broken(const char* inWhat, const char* inFile, int inLine);

// Whether the promises about results and untouched outputs are checked
// (FUZZ_EXPECT); memory safety, hangs and allocation bounds are checked
// always. MOOVEX_FUZZ_RESULTS=0 in the environment turns them off, for
// fuzzing a tree in which some operations are still unfinished.
bool CheckResults();

}  // namespace fuzz

#define FUZZ_EXPECT(cond)                                                                 \
    do {                                                                                  \
        if (::fuzz::CheckResults() && !(cond)) ::fuzz::Broken(#cond, __FILE__, __LINE__); \
    } while (0)
