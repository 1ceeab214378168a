// SPDX-License-Identifier: Apache-2.0
#include "MetadataText.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace QT {

namespace {

// Turns the raw bytes of text fields into valid UTF-8, and packs two small number formats, a
// language code and a second count, into text. DecodeMacText picks a decoder by language: the
// table here, iconv, or an ASCII-only fallback; DecodeUnicodeText picks UTF-16 or UTF-8 by the
// leading byte order mark. The decoders write code points through AppendUtf8, which replaces
// surrogates and values out of range, and iconv's output goes through DecodeUtf8 once more. UTF-8
// is read by NextUtf8, whose callers tell a real U+FFFD from a failure by how far the position
// moved. The functions share no mutable state.
constexpr uint32_t kReplacement = 0xFFFD;

// Mac Roman, bytes 0x80..0xFF (0xDB is the euro sign, 0xF0 the Apple logo
// in the private use area, as the current mapping has them).
constexpr uint16_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Decodes one UTF-8 sequence at inBytes[ioPos]; kReplacement (advancing one
// byte) for an ill-formed one.
uint32_t NextUtf8(const uint8_t* inBytes, uint64_t inSize, uint64_t& ioPos) {
    // The caller guarantees ioPos < inSize; the lead byte is read unchecked.
    const uint8_t lead = inBytes[ioPos];
    if (lead < 0x80) {
        ++ioPos;
        return lead;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    // C0 and C1 could only begin overlong forms, and 80..BF are continuation bytes, so neither is
    // accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        ++ioPos;
        return kReplacement;
    }
    // A sequence needs extra + 1 bytes, so having only extra left is already too few. This keeps
    // the loop below inside the buffer.
    if (inSize - ioPos <= static_cast<uint64_t>(extra)) {
        ++ioPos;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const uint8_t c = inBytes[ioPos + static_cast<uint64_t>(k)];
        if ((c & 0xC0) != 0x80) {
            // Only the lead is skipped, so the bytes after it are looked at again: E2 82 41 gives
            // U+FFFD for E2, U+FFFD for the stray 82, then 'A'.
            ++ioPos;
            return kReplacement;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // min catches the overlong forms the lead byte alone does not: E0 80 80 decodes to 0, below
    // 0x800. The upper bound catches F4 90 80 80, which would be 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++ioPos;
        return kReplacement;
    }
    ioPos += static_cast<uint64_t>(extra) + 1;
    return cp;
}

// Offset of the first all-zero unit, or the whole size when there is none. Only aligned units
// count: with inUnit 2, the bytes 01 00 00 02 hold no terminator, although two zeros are adjacent.
uint64_t LengthToNul(ByteSpan inBytes, uint64_t inUnit) {
    for (uint64_t i = 0; i + inUnit <= inBytes.Size(); i += inUnit) {
        bool zero = true;
        for (uint64_t k = 0; k < inUnit; ++k) zero = zero && inBytes.Data()[i + k] == 0;
        if (zero) return i;
    }
    return inBytes.Size();
}

ByteSpan CutText(ByteSpan inBytes, bool inCutAtNul, uint64_t inUnit) {
    if (inCutAtNul) return inBytes.Sub(0, LengthToNul(inBytes, inUnit));
    // Starts from a whole number of units, so a leftover byte is dropped: 5 bytes in units of 2
    // give n = 4. Text made of zeros alone ends up empty.
    uint64_t n = inBytes.Size() - inBytes.Size() % inUnit;
    while (n >= inUnit) {
        bool zero = true;
        for (uint64_t k = 0; k < inUnit; ++k) zero = zero && inBytes.Data()[n - inUnit + k] == 0;
        if (!zero) break;
        n -= inUnit;
    }
    return inBytes.Sub(0, n);
}

// ASCII kept, every other byte replaced: a script nothing here can decode.
DecodedText AsciiOnly(ByteSpan inBytes, std::string inName) {
    DecodedText out;
    out.encoding = std::move(inName);
    for (uint64_t i = 0; i < inBytes.Size(); ++i) {
        const uint8_t c = inBytes.Data()[i];
        if (c < 0x80) {
            out.text.push_back(static_cast<char>(c));
        } else {
            // One U+FFFD for each byte, so a two-byte character of an undecoded script leaves up
            // to two of them.
            AppendUtf8(kReplacement, out.text);
            out.replaced = true;
        }
    }
    return out;
}

// The encoding of a Macintosh language code's script (the language's
// script as the Macintosh Script Manager assigns it): "" for Mac Roman,
// which is decoded here; an iconv name for the others the C library knows;
// nullptr for a script it does not know (Arabic, Hebrew, Greek, Thai,
// Indic scripts, and the Roman variants Turkish, Croatian, Romanian).
struct MacScript {
    const char* iconvName;
    const char* name;
};
// The switch handles the scripts that go to iconv; other codes fall through to the Roman list, and
// a code in neither, negative ones included, gets null pointers.
MacScript ScriptOfMacLanguage(int32_t inLanguage) {
    switch (inLanguage) {
        case 15:  // Icelandic
        case 30:  // Faroese
            return {"MAC-IS", "mac-icelandic"};
        case 24:
        case 25:
        case 26:
        case 27:
        case 28:
        case 38:
        case 39:  // Lithuanian ... Slovak
            return {"MAC-CENTRALEUROPE", "mac-centraleurope"};
        case 29:  // Sami
            return {"MAC-SAMI", "mac-sami"};
        case 11:  // Japanese
            return {"SHIFT_JIS", "shift_jis"};
        case 19:  // Traditional Chinese
            return {"BIG5", "big5"};
        case 23:  // Korean
            return {"EUC-KR", "euc-kr"};
        case 33:  // Simplified Chinese
            return {"GB2312", "gb2312"};
        case 45:  // Ukrainian
            return {"MAC-UK", "mac-ukrainian"};
        case 32:
        case 42:
        case 43:
        case 44:
        case 46:
        case 47:
        case 48:
        case 49:
        case 53:
        case 54:
        case 55:
        case 56:
        case 58:
        case 135:  // Cyrillic script
            return {"MAC-CYRILLIC", "mac-cyrillic"};
        default: break;
    }
    // Languages written in the Roman script.
    static constexpr int32_t kRoman[] = {0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   13,  16,  34,  35,  36,
                                         81,  82,  83,  88,  89,  90,  91,  92,  93,  94,  128, 129, 130, 131, 132,
                                         133, 134, 138, 139, 140, 141, 142, 144, 145, 146, 147, 149, 150};
    for (int32_t roman : kRoman)
        if (roman == inLanguage) return {"", "mac-roman"};
    // Callers must test iconvName for null before looking at its first character, since null and
    // "" mean different things.
    return {nullptr, nullptr};
}

}  // namespace

void AppendUtf8(uint32_t inCodePoint, std::string& ioText) {
    uint32_t cp = inCodePoint;
    // Done before the length is chosen, so the four-byte branch never sees more than 0x10FFFF and
    // its lead byte stays within F0..F4.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        ioText.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        ioText.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        ioText.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For example U+20AC: 0x20AC >> 12 is 2, giving E2; the next six bits are 0x02, giving 82;
        // the last six are 0x2C, giving AC.
        ioText.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        ioText.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        ioText.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        ioText.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(ByteSpan inBytes) {
    const uint8_t* s = inBytes.Data();
    for (uint64_t i = 0; i < inBytes.Size();) {
        // The start is kept because NextUtf8 returns U+FFFD both for an error, which advances one
        // byte, and for a genuine EF BF BD, which advances three.
        const uint64_t at = i;
        if (NextUtf8(s, inBytes.Size(), i) == kReplacement) {
            // A real U+FFFD in the text is three bytes long.
            if (i - at != 3) return false;
        }
    }
    return true;
}

DecodedText DecodeUtf8(ByteSpan inBytes, bool inCutAtNul) {
    const ByteSpan bytes = CutText(inBytes, inCutAtNul, 1);
    DecodedText out;
    out.encoding = "utf-8";
    out.text.reserve(bytes.Size());
    const uint8_t* s = bytes.Data();
    for (uint64_t i = 0; i < bytes.Size();) {
        const uint64_t at = i;
        const uint32_t cp = NextUtf8(s, bytes.Size(), i);
        // Same length test as in IsValidUtf8: a U+FFFD already present in the input is copied
        // without setting replaced.
        if (cp == kReplacement && i - at != 3) out.replaced = true;
        AppendUtf8(cp, out.text);
    }
    return out;
}

DecodedText DecodeUtf16(ByteSpan inBytes, bool inCutAtNul, bool inLittleEndian) {
    // Only a default: a byte order mark found below overrides what the caller asked for.
    bool little = inLittleEndian;
    ByteSpan bytes = inBytes;
    if (bytes.Size() >= 2) {
        const uint8_t b0 = bytes.Data()[0], b1 = bytes.Data()[1];
        if (b0 == 0xFE && b1 == 0xFF) {
            little = false;
            bytes = bytes.Sub(2);
        } else if (b0 == 0xFF && b1 == 0xFE) {
            little = true;
            bytes = bytes.Sub(2);
        }
    }
    DecodedText out;
    out.encoding = "utf-16";
    // A last odd byte (not a zero pad) has no unit to belong to.
    const bool odd = !inCutAtNul && bytes.Size() % 2 != 0 && bytes.Data()[bytes.Size() - 1] != 0;
    // Must come after the odd-byte test above, because without inCutAtNul this cut removes the
    // leftover byte that the test looks for.
    bytes = CutText(bytes, inCutAtNul, 2);
    auto unit = [&](uint64_t i) -> uint32_t {
        const uint8_t* p = bytes.Data() + i;
        return little ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : static_cast<uint32_t>((p[0] << 8) | p[1]);
    };
    // Still needed after the cut: with inCutAtNul and no zero unit, CutText returns the full size,
    // which can be odd, and unit() would read past the end.
    const uint64_t n = bytes.Size() / 2 * 2;
    for (uint64_t i = 0; i < n; i += 2) {
        const uint32_t u = unit(i);
        // A high surrogate can only be paired when another whole unit follows it.
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For example D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives
                // U+1F600.
                AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out.text);
                // Steps over the low surrogate; the loop's own increment then steps over the high
                // one.
                i += 2;
                continue;
            }
        }
        // Reached by a lone low surrogate or a high one without its partner. The unit after it is
        // not consumed, so D83D 0041 gives U+FFFD and then 'A'.
        if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(kReplacement, out.text);
            out.replaced = true;
            continue;
        }
        AppendUtf8(u, out.text);
    }
    if (odd) {
        AppendUtf8(kReplacement, out.text);
        out.replaced = true;
    }
    return out;
}

DecodedText DecodeWithIconv(ByteSpan inBytes, const char* inIconvName, const char* inName) {
    iconv_t cd = iconv_open("UTF-8", inIconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(inBytes, inName);
    DecodedText out;
    out.encoding = inName;
    // iconv takes a pointer to non-const input, hence the copy.
    std::vector<char> input(inBytes.Data(), inBytes.Data() + inBytes.Size());
    char* in = input.data();
    size_t inLeft = input.size();
    std::string converted;
    char buffer[1024];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        // Appended before the result is examined, because iconv may have converted part of the
        // input before it stopped with an error.
        converted.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1)) continue;
        // The output buffer is full. iconv has already moved in and inLeft past what it converted,
        // so the next pass resumes there with an empty buffer.
        if (errno == E2BIG) continue;
        // An invalid sequence (EILSEQ), or one cut at the end (EINVAL): one
        // byte becomes U+FFFD and conversion goes on after it.
        AppendUtf8(kReplacement, converted);
        out.replaced = true;
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    }
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    // A call without input but with an output buffer makes iconv write out whatever it still holds
    // back; without it the end of the text could be lost.
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    converted.append(buffer, static_cast<size_t>(o - buffer));
    iconv_close(cd);
    // What iconv writes is UTF-8; checked all the same, so nothing else leaves.
    DecodedText checked = DecodeUtf8(ByteSpan(reinterpret_cast<const uint8_t*>(converted.data()), converted.size()));
    // Only the text is taken, as checked.encoding says "utf-8" and not inName. DecodeUtf8 runs
    // with its default here, so trailing zero bytes are dropped too, while the Mac Roman loop in
    // DecodeMacText keeps them.
    out.text = std::move(checked.text);
    out.replaced = out.replaced || checked.replaced;
    return out;
}

DecodedText DecodeMacText(ByteSpan inBytes, int32_t inMacLanguage) {
    const MacScript script = ScriptOfMacLanguage(inMacLanguage);
    if (!script.iconvName) return AsciiOnly(inBytes, "mac-language-" + std::to_string(inMacLanguage));
    if (*script.iconvName) return DecodeWithIconv(inBytes, script.iconvName, script.name);
    DecodedText out;
    out.encoding = script.name;
    out.text.reserve(inBytes.Size());
    for (uint64_t i = 0; i < inBytes.Size(); ++i) {
        const uint8_t c = inBytes.Data()[i];
        // The table covers all 128 high bytes, so nothing is ever replaced on this path. For
        // example 0x80 takes entry 0, U+00C4.
        AppendUtf8(c < 0x80 ? c : kMacRoman[c - 0x80], out.text);
    }
    return out;
}

DecodedText DecodeUnicodeText(ByteSpan inBytes, bool inCutAtNul) {
    // FE and FF never occur in well-formed UTF-8, so the test cannot misroute valid UTF-8. The
    // mark is left in place for DecodeUtf16, which reads the byte order from it and removes it.
    if (inBytes.Size() >= 2 && ((inBytes.Data()[0] == 0xFE && inBytes.Data()[1] == 0xFF) ||
                                (inBytes.Data()[0] == 0xFF && inBytes.Data()[1] == 0xFE)))
        return DecodeUtf16(inBytes, inCutAtNul);
    return DecodeUtf8(inBytes, inCutAtNul);
}

std::string PackedLanguage(uint16_t inLanguage) {
    // The top bit is not part of the three letters, so it is ignored whether set or not.
    const uint16_t value = inLanguage & 0x7FFF;
    if (value < 0x400 || value == 0x7FFF) return std::string();
    std::string code;
    for (int k = 0; k < 3; ++k) {
        // Shifts of 10, 5 and 0 take the letters from first to last. For example 0x15C7 gives 5,
        // 14 and 7, which is "eng".
        const int letter = (value >> (10 - 5 * k)) & 0x1F;
        // Five bits can hold 0 and 27..31, which are no letters; one of them discards the whole
        // code rather than giving part of it.
        if (letter < 1 || letter > 26) return std::string();
        code.push_back(static_cast<char>(0x60 + letter));
    }
    return code;
}

std::string DateFrom1904(uint64_t inSeconds) {
    if (inSeconds == 0) return std::string();
    // Days from 1904-01-01 to 1970-01-01: 66 years, 17 of them leap years.
    constexpr int64_t kEpochDays = 24107;
    const uint64_t days1904 = inSeconds / 86400;
    const uint64_t rest = inSeconds % 86400;
    // Civil date from days since 1970 (Howard Hinnant's algorithm), in 64 bits.
    const int64_t z = static_cast<int64_t>(days1904) - kEpochDays + 719468;
    // Years are counted from 1 March here, so a leap day is the last day of its year, and in eras
    // of 400 years, which are 146097 days each.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index from March = 0, so January is 10 and February 11.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the previous March. For example
    // 2082844800 seconds are 24107 days: year 1969, doy 306, mp 10, so day 1 of month 1, and the
    // year becomes 1970.
    if (month <= 2) ++year;
    char text[96];  // room for any 64-bit field the compiler can imagine, so no truncation
    // %04 is a minimum width: a year past 9999 is written with all its digits, so the result is
    // not always 20 characters long.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<unsigned long long>(rest / 3600), static_cast<unsigned long long>(rest / 60 % 60),
                  static_cast<unsigned long long>(rest % 60));
    return text;
}

}  // namespace QT
