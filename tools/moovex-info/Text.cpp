// SPDX-License-Identifier: Apache-2.0
#include "Text.h"

namespace info {

// Turns arbitrary bytes into printable lines. Printable scans left to right, copying good
// characters and escaping the rest, and Line puts its result after the indentation. RawLine skips
// that scan, so its callers must pass only text they formatted themselves.
std::string Printable(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    out.reserve(n);
    auto escape = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
            continue;
        }
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A multi-byte sequence: kept when it is valid UTF-8 and no C1 control.
        size_t extra = 0;
        uint32_t cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1Fu, min = 0x80;
        else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0Fu, min = 0x800;
        else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07u, min = 0x10000;
        // i is below n here, so the subtraction cannot wrap; the test keeps s[i + k] inside a
        // string that ends mid-sequence.
        bool valid = extra > 0 && n - i > extra;
        for (size_t k = 1; valid && k <= extra; ++k) {
            valid = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        // min refuses overlong forms: C0 AF decodes to 0x2F, below 0x80, so it is escaped.
        valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && !(cp >= 0x80 && cp < 0xA0);
        if (!valid) {
            // Only this byte is escaped; the scan resumes at the next one, so a good character
            // after a stray lead byte survives.
            escape(c);
            ++i;
            continue;
        }
        out.append(bytes, i, extra + 1);
        i += extra + 1;
    }
    return out;
}

void TextOut::Line(const std::string& text) {
    if (!Active()) return;
    for (int i = 0; i < mIndent; ++i) mSink->Put(' ');
    mSink->Write(Printable(text));
    mSink->Put('\n');
}

void TextOut::RawLine(const char* text, size_t size) {
    if (!Active()) return;
    for (int i = 0; i < mIndent; ++i) mSink->Put(' ');
    mSink->Write(text, size);
    mSink->Put('\n');
}

}  // namespace info
