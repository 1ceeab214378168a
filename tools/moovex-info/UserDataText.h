// SPDX-License-Identifier: Apache-2.0
// The text in a user data item, when it holds text: what ffprobe and
// MediaInfo print as a movie's title or comment. The library decodes it
// (IQTMovieFacts, IQTTrackFacts); the tool only lists it.
#pragma once

#include <string>

namespace info {

struct UserDataText {
    std::string type;      // the item's type, or an ilst item's key inside 'meta'
    std::string text;      // UTF-8, always valid
    std::string language;  // "eng", "mac 0", or empty when the item has none
};

}  // namespace info
