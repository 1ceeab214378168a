// SPDX-License-Identifier: Apache-2.0
#include "Segments.h"

#include "MoovexAPI.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace info {

SegmentRun::SegmentRun(bool inWithinSegment) : mSegments(QT::MakeParser()), mWithinSegment(inWithinSegment) {}

int32_t SegmentRun::ParseNext(const std::string& inPath, QT::QTMovieRef& outMovie,
                              std::optional<SegmentFacts>& outFacts, std::string& outDetail) {
    // A segment is read whole: it is the unit a player downloads, and the
    // library walks its atoms in memory (reading only their headers and
    // the moofs; the media data is not looked at).
    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        outDetail = std::strerror(errno);
        return QT::kFileOpenError;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!mSegments) {
        outDetail = "the library does not parse segments (no IMoovexSegments)";
        return QT::kFileOpenError;
    }
    QT::QTMovieRef movie;
    if (!mInitDone) {
        mInitDone = true;
        const int32_t result = mSegments->ParseInitSegment(bytes.data(), bytes.size(), movie);
        if (result == QT::kSuccess) outMovie = movie;
        else if (result == QT::kInvalidMovieError) outDetail = "not an initialisation segment (a moov with an mvex)";
        mPosition = bytes.size();
        return result;
    }
    SegmentFacts facts;
    facts.position = mWithinSegment ? 0 : mPosition;
    facts.size = bytes.size();
    const int32_t result = mSegments->ParseMediaSegment(bytes.data(), bytes.size(), facts.position, facts.info, movie);
    if (result == QT::kNotAvailableError) outDetail = "the initialisation segment did not parse";
    mPosition += bytes.size();
    if (result != QT::kSuccess) return result;
    outMovie = movie;
    outFacts = std::move(facts);
    return result;
}

namespace {

bool ReadAt(int inFd, uint64_t inOffset, uint8_t* outBytes, uint64_t inCount) {
    uint64_t done = 0;
    while (done < inCount) {
        const ssize_t n = ::pread(inFd, outBytes + done, inCount - done, static_cast<off_t>(inOffset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

uint32_t U32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<QT::RandomAccessList> ReadFileRandomAccess(const std::string& inPath, std::string& outError) {
    // mfro, the last atom of a file that has an mfra: 0 size 16, 4 'mfro',
    // 8 version and flags, 12 the size of the whole mfra (mfro included).
    const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<QT::RandomAccessList> points;
    uint8_t mfro[16];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 16 &&
        ReadAt(fd, static_cast<uint64_t>(st.st_size) - 16, mfro, 16) && U32(mfro) == 16 &&
        std::memcmp(mfro + 4, "mfro", 4) == 0) {
        const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        const uint64_t size = U32(mfro + 12);
        // An mfra is an index, small beside its file: a size past 64 MiB is
        // taken for damage rather than read.
        if (size < 16 || size > fileSize || size > (uint64_t{64} << 20)) {
            outError = "the mfro gives an mfra of " + std::to_string(size) + " bytes, which cannot be";
        } else {
            std::vector<uint8_t> mfra(size);
            QT::MoovexSegmentsRef segments(QT::MakeParser());
            QT::RandomAccessList got;
            if (!ReadAt(fd, fileSize - size, mfra.data(), size)) outError = std::strerror(errno);
            else if (!segments) outError = "the library does not read mfra (no IMoovexSegments)";
            else if (segments->ReadRandomAccess(mfra.data(), size, got) != QT::kSuccess)
                outError = "the mfra does not read: " + std::to_string(got.size()) + " points before the fault";
            points = std::move(got);
        }
    }
    ::close(fd);
    return points;
}

}  // namespace info
