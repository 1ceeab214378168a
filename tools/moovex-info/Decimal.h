// SPDX-License-Identifier: Apache-2.0
// Decimal digits of integers, for the long lists moovex-info writes by hand
// (millions of rows of file offsets, sizes and times). Inline, so that a
// row's numbers are made without a call each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace info {

// The number of decimal digits of v (1 for 0).
inline unsigned DecimalDigits(uint64_t v) {
    static constexpr uint64_t kPowers[20] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull,
                                             100000000000000000ull,
                                             1000000000000000000ull,
                                             10000000000000000000ull};
    // 1233 / 4096 is just above log10(2): t is the digit count of 2^bits
    // less one, and v has t or t + 1 digits.
    const unsigned bits = 64u - static_cast<unsigned>(__builtin_clzll(v | 1));
    const unsigned t = (bits * 1233u) >> 12;
    return t + (v >= kPowers[t]) + (v == 0);
}

// Writes the digits of v at p (at most 20) and returns their end. The
// digits are made two at a time from the last, into their places.
inline char* AppendDecimal(char* p, uint64_t v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const end = p + DecimalDigits(v);
    char* q = end;
    while (v >= 100) {
        const auto pair = static_cast<size_t>(v % 100);
        v /= 100;
        q -= 2;
        std::memcpy(q, kPairs + 2 * pair, 2);
    }
    if (v >= 10) std::memcpy(q - 2, kPairs + 2 * v, 2);
    else q[-1] = static_cast<char>('0' + v);
    return end;
}

// A signed value: '-' and the digits of its magnitude.
inline char* AppendSignedDecimal(char* p, int64_t v) {
    if (v >= 0) return AppendDecimal(p, static_cast<uint64_t>(v));
    *p++ = '-';
    return AppendDecimal(p, 0 - static_cast<uint64_t>(v));
}

}  // namespace info
