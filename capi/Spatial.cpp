// SPDX-License-Identifier: Apache-2.0
// Spatial and stereo video and Dolby Vision configuration in the C
// interface, over IQTTrackStructure.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTTrackStructure.h"

#include <cstring>

using namespace moovex_capi;

namespace {

// Copies the spatial video and Dolby Vision settings of one track description into flat C structs.
// Both queries first check the track and the description index here, then ask the track for its
// IQTTrackStructure companion, and copy fields only once that has answered with success. Flags
// leave as 0 or 1, and nothing is kept between calls.
bool Usable(const moovex_track* inTrack, int32_t inDescription) {
    // The sign is tested before the cast, so a negative index never reaches the unsigned
    // comparison. A track with 2 descriptions accepts 0 and 1.
    return inTrack && inTrack->track && inDescription >= 0 &&
           static_cast<uint32_t>(inDescription) < inTrack->descriptionCount;
}

}  // namespace

extern "C" {

moovex_status moovex_track_spatial_video(const moovex_track* inTrack, int32_t inDescription,
                                         moovex_spatial_video* outSpatial) {
    if (!Usable(inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outSpatial, [&](moovex_spatial_video& c) {
        QT::QTTrackStructureRef structure(inTrack->track);
        // A track without the companion interface is reported as unsupported, apart from one whose
        // settings could not be read.
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::SpatialVideo v;
        const int32_t result = structure->GetSpatialVideo(inDescription, v);
        if (result != QT::kSuccess) return FromResult(result);
        c.projection = v.projection;
        c.pose_yaw = v.poseYaw;
        c.pose_pitch = v.posePitch;
        c.pose_roll = v.poseRoll;
        // The length is that of the C array, so the source array has to keep the same element type
        // and count.
        std::memcpy(c.equi_bounds, v.equiBounds, sizeof c.equi_bounds);
        c.cubemap_layout = v.cubemapLayout;
        c.cubemap_padding = v.cubemapPadding;
        c.baseline = v.baseline;
        c.disparity_adjustment = v.disparityAdjustment;
        c.projection_kind = v.projectionKind;
        c.horizontal_field_of_view = v.horizontalFieldOfView;
        c.view_extension = v.viewExtension;
        c.view_extension_size = v.viewExtensionSize;
        c.has_stereo_3d = v.hasStereo3D ? 1 : 0;
        c.stereo_mode = v.stereoMode;
        c.has_spherical = v.hasSpherical ? 1 : 0;
        c.has_view_extension = v.hasViewExtension ? 1 : 0;
        c.has_stereo_views = v.hasStereoViews ? 1 : 0;
        c.has_left_eye = v.hasLeftEye ? 1 : 0;
        c.has_right_eye = v.hasRightEye ? 1 : 0;
        c.eye_views_reversed = v.eyeViewsReversed ? 1 : 0;
        c.hero_eye = v.heroEye;
        // The values above are copied whatever these flags say, so a caller has to read the flag
        // before relying on the value.
        c.has_baseline = v.hasBaseline ? 1 : 0;
        c.has_disparity_adjustment = v.hasDisparityAdjustment ? 1 : 0;
        c.has_horizontal_field_of_view = v.hasHorizontalFieldOfView ? 1 : 0;
        // Leaves room for the terminator. In a field of 8 bytes a name of 7 characters fits whole,
        // while one of 10 is cut to 7 and ends at index 7. A cut name still returns MOOVEX_OK.
        const size_t n =
            v.metadataSource.size() < sizeof c.metadata_source ? v.metadataSource.size() : sizeof c.metadata_source - 1;
        std::memcpy(c.metadata_source, v.metadataSource.data(), n);
        c.metadata_source[n] = '\0';
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_dolby_vision(const moovex_track* inTrack, int32_t inDescription,
                                        moovex_dolby_vision* outConfig) {
    if (!Usable(inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outConfig, [&](moovex_dolby_vision& c) {
        QT::QTTrackStructureRef structure(inTrack->track);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::DolbyVisionConfig d;
        const int32_t result = structure->GetDolbyVisionConfig(inDescription, d);
        // Returning before the copies keeps a half-read configuration out of the C struct.
        if (result != QT::kSuccess) return FromResult(result);
        c.type = d.type;
        c.version_major = d.versionMajor;
        c.version_minor = d.versionMinor;
        c.profile = d.profile;
        c.level = d.level;
        c.rpu_present = d.rpuPresent ? 1 : 0;
        c.el_present = d.elPresent ? 1 : 0;
        c.bl_present = d.blPresent ? 1 : 0;
        c.bl_signal_compatibility_id = d.blSignalCompatibilityId;
        return MOOVEX_OK;
    });
}

}  // extern "C"
