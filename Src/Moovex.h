// SPDX-License-Identifier: Apache-2.0
// Moovex: the parser object behind IMoovex, with the synchronous parse
// (Moovex.cpp) and the asynchronous parse (Moovex_Async.cpp). Both drive the
// one top-level walk (TopLevelWalk.h); they differ only in where the bytes
// come from and in the codes of a refusal (RefusalCodes).
#pragma once

#include "ByteSpan.h"
#include "IMoovex.h"
#include "KilnObject.h"
#include "QTMooVAtom.h"
#include "TopLevelWalk.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kiln {
class File;
}

namespace QT {

class IncrementalParse;
class SegmentSequence;

class Moovex final : public KilnObject<IMoovex> {
public:
    static Kiln::InterfaceRef<IMoovex, IMoovex> Create();

    // Answers IMoovexStream, IMoovexIncremental, IMoovexSegments and
    // IMoovexParseDetail too
    // (Moovex_Stream.cpp).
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

    // Why the last parse failed, in words; "" after a success
    // (IMoovexParseDetail, Moovex_ParseDetail.cpp).
    const std::string& ParseDetail() const { return mDetail; }
    // The parse a host feeds (IMoovexIncremental); empty until one begins.
    std::unique_ptr<IncrementalParse>& Incremental() { return mIncremental; }
    // The segments parsed through IMoovexSegments; empty until the first.
    std::unique_ptr<SegmentSequence>& Segments() { return mSegments; }

    // For tests: the store of the current parse.
    const QTMooVAtomRef& GetStore() const { return mStore; }
    // For tests: the records the track walk appended in the current parse.
    const TrackList& GetTrackList() const;

private:
    Moovex();
    ~Moovex() override;
    friend class KilnObject<IMoovex>;

    // A parser serves one parse at a time; a second parse on the same object
    // starts again with a new store and a new walk, so that records of two
    // files never mix.
    void BeginParse(uint64_t inFileSize, RefusalCodes inCodes);

    // Asynchronous parse (Moovex_Async.cpp): the walk's reads go to the
    // host's reader one at a time.
    struct CompletedRead {
        int32_t status;
        uint32_t bytesRead;
    };
    // Runs the walk from a completed read (or from the start) until a read
    // is left with the reader or the walk has ended.
    void DriveAsync(std::optional<CompletedRead> inRead);
    // Asks the reader for the read; outInline receives it when the reader
    // completed it inside RequestRead on this thread.
    // 0, or the reader's status when it refused the read.
    int32_t RequestRead(const TopLevelWalk::Read& inRead, std::optional<CompletedRead>& outInline);
    void EndAsync(int32_t inResult);
    static void ReadCompletion(uint64_t, int32_t inStatus, uint64_t, uint32_t, uint32_t inBytesRead, uint64_t,
                               void* inContext);

    ThreadedWorkSuite* mWorkSuite = nullptr;
    AsyncFileReaderSuite* mReaderSuite = nullptr;
    StringSuite* mStringSuite = nullptr;
    QTParseAsyncCompletionFunction mCompletion;
    uint64_t mFileHandle = 0;
    UniString mPath;
    std::optional<uint64_t> mSourceSize;
    QTMooVAtomRef mStore;
    std::unique_ptr<TopLevelWalk> mWalk;
    std::string mDetail;
    std::unique_ptr<IncrementalParse> mIncremental;
    std::unique_ptr<SegmentSequence> mSegments;
};

// A new IMoovexParseDetail of the parser, with the caller's reference
// (Moovex_ParseDetail.cpp).
int32_t MakeParseDetail(Moovex* inParser, void** outInterface);

// Why the path cannot be opened for a parse, in words: the system's reason
// ("No such file or directory", "Is a directory", "Permission denied"), or
// "not a regular file" for a device, a FIFO or a socket.
std::string FileOpenDetail(const std::string& inPath);

}  // namespace QT
