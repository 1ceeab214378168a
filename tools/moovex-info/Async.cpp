// SPDX-License-Identifier: Apache-2.0
// Parsing through ParseAsync, as a host with an asynchronous file reader
// does: the host opens the file with its reader, hands the reader's suite and
// file handle to the parser, and waits for the completion.
#include "Info.h"

#include "HostSuites.h"
#include "MemoryMeter.h"
#include "MoovexAPI.h"
#include "ThreadedFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace info {

namespace {

// The parse runs in the reader's completions, on the reader's threads: the
// reads are asked for through this suite, whose completions count in the
// meter of the thread that started the parse (MemoryMeter.h). One read is
// outstanding at a time, so one record of the read's own completion serves.
struct MeteredReads {
    uint64_t fileHandle = 0;
    MemoryMeter* meter = nullptr;
    ReadCompletion completion = nullptr;
    void* context = nullptr;
};

void MeteredCompletion(uint64_t inReserved1, int32_t inStatus, uint64_t inReserved2, uint32_t inReserved3,
                       uint32_t inBytesRead, uint64_t inReserved4, void* inContext) {
    auto* reads = static_cast<MeteredReads*>(inContext);
    MeteredScope scope(reads->meter);
    reads->completion(inReserved1, inStatus, inReserved2, inReserved3, inBytesRead, inReserved4, reads->context);
}

int32_t MeteredRequestRead(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                           ReadCompletion inCompletion, void* inContext) {
    auto* reads = reinterpret_cast<MeteredReads*>(static_cast<uintptr_t>(inFileHandle));
    reads->completion = inCompletion;
    reads->context = inContext;
    return host::ThreadedFileReader::Suite()->RequestRead(reads->fileHandle, inPosition, inCount, inBuffer,
                                                          &MeteredCompletion, reads);
}

}  // namespace

int32_t ParseWithAsyncReader(const std::string& path, QT::QTMovieRef& outMovie, std::string& outDetail) {
    host::ThreadedFileReader reader(path);
    // Without the file there is nothing to hand the parser: the code that
    // Parse gives for a file that cannot be opened, and the system's reason.
    if (!reader.IsOpen()) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) outDetail = std::strerror(errno);
        else if (S_ISDIR(st.st_mode)) outDetail = std::strerror(EISDIR);
        else if (!S_ISREG(st.st_mode)) outDetail = "not a regular file";
        else outDetail = "the file could not be opened";
        return QT::kFileOpenError;
    }

    QT::MoovexRef parser = QT::MakeParser();
    bool completed = false;
    int32_t result = QT::kFailure;
    QT::QTMovieRef movie;
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t inResult, QT::QTMovieRef& inMovie) {
        completed = true;
        result = inResult;
        movie = inMovie;  // the delivered reference lasts only for this call
    };
    MeteredReads reads{reader.FileHandle(), CurrentMeter()};
    AsyncFileReaderSuite suite{};
    suite.RequestRead = &MeteredRequestRead;
    parser->ParseAsync(Kiln::FromUTF8(path), reinterpret_cast<uintptr_t>(&reads), host::EmptyThreadedWorkSuite(),
                       &suite, host::EmptyStringSuite(), completion);

    // Each completion asks for the next read before it returns, so the reader
    // falls idle only when the parse is over: the completion has been called
    // (the wait also orders its writes before the reads below), or something
    // thrown on the reader's thread ended the parse without it.
    reader.WaitIdle();
    if (!completed) {
        if (std::exception_ptr thrown = reader.TakeCallbackException()) std::rethrow_exception(thrown);
        throw std::runtime_error("the asynchronous parse ended without its completion");
    }
    // As Parse does: the movie goes out on success only (a movie delivered
    // with a failure code holds no store).
    if (result == QT::kSuccess) outMovie = movie;
    const QT::MoovexParseDetailRef detail(parser);
    if (result < 0 && detail) outDetail = detail->GetParseDetail();
    return result;
}

}  // namespace info
