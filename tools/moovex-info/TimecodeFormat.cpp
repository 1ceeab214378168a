// SPDX-License-Identifier: Apache-2.0
#include "TimecodeFormat.h"

#include <cstdio>

namespace info {

std::optional<std::string> FormatTimecode(int64_t inFrameNumber, uint32_t inFramesPerSecond, bool inDropFrame) {
    if (inFramesPerSecond == 0) return std::nullopt;
    const uint64_t fps = inFramesPerSecond;
    const uint64_t dropped = inDropFrame && fps % 30 == 0 ? fps / 15 : 0;  // labels skipped per minute
    const uint64_t perMinute = fps * 60;                                   // labels in a minute
    const uint64_t perTenMinutes = perMinute * 10 - 9 * dropped;           // frames in ten minutes
    const int64_t perDay = static_cast<int64_t>(perTenMinutes * 6 * 24);

    int64_t inDay = inFrameNumber % perDay;
    if (inDay < 0) inDay += perDay;
    const uint64_t frame = static_cast<uint64_t>(inDay);

    // Ten-minute blocks hold the same number of frames: the first minute of a
    // block keeps all its labels, the nine after it lose their first ones.
    const uint64_t block = frame / perTenMinutes;
    uint64_t inBlock = frame % perTenMinutes;
    uint64_t minute = 0;
    if (inBlock >= perMinute) {
        inBlock -= perMinute;
        minute = 1 + inBlock / (perMinute - dropped);
        inBlock = inBlock % (perMinute - dropped) + dropped;
    }
    // The label, counted as if no label were skipped.
    const uint64_t label = (block * 10 + minute) * perMinute + inBlock;

    char text[96];
    std::snprintf(
        text, sizeof text, "%02llu:%02llu:%02llu%c%02llu", static_cast<unsigned long long>(label / (perMinute * 60)),
        static_cast<unsigned long long>(label / perMinute % 60), static_cast<unsigned long long>(label / fps % 60),
        inDropFrame ? ';' : ':', static_cast<unsigned long long>(label % fps));
    return std::string(text);
}

}  // namespace info
