// moovex-info's own parts: the contract log, and the writers of the movie
// and of the general track fields (the media sections are in Info.h).
#pragma once

#include "Info.h"

#include <mutex>
#include <string>
#include <vector>

namespace info {

// Collects what goes wrong while one file is examined. moovex-info installs
// a contract handler that records each report and returns, so that the
// library carries on and gives its safe answer; each report is also printed
// on stderr at once. Reports may arrive on the thread of an asynchronous
// reader, hence the lock.
class ContractLog {
public:
    // Installs the process-wide contract handler that feeds this log.
    ContractLog();
    ~ContractLog();
    ContractLog(const ContractLog&) = delete;
    ContractLog& operator=(const ContractLog&) = delete;

    // Starts the entries of a new file, named in the stderr lines.
    void Begin(const std::string& file);
    // A contract report: "moovex-info: FILE: contract: CONDITION".
    void AddContract(const std::string& condition);
    // Something the library threw: "moovex-info: FILE: exception: WHAT",
    // listed as "exception: WHAT".
    void AddException(const std::string& what);
    // The entries since Begin, in order.
    std::vector<std::string> Entries() const;

private:
    void Add(const std::string& line, const std::string& entry);
    mutable std::mutex mMutex;
    std::string mFile;
    std::vector<std::string> mEntries;
};

// The members of the "movie" object (the writer is inside it) and the text
// lines of the movie and its tracks.
void WriteMovie(QT::IQTMovie& movie, const std::string& path, const Options& options, JsonWriter& json,
                TextLines& text);

}  // namespace info
