// SPDX-License-Identifier: Apache-2.0
/* Tests of the C interface, written in C99: the bundled sample parsed by
 * path, from memory and through a read callback; statuses for refused
 * arguments, wrong media types and damaged input; tables read in place and
 * in pieces; the summary block.
 *
 *   moovex-capi-test SAMPLE_MOV SCRATCH_DIR
 */
#include <moovex/moovex.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs a fixed sequence of tests from main against the movie named on the command line and turns
// the result into the exit status. The tests share no movie, track or table handles; what they
// share is the two paths main sets before the first test, and gFailures. A failed check is printed
// and counted but does not leave the test, so one run can report failures from several tests, and
// code that needs a valid handle guards it separately. Damaged input is made by editing bytes in a
// memory copy, so the sample on disk keeps its contents.
static int gFailures = 0;
// Both paths point into argv and are set once by main; a test called before that would pass NULL
// to the library.
static const char* gSample = NULL;
static const char* gScratch = NULL;

// The do/while wrapper makes the macro a single statement, so it can be the body of an unbraced if
// or for, as test_table_reads uses it. A failure only counts and carries on: a pointer checked
// here still needs its own test before it is dereferenced.
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++gFailures;                                                             \
        }                                                                            \
    } while (0)

// The call is evaluated once, into s_, because repeating it would open or allocate twice. The
// trailing underscore matters: test_summary_block passes &s, which would bind to the macro's own
// variable if that were called s. The detail text is fetched before another fallible library call
// can replace it.
#define CHECK_STATUS(expr, expected)                                                                   \
    do {                                                                                               \
        moovex_status s_ = (expr);                                                                     \
        if (s_ != (expected)) {                                                                        \
            fprintf(stderr, "%s:%d: %s gave %s, expected %s (%s)\n", __FILE__, __LINE__, #expr,        \
                    moovex_status_name(s_), moovex_status_name(expected), moovex_last_error_detail()); \
            ++gFailures;                                                                               \
        }                                                                                              \
    } while (0)

/* An IQTTrackInfo/IQTMovieInfo query: until the library answers those
 * interfaces it says MOOVEX_ERR_UNSUPPORTED, and the test accepts that; once
 * it answers, the values are checked. */
#define EXTENSION_OK(expr) extension_ok((expr), #expr, __LINE__)
// Returns 1 only for MOOVEX_OK, so a caller reads the output values only after they have been
// filled in. An unsupported query prints a note and leaves gFailures alone; any other status
// counts as a failure. The line comes from the macro so that the message names the call and not
// this function.
static int extension_ok(moovex_status s, const char* what, int line) {
    if (s == MOOVEX_ERR_UNSUPPORTED) {
        printf("note: %s: not answered by this build (MOOVEX_ERR_UNSUPPORTED), values not checked\n", what);
        return 0;
    }
    if (s != MOOVEX_OK) {
        fprintf(stderr, "%s:%d: %s gave %s\n", __FILE__, line, what, moovex_status_name(s));
        ++gFailures;
        return 0;
    }
    return 1;
}

// Packs the first character into the highest byte, so "avc1" becomes 0x61766331, the order in
// which the four bytes stand in a file. The casts to unsigned char keep a byte of 0x80 or more
// from being sign-extended over its neighbours. The string must hold at least four characters.
static uint32_t fourcc(const char* s) {
    return ((uint32_t)(unsigned char)s[0] << 24) | ((uint32_t)(unsigned char)s[1] << 16) |
           ((uint32_t)(unsigned char)s[2] << 8) | (uint32_t)(unsigned char)s[3];
}

// Returns a malloc'd buffer the caller frees, or NULL when the file can't be opened, memory runs
// out or the read comes up short. A failed open leaves out_size unwritten, which is why callers
// start it at 0.
static unsigned char* read_file(const char* path, size_t* out_size) {
    FILE* f = fopen(path, "rb");
    unsigned char* data;
    long n;
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    // The extra byte keeps the request above zero for an empty file; malloc(0) may return NULL,
    // which would look like a failure.
    data = (unsigned char*)malloc((size_t)n + 1);
    // A partial read is dropped as a whole, so a non-null result holds all n bytes.
    if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        data = NULL;
    }
    fclose(f);
    *out_size = (size_t)n;
    return data;
}

static int write_file(const char* path, const unsigned char* data, size_t size) {
    FILE* f = fopen(path, "wb");
    int ok;
    if (!f) return 0;
    ok = fwrite(data, 1, size, f) == size;
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts because buffered bytes may reach the disk only at this point, and a full
    // disk can show up here first.
    return fclose(f) == 0 && ok;
}

/* Finds the track whose media type is type; NULL when there is none. */
static moovex_track* find_track(const moovex_movie* movie, uint32_t type) {
    moovex_movie_fields fields;
    uint32_t i;
    if (moovex_movie_get_fields(movie, &fields) != MOOVEX_OK) return NULL;
    // Tracks are tried in index order, so the first of several tracks with the same type wins. The
    // matching handle passes to the caller, who releases it with moovex_track_free; the others are
    // freed before the next step.
    for (i = 0; i < fields.track_count; ++i) {
        moovex_track* track = NULL;
        moovex_track_fields tf;
        if (moovex_movie_track(movie, i, &track) != MOOVEX_OK) continue;
        if (moovex_track_get_fields(track, &tf) == MOOVEX_OK && tf.media_type == type) return track;
        moovex_track_free(track);
    }
    return NULL;
}

/* ---- The sample by path: the values the file holds. */
static void test_sample_by_path(void) {
    moovex_movie* movie = NULL;
    moovex_movie_fields mf;
    moovex_track *video, *sound, *timecode;
    moovex_table* frames = NULL;
    CHECK_STATUS(moovex_open(gSample, &movie), MOOVEX_OK);
    // The failure has already been counted; the rest of the test can do nothing without a movie.
    if (!movie) return;
    CHECK_STATUS(moovex_movie_get_fields(movie, &mf), MOOVEX_OK);
    CHECK(mf.track_count == 3);
    // 2000 units at 1000 units per second make two seconds, which the 32000 sound samples at 16000
    // per second below agree with.
    CHECK(mf.time_scale == 1000 && mf.duration == 2000);
    CHECK(mf.bounds.right == 160 && mf.bounds.bottom == 120);
    CHECK(mf.user_data_count >= 1);

    video = find_track(movie, MOOVEX_MEDIA_VIDEO);
    sound = find_track(movie, MOOVEX_MEDIA_SOUND);
    timecode = find_track(movie, MOOVEX_MEDIA_TIMECODE);
    CHECK(video && sound && timecode);
    if (!video || !sound || !timecode) return;

    {
        moovex_video_description vd;
        moovex_track_fields tf;
        CHECK_STATUS(moovex_track_video_description(video, 0, &vd), MOOVEX_OK);
        CHECK(vd.data_format == fourcc("avc1"));
        CHECK(vd.width == 160 && vd.height == 120 && vd.depth == 24);
        CHECK_STATUS(moovex_track_get_fields(video, &tf), MOOVEX_OK);
        // The media has a time scale of its own, apart from the movie's 1000. At 25 frames per
        // second, one frame lasts 12800 / 25 = 512 of these units.
        CHECK(tf.media_time_scale == 12800 && tf.sample_description_count == 1 && tf.enabled);
        // Both values pass; the check only holds the field to a plain 0 or 1.
        CHECK(tf.has_sdtp_and_ctts == 0 || tf.has_sdtp_and_ctts == 1);
    }
    /* The whole media: the 50 frames ffprobe lists, the first a key frame of
       2134 bytes at offset 40. */
    CHECK_STATUS(moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &frames), MOOVEX_OK);
    if (frames) {
        // The entries are read in place, so f is used only until moovex_table_free.
        const moovex_frame* f = (const moovex_frame*)moovex_table_data(frames);
        uint64_t i, n = moovex_table_count(frames);
        uint32_t time = 0;
        CHECK(moovex_table_kind(frames) == MOOVEX_TABLE_FRAMES);
        // The cast above depends on this: if the library's entry were larger or smaller than the
        // struct compiled here, f[1] would already point at the wrong bytes.
        CHECK(moovex_table_entry_size(frames) == sizeof(moovex_frame));
        CHECK(n == 50);
        CHECK(f[0].is_key_frame == 1 && f[0].size == 2134 && f[0].offset == 40);
        // The second frame starts where the first ends: 40 + 2134 = 2174.
        CHECK(f[1].is_key_frame == 0 && f[1].size == 78 && f[1].offset == 2174);
        for (i = 0; i < n; ++i) {
            // Output times must equal the running sum of the durations from 0, so a gap, an
            // overlap or a frame out of presentation order fails here.
            CHECK(f[i].output_time == time);
            time += f[i].duration;
        }
        moovex_table_free(frames);
    }
    {
        moovex_sound_description sd;
        moovex_table* runs = NULL;
        CHECK_STATUS(moovex_track_sound_description(sound, 0, &sd), MOOVEX_OK);
        CHECK(sd.sample_rate == 16000 && sd.channel_count == 2 && sd.bits_per_sample == 16);
        // The two codes are separate fields and differ for this track: data_format is "sowt",
        // QuickTime's code for little-endian 16-bit PCM, while format reads "16le".
        CHECK(sd.format == fourcc("16le") && sd.data_format == fourcc("sowt") && sd.is_pcm == 1);
        CHECK_STATUS(moovex_track_audio_runs(sound, &runs), MOOVEX_OK);
        if (runs) {
            const moovex_audio_run* r = (const moovex_audio_run*)moovex_table_data(runs);
            uint64_t i, total = 0;
            CHECK(moovex_table_count(runs) > 0);
            // The first run must start at sample 0; the loop then compares each start with the
            // number of samples counted so far.
            CHECK(r[0].first_sample == 0);
            for (i = 0; i < moovex_table_count(runs); ++i) {
                CHECK(r[i].first_sample == total); /* runs follow one another without gaps */
                total += r[i].sample_count;
            }
            // 32000 samples at 16000 per second are two seconds, the length of the movie.
            CHECK(total == 32000);
            moovex_table_free(runs);
        }
    }
    {
        /* The timecode sample: read its bytes from the file and decode them. */
        moovex_timecode_description td;
        char name[64];
        size_t length = 0;
        CHECK_STATUS(moovex_track_timecode_description(timecode, &td), MOOVEX_OK);
        CHECK(td.number_of_frames == 25 && td.drop_frame == 0 && td.has_sample_location == 1 && td.sample_size == 4);
        {
            size_t size = 0;
            unsigned char* bytes = read_file(gSample, &size);
            int32_t frame = 0;
            // The four bytes of the sample must lie inside the file before a pointer to them is
            // formed; the same condition is repeated as an if because CHECK does not stop the
            // test.
            CHECK(bytes && td.sample_offset + 4 <= size);
            if (bytes && td.sample_offset + 4 <= size) {
                CHECK_STATUS(moovex_track_timecode_frame_number(timecode, bytes + td.sample_offset, 4, &frame),
                             MOOVEX_OK);
                // One hour is 3600 seconds, and 3600 * 25 gives 90000.
                CHECK(frame == 90000); /* 01:00:00:00 at 25 fps */
                // Three bytes are fewer than the sample size of 4, so the call must refuse them
                // instead of reading a fourth.
                CHECK_STATUS(moovex_track_timecode_frame_number(timecode, bytes, 3, &frame), MOOVEX_ERR_ARGUMENT);
            }
            // free accepts NULL, so this also covers a failed read_file.
            free(bytes);
        }
        CHECK_STATUS(moovex_track_timecode_source_name(timecode, name, sizeof name, &length), MOOVEX_OK);
        // The reported length leaves out the terminator, and the equality shows that the name is
        // terminated at that place.
        CHECK(strlen(name) == length);
    }
    {
        /* Movie user data: the title, asked for its size first. */
        uint64_t size = 0;
        char title[64];
        // With no buffer and a capacity of 0 the call still reports the size needed, together with
        // the too-small status, so a host can allocate and ask again.
        CHECK_STATUS(moovex_movie_find_user_data(movie, fourcc("\xa9nam"), NULL, 0, &size),
                     MOOVEX_ERR_BUFFER_TOO_SMALL);
        CHECK(size == 17);
        CHECK_STATUS(moovex_movie_find_user_data(movie, fourcc("\xa9nam"), title, sizeof title, &size), MOOVEX_OK);
        // The 17 bytes are 4 that precede the text plus the 13 characters of "moovex sample". The
        // text is compared by length because no terminator is counted in the size.
        CHECK(size == 17 && memcmp(title + 4, "moovex sample", 13) == 0);
        CHECK_STATUS(moovex_movie_find_user_data(movie, fourcc("none"), title, sizeof title, &size),
                     MOOVEX_ERR_NOT_FOUND);
    }
    moovex_track_free(video);
    moovex_track_free(sound);
    moovex_track_free(timecode);
    moovex_movie_free(movie);
}

/* ---- Memory and read callbacks parse exactly like the file. */

struct chunked_source {
    // The bytes are borrowed: the buffer must stay alive for as long as the library may call
    // chunked_read with this source.
    const unsigned char* data;
    uint64_t size;
    uint32_t max_per_call; /* short reads, as a socket or pipe gives them */
    uint64_t fail_at;      /* a read touching this offset fails; UINT64_MAX for never */
};

// Follows the reader's contract: 0 means success with the number of bytes delivered in out_read,
// which may be less than asked for and is 0 at the end of the data. A nonzero return reports a
// failed read, which the tests expect to see as MOOVEX_ERR_IO.
static int32_t chunked_read(void* user, uint64_t offset, void* buffer, uint32_t count, uint32_t* out_read) {
    const struct chunked_source* s = (const struct chunked_source*)user;
    uint64_t n = 0;
    // The read covers offset up to but not including offset + count. With fail_at at UINT64_MAX
    // the second comparison can't hold, so such a source never fails.
    if (offset <= s->fail_at && s->fail_at < offset + count) return 5;
    // The offset is compared with the size before the subtraction, because the unsigned difference
    // would wrap to a huge number past the end. With size 100, offset 90 and count 64, n becomes
    // 10.
    if (offset < s->size) n = s->size - offset < count ? s->size - offset : count;
    // Continuing that example, a limit of 7 delivers 7 bytes, and the library has to ask again for
    // the other 3.
    if (n > s->max_per_call) n = s->max_per_call;
    memcpy(buffer, s->data + offset, (size_t)n);
    *out_read = (uint32_t)n;
    return 0;
}

/* Everything a host reads of a movie, as one byte string to compare. */
static void append(unsigned char** buf, size_t* len, const void* data, size_t n) {
    *buf = (unsigned char*)realloc(*buf, *len + n);
    memcpy(*buf + *len, data, n);
    *len += n;
}

// Joins the movie's fields and then, in track order, each track's fields and its table. Two movies
// opened in different ways can so be compared with one memcmp. The caller frees the result; when
// the movie's fields can't be read it is NULL and out_len is not written.
static unsigned char* fingerprint(const moovex_movie* movie, size_t* out_len) {
    unsigned char* buf = NULL;
    size_t len = 0;
    moovex_movie_fields mf;
    uint32_t i;
    if (moovex_movie_get_fields(movie, &mf) != MOOVEX_OK) return NULL;
    append(&buf, &len, &mf, sizeof mf);
    for (i = 0; i < mf.track_count; ++i) {
        moovex_track* track = NULL;
        moovex_track_fields tf;
        moovex_table* table = NULL;
        // A track that can't be fetched adds nothing, which makes the string shorter, so a failure
        // on one way of opening shows as a mismatch.
        if (moovex_movie_track(movie, i, &track) != MOOVEX_OK) continue;
        moovex_track_get_fields(track, &tf);
        append(&buf, &len, &tf, sizeof tf);
        // Frames are tried first; a sound track refuses them with a wrong-type status, leaves
        // table NULL and falls through to its audio runs. A track that answers neither contributes
        // its fields alone.
        if (moovex_track_frames(track, MOOVEX_FRAMES_WHOLE_MEDIA, &table) == MOOVEX_OK ||
            moovex_track_audio_runs(track, &table) == MOOVEX_OK) {
            append(&buf, &len, moovex_table_data(table),
                   (size_t)(moovex_table_count(table) * moovex_table_entry_size(table)));
            moovex_table_free(table);
        }
        moovex_track_free(track);
    }
    *out_len = len;
    return buf;
}

static void test_memory_and_reader_parse_like_the_file(void) {
    size_t size = 0, len_file = 0, len = 0;
    unsigned char* data = read_file(gSample, &size);
    moovex_movie *from_file = NULL, *movie = NULL;
    unsigned char *expected, *got;
    struct chunked_source source;
    moovex_reader reader;
    // A limit of one byte splits every multi-byte field over several calls, 7 leaves pieces that
    // don't line up with 4-byte fields, and the last value never limits because count is itself 32
    // bits wide.
    static const uint32_t chunk_sizes[] = {1, 7, 4096, 0xFFFFFFFFu};
    size_t k;

    CHECK(data != NULL);
    if (!data) return;
    CHECK_STATUS(moovex_open(gSample, &from_file), MOOVEX_OK);
    expected = fingerprint(from_file, &len_file);
    CHECK(expected && len_file > 0);

    CHECK_STATUS(moovex_open_memory(data, size, &movie), MOOVEX_OK);
    got = fingerprint(movie, &len);
    // The lengths are compared before memcmp so that it can't read past the shorter string.
    CHECK(got && len == len_file && memcmp(got, expected, len) == 0);
    free(got);
    moovex_movie_free(movie);

    for (k = 0; k < sizeof chunk_sizes / sizeof chunk_sizes[0]; ++k) {
        // Without the reset, a failed open could leave the handle freed in the previous pass, and
        // the test would use it again.
        movie = NULL;
        source.data = data;
        source.size = size;
        source.max_per_call = chunk_sizes[k];
        source.fail_at = UINT64_MAX;
        reader.read = chunked_read;
        reader.user = &source;
        // The library learns the length from here, while chunked_read takes its end of data from
        // source.size; the two must agree.
        reader.size = size;
        CHECK_STATUS(moovex_open_reader(&reader, &movie), MOOVEX_OK);
        got = movie ? fingerprint(movie, &len) : NULL;
        CHECK(got && len == len_file && memcmp(got, expected, len) == 0);
        free(got);
        moovex_movie_free(movie);
    }

    /* A reader that fails: at the first header, and inside the moov. */
    source.max_per_call = 0xFFFFFFFFu;
    // reader still holds a pointer to source, so changing the source is enough to alter what the
    // callback does.
    source.fail_at = 0;
    movie = NULL;
    CHECK_STATUS(moovex_open_reader(&reader, &movie), MOOVEX_ERR_IO);
    CHECK(movie == NULL);
    // Any read that covers the byte 100 before the end now fails, so the first headers are read
    // and the error comes later in the open.
    source.fail_at = size - 100;
    CHECK_STATUS(moovex_open_reader(&reader, &movie), MOOVEX_ERR_IO);

    /* The memory need not outlive the open: the movie holds its own bytes. */
    {
        unsigned char* copy = (unsigned char*)malloc(size);
        memcpy(copy, data, size);
        movie = NULL;
        CHECK_STATUS(moovex_open_memory(copy, size, &movie), MOOVEX_OK);
        // The bytes are cleared before being freed because freed memory often keeps its old
        // contents, and a movie still pointing at it might then appear to work.
        memset(copy, 0, size);
        free(copy);
        got = movie ? fingerprint(movie, &len) : NULL;
        CHECK(got && len == len_file && memcmp(got, expected, len) == 0);
        free(got);
        moovex_movie_free(movie);
    }
    free(expected);
    moovex_movie_free(from_file);
    free(data);
}

/* ---- Refused opens. */
static void test_open_failures(void) {
    // An atom header is 8 bytes, a 32-bit size and a four-character type, so this input ends one
    // byte inside its first header.
    static const unsigned char seven[7] = {0, 0, 0, 7, 'f', 'r', 'e'};
    // This atom is complete, with a size of 8 and no payload, but there is no moov in the data to
    // make a movie from.
    static const unsigned char empty_atom[8] = {0, 0, 0, 8, 'f', 'r', 'e', 'e'};
    moovex_movie* movie = NULL;
    moovex_reader reader;
    char path[4096];
    CHECK_STATUS(moovex_open("/nonexistent/movie.mov", &movie), MOOVEX_ERR_FILE_OPEN);
    CHECK_STATUS(moovex_open(gScratch, &movie), MOOVEX_ERR_FILE_OPEN); /* a directory */
    CHECK_STATUS(moovex_open(NULL, &movie), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_open(gSample, NULL), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_open_memory(seven, sizeof seven, &movie), MOOVEX_ERR_INVALID_MOVIE);
    CHECK_STATUS(moovex_open_memory(empty_atom, sizeof empty_atom, &movie), MOOVEX_ERR_INVALID_MOVIE);
    // NULL with length 0 is taken as empty input and fails as a movie; NULL with length 10 on the
    // next line promises bytes that aren't there and fails as an argument.
    CHECK_STATUS(moovex_open_memory(NULL, 0, &movie), MOOVEX_ERR_INVALID_MOVIE);
    CHECK_STATUS(moovex_open_memory(NULL, 10, &movie), MOOVEX_ERR_ARGUMENT);
    reader.read = NULL;
    reader.user = NULL;
    reader.size = 0;
    CHECK_STATUS(moovex_open_reader(&reader, &movie), MOOVEX_ERR_ARGUMENT);
    // None of the refused calls above may leave a handle behind.
    CHECK(movie == NULL);
    /* A FIFO is not a regular file: refused without waiting for a writer. */
    snprintf(path, sizeof path, "%s/capi-fifo", gScratch);
    // A FIFO left by an interrupted run would make mkfifo fail and the check below would be
    // skipped without notice.
    unlink(path);
    if (mkfifo(path, 0600) == 0) {
        // Opening a FIFO for reading normally blocks until a writer appears, so if this rule were
        // lost the test would hang instead of failing.
        CHECK_STATUS(moovex_open(path, &movie), MOOVEX_ERR_FILE_OPEN);
        unlink(path);
    }
}

/* ---- A file name that is not UTF-8 opens (the bytes go to the system as they are). */
static void test_non_utf8_path(void) {
    char path[4096];
    size_t size = 0;
    unsigned char* data = read_file(gSample, &size);
    moovex_movie* movie = NULL;
    // 0xff and 0xfe can't occur in UTF-8 at all, and 0xe9 starts a sequence that the hyphen breaks
    // off. A library that converted or validated the name would miss the file.
    snprintf(path, sizeof path, "%s/caf\xe9-\xff\xfe.mov", gScratch);
    CHECK(data && write_file(path, data, size));
    CHECK_STATUS(moovex_open(path, &movie), MOOVEX_OK);
    moovex_movie_free(movie);
    unlink(path);
    free(data);
}

/* ---- Arguments the library refuses become statuses. */
static void test_refused_arguments(void) {
    moovex_movie* movie = NULL;
    moovex_track *video, *sound;
    moovex_video_description vd;
    moovex_sound_description sd;
    moovex_timecode_description td;
    moovex_table* table = NULL;
    moovex_track* track = NULL;
    float w, h;
    CHECK_STATUS(moovex_open(gSample, &movie), MOOVEX_OK);
    if (!movie) return;
    video = find_track(movie, MOOVEX_MEDIA_VIDEO);
    sound = find_track(movie, MOOVEX_MEDIA_SOUND);
    if (!video || !sound) {
        // find_track returns NULL without reporting anything, so the failure has to be counted
        // here.
        CHECK(0);
        return;
    }
    // The sample has three tracks, so 3 is the first index past the end.
    CHECK_STATUS(moovex_movie_track(movie, 3, &track), MOOVEX_ERR_ARGUMENT);
    // Read as a signed number this index is -1, which would slip under a test against the upper
    // bound alone.
    CHECK_STATUS(moovex_movie_track(movie, 0xFFFFFFFFu, &track), MOOVEX_ERR_ARGUMENT);
    // A refused call leaves the output NULL, so a caller can free it without looking at the
    // status.
    CHECK(track == NULL);
    /* Wrong media type: no contract report reaches the caller, a status does. */
    CHECK_STATUS(moovex_track_video_description(sound, 0, &vd), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    CHECK_STATUS(moovex_track_sound_description(video, 0, &sd), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    CHECK_STATUS(moovex_track_timecode_description(video, &td), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    CHECK_STATUS(moovex_track_frames(sound, 0, &table), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    CHECK_STATUS(moovex_track_audio_runs(video, &table), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    CHECK_STATUS(moovex_track_aperture(sound, MOOVEX_APERTURE_CLEAN, &w, &h), MOOVEX_ERR_WRONG_MEDIA_TYPE);
    // The same holds for tables: both wrong-type calls above must leave this pointer NULL.
    CHECK(table == NULL);
    /* Description indexes: past the count, and negative. */
    CHECK_STATUS(moovex_track_video_description(video, 1, &vd), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_track_video_description(video, -1, &vd), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_track_sound_description(sound, 1, &sd), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_track_frames(video, 4, &table), MOOVEX_ERR_ARGUMENT); /* unknown flag */
    CHECK_STATUS(moovex_track_aperture(video, 3, &w, &h), MOOVEX_ERR_ARGUMENT);
    /* Null handles and outputs. */
    CHECK_STATUS(moovex_track_get_fields(NULL, NULL), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_track_frames(video, 0, NULL), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_movie_get_fields(movie, NULL), MOOVEX_ERR_ARGUMENT);
    /* Free functions take NULL. */
    moovex_movie_free(NULL);
    moovex_track_free(NULL);
    moovex_table_free(NULL);
    // The accessors answer NULL with zero or NULL instead of reading through it, so a loop over
    // the count of a missing table runs no times.
    CHECK(moovex_table_count(NULL) == 0 && moovex_table_kind(NULL) == 0 && moovex_table_data(NULL) == NULL);

    /* A track outlives its movie. */
    moovex_movie_free(movie);
    // The track has to keep what it needs of the movie itself, since the handle it came from is
    // already gone.
    CHECK_STATUS(moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &table), MOOVEX_OK);
    CHECK(moovex_table_count(table) == 50);
    moovex_table_free(table);
    moovex_track_free(video);
    moovex_track_free(sound);
}

/* Finds the first occurrence of a four-character type in data. */
static long find_type(const unsigned char* data, size_t size, const char* type, size_t from) {
    size_t i;
    // Plain byte search, with no regard to atom boundaries; the result points at the type, which
    // follows the atom's 4-byte size. Writing the bound as i + 4 <= size keeps it right for data
    // shorter than four bytes, where size - 4 would wrap.
    for (i = from; i + 4 <= size; ++i)
        if (memcmp(data + i, type, 4) == 0) return (long)i;
    return -1;
}

/* ---- A contract report inside the library comes back as MOOVEX_ERR_CONTRACT:
 * a sample description count of 0x80000001 reads as negative to the
 * description lookup, which reports the index it is given as out of range. */
static void test_contract_report_becomes_status(void) {
    size_t size = 0;
    unsigned char* data = read_file(gSample, &size);
    long stsd;
    moovex_movie* movie = NULL;
    moovex_track* video;
    moovex_video_description vd;
    if (!data) {
        CHECK(0);
        return;
    }
    stsd = find_type(data, size, "stsd", 0); /* the video track comes first */
    CHECK(stsd > 0);
    if (stsd > 0) {
        unsigned char* count = data + stsd + 8; /* after type, version and flags */
        // Atom integers are big-endian, so these four bytes are 0x80000001, or -2147483647 as a
        // signed number. Even index 0 is then not below the count.
        count[0] = 0x80;
        count[1] = 0;
        count[2] = 0;
        count[3] = 1;
        // The open must still succeed; the altered count comes into play only when a description
        // is looked up.
        CHECK_STATUS(moovex_open_memory(data, size, &movie), MOOVEX_OK);
        video = movie ? find_track(movie, MOOVEX_MEDIA_VIDEO) : NULL;
        CHECK(video != NULL);
        if (video) {
            CHECK_STATUS(moovex_track_video_description(video, 0, &vd), MOOVEX_ERR_CONTRACT);
            // The detail text has to name the parameter the report was about, so the caller learns
            // more than the status alone says.
            CHECK(strstr(moovex_last_error_detail(), "inSampleDescriptionIndex") != NULL);
            /* The next call starts clean. */
            {
                moovex_track_fields tf;
                CHECK_STATUS(moovex_track_get_fields(video, &tf), MOOVEX_OK);
                // A successful call clears the detail, so the text never describes an earlier
                // failure.
                CHECK(strcmp(moovex_last_error_detail(), "") == 0);
            }
            moovex_track_free(video);
        }
        moovex_movie_free(movie);
    }
    free(data);
}

/* ---- A timecode track whose chunk offset table is empty has a description
 * but no sample to point at: the description is still answered. */
static void test_timecode_without_chunks(void) {
    size_t size = 0;
    unsigned char* data = read_file(gSample, &size);
    // Starting at -1 makes the first search begin at offset 0, since each one starts a byte after
    // the previous hit.
    long at = -1;
    int k;
    moovex_movie* movie = NULL;
    moovex_track* timecode;
    moovex_timecode_description td;
    if (!data) {
        CHECK(0);
        return;
    }
    for (k = 0; k < 3; ++k) at = find_type(data, size, "stco", (size_t)(at + 1)); /* the third track's */
    CHECK(at > 0);
    if (at > 0) {
        // The entry count follows the 4-byte type and 4 bytes of version and flags, hence the
        // offset of 8.
        memset(data + at + 8, 0, 4); /* entry count 0 */
        CHECK_STATUS(moovex_open_memory(data, size, &movie), MOOVEX_OK);
        timecode = movie ? find_track(movie, MOOVEX_MEDIA_TIMECODE) : NULL;
        CHECK(timecode != NULL);
        if (timecode) {
            CHECK_STATUS(moovex_track_timecode_description(timecode, &td), MOOVEX_OK);
            // The frame rate comes from the description and survives; only the location of the
            // sample is reported as missing.
            CHECK(td.number_of_frames == 25 && td.has_sample_location == 0);
            CHECK(strcmp(moovex_last_error_detail(), "") == 0);
            moovex_track_free(timecode);
        }
        moovex_movie_free(movie);
    }
    free(data);
}

/* ---- Tables read in pieces equal the table in place. */
static void test_table_reads(void) {
    moovex_movie* movie = NULL;
    moovex_track* video;
    moovex_table* table = NULL;
    // Room for exactly the sample's 50 frames; a sample with more would need a larger array.
    moovex_frame pieces[50];
    moovex_frame one;
    uint64_t got = 0, done = 0;
    CHECK_STATUS(moovex_open(gSample, &movie), MOOVEX_OK);
    video = movie ? find_track(movie, MOOVEX_MEDIA_VIDEO) : NULL;
    if (!video) {
        CHECK(0);
        return;
    }
    CHECK_STATUS(moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &table), MOOVEX_OK);
    // Each read asks for five entries and moves on by the number delivered, so 50 frames take ten
    // passes.
    while (done < moovex_table_count(table)) {
        CHECK_STATUS(moovex_table_read(table, done, pieces + done, 5, sizeof(moovex_frame), &got), MOOVEX_OK);
        // A read that delivers nothing would repeat at the same position forever.
        if (got == 0) break;
        done += got;
    }
    // done is tested first, so memcmp looks at pieces only when all 50 entries have been filled.
    CHECK(done == 50 && memcmp(pieces, moovex_table_data(table), sizeof pieces) == 0);
    // Reading from the position just after the last entry is the normal end: status OK and nothing
    // delivered.
    CHECK_STATUS(moovex_table_read(table, 50, &one, 1, sizeof one, &got), MOOVEX_OK);
    CHECK(got == 0);
    // Start plus count would wrap to 0 here, so the library must compare the start with the
    // table's length before it adds.
    CHECK_STATUS(moovex_table_read(table, UINT64_MAX, &one, 1, sizeof one, &got), MOOVEX_OK);
    CHECK(got == 0);
    // The caller states the size of its own struct, and a size that is not the table's is refused,
    // so entries can't be copied at the wrong stride.
    CHECK_STATUS(moovex_table_read(table, 0, &one, 1, sizeof(moovex_audio_run) + 1, &got), MOOVEX_ERR_ARGUMENT);
    moovex_table_free(table);

    /* By output time: one frame per output time, in increasing order. */
    CHECK_STATUS(moovex_track_frames(video, MOOVEX_FRAMES_BY_OUTPUT_TIME | MOOVEX_FRAMES_WHOLE_MEDIA, &table),
                 MOOVEX_OK);
    if (table) {
        const moovex_frame* f = (const moovex_frame*)moovex_table_data(table);
        uint64_t i;
        CHECK(moovex_table_count(table) == 50);
        // The comparison is strict, so no two frames share an output time. Together with the count
        // of 50, it shows that none was dropped in the sorting.
        for (i = 1; i < moovex_table_count(table); ++i) CHECK(f[i].output_time > f[i - 1].output_time);
        moovex_table_free(table);
    }
    /* The presented range: the track's presented sample count, at most the whole media. */
    CHECK_STATUS(moovex_track_frames(video, 0, &table), MOOVEX_OK);
    {
        moovex_track_fields tf;
        CHECK_STATUS(moovex_track_get_fields(video, &tf), MOOVEX_OK);
        // The number of frames without the whole-media flag must match the track's own count of
        // presented samples.
        CHECK(moovex_table_count(table) == tf.edit_sample_count && tf.edit_sample_count <= 50);
    }
    moovex_table_free(table);
    moovex_track_free(video);
    moovex_movie_free(movie);
}

/* ---- The sample table written into the host's storage: columns of its
 * own, and rows of a struct of its own holding only what it reads the data
 * with; both the entries of moovex_track_samples. */
struct host_row {
    // The compiler may pad after the 4-byte size to align the 8-byte offset, so the stride must be
    // sizeof the struct and not 12.
    uint32_t size;
    uint64_t offset;
};

static void test_sample_columns(void) {
    const uint32_t types[] = {MOOVEX_MEDIA_VIDEO, MOOVEX_MEDIA_SOUND};
    moovex_movie* movie = NULL;
    size_t t;
    CHECK_STATUS(moovex_open(gSample, &movie), MOOVEX_OK);
    // Runs once for video and once for sound; without a movie the loop is skipped, as the failed
    // open has been counted.
    for (t = 0; movie && t < 2; ++t) {
        moovex_track* track = find_track(movie, types[t]);
        moovex_table* table = NULL;
        moovex_sample_columns c;
        uint64_t capacity = 0, count = 0, i;
        uint64_t* offsets;
        int64_t *decode, *composition;
        uint32_t *sizes, *durations, *descriptions;
        uint8_t* sync;
        struct host_row* rows;
        const moovex_sample* s;
        CHECK(track != NULL);
        if (!track) continue;
        CHECK_STATUS(moovex_track_sample_capacity(track, &capacity), MOOVEX_OK);
        CHECK_STATUS(moovex_track_samples(track, &table), MOOVEX_OK);
        // The capacity is what a host allocates for and may exceed the number of samples; the
        // actual number comes back through count.
        CHECK(capacity >= moovex_table_count(table) && capacity > 0);
        // Each array holds capacity elements of its column's width; the same widths return as
        // strides below and the two must match.
        offsets = malloc(capacity * 8);
        decode = malloc(capacity * 8);
        composition = malloc(capacity * 8);
        sizes = malloc(capacity * 4);
        durations = malloc(capacity * 4);
        descriptions = malloc(capacity * 4);
        sync = malloc(capacity);
        rows = malloc(capacity * sizeof *rows);
        // Clearing the struct sets the data pointer of every column to null, so only the ones
        // assigned afterwards are written.
        memset(&c, 0, sizeof c);
        c.offset.data = offsets, c.offset.stride = 8;
        c.decode_time.data = decode, c.decode_time.stride = 8;
        c.composition_time.data = composition, c.composition_time.stride = 8;
        c.size.data = sizes, c.size.stride = 4;
        c.duration.data = durations, c.duration.stride = 4;
        c.description_index.data = descriptions, c.description_index.stride = 4;
        c.is_sync.data = sync, c.is_sync.stride = 1;
        CHECK_STATUS(moovex_track_fill_samples(track, NULL, capacity, &count), MOOVEX_ERR_ARGUMENT);
        // The library asks for room for the full capacity, so one entry less is refused before
        // anything is reported as written.
        CHECK_STATUS(moovex_track_fill_samples(track, &c, capacity - 1, &count), MOOVEX_ERR_BUFFER_TOO_SMALL);
        CHECK(count == 0);
        CHECK_STATUS(moovex_track_fill_samples(track, &c, capacity, &count), MOOVEX_OK);
        CHECK(count == moovex_table_count(table));
        s = (const moovex_sample*)moovex_table_data(table);
        for (i = 0; i < count; ++i)
            CHECK(offsets[i] == s[i].offset && sizes[i] == s[i].size && decode[i] == s[i].decode_time &&
                  composition[i] == s[i].composition_time && durations[i] == s[i].duration &&
                  descriptions[i] == s[i].description_index && sync[i] == s[i].is_sync);
        // The second fill requests two columns only, and the ones left null are skipped.
        memset(&c, 0, sizeof c);
        // The column starts at the member inside the first row and advances by a whole row, so
        // entry i lands in rows[i].offset without touching the other member.
        c.offset.data = &rows[0].offset, c.offset.stride = sizeof *rows;
        c.size.data = &rows[0].size, c.size.stride = sizeof *rows;
        CHECK_STATUS(moovex_track_fill_samples(track, &c, capacity, &count), MOOVEX_OK);
        for (i = 0; i < count; ++i) CHECK(rows[i].offset == s[i].offset && rows[i].size == s[i].size);
        /* The library's own columns. */
        {
            moovex_table* columns = NULL;
            const uint64_t* o;
            const int64_t* cts;
            const uint8_t* k;
            CHECK_STATUS(moovex_track_sample_columns(track, &columns), MOOVEX_OK);
            // A table held as columns has no row to point at, so its data pointer is NULL although
            // it has entries.
            CHECK(moovex_table_kind(columns) == MOOVEX_TABLE_SAMPLE_COLUMNS && moovex_table_data(columns) == NULL);
            // Seven columns are filled above, and numbered from 0 their last index is 6; 7 must
            // give NULL.
            CHECK(moovex_table_count(columns) == count && moovex_table_column(columns, 7) == NULL);
            // The reverse holds for a table of rows: asking it for a column gives NULL.
            CHECK(moovex_table_column(table, MOOVEX_SAMPLE_COLUMN_OFFSET) == NULL);
            o = (const uint64_t*)moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_OFFSET);
            cts = (const int64_t*)moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_COMPOSITION_TIME);
            k = (const uint8_t*)moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_IS_SYNC);
            CHECK(o && cts && k);
            // The pointers are tested again in the loop condition because the CHECK above does not
            // prevent a null one from being read.
            for (i = 0; o && cts && k && i < count; ++i)
                CHECK(o[i] == s[i].offset && cts[i] == s[i].composition_time && k[i] == s[i].is_sync);
            moovex_table_free(columns);
        }
        free(offsets), free(decode), free(composition), free(sizes), free(durations), free(descriptions);
        free(sync), free(rows);
        moovex_table_free(table);
        moovex_track_free(track);
    }
    moovex_movie_free(movie);
}

/* ---- The extension interfaces (sample table, presentation times, codec
 * configuration, identity, movie header, fragments). */
static void test_extension_queries(void) {
    moovex_movie* movie = NULL;
    moovex_track* video;
    moovex_table *samples = NULL, *frames = NULL, *times = NULL, *runs = NULL;
    moovex_movie_header header;
    moovex_fragment_info fragments;
    moovex_track_identity identity;
    moovex_extension_atom atom;
    uint32_t format = 0;
    CHECK_STATUS(moovex_open(gSample, &movie), MOOVEX_OK);
    video = movie ? find_track(movie, MOOVEX_MEDIA_VIDEO) : NULL;
    if (!video) {
        CHECK(0);
        return;
    }
    // The header is read only when the query was answered; otherwise the struct has not been
    // filled in.
    if (EXTENSION_OK(moovex_movie_get_header(movie, &header))) CHECK(header.time_scale == 1000);
    if (EXTENSION_OK(moovex_movie_get_fragment_info(movie, &fragments)))
        CHECK(fragments.fragmented == 0 && fragments.fragment_count == 0);
    if (EXTENSION_OK(moovex_track_get_identity(video, &identity)))
        CHECK(identity.media_time_scale == 12800 && identity.handler_type == MOOVEX_MEDIA_VIDEO);
    if (EXTENSION_OK(moovex_track_sample_description_format(video, 0, &format))) CHECK(format == fourcc("avc1"));
    if (EXTENSION_OK(moovex_track_find_extension_atom(video, 0, fourcc("avcC"), &atom)))
        CHECK(atom.size > 4 && atom.data && atom.data[0] == 1); /* configurationVersion 1 */
    // The frames are requested only after the samples were answered. A query that is not reached
    // leaves its table NULL.
    if (EXTENSION_OK(moovex_track_samples(video, &samples)) &&
        moovex_track_frames(video, MOOVEX_FRAMES_WHOLE_MEDIA, &frames) == MOOVEX_OK) {
        /* Every sample of the whole media is a frame, at the same place. */
        const moovex_sample* s = (const moovex_sample*)moovex_table_data(samples);
        const moovex_frame* f = (const moovex_frame*)moovex_table_data(frames);
        uint64_t i;
        CHECK(moovex_table_count(samples) == moovex_table_count(frames));
        // Both counts bound the loop, so a mismatch is reported by the check above and does not
        // lead to reading past the shorter table.
        for (i = 0; i < moovex_table_count(samples) && i < moovex_table_count(frames); ++i)
            CHECK(s[i].offset == f[i].offset && s[i].size == f[i].size && s[i].is_sync == f[i].is_key_frame);
        if (EXTENSION_OK(moovex_track_presentation_times(video, &times)))
            CHECK(moovex_table_count(times) == moovex_table_count(samples));
        if (EXTENSION_OK(moovex_track_sample_runs(video, &runs))) {
            const moovex_sample_run* r = (const moovex_sample_run*)moovex_table_data(runs);
            uint64_t total = 0;
            for (i = 0; i < moovex_table_count(runs); ++i) total += r[i].sample_count;
            // Runs group the samples without losing or repeating any, so their lengths must add up
            // to the number of samples.
            CHECK(total == moovex_table_count(samples));
        }
    }
    // Whichever queries were unsupported, their tables are still NULL, and moovex_table_free
    // accepts that.
    moovex_table_free(samples);
    moovex_table_free(frames);
    moovex_table_free(times);
    moovex_table_free(runs);
    moovex_track_free(video);
    moovex_movie_free(movie);
}

/* ---- The summary block. */
static void test_summary_block(void) {
    // The written bytes are compared with this literal block and not just read back, because a
    // writer and a reader changed in the same way would still agree with each other.
    static const uint8_t expected[16] = {4, 0, 0, 0, 0, 0, 1, 0, 0x38, 4, 0, 0, 0x12, 0x75, 0, 0};
    uint8_t block[16];
    moovex_summary s;
    CHECK_STATUS(moovex_summary_write(block, 1, 0, 1, 0, 1080, 29970), MOOVEX_OK);
    CHECK(memcmp(block, expected, 16) == 0);
    CHECK_STATUS(moovex_summary_read(block, 16, &s), MOOVEX_OK);
    CHECK(s.version == 4 && s.is_valid_file && !s.has_native_video && s.has_native_audio);
    // These has_ fields tell whether the block's version carries a field, not what it holds: the
    // importer flag is present in version 4 and absent in version 0.
    CHECK(s.has_importer_flag && s.has_display_height && s.display_height == 1080);
    CHECK(s.has_frame_rate && s.frame_rate_1000 == 29970);
    /* A version-4 block must be whole. */
    CHECK_STATUS(moovex_summary_read(block, 15, &s), MOOVEX_ERR_ARGUMENT);
    /* Version 3: no frame rate, and 12 bytes suffice. */
    block[0] = 3;
    CHECK_STATUS(moovex_summary_read(block, 12, &s), MOOVEX_OK);
    // The display height is still there in version 3, while the frame rate appears only with
    // version 4.
    CHECK(s.version == 3 && s.has_display_height && !s.has_frame_rate);
    /* Sixteen zero bytes: a valid file of version 0 without the gated fields. */
    memset(block, 0, 16);
    CHECK_STATUS(moovex_summary_read(block, 16, &s), MOOVEX_OK);
    CHECK(s.version == 0 && s.is_valid_file && !s.has_importer_flag && !s.has_display_height && !s.has_frame_rate);
    // Six bytes are too few even for version 0, although that version uses none of the later
    // fields.
    CHECK_STATUS(moovex_summary_read(block, 6, &s), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_summary_read(NULL, 16, &s), MOOVEX_ERR_ARGUMENT);
    CHECK_STATUS(moovex_summary_write(NULL, 1, 1, 1, 1, 0, 0), MOOVEX_ERR_ARGUMENT);
}

/* ---- Every status has a name of its own and a description. */
static void test_status_names(void) {
    moovex_status s, t;
    // The loop relies on the statuses being consecutive, with MOOVEX_ERR_INTERNAL the lowest and
    // MOOVEX_OK the highest. A status added below MOOVEX_ERR_INTERNAL would go untested until the
    // start is moved.
    for (s = MOOVEX_ERR_INTERNAL; s <= MOOVEX_OK; ++s) {
        CHECK(strcmp(moovex_status_name(s), "MOOVEX_ERR_UNKNOWN") != 0);
        CHECK(strcmp(moovex_status_string(s), "unknown status") != 0);
        // Comparing only with lower statuses covers each pair once.
        for (t = MOOVEX_ERR_INTERNAL; t < s; ++t) CHECK(strcmp(moovex_status_name(s), moovex_status_name(t)) != 0);
    }
    // A number outside the range gets the fallback name, the same string the loop uses to detect a
    // status without a name.
    CHECK(strcmp(moovex_status_name(-1000), "MOOVEX_ERR_UNKNOWN") == 0);
    CHECK(strcmp(moovex_status_name(MOOVEX_ERR_INVALID_MOVIE), "MOOVEX_ERR_INVALID_MOVIE") == 0);
    CHECK(moovex_version() && strchr(moovex_version(), '.') != NULL);
}

// Returns 0 when every check passed, 1 when at least one failed and 2 when the tests could not be
// started, so a caller can tell a bad setup from a failing library.
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SAMPLE_MOV SCRATCH_DIR\n", argv[0]);
        return 2;
    }
    gSample = argv[1];
    gScratch = argv[2];
    // An existing directory is accepted so that the tests can run again in the same place. Only
    // the last part of the path is created; a missing parent ends the run here.
    if (mkdir(gScratch, 0700) != 0 && errno != EEXIST) {
        perror(gScratch);
        return 2;
    }
    test_sample_by_path();
    test_memory_and_reader_parse_like_the_file();
    test_open_failures();
    test_non_utf8_path();
    test_refused_arguments();
    test_contract_report_becomes_status();
    test_timecode_without_chunks();
    test_table_reads();
    test_extension_queries();
    test_sample_columns();
    test_summary_block();
    test_status_names();
    if (gFailures) {
        fprintf(stderr, "%d check(s) failed\n", gFailures);
        return 1;
    }
    printf("all C interface checks passed\n");
    return 0;
}
