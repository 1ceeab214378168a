// SPDX-License-Identifier: Apache-2.0
// The text in a user data item, when it holds text: what ffprobe and
// MediaInfo print as a movie's title or comment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace info {

struct UserDataText {
    std::string type;      // the item's type, or an ilst item's type inside 'meta'
    std::string text;      // UTF-8
    std::string language;  // "eng", "mac 0", or empty when the item has none
};

// The texts of one item's payload: one for a QuickTime international text
// item (a type beginning with 0xA9: 16-bit length, 16-bit language, text;
// the first such string), one for a 'name' item (the bytes are the text),
// one per text value of a 'meta' item's 'ilst'. Empty for anything else.
std::vector<UserDataText> DecodeUserDataText(uint32_t inType, const uint8_t* inData, uint64_t inSize);

}  // namespace info
