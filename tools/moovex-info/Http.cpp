// SPDX-License-Identifier: Apache-2.0
// HTTP range reads with libcurl. Each read of the parser is one GET with a
// Range header for exactly the bytes asked for; the answer must be 206
// Partial Content for that range, with a Content-Range whose total is the
// size the first answer gave. The first request asks for the first 64 KiB,
// the block the parse's header walk reads first, and keeps it, so that a
// movie whose moov lies in it costs one request; the last block of headers
// fetched is kept likewise, so the moov read that follows it fetches only
// the moov's bytes after the block.
//
// Nothing may make the tool wait without end: a connection must open, and a
// transfer must keep delivering, within the timeout; a request ends after
// ten timeouts in all. A server that ignores Range (200 with the whole body)
// is read only when the whole body fits in the first block; otherwise the
// transfer is stopped at once, so a large movie is never downloaded.
#include "Http.h"

#include "HostSuites.h"
#include "IMoovex.h"
#include "IMoovexStream.h"
#include "MoovexAPI.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#if MOOVEX_INFO_HTTP
#include <curl/curl.h>
#endif

namespace info {

bool IsUrl(const std::string& inName) {
    auto startsWith = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return inName.size() > n && strncasecmp(inName.c_str(), prefix, n) == 0;
    };
    return startsWith("http://") || startsWith("https://");
}

namespace {

// What the first request asks for: the header walk's first block.
constexpr uint32_t kFirstBlock = 0x10000;

}  // namespace

#if MOOVEX_INFO_HTTP

bool HttpAvailable() { return true; }

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer: where its body goes, and what its headers said.
struct Transfer {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;  // bytes the buffer takes; more is a failure
    uint64_t received = 0;
    bool overflow = false;
    // Content-Range of the final response: "bytes FIRST-LAST/TOTAL".
    bool haveRange = false;
    uint64_t rangeFirst = 0;
    uint64_t rangeTotal = 0;
    bool totalKnown = false;
};

size_t OnHeader(char* inData, size_t inSize, size_t inCount, void* inContext) {
    auto* t = static_cast<Transfer*>(inContext);
    const size_t n = inSize * inCount;
    const std::string line(inData, n);
    // Each response of a redirect chain starts with its status line; only
    // the last one's headers describe the body.
    if (line.rfind("HTTP/", 0) == 0) {
        t->haveRange = false;
        t->totalKnown = false;
        return n;
    }
    static const char kName[] = "content-range:";
    if (line.size() > sizeof kName && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
        unsigned long long first = 0, last = 0;
        char total[32] = {0};
        if (std::sscanf(line.c_str() + sizeof kName - 1, " bytes %llu-%llu/%31s", &first, &last, total) == 3) {
            t->haveRange = true;
            t->rangeFirst = first;
            char* end = nullptr;
            const unsigned long long value = std::strtoull(total, &end, 10);
            t->totalKnown = end != total && *end == '\0';
            t->rangeTotal = value;
        }
    }
    return n;
}

size_t OnBody(char* inData, size_t inSize, size_t inCount, void* inContext) {
    auto* t = static_cast<Transfer*>(inContext);
    const size_t n = inSize * inCount;
    if (n > t->capacity - t->received) {
        t->overflow = true;  // more than the range asked for: stop here
        return 0;
    }
    std::memcpy(t->buffer + t->received, inData, n);
    t->received += n;
    return n;
}

// A transfer's failure in words.
std::string Describe(CURLcode inCode, const char* inErrorText, unsigned inTimeout) {
    std::string detail = inErrorText[0] ? inErrorText : curl_easy_strerror(inCode);
    if (inCode == CURLE_OPERATION_TIMEDOUT)
        return "timed out (the timeout is " + std::to_string(inTimeout) + " s): " + detail;
    return detail;
}

}  // namespace

struct HttpSource::Impl {
    CURL* easy = nullptr;
    std::string url;
    HttpSettings settings;
    // The last block of at most 64 KiB that was fetched (first the one the
    // first answer gave), from blockStart.
    std::vector<uint8_t> block;
    uint64_t blockStart = 0;
    char errorText[CURL_ERROR_SIZE] = {0};

    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }
};

HttpSource::HttpSource(const std::string& inUrl, const HttpSettings& inSettings) : mImpl(std::make_unique<Impl>()) {
    mImpl->url = inUrl;
    mImpl->settings = inSettings;
}

HttpSource::~HttpSource() = default;

namespace {

// One GET of [inOffset, inOffset + inCount) into outBuffer. outStatus: the
// final HTTP status (0 when none came).
CURLcode Get(CURL* easy, const char* inRange, Transfer& t, long& outStatus) {
    curl_easy_setopt(easy, CURLOPT_RANGE, inRange);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    const CURLcode code = curl_easy_perform(easy);
    outStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &outStatus);
    return code;
}

}  // namespace

bool HttpSource::Open() {
    GlobalInit();
    Impl& m = *mImpl;
    m.easy = curl_easy_init();
    if (!m.easy) {
        mError = "cannot start an HTTP transfer";
        return false;
    }
    const long timeout = static_cast<long>(m.settings.timeoutSeconds);
    curl_easy_setopt(m.easy, CURLOPT_URL, m.url.c_str());
    curl_easy_setopt(m.easy, CURLOPT_ERRORBUFFER, m.errorText);
    // No signals: several files are read on several threads.
    curl_easy_setopt(m.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m.easy, CURLOPT_MAXREDIRS, 8L);
    curl_easy_setopt(m.easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(m.easy, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(m.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m.easy, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(m.easy, CURLOPT_TIMEOUT, 10 * timeout);
    curl_easy_setopt(m.easy, CURLOPT_USERAGENT, "moovex-info");
    curl_easy_setopt(m.easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(m.easy, CURLOPT_WRITEFUNCTION, &OnBody);

    m.block.resize(kFirstBlock);
    Transfer t;
    t.buffer = m.block.data();
    t.capacity = kFirstBlock;
    long status = 0;
    char range[48];
    std::snprintf(range, sizeof range, "0-%u", kFirstBlock - 1);
    const CURLcode code = Get(m.easy, range, t, status);
    ++mIo.requests;
    mIo.bytes += t.received;
    if (m.settings.trace)
        std::fprintf(stderr, "moovex-info: %s: GET bytes=%s: HTTP %ld, %llu bytes\n", m.url.c_str(), range, status,
                     static_cast<unsigned long long>(t.received));
    if (status == 200 && (code == CURLE_OK || t.overflow)) {
        // The server ignores Range: the body is the whole resource.
        if (t.overflow) {
            mError = "the server ignores range requests (HTTP 200 for a Range request) and the file is larger than " +
                     std::to_string(kFirstBlock) + " bytes; it is not downloaded whole";
            return false;
        }
        m.block.resize(t.received);
        mSize = t.received;
        return true;
    }
    if (code != CURLE_OK) {
        if (code == CURLE_HTTP_RETURNED_ERROR) mError = "HTTP " + std::to_string(status);
        else if (t.overflow) mError = "the server sent more than the range asked for";
        else mError = Describe(code, m.errorText, m.settings.timeoutSeconds);
        return false;
    }
    if (status != 206 || !t.haveRange || !t.totalKnown || t.rangeFirst != 0) {
        mError = "no usable answer to a range request (HTTP " + std::to_string(status) +
                 (t.haveRange ? ")" : ", no Content-Range)");
        return false;
    }
    mSize = t.rangeTotal;
    if (t.received != std::min<uint64_t>(kFirstBlock, mSize)) {
        mError = "the first block came short: " + std::to_string(t.received) + " bytes";
        return false;
    }
    m.block.resize(t.received);
    return true;
}

bool HttpSource::Read(uint64_t inOffset, uint32_t inCount, void* outBuffer, uint32_t& outRead) {
    Impl& m = *mImpl;
    outRead = 0;
    if (inOffset >= mSize || inCount == 0) return true;
    const uint64_t count = std::min<uint64_t>(inCount, mSize - inOffset);
    auto* out = static_cast<uint8_t*>(outBuffer);
    // The part of the read that the last block holds is copied from it: the
    // moov read starts where the header block that found it did.
    uint64_t done = 0;
    if (inOffset >= m.blockStart && inOffset - m.blockStart < m.block.size()) {
        done = std::min<uint64_t>(count, m.block.size() - (inOffset - m.blockStart));
        std::memcpy(out, m.block.data() + (inOffset - m.blockStart), static_cast<size_t>(done));
    }
    if (done == count) {
        outRead = static_cast<uint32_t>(count);
        return true;
    }
    if (!m.easy) {
        mError = "the URL is not open";
        return false;
    }
    const uint64_t from = inOffset + done, want = count - done;
    Transfer t;
    t.buffer = out + done;
    t.capacity = want;
    char range[64];
    std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(from),
                  static_cast<unsigned long long>(from + want - 1));
    long status = 0;
    m.errorText[0] = 0;
    const CURLcode code = Get(m.easy, range, t, status);
    ++mIo.requests;
    mIo.bytes += t.received;
    if (m.settings.trace)
        std::fprintf(stderr, "moovex-info: %s: GET bytes=%s: HTTP %ld, %llu bytes\n", m.url.c_str(), range, status,
                     static_cast<unsigned long long>(t.received));
    if (code != CURLE_OK) {
        if (code == CURLE_HTTP_RETURNED_ERROR) mError = "HTTP " + std::to_string(status) + " for bytes " + range;
        else if (t.overflow && status != 206) mError = "the server stopped answering range requests";
        else if (t.overflow)
            mError = "the server sent more than the range asked for (bytes " + std::string(range) + ")";
        else mError = Describe(code, m.errorText, m.settings.timeoutSeconds) + " (bytes " + range + ")";
        return false;
    }
    if (status != 206 || !t.haveRange || t.rangeFirst != from) {
        mError = "no usable answer to the range request for bytes " + std::string(range) + " (HTTP " +
                 std::to_string(status) + ")";
        return false;
    }
    if (t.totalKnown && t.rangeTotal != mSize) {
        mError = "the resource changed size while it was read (" + std::to_string(mSize) + " then " +
                 std::to_string(t.rangeTotal) + " bytes)";
        return false;
    }
    if (t.received != want) {
        mError = "bytes " + std::string(range) + " came short: " + std::to_string(t.received) + " bytes";
        return false;
    }
    // A block of headers is kept for the read that follows it.
    if (count <= kFirstBlock) {
        m.block.assign(out, out + count);
        m.blockStart = inOffset;
    }
    outRead = static_cast<uint32_t>(count);
    return true;
}

#else  // no libcurl

bool HttpAvailable() { return false; }

struct HttpSource::Impl {};

HttpSource::HttpSource(const std::string&, const HttpSettings&) {}
HttpSource::~HttpSource() = default;

bool HttpSource::Open() {
    mError = "this moovex-info was built without HTTP support (libcurl)";
    return false;
}

bool HttpSource::Read(uint64_t, uint32_t, void*, uint32_t& outRead) {
    outRead = 0;
    return false;
}

#endif

namespace {

// RequestRead of the reader suite: the file handle is the HttpSource. Each
// read is completed before RequestRead returns, on the calling thread.
int32_t RequestRead(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                    ReadCompletion inCompletion, void* inContext) {
    auto* source = reinterpret_cast<HttpSource*>(static_cast<uintptr_t>(inFileHandle));
    uint32_t got = 0;
    const bool ok = source->Read(inPosition, inCount, inBuffer, got);
    // A failed transfer is a file that cannot be read: the parse passes the
    // status on, and it is told with the transfer's own error.
    inCompletion(0, ok ? 0 : QT::kFileOpenError, 0, 0, ok ? got : 0, 0, inContext);
    return 0;
}

}  // namespace

int32_t ParseUrl(HttpSource& ioSource, QT::QTMovieRef& outMovie, std::string& outError) {
    if (!ioSource.Open()) {
        outError = ioSource.Error();
        return QT::kFileOpenError;
    }
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexStreamRef stream(parser);
    if (!stream) {
        outError = "the library cannot parse data that is no file (no IMoovexStream)";
        return QT::kFileOpenError;
    }
    stream->SetStreamSize(ioSource.Size());

    AsyncFileReaderSuite suite{};
    suite.RequestRead = &RequestRead;
    bool completed = false;
    int32_t result = QT::kFailure;
    QT::QTMovieRef movie;
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t inResult, QT::QTMovieRef& inMovie) {
        completed = true;
        result = inResult;
        movie = inMovie;
    };
    parser->ParseAsync(Kiln::FromUTF8(""), reinterpret_cast<uintptr_t>(&ioSource), host::EmptyThreadedWorkSuite(),
                       &suite, host::EmptyStringSuite(), completion);
    // Every read completes inside RequestRead, so the parse is over.
    if (!completed) throw std::runtime_error("the parse of the URL ended without its completion");
    outError = ioSource.Error();
    if (result == QT::kSuccess) outMovie = movie;
    return result;
}

}  // namespace info
