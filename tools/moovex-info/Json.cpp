// SPDX-License-Identifier: Apache-2.0
#include "Json.h"

#include <cmath>

namespace info {

// Sends JSON to a Sink through one of two RapidJSON writers, or drops it when the style is none. A
// null sink forces that style, and Active() tests the style first, so the null pointer is never
// followed. Byte strings are checked for UTF-8 and escaped here, then passed on through Raw, which
// adds no escaping of its own.
JsonWriter::JsonWriter(JsonStyle inStyle, Sink* inSink) : mStyle(inSink ? inStyle : JsonStyle::kNone), mSink(inSink) {
    if (mStyle == JsonStyle::kPretty) {
        mPretty = std::make_unique<Pretty>(*inSink);
        mPretty->SetIndent(' ', 2);
    } else if (mStyle == JsonStyle::kCompact) {
        mCompact = std::make_unique<rapidjson::Writer<Sink>>(*inSink);
    }
}

void JsonWriter::Double(double v) {
    if (!std::isfinite(v)) return Null();
    Call([&](auto& w) { w.Double(v); });
}

void JsonWriter::AppendNumber(std::string& text, int64_t v, bool comma) {
    if (comma) text += ", ";
    text += std::to_string(v);
}

void JsonWriter::IntArray(std::initializer_list<int64_t> values) { IntArray(values.begin(), values.end()); }

namespace {

// Length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when the byte
// there starts none: overlong forms, surrogates and values past U+10FFFF are
// not valid.
size_t Utf8Length(const unsigned char* s, size_t n, size_t i) {
    const unsigned char c = s[i];
    if (c < 0x80) return 1;
    size_t extra;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1Fu, min = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0Fu, min = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07u, min = 0x10000;
    else return 0;
    // n - i counts the lead byte too, so a three-byte form (extra = 2) needs at least 3 bytes
    // left.
    if (n - i <= extra) return 0;
    for (size_t k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

}  // namespace

void JsonWriter::ByteString(const std::string& bytes) {
    if (!Active()) return;
    static const char kHex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    std::string text = "\"";
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        const size_t length = Utf8Length(s, n, i);
        if (length == 0) {
            text += "\\udc";
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
            ++i;
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            text += "\\u00";
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    text += '"';
    Raw(text, rapidjson::kStringType);
}

}  // namespace info
