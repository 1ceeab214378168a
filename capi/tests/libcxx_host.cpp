// SPDX-License-Identifier: Apache-2.0
// A C++ host built with clang++ and libc++ (not the C++ library moovex is
// built with): it can use moovex only through the C interface, which passes
// no C++ type across. Prints the movie's tracks and the first frames of its
// video tracks.
#include <moovex/moovex.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Ends a movie's life through the C interface's own free function, where unique_ptr would
// otherwise call delete. Locals die in reverse order, so in main a frame table goes before its
// track, and each track before the movie.
struct MovieFree {
    void operator()(moovex_movie* m) const { moovex_movie_free(m); }
};
struct TrackFree {
    void operator()(moovex_track* t) const { moovex_track_free(t); }
};
struct TableFree {
    void operator()(moovex_table* t) const { moovex_table_free(t); }
};

// Takes the bytes from the highest down, so 0x76696465 gives "vide". The result has four
// characters, but a zero byte among them would cut the printed text short, since main passes it as
// a C string.
std::string FourCC(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((code >> shift) & 0xFF));
    return s;
}

// Returns 1 so that main can report and leave in one statement; a usage error exits with 2
// instead.
int Fail(const char* what, moovex_status status) {
    std::fprintf(stderr, "%s: %s (%d)\n", what, moovex_status_name(status), status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MOVIE\n", argv[0]);
        return 2;
    }
    moovex_movie* raw = nullptr;
    // Any nonzero status counts as failure. The handle goes to its unique_ptr only after a zero
    // status, and from then on each return frees it.
    if (moovex_status s = moovex_open(argv[1], &raw)) return Fail("open", s);
    std::unique_ptr<moovex_movie, MovieFree> movie(raw);
    moovex_movie_fields fields;
    if (moovex_status s = moovex_movie_get_fields(movie.get(), &fields)) return Fail("movie", s);
    std::printf("%u tracks, time scale %u, duration %u\n", fields.track_count, fields.time_scale, fields.duration);
    for (uint32_t i = 0; i < fields.track_count; ++i) {
        moovex_track* rawTrack = nullptr;
        if (moovex_status s = moovex_movie_track(movie.get(), i, &rawTrack)) return Fail("track", s);
        std::unique_ptr<moovex_track, TrackFree> track(rawTrack);
        moovex_track_fields tf;
        if (moovex_status s = moovex_track_get_fields(track.get(), &tf)) return Fail("track fields", s);
        std::printf("track %u: %s, media time scale %d, %u presented samples\n", i, FourCC(tf.media_type).c_str(),
                    tf.media_time_scale, tf.edit_sample_count);
        // The continue still runs the track's deleter.
        if (tf.media_type != MOOVEX_MEDIA_VIDEO) continue;
        moovex_table* rawFrames = nullptr;
        if (moovex_status s = moovex_track_frames(track.get(), MOOVEX_FRAMES_WHOLE_MEDIA, &rawFrames))
            return Fail("frames", s);
        std::unique_ptr<moovex_table, TableFree> frames(rawFrames);
        moovex_frame first[3];
        uint64_t n = 0;
        // Asks for at most three rows from row 0, giving the size of one element. The loop below
        // trusts n as the number of entries filled, so with n = 2 first[2] stays unread.
        if (moovex_status s = moovex_table_read(frames.get(), 0, first, 3, sizeof first[0], &n)) return Fail("read", s);
        for (uint64_t k = 0; k < n; ++k)
            std::printf("  frame %llu: offset %llu, size %u, duration %u%s\n", static_cast<unsigned long long>(k),
                        static_cast<unsigned long long>(first[k].offset), first[k].size, first[k].duration,
                        first[k].is_key_frame ? ", key" : "");
    }
    return 0;
}
