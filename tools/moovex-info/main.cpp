// moovex-info: parses movie files through QT::MakeParser as a host does and
// prints what the library sees. (The full host is built on this.)
#include "Info.h"
#include "MoovexAPI.h"

#include <cstdio>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        auto parser = QT::MakeParser();
        QT::QTMovieRef movie;
        int32_t r = parser->Parse(Kiln::FromUTF8(argv[i]), movie);
        if (r < 0) {
            std::fprintf(stderr, "moovex-info: %s: 0x%08X\n", argv[i], static_cast<unsigned>(r));
            status = 1;
            continue;
        }
        std::printf("%s: %u tracks, moov %llu bytes\n", argv[i], movie->GetTrackCount(),
                    static_cast<unsigned long long>(movie->GetMoovSize()));
    }
    return status;
}
