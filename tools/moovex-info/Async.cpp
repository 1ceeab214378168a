// SPDX-License-Identifier: Apache-2.0
// Parsing through ParseAsync, as a host with an asynchronous file reader
// does: the host opens the file with its reader, hands the reader's suite and
// file handle to the parser, and waits for the completion.
#include "Info.h"

#include "HostSuites.h"
#include "MoovexAPI.h"
#include "ThreadedFileReader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace info {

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
    parser->ParseAsync(Kiln::FromUTF8(path), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);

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
