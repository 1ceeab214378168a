// SPDX-License-Identifier: Apache-2.0
// moovex-info --init INIT SEGMENT...: an initialisation segment parsed once
// and media segments one by one, through the parser's segment interface.
#pragma once

#include "IMoovexSegments.h"
#include "IQTMovie.h"

#include <cstdint>
#include <optional>
#include <string>

namespace info {

// What a media segment says of itself, with where it was taken to lie.
struct SegmentFacts {
    uint64_t position = 0;  // the offset its samples are counted from
    uint64_t size = 0;
    QT::MediaSegmentInfo info;
};

// The files of one run, in order: the first is the initialisation segment,
// every later one a media segment that follows the one before it in the
// stream (or, with inWithinSegment, whose offsets start at 0).
class SegmentRun {
public:
    explicit SegmentRun(bool inWithinSegment);
    // Parses the next file: the result code, the movie on success, and for a
    // media segment its facts. outDetail says why a file could not be read.
    int32_t ParseNext(const std::string& inPath, QT::QTMovieRef& outMovie, std::optional<SegmentFacts>& outFacts,
                      std::string& outDetail);

private:
    QT::MoovexSegmentsRef mSegments;
    bool mWithinSegment;
    bool mInitDone = false;
    uint64_t mPosition = 0;  // where the next segment starts in the stream
};

// The random access points of the mfra at the end of the file at inPath,
// found through the mfro in its last 16 bytes and read on their own (the
// moofs are not walked). Nothing when the file has no mfra there; an mfra
// that does not read gives outError.
std::optional<QT::RandomAccessList> ReadFileRandomAccess(const std::string& inPath, std::string& outError);

}  // namespace info
