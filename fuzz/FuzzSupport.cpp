// SPDX-License-Identifier: Apache-2.0
#include "FuzzSupport.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

namespace fuzz {

MemoryFile::MemoryFile() {
    // The flags are 0, so nothing here limits later resizing: Write shrinks and grows this one
    // descriptor for each input.
    mFd = memfd_create("moovex-fuzz", 0);
    if (mFd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    // The path names the open descriptor, so it works only while mFd stays open, that is, until
    // the destructor closes it.
    mPath = Kiln::FromUTF8("/proc/self/fd/" + std::to_string(mFd));
}

MemoryFile::~MemoryFile() {
    if (mFd >= 0) close(mFd);
}

void MemoryFile::Write(const uint8_t* inData, size_t inSize, uint64_t inApparentSize) {
    const uint64_t size = inApparentSize > inSize ? inApparentSize : inSize;
    // Cutting to 0 first drops the previous input. A file of 100 bytes rewritten with 10 bytes and
    // an apparent size of 50 then has zeros in bytes 10 to 49, not leftovers.
    if (ftruncate(mFd, 0) != 0 || ftruncate(mFd, static_cast<off_t>(size)) != 0) {
        std::perror("ftruncate");
        std::abort();
    }
    size_t done = 0;
    while (done < inSize) {
        // pwrite may take fewer bytes than asked, so the loop goes on from done.
        ssize_t n = pwrite(mFd, inData + done, inSize - done, static_cast<off_t>(done));
        if (n <= 0) {
            std::perror("pwrite");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

namespace {
std::atomic<uint64_t> gReports{0};
}

ContractModeScope::ContractModeScope(ContractMode inMode) {
    if (inMode == ContractMode::kReturning)
        tessel::config::SetContractHandler([](const tessel::ContractReport&) { ++gReports; });
    else tessel::config::SetContractHandler(nullptr);
}

// This clears the handler and does not bring back an earlier one, so scopes must not be nested.
ContractModeScope::~ContractModeScope() { tessel::config::SetContractHandler(nullptr); }

uint64_t ContractModeScope::Reports() { return gReports.load(); }

bool CheckResults() {
    // The variable is read once, at the first call; a later change of the environment has no
    // effect.
    static const bool check = [] {
        const char* v = std::getenv("MOOVEX_FUZZ_RESULTS");
        return !(v && std::string(v) == "0");
    }();
    return check;
}

void Broken(const char* inWhat, const char* inFile, int inLine) {
    std::fprintf(stderr, "moovex fuzz: broken promise at %s:%d: %s\n", inFile, inLine, inWhat);
    std::abort();
}

}  // namespace fuzz
