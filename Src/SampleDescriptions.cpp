// SPDX-License-Identifier: Apache-2.0
// The sample descriptions of each track, found once per store.
#include "SampleDescriptions.h"

#include "QTMooVAtom.h"

#include <mutex>
#include <utility>

namespace QT {

int32_t DeclaredSampleDescriptionCount(ByteSpan inMoov, const uint8_t* inStsd) {
    return AtomView(inMoov, inStsd).Bytes().I32Or(12, 0);
}

std::vector<uint32_t> WalkSampleDescriptions(ByteSpan inMoov, const uint8_t* inStsd) {
    std::vector<uint32_t> offsets;
    const AtomView stsd(inMoov, inStsd);
    const int32_t declared = DeclaredSampleDescriptionCount(inMoov, inStsd);
    const ByteSpan body = stsd.Body();
    uint64_t pos = 16;
    for (int32_t i = 0; i < declared; ++i) {
        const int32_t size = body.I32Or(pos, 0);
        if (size < 8 || !body.Has(pos, static_cast<uint32_t>(size))) break;
        offsets.push_back(static_cast<uint32_t>(body.PointerAt(pos) - inMoov.Data()));  // moov bytes < 2^32
        pos += static_cast<uint32_t>(size);
    }
    return offsets;
}

// One walk per track, on the first question about any of them: O(stsd
// bytes) for the whole movie, after which each lookup is an index.
const std::vector<uint32_t>& QTMooVAtom::SampleDescriptionOffsets(uint64_t inTrackIndex) const {
    std::call_once(mDescriptionsOnce, [this] {
        const ByteSpan moov(GetMoovData(), mMoovSize);
        // Built aside and moved in: an allocation failure leaves the member
        // empty, and call_once lets the next question try again.
        std::vector<std::vector<uint32_t>> offsets;
        offsets.reserve(mTracks.size());
        for (const TrackAtoms& track : mTracks) offsets.push_back(WalkSampleDescriptions(moov, track.stsd));
        mDescriptionOffsets = std::move(offsets);
    });
    static const std::vector<uint32_t> kNone;
    return inTrackIndex < mDescriptionOffsets.size() ? mDescriptionOffsets[inTrackIndex] : kNone;
}

}  // namespace QT
