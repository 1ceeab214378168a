// SPDX-License-Identifier: Apache-2.0
// moovex-info's own parts: the contract log, and the writer of the movie
// and of the general track fields (the media sections are in Info.h).
#pragma once

#include "Info.h"

#include <mutex>
#include <string>
#include <vector>

namespace info {

// What goes wrong while one file is examined: contract reports and what the
// library threw. moovex-info installs one process-wide contract handler
// that records each report in the log of the file being examined on the
// reporting thread, and returns, so that the library carries on and gives
// its safe answer. The lines reach stderr when the file's output is
// printed, so that a batch prints them in the order of its files.
class FileLog {
public:
    void AddContract(const std::string& condition) { Add(condition); }
    // Listed as "exception: WHAT".
    void AddException(const std::string& what) { Add("exception: " + what); }
    std::vector<std::string> Entries() const;

private:
    void Add(const std::string& entry);
    mutable std::mutex mMutex;
    std::vector<std::string> mEntries;
};

// Installs the contract handler for the life of the object.
class ContractRouting {
public:
    ContractRouting();
    ~ContractRouting();
    ContractRouting(const ContractRouting&) = delete;
    ContractRouting& operator=(const ContractRouting&) = delete;
};

// While it lives, reports made on this thread go to inLog. inAsync: the
// file is parsed asynchronously, so reports may also come from the reader's
// threads; they go to inLog as long as it is the only such file in flight
// (with several, a report from a reader thread cannot be told apart and is
// printed on stderr without a file).
class CurrentFile {
public:
    CurrentFile(FileLog& inLog, bool inAsync);
    ~CurrentFile();
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    FileLog* mPrevious;
    FileLog* mLog;
    bool mAsync;
};

// The members of the "movie" object (the writer is inside it) and the text
// lines of the movie and its tracks.
// inPage: the facts go to the report's page as well (and it asks for every
// list, whatever the options).
class ReportPage;
void WriteMovie(QT::IQTMovie& movie, const Options& options, Out& out, ReportPage* inPage = nullptr);

}  // namespace info
