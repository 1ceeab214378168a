// SPDX-License-Identifier: Apache-2.0
// Opening a movie: every open goes through the parser's asynchronous parse
// with a reader of our own that completes each read at once, on the calling
// thread. So a path is opened here with the operating system's own call, as
// the bytes it is (no conversion to UTF-16 and back, which a file name that
// is not UTF-8 would not survive), and a caller's read callback or a block
// of memory is parsed exactly like a file.
#include "CallGuard.h"
#include "Handles.h"
#include "HostSuites.h"
#include "Moovex.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace moovex_capi;

namespace {

// The status our reader hands the parser for a failed read; the parse
// passes a reader's failure on unchanged, and it comes back as MOOVEX_ERR_IO.
constexpr int32_t kReaderFailed = static_cast<int32_t>(0xA0809001u);

// The caller's reader, and the errno its failed call left (the host's
// error, which the open hands back as it found it).
struct ReaderSource {
    const moovex_reader* reader;
    int failedErrno = 0;
};

// Fills inCount bytes at inOffset, calling the caller's read until the count
// is met or a call delivers nothing (the end of the data): a read callback
// may return fewer bytes than asked, as read(2) does.
bool ReadFully(const moovex_reader& inReader, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t& outRead) {
    outRead = 0;
    auto* bytes = static_cast<unsigned char*>(outBuffer);
    while (outRead < inCount) {
        uint32_t got = 0;
        const uint32_t wanted = inCount - outRead;
        if (inReader.read(inReader.user, inOffset + outRead, bytes + outRead, wanted, &got) != 0) return false;
        if (got > wanted) return false;  // a reader that claims more than it was asked for is broken
        if (got == 0) break;
        outRead += got;
    }
    return true;
}

// RequestRead of the host reader suite: the file handle is the address of
// the ReaderSource. Each read is completed before returning. A failed read
// fails the parse (whichever read it is, a fragment's included) with
// kReaderFailed, which comes back as MOOVEX_ERR_IO.
int32_t RequestRead(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                    ReadCompletion inCompletion, void* inContext) {
    auto* source = reinterpret_cast<ReaderSource*>(static_cast<uintptr_t>(inFileHandle));
    uint32_t bytesRead = 0;
    const bool ok = ReadFully(*source->reader, inPosition, inBuffer, inCount, bytesRead);
    if (!ok) source->failedErrno = errno;
    inCompletion(0, ok ? 0 : kReaderFailed, 0, 0, ok ? bytesRead : 0, 0, inContext);
    return 0;
}

// The size of the data a caller's reader can back. The parse trusts the
// size it is given: the frame budget (frames without table entries of their
// own must fit in it) is only as tight as that size, and a reader that
// claimed far more than it holds would turn the budget off. So the claim is
// checked against what the reader delivers: its last byte is read (one read
// of one byte when the claim holds); when that byte is not delivered, the end
// of the data is found by halving, in at most 64 such reads, and that end is
// the size parsed. Nothing, with outErrno set, when a read fails: the open
// fails as for any failed read. Path and memory opens know their size and
// are not checked.
std::optional<uint64_t> DeliverableSize(const moovex_reader& inReader, int& outErrno) {
    bool failed = false;
    auto delivers = [&](uint64_t inOffset) {
        unsigned char byte = 0;
        uint32_t got = 0;
        if (failed || inReader.read(inReader.user, inOffset, &byte, 1, &got) != 0 || got > 1) {
            if (!failed) outErrno = errno;
            failed = true;
            return false;
        }
        return got == 1;
    };
    if (inReader.size == 0 || delivers(inReader.size - 1)) return failed ? std::nullopt : std::optional(inReader.size);
    // The byte at `missing` is not there; every byte before `known` is.
    uint64_t known = 0, missing = inReader.size - 1;
    while (!failed && known < missing) {
        const uint64_t mid = known + (missing - known) / 2;
        if (delivers(mid)) known = mid + 1;
        else missing = mid;
    }
    if (failed) return std::nullopt;
    return known;
}

struct ParseOutcome {
    bool completed = false;
    int32_t result = 0;
    QT::QTMovieRef movie;
};

// Parses through inReader. MOOVEX_ERR_IO when a read failed; outErrno then
// holds the errno the failed call left.
moovex_status Parse(const moovex_reader& inReader, std::unique_ptr<moovex_movie>& outMovie, int& outErrno) {
    Kiln::InterfaceRef<QT::IMoovex, QT::IMoovex> parser = QT::Moovex::Create();
    static_cast<QT::Moovex*>(parser.get())->SetSourceSize(inReader.size);
    ReaderSource source{&inReader};

    AsyncFileReaderSuite suite{};
    suite.RequestRead = &RequestRead;
    ParseOutcome outcome;
    QT::QTParseAsyncCompletionFunction completion = [&outcome](int32_t inResult, QT::QTMovieRef& inMovie) {
        outcome.completed = true;
        outcome.result = inResult;
        if (inResult == QT::kSuccess) outcome.movie = inMovie;
    };
    parser->ParseAsync(QT::UniString(), reinterpret_cast<uintptr_t>(&source), host::EmptyThreadedWorkSuite(), &suite,
                       host::EmptyStringSuite(), completion);
    // Our reader completes every read inside RequestRead, so the parse has
    // ended by the time ParseAsync returns.
    if (!outcome.completed) return MOOVEX_ERR_INTERNAL;
    // Why the parse failed, in the parser's words (moovex_last_error_detail).
    std::string detail = static_cast<QT::Moovex*>(parser.get())->ParseDetail();
    if (outcome.result == kReaderFailed) {
        outErrno = source.failedErrno;
        if (outErrno != 0) detail += std::string(": ") + std::strerror(outErrno);
        SetDetail(detail.c_str());
        return MOOVEX_ERR_IO;
    }
    if (outcome.result != QT::kSuccess) {
        SetDetail(detail.c_str());
        return FromResult(outcome.result);
    }
    if (!outcome.movie) return MOOVEX_ERR_INTERNAL;

    auto movie = std::make_unique<moovex_movie>();
    movie->movie = std::move(outcome.movie);
    movie->info = QT::QTMovieInfoRef(movie->movie);
    outMovie = std::move(movie);
    return MOOVEX_OK;
}

// The reader over a file descriptor.
struct FileSource {
    int fd;
};

int32_t ReadFile(void* inUser, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t* outRead) {
    const int fd = static_cast<FileSource*>(inUser)->fd;
    if (inOffset > static_cast<uint64_t>(INT64_MAX)) return -1;
    ssize_t n;
    do {
        n = ::pread(fd, outBuffer, inCount, static_cast<off_t>(inOffset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    *outRead = static_cast<uint32_t>(n);
    return 0;
}

// The reader over a block of memory.
struct MemorySource {
    const unsigned char* data;
    uint64_t size;
};

int32_t ReadMemory(void* inUser, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t* outRead) {
    const auto* source = static_cast<MemorySource*>(inUser);
    uint64_t n = 0;
    if (inOffset < source->size) n = source->size - inOffset < inCount ? source->size - inOffset : inCount;
    if (n != 0) std::memcpy(outBuffer, source->data + inOffset, static_cast<size_t>(n));
    *outRead = static_cast<uint32_t>(n);
    return 0;
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int inFd) : mFd(inFd) {}
    ~FileDescriptor() {
        if (mFd >= 0) ::close(mFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return mFd; }

private:
    int mFd;
};

}  // namespace

extern "C" {

moovex_status moovex_open(const char* inPath, moovex_movie** outMovie) {
    if (!inPath) return MOOVEX_ERR_ARGUMENT;
    int failedErrno = 0;
    const moovex_status status = GuardedHandle(outMovie, [&](std::unique_ptr<moovex_movie>& movie) {
        int fd;
        do {
            // O_NONBLOCK: opening a FIFO or a device must not wait for a
            // writer; only regular files are accepted below.
            fd = ::open(inPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        // errno says why a path cannot be opened, as the system said it (a
        // directory: EISDIR; any other file that is no regular file: 0), and
        // moovex_last_error_detail says it in words.
        if (fd < 0) {
            failedErrno = errno;
            SetDetail(std::strerror(failedErrno));
            return MOOVEX_ERR_FILE_OPEN;
        }
        FileDescriptor file(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
            failedErrno = S_ISDIR(st.st_mode) ? EISDIR : 0;
            SetDetail(failedErrno ? std::strerror(failedErrno) : "not a regular file");
            return MOOVEX_ERR_FILE_OPEN;
        }
        FileSource source{fd};
        const moovex_reader reader{&ReadFile, &source, static_cast<uint64_t>(st.st_size)};
        return Parse(reader, movie, failedErrno);
    });
    // As the failed open or pread left it, after the close.
    if (status == MOOVEX_ERR_IO || status == MOOVEX_ERR_FILE_OPEN) errno = failedErrno;
    return status;
}

moovex_status moovex_open_reader(const moovex_reader* inReader, moovex_movie** outMovie) {
    if (!inReader || !inReader->read) return MOOVEX_ERR_ARGUMENT;
    int failedErrno = 0;
    const moovex_status status = GuardedHandle(outMovie, [&](std::unique_ptr<moovex_movie>& movie) {
        const std::optional<uint64_t> size = DeliverableSize(*inReader, failedErrno);
        if (!size) return MOOVEX_ERR_IO;
        moovex_reader delivered = *inReader;
        delivered.size = *size;
        return Parse(delivered, movie, failedErrno);
    });
    if (status == MOOVEX_ERR_IO) errno = failedErrno;  // the host's error, as its failed read left it
    return status;
}

moovex_status moovex_open_memory(const void* inData, uint64_t inSize, moovex_movie** outMovie) {
    if (!inData && inSize != 0) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outMovie, [&](std::unique_ptr<moovex_movie>& movie) {
        MemorySource source{static_cast<const unsigned char*>(inData), inSize};
        const moovex_reader reader{&ReadMemory, &source, inSize};
        int unused = 0;
        return Parse(reader, movie, unused);
    });
}

void moovex_movie_free(moovex_movie* inMovie) { delete inMovie; }

}  // extern "C"
