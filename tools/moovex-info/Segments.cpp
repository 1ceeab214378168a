// SPDX-License-Identifier: Apache-2.0
#include "Segments.h"

#include "MoovexAPI.h"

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

}  // namespace info
