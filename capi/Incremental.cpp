// SPDX-License-Identifier: Apache-2.0
// Opening a movie from bytes the host feeds: the parser's incremental parse
// (IMoovexIncremental) behind a handle.
#include "CallGuard.h"
#include "Handles.h"
#include "IMoovexIncremental.h"

using namespace moovex_capi;

namespace {

// The status fail hands the parse; finish gives MOOVEX_ERR_IO for it.
constexpr int32_t kHostFailed = static_cast<int32_t>(0xA0809002u);

}  // namespace

// Holds the state of one feed-driven parse between calls. The host creates it, asks which bytes
// are needed, feeds them or reports the end or a failure, collects the movie and then frees it.
// parse is declared after parser, so it is released first.
struct moovex_incremental {
    QT::MoovexRef parser;
    QT::MoovexIncrementalRef parse;
};

extern "C" {

moovex_status moovex_incremental_new(uint64_t inSize, moovex_incremental** outIncremental) {
    return GuardedHandle(outIncremental, [&](std::unique_ptr<moovex_incremental>& made) {
        auto incremental = std::make_unique<moovex_incremental>();
        incremental->parser = QT::MakeParser();
        incremental->parse = QT::MoovexIncrementalRef(incremental->parser);
        // The reference is empty when the parser does not answer the interface, so this test has
        // to come before the first call through it.
        if (!incremental->parse) return MOOVEX_ERR_UNSUPPORTED;
        incremental->parse->BeginIncremental(inSize);
        // Handed over only once the parse has begun. On an earlier return the unique_ptr frees the
        // half-built handle.
        made = std::move(incremental);
        return MOOVEX_OK;
    });
}

int moovex_incremental_need(moovex_incremental* inIncremental, uint64_t* outOffset, uint32_t* outCount) {
    if (!inIncremental || !outOffset || !outCount) return 0;
    uint64_t offset = 0;
    uint32_t count = 0;
    int needed = 0;
    // The status is dropped because the caller gets only a flag. needed stays 0 unless GetNeed
    // completes, and the outputs are then left as they were.
    Guarded([&] {
        needed = inIncremental->parse->GetNeed(offset, count) ? 1 : 0;
        return MOOVEX_OK;
    });
    if (needed) {
        *outOffset = offset;
        *outCount = count;
    }
    return needed;
}

moovex_status moovex_incremental_feed(moovex_incremental* inIncremental, uint64_t inOffset, const void* inData,
                                      uint64_t inSize) {
    // The last test refuses ranges whose end would wrap: at offset UINT64_MAX - 10, a size of 10
    // passes and 11 does not. Null data is accepted only with size 0.
    if (!inIncremental || (!inData && inSize != 0) || inSize > UINT64_MAX - inOffset) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        return inIncremental->parse->Feed(inOffset, inData, inSize) == QT::kSuccess ? MOOVEX_OK : MOOVEX_ERR_ARGUMENT;
    });
}

moovex_status moovex_incremental_end(moovex_incremental* inIncremental) {
    if (!inIncremental) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        inIncremental->parse->EndOfData();
        return MOOVEX_OK;
    });
}

moovex_status moovex_incremental_fail(moovex_incremental* inIncremental) {
    if (!inIncremental) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        inIncremental->parse->Fail(kHostFailed);
        return MOOVEX_OK;
    });
}

moovex_status moovex_incremental_finish(moovex_incremental* inIncremental, moovex_movie** outMovie) {
    if (!inIncremental) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outMovie, [&](std::unique_ptr<moovex_movie>& made) {
        QT::QTMovieRef movie;
        const int32_t result = inIncremental->parse->GetResult(movie);
        if (result == QT::kNotAvailableError) return MOOVEX_ERR_ARGUMENT;  // the parse goes on
        if (result == kHostFailed) return MOOVEX_ERR_IO;
        if (result != QT::kSuccess) return FromResult(result);
        // A movie handle is made only around a movie that exists.
        if (!movie) return MOOVEX_ERR_INTERNAL;
        auto handle = std::make_unique<moovex_movie>();
        handle->movie = std::move(movie);
        // Built from handle->movie, because the local movie was moved from on the line above.
        handle->info = QT::QTMovieInfoRef(handle->movie);
        made = std::move(handle);
        return MOOVEX_OK;
    });
}

void moovex_incremental_free(moovex_incremental* inIncremental) { delete inIncremental; }

}  // extern "C"
