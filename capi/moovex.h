// SPDX-License-Identifier: Apache-2.0
/* moovex.h: the C interface of libmoovex (C99; usable from C++ and from any
 * language with a C foreign function interface).
 *
 * A movie is opened from a path (bytes, handed to the operating system as
 * they are, so any file name opens) or through a read callback (a movie in
 * memory, or behind an I/O layer of the caller's). The parse reads the
 * top-level atom headers and then the whole moov atom once; every later
 * answer comes from those bytes and nothing is read from the file again.
 *
 * Conventions:
 *  - Handles are opaque; each has its own free function, which accepts NULL.
 *    A track or table keeps the parsed bytes alive on its own, so it may
 *    outlive the movie it came from.
 *  - Every call that can fail returns a moovex_status (MOOVEX_OK is 0, every
 *    failure is negative) and writes its outputs only on success, unless a
 *    function says otherwise. moovex_status_name and moovex_status_string
 *    describe a status.
 *  - No exception, C++ or otherwise, leaves this interface. An argument the
 *    library refuses (an index out of range, a query for another media type)
 *    is a status, never an abort.
 *  - Handles may be used from several threads at once: they only read.
 *  - Four-character codes are uint32_t with the first character in the most
 *    significant byte ('vide' is 0x76696465).
 *  - Strings are UTF-8, written NUL-terminated into caller buffers with the
 *    (char *buffer, size_t capacity, size_t *out_length) pattern: out_length
 *    receives the length without the NUL; when the buffer is too small the
 *    call copies what fits (NUL-terminated when capacity > 0) and returns
 *    MOOVEX_ERR_BUFFER_TOO_SMALL.
 *  - Large tables (frames, samples, runs, times) are computed once into a
 *    moovex_table and read into caller-sized arrays, or viewed in place.
 */
#ifndef MOOVEX_MOOVEX_H
#define MOOVEX_MOOVEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(MOOVEX_CAPI_BUILD)
#define MOOVEX_CAPI __attribute__((visibility("default")))
#else
#define MOOVEX_CAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---- */

typedef int32_t moovex_status;

#define MOOVEX_OK 0
/* A null pointer, an index out of range, a table of another kind. */
#define MOOVEX_ERR_ARGUMENT (-1)
/* The path cannot be opened, or is not a regular file. moovex_open leaves
   errno as the system's reason (ENOENT, EACCES, ...; EISDIR for a
   directory; 0 for another file that is no regular file). */
#define MOOVEX_ERR_FILE_OPEN (-2)
/* Not a usable movie: no readable moov atom, a bad atom size, no mvhd, no
   usable track, a short read. */
#define MOOVEX_ERR_INVALID_MOVIE (-3)
/* The moov atom is larger than the parser reads (0x8000000 bytes). */
#define MOOVEX_ERR_MOVIE_TOO_LARGE (-4)
#define MOOVEX_ERR_OUT_OF_MEMORY (-5)
/* A read failed (the read callback's non-zero return, or pread for a path),
   whichever read it was; errno is left as the failed call set it. */
#define MOOVEX_ERR_IO (-6)
/* A video, sound or timecode query on a track of another media type. */
#define MOOVEX_ERR_WRONG_MEDIA_TYPE (-7)
/* The atom, extension or user data item asked for is absent or unusable. */
#define MOOVEX_ERR_NOT_FOUND (-8)
/* The edit list is not one the query follows (ask for the whole media). */
#define MOOVEX_ERR_UNSUPPORTED_EDIT_LIST (-9)
/* A sound layout the audio run map does not handle (compressed sound). */
#define MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT (-10)
/* A sample table the query needs is missing or too short. */
#define MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE (-11)
/* This build of the library does not answer the query. */
#define MOOVEX_ERR_UNSUPPORTED (-12)
/* The library refused an argument (a contract check); see
   moovex_last_error_detail. */
#define MOOVEX_ERR_CONTRACT (-13)
/* A caller buffer is too small; the size needed was written. */
#define MOOVEX_ERR_BUFFER_TOO_SMALL (-14)
/* A summary block too old to hold the field. */
#define MOOVEX_ERR_NOT_AVAILABLE (-15)
/* Any other failure inside the library. */
#define MOOVEX_ERR_INTERNAL (-16)

/* "MOOVEX_OK", "MOOVEX_ERR_INVALID_MOVIE", ...; "MOOVEX_ERR_UNKNOWN" for a
   value that is no status. Static strings. */
MOOVEX_CAPI const char* moovex_status_name(moovex_status status);
/* A short English description of the status. Static string. */
MOOVEX_CAPI const char* moovex_status_string(moovex_status status);
/* More about the last failure on the calling thread: why an open failed
   ("No such file or directory", "Is a directory", "not a movie: no moov
   atom", "moov cut at byte 1000 of 2731", "a read of 65536 bytes at byte 0
   failed: Input/output error"), the refused condition of
   MOOVEX_ERR_CONTRACT, the message of MOOVEX_ERR_INTERNAL, or "".
   Valid until the next call of this interface on the thread. */
MOOVEX_CAPI const char* moovex_last_error_detail(void);
/* The layout of a public struct of this header as the library was built:
   with field NULL, the size of struct_name ("moovex_frame"); otherwise the
   offset and size of its field ("output_time"; *out_offset may be NULL).
   MOOVEX_ERR_NOT_FOUND for a name the library does not know. For bindings
   that declare the structs themselves: the Python package checks every
   struct it maps when it loads. */
MOOVEX_CAPI moovex_status moovex_struct_layout(const char* struct_name, const char* field_name, size_t* out_offset,
                                               size_t* out_size);
/* The library version, "MAJOR.MINOR.PATCH". Static string. */
MOOVEX_CAPI const char* moovex_version(void);

/* ---- Handles ---- */

typedef struct moovex_movie moovex_movie;
typedef struct moovex_track moovex_track;
typedef struct moovex_table moovex_table;

/* ---- Opening a movie ---- */

/* Opens and parses the file at path, a NUL-terminated byte string given to
   the operating system unchanged (it need not be UTF-8). Only regular files
   open. MOOVEX_ERR_FILE_OPEN, MOOVEX_ERR_INVALID_MOVIE,
   MOOVEX_ERR_MOVIE_TOO_LARGE, MOOVEX_ERR_OUT_OF_MEMORY, MOOVEX_ERR_IO. */
MOOVEX_CAPI moovex_status moovex_open(const char* path, moovex_movie** out_movie);

/* Reads up to count bytes at offset into buffer and stores the number read
   in *out_read (fewer only at the end of the data). Returns 0 on success;
   any other value fails the parse with MOOVEX_ERR_IO (a fragment's read
   too), and errno is left as that call left it. Called on the thread
   that called moovex_open_reader, during that call only. */
typedef int32_t (*moovex_read_fn)(void* user, uint64_t offset, void* buffer, uint32_t count, uint32_t* out_read);

typedef struct moovex_reader {
    moovex_read_fn read;
    void* user;    /* passed to read unchanged */
    uint64_t size; /* total size of the data in bytes */
} moovex_reader;

/* Parses a movie through the caller's reader. The reader is not used after
   the call returns: the movie keeps its own copy of the moov bytes. */
MOOVEX_CAPI moovex_status moovex_open_reader(const moovex_reader* reader, moovex_movie** out_movie);
/* Parses a movie held in memory (size bytes at data); the memory need not
   outlive the call. */
MOOVEX_CAPI moovex_status moovex_open_memory(const void* data, uint64_t size, moovex_movie** out_movie);

MOOVEX_CAPI void moovex_movie_free(moovex_movie* movie);

/* ---- Opening a movie from bytes the host feeds ----
 *
 * For data that arrives over time (a download in progress, a pipe): the
 * parse says which range it needs next, "offset X, N bytes", or that it is
 * done; the host feeds bytes in pieces of any size, and the parse takes from
 * each what the range needs (the rest is dropped). The ranges are those a
 * read callback would be asked for (moovex_open_reader): the top-level
 * headers in blocks of up to 64 KiB, the moov atom, and the moofs of a
 * fragmented movie. They go forward through the data; a range that starts
 * again inside the ranges before it is filled from the last 256 KiB of them,
 * which the parse keeps, so a host that streams the data in order never
 * goes back. The outcome is that of moovex_open_reader over the same bytes.
 *
 *   moovex_incremental *inc;
 *   moovex_incremental_new(size, &inc);
 *   uint64_t at; uint32_t count;
 *   while (moovex_incremental_need(inc, &at, &count))
 *       moovex_incremental_feed(inc, at, bytes_from(at, count), count);  // or any piece
 *   moovex_incremental_finish(inc, &movie);
 *   moovex_incremental_free(inc);
 */
typedef struct moovex_incremental moovex_incremental;

/* Begins the parse of size bytes of data. */
MOOVEX_CAPI moovex_status moovex_incremental_new(uint64_t size, moovex_incremental** out_incremental);
/* 1 with the range needed next (*out_offset, *out_count: the bytes of it not
   fed yet), 0 when the parse is done (outputs untouched). */
MOOVEX_CAPI int moovex_incremental_need(moovex_incremental* incremental, uint64_t* out_offset, uint32_t* out_count);
/* Feeds size bytes of the data from offset. MOOVEX_ERR_ARGUMENT for a null
   data with a size, or a piece that reaches past 2^64. */
MOOVEX_CAPI moovex_status moovex_incremental_feed(moovex_incremental* incremental, uint64_t offset, const void* data,
                                                  uint64_t size);
/* The data ends here, before what is needed: the parse takes what it has,
   as from a file cut there. */
MOOVEX_CAPI moovex_status moovex_incremental_end(moovex_incremental* incremental);
/* The host cannot deliver (its transfer failed): the parse ends, and
   finish gives MOOVEX_ERR_IO. */
MOOVEX_CAPI moovex_status moovex_incremental_fail(moovex_incremental* incremental);
/* Once need has returned 0: the outcome of the open, and on MOOVEX_OK the
   movie (a new handle each call). MOOVEX_ERR_ARGUMENT while the parse goes
   on. */
MOOVEX_CAPI moovex_status moovex_incremental_finish(moovex_incremental* incremental, moovex_movie** out_movie);
MOOVEX_CAPI void moovex_incremental_free(moovex_incremental* incremental);

/* ---- Segmented movies (DASH, HLS with fragmented MP4, CMAF) ----
 *
 * The initialisation segment (ftyp and a moov with an mvex) is parsed once;
 * then each media segment on its own, giving a movie of that segment's
 * samples, with offsets counted from position (0: from the segment's first
 * byte; its place in the stream: those of the concatenated file). A segment
 * without a tfdt goes on from where the one parsed before it ended. The
 * bytes need not outlive the calls. */
typedef struct moovex_segments moovex_segments;

typedef struct moovex_segment_info {
    uint64_t fragment_bytes;      /* bytes of the moofs read */
    uint32_t fragment_count;      /* moofs read */
    uint32_t segment_type;        /* the styp's major brand, 0 without one */
    uint32_t reference_count;     /* sidx references, all sidx together */
    uint32_t random_access_count; /* tfra entries of an mfra in the segment */
    uint8_t damaged;              /* an atom lies: the walk stopped there, earlier moofs kept */
    uint8_t reserved[7];
} moovex_segment_info;

typedef struct moovex_segment_reference {
    uint64_t offset;        /* where the referenced bytes start, counted as the samples' offsets */
    uint64_t earliest_time; /* earliest presentation time, in time_scale units */
    uint32_t size;          /* referenced_size */
    uint32_t duration;      /* subsegment_duration */
    uint32_t time_scale;    /* of the sidx */
    uint32_t reference_id;  /* of the sidx */
    uint32_t sap_delta_time;
    uint8_t references_index; /* the bytes are another sidx */
    uint8_t starts_with_sap;
    uint8_t sap_type;
    uint8_t reserved;
} moovex_segment_reference;

typedef struct moovex_random_access_point {
    uint64_t time;        /* decode time, the track's media time scale */
    uint64_t moof_offset; /* as stored */
    uint32_t track_id;
    uint32_t traf_number; /* from 1 */
    uint32_t trun_number;
    uint32_t sample_number;
} moovex_random_access_point;

/* Parses the initialisation segment; *out_init (when out_init is not NULL)
   receives its own movie. MOOVEX_ERR_INVALID_MOVIE for a moov without an
   mvex, and the statuses of moovex_open_memory. */
MOOVEX_CAPI moovex_status moovex_segments_new(const void* init, uint64_t init_size, moovex_segments** out_segments,
                                              moovex_movie** out_init);
/* Parses one media segment; *out_info (when not NULL) says what it holds.
   Its sidx references and random access points are read with the two
   functions below until the next segment is parsed. */
MOOVEX_CAPI moovex_status moovex_segments_parse(moovex_segments* segments, const void* data, uint64_t size,
                                                uint64_t position, moovex_movie** out_segment,
                                                moovex_segment_info* out_info);
/* Reference index (0 .. reference_count - 1) of the last segment parsed. */
MOOVEX_CAPI moovex_status moovex_segments_reference(const moovex_segments* segments, uint32_t index,
                                                    moovex_segment_reference* out);
/* Random access point index (0 .. random_access_count - 1) of the last
   segment parsed. */
MOOVEX_CAPI moovex_status moovex_segments_random_access(const moovex_segments* segments, uint32_t index,
                                                        moovex_random_access_point* out);
MOOVEX_CAPI void moovex_segments_free(moovex_segments* segments);

/* The random access points of an mfra atom (its whole bytes: found at the
   end of a fragmented file through its mfro), without walking the moofs:
   up to capacity of them into points, *out_count receiving how many there
   are. MOOVEX_ERR_INVALID_MOVIE for bytes that are no mfra;
   MOOVEX_ERR_BUFFER_TOO_SMALL when they do not all fit (the first capacity
   written); points may be NULL with capacity 0 to ask for the count. */
MOOVEX_CAPI moovex_status moovex_read_random_access(const void* mfra, uint64_t size, moovex_random_access_point* points,
                                                    uint64_t capacity, uint64_t* out_count);

/* ---- The movie ---- */

typedef struct moovex_rect {
    int32_t left, top, right, bottom;
} moovex_rect;

typedef struct moovex_movie_fields {
    uint32_t time_scale;  /* movie time units per second (mvhd) */
    uint32_t duration;    /* movie time scale; in a fragmented movie the largest of mvhd's, mehd's and where
                             the longest track's samples end */
    uint32_t poster_time; /* movie time scale */
    uint32_t track_count;
    uint64_t moov_size; /* bytes of the moov atom */
    moovex_rect bounds; /* union of the track rectangles and (0, 0) */
    uint32_t user_data_count;
    uint32_t reserved;
} moovex_movie_fields;

MOOVEX_CAPI moovex_status moovex_movie_get_fields(const moovex_movie* movie, moovex_movie_fields* out);

/* The full movie header, read by its version (64-bit times and duration of
   a version-1 mvhd). Times are seconds since 1904-01-01 as stored.
   MOOVEX_ERR_UNSUPPORTED when the library does not offer it. */
typedef struct moovex_movie_header {
    uint64_t creation_time;
    uint64_t modification_time;
    uint64_t duration; /* movie time scale, as stored in mvhd */
    uint32_t time_scale;
    uint32_t preferred_rate; /* 16.16 fixed point */
    uint32_t poster_time;
    uint32_t next_track_id;
    int16_t preferred_volume; /* 8.8 fixed point */
    uint8_t version;
    uint8_t reserved[5];
} moovex_movie_header;

MOOVEX_CAPI moovex_status moovex_movie_get_header(const moovex_movie* movie, moovex_movie_header* out);

/* What the parse found of movie fragments. MOOVEX_ERR_UNSUPPORTED when the
   library does not offer it. */
typedef struct moovex_fragment_info {
    uint64_t fragment_duration; /* mehd, movie time scale; 0 without one */
    uint64_t fragment_bytes;    /* bytes of the moof atoms read */
    uint32_t fragment_count;    /* moof atoms read */
    uint8_t fragmented;         /* the moov holds an mvex */
    uint8_t damaged;            /* the fragment walk stopped at damage (a cut or lying atom, never a
                                   failed read, which fails the open); earlier fragments are kept */
    uint8_t limit_reached;      /* it stopped before a moof that would pass 128 MiB of moof atoms in all
                                   (damaged is set too): fragment_count and fragment_bytes say how far
                                   it got */
    uint8_t reserved[1];
} moovex_fragment_info;

MOOVEX_CAPI moovex_status moovex_movie_get_fragment_info(const moovex_movie* movie, moovex_fragment_info* out);

/* Movie user data item index (0 .. user_data_count - 1): its type, and a
   copy of its payload into buffer (capacity bytes); *out_size receives the
   payload size. MOOVEX_ERR_BUFFER_TOO_SMALL (the prefix copied, *out_type
   and *out_size written) when it does not fit; buffer may be NULL with
   capacity 0 to ask for the size. */
MOOVEX_CAPI moovex_status moovex_movie_user_data(const moovex_movie* movie, uint32_t index, uint32_t* out_type,
                                                 void* buffer, uint64_t capacity, uint64_t* out_size);
/* The first non-empty item of type; MOOVEX_ERR_NOT_FOUND when there is
   none. Buffer as above. */
MOOVEX_CAPI moovex_status moovex_movie_find_user_data(const moovex_movie* movie, uint32_t type, void* buffer,
                                                      uint64_t capacity, uint64_t* out_size);

/* ---- Tracks ---- */

/* Track index (0 .. track_count - 1); MOOVEX_ERR_ARGUMENT past the end. */
MOOVEX_CAPI moovex_status moovex_movie_track(const moovex_movie* movie, uint32_t index, moovex_track** out_track);
MOOVEX_CAPI void moovex_track_free(moovex_track* track);

#define MOOVEX_MEDIA_VIDEO 0x76696465u    /* 'vide' */
#define MOOVEX_MEDIA_SOUND 0x736F756Eu    /* 'soun' */
#define MOOVEX_MEDIA_TIMECODE 0x746D6364u /* 'tmcd' */
#define MOOVEX_MEDIA_TEXT 0x74657874u     /* 'text' */
#define MOOVEX_MEDIA_UNKNOWN 0x756E6B6Eu  /* 'unkn' */

typedef struct moovex_track_fields {
    uint32_t media_type;    /* MOOVEX_MEDIA_... */
    uint32_t duration;      /* tkhd, movie time scale; in a fragmented movie at least how long the samples last */
    uint64_t edit_duration; /* presented range, movie time scale */
    uint64_t duration_in_media_time_scale; /* duration in the media time scale (likewise) */
    int32_t media_time_scale;              /* mdhd units per second */
    uint32_t sample_description_count;
    uint32_t edit_sample_count;   /* samples whose start lies in the presented range */
    uint32_t data_reference_type; /* the single data reference's type, '????' otherwise */
    moovex_rect bounds;           /* (0, 0, width, height) */
    uint8_t enabled;
    uint8_t edit_list_simple; /* no edit, or one edit at rate 1 */
    uint8_t edited;           /* not the media from 0 at rate 1 for its duration */
    uint8_t self_contained;   /* the media data is in this file */
    uint8_t matrix_identity;
    uint8_t has_sdtp_and_ctts;
    uint8_t has_earlier_display_times_allowed;
    uint8_t reserved;
} moovex_track_fields;

MOOVEX_CAPI moovex_status moovex_track_get_fields(const moovex_track* track, moovex_track_fields* out);

/* tkhd, mdhd and hdlr read by their version. MOOVEX_ERR_UNSUPPORTED when the
   library does not offer it; MOOVEX_ERR_NOT_FOUND without a tkhd. */
typedef struct moovex_track_identity {
    uint64_t creation_time;
    uint64_t modification_time;
    uint64_t duration; /* tkhd, movie time scale, as stored */
    uint64_t media_creation_time;
    uint64_t media_modification_time;
    uint64_t media_duration; /* mdhd, media time scale, as stored */
    uint32_t track_id;
    uint32_t flags; /* tkhd: bit 0 enabled, 1 in movie, 2 in preview */
    uint32_t media_time_scale;
    uint32_t handler_type;
    uint32_t handler_manufacturer;
    int32_t mac_language; /* -1 unless the language is a Macintosh code */
    int16_t alternate_group;
    int16_t layer;
    int16_t volume;       /* 8.8 fixed point */
    uint16_t language;    /* mdhd language field as stored */
    char iso_language[4]; /* "eng"; "" when the language is a Macintosh code */
} moovex_track_identity;

MOOVEX_CAPI moovex_status moovex_track_get_identity(const moovex_track* track, moovex_track_identity* out);
/* The hdlr component name. MOOVEX_ERR_UNSUPPORTED, MOOVEX_ERR_NOT_FOUND. */
MOOVEX_CAPI moovex_status moovex_track_handler_name(const moovex_track* track, char* buffer, size_t capacity,
                                                    size_t* out_length);

/* The track's first user data item of type with a non-empty payload;
   MOOVEX_ERR_NOT_FOUND when there is none. Buffer as for movie user data. */
MOOVEX_CAPI moovex_status moovex_track_find_user_data(const moovex_track* track, uint32_t type, void* buffer,
                                                      uint64_t capacity, uint64_t* out_size);

/* ---- Sample descriptions ---- */

/* The data format of any description ('avc1', 'lpcm', 'tmcd'...). */
MOOVEX_CAPI moovex_status moovex_track_sample_description_format(const moovex_track* track, int32_t description,
                                                                 uint32_t* out_format);

/* Video tracks only (MOOVEX_ERR_WRONG_MEDIA_TYPE otherwise). */
typedef struct moovex_video_description {
    uint32_t data_format; /* e.g. 'avc1' */
    int32_t width;
    int32_t height;
    uint32_t depth;
    uint32_t temporal_quality;
    uint32_t spatial_quality;
    uint32_t clean_aperture[8]; /* clap: width n/d, height n/d, horizontal offset n/d, vertical offset n/d */
    uint32_t pixel_aspect[2];   /* pasp: horizontal, vertical spacing */
    uint32_t field_count;       /* fiel: 1 progressive, 2 fields */
    uint32_t field_ordering;    /* fiel: 0, 1, 6, 9 or 14 */
    uint8_t has_clean_aperture;
    uint8_t has_pixel_aspect;
    uint8_t has_field_handling;
    uint8_t reserved;
    char compressor_name[128]; /* UTF-8, NUL-terminated; "" when there is none */
} moovex_video_description;

MOOVEX_CAPI moovex_status moovex_track_video_description(const moovex_track* track, int32_t description,
                                                         moovex_video_description* out);

#define MOOVEX_APERTURE_CLEAN 0
#define MOOVEX_APERTURE_PRODUCTION 1
#define MOOVEX_APERTURE_ENCODED_PIXELS 2
/* The track aperture (tapt) dimensions of a video track in pixels;
   MOOVEX_ERR_NOT_FOUND without that atom. */
MOOVEX_CAPI moovex_status moovex_track_aperture(const moovex_track* track, int32_t which, float* out_width,
                                                float* out_height);

/* Sound tracks only. */
typedef struct moovex_sound_description {
    uint32_t sample_rate;   /* whole hertz */
    uint32_t format;        /* normalised layout: 'twos', '16be', '16le', 'in24', ..., 'mp4a', 'unkn' */
    uint32_t data_format;   /* as stored */
    int32_t channel_map[6]; /* source channel for L, R, Ls, Rs, C, LFE; -1 for none */
    int16_t channel_count;
    int16_t bits_per_sample;
    uint8_t is_pcm;
    uint8_t has_channel_map; /* a 'chan' layout that maps to 5.1 */
    uint8_t reserved[2];
} moovex_sound_description;

MOOVEX_CAPI moovex_status moovex_track_sound_description(const moovex_track* track, int32_t description,
                                                         moovex_sound_description* out);

/* Timecode tracks only (the first sample description). */
typedef struct moovex_timecode_description {
    uint32_t time_scale;     /* units per second */
    uint32_t frame_duration; /* units per frame */
    uint64_t sample_offset;  /* file offset of the first timecode sample (when has_sample_location) */
    uint32_t sample_size;    /* its size in bytes */
    uint8_t number_of_frames;
    uint8_t drop_frame;
    uint8_t has_sample_location; /* 0 when the track has no chunk to point at */
    uint8_t reserved;
} moovex_timecode_description;

MOOVEX_CAPI moovex_status moovex_track_timecode_description(const moovex_track* track,
                                                            moovex_timecode_description* out);
/* The timecode source name (UTF-8). */
MOOVEX_CAPI moovex_status moovex_track_timecode_source_name(const moovex_track* track, char* buffer, size_t capacity,
                                                            size_t* out_length);
/* Decodes a timecode sample the caller read at sample_offset: exactly 4
   bytes, a big-endian frame number; MOOVEX_ERR_ARGUMENT otherwise. */
MOOVEX_CAPI moovex_status moovex_track_timecode_frame_number(const moovex_track* track, const void* sample, size_t size,
                                                             int32_t* out_frame_number);

/* An extension atom of a sample description (codec configuration such as
   avcC, hvcC, esds, or a child of a sound description's wave atom), seen in
   place: data stays valid while the track handle lives. The inline color
   table of palette video is listed first as type 'ctab' (no atom: data is
   the table itself, description_offset 86; see IQTTrackInfo.h). */
typedef struct moovex_extension_atom {
    const uint8_t* data;         /* first payload byte (after the 8-byte header) */
    uint64_t size;               /* payload bytes, cut at the end of the description */
    uint64_t description_offset; /* the atom's first byte, counted from the description's first byte */
    uint32_t type;
    uint32_t container; /* 0 for a child of the description, 'wave' for a child of its wave atom */
} moovex_extension_atom;

/* Every extension atom of the description in file order into out (capacity
   entries); *out_count receives the number there are. MOOVEX_ERR_BUFFER_TOO_SMALL
   when they do not all fit (the first capacity written). */
MOOVEX_CAPI moovex_status moovex_track_extension_atoms(const moovex_track* track, int32_t description,
                                                       moovex_extension_atom* out, size_t capacity, size_t* out_count);
/* The first extension atom of type; MOOVEX_ERR_NOT_FOUND when there is none. */
MOOVEX_CAPI moovex_status moovex_track_find_extension_atom(const moovex_track* track, int32_t description,
                                                           uint32_t type, moovex_extension_atom* out);

/* ---- Tables ---- */

#define MOOVEX_TABLE_FRAMES 1
#define MOOVEX_TABLE_SAMPLES 2
#define MOOVEX_TABLE_SAMPLE_RUNS 3
#define MOOVEX_TABLE_PRESENTATION_TIMES 4
#define MOOVEX_TABLE_AUDIO_RUNS 5
#define MOOVEX_TABLE_FRAME_DEPENDENCIES 6
#define MOOVEX_TABLE_SAMPLE_GROUP_RUNS 7      /* moovex_sample_group_run, moovex_track_sample_group_runs */
#define MOOVEX_TABLE_SUBSAMPLES 8             /* moovex_subsample, moovex_track_subsamples */
#define MOOVEX_TABLE_SAMPLE_ENCRYPTION 9      /* moovex_sample_encryption, moovex_track_sample_encryption */
#define MOOVEX_TABLE_ENCRYPTION_SUBSAMPLES 10 /* moovex_encryption_subsample, moovex_track_encryption_subsamples */
#define MOOVEX_TABLE_SAMPLE_COLUMNS 11        /* columns, moovex_track_sample_columns and moovex_table_column */

/* One video frame: where its bytes lie in the file. 24 bytes. */
typedef struct moovex_frame {
    uint64_t offset;   /* absolute file offset of the first byte */
    uint32_t duration; /* media time scale, cut to the presented range unless the whole media was asked for */
    uint32_t size;     /* bytes */
    uint8_t is_key_frame;
    uint8_t reserved[3];
    uint32_t output_time; /* sum of the earlier frames' durations (by output time: the key), wrapping at 2^32 */
} moovex_frame;

/* One sample in decoding order. Times in the media time scale. 48 bytes. */
typedef struct moovex_sample {
    uint64_t offset;
    int64_t decode_time;
    int64_t composition_time;
    uint32_t size;
    uint32_t duration;
    uint32_t description_index; /* from 0 */
    uint8_t is_sync;
    uint8_t reserved[3];
    uint64_t reserved2;
} moovex_sample;

/* Consecutive samples sharing size, duration, composition offset, sync flag
   and description: sample k lies at offset + k * sample_size and decodes at
   decode_time + k * sample_duration. 56 bytes. */
typedef struct moovex_sample_run {
    uint64_t first_sample;
    uint64_t offset;
    int64_t decode_time;
    int64_t composition_offset;
    uint32_t sample_count;
    uint32_t sample_size;
    uint32_t sample_duration;
    uint32_t description_index;
    uint8_t is_sync;
    uint8_t reserved[7];
} moovex_sample_run;

/* Presentation times are int64_t per sample; this marks a sample that no
   edit presents. */
#define MOOVEX_NOT_PRESENTED INT64_MIN

/* A run of uncompressed sound samples lying back to back in the file:
   sample_count x bytes-per-frame bytes from offset. 24 bytes. */
typedef struct moovex_audio_run {
    uint64_t first_sample; /* among the presented samples */
    uint64_t sample_count; /* sample frames (one sample of every channel) */
    uint64_t offset;
} moovex_audio_run;

/* One entry per display position of a reordered video track. 8 bytes. */
typedef struct moovex_frame_dependency {
    int8_t decode_delta;     /* decoding number of the frame shown here minus this position */
    int8_t reference_delta1; /* display distance to the first reference frame, 0 for none */
    int8_t reference_delta2; /* to the second, 0 for none */
    uint8_t reserved;
    uint16_t sample_flags; /* sdtp flags of the sample decoded at this index */
    uint16_t reserved2;
} moovex_frame_dependency;

/* moovex_track_frames flags. */
#define MOOVEX_FRAMES_WHOLE_MEDIA 1u    /* every frame of the media, not only the presented range */
#define MOOVEX_FRAMES_BY_OUTPUT_TIME 2u /* in output-time order, one frame per output time */

/* The video frame index in decoding order (or by output time).
   MOOVEX_ERR_UNSUPPORTED_EDIT_LIST, MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE. */
MOOVEX_CAPI moovex_status moovex_track_frames(const moovex_track* track, uint32_t flags, moovex_table** out_table);
/* Every sample in decoding order (any media type). MOOVEX_ERR_UNSUPPORTED
   when the library does not offer it. */
MOOVEX_CAPI moovex_status moovex_track_samples(const moovex_track* track, moovex_table** out_table);
MOOVEX_CAPI moovex_status moovex_track_sample_runs(const moovex_track* track, moovex_table** out_table);

/* The per-sample table of moovex_track_samples written straight into the
   caller's storage, in any layout: entry i of a field goes to
   data + i * stride (stride in bytes, at least the field's size; written
   byte for byte, so no alignment is needed). One array per field (stride =
   the field's size: columns for NumPy or a data frame), rows of the host's
   own struct (data at each field, stride = the struct's size), or a null
   data to leave a field out. */
typedef struct moovex_column {
    void* data;
    size_t stride;
} moovex_column;

typedef struct moovex_sample_columns {
    moovex_column offset;            /* uint64_t */
    moovex_column size;              /* uint32_t */
    moovex_column decode_time;       /* int64_t */
    moovex_column composition_time;  /* int64_t */
    moovex_column duration;          /* uint32_t */
    moovex_column description_index; /* uint32_t, from 0 */
    moovex_column is_sync;           /* uint8_t, 0 or 1 */
} moovex_sample_columns;

/* The entries moovex_track_fill_samples needs room for (at least the samples
   it writes; bounded by the moov and fragment bytes).
   MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE for a track that
   moovex_track_samples refuses whole. */
MOOVEX_CAPI moovex_status moovex_track_sample_capacity(const moovex_track* track, uint64_t* out_capacity);
/* Writes every sample in decoding order into columns, each with room for
   capacity entries; *out_count is the number written. The status is
   moovex_track_samples' (with MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE the samples
   before the gap are written and counted), or MOOVEX_ERR_BUFFER_TOO_SMALL
   when capacity is below moovex_track_sample_capacity's (nothing written). */
MOOVEX_CAPI moovex_status moovex_track_fill_samples(const moovex_track* track, const moovex_sample_columns* columns,
                                                    uint64_t capacity, uint64_t* out_count);

/* The same table in columns the library lays out in one block (one column
   after another from a 2 MiB boundary, for huge pages): a table of kind
   MOOVEX_TABLE_SAMPLE_COLUMNS with moovex_table_count samples and no rows
   (moovex_table_data is NULL, the entry size 0); moovex_table_column gives
   each column in place, valid until moovex_table_free. The status is
   moovex_track_samples'. */
#define MOOVEX_SAMPLE_COLUMN_OFFSET 0            /* uint64_t */
#define MOOVEX_SAMPLE_COLUMN_SIZE 1              /* uint32_t */
#define MOOVEX_SAMPLE_COLUMN_DECODE_TIME 2       /* int64_t */
#define MOOVEX_SAMPLE_COLUMN_COMPOSITION_TIME 3  /* int64_t */
#define MOOVEX_SAMPLE_COLUMN_DURATION 4          /* uint32_t */
#define MOOVEX_SAMPLE_COLUMN_DESCRIPTION_INDEX 5 /* uint32_t */
#define MOOVEX_SAMPLE_COLUMN_IS_SYNC 6           /* uint8_t */
MOOVEX_CAPI moovex_status moovex_track_sample_columns(const moovex_track* track, moovex_table** out_table);
/* Column MOOVEX_SAMPLE_COLUMN_... of a MOOVEX_TABLE_SAMPLE_COLUMNS table;
   NULL for another table, an unknown column or an empty table. */
MOOVEX_CAPI const void* moovex_table_column(const moovex_table* table, uint32_t column);
/* One int64_t per sample of moovex_track_samples: its presentation time
   after the edit list, or MOOVEX_NOT_PRESENTED. */
MOOVEX_CAPI moovex_status moovex_track_presentation_times(const moovex_track* track, moovex_table** out_table);
/* Sound tracks: the runs of presented uncompressed samples.
   MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT for compressed sound. */
MOOVEX_CAPI moovex_status moovex_track_audio_runs(const moovex_track* track, moovex_table** out_table);
/* Video tracks with sdtp and ctts. MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE otherwise. */
MOOVEX_CAPI moovex_status moovex_track_frame_dependencies(const moovex_track* track, moovex_table** out_table);

MOOVEX_CAPI void moovex_table_free(moovex_table* table);
/* MOOVEX_TABLE_...; 0 for NULL. */
MOOVEX_CAPI int32_t moovex_table_kind(const moovex_table* table);
/* Number of entries; 0 for NULL. */
MOOVEX_CAPI uint64_t moovex_table_count(const moovex_table* table);
/* Bytes per entry (sizeof the kind's struct, 8 for presentation times). */
MOOVEX_CAPI size_t moovex_table_entry_size(const moovex_table* table);
/* The entries in place, count x entry_size bytes laid out as the kind's
   struct; valid while the table lives. NULL for an empty table. */
MOOVEX_CAPI const void* moovex_table_data(const moovex_table* table);
/* Copies up to capacity entries from entry first into out, which must be an
   array of the kind's struct (entry_size must equal moovex_table_entry_size,
   else MOOVEX_ERR_ARGUMENT); *out_written receives the number copied (0 at
   or past the end). */
MOOVEX_CAPI moovex_status moovex_table_read(const moovex_table* table, uint64_t first, void* out, uint64_t capacity,
                                            size_t entry_size, uint64_t* out_written);

/* ---- Track structure: references, timed text ---- */

/* The children of the track's tref atom: moovex_track_reference_count gives
   how many there are (0 without a tref), moovex_track_reference one of them
   by index: its type ('chap', 'tmcd', 'hint', 'cdsc', 'vdep', 'sync',
   'subt'...) and its track IDs into ids (capacity entries); *out_id_count
   receives how many it lists. MOOVEX_ERR_BUFFER_TOO_SMALL (the first
   capacity written, *out_type and *out_id_count too) when they do not fit;
   MOOVEX_ERR_ARGUMENT for an index past the count. MOOVEX_ERR_UNSUPPORTED
   when the library does not offer it. */
MOOVEX_CAPI moovex_status moovex_track_reference_count(const moovex_track* track, size_t* out_count);
MOOVEX_CAPI moovex_status moovex_track_reference(const moovex_track* track, size_t index, uint32_t* out_type,
                                                 uint32_t* ids, size_t capacity, size_t* out_id_count);

/* What a timed text track is for. The media type of moovex_track_fields
   keeps its values; this says what the text is. */
#define MOOVEX_TEXT_KIND_NONE 0     /* not timed text or captions */
#define MOOVEX_TEXT_KIND_SUBTITLE 1 /* tx3g, text, wvtt, stpp */
#define MOOVEX_TEXT_KIND_CAPTION 2  /* c608, c708, a 'clcp' handler */
#define MOOVEX_TEXT_KIND_CHAPTER 3  /* named by another track's 'chap' reference */

MOOVEX_CAPI moovex_status moovex_track_timed_text_kind(const moovex_track* track, uint32_t* out_kind);

/* The fields of a timed text description (which are set depends on the
   format: tx3g, text, wvtt, stpp, c608, c708; see IQTTrackStructure.h).
   MOOVEX_ERR_NOT_FOUND for a description of another format. */
typedef struct moovex_timed_text {
    uint32_t format;
    uint32_t kind; /* MOOVEX_TEXT_KIND_... */
    uint32_t display_flags;
    int32_t horizontal_justification;
    int32_t vertical_justification;
    int16_t default_text_box[4]; /* top, left, bottom, right */
    uint16_t start_char;
    uint16_t end_char;
    uint16_t font_id;
    uint16_t face_style;         /* bit 0 bold, 1 italic, 2 underline */
    uint8_t background_color[4]; /* R, G, B, A */
    uint8_t text_color[4];       /* R, G, B, A */
    uint8_t font_size;
    uint8_t reserved[3];
    char font_name[256]; /* UTF-8 as stored, cut to fit; "" when there is none */
} moovex_timed_text;

MOOVEX_CAPI moovex_status moovex_track_timed_text(const moovex_track* track, int32_t description,
                                                  moovex_timed_text* out);

/* The text fields of a timed text description, whole: */
#define MOOVEX_TEXT_CONFIG 0          /* wvtt: the vttC header; stpp: the namespace list */
#define MOOVEX_TEXT_LABEL 1           /* wvtt: vlab */
#define MOOVEX_TEXT_SCHEMA_LOCATION 2 /* stpp */
#define MOOVEX_TEXT_MIME_TYPES 3      /* stpp: auxiliary MIME types */
#define MOOVEX_TEXT_FONT_NAME 4       /* tx3g, text */
MOOVEX_CAPI moovex_status moovex_track_timed_text_string(const moovex_track* track, int32_t description, int32_t which,
                                                         char* buffer, size_t capacity, size_t* out_length);

/* ---- Track structure: sample groups and subsamples ---- */

/* One grouping type (and parameter) of the track's sample groups (sbgp and
   sgpd in stbl and in the fragments): see IQTTrackStructure.h. Samples are
   numbered in decoding order over the moov's stts and then the fragments. */
typedef struct moovex_sample_group {
    uint32_t grouping_type; /* 'roll', 'prol', 'sync', 'rap ', 'alst', 'seig'... */
    uint32_t grouping_type_parameter;
    uint32_t default_description_index; /* samples no run covers; 0: none */
    uint32_t entry_count;
    uint64_t run_count;
} moovex_sample_group;

MOOVEX_CAPI moovex_status moovex_track_sample_group_count(const moovex_track* track, size_t* out_count);
/* Group index (0 .. count - 1); MOOVEX_ERR_ARGUMENT past the end. */
MOOVEX_CAPI moovex_status moovex_track_sample_group(const moovex_track* track, size_t index, moovex_sample_group* out);

/* One description entry of a group: its bytes in place (valid while the
   track lives) and its decoded fields (decoded 1) for roll/prol
   (roll_distance), sync (nal_unit_type), 'rap ' (leading samples) and alst
   (roll_count, first_output_sample; the sample offsets follow in data). */
typedef struct moovex_sample_group_entry {
    const uint8_t* data;
    uint64_t size;
    int16_t roll_distance;
    uint16_t roll_count;
    uint16_t first_output_sample;
    uint8_t nal_unit_type;
    uint8_t leading_samples_known;
    uint8_t leading_samples;
    uint8_t decoded;
    uint8_t reserved[6];
} moovex_sample_group_entry;

/* The entries of group index into out (capacity entries); *out_count
   receives how many there are. MOOVEX_ERR_BUFFER_TOO_SMALL when they do not
   all fit (the first capacity written). */
MOOVEX_CAPI moovex_status moovex_track_sample_group_entries(const moovex_track* track, size_t index,
                                                            moovex_sample_group_entry* out, size_t capacity,
                                                            size_t* out_count);

/* The runs of group index: consecutive samples mapped to one description
   (description_index from 1 into the entries; 0: no group). 24 bytes. */
typedef struct moovex_sample_group_run {
    uint64_t first_sample;
    uint64_t sample_count;
    uint32_t description_index;
    uint32_t reserved;
} moovex_sample_group_run;

MOOVEX_CAPI moovex_status moovex_track_sample_group_runs(const moovex_track* track, size_t index,
                                                         moovex_table** out_table);
/* The description of one sample in grouping type (from 1; 0 for none). */
MOOVEX_CAPI moovex_status moovex_track_sample_group_description_index(const moovex_track* track, uint32_t grouping_type,
                                                                      uint64_t sample, uint32_t* out_index);

/* One subsample (subs), flattened: the subsamples of a sample follow one
   another in order. 24 bytes. */
typedef struct moovex_subsample {
    uint64_t sample; /* decoding number, numbered as for sample groups */
    uint32_t size;
    uint32_t codec_parameters;
    uint32_t flags; /* the subs atom's flags */
    uint8_t priority;
    uint8_t discardable;
    uint8_t reserved[2];
} moovex_subsample;

MOOVEX_CAPI moovex_status moovex_track_subsamples(const moovex_track* track, moovex_table** out_table);

/* ---- Spatial video and Dolby Vision ---- */

/* The spatial and stereo atoms of a visual description (st3d, sv3d, vexu,
   hfov; see IQTTrackStructure.h). MOOVEX_ERR_NOT_FOUND without any. */
typedef struct moovex_spatial_video {
    uint32_t projection; /* sv3d/proj: 'equi', 'cbmp', 'mshp'; 0 without */
    int32_t pose_yaw;    /* 16.16 degrees */
    int32_t pose_pitch;
    int32_t pose_roll;
    uint32_t equi_bounds[4]; /* top, bottom, left, right (0.32 fixed point) */
    uint32_t cubemap_layout;
    uint32_t cubemap_padding;
    uint32_t baseline;                 /* vexu cams/blin, micrometres (has_baseline) */
    int32_t disparity_adjustment;      /* vexu cmfy/dadj (has_disparity_adjustment) */
    uint32_t projection_kind;          /* vexu proj/prji */
    uint32_t horizontal_field_of_view; /* hfov, thousandths of a degree */
    const uint8_t* view_extension;     /* the vexu payload in place */
    uint64_t view_extension_size;
    uint8_t has_stereo_3d;
    uint8_t stereo_mode; /* st3d: 0 mono, 1 top-bottom, 2 left-right, 3 custom */
    uint8_t has_spherical;
    uint8_t has_view_extension;
    uint8_t has_stereo_views; /* vexu eyes/stri */
    uint8_t has_left_eye;
    uint8_t has_right_eye;
    uint8_t eye_views_reversed;
    uint8_t hero_eye; /* 0 none, 1 left, 2 right */
    uint8_t has_baseline;
    uint8_t has_disparity_adjustment;
    uint8_t has_horizontal_field_of_view;
    uint8_t reserved[4];
    char metadata_source[128]; /* sv3d/svhd */
} moovex_spatial_video;

MOOVEX_CAPI moovex_status moovex_track_spatial_video(const moovex_track* track, int32_t description,
                                                     moovex_spatial_video* out);

/* Dolby Vision configuration (dvcC, dvvC, dvwC). MOOVEX_ERR_NOT_FOUND without. */
typedef struct moovex_dolby_vision {
    uint32_t type;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t profile;
    uint8_t level;
    uint8_t rpu_present;
    uint8_t el_present;
    uint8_t bl_present;
    uint8_t bl_signal_compatibility_id;
} moovex_dolby_vision;

MOOVEX_CAPI moovex_status moovex_track_dolby_vision(const moovex_track* track, int32_t description,
                                                    moovex_dolby_vision* out);

/* ---- Telemetry and timed metadata ---- */

/* What a metadata track carries (its sample table is like any track's). */
#define MOOVEX_TIMED_METADATA_NONE 0
#define MOOVEX_TIMED_METADATA_CAMM 1  /* camera motion metadata */
#define MOOVEX_TIMED_METADATA_GOPRO 2 /* 'gpmd' telemetry */
#define MOOVEX_TIMED_METADATA_KEYED 3 /* 'mebx', with keys */
#define MOOVEX_TIMED_METADATA_TEXT 4  /* 'mett' */
#define MOOVEX_TIMED_METADATA_XML 5   /* 'metx' */
#define MOOVEX_TIMED_METADATA_URI 6   /* 'urim' */
#define MOOVEX_TIMED_METADATA_OTHER 7 /* another format in a metadata handler */

MOOVEX_CAPI moovex_status moovex_track_timed_metadata_kind(const moovex_track* track, uint32_t* out_kind);

/* One key of a 'mebx' description. */
typedef struct moovex_timed_metadata_key {
    uint32_t local_id;      /* the ID the samples' items carry */
    uint32_t key_namespace; /* 'mdta'... */
    uint32_t data_type_namespace;
    uint32_t data_type;
    uint8_t has_data_type;
    uint8_t reserved[3];
    char key_value[256]; /* UTF-8 as stored, cut to fit */
    char locale[32];
} moovex_timed_metadata_key;

/* The keys into out (capacity entries); *out_count receives how many there
   are. MOOVEX_ERR_BUFFER_TOO_SMALL when they do not all fit;
   MOOVEX_ERR_NOT_FOUND for a description that is not 'mebx'. */
MOOVEX_CAPI moovex_status moovex_track_timed_metadata_keys(const moovex_track* track, int32_t description,
                                                           moovex_timed_metadata_key* out, size_t capacity,
                                                           size_t* out_count);

/* ---- Protected content (no keys) ---- */

/* The sinf of a description: original format (frma), scheme (schm) and the
   track's defaults (tenc). MOOVEX_ERR_NOT_FOUND for a description that is
   not protected. */
typedef struct moovex_protection_scheme {
    uint32_t original_format;
    uint32_t scheme_type; /* 'cenc', 'cbc1', 'cens', 'cbcs' */
    uint32_t scheme_version;
    uint8_t has_track_encryption; /* a tenc was found */
    uint8_t tenc_version;
    uint8_t is_protected;
    uint8_t per_sample_iv_size;
    uint8_t kid[16];
    uint8_t constant_iv[16];
    uint8_t constant_iv_size;
    uint8_t crypt_byte_block;
    uint8_t skip_byte_block;
    uint8_t reserved;
    char scheme_uri[256];
} moovex_protection_scheme;

MOOVEX_CAPI moovex_status moovex_track_protection_scheme(const moovex_track* track, int32_t description,
                                                         moovex_protection_scheme* out);

/* Per encrypted sample: its IV, key ID and pattern, and where its
   subsample map lies in the table of moovex_track_encryption_subsamples
   (subsample_count entries from first_subsample; none: the whole sample
   is protected). 56 bytes. */
typedef struct moovex_sample_encryption {
    uint64_t sample; /* decoding number, numbered as for sample groups */
    uint8_t iv[16];
    uint8_t kid[16];
    uint32_t first_subsample;
    uint32_t subsample_count;
    uint8_t iv_size;
    uint8_t is_protected;
    uint8_t crypt_byte_block;
    uint8_t skip_byte_block;
    uint32_t reserved;
} moovex_sample_encryption;

/* 8 bytes. */
typedef struct moovex_encryption_subsample {
    uint32_t clear_bytes;
    uint32_t protected_bytes;
} moovex_encryption_subsample;

/* MOOVEX_ERR_NOT_FOUND when no description of the track is protected. */
MOOVEX_CAPI moovex_status moovex_track_sample_encryption(const moovex_track* track, moovex_table** out_table);
MOOVEX_CAPI moovex_status moovex_track_encryption_subsamples(const moovex_track* track, moovex_table** out_table);

/* The pssh atoms of the moov. */
typedef struct moovex_protection_system {
    uint8_t system_id[16];
    const uint8_t* data; /* in place, valid while the movie lives */
    uint64_t size;
    uint64_t moov_offset;
    uint32_t kid_count;
    uint8_t version;
    uint8_t reserved[3];
} moovex_protection_system;

MOOVEX_CAPI moovex_status moovex_movie_protection_system_count(const moovex_movie* movie, size_t* out_count);
/* System index and its KIDs (16 bytes each) into kids (capacity KIDs; kids
   may be NULL with capacity 0). MOOVEX_ERR_BUFFER_TOO_SMALL (*out written)
   when they do not all fit; MOOVEX_ERR_ARGUMENT past the count. */
MOOVEX_CAPI moovex_status moovex_movie_protection_system(const moovex_movie* movie, size_t index,
                                                         moovex_protection_system* out, uint8_t* kids, size_t capacity);

/* ---- Chapters ---- */

/* Where the chapters come from: the text track another track names with a
   'chap' reference, or a Nero 'chpl' user data item. */
#define MOOVEX_CHAPTERS_NONE 0
#define MOOVEX_CHAPTERS_TRACK 1
#define MOOVEX_CHAPTERS_NERO 2

typedef struct moovex_chapters_info {
    uint32_t source;     /* MOOVEX_CHAPTERS_... */
    uint32_t time_scale; /* units of start and duration: the chapter track's, or 10000000 */
    uint32_t track_id;   /* the chapter track */
    uint32_t count;
} moovex_chapters_info;

MOOVEX_CAPI moovex_status moovex_movie_chapters_info(const moovex_movie* movie, moovex_chapters_info* out);

typedef struct moovex_chapter {
    int64_t start;         /* time_scale units */
    int64_t duration;      /* to the next chapter, the last to the end of its track or the movie */
    uint64_t title_offset; /* chapter track: where the title sample lies in the file */
    uint32_t title_size;   /* and its size; 0 for chpl */
    uint32_t reserved;
} moovex_chapter;

/* Chapter index (0 .. count - 1) and its title (UTF-8) into title
   (capacity bytes; title may be NULL with capacity 0). A chapter track's
   title is media data: it is read through reader (at most 4096 bytes of
   the sample), and is "" when reader is NULL. MOOVEX_ERR_IO when the
   reader fails; MOOVEX_ERR_BUFFER_TOO_SMALL as for other strings (*out
   written). MOOVEX_ERR_ARGUMENT past the count. */
MOOVEX_CAPI moovex_status moovex_movie_chapter(const moovex_movie* movie, size_t index, const moovex_reader* reader,
                                               moovex_chapter* out, char* title, size_t capacity, size_t* out_length);

/* ---- Facts: metadata, geometry, codec parameters, statistics ----
   Decoded by the library from the moov bytes. Every string is valid UTF-8
   (text in a Macintosh script or UTF-16 is converted, bytes not valid in
   their encoding become U+FFFD), NUL-terminated. */

typedef struct moovex_metadata moovex_metadata;

#define MOOVEX_METADATA_TEXT 1
#define MOOVEX_METADATA_INTEGER 2
#define MOOVEX_METADATA_FLOAT 3
#define MOOVEX_METADATA_PAIR 4 /* integer of total ('trkn', 'disk') */
#define MOOVEX_METADATA_JPEG 5
#define MOOVEX_METADATA_PNG 6
#define MOOVEX_METADATA_BMP 7
#define MOOVEX_METADATA_BINARY 8
#define MOOVEX_METADATA_LOCATION 9
#define MOOVEX_METADATA_XMP 10

/* One item. The strings and data point into the list and stay valid while
   it lives. */
typedef struct moovex_metadata_item {
    const char* key;            /* "\xC2\xA9nam", "com.apple.quicktime.make", "titl", "----:MEAN:NAME" */
    const char* path;           /* "moov/udta/meta/ilst/\xC2\xA9nam" */
    const char* text;           /* text, ISO 6709 string, XMP packet (when UTF-8); "" otherwise */
    const char* language;       /* "eng", or "" */
    const char* encoding;       /* what the text was decoded from: "utf-8", "mac-roman", ... */
    const char* location_name;  /* loci */
    const char* location_body;  /* loci: "earth" */
    const char* location_notes; /* loci */
    const uint8_t* data;        /* the value's bytes */
    uint64_t size;
    uint64_t moov_offset;    /* of data, from the moov atom's first byte */
    int64_t integer;         /* INTEGER, PAIR (number); yrrc year; albm track */
    int64_t total;           /* PAIR */
    double number;           /* FLOAT */
    double latitude;         /* LOCATION: degrees north */
    double longitude;        /* degrees east */
    double altitude;         /* metres, when has_altitude */
    uint32_t kind;           /* MOOVEX_METADATA_... */
    uint32_t atom_type;      /* the item atom's type (an mdta item's key index) */
    uint32_t key_namespace;  /* 'mdta' for a keys entry, 0 otherwise */
    uint32_t data_type;      /* an ilst data atom's well-known type, 0 otherwise */
    int32_t mac_language;    /* Macintosh language code, -1 for none */
    int32_t location_role;   /* loci role, -1 when not given */
    int32_t user_data_index; /* the udta item it comes from (moovex_movie_user_data's index), -1 outside a udta */
    uint16_t country;
    uint8_t text_replaced; /* invalid bytes became U+FFFD */
    uint8_t has_location;  /* latitude/longitude are valid */
    uint8_t has_altitude;
    uint8_t reserved[7];
} moovex_metadata_item;

/* Every movie-level (moov/udta, moov/meta, XMP) or track-level (trak/udta,
   trak/meta) item, in file order, computed once into a list. */
MOOVEX_CAPI moovex_status moovex_movie_metadata(const moovex_movie* movie, moovex_metadata** out_list);
MOOVEX_CAPI moovex_status moovex_track_metadata(const moovex_track* track, moovex_metadata** out_list);
MOOVEX_CAPI void moovex_metadata_free(moovex_metadata* list);
/* Number of items; 0 for NULL. */
MOOVEX_CAPI uint64_t moovex_metadata_count(const moovex_metadata* list);
/* Item index; MOOVEX_ERR_ARGUMENT past the end. */
MOOVEX_CAPI moovex_status moovex_metadata_get(const moovex_metadata* list, uint64_t index, moovex_metadata_item* out);

/* Convenience answers over the movie's items; MOOVEX_ERR_NOT_FOUND when the
   movie has none. Title: '\xC2\xA9nam', 'titl', ...title, 'name'. Make and
   model: ...make/...model, '\xC2\xA9mak'/'\xC2\xA9mod' (either may be "").
   Creation date as written (...creationdate, '\xC2\xA9day', 'yrrc'), else the
   movie header's creation time as YYYY-MM-DDTHH:MM:SSZ. */
MOOVEX_CAPI moovex_status moovex_movie_title(const moovex_movie* movie, char* buffer, size_t capacity,
                                             size_t* out_length);
MOOVEX_CAPI moovex_status moovex_movie_make(const moovex_movie* movie, char* buffer, size_t capacity,
                                            size_t* out_length);
MOOVEX_CAPI moovex_status moovex_movie_model(const moovex_movie* movie, char* buffer, size_t capacity,
                                             size_t* out_length);
MOOVEX_CAPI moovex_status moovex_movie_creation_date(const moovex_movie* movie, char* buffer, size_t capacity,
                                                     size_t* out_length);

typedef struct moovex_location {
    double latitude;  /* degrees north */
    double longitude; /* degrees east */
    double altitude;  /* metres, when has_altitude */
    uint8_t has_altitude;
    uint8_t reserved[7];
} moovex_location;
/* ...location.ISO6709, '\xC2\xA9xyz', 'loci'. */
MOOVEX_CAPI moovex_status moovex_movie_location(const moovex_movie* movie, moovex_location* out);

/* The movie header as people read it. */
typedef struct moovex_movie_facts {
    uint64_t creation_time; /* seconds since 1904-01-01 */
    uint64_t modification_time;
    double preferred_rate;   /* 1.0 normal */
    double preferred_volume; /* 1.0 full */
    double duration_seconds;
    double matrix[9]; /* a b u c d v x y w */
    uint32_t next_track_id;
    uint32_t reserved;
    char creation_date[32]; /* "2026-12-23T10:00:00Z", "" for 0 */
    char modification_date[32];
} moovex_movie_facts;
MOOVEX_CAPI moovex_status moovex_movie_get_facts(const moovex_movie* movie, moovex_movie_facts* out);

/* The tkhd matrix and the size the track is shown at. */
typedef struct moovex_track_geometry {
    double matrix[9]; /* a b u c d v x y w as real numbers */
    int32_t raw_matrix[9];
    int32_t coded_width; /* sample description 0 of a video track */
    int32_t coded_height;
    uint32_t pixel_aspect[2];
    uint32_t reserved;
    double rotation;    /* clockwise degrees in [0, 360); ffprobe's rotation is the negative */
    double track_width; /* tkhd */
    double track_height;
    double clean_width; /* clap, else coded */
    double clean_height;
    double display_width; /* clean aperture x pixel aspect, turned by the rotation */
    double display_height;
    uint8_t identity;
    uint8_t mirrored;
    uint8_t scaled; /* not a pure rotation */
    uint8_t reserved2[5];
} moovex_track_geometry;
MOOVEX_CAPI moovex_status moovex_track_get_geometry(const moovex_track* track, moovex_track_geometry* out);

/* Codec parameters of a sample description, from its configuration atoms.
   -1 (or 0, or "") marks a field the atoms do not give. */
typedef struct moovex_codec_parameters {
    char codec_string[64]; /* RFC 6381: "avc1.64001f", "mp4a.40.2", "hvc1.1.6.L93.B0" */
    char codec_name[32];   /* "H.264", "AAC", ... */
    char profile_name[32];
    char level_name[16];
    char chroma_format_name[8]; /* "4:2:0" */
    char primaries_name[24];    /* "bt709", "bt2020", ... */
    char transfer_name[24];     /* "bt709", "smpte2084", "arib-std-b67", ... */
    char matrix_name[24];       /* "bt709", "bt2020nc", ... */
    const uint8_t* icc;         /* ICC profile bytes of a 'prof'/'rICC' colr */
    uint64_t icc_size;
    uint64_t total_samples; /* FLAC */
    double vui_frame_rate;
    double mastering_primaries[6]; /* mdcv: red x y, green x y, blue x y */
    double mastering_white_point[2];
    double mastering_max_luminance; /* cd/m2 */
    double mastering_min_luminance;
    uint32_t format;
    uint32_t configuration; /* 'avcC', 'esds', ... 0 for none */
    int32_t profile;
    int32_t level;
    int32_t tier;
    uint32_t constraint_flags;
    int32_t chroma_format;
    int32_t bit_depth_luma;
    int32_t bit_depth_chroma;
    int32_t coded_width;
    int32_t coded_height;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t nal_length_size;
    uint32_t colour_source; /* 'nclx', 'nclc', 'prof', 'avcC', ... 0 for none */
    int32_t colour_primaries;
    int32_t transfer;
    int32_t matrix;
    int32_t full_range;
    uint32_t max_content_light_level; /* clli */
    uint32_t max_frame_average_light_level;
    int32_t object_type_indication; /* esds */
    int32_t audio_object_type;
    int32_t channel_configuration;
    uint32_t sample_rate;        /* decoded, beside the description's own field */
    uint32_t output_sample_rate; /* SBR doubles it */
    int32_t channels;            /* decoded */
    int32_t output_channels;     /* PS makes 2 of 1 */
    int32_t bits_per_sample;
    uint32_t frames_per_packet;
    int32_t pre_skip;
    int32_t channel_mapping_family;
    uint32_t max_bitrate; /* btrt, else esds; bits per second */
    uint32_t avg_bitrate;
    uint32_t buffer_size;
    uint8_t has_colour;
    uint8_t has_mastering_display;
    uint8_t has_content_light_level;
    uint8_t has_btrt;
    uint8_t sbr;
    uint8_t ps;
    uint8_t lfe;
    uint8_t damaged; /* a configuration atom ended before its fields */
} moovex_codec_parameters;
MOOVEX_CAPI moovex_status moovex_track_codec_parameters(const moovex_track* track, int32_t description,
                                                        moovex_codec_parameters* out);

/* What the samples of the track give. */
typedef struct moovex_track_statistics {
    uint64_t sample_count;
    uint64_t sync_sample_count;
    uint64_t total_bytes;
    uint64_t total_duration; /* media time scale */
    double duration_seconds;
    double average_bit_rate; /* bits per second */
    double peak_bit_rate;    /* most bits in one second of decoding time */
    double average_frame_rate;
    uint32_t media_time_scale;
    uint32_t min_sample_duration;
    uint32_t max_sample_duration;
    uint32_t max_gop;            /* most samples from one sync sample to the next */
    uint8_t constant_frame_rate; /* every sample but the last has one duration */
    uint8_t complete;            /* 0: the sample table stopped short */
    uint8_t reordered;           /* presented in another order than decoded (B-frames) */
    uint8_t reserved[5];
} moovex_track_statistics;
/* MOOVEX_OK, or MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE with *out written (the
   statistics of the samples before the gap, complete 0). */
MOOVEX_CAPI moovex_status moovex_track_get_statistics(const moovex_track* track, moovex_track_statistics* out);

/* ---- The summary block ---- */

/* 16 bytes, multi-byte fields little-endian; see the library's C++ header
   for the layout. */
#define MOOVEX_SUMMARY_BLOCK_SIZE 16

/* Writes a block of the current version into block (16 bytes). */
MOOVEX_CAPI moovex_status moovex_summary_write(uint8_t* block, int is_valid_file, int has_native_video,
                                               int has_native_audio, int is_valid_for_importer_mpeg,
                                               int32_t display_height, uint32_t frame_rate_1000);

typedef struct moovex_summary {
    int32_t version;
    int32_t display_height;   /* when has_display_height */
    uint32_t frame_rate_1000; /* when has_frame_rate */
    uint8_t is_valid_file;
    uint8_t has_native_video;
    uint8_t has_native_audio;
    uint8_t is_valid_for_importer_mpeg; /* when has_importer_flag */
    uint8_t has_importer_flag;          /* version >= 2 */
    uint8_t has_display_height;         /* version >= 3 */
    uint8_t has_frame_rate;             /* version >= 4 */
    uint8_t reserved;
} moovex_summary;

/* Reads a block of size bytes. A block shorter than its version needs (7
   bytes below version 2, 8, 12, then 16 from version 4) is
   MOOVEX_ERR_ARGUMENT. Fields the version does not hold are marked absent. */
MOOVEX_CAPI moovex_status moovex_summary_read(const uint8_t* block, size_t size, moovex_summary* out);

/* Whether the file was cut inside the track's data (a download that
   stopped, a copy that ran out of room): the same answer for every view.
   Samples with a table entry of their own keep their place in every list
   wherever their data lies; samples without one (one common size, several
   to a chunk: PCM sound), when the file cannot hold them all, are listed
   only up to the first whose data does not lie in the file. */
typedef struct moovex_track_cut_info {
    uint64_t file_length;          /* as the open knew it; 0: not known, nothing is cut */
    uint64_t first_sample_outside; /* when cut: number of the first sample whose data is not in the file,
                                      as moovex_track_samples counts them */
    uint64_t samples_outside;      /* when cut: how many of those samples */
    uint8_t cut;                   /* 1 when some sample's data does not lie wholly in the file */
    uint8_t reserved[7];
} moovex_track_cut_info;

MOOVEX_CAPI moovex_status moovex_track_get_cut(const moovex_track* track, moovex_track_cut_info* out);

#ifdef __cplusplus
}
#endif

#endif /* MOOVEX_MOOVEX_H */
