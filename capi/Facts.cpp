// SPDX-License-Identifier: Apache-2.0
// Metadata, geometry, codec parameters and statistics through the C
// interface: the library's IQTMovieFacts and IQTTrackFacts, copied into the
// C structs. Nothing is decoded here.
#include "CallGuard.h"
#include "Handles.h"
#include "KilnObject.h"

#include <cstring>

using namespace moovex_capi;

// A metadata answer that lives on its own until moovex_metadata_free. Members are destroyed in
// reverse order, so the items go before owner lets go of the bytes their data pointers refer to.
struct moovex_metadata {
    Kiln::InterfaceRef<Kiln::KilnUnknown, Kiln::KilnUnknown> owner;  // keeps the parsed bytes alive
    // Filled once in MakeList and not changed afterwards. That keeps the string pointers handed
    // out by moovex_metadata_get valid for the life of the list.
    QT::MetadataItemList items;
};

namespace {

// The reference is empty when the movie object does not offer the interface; callers test for that
// and answer MOOVEX_ERR_UNSUPPORTED.
QT::QTMovieFactsRef MovieFacts(const moovex_movie* inMovie) {
    return QT::QueryRef<QT::IQTMovieFacts>(inMovie->movie.get());
}
QT::QTTrackFactsRef TrackFacts(const moovex_track* inTrack) {
    return QT::QueryRef<QT::IQTTrackFacts>(inTrack->track.get());
}

// A template because the movie and track facts are separate interfaces that both have GetMetadata,
// so one body serves both exported functions.
template <class Ref>
moovex_status MakeList(const Ref& inFacts, moovex_metadata** outList) {
    return GuardedHandle(outList, [&](std::unique_ptr<moovex_metadata>& ioList) {
        if (!inFacts) return MOOVEX_ERR_UNSUPPORTED;
        auto list = std::make_unique<moovex_metadata>();
        const int32_t result = inFacts->GetMetadata(list->items);
        // Returning here destroys the half-made list and leaves ioList empty, so GuardedHandle
        // passes the status on and does not touch the caller's pointer.
        if (result != QT::kSuccess) return FromResult(result);
        // The list takes a reference of its own to the object that gave the items, so it does not
        // depend on the caller keeping the movie or track handle.
        list->owner = QT::QueryRef<Kiln::KilnUnknown>(inFacts.get());
        // Handing over comes last: an exception in an earlier step frees the list through its
        // unique_ptr.
        ioList = std::move(list);
        return MOOVEX_OK;
    });
}

// A text answer of the movie's convenience accessors.
template <class Get>
moovex_status MovieText(const moovex_movie* inMovie, char* outBuffer, size_t inCapacity, size_t* outLength,
                        Get&& inGet) {
    // CopyString would refuse a null buffer with a capacity as well, but only after the text had
    // been looked up; here the mistake is reported whether or not the movie has the text.
    if (!inMovie || !inMovie->movie || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        const QT::QTMovieFactsRef facts = MovieFacts(inMovie);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        std::string text;
        const int32_t result = inGet(*facts, text);
        // A failed lookup returns before CopyString, so neither the buffer nor *outLength is
        // written. A caller must check the status before using the length.
        if (result != QT::kSuccess) return FromResult(result);
        // A first call with a null buffer and capacity 0 ends here with
        // MOOVEX_ERR_BUFFER_TOO_SMALL and the length stored. For a text of 12 bytes the second
        // call then needs a capacity of 13.
        return CopyString(text, outBuffer, inCapacity, outLength);
    });
}

}  // namespace

extern "C" {

moovex_status moovex_movie_metadata(const moovex_movie* inMovie, moovex_metadata** outList) {
    // outList is not tested here, since GuardedHandle refuses a null one.
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return MakeList(MovieFacts(inMovie), outList);
}

moovex_status moovex_track_metadata(const moovex_track* inTrack, moovex_metadata** outList) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return MakeList(TrackFacts(inTrack), outList);
}

// Ends the life of the strings and data that moovex_metadata_get returned from this list. Null is
// accepted, as deleting a null pointer does nothing.
void moovex_metadata_free(moovex_metadata* inList) { delete inList; }

uint64_t moovex_metadata_count(const moovex_metadata* inList) { return inList ? inList->items.size() : 0; }

// Runs without Guarded because it just copies numbers and pointers and nothing in it allocates.
// The thread's error detail is therefore left as it was, on success and on a bad index alike.
moovex_status moovex_metadata_get(const moovex_metadata* inList, uint64_t inIndex, moovex_metadata_item* outItem) {
    // The index is compared in 64 bits before it is narrowed to size_t, so a large value cannot be
    // cut down to a valid one where size_t has 32 bits. An empty list refuses every index.
    if (!inList || !outItem || inIndex >= inList->items.size()) return MOOVEX_ERR_ARGUMENT;
    const QT::MetadataItem& item = inList->items[static_cast<size_t>(inIndex)];
    moovex_metadata_item c{};
    // The text pointers are borrowed from the list, not copied. An item without a given text
    // yields an empty string, not null, so a caller tests the first character.
    c.key = item.key.c_str();
    c.path = item.path.c_str();
    c.text = item.text.c_str();
    c.language = item.language.c_str();
    c.encoding = item.encoding.c_str();
    c.location_name = item.location.name.c_str();
    c.location_body = item.location.body.c_str();
    c.location_notes = item.location.notes.c_str();
    // The raw value goes out as a pointer with its length in size. It is not a C string, and owner
    // is what keeps it readable.
    c.data = item.data;
    c.size = item.size;
    c.moov_offset = item.moovOffset;
    c.integer = item.integer;
    c.total = item.total;
    c.number = item.number;
    c.latitude = item.location.latitude;
    c.longitude = item.location.longitude;
    c.altitude = item.location.altitude;
    c.kind = static_cast<uint32_t>(item.kind);
    c.atom_type = item.atomType;
    c.key_namespace = item.keyNamespace;
    c.data_type = item.dataType;
    c.mac_language = item.macLanguage;
    c.location_role = item.location.role;
    c.user_data_index = item.userDataIndex;
    c.country = item.country;
    c.text_replaced = item.textReplaced;
    // The location fields above are copied whether or not the item has a location, so they carry
    // meaning only when this flag is set; has_altitude does the same for the altitude.
    c.has_location = item.location.valid;
    c.has_altitude = item.location.hasAltitude;
    *outItem = c;
    return MOOVEX_OK;
}

moovex_status moovex_movie_title(const moovex_movie* inMovie, char* outBuffer, size_t inCapacity, size_t* outLength) {
    // MovieText does the argument checks and the copying for the four text accessors; the lambda
    // only picks the library call.
    return MovieText(inMovie, outBuffer, inCapacity, outLength,
                     [](QT::IQTMovieFacts& inFacts, std::string& outText) { return inFacts.GetTitle(outText); });
}

moovex_status moovex_movie_make(const moovex_movie* inMovie, char* outBuffer, size_t inCapacity, size_t* outLength) {
    return MovieText(inMovie, outBuffer, inCapacity, outLength, [](QT::IQTMovieFacts& inFacts, std::string& outText) {
        std::string model;
        // GetMakeModel fills both texts in one call, so the model needs a place to go and is
        // dropped. Its result covers the pair, not the make alone.
        return inFacts.GetMakeModel(outText, model);
    });
}

moovex_status moovex_movie_model(const moovex_movie* inMovie, char* outBuffer, size_t inCapacity, size_t* outLength) {
    return MovieText(inMovie, outBuffer, inCapacity, outLength, [](QT::IQTMovieFacts& inFacts, std::string& outText) {
        std::string make;
        // Same call as in moovex_movie_make with the roles swapped: the make comes first in the
        // argument list, so the text to return is passed second.
        return inFacts.GetMakeModel(make, outText);
    });
}

moovex_status moovex_movie_creation_date(const moovex_movie* inMovie, char* outBuffer, size_t inCapacity,
                                         size_t* outLength) {
    return MovieText(inMovie, outBuffer, inCapacity, outLength,
                     [](QT::IQTMovieFacts& inFacts, std::string& outText) { return inFacts.GetCreationDate(outText); });
}

moovex_status moovex_movie_location(const moovex_movie* inMovie, moovex_location* outLocation) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    // The body fills a zeroed local, so on any failure, such as a movie without a location, the
    // caller's struct keeps its old contents.
    return GuardedOut(outLocation, [&](moovex_location& location) {
        const QT::QTMovieFactsRef facts = MovieFacts(inMovie);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        QT::GeoLocation place;
        const int32_t result = facts->GetLocation(place);
        if (result != QT::kSuccess) return FromResult(result);
        location.latitude = place.latitude;
        location.longitude = place.longitude;
        location.altitude = place.altitude;
        // The altitude is copied either way; this flag is what tells a real altitude of 0 from a
        // missing one.
        location.has_altitude = place.hasAltitude;
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_get_facts(const moovex_movie* inMovie, moovex_movie_facts* outFacts) {
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outFacts, [&](moovex_movie_facts& c) {
        const QT::QTMovieFactsRef facts = MovieFacts(inMovie);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        QT::MovieFacts f;
        const int32_t result = facts->GetMovieFacts(f);
        if (result != QT::kSuccess) return FromResult(result);
        c.creation_time = f.creationTime;
        c.modification_time = f.modificationTime;
        c.preferred_rate = f.preferredRate;
        c.preferred_volume = f.preferredVolume;
        c.duration_seconds = f.durationSeconds;
        // Both matrices have nine entries and keep the same order, so no transposing takes place.
        for (int i = 0; i < 9; ++i) c.matrix[i] = f.matrix[i];
        c.next_track_id = f.nextTrackId;
        // f ends with this body, so its texts are copied into the result. Pointers from c_str(),
        // as moovex_metadata_get returns for its longer-lived list, would dangle here.
        CopyField(f.creationDate, c.creation_date);
        CopyField(f.modificationDate, c.modification_date);
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_get_geometry(const moovex_track* inTrack, moovex_track_geometry* outGeometry) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outGeometry, [&](moovex_track_geometry& c) {
        const QT::QTTrackFactsRef facts = TrackFacts(inTrack);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        QT::TrackGeometry g;
        const int32_t result = facts->GetGeometry(g);
        if (result != QT::kSuccess) return FromResult(result);
        // One pass fills both forms of the matrix, entry by entry in the library's order.
        for (int i = 0; i < 9; ++i) {
            c.matrix[i] = g.matrix[i];
            c.raw_matrix[i] = g.rawMatrix[i];
        }
        c.coded_width = g.codedWidth;
        c.coded_height = g.codedHeight;
        c.pixel_aspect[0] = g.pixelAspect[0];
        c.pixel_aspect[1] = g.pixelAspect[1];
        c.rotation = g.rotation;
        c.track_width = g.trackWidth;
        c.track_height = g.trackHeight;
        c.clean_width = g.cleanWidth;
        c.clean_height = g.cleanHeight;
        c.display_width = g.displayWidth;
        c.display_height = g.displayHeight;
        c.identity = g.identity;
        c.mirrored = g.mirrored;
        c.scaled = g.scaled;
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_codec_parameters(const moovex_track* inTrack, int32_t inDescription,
                                            moovex_codec_parameters* outParameters) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    // Valid indexes run from 0 to descriptionCount - 1: with 2 descriptions 0 and 1 pass and 2 is
    // refused. The sign is tested first so that the cast to unsigned sees only values it keeps
    // unchanged.
    if (inDescription < 0 || static_cast<uint32_t>(inDescription) >= inTrack->descriptionCount)
        return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outParameters, [&](moovex_codec_parameters& c) {
        const QT::QTTrackFactsRef facts = TrackFacts(inTrack);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        QT::CodecParameters p;
        const int32_t result = facts->GetCodecParameters(inDescription, p);
        if (result != QT::kSuccess) return FromResult(result);
        CopyField(p.codecString, c.codec_string);
        CopyField(p.codecName, c.codec_name);
        CopyField(p.profileName, c.profile_name);
        CopyField(p.levelName, c.level_name);
        CopyField(p.chromaFormatName, c.chroma_format_name);
        CopyField(p.colour.primariesName, c.primaries_name);
        CopyField(p.colour.transferName, c.transfer_name);
        CopyField(p.colour.matrixName, c.matrix_name);
        // Unlike the names above, the profile is not copied: the caller gets the pointer from the
        // library's answer and its size.
        c.icc = p.colour.icc;
        c.icc_size = p.colour.iccSize;
        c.total_samples = p.totalSamples;
        c.vui_frame_rate = p.vuiFrameRate;
        const QT::MasteringDisplay& m = p.masteringDisplay;
        // Flattens the three pairs in the order red, green, blue, so mastering_primaries[2] and
        // [3] are green[0] and green[1].
        const double primaries[6] = {m.red[0], m.red[1], m.green[0], m.green[1], m.blue[0], m.blue[1]};
        for (int i = 0; i < 6; ++i) c.mastering_primaries[i] = primaries[i];
        c.mastering_white_point[0] = m.whitePoint[0];
        c.mastering_white_point[1] = m.whitePoint[1];
        c.mastering_max_luminance = m.maxLuminance;
        c.mastering_min_luminance = m.minLuminance;
        c.format = p.format;
        c.configuration = p.configuration;
        c.profile = p.profile;
        c.level = p.level;
        c.tier = p.tier;
        c.constraint_flags = p.constraintFlags;
        c.chroma_format = p.chromaFormat;
        c.bit_depth_luma = p.bitDepthLuma;
        c.bit_depth_chroma = p.bitDepthChroma;
        c.coded_width = p.codedWidth;
        c.coded_height = p.codedHeight;
        c.sar_width = p.sarWidth;
        c.sar_height = p.sarHeight;
        c.nal_length_size = p.nalLengthSize;
        c.colour_source = p.colour.source;
        c.colour_primaries = p.colour.primaries;
        c.transfer = p.colour.transfer;
        c.matrix = p.colour.matrix;
        c.full_range = p.colour.fullRange;
        c.max_content_light_level = p.contentLightLevel.maxContentLightLevel;
        c.max_frame_average_light_level = p.contentLightLevel.maxFrameAverageLightLevel;
        c.object_type_indication = p.objectTypeIndication;
        c.audio_object_type = p.audioObjectType;
        c.channel_configuration = p.channelConfiguration;
        c.sample_rate = p.sampleRate;
        c.output_sample_rate = p.outputSampleRate;
        c.channels = p.channels;
        c.output_channels = p.outputChannels;
        c.bits_per_sample = p.bitsPerSample;
        c.frames_per_packet = p.framesPerPacket;
        c.pre_skip = p.preSkip;
        c.channel_mapping_family = p.channelMappingFamily;
        c.max_bitrate = p.maxBitrate;
        c.avg_bitrate = p.avgBitrate;
        c.buffer_size = p.bufferSize;
        // The colour, mastering and light level values above are copied unconditionally. These
        // flags say which groups were present, so a caller should look at them before the numbers.
        c.has_colour = p.colour.present;
        c.has_mastering_display = m.present;
        c.has_content_light_level = p.contentLightLevel.present;
        c.has_btrt = p.hasBtrt;
        c.sbr = p.sbr;
        c.ps = p.ps;
        c.lfe = p.lfe;
        // Damage is reported as a field and not as a status: the call still returns MOOVEX_OK with
        // the values it has.
        c.damaged = p.damaged;
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_get_statistics(const moovex_track* inTrack, moovex_track_statistics* outStatistics) {
    if (!inTrack || !inTrack->track || !outStatistics) return MOOVEX_ERR_ARGUMENT;
    // A local struct and plain Guarded replace GuardedOut here, because GuardedOut delivers the
    // value only on MOOVEX_OK and this call has a second status that comes with an answer.
    moovex_track_statistics c{};
    const moovex_status status = Guarded([&] {
        const QT::QTTrackFactsRef facts = TrackFacts(inTrack);
        if (!facts) return MOOVEX_ERR_UNSUPPORTED;
        QT::TrackStatistics s;
        const int32_t result = facts->GetStatistics(s);
        // An incomplete sample table goes on to the copying below; other failures leave at once
        // with c still zeroed.
        if (result != QT::kSuccess && result != QT::kIncompleteSampleTableError) return FromResult(result);
        c.sample_count = s.sampleCount;
        c.sync_sample_count = s.syncSampleCount;
        c.total_bytes = s.totalBytes;
        c.total_duration = s.totalDuration;
        c.duration_seconds = s.durationSeconds;
        c.average_bit_rate = s.averageBitRate;
        c.peak_bit_rate = s.peakBitRate;
        c.average_frame_rate = s.averageFrameRate;
        c.media_time_scale = s.mediaTimeScale;
        c.min_sample_duration = s.minSampleDuration;
        c.max_sample_duration = s.maxSampleDuration;
        c.max_gop = s.maxGop;
        c.constant_frame_rate = s.constantFrameRate;
        // Lets a caller that kept only the struct, and not the status, see whether the figures
        // cover the whole track.
        c.complete = s.complete;
        c.reordered = s.reordered;
        // Repeats the library's result, so an incomplete table still reaches the caller as
        // MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE, next to the filled figures.
        return FromResult(result);
    });
    // The statistics of the samples before a gap are an answer too.
    if (status == MOOVEX_OK || status == MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE) *outStatistics = c;
    // With any other status, a contract report included, *outStatistics keeps its old contents
    // even if c was filled.
    return status;
}

}  // extern "C"
