// SPDX-License-Identifier: Apache-2.0
#include "TestSupport.h"

#include "MoovexAPI.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fixture {

namespace {

// mkstemp creates the file as well as choosing its name, which reserves the path until TempFile
// reopens it. It overwrites the X's in place, hence the writable, NUL-terminated buffer. An empty
// TMPDIR counts as unset.
std::string MakeTempPath() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/moovex-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return std::string(buf.data());
}

// Loops because pwrite may write less than asked; empty input writes nothing.
void WriteAt(int fd, const Bytes& bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (n <= 0) throw std::runtime_error("pwrite failed");
        done += static_cast<size_t>(n);
    }
}

}  // namespace

TempFile::TempFile(const Bytes& contents) : TempFile(contents, 0, {}) {}

TempFile::TempFile(const Bytes& head, uint64_t holeBytes, const Bytes& tail) : mPath(MakeTempPath()) {
    int fd = open(mPath.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) throw std::runtime_error("open failed");
    WriteAt(fd, head, 0);
    const off_t tailAt = static_cast<off_t>(head.size() + holeBytes);
    // Extends the file without writing data, so the size is right even with an empty tail. A
    // 32-byte head and a 4294967296-byte hole put the tail at 4294967328.
    if (ftruncate(fd, tailAt) != 0) throw std::runtime_error("ftruncate failed");
    WriteAt(fd, tail, tailAt);
    close(fd);
}

TempFile::~TempFile() { std::remove(mPath.c_str()); }

Kiln::UniString TempFile::UniPath() const { return Kiln::FromUTF8(mPath); }

ParseResult ParsePath(const std::string& path) {
    ParseResult r;
    auto parser = QT::MakeParser();
    r.result = parser->Parse(Kiln::FromUTF8(path), r.movie);
    return r;
}

// The temporary file is deleted on return, so the result outlives the file it came from.
ParseResult ParseBytes(const Bytes& file) {
    TempFile f(file);
    return ParsePath(f.Path());
}

ParseResult ParseMoov(const Bytes& moov) { return ParseBytes(MovieFile(moov)); }

// The handler captures this, so the recorder must stay in place while installed, and nested
// recorders must end in reverse order.
ContractRecorder::ContractRecorder() {
    mPrevious = tessel::config::SetContractHandler([this](const tessel::ContractReport& report) {
        std::lock_guard<std::mutex> lock(mMutex);
        mReports.push_back(report);
    });
}

ContractRecorder::~ContractRecorder() { tessel::config::SetContractHandler(mPrevious); }

std::vector<tessel::ContractReport> ContractRecorder::Reports() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports;
}

// Takes no lock itself: Reports() locks mMutex, which is not recursive, and returns a copy to
// walk.
std::vector<std::string> ContractRecorder::Conditions() const {
    std::vector<std::string> out;
    for (const auto& r : Reports()) out.push_back(r.condition);
    return out;
}

size_t ContractRecorder::Count() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReports.size();
}

void ContractRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReports.clear();
}

}  // namespace fixture
