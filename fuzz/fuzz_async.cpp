// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the asynchronous parse through an in-memory reader that
// the input drives: reads complete inline (inside RequestRead) or later, from
// a queue this harness drains; deliveries may be short, fail with a status or
// be refused; the file may claim more or fewer bytes than the reader has. A
// parse that succeeds is then queried like the synchronous one.
//
// Input: 8 control bytes, then the file's bytes.
//   0  bit 0: contract handler returns (else violations throw);
//      bit 1: release the parser inside the completion function;
//      bits 2-4: 7 = the reader suite (bit 5 set) or the completion
//      function (bit 5 clear) is missing
//   1  the file's apparent size: 0 exact; 1..127 that many times 97 bytes
//      more (a sparse tail the reader does not have); 128..255 that many
//      times 13 bytes fewer than the reader has
//   2..7  the fault script: request r follows byte 2 + r % 6 (see Deliver)
#include "FuzzSupport.h"
#include "MoovexAPI.h"
#include "MovieQueries.h"

#if __has_include("HostSuites.h")
#include "HostSuites.h"

#include <boost/function.hpp>

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace {

constexpr size_t kControlBytes = 8;
constexpr uint64_t kHandle = 0x1234ABCD5678EF00ull;

struct PendingRead {
    ReadCompletion completion;
    void* context;
    int32_t status;
    uint32_t bytesRead;
};

// The reader over the input's file bytes. One per input; the suite's plain
// function pointer reaches it through sReader.
class FuzzReader {
public:
    FuzzReader(const uint8_t* inFile, size_t inSize, const uint8_t* inScript)
        : mFile(inFile), mSize(inSize), mScript(inScript) {}

    static int32_t RequestRead(uint64_t inHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                               ReadCompletion inCompletion, void* inContext) {
        return sReader->Request(inHandle, inPosition, inCount, inBuffer, inCompletion, inContext);
    }

    // Completes the queued reads, oldest first, until none is left.
    void Drain() {
        while (!mQueue.empty()) {
            PendingRead read = mQueue.front();
            mQueue.pop_front();
            --mOutstanding;
            read.completion(0, read.status, 0, 0, read.bytesRead, 0, read.context);
        }
    }

    bool Faulted() const { return mFaulted; }
    bool IsReaderStatus(int32_t inStatus) const {
        return std::find(mStatuses.begin(), mStatuses.end(), inStatus) != mStatuses.end();
    }
    void NoteCompleted() { mCompleted = true; }

    static FuzzReader* sReader;

private:
    int32_t Request(uint64_t inHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                    ReadCompletion inCompletion, void* inContext) {
        FUZZ_EXPECT(inHandle == kHandle);
        FUZZ_EXPECT(inCompletion && inContext);
        // One read at a time, and none once the parse has ended.
        FUZZ_EXPECT(mOutstanding == 0);
        FUZZ_EXPECT(!mCompleted);

        const uint8_t k = mScript[mRequests++ % 6];
        const uint8_t fault = (k >> 2) & 7;
        const uint32_t amount = 1 + (k >> 5);
        if (fault == 6) {
            mFaulted = true;
            const int32_t refused =
                (amount & 1) ? static_cast<int32_t>(amount) : static_cast<int32_t>(0x80000000u | amount);
            mStatuses.push_back(refused > 0 ? QT::kFailure : refused);
            return refused;
        }

        // Every byte the reader has in the range, never more than asked for.
        uint32_t got = 0;
        if (inPosition < mSize) got = static_cast<uint32_t>(std::min<uint64_t>(inCount, mSize - inPosition));
        if (got) std::memcpy(inBuffer, mFile + inPosition, got);
        int32_t status = 0;
        if (fault == 4) {
            mFaulted = true;
            got = got > amount ? got - amount : 0;
        } else if (fault == 5) {
            mFaulted = true;
            // Negative statuses, and now and then a positive one, which the
            // parse hands on as kFailure.
            status = (amount & 1) ? static_cast<int32_t>(amount) : -static_cast<int32_t>(amount);
            mStatuses.push_back(status > 0 ? QT::kFailure : status);
        } else if (fault == 7) {
            mFaulted = true;
            got = 0;
        }

        ++mOutstanding;
        if ((k & 3) == 0 || (k & 3) == 3) {
            --mOutstanding;
            inCompletion(0, status, 0, 0, got, 0, inContext);  // inline, inside RequestRead
        } else {
            mQueue.push_back(PendingRead{inCompletion, inContext, status, got});
        }
        return 0;
    }

    const uint8_t* mFile;
    size_t mSize;
    const uint8_t* mScript;
    std::deque<PendingRead> mQueue;
    std::vector<int32_t> mStatuses;
    int mOutstanding = 0;
    uint32_t mRequests = 0;
    bool mFaulted = false;
    bool mCompleted = false;
};

FuzzReader* FuzzReader::sReader = nullptr;

uint64_t ApparentSize(uint8_t inControl, size_t inSize) {
    if (inControl == 0) return inSize;
    if (inControl < 128) return inSize + uint64_t(inControl) * 97;
    const uint64_t less = uint64_t(inControl - 127) * 13;
    return less < inSize ? inSize - less : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    if (inSize < kControlBytes) return 0;
    static fuzz::MemoryFile file;
    const uint8_t* bytes = inData + kControlBytes;
    const size_t size = inSize - kControlBytes;
    const uint8_t control = inData[0];
    const fuzz::ContractMode mode = (control & 1) ? fuzz::ContractMode::kReturning : fuzz::ContractMode::kThrowing;
    const bool releaseInCompletion = control & 2;
    const bool missing = ((control >> 2) & 7) == 7;
    const uint64_t apparent = ApparentSize(inData[1], size);

    // The file on "disk" only tells the parse its size: that is all
    // ParseAsync asks of it. Its bytes come from the reader.
    std::vector<uint8_t> onDisk(bytes, bytes + std::min<uint64_t>(size, apparent));
    file.Write(onDisk.data(), onDisk.size(), apparent);

    fuzz::ContractModeScope scope(mode);
    FuzzReader reader(bytes, size, inData + 2);
    FuzzReader::sReader = &reader;
    AsyncFileReaderSuite suite{nullptr, nullptr, &FuzzReader::RequestRead};
    AsyncFileReaderSuite* readerSuite = &suite;
    ThreadedWorkSuite* work = host::EmptyThreadedWorkSuite();
    StringSuite* strings = host::EmptyStringSuite();

    auto parser = QT::MakeParser();
    int calls = 0;
    int32_t result = 1;
    QT::QTMovieRef kept;
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t inResult, QT::QTMovieRef& inMovie) {
        ++calls;
        result = inResult;
        reader.NoteCompleted();
        FUZZ_EXPECT(static_cast<bool>(inMovie));  // a movie even on failure
        if (inResult == QT::kSuccess) kept = inMovie;
        if (releaseInCompletion) parser.Reset();
    };
    bool emptyCompletion = false;
    if (missing) {
        if (control & 32) readerSuite = nullptr;
        else emptyCompletion = true, completion.clear();
    }

    bool threw = false;
    try {
        FUZZ_EXPECT(parser->ParseAsync(file.Path(), kHandle, work, readerSuite, strings, completion) == QT::kSuccess);
        reader.Drain();
    } catch (const tessel::ContractViolation&) {
        // Only the suite check raises here, and only when something is missing.
        FUZZ_EXPECT(missing && mode == fuzz::ContractMode::kThrowing);
        threw = true;
    } catch (const boost::bad_function_call&) {
        FUZZ_EXPECT(emptyCompletion);
        threw = true;
    }
    FuzzReader::sReader = nullptr;
    if (threw) return 0;

    // Exactly one completion, with a code the parse or the reader gave.
    FUZZ_EXPECT(calls == 1);
    FUZZ_EXPECT(result == QT::kSuccess || result == QT::kInvalidMovieError || result == QT::kMovieAtomTooLargeError ||
                result == QT::kOutOfMemoryError || reader.IsReaderStatus(result) ||
                (readerSuite == nullptr && result == QT::kFileOpenError));
    parser.Reset();

    // Without faults both parses drive the same walk over the same bytes:
    // the synchronous one accepts exactly the files this one accepts, with
    // the same movie, and refuses the others (with kInvalidMovieError, its
    // code for every refusal).
    if (!reader.Faulted() && apparent == size && readerSuite != nullptr) {
        tessel::config::SetContractHandler(nullptr);
        auto syncParser = QT::MakeParser();
        QT::QTMovieRef syncMovie;
        file.Write(bytes, size);
        const int32_t syncResult = syncParser->Parse(file.Path(), syncMovie);
        FUZZ_EXPECT(syncResult == (result == QT::kSuccess ? QT::kSuccess : QT::kInvalidMovieError));
        // A refusal says why in words; a success says nothing.
        const QT::MoovexParseDetailRef detail(syncParser);
        FUZZ_EXPECT(detail && (syncResult == QT::kSuccess) == (*detail->GetParseDetail() == '\0'));
        if (syncResult == QT::kSuccess && result == QT::kSuccess) {
            FUZZ_EXPECT(syncMovie->GetMoovSize() == kept->GetMoovSize());
            FUZZ_EXPECT(syncMovie->GetTrackCount() == kept->GetTrackCount());
            FUZZ_EXPECT(syncMovie->GetDuration() == kept->GetDuration());
        }
    }
    if (result != QT::kSuccess) return 0;
    fuzz::ContractModeScope queries(mode);
    fuzz::QueryMovie(*kept, mode, bytes, size);
    return 0;
}

#else  // no host suites in this tree yet: nothing to fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif
