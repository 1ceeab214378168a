// SPDX-License-Identifier: Apache-2.0
// The summary block a host would write for a file after parsing it.
#include "Info.h"

#include "MoovexAPI.h"

#include <cmath>
#include <cstdio>

namespace info {

namespace {

struct SummaryFacts {
    bool nativeVideo = false;
    bool nativeAudio = false;
    int32_t displayHeight = 0;
    uint32_t frameRate1000 = 0;
};

// round(1000 x presented frames x movie time scale / presented duration),
// the duration being in the movie time scale; 0 for an empty presentation.
uint32_t FrameRate1000(QT::IQTTrack& track, uint32_t movieTimeScale) {
    const uint64_t duration = track.GetEditDuration();
    if (duration == 0) return 0;
    const double rate = 1000.0 * track.GetEditSampleCount() * movieTimeScale / static_cast<double>(duration);
    return rate >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(std::llround(rate));
}

SummaryFacts Facts(QT::IQTMovie& movie) {
    SummaryFacts facts;
    const uint32_t count = movie.GetTrackCount();
    for (uint32_t i = 0; i < count; ++i) {
        QT::QTTrackRef track = movie.GetTrack(i);
        if (!track) continue;
        const QT::FourCC type = track->GetTrackMediaType();
        if (type == QT::kVideoMediaType && !facts.nativeVideo) {
            facts.nativeVideo = true;
            QT::QTRect bounds;
            track->GetTrackBounds(bounds);
            facts.displayHeight = bounds.bottom;
            facts.frameRate1000 = FrameRate1000(*track, movie.GetTimeScale());
        } else if (type == QT::kAudioMediaType && !facts.nativeAudio) {
            // Only the first description counts; a track without any is not
            // asked (that would violate the description index contract).
            facts.nativeAudio = track->GetSampleDescriptionCount() > 0 && track->IsAudioPCM(0);
        }
    }
    return facts;
}

}  // namespace

std::string SummaryBlockHex(bool inParsed, QT::IQTMovie* inMovie) {
    const SummaryFacts facts = inParsed && inMovie ? Facts(*inMovie) : SummaryFacts();
    std::vector<uint8_t> block;
    QT::WriteDataBlock(block, inParsed, facts.nativeVideo, facts.nativeAudio, false, facts.displayHeight,
                       facts.frameRate1000);
    std::string hex;
    for (uint8_t byte : block) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        hex += digits;
    }
    return hex;
}

}  // namespace info
