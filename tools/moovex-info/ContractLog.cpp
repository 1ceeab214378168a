// SPDX-License-Identifier: Apache-2.0
#include "Host.h"

#include "tessel.h"

#include <cstdio>
#include <set>

namespace info {

namespace {

// The innermost CurrentFile on this thread sets this, and its destructor puts the previous log
// back, so scopes must end in reverse order.
thread_local FileLog* tCurrent = nullptr;

std::mutex gAsyncMutex;
// A multiset, since one log may be in flight several times and each scope must take out just its
// own entry.
std::multiset<FileLog*> gAsyncInFlight;

void Route(const std::string& condition) {
    if (tCurrent) return tCurrent->AddContract(condition);
    std::lock_guard<std::mutex> lock(gAsyncMutex);
    // A thread without a current log can be matched only when one entry is in flight; with none or
    // several, the report goes to stderr.
    if (gAsyncInFlight.size() == 1) return (*gAsyncInFlight.begin())->AddContract(condition);
    std::fprintf(stderr, "moovex-info: contract: %s\n", Printable(condition).c_str());
}

}  // namespace

void FileLog::Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.push_back(entry);
}

std::vector<std::string> FileLog::Entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

ContractRouting::ContractRouting() {
    tessel::config::SetContractHandler([](const tessel::ContractReport& report) { Route(report.condition); });
}

ContractRouting::~ContractRouting() { tessel::config::SetContractHandler(nullptr); }

CurrentFile::CurrentFile(FileLog& inLog, bool inAsync) : mPrevious(tCurrent), mLog(&inLog), mAsync(inAsync) {
    tCurrent = mLog;
    if (mAsync) {
        std::lock_guard<std::mutex> lock(gAsyncMutex);
        gAsyncInFlight.insert(mLog);
    }
}

CurrentFile::~CurrentFile() {
    tCurrent = mPrevious;
    if (mAsync) {
        std::lock_guard<std::mutex> lock(gAsyncMutex);
        // Erasing through the iterator removes one entry; erasing by value would drop every entry
        // of this log.
        gAsyncInFlight.erase(gAsyncInFlight.find(mLog));
    }
}

}  // namespace info
