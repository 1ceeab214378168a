// SPDX-License-Identifier: Apache-2.0
// Text of metadata items as UTF-8 that is always valid. Each decoder turns
// bytes that are not valid in their encoding into U+FFFD (and says so), so
// no invalid byte is ever copied through to a host or a JSON document.
//
// Encodings met in movie files:
//   - UTF-8 (ISO-language QuickTime text, ilst well-known type 1, 3GPP);
//   - UTF-16 (ilst type 2 big-endian; QuickTime and 3GPP text after a byte
//     order mark); unpaired surrogates become U+FFFD;
//   - the script of a Macintosh language code (QuickTime text whose
//     language is below 0x400): Mac Roman from the table here, the other
//     scripts through iconv where the C library knows them; a script it
//     does not know keeps its ASCII bytes and replaces the others;
//   - Shift JIS (ilst type 3), through iconv.
#pragma once

#include "ByteSpan.h"

#include <cstdint>
#include <string>

namespace QT {

struct DecodedText {
    std::string text;       // valid UTF-8
    bool replaced = false;  // some bytes were not valid and became U+FFFD
    std::string encoding;   // "utf-8", "utf-16", "mac-roman", ...
};

// Appends code point inCodePoint as UTF-8 (U+FFFD for a surrogate or a
// value past U+10FFFF).
void AppendUtf8(uint32_t inCodePoint, std::string& ioText);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsValidUtf8(ByteSpan inBytes);

// inCutAtNul: the text ends at its first zero byte (zero unit for UTF-16);
// otherwise trailing zeros are dropped.
DecodedText DecodeUtf8(ByteSpan inBytes, bool inCutAtNul = false);
// UTF-16 in the order of a leading byte order mark (which is dropped), else
// big-endian unless inLittleEndian.
DecodedText DecodeUtf16(ByteSpan inBytes, bool inCutAtNul = false, bool inLittleEndian = false);
// Text in the script of Macintosh language code inMacLanguage.
DecodedText DecodeMacText(ByteSpan inBytes, int32_t inMacLanguage);
// Text in an encoding iconv names ("SHIFT_JIS"); inName is what the result
// calls it. Without iconv's support: ASCII kept, other bytes replaced.
DecodedText DecodeWithIconv(ByteSpan inBytes, const char* inIconvName, const char* inName);
// UTF-16 after a byte order mark, else UTF-8: the text of 3GPP items and of
// QuickTime text items with an ISO language.
DecodedText DecodeUnicodeText(ByteSpan inBytes, bool inCutAtNul);

// The packed ISO 639-2/T code of a 16-bit language field ("eng"): three
// 5-bit letters + 0x60; "" below 0x400, for 0x7FFF ("und" is kept), and for
// letters outside a..z. inPadBit: the field's top bit is padding (3GPP, mdhd).
std::string PackedLanguage(uint16_t inLanguage);

// Seconds since 1904-01-01 as "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string DateFrom1904(uint64_t inSeconds);

}  // namespace QT
