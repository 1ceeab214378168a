// SPDX-License-Identifier: Apache-2.0
// moovex-info: the library's own host. Shared declarations of its parts:
// the options, what one file's examination writes to, and one function per
// media section.
#pragma once

#include "IQTMovie.h"
#include "IQTMovieInfo.h"
#include "IQTTrack.h"
#include "IQTTrackFacts.h"
#include "IQTTrackInfo.h"
#include "Json.h"
#include "Text.h"

#include <optional>
#include <string>
#include <vector>

namespace info {

struct Options {
    bool json = false;
    bool jsonl = false;
    bool frames = false;
    bool frameMap = false;
    bool wholeMedia = false;
    bool dependencies = false;
    bool audioRuns = false;
    bool userData = false;
    bool async = false;
    bool summary = false;
    bool samples = false;
    bool extensions = false;
    bool recursive = false;
    unsigned jobs = 0;  // 0: chosen by the run (one for a single FILE)
    // The memory the files examined at once may hold (--max-memory), bytes.
    uint64_t maxMemory = uint64_t{1} << 30;
    std::string report;  // --report FILE.html
    // URLs: print each request (--io), and the timeout (--timeout SECONDS).
    bool ioTrace = false;
    // --init INIT: the files are media segments that follow it (and
    // --segment-offsets: their samples' offsets count from each segment's
    // first byte rather than from the stream's).
    std::string init;
    bool segmentOffsets = false;
    // --random-access: the random access points of the mfra at the file's end.
    bool randomAccess = false;
    unsigned timeoutSeconds = 30;
    std::vector<std::string> files;

    bool AnyJson() const { return json || jsonl; }
};

// Things a person should know about a file that are no error of the parse:
// they lead the file's JSON object as "warnings" and follow its text block.
class Warnings {
public:
    void Add(const std::string& text) { mItems.push_back(text); }
    const std::vector<std::string>& Items() const { return mItems; }
    // A track's byte ranges past the end of the file are told once: the
    // first list that shows them (frames, runs, samples) says so, and the
    // later lists of the same track add nothing.
    void AddPastTheEnd(uint32_t inTrack, const std::string& text) {
        if (HasPastTheEnd(inTrack)) return;
        mPastTheEndTracks.push_back(inTrack);
        Add(text);
    }
    bool HasPastTheEnd(uint32_t inTrack) const {
        for (uint32_t t : mPastTheEndTracks)
            if (t == inTrack) return true;
        return false;
    }

private:
    std::vector<std::string> mItems;
    std::vector<uint32_t> mPastTheEndTracks;
};

// Counts the byte ranges of one list (frames, runs, samples) that reach past
// the end of the file, and tells the warnings about them once.
class PastTheEnd {
public:
    PastTheEnd(uint64_t inFileSize, bool inKnown) : mFileSize(inFileSize), mKnown(inKnown) {}
    void Check(uint64_t inIndex, uint64_t inOffset, uint64_t inSize) {
        if (!mKnown || (inOffset <= mFileSize && inSize <= mFileSize - inOffset)) return;
        if (mCount++ == 0) mFirst = inIndex;
    }
    // inCount items of inSize bytes each, back to back from inOffset,
    // numbered from inFirstIndex.
    void CheckRun(uint64_t inFirstIndex, uint64_t inOffset, uint64_t inSize, uint64_t inCount);
    // "12 of 4096 frames of track 0 lie past the end of the file (1000 bytes), from frame 4084"
    void Report(Warnings& outWarnings, const std::string& inWhat, uint32_t inTrack, uint64_t inTotal) const;

private:
    uint64_t mFileSize;
    bool mKnown;
    uint64_t mCount = 0;
    uint64_t mFirst = 0;
};

// What the first making of a large output keeps for the second (Facts.h).
struct KeptFacts;

// What the examination of one file writes to: its JSON (inside the movie
// object), its text lines, its warnings; and the facts about the file a host
// would know (its path and size).
struct Out {
    JsonWriter& json;
    TextOut& text;
    Warnings& warnings;
    const std::string& path;
    uint64_t fileSize = 0;
    bool fileSizeKnown = false;
    // Movie fragments were read: their samples that lie outside the file
    // are left out of the frame lists, so only the sample table shows them.
    bool fragmentsRead = false;
    // A large output: the first making keeps its facts in keep, and the
    // second renders them from replay. Both null for an output made once.
    KeptFacts* keep = nullptr;
    const KeptFacts* replay = nullptr;
    PastTheEnd PastEnd() const { return PastTheEnd(fileSize, fileSizeKnown); }
};

// The timecode of the track's first sample ("01:00:00:00"), read from the
// file at inPath as a host reads it; nullopt when it cannot be read.
std::optional<std::string> TimecodeStart(QT::IQTTrack& track, const std::string& inPath);

// Parses through ParseAsync with the threaded file reader and waits for the
// completion (Async.cpp); the result code and movie as Parse would give them.
// outDetail: why it failed, in the library's words (or the reader's, when
// the file cannot be opened).
int32_t ParseWithAsyncReader(const std::string& path, QT::QTMovieRef& outMovie, std::string& outDetail);

// The 16-byte summary block a host would write for the file, as 32 lowercase
// hex digits (Summary.cpp). inParsed: the parse succeeded; inMovie may be null.
std::string SummaryBlockHex(bool inParsed, QT::IQTMovie* inMovie);

// A four-character code as a string in which each byte is the code point of
// the same value, UTF-8 encoded ("©swr").
std::string FourCCString(uint32_t code);

// The name of a result code ("kSuccess", "kInvalidMovieError"), or "unknown"
// for a value that is none of the library's codes (Results.cpp).
const char* ResultCodeName(int32_t code);

// A result code as the text shows it: "0xA0800004" (Results.cpp).
std::string CodeHex(int32_t code);

// Bytes as lowercase hex digits, two per byte (Results.cpp).
std::string HexString(const uint8_t* data, uint64_t size);

}  // namespace info
