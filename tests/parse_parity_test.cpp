// SPDX-License-Identifier: Apache-2.0
// Every way to open a movie gives the same answer on the same bytes: Parse,
// ParseAsync (through a threaded reader and one that completes inline), the
// C interface's opens by path, memory and callback, and Python's open,
// open_bytes and open_reader. All of them drive one top-level walk; the only
// difference they are allowed is the one RefusalCodes names (the table
// below), and this test holds them to it.
#include "HostSuites.h"
#include "IQTMovieInfo.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "QTMovie.h"
#include "TestSupport.h"
#include "ThreadedFileReader.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

using namespace fixture;

namespace {

// ---- The files

Bytes Ftyp() { return Atom("ftyp", W().fourcc("isom").u32(0x200).fourcc("isom")); }
Bytes Mdat(size_t inBytes) { return Atom("mdat", Bytes(inBytes, 0)); }
Bytes PayloadOf(const Bytes& inAtom) { return Bytes(inAtom.begin() + 8, inAtom.end()); }

const Bytes kMoov = Moov({Trak(TrackParts())});

// A video track whose samples all come in fragments, and its moof: two
// 8-byte samples of 10 units, data from the moof's first byte.
// The headers' durations (mvhd, tkhd and mdhd alike) and mehd's are given.
Bytes FragmentedMoov(uint32_t inHeaderDuration = 0, uint64_t inMehd = 0) {
    TrackParts p;
    p.tkhd = Tkhd(inHeaderDuration, 320, 240);
    p.mdhd = Mdhd(600, inHeaderDuration);
    p.stbl = {Stsd({VideoDescription()}), Stts({}), Stsc({}), StszList({}), Stco({})};
    return Atom("moov", Cat({Mvhd(600, inHeaderDuration), Trak(p), Mvex({{}}, inMehd)}));
}
Bytes Fragment(uint32_t inSequence) {
    return Moof(inSequence,
                {Traf({Tfhd({1, 0x020000 | 0x08, 0, 1, 10}), Trun({0x200 | 0x01, 0, 0, 0, {{0, 8}, {0, 8}}})})});
}

// The one difference the two parses are specified to have: the code of a
// refusal. Parse gives kInvalidMovieError for every refusal; ParseAsync,
// and so the C interface and Python, a code of the refusal's cause.
const std::map<QT::RefusalCodes, const char*> kDifferences = {
    {QT::RefusalCodes::kInvalidMovie, "Parse: every refusal is kInvalidMovieError"},
    {QT::RefusalCodes::kByCause,
     "ParseAsync, C, Python: kMovieAtomTooLargeError, kOutOfMemoryError and a reader's "
     "failure keep their codes"},
};

struct ParityCase {
    ParityCase(const char* inName, Bytes inFile, int32_t inCause, std::string inExpected = {})
        : name(inName), file(std::move(inFile)), cause(inCause), expected(std::move(inExpected)) {}
    const char* name;
    Bytes file;
    int32_t cause;         // kSuccess for a movie that opens; else the refusal's code by cause
    std::string expected;  // a part of the answer of a movie that opens, when the case pins it
};

std::vector<ParityCase> Cases() {
    const Bytes moov = kMoov;
    Bytes cutMoov = Cat({Ftyp(), moov});
    cutMoov.resize(cutMoov.size() - 10);
    Bytes cutMoof = Cat({Ftyp(), FragmentedMoov(), Fragment(1), Mdat(16), Fragment(2)});
    cutMoof.resize(cutMoof.size() - 5);
    // The moov's header across the end of the first 64 KiB block of headers.
    const Bytes straddling = Cat({Ftyp(), Atom("free", Bytes(65536 - 20 - 8 - 4, 0)), moov});
    TrackParts elng;
    elng.hdlr = Cat({elng.hdlr, FullAtom("elng", 0, 0, W().str("en").u8(0))});
    return {
        {"moov first", Cat({Ftyp(), moov, Mdat(300)}), QT::kSuccess,
         "ok ts=600 dur=1200 moov=" + std::to_string(moov.size()) + " frag=0/0/0/0 tracks=vide:2:1200"},
        {"moov last", Cat({Ftyp(), Mdat(300), moov}), QT::kSuccess},
        {"moov alone", moov, QT::kSuccess},
        {"free, skip, wide and junk atoms before the moov",
         Cat({Ftyp(), Atom("free"), Atom("skip", W().zeros(3)), Atom("wide"), Atom("junk", W().zeros(40)), moov}),
         QT::kSuccess},
        {"64-bit mdat before the moov", Cat({Ftyp(), Atom64("mdat", W().zeros(100)), moov}), QT::kSuccess},
        // A 64-bit moov is read whole, and its children follow its 16-byte header.
        {"moov with a 64-bit size", Cat({Ftyp(), Atom64("moov", PayloadOf(moov))}), QT::kSuccess,
         "ok ts=600 dur=1200 moov=" + std::to_string(moov.size() + 8) + " frag=0/0/0/0 tracks=vide:2:1200"},
        {"moov with size 0, last in the file", Cat({Ftyp(), AtomWithSize(0, "moov", PayloadOf(moov))}), QT::kSuccess},
        {"mdat with size 0 after the moov", Cat({Ftyp(), moov, AtomWithSize(0, "mdat", W().zeros(40))}), QT::kSuccess},
        {"bytes after the moov that are no atom", Cat({Ftyp(), moov, W().u32(5).u8(1)}), QT::kSuccess},
        {"header across the end of the first block", straddling, QT::kSuccess},
        {"an elng in the mdia", Cat({Ftyp(), Moov({Trak(elng)})}), QT::kSuccess},
        // Its children start after its 16-byte header.
        {"moov with a 64-bit size", Cat({Ftyp(), Atom64("moov", PayloadOf(moov))}), QT::kSuccess},
        // The durations of a fragmented movie: the larger of the headers,
        // mehd and where the samples end (4 samples of 10 here).
        {"fragmented", Cat({Ftyp(), FragmentedMoov(), Fragment(1), Mdat(16), Fragment(2), Mdat(16)}), QT::kSuccess,
         "dur=40 moov=" + std::to_string(FragmentedMoov().size()) + " frag=1/2/" +
             std::to_string(2 * Fragment(1).size()) + "/0 tracks=vide:4:40"},
        {"fragmented, mehd longer than the samples",
         Cat({Ftyp(), FragmentedMoov(0, 100), Fragment(1), Mdat(16), Fragment(2), Mdat(16)}), QT::kSuccess,
         "dur=100 moov=" + std::to_string(FragmentedMoov(0, 100).size()) + " frag=1/2/" +
             std::to_string(2 * Fragment(1).size()) + "/0 tracks=vide:4:40"},
        {"fragmented, headers longer than the samples",
         Cat({Ftyp(), FragmentedMoov(90), Fragment(1), Mdat(16), Fragment(2), Mdat(16)}), QT::kSuccess,
         "dur=90 moov=" + std::to_string(FragmentedMoov(90).size()) + " frag=1/2/" +
             std::to_string(2 * Fragment(1).size()) + "/0 tracks=vide:4:90"},
        {"fragmented, cut in a moof", cutMoof, QT::kSuccess,
         "dur=20 moov=" + std::to_string(FragmentedMoov().size()) + " frag=1/1/" + std::to_string(Fragment(1).size()) +
             "/1 tracks=vide:2:20"},
        // Refused, by every way in.
        {"empty file", Bytes(), QT::kInvalidMovieError},
        {"seven bytes", W().zeros(7), QT::kInvalidMovieError},
        {"no moov", Cat({Ftyp(), Mdat(100)}), QT::kInvalidMovieError},
        {"4 stray bytes before the first atom", Cat({W().u32(4), Ftyp(), moov}), QT::kInvalidMovieError},
        {"4 stray zero bytes before the first atom", Cat({W().u32(0), Ftyp(), moov}), QT::kInvalidMovieError},
        {"atom of size 5 before the moov", Cat({Ftyp(), W().u32(5).u8('f'), moov}), QT::kInvalidMovieError},
        {"64-bit size 8 before the moov", Cat({Ftyp(), Atom64("free", {}, 8, true), moov}), QT::kInvalidMovieError},
        {"mdat with size 0 before the moov", Cat({Ftyp(), AtomWithSize(0, "mdat", W().zeros(8)), moov}),
         QT::kInvalidMovieError},
        {"cut moov", cutMoov, QT::kInvalidMovieError},
        {"moov of 8 bytes", Cat({Ftyp(), Atom("moov"), Mdat(8)}), QT::kInvalidMovieError},
        {"moov without a trak", Cat({Ftyp(), Moov({})}), QT::kInvalidMovieError},
        {"moov above 128 MiB", Cat({Ftyp(), AtomWithSize(0x8000001, "moov", W().zeros(8))}),
         QT::kMovieAtomTooLargeError},
    };
}

// ---- One answer, whichever way the movie was opened

std::string FourCCText(uint32_t inCode) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((inCode >> shift) & 0xFF);
    return s;
}

struct Fields {
    uint32_t timeScale, duration;
    uint64_t moovSize;
    bool fragmented, damaged;
    uint32_t fragmentCount;
    uint64_t fragmentBytes;
    std::vector<std::string> tracks;  // type:presented samples:media duration
};

std::string Render(const Fields& f) {
    std::ostringstream s;
    s << "ok ts=" << f.timeScale << " dur=" << f.duration << " moov=" << f.moovSize << " frag=" << f.fragmented << "/"
      << f.fragmentCount << "/" << f.fragmentBytes << "/" << f.damaged << " tracks=";
    for (size_t i = 0; i < f.tracks.size(); ++i) s << (i ? ";" : "") << f.tracks[i];
    return s.str();
}

std::string Refused(int32_t inCode) { return "refused " + std::to_string(inCode); }

std::string AnswerOf(int32_t inResult, const QT::QTMovieRef& inMovie) {
    if (inResult != QT::kSuccess) return Refused(inResult);
    Fields f{inMovie->GetTimeScale(), inMovie->GetDuration(), inMovie->GetMoovSize(), false, false, 0, 0, {}};
    QT::FragmentInfo info;
    QT::QTMovieInfoRef movieInfo(inMovie);
    if (movieInfo && movieInfo->GetFragmentInfo(info) == QT::kSuccess) {
        f.fragmented = info.fragmented;
        f.damaged = info.damaged;
        f.fragmentCount = info.fragmentCount;
        f.fragmentBytes = info.fragmentBytes;
    }
    for (uint32_t t = 0; t < inMovie->GetTrackCount(); ++t) {
        QT::QTTrackRef track = inMovie->GetTrack(t);
        f.tracks.push_back(FourCCText(track->GetTrackMediaType()) + ":" + std::to_string(track->GetEditSampleCount()) +
                           ":" + std::to_string(track->GetTrackDurationInMediaTimeScale()));
    }
    return Render(f);
}

std::string AnswerOf(moovex_status inStatus, moovex_movie* inMovie) {
    if (inStatus != MOOVEX_OK) return Refused(inStatus);
    moovex_movie_fields m{};
    moovex_fragment_info frag{};
    EXPECT_EQ(moovex_movie_get_fields(inMovie, &m), MOOVEX_OK);
    EXPECT_EQ(moovex_movie_get_fragment_info(inMovie, &frag), MOOVEX_OK);
    Fields f{m.time_scale,      m.duration,          m.moov_size,         frag.fragmented != 0,
             frag.damaged != 0, frag.fragment_count, frag.fragment_bytes, {}};
    for (uint32_t t = 0; t < m.track_count; ++t) {
        moovex_track* track = nullptr;
        moovex_track_fields tf{};
        EXPECT_EQ(moovex_movie_track(inMovie, t, &track), MOOVEX_OK);
        EXPECT_EQ(moovex_track_get_fields(track, &tf), MOOVEX_OK);
        f.tracks.push_back(FourCCText(tf.media_type) + ":" + std::to_string(tf.edit_sample_count) + ":" +
                           std::to_string(tf.duration_in_media_time_scale));
        moovex_track_free(track);
    }
    moovex_movie_free(inMovie);
    return Render(f);
}

// The C status of a refusal by cause (a reader's failure is MOOVEX_ERR_IO).
int32_t CStatusOf(int32_t inCause) {
    switch (inCause) {
        case QT::kInvalidMovieError: return MOOVEX_ERR_INVALID_MOVIE;
        case QT::kMovieAtomTooLargeError: return MOOVEX_ERR_MOVIE_TOO_LARGE;
        case QT::kOutOfMemoryError: return MOOVEX_ERR_OUT_OF_MEMORY;
        default: return MOOVEX_ERR_IO;
    }
}

// ---- The ways in

std::string ViaParse(const std::string& inPath) {
    ParseResult r = ParsePath(inPath);
    return AnswerOf(r.result, r.movie);
}

std::string ViaParseAsync(const std::string& inPath, bool inInline) {
    host::ThreadedFileReader reader(inPath);
    reader.SetCompleteInline(inInline);
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    std::string answer;
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t inCode, QT::QTMovieRef& inMovie) {
        std::string a = AnswerOf(inCode, inMovie);
        std::lock_guard<std::mutex> lock(mutex);
        answer = a;
        called = true;
        done.notify_all();
    };
    parser->ParseAsync(Kiln::FromUTF8(inPath), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return called; }));
    return answer;
}

// A callback reader over bytes in memory that hands out at most 7 bytes a
// call, as a pipe might, and fails every call from inFailAt on (counted
// from 1) with errno set to ENOTCONN.
struct PieceReader {
    const Bytes* bytes;
    uint32_t failAt = UINT32_MAX;
    uint32_t calls = 0;
    static int32_t Read(void* inUser, uint64_t inOffset, void* outBuffer, uint32_t inCount, uint32_t* outRead) {
        auto* self = static_cast<PieceReader*>(inUser);
        if (++self->calls >= self->failAt) {
            errno = ENOTCONN;
            return -1;
        }
        const uint64_t size = self->bytes->size();
        const uint64_t n = inOffset >= size ? 0 : std::min<uint64_t>({inCount, 7, size - inOffset});
        if (n) std::copy_n(self->bytes->data() + inOffset, n, static_cast<uint8_t*>(outBuffer));
        *outRead = static_cast<uint32_t>(n);
        return 0;
    }
};

std::string ViaCPath(const std::string& inPath) {
    moovex_movie* movie = nullptr;
    const moovex_status s = moovex_open(inPath.c_str(), &movie);
    return AnswerOf(s, movie);
}

std::string ViaCMemory(const Bytes& inBytes) {
    moovex_movie* movie = nullptr;
    const moovex_status s = moovex_open_memory(inBytes.data(), inBytes.size(), &movie);
    return AnswerOf(s, movie);
}

std::string ViaCReader(const Bytes& inBytes) {
    PieceReader pieces{&inBytes};
    const moovex_reader reader{&PieceReader::Read, &pieces, inBytes.size()};
    moovex_movie* movie = nullptr;
    const moovex_status s = moovex_open_reader(&reader, &movie);
    return AnswerOf(s, movie);
}

TEST(ParseParity, EveryWayInGivesTheSameAnswer) {
    EXPECT_EQ(kDifferences.size(), 2u);  // one flag, two settings: nothing else may differ
    for (const ParityCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        const std::string parse = ViaParse(file.Path());
        // The one listed difference: Parse refuses with kInvalidMovieError
        // whatever the cause.
        if (c.cause == QT::kSuccess) {
            EXPECT_EQ(parse.rfind("ok ", 0), 0u) << parse;
            EXPECT_NE(parse.find(c.expected), std::string::npos) << parse;
        } else {
            EXPECT_EQ(parse, Refused(QT::kInvalidMovieError));
        }
        const std::string byCause = c.cause == QT::kSuccess ? parse : Refused(c.cause);
        const std::string inC = c.cause == QT::kSuccess ? parse : Refused(CStatusOf(c.cause));
        EXPECT_EQ(ViaParseAsync(file.Path(), false), byCause) << "ParseAsync, threaded reader";
        EXPECT_EQ(ViaParseAsync(file.Path(), true), byCause) << "ParseAsync, inline reader";
        EXPECT_EQ(ViaCPath(file.Path()), inC) << "moovex_open";
        EXPECT_EQ(ViaCMemory(c.file), inC) << "moovex_open_memory";
        EXPECT_EQ(ViaCReader(c.file), inC) << "moovex_open_reader";
    }
}

// A read that fails fails the open with the host's error, whichever read it
// is, a fragment's included: the C reader's errno is left as the failed call
// set it. (Before, a failed fragment read opened the movie as damaged.)
TEST(ParseParity, AFailedReadFailsTheOpenAndKeepsErrno) {
    const Bytes file = Cat({Ftyp(), FragmentedMoov(), Fragment(1), Mdat(16), Fragment(2), Mdat(16)});
    PieceReader honest{&file};
    const moovex_reader counting{&PieceReader::Read, &honest, file.size()};
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_reader(&counting, &movie), MOOVEX_OK);
    moovex_movie_free(movie);
    ASSERT_GT(honest.calls, 3u);
    for (uint32_t failAt = 1; failAt <= honest.calls; ++failAt) {
        SCOPED_TRACE(failAt);
        PieceReader failing{&file, failAt};
        const moovex_reader reader{&PieceReader::Read, &failing, file.size()};
        errno = 0;
        movie = nullptr;
        EXPECT_EQ(moovex_open_reader(&reader, &movie), MOOVEX_ERR_IO);
        EXPECT_EQ(errno, ENOTCONN);
        EXPECT_EQ(movie, nullptr);
    }
}

// Python's three opens on the same files, through the binding of this tree
// and the shared library just built.
#if defined(MOOVEX_PYTHON3) && defined(MOOVEX_SHARED_LIBRARY)
TEST(ParseParity, PythonGivesTheSameAnswer) {
    if (kSanitized) GTEST_SKIP() << "the interpreter would need the sanitizer runtime preloaded";
    const std::string python = MOOVEX_PYTHON3;
    if (std::system((python + " -c 'import numpy' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no NumPy";
    const std::vector<ParityCase> cases = Cases();
    std::vector<std::unique_ptr<TempFile>> files;
    std::string command = "MOOVEX_LIBRARY='" + std::string(MOOVEX_SHARED_LIBRARY) + "' " + python + " " +
                          MOOVEX_SOURCE_DIR + "/tests/tools/parity_answers.py " + MOOVEX_SOURCE_DIR + "/python";
    for (const ParityCase& c : cases) {
        files.push_back(std::make_unique<TempFile>(c.file));
        command += " '" + files.back()->Path() + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << out;
    std::istringstream lines(out);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string expected =
            cases[i].cause == QT::kSuccess ? ViaParse(files[i]->Path()) : Refused(CStatusOf(cases[i].cause));
        for (const char* way : {"open", "open_bytes", "open_reader"}) {
            std::string line;
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_EQ(line, std::string(way) + " " + expected);
        }
    }
}
#endif

}  // namespace
