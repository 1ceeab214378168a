// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the C interface over arbitrary file bytes. The input is
// parsed from memory and through a read callback that serves it in short
// pieces (the first byte picks the piece size), which must agree; then every
// C query is made of the movie and of each track, with description indexes
// in and out of range, every table kind and frame flag, the tables read in
// place and in pieces, and the summary reader on the input's own bytes.
// Nothing may escape a C call but a known status: a C++ exception would end
// the process here (the functions are called as C).
#include "FuzzSupport.h"
#include "moovex.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The library's own name table decides: a status it has no entry for is expected to come back as
// "MOOVEX_ERR_UNKNOWN", so a new status code has to be given a name there before it passes here.
bool Known(moovex_status inStatus) { return std::strcmp(moovex_status_name(inStatus), "MOOVEX_ERR_UNKNOWN") != 0; }

// Every call's status goes through here.
moovex_status Checked(moovex_status inStatus) {
    FUZZ_EXPECT(Known(inStatus));
    // Handing the status back unchanged lets a call be wrapped and compared with MOOVEX_OK in one
    // expression. Calls that must give one exact status are compared directly instead.
    return inStatus;
}

// State behind ReadPieces. It borrows the input bytes, and size is their true length, whatever
// length the moovex_reader states. piece must be at least 1, or each read would deliver nothing.
struct Pieces {
    const uint8_t* data;
    uint64_t size;
    uint32_t piece;
};

// Serves the smallest of what is left, what was asked for and one piece. With size 100 and piece
// 10, a request for 50 bytes at offset 80 gets 10, and one at offset 95 gets 5. The return value
// is 0 in each case, so a short read or the end of the data shows only in outRead.
int32_t ReadPieces(void* inUser, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t* outRead) {
    const auto* p = static_cast<const Pieces*>(inUser);
    uint64_t n = 0;
    // The offset is compared before the subtraction because the unsigned difference would wrap for
    // an offset past the end. There n simply stays 0.
    if (inOffset < p->size) n = p->size - inOffset < inCount ? p->size - inOffset : inCount;
    if (n > p->piece) n = p->piece;
    // With nothing to copy, neither the pointer sum nor memcpy is evaluated, which matters for an
    // empty input, whose data pointer may be null, and for offsets past the end.
    if (n) std::memcpy(outBuffer, p->data + inOffset, static_cast<size_t>(n));
    *outRead = static_cast<uint32_t>(n);
    return 0;
}

// A volatile target forces the compiler to keep the loops that read bytes only to touch them, so a
// sanitizer gets to see each access.
volatile uint8_t gSink;

// Touches every byte of a table, in place and read back in pieces.
void ReadTable(moovex_table* inTable, int32_t inKind) {
    FUZZ_EXPECT(moovex_table_kind(inTable) == inKind);
    const uint64_t count = moovex_table_count(inTable);
    const size_t entrySize = moovex_table_entry_size(inTable);
    const auto* bytes = static_cast<const uint8_t*>(moovex_table_data(inTable));
    // Data is null exactly when the table is empty, so the loops below never index a null pointer.
    FUZZ_EXPECT((count == 0) == (bytes == nullptr));
    uint8_t sum = 0;
    for (uint64_t i = 0; i < count * entrySize; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    gSink = sum;
    // Room for seven entries. A table of 10 entries is read as 7, then 3, then 0, which covers a
    // full piece, a short last piece and the end.
    std::vector<uint8_t> piece(entrySize * 7);
    uint64_t done = 0, written = 0;
    // done counts entries, not bytes, and is the start index of the next read. The loop ends at
    // the first failure or at a read that wrote nothing.
    while (Checked(moovex_table_read(inTable, done, piece.data(), 7, entrySize, &written)) == MOOVEX_OK &&
           written != 0) {
        FUZZ_EXPECT(std::memcmp(piece.data(), bytes + done * entrySize, written * entrySize) == 0);
        done += written;
    }
    // Catches a piecewise read that failed or stopped before the last entry, since the loop above
    // leaves quietly in both cases.
    FUZZ_EXPECT(done == count);
    // An entry size that does not match the table's must be refused. The buffer holds seven
    // entries, so one entry plus a byte would still fit in it.
    FUZZ_EXPECT(moovex_table_read(inTable, 0, piece.data(), 1, entrySize + 1, &written) == MOOVEX_ERR_ARGUMENT);
}

// Runs one table query and owns its result: on success the table is checked against inKind and
// freed, and on failure the out pointer must still be null, so there is nothing to release. The
// queries differ in their arguments, so callers pass a lambda that takes only the out pointer.
template <class Query>
void Table(Query&& inQuery, int32_t inKind) {
    moovex_table* table = nullptr;
    if (Checked(inQuery(&table)) == MOOVEX_OK) {
        ReadTable(table, inKind);
        moovex_table_free(table);
    } else {
        FUZZ_EXPECT(table == nullptr);
    }
}

// The facts queries: metadata lists, geometry, codec parameters, statistics.
void ReadMetadata(moovex_metadata* inList) {
    const uint64_t count = moovex_metadata_count(inList);
    // Walks at most 64 items to bound the time spent on one input. The check past the end below
    // uses the full count, not this limit.
    for (uint64_t i = 0; i < count && i < 64; ++i) {
        moovex_metadata_item item;
        FUZZ_EXPECT(moovex_metadata_get(inList, i, &item) == MOOVEX_OK);
        // The text fields must be non-null pointers in each item, so a C caller can use them
        // without testing.
        FUZZ_EXPECT(item.key && item.path && item.text && item.language && item.encoding);
    }
    moovex_metadata_item past;
    FUZZ_EXPECT(moovex_metadata_get(inList, count, &past) == MOOVEX_ERR_ARGUMENT);
    // The list is released here, so callers hand it over and must not use it again.
    moovex_metadata_free(inList);
}

// inDescriptions is the count already capped at 3 by QueryTrack. In a track with more descriptions
// the last index tried is therefore valid, which is why the loop asks only for a known status and
// not for an error.
void QueryTrackFacts(moovex_track* inTrack, int32_t inDescriptions) {
    moovex_metadata* list = nullptr;
    if (Checked(moovex_track_metadata(inTrack, &list)) == MOOVEX_OK) ReadMetadata(list);
    moovex_track_geometry geometry;
    Checked(moovex_track_get_geometry(inTrack, &geometry));
    for (int32_t index : {-1, 0, inDescriptions - 1, inDescriptions}) {
        moovex_codec_parameters parameters;
        Checked(moovex_track_codec_parameters(inTrack, index, &parameters));
    }
    moovex_track_statistics statistics;
    Checked(moovex_track_get_statistics(inTrack, &statistics));
}

// The per-sample table written into the caller's rows: the rows of
// moovex_track_samples, field for field, with the room it asked for.
void QuerySampleColumns(const moovex_track* inTrack) {
    uint64_t capacity = 0;
    // Above 65536 rows the comparison is skipped, which keeps the memory for one input bounded.
    if (Checked(moovex_track_sample_capacity(inTrack, &capacity)) != MOOVEX_OK || capacity > (1u << 16)) return;
    // One row more than the capacity, all zeroed. It keeps rows[0] valid when the capacity is 0,
    // and serves as a guard row behind the last one that may be written.
    std::vector<moovex_sample> rows(static_cast<size_t>(capacity) + 1);
    moovex_sample_columns c{};
    // Each column is the address of its field in the first row and a step in bytes. A step of a
    // whole moovex_sample makes the separate columns land interleaved, as an ordinary array of
    // rows.
    c.offset = {&rows[0].offset, sizeof(moovex_sample)};
    c.size = {&rows[0].size, sizeof(moovex_sample)};
    c.decode_time = {&rows[0].decode_time, sizeof(moovex_sample)};
    c.composition_time = {&rows[0].composition_time, sizeof(moovex_sample)};
    c.duration = {&rows[0].duration, sizeof(moovex_sample)};
    c.description_index = {&rows[0].description_index, sizeof(moovex_sample)};
    c.is_sync = {&rows[0].is_sync, sizeof(moovex_sample)};
    uint64_t count = 0;
    // One row too few must be refused outright, with no rows reported: for a capacity of 10, room
    // for 9 is an error and not a partial fill. A capacity of 0 has no smaller size to try.
    if (capacity != 0)
        FUZZ_EXPECT(moovex_track_fill_samples(inTrack, &c, capacity - 1, &count) == MOOVEX_ERR_BUFFER_TOO_SMALL &&
                    count == 0);
    const moovex_status filled = Checked(moovex_track_fill_samples(inTrack, &c, capacity, &count));
    // The count may be below the capacity but not above it, and a nonzero offset in the guard row
    // would mean the fill ran past its room.
    FUZZ_EXPECT(count <= capacity && rows[static_cast<size_t>(capacity)].offset == 0);
    moovex_table* table = nullptr;
    const moovex_status listed = Checked(moovex_track_samples(inTrack, &table));
    moovex_table* columns = nullptr;
    const moovex_status laidOut = Checked(moovex_track_sample_columns(inTrack, &columns));
    // The row layout and the column layout come from the same samples, so both must end in the
    // same status, not merely both fail.
    FUZZ_EXPECT(laidOut == listed);
    if (listed == MOOVEX_OK) {
        FUZZ_EXPECT(filled == MOOVEX_OK && count == moovex_table_count(table));
        // An empty table has null data, which must not reach memcmp. The comparison covers whole
        // rows, so a byte that none of the seven columns writes has to match the zero the vector
        // started with.
        if (count == moovex_table_count(table) && count != 0)
            FUZZ_EXPECT(std::memcmp(rows.data(), moovex_table_data(table), count * sizeof(moovex_sample)) == 0);
    }
    if (laidOut == MOOVEX_OK && listed == MOOVEX_OK && moovex_table_count(columns) == moovex_table_count(table)) {
        const auto* r = static_cast<const moovex_sample*>(moovex_table_data(table));
        // Here the columns are packed, element i at index i, with no step between them. The
        // pointer types must match the element widths the library uses: 64 bits for offsets and
        // decode times, 8 bits for the sync flag.
        const auto* o = static_cast<const uint64_t*>(moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_OFFSET));
        const auto* d = static_cast<const int64_t*>(moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_DECODE_TIME));
        const auto* k = static_cast<const uint8_t*>(moovex_table_column(columns, MOOVEX_SAMPLE_COLUMN_IS_SYNC));
        for (uint64_t i = 0; i < moovex_table_count(table); ++i)
            FUZZ_EXPECT(o[i] == r[i].offset && d[i] == r[i].decode_time && k[i] == r[i].is_sync);
    }
    moovex_table_free(columns);
    moovex_table_free(table);
}

// The track structure queries: references, timed text, sample groups, subsamples.
void QueryTrackStructure(moovex_track* inTrack, int32_t inDescriptions) {
    size_t refs = 0;
    if (Checked(moovex_track_reference_count(inTrack, &refs)) == MOOVEX_OK) {
        // Goes one index past the end on purpose, but stops after eight, so with eight or more
        // references the past-the-end index is not reached.
        for (size_t i = 0; i <= refs && i < 8; ++i) {
            uint32_t type = 0, ids[4];
            size_t idCount = 0;
            const moovex_status s = Checked(moovex_track_reference(inTrack, i, &type, ids, 4, &idCount));
            // MOOVEX_ERR_ARGUMENT must mean a bad index and nothing else. With 2 references, index
            // 2 has to return it and indexes 0 and 1 must not, though they may fail in other ways,
            // such as too little room for the ids.
            FUZZ_EXPECT((i == refs) == (s == MOOVEX_ERR_ARGUMENT));
        }
    }
    uint32_t kind = 0;
    Checked(moovex_track_timed_text_kind(inTrack, &kind));
    Checked(moovex_track_timed_metadata_kind(inTrack, &kind));
    for (int32_t index : {-1, 0, inDescriptions}) {
        moovex_timed_text text;
        // The name sits in a fixed array, so a terminator must lie within it or a C caller would
        // read past its end.
        if (Checked(moovex_track_timed_text(inTrack, index, &text)) == MOOVEX_OK)
            FUZZ_EXPECT(std::memchr(text.font_name, 0, sizeof text.font_name) != nullptr);
        char buffer[16];
        size_t length = 0;
        for (int32_t which = 0; which <= 5; ++which)
            Checked(moovex_track_timed_text_string(inTrack, index, which, buffer, sizeof buffer, &length));
    }
    size_t groups = 0;
    if (Checked(moovex_track_sample_group_count(inTrack, &groups)) == MOOVEX_OK) {
        for (size_t g = 0; g <= groups && g < 4; ++g) {
            moovex_sample_group group;
            Checked(moovex_track_sample_group(inTrack, g, &group));
            moovex_sample_group_entry entries[4];
            size_t entryCount = 0;
            const moovex_status s = Checked(moovex_track_sample_group_entries(inTrack, g, entries, 4, &entryCount));
            // entryCount can exceed the four entries given, so the loop is bounded by both. When
            // the buffer is too small, the first four are still expected to be filled and
            // readable.
            if (s == MOOVEX_OK || s == MOOVEX_ERR_BUFFER_TOO_SMALL)
                for (size_t i = 0; i < entryCount && i < 4; ++i)
                    for (uint64_t b = 0; b < entries[i].size; ++b) gSink = entries[i].data[b];
            Table([&](moovex_table** t) { return moovex_track_sample_group_runs(inTrack, g, t); },
                  MOOVEX_TABLE_SAMPLE_GROUP_RUNS);
            uint32_t index = 0;
            Checked(moovex_track_sample_group_description_index(inTrack, group.grouping_type, 0, &index));
        }
    }
    Table([&](moovex_table** t) { return moovex_track_subsamples(inTrack, t); }, MOOVEX_TABLE_SUBSAMPLES);
    for (int32_t index : {-1, 0, inDescriptions}) {
        moovex_protection_scheme scheme;
        if (Checked(moovex_track_protection_scheme(inTrack, index, &scheme)) == MOOVEX_OK)
            FUZZ_EXPECT(std::memchr(scheme.scheme_uri, 0, sizeof scheme.scheme_uri) != nullptr);
        moovex_spatial_video spatial;
        if (Checked(moovex_track_spatial_video(inTrack, index, &spatial)) == MOOVEX_OK) {
            FUZZ_EXPECT(std::memchr(spatial.metadata_source, 0, sizeof spatial.metadata_source) != nullptr);
            // Reads the whole extension through the returned pointer, so a size larger than the
            // bytes behind it would be noticed.
            for (uint64_t b = 0; b < spatial.view_extension_size; ++b) gSink = spatial.view_extension[b];
        }
        moovex_dolby_vision dv;
        Checked(moovex_track_dolby_vision(inTrack, index, &dv));
        moovex_timed_metadata_key keys[2];
        size_t keyCount = 0;
        const moovex_status k = Checked(moovex_track_timed_metadata_keys(inTrack, index, keys, 2, &keyCount));
        // As with the group entries, a too small buffer still leaves the first two keys filled,
        // and keyCount may be larger than that.
        if (k == MOOVEX_OK || k == MOOVEX_ERR_BUFFER_TOO_SMALL)
            for (size_t i = 0; i < keyCount && i < 2; ++i)
                FUZZ_EXPECT(std::memchr(keys[i].key_value, 0, sizeof keys[i].key_value) != nullptr);
    }
    Table([&](moovex_table** t) { return moovex_track_sample_encryption(inTrack, t); }, MOOVEX_TABLE_SAMPLE_ENCRYPTION);
    Table([&](moovex_table** t) { return moovex_track_encryption_subsamples(inTrack, t); },
          MOOVEX_TABLE_ENCRYPTION_SUBSAMPLES);
}

// Borrows the track, which QueryMovie frees. The fields come first because their description count
// sets the indexes for the later queries, so a failure there ends the work on this track.
void QueryTrack(moovex_track* inTrack, const uint8_t* inData, size_t inSize) {
    moovex_track_fields fields;
    if (Checked(moovex_track_get_fields(inTrack, &fields)) != MOOVEX_OK) return;
    moovex_track_identity identity;
    Checked(moovex_track_get_identity(inTrack, &identity));
    char text[64];
    size_t length = 0;
    Checked(moovex_track_handler_name(inTrack, text, sizeof text, &length));
    // The same name with a single byte of room, the smallest buffer that is not empty.
    Checked(moovex_track_handler_name(inTrack, text, 1, &length));
    uint8_t payload[32];
    uint64_t payloadSize = 0;
    for (const char* type : {"name", "\xa9nam", "hnti"}) {
        // Packs the four characters with the first one highest: "name" becomes 0x6E616D65. The
        // cast to uint8_t comes first because char may be signed, and a byte such as 0xA9 would
        // otherwise be sign-extended over its neighbours.
        const uint32_t code = (uint32_t(uint8_t(type[0])) << 24) | (uint32_t(uint8_t(type[1])) << 16) |
                              (uint32_t(uint8_t(type[2])) << 8) | uint32_t(uint8_t(type[3]));
        Checked(moovex_track_find_user_data(inTrack, code, payload, sizeof payload, &payloadSize));
    }

    // The cap is applied before the cast, so a huge count in the file can neither overflow int32_t
    // nor lengthen the loops.
    const int32_t count =
        static_cast<int32_t>(fields.sample_description_count > 3 ? 3 : fields.sample_description_count);
    // Values may repeat: a count of 1 gives -1, 0, 1, 1, 0 and INT32_MAX. The repeats only ask the
    // same question again.
    for (int32_t index : {-1, 0, 1, count, count - 1, INT32_MAX}) {
        uint32_t format = 0;
        Checked(moovex_track_sample_description_format(inTrack, index, &format));
        moovex_video_description video;
        if (Checked(moovex_track_video_description(inTrack, index, &video)) == MOOVEX_OK)
            FUZZ_EXPECT(std::memchr(video.compressor_name, 0, sizeof video.compressor_name) != nullptr);
        moovex_sound_description sound;
        Checked(moovex_track_sound_description(inTrack, index, &sound));
        moovex_extension_atom atoms[4];
        size_t atomCount = 0;
        const moovex_status s = Checked(moovex_track_extension_atoms(inTrack, index, atoms, 4, &atomCount));
        if (s == MOOVEX_OK || s == MOOVEX_ERR_BUFFER_TOO_SMALL) {
            for (size_t i = 0; i < atomCount && i < 4; ++i)
                for (uint64_t b = 0; b < atoms[i].size; ++b) gSink = atoms[i].data[b];
        }
        moovex_extension_atom atom;
        if (Checked(moovex_track_find_extension_atom(inTrack, index, 0x61766343u /* avcC */, &atom)) == MOOVEX_OK)
            for (uint64_t b = 0; b < atom.size; ++b) gSink = atom.data[b];
    }
    for (int32_t which : {0, 1, 2, 3}) {
        float w = 0, h = 0;
        Checked(moovex_track_aperture(inTrack, which, &w, &h));
    }
    moovex_timecode_description timecode;
    Checked(moovex_track_timecode_description(inTrack, &timecode));
    Checked(moovex_track_timecode_source_name(inTrack, text, sizeof text, &length));
    int32_t frame = 0;
    // The first four input bytes stand in for a timecode sample, so shorter inputs have to skip
    // this call.
    if (inSize >= 4) Checked(moovex_track_timecode_frame_number(inTrack, inData, 4, &frame));
    QueryTrackStructure(inTrack, count);
    QueryTrackFacts(inTrack, count);

    // The four values are all the combinations of the two lowest flag bits.
    for (uint32_t flags : {0u, 1u, 2u, 3u})
        Table([&](moovex_table** t) { return moovex_track_frames(inTrack, flags, t); }, MOOVEX_TABLE_FRAMES);
    Table([&](moovex_table** t) { return moovex_track_samples(inTrack, t); }, MOOVEX_TABLE_SAMPLES);
    QuerySampleColumns(inTrack);
    Table([&](moovex_table** t) { return moovex_track_sample_runs(inTrack, t); }, MOOVEX_TABLE_SAMPLE_RUNS);
    Table([&](moovex_table** t) { return moovex_track_presentation_times(inTrack, t); },
          MOOVEX_TABLE_PRESENTATION_TIMES);
    Table([&](moovex_table** t) { return moovex_track_audio_runs(inTrack, t); }, MOOVEX_TABLE_AUDIO_RUNS);
    Table([&](moovex_table** t) { return moovex_track_frame_dependencies(inTrack, t); },
          MOOVEX_TABLE_FRAME_DEPENDENCIES);
}

// The chapters, titles read from the input.
void QueryChapters(moovex_movie* inMovie, const uint8_t* inData, size_t inSize) {
    moovex_chapters_info info;
    if (Checked(moovex_movie_chapters_info(inMovie, &info)) != MOOVEX_OK) return;
    struct Input {
        const uint8_t* data;
        size_t size;
    } input{inData, inSize};
    // A second kind of reader, all or nothing: it delivers the full count or fails, where
    // ReadPieces may deliver less. The lambda captures nothing, so it converts to a plain function
    // pointer, and the bytes reach it through input, which must live as long as the reader is
    // used.
    const moovex_reader reader{
        [](void* inUser, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t* outRead) -> int32_t {
            const Input& in = *static_cast<const Input*>(inUser);
            // Testing the offset first keeps the subtraction from wrapping. With 100 bytes, 20 at
            // offset 90 is refused because only 10 remain.
            if (inOffset > in.size || inCount > in.size - inOffset) return -1;
            std::memcpy(outBuffer, in.data + inOffset, inCount);
            *outRead = inCount;
            return 0;
        },
        &input, inSize};
    for (size_t i = 0; i <= info.count && i < 8; ++i) {
        moovex_chapter chapter;
        char title[32];
        size_t length = 0;
        const moovex_status s =
            Checked(moovex_movie_chapter(inMovie, i, &reader, &chapter, title, sizeof title, &length));
        // The same index rule as for track references: only the index one past the last chapter
        // may give MOOVEX_ERR_ARGUMENT.
        FUZZ_EXPECT((i == info.count) == (s == MOOVEX_ERR_ARGUMENT));
        // The same chapter without a reader and without a title buffer, whose stated size is then
        // 0.
        Checked(moovex_movie_chapter(inMovie, i, nullptr, &chapter, nullptr, 0, &length));
    }
    size_t systems = 0;
    if (Checked(moovex_movie_protection_system_count(inMovie, &systems)) == MOOVEX_OK) {
        for (size_t i = 0; i <= systems && i < 4; ++i) {
            moovex_protection_system system;
            // Room for two key ids of 16 bytes each, matching the 2 passed below. A system with
            // more may report a too small buffer, and its data is read all the same.
            uint8_t kids[2 * 16];
            const moovex_status s = Checked(moovex_movie_protection_system(inMovie, i, &system, kids, 2));
            if (s == MOOVEX_OK || s == MOOVEX_ERR_BUFFER_TOO_SMALL)
                for (uint64_t b = 0; b < system.size; ++b) gSink = system.data[b];
        }
    }
}

// Borrows the movie, which the caller frees. The chapters come before the fields, so they are
// exercised even when the fields query fails and ends the rest.
void QueryMovie(moovex_movie* inMovie, const uint8_t* inData, size_t inSize) {
    QueryChapters(inMovie, inData, inSize);
    moovex_movie_fields fields;
    if (Checked(moovex_movie_get_fields(inMovie, &fields)) != MOOVEX_OK) return;
    moovex_movie_header header;
    Checked(moovex_movie_get_header(inMovie, &header));
    moovex_fragment_info fragments;
    Checked(moovex_movie_get_fragment_info(inMovie, &fragments));
    uint8_t payload[16];
    uint64_t size = 0;
    uint32_t type = 0;
    for (uint32_t i = 0; i < fields.user_data_count && i < 8; ++i)
        Checked(moovex_movie_user_data(inMovie, i, &type, payload, sizeof payload, &size));
    // Uses the full count from the fields, not the loop's limit of 8, so it is the first invalid
    // index however many items there are.
    FUZZ_EXPECT(moovex_movie_user_data(inMovie, fields.user_data_count, &type, payload, sizeof payload, &size) ==
                MOOVEX_ERR_ARGUMENT);
    Checked(moovex_movie_find_user_data(inMovie, 0xA96E616Du /* (c)nam */, payload, sizeof payload, &size));
    moovex_metadata* list = nullptr;
    if (Checked(moovex_movie_metadata(inMovie, &list)) == MOOVEX_OK) ReadMetadata(list);
    char text[64];
    size_t length = 0;
    Checked(moovex_movie_title(inMovie, text, sizeof text, &length));
    Checked(moovex_movie_make(inMovie, text, 2, &length));
    Checked(moovex_movie_model(inMovie, text, sizeof text, &length));
    Checked(moovex_movie_creation_date(inMovie, text, sizeof text, &length));
    moovex_location place;
    Checked(moovex_movie_location(inMovie, &place));
    moovex_movie_facts facts;
    Checked(moovex_movie_get_facts(inMovie, &facts));
    // Tracks in any order; the movie is released before the last one, which
    // must keep the parsed bytes alive on its own.
    for (uint32_t i = 0; i < fields.track_count && i < 16; ++i) {
        moovex_track* track = nullptr;
        // A track that cannot be had is skipped and the ones after it are still queried.
        if (Checked(moovex_movie_track(inMovie, i, &track)) != MOOVEX_OK) continue;
        QueryTrack(track, inData, inSize);
        moovex_track_free(track);
    }
    moovex_track* past = nullptr;
    // A refused index must also leave the out pointer null, so a caller cannot mistake it for a
    // track to free.
    FUZZ_EXPECT(moovex_movie_track(inMovie, fields.track_count, &past) == MOOVEX_ERR_ARGUMENT && past == nullptr);
}

}  // namespace

// Opens the same bytes twice, compares the outcomes, then makes the full set of queries on the
// movie opened from memory. The last two steps, the overlong reader and the summary, run even when
// neither parse succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    // A host that has not installed a contract handler: reports would
    // throw, and the C interface must turn them into statuses regardless.
    fuzz::ContractModeScope scope(fuzz::ContractMode::kThrowing);

    moovex_movie* fromMemory = nullptr;
    const moovex_status memoryStatus = Checked(moovex_open_memory(inData, inSize, &fromMemory));
    // A handle exists exactly when the status is MOOVEX_OK, so the pointer alone can decide below
    // whether there is a movie to query.
    FUZZ_EXPECT((memoryStatus == MOOVEX_OK) == (fromMemory != nullptr));

    // The piece size runs from 1 to 64: a first byte of 130 gives 130 % 64 + 1 = 3. An empty input
    // has no first byte to read and uses 1.
    Pieces pieces{inData, inSize, inSize ? uint32_t{1} + inData[0] % 64 : 1};
    const moovex_reader reader{&ReadPieces, &pieces, inSize};
    moovex_movie* fromReader = nullptr;
    const moovex_status readerStatus = Checked(moovex_open_reader(&reader, &fromReader));
    // The exact status must match, so a bad file has to be refused for the same reason however its
    // bytes arrive.
    FUZZ_EXPECT(readerStatus == memoryStatus);

    if (fromMemory && fromReader) {
        moovex_movie_fields a, b;
        if (moovex_movie_get_fields(fromMemory, &a) == MOOVEX_OK &&
            moovex_movie_get_fields(fromReader, &b) == MOOVEX_OK)
            FUZZ_EXPECT(std::memcmp(&a, &b, sizeof a) == 0);
    }
    moovex_movie_free(fromReader);
    if (fromMemory) QueryMovie(fromMemory, inData, inSize);
    moovex_movie_free(fromMemory);

    // A reader that claims more bytes than it has: the parse must end, not wait.
    const moovex_reader lying{&ReadPieces, &pieces, inSize + 4096};
    moovex_movie* lied = nullptr;
    // Past the real end, ReadPieces reports success with 0 bytes, so a parser that retried until
    // it had its full count would loop forever. Either outcome is accepted here, as long as the
    // status is known.
    if (Checked(moovex_open_reader(&lying, &lied)) == MOOVEX_OK) moovex_movie_free(lied);

    moovex_summary summary;
    // Each size is a prefix of the input and is tried only if the input has that many bytes. 7 and
    // 8 lie on either side of a full 8-byte atom header.
    for (size_t size : {size_t{4}, size_t{7}, size_t{8}, size_t{12}, size_t{16}})
        if (inSize >= size) Checked(moovex_summary_read(inData, size, &summary));
    // libFuzzer takes 0 as leave to keep the input in its corpus.
    return 0;
}
