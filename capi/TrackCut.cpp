// SPDX-License-Identifier: Apache-2.0
// Whether the file was cut inside a track's data, over IQTTrackCut.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTTrackCut.h"

using namespace moovex_capi;

static_assert(sizeof(moovex_track_cut_info) == 32, "moovex_track_cut_info layout");

extern "C" moovex_status moovex_track_get_cut(const moovex_track* inTrack, moovex_track_cut_info* outCut) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outCut, [&](moovex_track_cut_info& out) {
        QT::QTTrackCutRef cut(inTrack->track);
        if (!cut) return MOOVEX_ERR_UNSUPPORTED;
        QT::TrackCut c;
        const moovex_status status = FromResult(cut->GetTrackCut(c));
        out.file_length = c.fileLength;
        out.first_sample_outside = c.firstSampleOutside;
        out.samples_outside = c.samplesOutside;
        out.cut = c.cut ? 1 : 0;
        return status;
    });
}
