// SPDX-License-Identifier: Apache-2.0
// Timecode text: a frame number as HH:MM:SS:FF, the way a timecode track
// labels its frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace info {

// "HH:MM:SS:FF" for frame inFrameNumber counted at inFramesPerSecond (the
// timecode description's number of frames), or "HH:MM:SS;FF" with
// inDropFrame. Drop-frame counting skips the labels 0 and 1 of every minute
// except each tenth minute at 30 frames per second (29.97 video), scaled for
// other multiples of 30 (0 to 3 at 60, for 59.94); at a rate that is no
// multiple of 30 no labels are skipped, only the ';' is written. Hours wrap
// at 24, so a negative frame number counts back from midnight (-1 is the last
// frame of 23:59:59). Nullopt for 0 frames per second.
std::optional<std::string> FormatTimecode(int64_t inFrameNumber, uint32_t inFramesPerSecond, bool inDropFrame);

}  // namespace info
