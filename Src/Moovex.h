// SPDX-License-Identifier: Apache-2.0
// Moovex: the parser object behind IMoovex, with the synchronous parse
// (Moovex.cpp) and the asynchronous parse (Moovex_Async.cpp). Both share the
// final steps in FinishParse.
#pragma once

#include "ByteSpan.h"
#include "IMoovex.h"
#include "KilnObject.h"
#include "QTMooVAtom.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace Kiln {
class File;
}

namespace QT {

class FragmentIndexer;
class FragmentWalk;

// State of an asynchronous parse.
enum ParsePhase : uint8_t {
    kSearchingHeaders = 0,  // reading the 16-byte header of the atom at the read position
    kReadingMovieAtom = 1,  // reading the whole moov atom, which starts at the read position
    kReadingFragments = 2,  // the moov holds an mvex: reading the moof atoms after it
};

// Largest moov atom that a parse reads.
inline constexpr uint64_t kMaxMoovSize = 0x8000000;

class Moovex final : public KilnObject<IMoovex> {
public:
    static Kiln::InterfaceRef<IMoovex, IMoovex> Create();

    // Answers IMoovexStream too (Moovex_Stream.cpp).
    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override;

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
    Moovex();
    ~Moovex() override;
    friend class KilnObject<IMoovex>;

    // A parser serves one parse at a time; a second parse on the same object
    // starts again from empty lists, position 0 and the first phase, so that
    // records of two files never mix.
    void BeginParse();
    bool ReadMovieAtom(Kiln::File& ioFile);
    void ReadFragments(Kiln::File& ioFile);
    // Locates mvhd, indexes the tracks and reads the movie's user data; when
    // the moov holds an mvex, sets up the walk over the fragments after it.
    // kSuccess or kInvalidMovieError.
    int32_t IndexMovie();
    // Hands the results (fragments included) to the store and the store to
    // inMovie.
    void PublishParse(class QTMovie& inMovie);
    // IndexMovie, then PublishParse on success.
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
    std::optional<int32_t> TakeHeader(ByteSpan inHeader);
    // Issues the next read. outInline receives the read when the reader
    // completed it inside RequestRead on this thread; outMovie the movie
    // when the step ends the parse with it (after the fragments).
    std::optional<int32_t> TakeAsyncStep(std::optional<CompletedRead>& outInline, QTMovieRef& outMovie);
    // Makes the movie, hands it the store: kSuccess.
    std::optional<int32_t> Publish(QTMovieRef& outMovie);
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
    // Header reads of the asynchronous walk: a block of the file from
    // mHeaderStart, mHeaderBytes of it delivered.
    std::vector<uint8_t> mHeader;
    uint64_t mHeaderStart = 0;
    uint64_t mHeaderBytes = 0;
    uint32_t mHeaderRequested = 0;
    ParsePhase mPhase = kSearchingHeaders;
    QTMooVAtomRef mStore;
    uint32_t mMoovSize = 0;
    uint64_t mMoovEnd = 0;  // file position after the moov atom
    const uint8_t* mMovieHeader = nullptr;
    TrackList mTrackList;
    UserDataList mMovieUserDataList;
    std::unique_ptr<FragmentIndexer> mFragmentIndexer;
    std::unique_ptr<FragmentWalk> mFragmentWalk;
};

}  // namespace QT
