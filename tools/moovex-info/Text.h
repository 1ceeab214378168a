// SPDX-License-Identifier: Apache-2.0
// The text form: lines for a person, written as they are made. Everything
// that comes from the file (names, user data text, four-character codes)
// passes through Printable, so no byte of a movie reaches the terminal as a
// control character or an escape sequence.
#pragma once

#include "Output.h"

#include <string>

namespace info {

// The text with C0 controls, DEL, C1 controls (U+0080..U+009F, which
// terminals also obey) and bytes that are not UTF-8 written as \xNN, and a
// backslash as "\\"; everything else as it is.
std::string Printable(const std::string& bytes);

class TextOut {
public:
    // Writes nothing without a sink (JSON mode).
    explicit TextOut(Sink* inSink) : mSink(inSink) {}
    bool Active() const { return mSink != nullptr && !mSink->Discarding(); }
    // One line at the current indentation, made printable.
    void Line(const std::string& text);
    // A line written as it is: for lines made of numbers only (frame rows).
    void RawLine(const char* text, size_t size);
    // Lines between Indent and Outdent are indented two spaces further.
    void Indent() { mIndent += 2; }
    void Outdent() { mIndent -= 2; }

private:
    Sink* mSink;
    int mIndent = 0;
};

}  // namespace info
