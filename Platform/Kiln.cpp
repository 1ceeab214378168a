// SPDX-License-Identifier: Apache-2.0
// Foundation library services: exceptions, the allocator and string
// conversion. Files are in File.cpp.
#include "Kiln.h"

#include <cstdlib>
#include <new>

namespace Kiln {

// Implements the exception texts, a malloc-backed allocator and conversion between byte strings
// and UTF-16. MakeString and FromUTF8 share one strict UTF-8 decoder and differ in what they do
// when it fails: the first reinterprets the whole string, the second escapes a single byte and
// goes on. ToUTF8 reverses those escapes.
Exception::Exception() = default;
Exception::~Exception() = default;
const char* Exception::what() const noexcept { return "Kiln::Exception"; }

NullInterfaceException::~NullInterfaceException() = default;
const char* NullInterfaceException::what() const noexcept { return "A NULL interface pointer has been dereferenced."; }

// malloc(0) may return null, so at least one byte is requested and null means only that memory ran
// out.
void* Allocator::Allocate(size_t inSize) { return std::malloc(inSize == 0 ? 1 : inSize); }
void Allocator::Dispose(void* inBlock, size_t /*inSize*/) { std::free(inBlock); }

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i,
// or returns -1 for an invalid sequence (overlong forms, surrogates and
// values above U+10FFFF are invalid).
long DecodeUTF8(const unsigned char* s, size_t n, size_t& i) {
    unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra;
    long cp;
    // The smallest code point that needs this length; C0 80 decodes to 0, below 0x80, and is
    // rejected as overlong.
    long min;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    // n - i includes the lead byte: E2 82 at the end of the string leaves 2 bytes where 3 are
    // needed. Callers keep i below n, so the subtraction cannot wrap.
    if (n - i <= static_cast<size_t>(extra)) return -1;
    for (int k = 1; k <= extra; ++k) {
        unsigned char cc = s[i + k];
        if ((cc & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    // Only a success moves i; after -1 it still points at the lead byte, which FromUTF8 relies on.
    i += extra + 1;
    return cp;
}

void AppendUTF16(UniString& out, long cp) {
    if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give
        // DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

bool DecodeAllUTF8(const unsigned char* s, size_t n, UniString& out) {
    size_t i = 0;
    while (i < n) {
        long cp = DecodeUTF8(s, n, i);
        if (cp < 0) return false;
        AppendUTF16(out, cp);
    }
    return true;
}

}  // namespace

UniString MakeString(const char* inBytes) {
    UniString out;
    if (!inBytes) return out;
    const auto* s = reinterpret_cast<const unsigned char*>(inBytes);
    size_t n = std::strlen(inBytes);
    if (DecodeAllUTF8(s, n, out)) return out;
    // Drops what was decoded before the bad sequence, so the two readings never mix: 41 E9 becomes
    // U+0041 U+00E9.
    out.clear();
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char16_t>(s[i]));
    return out;
}

UniString FromUTF8(const std::string& inString) {
    UniString out;
    const auto* s = reinterpret_cast<const unsigned char*>(inString.data());
    size_t n = inString.size();
    size_t i = 0;
    while (i < n) {
        long cp = DecodeUTF8(s, n, i);
        if (cp < 0) {
            // ASCII always decodes, so s[i] is at least 0x80 here; E9 becomes U+DCE9. Only this
            // byte is consumed, and the next one is tried as a new lead.
            cp = 0xDC00 + s[i];  // the escape of a byte that is not UTF-8 (0x80..0xFF)
            ++i;
        }
        AppendUTF16(out, cp);
    }
    return out;
}

std::string ToUTF8(const UniString& inString) {
    std::string out;
    for (size_t i = 0; i < inString.size(); ++i) {
        uint32_t cp = inString[i];
        // Pairs must be tested before escapes: in D83D DC80 the second unit belongs to a character
        // and is not an escaped byte 0x80.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < inString.size() && inString[i + 1] >= 0xDC00 &&
            inString[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (inString[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));  // an escaped byte, as it was
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace Kiln
