// moovex-info: the library's own host. Shared declarations of its parts:
// the options, the JSON writer, and one function per media section.
#pragma once

#include "IQTMovie.h"
#include "IQTTrack.h"
#include "Json.h"

#include <string>
#include <vector>

namespace info {

struct Options {
    bool json = false;
    bool frames = false;
    bool frameMap = false;
    bool wholeMedia = false;
    bool dependencies = false;
    bool audioRuns = false;
    bool userData = false;
    bool async = false;
    bool summary = false;
    std::vector<std::string> files;
};

// What a section tells the text form: short lines for a person.
using TextLines = std::vector<std::string>;

// The media sections. Each writes its JSON object's members (the writer is
// inside the section's object) and appends its text lines.
void WriteVideoSection(QT::IQTTrack& track, const Options& options, JsonWriter& json, TextLines& text);
void WriteAudioSection(QT::IQTTrack& track, const Options& options, JsonWriter& json, TextLines& text);
// The file path is given so that the host can read the timecode sample.
void WriteTimecodeSection(QT::IQTTrack& track, const std::string& path, const Options& options, JsonWriter& json,
                          TextLines& text);

// Parses through ParseAsync with the threaded file reader and waits for the
// completion (Async.cpp); the result code and movie as Parse would give them.
int32_t ParseWithAsyncReader(const std::string& path, QT::QTMovieRef& outMovie);

// The 16-byte summary block a host would write for the file, as 32 lowercase
// hex digits (Summary.cpp). inParsed: the parse succeeded; inMovie may be null.
std::string SummaryBlockHex(bool inParsed, QT::IQTMovie* inMovie);

// A four-character code as a string in which each byte is the code point of
// the same value, UTF-8 encoded ("©swr").
std::string FourCCString(uint32_t code);

// The name of a result code ("kSuccess", "kInvalidMovieError"), or "unknown"
// for a value that is none of the library's codes (Results.cpp).
const char* ResultCodeName(int32_t code);

// Bytes as lowercase hex digits, two per byte (Results.cpp).
std::string HexString(const uint8_t* data, uint64_t size);

}  // namespace info
