// SPDX-License-Identifier: Apache-2.0
// The host of tests/host-project: parses the movie named on the command line
// with a moovex built inside the host's own tree and prints its track count.
#include <moovex/MoovexAPI.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host movie.mov\n");
        return 2;
    }
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    const int32_t result = parser->Parse(Kiln::FromUTF8(argv[1]), movie);
    if (result < 0) {
        std::fprintf(stderr, "host: %s: parse failed (0x%08x)\n", argv[1], static_cast<unsigned>(result));
        return 1;
    }
    std::printf("host: moovex %s, %u tracks\n", QT::GetLibraryVersion(), movie->GetTrackCount());
    return 0;
}
