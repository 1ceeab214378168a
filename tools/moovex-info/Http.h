// SPDX-License-Identifier: Apache-2.0
// Movies behind http:// and https:// URLs, read with HTTP range requests
// (libcurl): the parser is handed a reader whose every read is one GET of
// the range it asks for, so only the bytes the parse needs are fetched.
#pragma once

#include "IQTMovie.h"

#include <cstdint>
#include <memory>
#include <string>

namespace info {

// What was fetched for one URL: requests made and body bytes received.
struct IoCount {
    uint64_t requests = 0;
    uint64_t bytes = 0;
};

struct HttpSettings {
    // Seconds a connection may take to open, and a transfer may go without
    // receiving a byte; a request also ends after ten times this in all.
    unsigned timeoutSeconds = 30;
    // Print each request and its outcome on stderr.
    bool trace = false;
};

// True for a name that starts with http:// or https:// (any case).
bool IsUrl(const std::string& inName);
// False when this build of moovex-info has no HTTP support.
bool HttpAvailable();

// One URL, read through range requests on one connection (kept open between
// requests). Not for use from several threads at once.
class HttpSource {
public:
    HttpSource(const std::string& inUrl, const HttpSettings& inSettings);
    ~HttpSource();
    HttpSource(const HttpSource&) = delete;
    HttpSource& operator=(const HttpSource&) = delete;

    // Learns the size with the first request (which also fetches the first
    // block of the file, what the parse reads first). False, with Error()
    // saying why, when the URL cannot be read with range requests.
    bool Open();
    uint64_t Size() const { return mSize; }
    // Fills outBuffer with inCount bytes at inOffset (fewer only at the end
    // of the resource). False on any failure, with Error() saying why.
    bool Read(uint64_t inOffset, uint32_t inCount, void* outBuffer, uint32_t& outRead);

    const std::string& Error() const { return mError; }
    const IoCount& Io() const { return mIo; }

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    std::string mError;
    IoCount mIo;
    uint64_t mSize = 0;
};

// Parses the movie at the URL through ParseAsync, with the parser told the
// size (IMoovexStream) and a reader that completes each read at once. The
// result code as Parse gives it; kFileOpenError when the URL cannot be read
// at all. outError says what went wrong with the transfer, if anything did
// (also when a read of the fragments failed and the parse went on).
int32_t ParseUrl(HttpSource& ioSource, QT::QTMovieRef& outMovie, std::string& outError);

}  // namespace info
