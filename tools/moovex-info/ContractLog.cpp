#include "Host.h"

#include "tessel.h"

#include <cstdio>

namespace info {

ContractLog::ContractLog() {
    tessel::config::SetContractHandler([this](const tessel::ContractReport& report) { AddContract(report.condition); });
}

ContractLog::~ContractLog() { tessel::config::SetContractHandler(nullptr); }

void ContractLog::Begin(const std::string& file) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFile = file;
    mEntries.clear();
}

void ContractLog::AddContract(const std::string& condition) { Add("contract: " + condition, condition); }

void ContractLog::AddException(const std::string& what) { Add("exception: " + what, "exception: " + what); }

void ContractLog::Add(const std::string& line, const std::string& entry) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::fprintf(stderr, "moovex-info: %s: %s\n", mFile.c_str(), line.c_str());
    mEntries.push_back(entry);
}

std::vector<std::string> ContractLog::Entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

}  // namespace info
