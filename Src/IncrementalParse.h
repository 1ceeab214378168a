// SPDX-License-Identifier: Apache-2.0
// The parse a host feeds (IMoovexIncremental): the top-level walk, with its
// reads filled from the pieces the host hands in rather than asked of a
// reader.
#pragma once

#include "IMoovexIncremental.h"
#include "QTMooVAtom.h"
#include "TopLevelWalk.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace QT {

class Moovex;

class IncrementalParse {
public:
    explicit IncrementalParse(uint64_t inSize);
    ~IncrementalParse();
    IncrementalParse(const IncrementalParse&) = delete;
    IncrementalParse& operator=(const IncrementalParse&) = delete;

    bool Need(uint64_t& outOffset, uint32_t& outCount) const;
    int32_t Feed(uint64_t inOffset, const uint8_t* inData, uint64_t inCount);
    void EndOfData();
    void Fail(int32_t inStatus);
    int32_t Result(QTMovieRef& outMovie);

private:
    // Hands the current read to the walk with the bytes it has, keeping its
    // last bytes for a read that starts again inside it.
    void HandBack();
    // Adds a read's bytes to the ones kept (or puts them in their place).
    void Keep(uint64_t inPosition, const uint8_t* inBytes, uint64_t inCount);
    // Takes the walk's next read, filled at once as far as the kept bytes
    // go; reads that are then whole (or get no more: the data ended) are
    // handed back in turn.
    void Advance();

    QTMooVAtomRef mStore;  // before the walk, which holds a reference to it
    std::unique_ptr<TopLevelWalk> mWalk;
    std::optional<TopLevelWalk::Read> mRead;
    uint32_t mFilled = 0;  // bytes of mRead filled, from its first
    std::vector<uint8_t> mKept;
    uint64_t mKeptStart = 0;
    bool mDataEnded = false;
    bool mDone = false;
    QTMovieRef mMovie;
};

// The interface object for a parser: it holds a reference to the parser and
// works on the parser's incremental parse.
IMoovexIncremental* MakeIncrementalInterface(Moovex* inParser);

}  // namespace QT
