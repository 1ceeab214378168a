// SPDX-License-Identifier: Apache-2.0
#include "Info.h"

namespace info {

// Turns each byte of the code, highest first, into one UTF-8 character, so 0xA9737772 gives the
// five bytes C2 A9 73 77 72.
std::string FourCCString(uint32_t code) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned c = (code >> shift) & 0xFF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace info
