// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the incremental parse (IMoovexIncremental) of the file
// bytes, fed in pieces whose sizes and order the input drives, against the
// asynchronous parse of the same bytes through an in-memory reader: the
// same result, the same movie. A movie that opens is then queried.
//
// Input: 8 control bytes (as fuzz_async's, so its seeds serve here too),
// then the file's bytes.
//   0  bit 0: feed the file in order from its first byte (a download),
//      else each piece from the offset asked for; bit 1: the data ends
//      (EndOfData) once half the file is fed
//   1  seed of the piece sizes (1 byte to 1 MiB, log-uniform)
//   2..7  unused
#include "FuzzSupport.h"
#include "IMoovexIncremental.h"
#include "IMoovexStream.h"
#include "IQTMovieInfo.h"
#include "MoovexAPI.h"
#include "MovieQueries.h"

#include "HostSuites.h"

#include <boost/function.hpp>

#include <algorithm>
#include <cstring>

namespace {

struct Memory {
    const uint8_t* data;
    uint64_t size;
};

int32_t ReadMemory(uint64_t inHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                   ReadCompletion inCompletion, void* inContext) {
    const auto* m = reinterpret_cast<const Memory*>(static_cast<uintptr_t>(inHandle));
    uint32_t n = 0;
    if (inPosition < m->size) n = static_cast<uint32_t>(std::min<uint64_t>(inCount, m->size - inPosition));
    if (n) std::memcpy(inBuffer, m->data + inPosition, n);
    inCompletion(0, 0, 0, 0, n, 0, inContext);
    return 0;
}

int32_t WholeParse(const Memory& inMemory, QT::QTMovieRef& outMovie) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexStreamRef(parser)->SetStreamSize(inMemory.size);
    AsyncFileReaderSuite suite{};
    suite.RequestRead = &ReadMemory;
    int32_t result = 1;
    QT::QTParseAsyncCompletionFunction done = [&](int32_t inCode, QT::QTMovieRef& inMovie) {
        result = inCode;
        if (inCode == QT::kSuccess) outMovie = inMovie;
    };
    parser->ParseAsync(Kiln::FromUTF8(""), reinterpret_cast<uintptr_t>(&inMemory), host::EmptyThreadedWorkSuite(),
                       &suite, host::EmptyStringSuite(), done);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    constexpr size_t kControlBytes = 8;
    if (inSize < kControlBytes) return 0;
    const bool inOrder = inData[0] & 1;
    const bool cut = inData[0] & 2;
    uint64_t state = inData[1] * 0x9E3779B97F4A7C15ull + 1;
    const Memory file{inData + kControlBytes, inSize - kControlBytes};
    fuzz::ContractModeScope contracts(fuzz::ContractMode::kReturning);

    QT::QTMovieRef whole;
    const int32_t wholeResult = WholeParse(file, whole);

    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexIncrementalRef push(parser);
    FUZZ_EXPECT(push);
    push->BeginIncremental(file.size);
    uint64_t at = 0, position = 0, fed = 0;
    uint32_t count = 0;
    while (push->GetNeed(at, count)) {
        const uint64_t from = inOrder ? position : at;
        if (from >= file.size || (cut && fed >= file.size / 2)) {
            push->EndOfData();
            continue;
        }
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t piece = uint64_t{1} << ((state >> 59) % 21);  // 1 byte to 1 MiB
        const uint64_t n = std::min(std::max<uint64_t>(1, piece - ((state >> 20) % piece)), file.size - from);
        FUZZ_EXPECT(push->Feed(from, file.data + from, n) == QT::kSuccess);
        position = from + n;
        fed += n;
    }
    QT::QTMovieRef movie;
    const int32_t result = push->GetResult(movie);
    if (!cut) {
        FUZZ_EXPECT(result == wholeResult);
        if (result == QT::kSuccess) {
            FUZZ_EXPECT(movie && whole && movie->GetTrackCount() == whole->GetTrackCount());
            FUZZ_EXPECT(movie->GetDuration() == whole->GetDuration());
            QT::FragmentInfo a, b;
            QT::QTMovieInfoRef(movie)->GetFragmentInfo(a);
            QT::QTMovieInfoRef(whole)->GetFragmentInfo(b);
            FUZZ_EXPECT(a.fragmentCount == b.fragmentCount && a.fragmentBytes == b.fragmentBytes &&
                        a.damaged == b.damaged);
        }
    }
    if (result == QT::kSuccess && movie) fuzz::QueryMovie(*movie, fuzz::ContractMode::kReturning, file.data, file.size);
    return 0;
}
