// SPDX-License-Identifier: Apache-2.0
// The incremental parse: the top-level walk's reads filled from the pieces a
// host feeds. Each read the walk asks for is "needed" until it is whole; a
// piece fills it from its first missing byte on, and a piece that holds the
// rest of it goes on to the reads after it. Nothing of a piece is used past
// the range needed; nothing is ever written past a read's own count.
#include "IncrementalParse.h"

#include "KilnObject.h"
#include "Moovex.h"
#include "QTMovie.h"

#include <algorithm>
#include <cstring>

namespace QT {

namespace {

// A read may start again inside the reads before it (a header that the last
// block held only in part, the moov after the block that found it, the
// fragments after a moov that the block held): the bytes the last reads
// delivered are kept for that, as one range of up to this many bytes, the
// last ones.
constexpr size_t kKeptBytes = size_t{256} << 10;

}  // namespace

IncrementalParse::IncrementalParse(uint64_t inSize) {
    mStore.Reset(new QTMooVAtom());
    // The codes of ParseAsync: a host that feeds bytes is a host with a
    // reader of its own, and sees the same refusals.
    mWalk = std::make_unique<TopLevelWalk>(mStore, inSize, RefusalCodes::kByCause);
    Advance();
}

IncrementalParse::~IncrementalParse() = default;

bool IncrementalParse::Need(uint64_t& outOffset, uint32_t& outCount) const {
    if (mDone || !mRead) return false;
    outOffset = mRead->position + mFilled;
    outCount = mRead->count - mFilled;
    return true;
}

void IncrementalParse::HandBack() {
    Keep(mRead->position, mRead->buffer, mFilled);
    mRead.reset();
    mWalk->Deliver(kSuccess, mFilled);
}

void IncrementalParse::Keep(uint64_t inPosition, const uint8_t* inBytes, uint64_t inCount) {
    const uint64_t keptEnd = mKeptStart + mKept.size();
    const uint64_t end = inPosition + inCount;
    if (inPosition >= mKeptStart && end <= keptEnd) return;  // held already
    if (inPosition < mKeptStart || inPosition > keptEnd) {
        // Apart from what is kept (or before it): its own bytes replace them.
        mKept.clear();
        mKeptStart = inPosition;
    }
    // From the kept bytes' end on, the read's bytes extend them.
    const uint64_t from = mKeptStart + mKept.size();
    mKept.insert(mKept.end(), inBytes + (from - inPosition), inBytes + inCount);
    if (mKept.size() > kKeptBytes) {
        const size_t drop = mKept.size() - kKeptBytes;
        mKept.erase(mKept.begin(), mKept.begin() + static_cast<std::ptrdiff_t>(drop));
        mKeptStart += drop;
    }
}

void IncrementalParse::Advance() {
    for (;;) {
        mRead = mWalk->Next();
        mFilled = 0;
        if (!mRead) {
            mDone = true;
            std::vector<uint8_t>().swap(mKept);
            return;
        }
        const uint64_t at = mRead->position;
        if (at >= mKeptStart && at - mKeptStart < mKept.size()) {
            mFilled = static_cast<uint32_t>(std::min<uint64_t>(mRead->count, mKept.size() - (at - mKeptStart)));
            std::memcpy(mRead->buffer, mKept.data() + (at - mKeptStart), mFilled);
        }
        if (mFilled < mRead->count && !mDataEnded) return;
        // Whole from the kept bytes, or all it will get: handed back, and
        // the walk asked again (a loop, not a nesting, however many reads).
        HandBack();
    }
}

int32_t IncrementalParse::Feed(uint64_t inOffset, const uint8_t* inData, uint64_t inCount) {
    if ((!inData && inCount != 0) || inCount > UINT64_MAX - inOffset) return kFailure;
    const uint64_t end = inOffset + inCount;
    while (mRead) {
        const uint64_t want = mRead->position + mFilled;  // the first byte still needed
        if (want < inOffset || want >= end) break;        // the piece does not hold it
        const uint64_t take = std::min<uint64_t>(mRead->count - mFilled, end - want);
        std::memcpy(mRead->buffer + mFilled, inData + (want - inOffset), static_cast<size_t>(take));
        mFilled += static_cast<uint32_t>(take);
        if (mFilled < mRead->count) break;
        HandBack();
        Advance();
    }
    return kSuccess;
}

void IncrementalParse::EndOfData() {
    mDataEnded = true;
    if (!mRead) return;
    HandBack();
    Advance();
}

void IncrementalParse::Fail(int32_t inStatus) {
    if (!mRead) return;
    mRead.reset();
    mWalk->Deliver(inStatus < 0 ? inStatus : kFailure, 0);
    Advance();
}

int32_t IncrementalParse::Result(QTMovieRef& outMovie) {
    if (!mDone) return kNotAvailableError;
    const int32_t result = mWalk->Result();
    if (result != kSuccess) return result;
    if (!mMovie) {
        QTMovie* movie = nullptr;
        QTMovieRef created = QTMovie::Create(&movie);
        mWalk->Publish(*movie);
        mMovie = QueryRef<IQTMovie>(created.get());
    }
    outMovie = mMovie;
    return kSuccess;
}

namespace {

// IMoovexIncremental for one parser. Asked for IMoovex or the base interface
// it answers with the parser, so every interface of the parser leads back to
// one object; the parse itself lives in the parser.
class MoovexIncremental final : public KilnObject<IMoovexIncremental> {
public:
    explicit MoovexIncremental(Moovex* inParser) : mParser(inParser) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IMoovexIncremental) return KilnObject<IMoovexIncremental>::QueryInterface(inIID, outInterface);
        return mParser->QueryInterface(inIID, outInterface);
    }

    int32_t BeginIncremental(uint64_t inSize) override {
        mParser->Incremental() = std::make_unique<IncrementalParse>(inSize);
        return kSuccess;
    }
    bool GetNeed(uint64_t& outOffset, uint32_t& outCount) override {
        const auto& parse = mParser->Incremental();
        return parse && parse->Need(outOffset, outCount);
    }
    int32_t Feed(uint64_t inOffset, const void* inData, uint64_t inCount) override {
        const auto& parse = mParser->Incremental();
        if (!parse) return kSuccess;
        return parse->Feed(inOffset, static_cast<const uint8_t*>(inData), inCount);
    }
    int32_t EndOfData() override {
        if (const auto& parse = mParser->Incremental()) parse->EndOfData();
        return kSuccess;
    }
    int32_t Fail(int32_t inStatus) override {
        if (const auto& parse = mParser->Incremental()) parse->Fail(inStatus);
        return kSuccess;
    }
    int32_t GetResult(Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) override {
        const auto& parse = mParser->Incremental();
        return parse ? parse->Result(outMovie) : kNotAvailableError;
    }

private:
    ~MoovexIncremental() override = default;
    friend class KilnObject<IMoovexIncremental>;

    Moovex* mParser;
    Kiln::InterfaceRef<IMoovex, IMoovex> mParserRef{static_cast<IMoovex*>(mParser)};  // keeps the parser alive
};

}  // namespace

IMoovexIncremental* MakeIncrementalInterface(Moovex* inParser) {
    auto* made = new MoovexIncremental(inParser);
    made->AddRef();  // the caller's reference
    return made;
}

}  // namespace QT
