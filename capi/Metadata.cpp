// SPDX-License-Identifier: Apache-2.0
// Telemetry and timed metadata tracks in the C interface, over
// IQTTrackStructure.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTTrackStructure.h"

#include <cstring>

using namespace moovex_capi;

namespace {}  // namespace

extern "C" {

moovex_status moovex_track_timed_metadata_kind(const moovex_track* inTrack, uint32_t* outKind) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outKind, [&](uint32_t& kind) {
        // The structure interface is requested from the track on each call, as the handle keeps no
        // reference to it. An empty reference means the track does not answer it.
        QT::QTTrackStructureRef structure(inTrack->track);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        kind = structure->GetTimedMetadataKind();
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_timed_metadata_keys(const moovex_track* inTrack, int32_t inDescription,
                                               moovex_timed_metadata_key* outKeys, size_t inCapacity,
                                               size_t* outCount) {
    // A null outKeys is accepted with capacity 0, which lets a caller ask for the count alone.
    if (!inTrack || !inTrack->track || !outCount || (!outKeys && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    if (inDescription < 0 || static_cast<uint32_t>(inDescription) >= inTrack->descriptionCount)
        return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::QTTrackStructureRef structure(inTrack->track);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::TimedMetadataKeyList keys;
        const int32_t result = structure->GetTimedMetadataKeys(inDescription, keys);
        if (result != QT::kSuccess) return FromResult(result);
        *outCount = keys.size();
        // Copies as many keys as fit, while outCount already holds the full number. With 5 keys
        // and room for 3, the first 3 are written, the count is 5 and the status is
        // MOOVEX_ERR_BUFFER_TOO_SMALL. With no keys at all, capacity 0 is enough for MOOVEX_OK.
        const size_t n = keys.size() < inCapacity ? keys.size() : inCapacity;
        for (size_t i = 0; i < n; ++i) {
            // Starts from zero, so a member that is not set below does not carry stray bytes to
            // the caller.
            moovex_timed_metadata_key k{};
            k.local_id = keys[i].localId;
            k.key_namespace = keys[i].keyNamespace;
            k.data_type_namespace = keys[i].dataTypeNamespace;
            k.data_type = keys[i].dataType;
            k.has_data_type = keys[i].hasDataType ? 1 : 0;
            CopyField(keys[i].keyValue, k.key_value);
            CopyField(keys[i].locale, k.locale);
            outKeys[i] = k;
        }
        return n == keys.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
    });
}

}  // extern "C"
