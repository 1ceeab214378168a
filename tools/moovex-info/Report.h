// SPDX-License-Identifier: Apache-2.0
// --report: a self-contained HTML page with pictures of one movie's
// structure (Report.cpp), drawn from the file's facts as the JSON and text
// writers are.
#pragma once

#include "Facts.h"

#include <string>
#include <vector>

namespace info {

class ReportPage {
public:
    // The facts a page needs beyond those the options ask for: every list.
    static Options FactsOptions(const Options& inOptions);

    ReportPage(const std::string& inPath, uint64_t inFileSize, bool inFileSizeKnown);
    void Movie(const MovieFacts& facts);
    void Track(const TrackFacts& facts);
    // The whole page, with the file's warnings at the top.
    std::string Page(const Warnings& warnings) const;
    // Writes the page to inHtmlPath; false with outError when it cannot.
    bool Write(const std::string& inHtmlPath, const Warnings& warnings, std::string& outError) const;

    struct Range {
        uint64_t offset, size;
    };
    struct Placement {
        std::string label;
        std::vector<Range> chunks;
        bool audio;
    };

private:
    // The summary table atop the page: a row per track, and fast start.
    std::string SummaryTable(const char* inFastStart) const;

    std::string mPath;
    uint64_t mFileSize;
    bool mFileSizeKnown;
    MovieFacts mMovie;
    std::string mBody;
    std::string mSummaryRows;
    std::vector<Placement> mPlacements;
    uint64_t mFirstMedia = UINT64_MAX, mLastMedia = 0;
};

}  // namespace info
