// SPDX-License-Identifier: Apache-2.0
// The parse a host feeds (IMoovexIncremental): a movie fed in pieces of
// every size from 1 byte to 1 MiB, in the order of the file (a download in
// progress) or from each range the parser asks for, gives the answers of
// the whole-file parse, for moov-first, moov-last, fragmented, cut and
// refused files, synthetic and written by ffmpeg.
#include "HostSuites.h"
#include "IMoovexIncremental.h"
#include "IMoovexStream.h"
#include "IQTMovieInfo.h"
#include "IQTTrackInfo.h"
#include "MoovexAPI.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

using namespace fixture;

namespace {

Bytes Ftyp() { return Atom("ftyp", W().fourcc("isom").u32(0x200).fourcc("isom")); }
Bytes Mdat(size_t inBytes) { return Atom("mdat", Bytes(inBytes, 0)); }

Bytes VideoMoov(uint32_t inFrames, uint32_t inFirstOffset) {
    TrackParts p;
    p.tkhd = Tkhd(inFrames * 20, 320, 240);
    p.mdhd = Mdhd(600, inFrames * 20);
    std::vector<uint32_t> sizes(inFrames), offsets(inFrames);
    for (uint32_t i = 0; i < inFrames; ++i) {
        sizes[i] = 100 + i % 7;
        offsets[i] = inFirstOffset + i * 110;
    }
    p.stbl = {Stsd({VideoDescription()}), Stts({{inFrames, 20}}), Stsc({{1, 1, 1}}), StszList(sizes), Stco(offsets),
              Stss({1, 26, 51})};
    return Moov({Trak(p)});
}

Bytes FragmentedMoov() {
    TrackParts p;
    p.tkhd = Tkhd(0, 320, 240);
    p.mdhd = Mdhd(600, 0);
    p.stbl = {Stsd({VideoDescription()}), Stts({}), Stsc({}), StszList({}), Stco({})};
    return Atom("moov", Cat({Mvhd(600, 0), Trak(p), Mvex({{}})}));
}
Bytes Fragment(uint32_t inSequence) {
    return Moof(inSequence,
                {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}), Trun({0x200 | 0x01, 0, 0, 0, {{0, 8}, {0, 8}}})})});
}

// Everything the tests compare: the result, and of a movie its fields,
// fragments and every track's sample table.
std::string AnswerOf(int32_t inResult, const QT::QTMovieRef& inMovie) {
    std::ostringstream out;
    out << "result " << inResult;
    if (inResult != QT::kSuccess || !inMovie) return out.str();
    out << " ts " << inMovie->GetTimeScale() << " dur " << inMovie->GetDuration() << " tracks "
        << inMovie->GetTrackCount();
    QT::QTMovieInfoRef info(inMovie);
    if (info) {
        QT::FragmentInfo f;
        info->GetFragmentInfo(f);
        out << " frag " << f.fragmentCount << "/" << f.fragmentBytes << "/" << f.damaged;
    }
    for (uint32_t i = 0; i < inMovie->GetTrackCount(); ++i) {
        QT::QTTrackRef track = inMovie->GetTrack(static_cast<int32_t>(i));
        QT::QTTrackInfoRef trackInfo(track);
        out << "\ntrack " << i << " " << track->GetTrackMediaType();
        if (!trackInfo) continue;
        QT::SampleInfoList samples;
        out << " table " << trackInfo->GetSampleTable(samples) << ":";
        for (const QT::SampleInfo& s : samples)
            out << " " << s.offset << "/" << s.size << "/" << s.decodeTime << "/" << s.compositionTime << "/"
                << s.isSync;
    }
    return out.str();
}

// The whole-file answer: the asynchronous parse over the bytes in memory.
std::string WholeFile(const Bytes& inFile) {
    struct Source {
        const Bytes* bytes;
    } source{&inFile};
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexStreamRef(parser)->SetStreamSize(inFile.size());
    AsyncFileReaderSuite suite{};
    suite.RequestRead = [](uint64_t inHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                           ReadCompletion inCompletion, void* inContext) -> int32_t {
        const Bytes& bytes = *reinterpret_cast<Source*>(static_cast<uintptr_t>(inHandle))->bytes;
        uint32_t n = 0;
        if (inPosition < bytes.size())
            n = static_cast<uint32_t>(std::min<uint64_t>(inCount, bytes.size() - inPosition));
        if (n) std::memcpy(inBuffer, bytes.data() + inPosition, n);
        inCompletion(0, 0, 0, 0, n, 0, inContext);
        return 0;
    };
    std::string answer = "never completed";
    QT::QTParseAsyncCompletionFunction done = [&](int32_t inCode, QT::QTMovieRef& inMovie) {
        answer = AnswerOf(inCode, inMovie);
    };
    parser->ParseAsync(Kiln::FromUTF8(""), reinterpret_cast<uintptr_t>(&source), host::EmptyThreadedWorkSuite(), &suite,
                       host::EmptyStringSuite(), done);
    return answer;
}

enum class Feeding {
    kInOrder,   // the whole file from its first byte, as a download delivers it
    kOnDemand,  // each piece from the offset the parser asks for
    kExactly,   // the range the parser asks for, no more
};

// Piece sizes: a fixed size, or (0) log-uniform from 1 byte to 1 MiB.
struct Pieces {
    uint64_t fixed;
    std::mt19937_64 random;
    uint64_t Next() {
        if (fixed) return fixed;
        return static_cast<uint64_t>(std::exp2(std::uniform_real_distribution<double>(0.0, 20.0)(random)));
    }
};

struct Fed {
    std::string answer;
    uint64_t bytesTaken = 0;  // bytes of the pieces the parser was fed in all
    uint64_t calls = 0;
};

Fed FeedInPieces(const Bytes& inFile, Feeding inFeeding, Pieces inPieces) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexIncrementalRef push(parser);
    Fed fed;
    if (!push) return fed;
    push->BeginIncremental(inFile.size());
    uint64_t at = 0;
    uint32_t count = 0;
    uint64_t position = 0;  // of the next piece, in order
    while (push->GetNeed(at, count)) {
        const uint64_t from = inFeeding == Feeding::kInOrder ? position : at;
        if (from >= inFile.size()) {
            push->EndOfData();
            continue;
        }
        const uint64_t n =
            std::min<uint64_t>(inFeeding == Feeding::kExactly ? count : inPieces.Next(), inFile.size() - from);
        EXPECT_EQ(push->Feed(from, inFile.data() + from, n), QT::kSuccess);
        fed.bytesTaken += n;
        ++fed.calls;
        position = from + n;
    }
    QT::QTMovieRef movie;
    const int32_t result = push->GetResult(movie);
    fed.answer = AnswerOf(result, movie);
    // A second call hands out the same movie.
    QT::QTMovieRef again;
    if (result == QT::kSuccess) {
        EXPECT_EQ(push->GetResult(again), QT::kSuccess);
        EXPECT_EQ(again.get(), movie.get());
    }
    return fed;
}

void ExpectEveryFeedingGivesTheWholeFileAnswer(const Bytes& inFile, const std::string& inName) {
    SCOPED_TRACE(inName);
    const std::string expected = WholeFile(inFile);
    ASSERT_NE(expected, "never completed");
    for (Feeding feeding : {Feeding::kInOrder, Feeding::kOnDemand}) {
        for (uint64_t fixed : {uint64_t{1}, uint64_t{7}, uint64_t{4096}, uint64_t{65536}, uint64_t{1} << 20}) {
            SCOPED_TRACE("pieces of " + std::to_string(fixed) + (feeding == Feeding::kInOrder ? ", in order" : ""));
            EXPECT_EQ(FeedInPieces(inFile, feeding, Pieces{fixed, {}}).answer, expected);
        }
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("random pieces, seed " + std::to_string(seed));
            EXPECT_EQ(FeedInPieces(inFile, feeding, Pieces{0, std::mt19937_64(seed)}).answer, expected);
        }
    }
}

Bytes ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(IncrementalParse, SyntheticMoviesFedInPiecesOfEverySize) {
    const Bytes ftyp = Ftyp();
    const Bytes moovFirst0 = VideoMoov(60, 0);
    const uint32_t firstFrame = static_cast<uint32_t>(ftyp.size() + moovFirst0.size() + 8);
    Bytes many;  // 9000 small atoms before the moov: headers across every 64 KiB block's end
    for (int i = 0; i < 9000; ++i) {
        const Bytes a = Atom("free", Bytes(static_cast<size_t>(i % 13), 0));
        many.insert(many.end(), a.begin(), a.end());
    }
    const Bytes fragmented =
        Cat({ftyp, FragmentedMoov(), Fragment(1), Mdat(16), Fragment(2), Mdat(300000), Fragment(3), Mdat(16)});
    Bytes cutInMoov = Cat({ftyp, Mdat(200000), VideoMoov(60, 28)});
    cutInMoov.resize(cutInMoov.size() - 30);
    Bytes cutInMoof = Cat({ftyp, FragmentedMoov(), Fragment(1), Mdat(16), Fragment(2)});
    cutInMoof.resize(cutInMoof.size() - 5);
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"moov first", Cat({ftyp, VideoMoov(60, firstFrame), Mdat(60 * 110)})},
        {"moov last, after 300 kB of media", Cat({ftyp, Mdat(300000), VideoMoov(60, 28)})},
        {"many atoms before the moov", Cat({ftyp, many, VideoMoov(60, 28)})},
        {"a moov of 800 kB", Cat({ftyp, Mdat(1000), VideoMoov(100000, 28)})},
        {"fragmented", fragmented},
        {"cut in the moov", cutInMoov},
        {"cut in a moof", cutInMoof},
        {"no moov", Cat({ftyp, Mdat(100000)})},
        {"seven bytes", Bytes(7, 0)},
        {"moov above 128 MiB", Cat({ftyp, AtomWithSize(0x8000001, "moov", W().zeros(8))})},
    };
    for (const auto& c : cases) ExpectEveryFeedingGivesTheWholeFileAnswer(c.file, c.name);
}

TEST(IncrementalParse, RealMoviesFedInPiecesOfEverySize) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::vector<std::string> source = {"-f",   "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3",
                                             "-f",   "lavfi", "-i", "sine=duration=3",
                                             "-c:v", "mpeg4", "-g", "12"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = source;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
    } movies[] = {
        {"incremental-moov-last.mov", with({"-c:a", "pcm_s16le"})},
        {"incremental-moov-first.mp4", with({"-c:a", "aac", "-movflags", "+faststart"})},
        {"incremental-fragmented.mp4", with({"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"})},
    };
    for (const auto& m : movies)
        ExpectEveryFeedingGivesTheWholeFileAnswer(ReadFile(MakeRealFile(m.name, m.args)), m.name);
}

TEST(IncrementalParse, TakesOnlyTheBytesItNeeds) {
    // Fed on demand, a moov-last movie after 2 MB of media costs its header
    // blocks and its moov, not the media.
    const Bytes moov = VideoMoov(60, 28);
    const Bytes file = Cat({Ftyp(), Mdat(2000000), moov});
    const Fed fed = FeedInPieces(file, Feeding::kExactly, Pieces{0, {}});
    EXPECT_EQ(fed.answer, WholeFile(file));
    EXPECT_LE(fed.bytesTaken, moov.size() + 2 * 65536);
    EXPECT_LE(fed.calls, 3u);
}

TEST(IncrementalParse, NeedsGoForwardAndTheHostIsToldWhatIsMissing) {
    const Bytes file = Cat({Ftyp(), Mdat(100000), VideoMoov(60, 28)});
    QT::MoovexRef parser = QT::MakeParser();
    QT::MoovexIncrementalRef push(parser);
    ASSERT_TRUE(push);
    QT::QTMovieRef movie;
    uint64_t at = 0;
    uint32_t count = 0;
    EXPECT_FALSE(push->GetNeed(at, count));  // nothing begun
    EXPECT_EQ(push->GetResult(movie), QT::kNotAvailableError);
    push->BeginIncremental(file.size());
    ASSERT_TRUE(push->GetNeed(at, count));
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(count, std::min<uint64_t>(65536, file.size()));
    // A piece that starts past the byte needed is dropped: the need stays.
    EXPECT_EQ(push->Feed(10, file.data() + 10, 100), QT::kSuccess);
    ASSERT_TRUE(push->GetNeed(at, count));
    EXPECT_EQ(at, 0u);
    // Part of it: the need moves on by as much.
    EXPECT_EQ(push->Feed(0, file.data(), 20), QT::kSuccess);
    ASSERT_TRUE(push->GetNeed(at, count));
    EXPECT_EQ(at, 20u);
    EXPECT_EQ(push->GetResult(movie), QT::kNotAvailableError);
    EXPECT_EQ(push->Feed(0, nullptr, 5), QT::kFailure);
    EXPECT_EQ(push->Feed(UINT64_MAX - 2, file.data(), 5), QT::kFailure);
    // The host gives up: the parse ends with its status.
    EXPECT_EQ(push->Fail(static_cast<int32_t>(0xA0809999u)), QT::kSuccess);
    EXPECT_FALSE(push->GetNeed(at, count));
    EXPECT_EQ(push->GetResult(movie), static_cast<int32_t>(0xA0809999u));
    EXPECT_FALSE(movie);
    // A new parse on the same parser starts again.
    push->BeginIncremental(file.size());
    EXPECT_EQ(push->Feed(0, file.data(), file.size()), QT::kSuccess);
    EXPECT_FALSE(push->GetNeed(at, count));
    EXPECT_EQ(push->GetResult(movie), QT::kSuccess);
    EXPECT_EQ(AnswerOf(QT::kSuccess, movie), WholeFile(file));
}
