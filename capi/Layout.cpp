// SPDX-License-Identifier: Apache-2.0
// moovex_struct_layout: the size of each public struct of moovex.h and the
// offset and size of each of its fields, as this library was compiled, so
// that a binding that declares the structs itself (the Python package's
// ctypes structures and NumPy dtypes) can check them when it loads instead
// of reading the wrong bytes after the header changed.
#include "CallGuard.h"

#include <cstddef>
#include <cstring>

namespace {

// One row of the layout table, describing either a whole struct or one of its fields. The names
// are string literals made by the macros below, so a row owns no memory and its pointers stay
// valid for the life of the program.
struct Layout {
    const char* structName;
    const char* fieldName;  // null: the struct itself
    // Counted in bytes from the start of the struct, and 0 in a row for the struct itself. The
    // first field of a struct has offset 0 too, so only fieldName tells the two kinds of row
    // apart.
    size_t offset;
    // For a struct row this includes padding at the end, so it can be larger than the sum of the
    // field sizes. For an array field it is the size of the whole array.
    size_t size;
};

// The size of a member, from a pointer to it.
template <class S, class F>
constexpr size_t SizeOf(F S::*) {
    // F is deduced from the type of the member pointer, so no object of S is needed and the
    // pointer's value is not used. An array member keeps its array type: compressor_name, a
    // char[128], gives 128 and not the size of a pointer.
    return sizeof(F);
}

// The # operator turns the argument into the text that lookups compare with. STRUCT(moovex_rect)
// becomes { "moovex_rect", nullptr, 0, sizeof(moovex_rect) }, where the null field name marks the
// row as the struct's own.
#define STRUCT(s) \
    { #s, nullptr, 0, sizeof(s) }
// FIELD(moovex_rect, top) becomes a row with the names "moovex_rect" and "top", the offset of top
// and its size. A field renamed or removed in the header stops this from compiling, but a field
// added there goes unnoticed until a row is written for it. A bit-field cannot be listed, since
// neither offsetof nor a member pointer works on one.
#define FIELD(s, f) \
    { #s, #f, offsetof(s, f), SizeOf(&s::f) }

// Each struct has one STRUCT row followed by its FIELD rows, the reserved fields included. The
// lookup tests both names in every row it visits, so the grouping serves the reader and the result
// does not depend on it. The offsets and sizes come from the compiler, so a change of type or
// order in the header needs no edit here, while a new struct or field needs its row.
const Layout kLayouts[] = {
    STRUCT(moovex_reader),
    FIELD(moovex_reader, read),
    FIELD(moovex_reader, user),
    FIELD(moovex_reader, size),
    STRUCT(moovex_rect),
    FIELD(moovex_rect, left),
    FIELD(moovex_rect, top),
    FIELD(moovex_rect, right),
    FIELD(moovex_rect, bottom),
    STRUCT(moovex_movie_fields),
    FIELD(moovex_movie_fields, time_scale),
    FIELD(moovex_movie_fields, duration),
    FIELD(moovex_movie_fields, poster_time),
    FIELD(moovex_movie_fields, track_count),
    FIELD(moovex_movie_fields, moov_size),
    FIELD(moovex_movie_fields, bounds),
    FIELD(moovex_movie_fields, user_data_count),
    FIELD(moovex_movie_fields, reserved),
    STRUCT(moovex_movie_header),
    FIELD(moovex_movie_header, creation_time),
    FIELD(moovex_movie_header, modification_time),
    FIELD(moovex_movie_header, duration),
    FIELD(moovex_movie_header, time_scale),
    FIELD(moovex_movie_header, preferred_rate),
    FIELD(moovex_movie_header, poster_time),
    FIELD(moovex_movie_header, next_track_id),
    FIELD(moovex_movie_header, preferred_volume),
    FIELD(moovex_movie_header, version),
    FIELD(moovex_movie_header, reserved),
    STRUCT(moovex_fragment_info),
    FIELD(moovex_fragment_info, fragment_duration),
    FIELD(moovex_fragment_info, fragment_bytes),
    FIELD(moovex_fragment_info, fragment_count),
    FIELD(moovex_fragment_info, fragmented),
    FIELD(moovex_fragment_info, damaged),
    FIELD(moovex_fragment_info, limit_reached),
    FIELD(moovex_fragment_info, reserved),
    STRUCT(moovex_track_cut_info),
    FIELD(moovex_track_cut_info, file_length),
    FIELD(moovex_track_cut_info, first_sample_outside),
    FIELD(moovex_track_cut_info, samples_outside),
    FIELD(moovex_track_cut_info, cut),
    FIELD(moovex_track_cut_info, reserved),
    STRUCT(moovex_track_fields),
    FIELD(moovex_track_fields, media_type),
    FIELD(moovex_track_fields, duration),
    FIELD(moovex_track_fields, edit_duration),
    FIELD(moovex_track_fields, duration_in_media_time_scale),
    FIELD(moovex_track_fields, media_time_scale),
    FIELD(moovex_track_fields, sample_description_count),
    FIELD(moovex_track_fields, edit_sample_count),
    FIELD(moovex_track_fields, data_reference_type),
    FIELD(moovex_track_fields, bounds),
    FIELD(moovex_track_fields, enabled),
    FIELD(moovex_track_fields, edit_list_simple),
    FIELD(moovex_track_fields, edited),
    FIELD(moovex_track_fields, self_contained),
    FIELD(moovex_track_fields, matrix_identity),
    FIELD(moovex_track_fields, has_sdtp_and_ctts),
    FIELD(moovex_track_fields, has_earlier_display_times_allowed),
    FIELD(moovex_track_fields, reserved),
    STRUCT(moovex_track_identity),
    FIELD(moovex_track_identity, creation_time),
    FIELD(moovex_track_identity, modification_time),
    FIELD(moovex_track_identity, duration),
    FIELD(moovex_track_identity, media_creation_time),
    FIELD(moovex_track_identity, media_modification_time),
    FIELD(moovex_track_identity, media_duration),
    FIELD(moovex_track_identity, track_id),
    FIELD(moovex_track_identity, flags),
    FIELD(moovex_track_identity, media_time_scale),
    FIELD(moovex_track_identity, handler_type),
    FIELD(moovex_track_identity, handler_manufacturer),
    FIELD(moovex_track_identity, mac_language),
    FIELD(moovex_track_identity, alternate_group),
    FIELD(moovex_track_identity, layer),
    FIELD(moovex_track_identity, volume),
    FIELD(moovex_track_identity, language),
    FIELD(moovex_track_identity, iso_language),
    STRUCT(moovex_video_description),
    FIELD(moovex_video_description, data_format),
    FIELD(moovex_video_description, width),
    FIELD(moovex_video_description, height),
    FIELD(moovex_video_description, depth),
    FIELD(moovex_video_description, temporal_quality),
    FIELD(moovex_video_description, spatial_quality),
    FIELD(moovex_video_description, clean_aperture),
    FIELD(moovex_video_description, pixel_aspect),
    FIELD(moovex_video_description, field_count),
    FIELD(moovex_video_description, field_ordering),
    FIELD(moovex_video_description, has_clean_aperture),
    FIELD(moovex_video_description, has_pixel_aspect),
    FIELD(moovex_video_description, has_field_handling),
    FIELD(moovex_video_description, reserved),
    FIELD(moovex_video_description, compressor_name),
    STRUCT(moovex_sound_description),
    FIELD(moovex_sound_description, sample_rate),
    FIELD(moovex_sound_description, format),
    FIELD(moovex_sound_description, data_format),
    FIELD(moovex_sound_description, channel_map),
    FIELD(moovex_sound_description, channel_count),
    FIELD(moovex_sound_description, bits_per_sample),
    FIELD(moovex_sound_description, is_pcm),
    FIELD(moovex_sound_description, has_channel_map),
    FIELD(moovex_sound_description, reserved),
    STRUCT(moovex_timecode_description),
    FIELD(moovex_timecode_description, time_scale),
    FIELD(moovex_timecode_description, frame_duration),
    FIELD(moovex_timecode_description, sample_offset),
    FIELD(moovex_timecode_description, sample_size),
    FIELD(moovex_timecode_description, number_of_frames),
    FIELD(moovex_timecode_description, drop_frame),
    FIELD(moovex_timecode_description, has_sample_location),
    FIELD(moovex_timecode_description, reserved),
    STRUCT(moovex_extension_atom),
    FIELD(moovex_extension_atom, data),
    FIELD(moovex_extension_atom, size),
    FIELD(moovex_extension_atom, description_offset),
    FIELD(moovex_extension_atom, type),
    FIELD(moovex_extension_atom, container),
    STRUCT(moovex_frame),
    FIELD(moovex_frame, offset),
    FIELD(moovex_frame, duration),
    FIELD(moovex_frame, size),
    FIELD(moovex_frame, is_key_frame),
    FIELD(moovex_frame, output_time),
    STRUCT(moovex_column),
    FIELD(moovex_column, data),
    FIELD(moovex_column, stride),
    STRUCT(moovex_sample_columns),
    FIELD(moovex_sample_columns, offset),
    FIELD(moovex_sample_columns, size),
    FIELD(moovex_sample_columns, decode_time),
    FIELD(moovex_sample_columns, composition_time),
    FIELD(moovex_sample_columns, duration),
    FIELD(moovex_sample_columns, description_index),
    FIELD(moovex_sample_columns, is_sync),
    STRUCT(moovex_sample),
    FIELD(moovex_sample, offset),
    FIELD(moovex_sample, decode_time),
    FIELD(moovex_sample, composition_time),
    FIELD(moovex_sample, size),
    FIELD(moovex_sample, duration),
    FIELD(moovex_sample, description_index),
    FIELD(moovex_sample, is_sync),
    STRUCT(moovex_sample_run),
    FIELD(moovex_sample_run, first_sample),
    FIELD(moovex_sample_run, offset),
    FIELD(moovex_sample_run, decode_time),
    FIELD(moovex_sample_run, composition_offset),
    FIELD(moovex_sample_run, sample_count),
    FIELD(moovex_sample_run, sample_size),
    FIELD(moovex_sample_run, sample_duration),
    FIELD(moovex_sample_run, description_index),
    FIELD(moovex_sample_run, is_sync),
    STRUCT(moovex_audio_run),
    FIELD(moovex_audio_run, first_sample),
    FIELD(moovex_audio_run, sample_count),
    FIELD(moovex_audio_run, offset),
    STRUCT(moovex_frame_dependency),
    FIELD(moovex_frame_dependency, decode_delta),
    FIELD(moovex_frame_dependency, reference_delta1),
    FIELD(moovex_frame_dependency, reference_delta2),
    FIELD(moovex_frame_dependency, sample_flags),
    STRUCT(moovex_summary),
    FIELD(moovex_summary, version),
    FIELD(moovex_summary, display_height),
    FIELD(moovex_summary, frame_rate_1000),
    FIELD(moovex_summary, is_valid_file),
    FIELD(moovex_summary, has_native_video),
    FIELD(moovex_summary, has_native_audio),
    FIELD(moovex_summary, is_valid_for_importer_mpeg),
    FIELD(moovex_summary, has_importer_flag),
    FIELD(moovex_summary, has_display_height),
    FIELD(moovex_summary, has_frame_rate),
    FIELD(moovex_summary, reserved),
};

#undef STRUCT
#undef FIELD

}  // namespace

extern "C" {

// Scans the table from the top for the row that matches both names. A null inField asks for the
// struct itself: "moovex_rect" with null gives offset 0 and sizeof(moovex_rect), and with "top" it
// gives the place and size of that field. Names must match exactly, including case. The outputs
// are written only when a row matches.
moovex_status moovex_struct_layout(const char* inStruct, const char* inField, size_t* outOffset, size_t* outSize) {
    // inField and outOffset may be null: the first then selects the struct row, and the second
    // means that the caller wants only the size.
    if (!inStruct || !outSize) return MOOVEX_ERR_ARGUMENT;
    for (const Layout& l : kLayouts) {
        if (std::strcmp(l.structName, inStruct) != 0) continue;
        // With a field name given, the struct row has to be passed over before strcmp, which must
        // not receive its null fieldName. Without one, only the struct row qualifies. Asking for
        // "bottom" of moovex_rect therefore steps over the struct row, left, top and right before
        // it matches.
        if (inField ? (l.fieldName && std::strcmp(l.fieldName, inField) == 0) : !l.fieldName) {
            if (outOffset) *outOffset = l.offset;
            *outSize = l.size;
            return MOOVEX_OK;
        }
    }
    // An unknown struct and an unknown field of a known struct end here alike. A caller can tell
    // them apart by asking again with a null field name, which succeeds if the struct is listed.
    return MOOVEX_ERR_NOT_FOUND;
}

}  // extern "C"
