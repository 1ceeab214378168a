// libFuzzer target: the synchronous parse of arbitrary file bytes through the
// real Parse path (a memory-backed file opened by path), then every query a
// host can make of the movie and its tracks: once with a contract handler
// that returns, once with none (violations throw and are caught here).
#include "FuzzSupport.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "MovieQueries.h"
#include "QTTrack.h"
#include "ReferenceFrameIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

bool SameFrame(const QT::VideoFrameInfo& a, const QT::VideoFrameInfo& b) {
    return a.offset == b.offset && a.duration == b.duration && a.size == b.size && a.isKeyFrame == b.isKeyFrame;
}

// Every track's frame index, both ranges, against the plain walk.
void CheckFrameIndexes(QT::IMoovex& inParser, QT::IQTMovie& inMovie) {
    const QT::QTMooVAtom& store = *static_cast<QT::Moovex&>(inParser).GetStore().get();
    for (uint32_t i = 0; i < inMovie.GetTrackCount(); ++i) {
        auto track = inMovie.GetTrack(i);
        for (bool wholeMedia : {false, true}) {
            QT::VideoFrameMap unused;
            QT::VideoFrameList list, expected;
            const int32_t r = track->GetVideoFrameIndex(false, wholeMedia, unused, list);
            const int32_t expectedResult =
                fuzz::ReferenceFrameIndex(static_cast<QT::QTTrack&>(*track), store, i, wholeMedia, expected);
            FUZZ_EXPECT(r == expectedResult);
            FUZZ_EXPECT(list.size() == expected.size() &&
                        std::equal(list.begin(), list.end(), expected.begin(), SameFrame));
        }
    }
}

void ParseAndQuery(fuzz::MemoryFile& inFile, fuzz::ContractMode inMode, const uint8_t* inData, size_t inSize) {
    fuzz::ContractModeScope scope(inMode);
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    const int32_t result = parser->Parse(inFile.Path(), movie);
    FUZZ_EXPECT(result == QT::kSuccess || result == QT::kInvalidMovieError);
    FUZZ_EXPECT((result == QT::kSuccess) == static_cast<bool>(movie));
    if (!movie) return;
    // A second parse on the same parser starts afresh: the same movie again,
    // with nothing of the first parse mixed in.
    QT::QTMovieRef again;
    FUZZ_EXPECT(parser->Parse(inFile.Path(), again) == QT::kSuccess);
    if (again) {
        FUZZ_EXPECT(again->GetTrackCount() == movie->GetTrackCount());
        FUZZ_EXPECT(again->GetUserDataCount() == movie->GetUserDataCount());
        FUZZ_EXPECT(again->GetMoovSize() == movie->GetMoovSize());
    }
    if (inMode == fuzz::ContractMode::kReturning) CheckFrameIndexes(*parser, *movie);
    // Release the parser first: the movie must keep its store alive alone.
    parser.Reset();
    fuzz::QueryMovie(*movie, inMode, inData, inSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    static fuzz::MemoryFile file;
    file.Write(inData, inSize);
    ParseAndQuery(file, fuzz::ContractMode::kReturning, inData, inSize);
    // The throwing run also has a memory recycler that supplies nothing, so
    // user data and timecode samples come back as empty BinaryData.
    tessel::utility::MemoryRecycler::SetFailAllocations(true);
    ParseAndQuery(file, fuzz::ContractMode::kThrowing, inData, inSize);
    tessel::utility::MemoryRecycler::SetFailAllocations(false);
    return 0;
}
