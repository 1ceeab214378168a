// SPDX-License-Identifier: Apache-2.0
// The movie, its tracks and their fields, sample descriptions, timecode and
// user data. Each function checks what the C++ interfaces would report as a
// contract violation (an index out of range, a query for another media type)
// and answers with a status instead, then calls the interface.
#include "CallGuard.h"
#include "Handles.h"

#include <cstring>

using namespace moovex_capi;

namespace {

// The first free argument check of every track query.
bool IsUsable(const moovex_track* inTrack) { return inTrack && inTrack->track; }

// A sample description index the track holds (IQTTrack counts from 0; a
// negative index or one at or past the count is refused here).
bool HoldsDescription(const moovex_track& inTrack, int32_t inIndex) {
    // The sign is tested before the cast, so a negative index is never compared as a large
    // unsigned number. With a count of 2, indexes 0 and 1 pass while -1 and 2 are refused. The
    // count is the one stored when the track handle was made.
    return inIndex >= 0 && static_cast<uint32_t>(inIndex) < inTrack.descriptionCount;
}

moovex_status CopyUserData(const QT::BinaryData& inData, void* outBuffer, uint64_t inCapacity, uint64_t* outSize) {
    return CopyBytes(inData.Data(), inData.Size(), outBuffer, inCapacity, outSize);
}

// Taking the array by reference fixes its size at 128, so sizeof outName is the field's size and
// not a pointer's. That leaves room for at most 127 bytes of text and the NUL.
void CopyName(const QT::UniString& inName, char (&outName)[128]) {
    // The conversion comes first because the limit below counts UTF-8 bytes, not characters.
    const std::string utf8 = Kiln::ToUTF8(inName);
    // Cut at a character boundary so the field stays valid UTF-8.
    size_t n = utf8.size() < sizeof outName ? utf8.size() : sizeof outName - 1;
    // Runs only when text is dropped. For 130 bytes n starts at 127. If a three-byte character
    // occupies bytes 126 to 128, byte 127 is a continuation byte, so n steps back to the lead byte
    // at 126. Bytes 0 to 125 are kept and the NUL goes to 126.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(outName, utf8.data(), n);
    outName[n] = '\0';
}

moovex_extension_atom ToC(const QT::ExtensionAtom& inAtom) {
    moovex_extension_atom atom{};
    // Zeroed first, then filled member by member, because the C struct and the C++ one are
    // separate types. The data member is assigned as it stands, without copying the bytes it
    // refers to.
    atom.data = inAtom.data;
    atom.size = inAtom.size;
    atom.description_offset = inAtom.descriptionOffset;
    atom.type = inAtom.type;
    atom.container = inAtom.container;
    return atom;
}

}  // namespace

extern "C" {

// ---- The movie

moovex_status moovex_movie_get_fields(const moovex_movie* inMovie, moovex_movie_fields* outFields) {
    // Both the handle and the reference inside it are tested, since the lambda dereferences the
    // movie without another check.
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outFields, [&](moovex_movie_fields& fields) {
        QT::IQTMovie& movie = *inMovie->movie;
        fields.time_scale = movie.GetTimeScale();
        fields.duration = movie.GetDuration();
        fields.poster_time = movie.GetPosterTime();
        fields.track_count = movie.GetTrackCount();
        fields.moov_size = movie.GetMoovSize();
        QT::QTRect bounds;
        movie.GetBounds(bounds);
        // The values are matched to members by position, so they must follow the order left, top,
        // right, bottom in which moovex_rect declares them.
        fields.bounds = moovex_rect{bounds.left, bounds.top, bounds.right, bounds.bottom};
        fields.user_data_count = movie.GetUserDataCount();
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_get_header(const moovex_movie* inMovie, moovex_movie_header* outHeader) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    // The info interface is optional, so a movie without it gives MOOVEX_ERR_UNSUPPORTED. A null
    // outHeader still counts as an argument error first, whether or not the interface is there.
    if (!inMovie->info) return outHeader ? MOOVEX_ERR_UNSUPPORTED : MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outHeader, [&](moovex_movie_header& header) {
        QT::MovieHeaderInfo info;
        const int32_t result = inMovie->info->GetMovieHeader(info);
        // The header is filled from info only after success, so no field is taken from a query
        // that failed.
        if (result != QT::kSuccess) return FromResult(result);
        header.creation_time = info.creationTime;
        header.modification_time = info.modificationTime;
        header.duration = info.duration;
        header.time_scale = info.timeScale;
        header.preferred_rate = info.preferredRate;
        header.poster_time = info.posterTime;
        header.next_track_id = info.nextTrackId;
        header.preferred_volume = info.preferredVolume;
        header.version = info.version;
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_get_fragment_info(const moovex_movie* inMovie, moovex_fragment_info* outInfo) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    // Keeps the same precedence as moovex_movie_get_header: a null output is reported before the
    // absent interface.
    if (!inMovie->info) return outInfo ? MOOVEX_ERR_UNSUPPORTED : MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outInfo, [&](moovex_fragment_info& fragments) {
        QT::FragmentInfo info;
        const int32_t result = inMovie->info->GetFragmentInfo(info);
        if (result != QT::kSuccess) return FromResult(result);
        fragments.fragment_duration = info.fragmentDuration;
        fragments.fragment_bytes = info.fragmentBytes;
        fragments.fragment_count = info.fragmentCount;
        // The C struct carries its flags as numbers, so each bool is written as exactly 1 or 0.
        fragments.fragmented = info.fragmented ? 1 : 0;
        fragments.damaged = info.damaged ? 1 : 0;
        fragments.limit_reached = info.limitReached ? 1 : 0;
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_user_data(const moovex_movie* inMovie, uint32_t inIndex, uint32_t* outType, void* outBuffer,
                                     uint64_t inCapacity, uint64_t* outSize) {
    // A null buffer is allowed only together with a capacity of 0. outType and outSize are both
    // required.
    if (!inMovie || !inMovie->movie || !outType || !outSize || (!outBuffer && inCapacity != 0))
        return MOOVEX_ERR_ARGUMENT;
    // data and type live outside the guarded call because they are needed after it, for the type
    // output and the copy.
    QT::BinaryData data;
    uint32_t type = 0;
    const moovex_status status = Guarded([&] {
        // The index is checked against the current count before GetUserData, which the interface
        // expects to be called with an index in range. With 3 items, index 2 is the last one
        // accepted.
        if (inIndex >= inMovie->movie->GetUserDataCount()) return MOOVEX_ERR_ARGUMENT;
        inMovie->movie->GetUserData(inIndex, data, type);
        return MOOVEX_OK;
    });
    // Past this point the item has been fetched. outType is set before the copy is tried, so the
    // caller learns the type whatever status the copy returns.
    if (status != MOOVEX_OK) return status;
    *outType = type;
    return CopyUserData(data, outBuffer, inCapacity, outSize);
}

moovex_status moovex_movie_find_user_data(const moovex_movie* inMovie, uint32_t inType, void* outBuffer,
                                          uint64_t inCapacity, uint64_t* outSize) {
    if (!inMovie || !inMovie->movie || !outSize || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::BinaryData data;
        // The lookup is by type, so unlike moovex_movie_user_data there is no index to check, and
        // a type without a match is an ordinary result with its own status.
        if (!inMovie->movie->FindUserData(inType, data)) return MOOVEX_ERR_NOT_FOUND;
        // Only items with a payload are found, so an empty copy is a copy
        // that could not be made.
        if (data.IsEmpty()) return MOOVEX_ERR_OUT_OF_MEMORY;
        return CopyUserData(data, outBuffer, inCapacity, outSize);
    });
}

// ---- Tracks

moovex_status moovex_movie_track(const moovex_movie* inMovie, uint32_t inIndex, moovex_track** outTrack) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTrack, [&](std::unique_ptr<moovex_track>& out) {
        // Tested inside the guarded call because the count comes from the movie itself.
        if (inIndex >= inMovie->movie->GetTrackCount()) return MOOVEX_ERR_ARGUMENT;
        auto track = std::make_unique<moovex_track>();
        track->track = inMovie->movie->GetTrack(inIndex);
        // Every handle given out holds a track. The queries test for it again through IsUsable.
        if (!track->track) return MOOVEX_ERR_INTERNAL;
        // May stay empty without failing the call. The functions that depend on it answer
        // MOOVEX_ERR_UNSUPPORTED, and the others work without it.
        track->info = QT::QTTrackInfoRef(track->track);
        // The media type and the description count are read once here, and later argument checks
        // use these stored values instead of asking the track again. moovSize is stored too,
        // because the track handle keeps no reference to the movie.
        track->mediaType = track->track->GetTrackMediaType();
        track->descriptionCount = track->track->GetSampleDescriptionCount();
        track->moovSize = inMovie->movie->GetMoovSize();
        out = std::move(track);
        return MOOVEX_OK;
    });
}

// Deleting null does nothing, so a null handle is accepted. The handle's references to the track
// and its info interface are released with it.
void moovex_track_free(moovex_track* inTrack) { delete inTrack; }

moovex_status moovex_track_get_fields(const moovex_track* inTrack, moovex_track_fields* outFields) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outFields, [&](moovex_track_fields& fields) {
        QT::IQTTrack& track = *inTrack->track;
        // Taken from the handle, as is the description count below, so the reported values agree
        // with those that the argument checks use.
        fields.media_type = inTrack->mediaType;
        fields.duration = track.GetTrackDuration();
        fields.edit_duration = track.GetEditDuration();
        fields.duration_in_media_time_scale = track.GetTrackDurationInMediaTimeScale();
        fields.media_time_scale = track.GetMediaTimeScale();
        fields.sample_description_count = inTrack->descriptionCount;
        fields.edit_sample_count = track.GetEditSampleCount();
        fields.data_reference_type = track.GetDataReferenceType();
        QT::QTRect bounds;
        track.GetTrackBounds(bounds);
        fields.bounds = moovex_rect{bounds.left, bounds.top, bounds.right, bounds.bottom};
        fields.enabled = track.IsTrackEnabled() ? 1 : 0;
        fields.edit_list_simple = track.IsEditListSimple() ? 1 : 0;
        fields.edited = track.IsTrackEdited() ? 1 : 0;
        fields.self_contained = track.IsSelfContained() ? 1 : 0;
        fields.matrix_identity = track.IsMatrixIdentity() ? 1 : 0;
        fields.has_sdtp_and_ctts = track.HasSdtpAndCtts() ? 1 : 0;
        fields.has_earlier_display_times_allowed = track.HasEarlierDisplayTimesAllowed() ? 1 : 0;
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_get_identity(const moovex_track* inTrack, moovex_track_identity* outIdentity) {
    // outIdentity is tested before the info interface, so a null output is an argument error even
    // on a track that does not answer IQTTrackInfo.
    if (!IsUsable(inTrack) || !outIdentity) return MOOVEX_ERR_ARGUMENT;
    if (!inTrack->info) return MOOVEX_ERR_UNSUPPORTED;
    return GuardedOut(outIdentity, [&](moovex_track_identity& identity) {
        QT::TrackIdentity info;
        const int32_t result = inTrack->info->GetTrackIdentity(info);
        if (result != QT::kSuccess) return FromResult(result);
        identity.creation_time = info.creationTime;
        identity.modification_time = info.modificationTime;
        identity.duration = info.duration;
        identity.media_creation_time = info.mediaCreationTime;
        identity.media_modification_time = info.mediaModificationTime;
        identity.media_duration = info.mediaDuration;
        identity.track_id = info.trackId;
        identity.flags = info.flags;
        identity.media_time_scale = info.mediaTimeScale;
        identity.handler_type = info.handlerType;
        identity.handler_manufacturer = info.handlerManufacturer;
        identity.mac_language = info.macLanguage;
        identity.alternate_group = info.alternateGroup;
        identity.layer = info.layer;
        identity.volume = info.volume;
        identity.language = info.language;
        // The length is that of the destination, so info.isoLanguage must be at least as large as
        // the C field.
        std::memcpy(identity.iso_language, info.isoLanguage, sizeof identity.iso_language);
        // Ends the text after three characters, whatever the source holds at that position.
        identity.iso_language[3] = '\0';
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_handler_name(const moovex_track* inTrack, char* outBuffer, size_t inCapacity,
                                        size_t* outLength) {
    // outLength is not tested here but passed on to CopyString as it is.
    if (!IsUsable(inTrack) || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    if (!inTrack->info) return MOOVEX_ERR_UNSUPPORTED;
    return Guarded([&] {
        QT::UniString name;
        const int32_t result = inTrack->info->GetHandlerName(name);
        if (result != QT::kSuccess) return FromResult(result);
        // Converted before copying, so the capacity and the reported length refer to UTF-8 bytes.
        // A character outside ASCII takes more than one of them.
        return CopyString(Kiln::ToUTF8(name), outBuffer, inCapacity, outLength);
    });
}

moovex_status moovex_track_find_user_data(const moovex_track* inTrack, uint32_t inType, void* outBuffer,
                                          uint64_t inCapacity, uint64_t* outSize) {
    // The same argument rules as in moovex_movie_find_user_data, with the search made in the
    // track's own user data.
    if (!IsUsable(inTrack) || !outSize || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::BinaryData data;
        if (!inTrack->track->FindUserData(inType, data)) return MOOVEX_ERR_NOT_FOUND;
        // Only items with a payload are found, so an empty copy is a copy
        // that could not be made.
        if (data.IsEmpty()) return MOOVEX_ERR_OUT_OF_MEMORY;
        return CopyUserData(data, outBuffer, inCapacity, outSize);
    });
}

// ---- Sample descriptions

moovex_status moovex_track_sample_description_format(const moovex_track* inTrack, int32_t inDescription,
                                                     uint32_t* outFormat) {
    if (!IsUsable(inTrack) || !outFormat) return MOOVEX_ERR_ARGUMENT;
    // Comes before the test of the info interface, so an index out of range gives
    // MOOVEX_ERR_ARGUMENT on every track, with or without that interface.
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    if (!inTrack->info) return MOOVEX_ERR_UNSUPPORTED;
    return GuardedOut(outFormat, [&](uint32_t& format) {
        format = inTrack->info->GetSampleDescriptionFormat(inDescription);
        // A format of 0 is treated as no format to be had, although the index was in range.
        return format != 0 ? MOOVEX_OK : MOOVEX_ERR_NOT_FOUND;
    });
}

moovex_status moovex_track_video_description(const moovex_track* inTrack, int32_t inDescription,
                                             moovex_video_description* outDescription) {
    if (!IsUsable(inTrack) || !outDescription) return MOOVEX_ERR_ARGUMENT;
    // The media type is tested before the index, so a sound track gives
    // MOOVEX_ERR_WRONG_MEDIA_TYPE here even when the index is out of range too. The video queries
    // below must not reach a track of another type.
    if (inTrack->mediaType != MOOVEX_MEDIA_VIDEO) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outDescription, [&](moovex_video_description& d) {
        QT::IQTTrack& track = *inTrack->track;
        // The quality fields are read from the description's fixed part, so
        // their absence means the description itself cannot be had (a
        // description list whose sizes do not lead to it).
        if (track.GetVideoQuality(inDescription, d.temporal_quality, d.spatial_quality) != QT::kSuccess)
            return MOOVEX_ERR_NOT_FOUND;
        d.data_format = track.GetVideoDataFormat(inDescription);
        d.width = track.GetVideoWidth(inDescription);
        d.height = track.GetVideoHeight(inDescription);
        d.depth = track.GetVideoDepth(inDescription);
        uint32_t* c = d.clean_aperture;
        // The clean aperture, the pixel aspect and the field handling are optional. When one is
        // missing, its flag becomes 0 and the call still succeeds, so a caller must look at the
        // flag before using the values.
        d.has_clean_aperture =
            track.GetCleanAperture(inDescription, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]) == QT::kSuccess;
        d.has_pixel_aspect =
            track.GetPixelAspectRatio(inDescription, d.pixel_aspect[0], d.pixel_aspect[1]) == QT::kSuccess;
        d.has_field_handling = track.GetFieldHandling(inDescription, d.field_count, d.field_ordering) == QT::kSuccess;
        QT::UniString name;
        // A missing compressor name does not fail the call either; the copy is simply skipped.
        if (track.GetCompressorName(inDescription, name) == QT::kSuccess) CopyName(name, d.compressor_name);
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_aperture(const moovex_track* inTrack, int32_t inWhich, float* outWidth, float* outHeight) {
    if (!IsUsable(inTrack) || !outWidth || !outHeight) return MOOVEX_ERR_ARGUMENT;
    // Relies on the aperture constants being consecutive, with the clean one lowest and the
    // encoded pixels highest. A new constant outside that range would be refused here.
    if (inWhich < MOOVEX_APERTURE_CLEAN || inWhich > MOOVEX_APERTURE_ENCODED_PIXELS) return MOOVEX_ERR_ARGUMENT;
    if (inTrack->mediaType != MOOVEX_MEDIA_VIDEO) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
    return Guarded([&] {
        // The results go to locals first, so the caller's width and height change only when the
        // dimensions were found.
        float width = 0, height = 0;
        QT::IQTTrack& track = *inTrack->track;
        bool found = false;
        switch (inWhich) {
            case MOOVEX_APERTURE_CLEAN: found = track.GetCleanApertureDimensions(width, height); break;
            case MOOVEX_APERTURE_PRODUCTION: found = track.GetProductionApertureDimensions(width, height); break;
            // After the range check above, the value left for this case is
            // MOOVEX_APERTURE_ENCODED_PIXELS.
            default: found = track.GetEncodedPixelsDimensions(width, height); break;
        }
        if (!found) return MOOVEX_ERR_NOT_FOUND;
        *outWidth = width;
        *outHeight = height;
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_sound_description(const moovex_track* inTrack, int32_t inDescription,
                                             moovex_sound_description* outDescription) {
    if (!IsUsable(inTrack) || !outDescription) return MOOVEX_ERR_ARGUMENT;
    if (inTrack->mediaType != MOOVEX_MEDIA_SOUND) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outDescription, [&](moovex_sound_description& d) {
        QT::IQTTrack& track = *inTrack->track;
        // A data format of 0 is what the track reports when the description
        // cannot be had.
        d.data_format = track.GetAudioDataFormat(inDescription);
        // Checked before the other queries, so none of them is made for a description that cannot
        // be read.
        if (d.data_format == 0) return MOOVEX_ERR_NOT_FOUND;
        d.sample_rate = track.GetAudioSampleRate(inDescription);
        d.format = track.GetAudioFormat(inDescription);
        d.channel_count = track.GetAudioChannelCount(inDescription);
        d.bits_per_sample = track.GetAudioBitsPerSample(inDescription);
        d.is_pcm = track.IsAudioPCM(inDescription) ? 1 : 0;
        // Every entry starts as -1, so a description without a usable map cannot be mistaken for
        // one that assigns channel 0.
        for (int32_t& channel : d.channel_map) channel = -1;
        QT::AudioChannelMap map;
        // Only a map of exactly six entries is passed on. One with 2 or 8 entries is left out
        // whole, and channel_map keeps its -1 values.
        if (track.GetAudioChannelMap(inDescription, map) && map.size() == 6) {
            d.has_channel_map = 1;
            for (size_t i = 0; i < 6; ++i) d.channel_map[i] = map[i];
        }
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_timecode_description(const moovex_track* inTrack,
                                                moovex_timecode_description* outDescription) {
    if (!IsUsable(inTrack) || !outDescription) return MOOVEX_ERR_ARGUMENT;
    if (inTrack->mediaType != MOOVEX_MEDIA_TIMECODE) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
    // Description 0 is implied, as the function takes no index, so a track without descriptions
    // has to be turned away here.
    if (inTrack->descriptionCount == 0) return MOOVEX_ERR_NOT_FOUND;
    // The sample location is asked for in a scope of its own: a track without
    // a chunk offset has a description but no sample to point at, which is
    // reported (has_sample_location 0) rather than failing the description.
    return Guarded([&] {
        // Built as a local and copied out at the end, so the caller's struct is untouched when the
        // description cannot be read. The zeroes also stand for the sample offset and size when
        // there is no location.
        moovex_timecode_description d{};
        QT::IQTTrack& track = *inTrack->track;
        QT::TimecodeInfo info;
        QT::UniString name;
        track.GetTimecodeDescription(info, name);
        // The outcome of the query is judged by the number of reports it caused, not by a return
        // value. A single report means the info is not used.
        if (CountReports() != 0) return MOOVEX_ERR_NOT_FOUND;
        d.time_scale = info.timeScale;
        d.frame_duration = info.frameDuration;
        d.number_of_frames = info.numberOfFrames;
        d.drop_frame = info.dropFrame ? 1 : 0;
        uint64_t offset = 0;
        uint32_t size = 0;
        // The location query is judged by comparing counts. If the count is still the same
        // afterwards, offset and size are valid; if it has risen, they are ignored and
        // has_sample_location stays 0.
        const uint32_t before = CountReports();
        track.GetTimecodeSampleLocation(offset, size);
        if (CountReports() == before) {
            d.sample_offset = offset;
            d.sample_size = size;
            d.has_sample_location = 1;
        }
        // Drops what the location query reported, so that a missing location does not count
        // against the description already read. This has to follow the comparison above, which
        // needs the raised count.
        ForgetReports(before);
        *outDescription = d;
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_timecode_source_name(const moovex_track* inTrack, char* outBuffer, size_t inCapacity,
                                                size_t* outLength) {
    if (!IsUsable(inTrack) || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    if (inTrack->mediaType != MOOVEX_MEDIA_TIMECODE) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
    if (inTrack->descriptionCount == 0) return MOOVEX_ERR_NOT_FOUND;
    return Guarded([&] {
        // Needed only because the query returns the info and the name together; just the name is
        // used.
        QT::TimecodeInfo info;
        QT::UniString name;
        inTrack->track->GetTimecodeDescription(info, name);
        return CopyString(Kiln::ToUTF8(name), outBuffer, inCapacity, outLength);
    });
}

moovex_status moovex_track_timecode_frame_number(const moovex_track* inTrack, const void* inSample, size_t inSize,
                                                 int32_t* outFrameNumber) {
    // The size must be exactly 4 bytes. A shorter or longer sample is refused before it is parsed.
    if (!IsUsable(inTrack) || !inSample || !outFrameNumber || inSize != 4) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        // Parsed into a local, so outFrameNumber keeps its old value on failure.
        int32_t frame = 0;
        // kFailure with 4 bytes in hand means the byte block could not be had.
        if (inTrack->track->ParseTimecodeSample(QT::BinaryData(inSample, inSize), 0, frame) != QT::kSuccess)
            return MOOVEX_ERR_OUT_OF_MEMORY;
        *outFrameNumber = frame;
        return MOOVEX_OK;
    });
}

// ---- Extension atoms

moovex_status moovex_track_extension_atoms(const moovex_track* inTrack, int32_t inDescription,
                                           moovex_extension_atom* outAtoms, size_t inCapacity, size_t* outCount) {
    // A caller can pass a null outAtoms with capacity 0 to learn the number of atoms, then call
    // again with an array of that size.
    if (!IsUsable(inTrack) || !outCount || (!outAtoms && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    if (!inTrack->info) return MOOVEX_ERR_UNSUPPORTED;
    return Guarded([&] {
        QT::ExtensionAtomList atoms;
        const int32_t result = inTrack->info->GetExtensionAtoms(inDescription, atoms);
        if (result != QT::kSuccess) return FromResult(result);
        *outCount = atoms.size();
        const size_t n = atoms.size() < inCapacity ? atoms.size() : inCapacity;
        // Only the first n atoms are converted, in the list's order. With 3 atoms and room for 2,
        // the caller gets two entries, a count of 3 and MOOVEX_ERR_BUFFER_TOO_SMALL.
        for (size_t i = 0; i < n; ++i) outAtoms[i] = ToC(atoms[i]);
        return n == atoms.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
    });
}

moovex_status moovex_track_find_extension_atom(const moovex_track* inTrack, int32_t inDescription, uint32_t inType,
                                               moovex_extension_atom* outAtom) {
    if (!IsUsable(inTrack) || !outAtom) return MOOVEX_ERR_ARGUMENT;
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    // Comes last of the checks, so MOOVEX_ERR_UNSUPPORTED means that the arguments themselves were
    // acceptable.
    if (!inTrack->info) return MOOVEX_ERR_UNSUPPORTED;
    return GuardedOut(outAtom, [&](moovex_extension_atom& atom) {
        QT::ExtensionAtom found;
        const int32_t result = inTrack->info->FindExtensionAtom(inDescription, inType, found);
        if (result != QT::kSuccess) return FromResult(result);
        // Assigns the whole struct at once, and only after the search succeeded, so the result
        // never mixes two atoms.
        atom = ToC(found);
        return MOOVEX_OK;
    });
}

}  // extern "C"
