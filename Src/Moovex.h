// Moovex: the parser object behind IMoovex, with the synchronous parse
// (Moovex.cpp) and the asynchronous parse (Moovex_Async.cpp). Both share the
// final steps in FinishParse.
#pragma once

#include "IMoovex.h"
#include "KilnObject.h"
#include "QTMooVAtom.h"

#include <array>
#include <optional>

namespace Kiln {
class File;
}

namespace QT {

// State of an asynchronous parse.
enum ParsePhase : uint8_t {
    kSearchingHeaders = 0,  // reading the 16-byte header of the atom at the read position
    kReadingMovieAtom = 1,  // reading the whole moov atom, which starts at the read position
};

// Largest moov atom that a parse reads.
inline constexpr uint64_t kMaxMoovSize = 0x8000000;

class Moovex final : public KilnObject<IMoovex> {
public:
    static Kiln::InterfaceRef<IMoovex, IMoovex> Create();

    int32_t Parse(UniString inPath, Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) override;
    // The parser keeps no reference to itself while a read is outstanding
    // (the reader holds only its address): the caller must hold its reference
    // until the completion has been called. It may drop it inside the
    // completion; the parser touches nothing of itself after that call.
    int32_t ParseAsync(UniString inPath, uint64_t inFileHandle, ThreadedWorkSuite* inThreadedWorkSuite,
                       AsyncFileReaderSuite* inAsyncFileReaderSuite, StringSuite* inStringSuite,
                       QTParseAsyncCompletionFunction& inQTParseAsyncCompletionFunction) override;

    // The size of the data that the next ParseAsync reads, for a reader that
    // serves data with no path behind it (a movie in memory, another I/O
    // layer). When it is given, the path is not asked for a size.
    void SetSourceSize(uint64_t inSize) { mSourceSize = inSize; }

    // For tests: the store of the current parse.
    const QTMooVAtomRef& GetStore() const { return mStore; }
    // For tests: the records the track walk appended in the current parse.
    const TrackList& GetTrackList() const { return mTrackList; }

private:
    Moovex() = default;
    ~Moovex() override = default;
    friend class KilnObject<IMoovex>;

    // A parser serves one parse at a time; a second parse on the same object
    // starts again from empty lists, position 0 and the first phase, so that
    // records of two files never mix.
    void BeginParse();
    bool ReadMovieAtom(Kiln::File& ioFile);
    // Locates mvhd, indexes the tracks, reads the movie's user data and hands
    // the results to the store and the store to inMovie. kSuccess or
    // kInvalidMovieError.
    int32_t FinishParse(class QTMovie& inMovie);

    // Asynchronous parse (Moovex_Async.cpp). The steps that yield an
    // optional code yield the code that ends the parse, or nothing while it
    // goes on.
    struct CompletedRead {
        int32_t status;
        uint32_t bytesRead;
    };
    // Runs the parse from a completed read (or from the start) until a read
    // is left with the reader or the parse has ended.
    void DriveAsync(std::optional<CompletedRead> inRead);
    // Handles a completed read; on success of the moov phase, outMovie holds
    // the parsed movie.
    std::optional<int32_t> HandleRead(const CompletedRead& inRead, QTMovieRef& outMovie);
    std::optional<int32_t> TakeHeader();
    // Issues the next read. outInline receives the read when the reader
    // completed it inside RequestRead on this thread.
    std::optional<int32_t> TakeAsyncStep(std::optional<CompletedRead>& outInline);
    std::optional<int32_t> RequestRead(uint64_t inPosition, uint32_t inCount, void* inBuffer,
                                       std::optional<CompletedRead>& outInline);
    void EndAsync(int32_t inResult, QTMovieRef inMovie);
    static void ReadCompletion(uint64_t, int32_t inStatus, uint64_t, uint32_t, uint32_t inBytesRead, uint64_t,
                               void* inContext);

    ThreadedWorkSuite* mWorkSuite = nullptr;
    AsyncFileReaderSuite* mReaderSuite = nullptr;
    StringSuite* mStringSuite = nullptr;
    QTParseAsyncCompletionFunction mCompletion;
    uint64_t mFileHandle = 0;
    UniString mPath;
    uint64_t mFileSize = 0;
    std::optional<uint64_t> mSourceSize;
    uint64_t mReadPosition = 0;
    std::array<uint8_t, 16> mHeader{};
    ParsePhase mPhase = kSearchingHeaders;
    QTMooVAtomRef mStore;
    uint32_t mMoovSize = 0;
    const uint8_t* mMovieHeader = nullptr;
    TrackList mTrackList;
    UserDataList mMovieUserDataList;
};

}  // namespace QT
