// SPDX-License-Identifier: Apache-2.0
// IMoovexStream: an asynchronous parse of data with no file behind it, told
// its size through the parser's stream interface.
#include "HostSuites.h"
#include "IMoovexStream.h"
#include "MoovexAPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace fixture;

namespace {

// Data in memory behind a reader that completes each read at once, and
// remembers the furthest byte asked for.
struct MemorySource {
    Bytes data;
    uint64_t furthest = 0;
    int requests = 0;
};

int32_t ReadMemory(uint64_t inHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                   ReadCompletion inCompletion, void* inContext) {
    auto* source = reinterpret_cast<MemorySource*>(static_cast<uintptr_t>(inHandle));
    ++source->requests;
    source->furthest = std::max<uint64_t>(source->furthest, inPosition + inCount);
    uint32_t n = 0;
    if (inPosition < source->data.size())
        n = static_cast<uint32_t>(std::min<uint64_t>(inCount, source->data.size() - inPosition));
    if (n) std::memcpy(inBuffer, source->data.data() + inPosition, n);
    inCompletion(0, 0, 0, 0, n, 0, inContext);
    return 0;
}

struct Outcome {
    int32_t code = 1;
    QT::QTMovieRef movie;
};

Outcome ParseStream(MemorySource& ioSource, uint64_t inSize) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexStreamRef stream(parser);
    EXPECT_TRUE(stream);
    if (!stream) return {};
    EXPECT_EQ(stream->SetStreamSize(inSize), QT::kSuccess);
    AsyncFileReaderSuite suite{};
    suite.RequestRead = &ReadMemory;
    Outcome o;
    QT::QTParseAsyncCompletionFunction done = [&o](int32_t inCode, QT::QTMovieRef& inMovie) {
        o.code = inCode;
        if (inCode == QT::kSuccess) o.movie = inMovie;
    };
    // The path names nothing: the size comes from the stream interface.
    parser->ParseAsync(Kiln::FromUTF8("no such file"), reinterpret_cast<uintptr_t>(&ioSource),
                       host::EmptyThreadedWorkSuite(), &suite, host::EmptyStringSuite(), done);
    return o;
}

Bytes Sample() {
    std::ifstream in(std::string(MOOVEX_SOURCE_DIR) + "/samples/sample.mov", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(StreamInterface, LeadsBackToTheParserAndKeepsItAlive) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexStreamRef stream(parser);
    ASSERT_TRUE(stream);
    QT::MoovexRef back(stream);
    EXPECT_EQ(back.get(), parser.get());
    Kiln::InterfaceRef<Kiln::KilnUnknown, Kiln::KilnUnknown> viaStream(stream), viaParser(parser);
    EXPECT_EQ(viaStream.get(), viaParser.get());
    EXPECT_TRUE(stream->GetReference());
    parser = QT::MoovexRef();
    back = QT::MoovexRef();
    // The stream holds the parser: it is still there to be asked.
    QT::MoovexRef again(stream);
    EXPECT_TRUE(again);
}

TEST(StreamInterface, ParsesDataOfTheGivenSizeAsTheFile) {
    MemorySource source{Sample()};
    ASSERT_GT(source.data.size(), 1000u);
    ParseResult file = ParsePath(std::string(MOOVEX_SOURCE_DIR) + "/samples/sample.mov");
    ASSERT_EQ(file.result, QT::kSuccess);
    Outcome o = ParseStream(source, source.data.size());
    ASSERT_EQ(o.code, QT::kSuccess);
    EXPECT_EQ(o.movie->GetTrackCount(), file.movie->GetTrackCount());
    EXPECT_EQ(o.movie->GetDuration(), file.movie->GetDuration());
    EXPECT_LE(source.furthest, source.data.size());
}

TEST(StreamInterface, NoReadReachesPastTheGivenSize) {
    // The data goes on, but the size says it ends inside the moov: the parse
    // takes it as a cut file and never asks for a byte beyond.
    MemorySource source{Sample()};
    const uint64_t cut = source.data.size() - 100;
    Outcome o = ParseStream(source, cut);
    EXPECT_EQ(o.code, QT::kInvalidMovieError);
    EXPECT_LE(source.furthest, cut);
    MemorySource empty{Sample()};
    EXPECT_EQ(ParseStream(empty, 0).code, QT::kInvalidMovieError);
    EXPECT_EQ(empty.requests, 0);
}
