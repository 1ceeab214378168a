// SPDX-License-Identifier: Apache-2.0
// moovex-frames: a small moovex host. It parses the movie file named on the
// command line, lists the tracks with their media type and duration, and
// prints the first ten frames of the first video track: where each frame
// lies in the file, how many bytes it has, how long it lasts and whether it
// is a key frame. A real host would now read those bytes itself; moovex
// never reads media data.
//
//   moovex-frames movie.mov
#include <moovex/IQTTrack.h>
#include <moovex/MoovexAPI.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

std::string FourCCText(QT::FourCC inCode) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((inCode >> shift) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

const char* ResultName(int32_t inResult) {
    switch (inResult) {
        case QT::kFileOpenError: return "the file cannot be opened";
        case QT::kInvalidMovieError: return "not a usable movie";
        case QT::kUnsupportedEditListError: return "edit list other than a single edit at rate 1.0";
        case QT::kIncompleteSampleTableError: return "incomplete sample table";
        default: return "failure";
    }
}

double Seconds(uint64_t inDuration, uint64_t inTimeScale) {
    return inTimeScale ? static_cast<double>(inDuration) / static_cast<double>(inTimeScale) : 0.0;
}

// Prints the first ten frames of a video track.
int PrintFrames(QT::IQTTrack& ioTrack) {
    QT::VideoFrameMap unusedMap;
    QT::VideoFrameList frames;
    // The presented frames (edit list applied), in decoding order.
    int32_t result = ioTrack.GetVideoFrameIndex(false, false, unusedMap, frames);
    if (result == QT::kUnsupportedEditListError) {
        // An edit list moovex does not apply: take every frame of the media.
        std::printf("  (complex edit list: listing the whole media)\n");
        result = ioTrack.GetVideoFrameIndex(false, true, unusedMap, frames);
    }
    if (result < 0) {
        std::fprintf(stderr, "moovex-frames: frame index: 0x%08X (%s)\n", static_cast<unsigned>(result),
                     ResultName(result));
        return 1;
    }
    const int32_t mediaScale = ioTrack.GetMediaTimeScale();
    std::printf("  %zu frames; the first ones (duration in units of 1/%d s):\n", frames.size(), mediaScale);
    std::printf("  %5s %12s %8s %8s %s\n", "frame", "offset", "size", "duration", "key");
    for (size_t i = 0; i < frames.size() && i < 10; ++i) {
        const QT::VideoFrameInfo& frame = frames[i];
        std::printf("  %5zu %12llu %8u %8u %s\n", i, static_cast<unsigned long long>(frame.offset), frame.size,
                    frame.duration, frame.isKeyFrame ? "key" : "");
    }
    return 0;
}

int Run(const char* inPath) {
    // Contract checks (bad indexes, a media operation on a track of another
    // type) throw tessel::ContractViolation by default. This host logs them
    // and lets moovex carry on with its safe default instead.
    tessel::config::SetContractHandler([](const tessel::ContractReport& inReport) {
        std::fprintf(stderr, "moovex contract: %s (%s:%d)\n", inReport.condition.c_str(), inReport.file.c_str(),
                     inReport.line);
    });

    if (std::strcmp(QT::GetLibraryVersion(), MOOVEX_VERSION_STRING) != 0) {
        std::fprintf(stderr, "moovex-frames: built with moovex %s, running with %s\n", MOOVEX_VERSION_STRING,
                     QT::GetLibraryVersion());
    }

    // One parser per parse. Parse reads the moov atom on this thread.
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    const int32_t result = parser->Parse(Kiln::FromUTF8(inPath), movie);
    if (result < 0) {
        std::fprintf(stderr, "moovex-frames: %s: 0x%08X (%s)\n", inPath, static_cast<unsigned>(result),
                     ResultName(result));
        return 1;
    }
    // The movie holds the parsed moov bytes; the parser is no longer needed.
    parser.Reset();

    const uint32_t movieScale = movie->GetTimeScale();
    std::printf("%s: %.3f s, %u tracks\n", inPath, Seconds(movie->GetDuration(), movieScale), movie->GetTrackCount());

    QT::QTTrackRef firstVideo;
    for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
        // Every GetTrack makes a new track object; the reference releases it.
        QT::QTTrackRef track = movie->GetTrack(i);
        const QT::FourCC type = track->GetTrackMediaType();
        std::printf("track %u: %s, %.3f s, media time scale %d%s\n", i, FourCCText(type).c_str(),
                    Seconds(track->GetTrackDuration(), movieScale), track->GetMediaTimeScale(),
                    track->IsTrackEnabled() ? "" : " (disabled)");
        if (type == QT::kVideoMediaType && !firstVideo) firstVideo = track;
    }

    // A track keeps the parsed bytes alive on its own: the movie can go first.
    movie.Reset();
    if (!firstVideo) {
        std::printf("no video track\n");
        return 0;
    }
    std::printf("first video track:\n");
    return PrintFrames(*firstVideo);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: moovex-frames movie.mov\n");
        return 2;
    }
    try {
        return Run(argv[1]);
    } catch (const std::exception& e) {
        // Kiln::NullInterfaceException, tessel::ContractViolation (with no
        // handler installed), std::bad_alloc.
        std::fprintf(stderr, "moovex-frames: %s\n", e.what());
        return 1;
    }
}
