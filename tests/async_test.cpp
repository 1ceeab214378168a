// SPDX-License-Identifier: Apache-2.0
// The asynchronous parse, driven through the threaded file reader.
#include "HostSuites.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "QTMovie.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "ThreadedFileReader.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace fixture;

namespace {

constexpr uint32_t kMaxMoov = 0x8000000;
constexpr int32_t kHostStatus = static_cast<int32_t>(0x80001234u);

// What one ParseAsync delivered.
struct Outcome {
    int calls = 0;
    int32_t code = 0;
    QT::QTMovieRef movie;        // copied in the completion
    int32_t movieRefCount = 0;   // of the delivered movie, during the call
    int32_t parserRefCount = 0;  // of the parser, during the call
    // The completion ran on the calling thread, which can only be inside
    // ParseAsync: before it returned.
    bool beforeReturn = false;
    std::thread::id thread;
};

// Runs one ParseAsync of inPath through inReader and waits until the reader
// is idle, so that any second completion would have been seen.
Outcome ParseAsyncWith(const std::string& inPath, host::ThreadedFileReader& inReader,
                       AsyncFileReaderSuite* inSuite = host::ThreadedFileReader::Suite()) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        Outcome outcome;
    } shared;
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTParseAsyncCompletionFunction completion = [&shared, &parser](int32_t code, QT::QTMovieRef& movie) {
        std::lock_guard<std::mutex> lock(shared.mutex);
        Outcome& o = shared.outcome;
        ++o.calls;
        o.code = code;
        o.movie = movie;
        o.movieRefCount = RefCountOf(movie.get()) - 1;  // without the copy just made
        o.parserRefCount = RefCountOf(parser.get());
        o.thread = std::this_thread::get_id();
        shared.done.notify_all();
    };
    const int32_t result =
        parser->ParseAsync(Kiln::FromUTF8(inPath), inReader.FileHandle(), host::EmptyThreadedWorkSuite(), inSuite,
                           host::EmptyStringSuite(), completion);
    EXPECT_EQ(result, QT::kSuccess);
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        EXPECT_TRUE(shared.done.wait_for(lock, std::chrono::seconds(60), [&] { return shared.outcome.calls > 0; }));
    }
    inReader.WaitIdle();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.outcome.beforeReturn = shared.outcome.thread == std::this_thread::get_id();
    return shared.outcome;
}

const QT::QTMooVAtomRef& StoreOf(const QT::QTMovieRef& inMovie) {
    return static_cast<QT::QTMovie*>(inMovie.get())->GetMooVAtom();
}

Bytes Ftyp() { return Atom("ftyp", W().fourcc("qt  ").u32(0x200).fourcc("qt  ")); }

Bytes VideoTrak() { return Trak(TrackParts()); }

Bytes SoundTrak() {
    TrackParts p;
    p.tkhd = Tkhd(1200, 0, 0, 0xF, 2);
    p.mdhd = Mdhd(48000, 96000);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.stbl = {Stsd({SoundDescription("sowt")}), Stts({{96000, 1}}), Stsc({{1, 48000}}), StszCommon(1, 96000),
              Stco({5000, 200000})};
    p.afterStbl = Udta({{"name", W().str("left")}});
    return Trak(p);
}

// A moov atom of exactly inSize bytes, inSize up to 2^32 - 1: mvhd and a
// video trak, then a free atom that fills the rest, so that the file needs
// writing only up to the free atom's header (the rest can be a hole).
Bytes PaddedMoovHead(uint32_t inSize) {
    Bytes children = Cat({Mvhd(600, 1200), VideoTrak()});
    const uint32_t freeSize = inSize - 8 - static_cast<uint32_t>(children.size());
    return Cat({W().u32(inSize).fourcc("moov"), children, W().u32(freeSize).fourcc("free")});
}

// A file of ftyp and a padded moov of inSize bytes, written sparsely.
std::unique_ptr<TempFile> PaddedMoovFile(uint32_t inSize) {
    Bytes head = Cat({Ftyp(), PaddedMoovHead(inSize)});
    const uint64_t hole = 20 + uint64_t{inSize} - head.size();
    return std::make_unique<TempFile>(head, hole, Bytes());
}

// ---- Every outcome of the failure table, and the walk's successes.

struct Knobs {
    enum Kind { kNone, kRefuse, kFail, kShort } kind = kNone;
    uint32_t request = 0;
    int32_t value = 0;
};

struct WalkCase {
    const char* name;
    Bytes file;
    Knobs knobs;
    int32_t expected;
    bool beforeReturn = false;  // the parse ends inside ParseAsync
};

void Apply(const Knobs& inKnobs, host::ThreadedFileReader& ioReader) {
    switch (inKnobs.kind) {
        case Knobs::kNone: break;
        case Knobs::kRefuse: ioReader.RefuseRequest(inKnobs.request, inKnobs.value); break;
        case Knobs::kFail: ioReader.FailRead(inKnobs.request, inKnobs.value); break;
        case Knobs::kShort: ioReader.DeliverShort(inKnobs.request, static_cast<uint32_t>(inKnobs.value)); break;
    }
}

const Bytes kMoov = Moov({VideoTrak()});

std::vector<WalkCase> WalkCases() {
    // Requests: 0 a block holding the ftyp and moov headers, 1 the moov.
    const Bytes file = MovieFile(kMoov);
    const auto fileSize = static_cast<int32_t>(file.size());
    // A header that straddles the end of the first 64 KiB block is read
    // again from its first byte.
    const Bytes straddling = Cat({Ftyp(), Atom("free", Bytes(65536 - 20 - 8 - 4, 0)), kMoov});
    return {
        {"plain movie", file, {}, QT::kSuccess},
        {"seven-byte file", W().zeros(7), {}, QT::kInvalidMovieError, true},
        {"no moov: walk reaches the end", Cat({Ftyp(), Atom("free", W().zeros(30))}), {}, QT::kInvalidMovieError},
        {"fewer than 8 bytes after the last atom",
         Cat({Ftyp(), Atom("free", W().zeros(16)), W().zeros(7)}),
         {},
         QT::kInvalidMovieError},
        {"first request refused", file, {Knobs::kRefuse, 0, kHostStatus}, kHostStatus, true},
        {"positive refusal status is delivered as kFailure", file, {Knobs::kRefuse, 0, 7}, QT::kFailure, true},
        {"moov request refused", file, {Knobs::kRefuse, 1, kHostStatus}, kHostStatus},
        {"header read fails", file, {Knobs::kFail, 0, kHostStatus}, kHostStatus},
        {"moov read fails", file, {Knobs::kFail, 1, kHostStatus}, kHostStatus},
        {"read fails with a positive status: kFailure", file, {Knobs::kFail, 0, 9}, QT::kFailure},
        {"header read of 15 bytes", file, {Knobs::kShort, 0, fileSize - 15}, QT::kInvalidMovieError},
        {"block ends inside the moov header: read again there", file, {Knobs::kShort, 0, fileSize - 24}, QT::kSuccess},
        {"header across the block's end", straddling, {}, QT::kSuccess},
        {"moov read one byte short", file, {Knobs::kShort, 1, 1}, QT::kInvalidMovieError},
        {"12-byte moov at the end", Cat({Ftyp(), Atom("moov", W().zeros(4))}), {}, QT::kInvalidMovieError},
        {"moov of 8 bytes", Cat({Ftyp(), Atom("moov"), Atom("free", W().zeros(8))}), {}, QT::kInvalidMovieError},
        {"moov reaching past the file",
         Cat({Ftyp(), AtomWithSize(0x1000, "moov", W().zeros(100))}),
         {},
         QT::kInvalidMovieError},
        {"moov 0x8000001 bytes",
         Cat({Ftyp(), AtomWithSize(kMaxMoov + 1, "moov", W().zeros(8))}),
         {},
         QT::kMovieAtomTooLargeError},
        {"moov 64-bit length 2^32 + 0x100",
         Cat({Ftyp(), Atom64("moov", W().zeros(8), (1ull << 32) + 0x100, true)}),
         {},
         QT::kMovieAtomTooLargeError},
        {"moov with a 64-bit size and no mvhd",
         Cat({Ftyp(), Atom64("moov", W().zeros(200))}),
         {},
         QT::kInvalidMovieError},
        {"moov with a 64-bit size, children after its 16-byte header",
         Cat({Ftyp(), Atom64("moov", Bytes(kMoov.begin() + 8, kMoov.end()))}),
         {},
         QT::kSuccess},
        {"moov without mvhd", MovieFile(Atom("moov", VideoTrak())), {}, QT::kInvalidMovieError},
        {"moov without a trak", MovieFile(Moov({})), {}, QT::kInvalidMovieError},
        {"moov after a 64-bit mdat", Cat({Ftyp(), Atom64("mdat", W().zeros(100)), kMoov}), {}, QT::kSuccess},
        {"moov of size 0 runs to the end",
         Cat({Ftyp(), Atom("free"), AtomWithSize(0, "moov", Bytes(kMoov.begin() + 8, kMoov.end()))}),
         {},
         QT::kSuccess},
        // Sizes 2 to 7 cannot hold their own header: refused, as the
        // synchronous walk and every other reader of the format refuse them.
        {"atom of size 5 is refused", Cat({Ftyp(), W().u32(5).u8('f'), kMoov}), {}, QT::kInvalidMovieError},
        {"64-bit size 0 runs to the end",
         Cat({Ftyp(), Atom64("mdat", W().zeros(8), 0, true), kMoov}),
         {},
         QT::kInvalidMovieError},
        // Without the clamp the position would wrap to 4 and walk the file again.
        {"position that would wrap lands on the file size",
         Cat({Ftyp(), Atom64("mdat", W().zeros(8), UINT64_MAX - 16, true), kMoov}),
         {},
         QT::kInvalidMovieError},
    };
}

class AsyncWalk : public testing::TestWithParam<bool> {};  // parameter: the reader completes inline

TEST_P(AsyncWalk, EveryOutcome) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        host::ThreadedFileReader reader(file.Path());
        reader.SetCompleteInline(GetParam());
        Apply(c.knobs, reader);
        Outcome o = ParseAsyncWith(file.Path(), reader);
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.code, c.expected) << std::hex << o.code;
        // Every outcome hands over a movie; only a success gives it a store.
        ASSERT_TRUE(o.movie);
        EXPECT_EQ(static_cast<bool>(StoreOf(o.movie)), c.expected == QT::kSuccess);
        EXPECT_EQ(o.movieRefCount, 1);
        EXPECT_EQ(o.parserRefCount, 1);  // no reference of its own while reading
        EXPECT_EQ(o.beforeReturn, c.beforeReturn || GetParam());
        if (!GetParam() && !c.beforeReturn) {
            EXPECT_NE(o.thread, std::this_thread::get_id());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, AsyncWalk, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Inline" : "Threaded"; });

TEST(AsyncParse, LargestMoovIsReadOneMoreIsRefusedUnread) {
    {
        auto file = PaddedMoovFile(kMaxMoov);
        host::ThreadedFileReader reader(file->Path());
        Outcome o = ParseAsyncWith(file->Path(), reader);
        EXPECT_EQ(o.code, QT::kSuccess);
        EXPECT_EQ(o.movie->GetMoovSize(), kMaxMoov);
        EXPECT_EQ(o.movie->GetTrackCount(), 1u);
    }
    {
        auto file = PaddedMoovFile(kMaxMoov + 1);
        host::ThreadedFileReader reader(file->Path());
        Outcome o = ParseAsyncWith(file->Path(), reader);
        EXPECT_EQ(o.code, QT::kMovieAtomTooLargeError);
        EXPECT_EQ(reader.RequestCount(), 1u);  // one block of headers, no moov read
    }
    {
        // A size of 0 measured to the end of the file is held to the same limit.
        Bytes head = Cat({Ftyp(), W().u32(0).fourcc("moov")});
        TempFile file(head, kMaxMoov, Bytes());
        host::ThreadedFileReader reader(file.Path());
        EXPECT_EQ(ParseAsyncWith(file.Path(), reader).code, QT::kMovieAtomTooLargeError);
    }
}

TEST(AsyncParse, MissingFileEndsBeforeAnyRead) {
    host::ThreadedFileReader reader("/nonexistent/moovex/file.mov");
    Outcome o = ParseAsyncWith("/nonexistent/moovex/file.mov", reader);
    EXPECT_EQ(o.code, QT::kInvalidMovieError);
    EXPECT_TRUE(o.beforeReturn);
    EXPECT_EQ(reader.RequestCount(), 0u);
}

// The moov buffer that cannot be had: a child whose address space is capped
// just above what it uses parses a file whose moov needs 128 MiB. Returns the
// child's exit status: 0 when the completion received kOutOfMemoryError.
int ParseWithCappedAddressSpace(const TempFile& inFile) {
    host::ThreadedFileReader reader(inFile.Path(), 1);
    reader.SetCompleteInline(true);
    QT::MoovexRef parser = QT::MakeParser();
    int32_t code = 0;
    QT::QTParseAsyncCompletionFunction completion = [&code](int32_t c, QT::QTMovieRef&) { code = c; };
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (48u << 20);
    const rlimit limit{cap, cap};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    parser->ParseAsync(inFile.UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
    return code == QT::kOutOfMemoryError ? 0 : 1;
}

TEST(AsyncParse, MoovBufferThatCannotBeHadIsOutOfMemory) {
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve address space that a cap would break";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto file = PaddedMoovFile(kMaxMoov);
    EXPECT_EXIT(
        {
            const int status = ParseWithCappedAddressSpace(*file);
            std::remove(file->Path().c_str());  // the child's own copy of the file
            std::_Exit(status);
        },
        testing::ExitedWithCode(0), "");
}

// ---- The completion function and the references around it.

TEST(AsyncParse, MovieLivesOnlyIfTheCompletionCopiesIt) {
    TempFile file(MovieFile(kMoov));
    for (bool copy : {false, true}) {
        host::ThreadedFileReader reader(file.Path());
        QT::MoovexRef parser = QT::MakeParser();
        QT::QTMovieRef kept;
        int32_t code = 1;
        QT::QTParseAsyncCompletionFunction completion = [&](int32_t c, QT::QTMovieRef& movie) {
            code = c;
            EXPECT_EQ(StoreOf(movie).UseCount(), 2);  // the parser's and the movie's
            if (copy) kept = movie;
        };
        parser->ParseAsync(file.UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                           host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
        reader.WaitIdle();
        EXPECT_EQ(code, QT::kSuccess);
        const auto& store = static_cast<QT::Moovex*>(parser.get())->GetStore();
        EXPECT_EQ(store.UseCount(), copy ? 2 : 1) << "copy " << copy;
        if (copy) {
            EXPECT_EQ(RefCountOf(kept.get()), 1);
            parser.Reset();
            EXPECT_EQ(kept->GetTrackCount(), 1u);
        }
    }
}

// The completion may let the parser go: the caller hands its only reference
// to the completion, which drops it (or is itself the last owner, destroyed
// with the parser's copy of it). Nothing may touch the parser afterwards; the
// address sanitizer build watches for it.
TEST(AsyncParse, CompletionMayReleaseTheLastParserReference) {
    TempFile file(MovieFile(kMoov));
    for (bool inlineReads : {false, true}) {
        for (bool resetInside : {false, true}) {
            SCOPED_TRACE(testing::Message() << "inline " << inlineReads << " reset inside " << resetInside);
            host::ThreadedFileReader reader(file.Path());
            reader.SetCompleteInline(inlineReads);
            auto holder = std::make_shared<QT::MoovexRef>(QT::MakeParser());
            QT::IMoovex* raw = holder->get();
            QT::QTMovieRef kept;
            QT::QTParseAsyncCompletionFunction completion = [holder, resetInside, &kept](int32_t,
                                                                                         QT::QTMovieRef& movie) {
                kept = movie;
                if (resetInside) holder->Reset();
            };
            QT::MoovexRef callerRef = *holder;
            callerRef.Reset();
            raw->ParseAsync(file.UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                            host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
            completion.clear();
            holder.reset();  // the lambda's copy in the parser was the last owner
            reader.WaitIdle();
            ASSERT_TRUE(kept);
            // The parser is gone: only the movie holds the store now.
            EXPECT_EQ(StoreOf(kept).UseCount(), 1);
        }
    }
}

// A parser used again starts from empty lists, position 0 and the first
// phase, whichever parse came before.
TEST(AsyncParse, ParserUsedAgainStartsAfresh) {
    TempFile two(MovieFile(Moov({VideoTrak(), SoundTrak()})));
    TempFile one(Cat({Ftyp(), Atom("free", W().zeros(40)), kMoov}));
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef first;
    ASSERT_EQ(parser->Parse(two.UniPath(), first), QT::kSuccess);
    for (const TempFile* file : {&one, &two, &one}) {
        host::ThreadedFileReader reader(file->Path());
        int32_t code = 1;
        uint32_t tracks = 0;
        QT::QTParseAsyncCompletionFunction completion = [&](int32_t c, QT::QTMovieRef& movie) {
            code = c;
            if (c == QT::kSuccess) tracks = movie->GetTrackCount();
        };
        parser->ParseAsync(file->UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                           host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
        reader.WaitIdle();
        EXPECT_EQ(code, QT::kSuccess);
        EXPECT_EQ(tracks, file == &two ? 2u : 1u);
    }
    EXPECT_EQ(first->GetTrackCount(), 2u);  // the first movie keeps its own store
}

TEST(AsyncParse, EmptyCompletionIsReportedThenThrowsWhenCalled) {
    TempFile seven(W().zeros(7));
    TempFile movie(MovieFile(kMoov));
    const std::string condition =
        "inThreadedWorkSuite != NULL && inAsyncFileReaderSuite != NULL && inStringSuite != NULL && "
        "inQTParseAsyncCompletionFunction != NULL";
    for (const TempFile* file : {&seven, &movie}) {
        for (bool inlineReads : {false, true}) {
            ContractRecorder recorder;
            host::ThreadedFileReader reader(file->Path());
            reader.SetCompleteInline(inlineReads);
            QT::QTParseAsyncCompletionFunction empty;
            const bool endsAtOnce = file == &seven || inlineReads;
            if (endsAtOnce) {
                // The parser must stay alive: keep a reference outside the call.
                QT::MoovexRef parser = QT::MakeParser();
                try {
                    parser->ParseAsync(file->UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), empty);
                    ADD_FAILURE() << "no exception";
                } catch (const boost::bad_function_call& e) {
                    EXPECT_STREQ(e.what(), "call to empty boost::function");
                }
            } else {
                QT::MoovexRef parser = QT::MakeParser();
                EXPECT_EQ(parser->ParseAsync(file->UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                                             host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), empty),
                          QT::kSuccess);
                reader.WaitIdle();
                // The throw happened on the reader's thread, which kept it.
                std::exception_ptr thrown = reader.TakeCallbackException();
                ASSERT_TRUE(thrown);
                EXPECT_THROW(std::rethrow_exception(thrown), boost::bad_function_call);
            }
            ASSERT_EQ(recorder.Count(), 1u);
            EXPECT_EQ(recorder.Reports()[0].condition, condition);
            EXPECT_EQ(recorder.Reports()[0].file, "Moovex.cpp");
        }
    }
}

TEST(AsyncParse, ContractViolationThrowsWithoutAHandler) {
    TempFile file(MovieFile(kMoov));
    host::ThreadedFileReader reader(file.Path());
    QT::QTParseAsyncCompletionFunction completion = [](int32_t, QT::QTMovieRef&) {};
    QT::MoovexRef parser = QT::MakeParser();
    EXPECT_THROW(parser->ParseAsync(file.UniPath(), reader.FileHandle(), nullptr, host::ThreadedFileReader::Suite(),
                                    host::EmptyStringSuite(), completion),
                 tessel::ContractViolation);
    EXPECT_EQ(reader.RequestCount(), 0u);
}

// When control comes back from the report the parse goes on with what it was
// given. The work and string suites are never called, so their absence does
// not matter; without a reader nothing can be read, and the parse ends at
// once with kFileOpenError.
TEST(AsyncParse, NullSuites) {
    TempFile file(MovieFile(kMoov));
    AsyncFileReaderSuite noRequestRead = {nullptr, nullptr, nullptr};
    struct SuiteCase {
        const char* name;
        ThreadedWorkSuite* work;
        AsyncFileReaderSuite* reader;
        StringSuite* strings;
        size_t reports;
        int32_t expected;
    } cases[] = {
        {"no work suite", nullptr, host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), 1, QT::kSuccess},
        {"no string suite", host::EmptyThreadedWorkSuite(), host::ThreadedFileReader::Suite(), nullptr, 1,
         QT::kSuccess},
        {"no reader suite", host::EmptyThreadedWorkSuite(), nullptr, host::EmptyStringSuite(), 1, QT::kFileOpenError},
        {"reader suite without RequestRead", host::EmptyThreadedWorkSuite(), &noRequestRead, host::EmptyStringSuite(),
         0, QT::kFileOpenError},
        {"no suites at all", nullptr, nullptr, nullptr, 1, QT::kFileOpenError},
    };
    for (const SuiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ContractRecorder recorder;
        host::ThreadedFileReader reader(file.Path());
        QT::MoovexRef parser = QT::MakeParser();
        int calls = 0;
        int32_t code = 1;
        std::thread::id thread;
        QT::QTParseAsyncCompletionFunction completion = [&](int32_t c2, QT::QTMovieRef& movie) {
            ++calls;
            code = c2;
            thread = std::this_thread::get_id();
            EXPECT_TRUE(movie);
        };
        parser->ParseAsync(file.UniPath(), reader.FileHandle(), c.work, c.reader, c.strings, completion);
        reader.WaitIdle();
        const bool beforeReturn = thread == std::this_thread::get_id();
        EXPECT_EQ(recorder.Count(), c.reports);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, c.expected);
        if (c.expected == QT::kFileOpenError) {
            EXPECT_TRUE(beforeReturn);
            EXPECT_EQ(reader.RequestCount(), 0u);
        }
    }
}

// A reader that completes inside RequestRead must not make the parser nest
// one call per top-level atom: 200,000 empty atoms before moov.
TEST(AsyncParse, InlineReaderWalksManyAtomsWithoutNesting) {
    Bytes atoms;
    atoms.reserve(200000 * 8);
    for (int i = 0; i < 200000; ++i) {
        const Bytes a = Atom("free");
        atoms.insert(atoms.end(), a.begin(), a.end());
    }
    TempFile file(Cat({Ftyp(), atoms, kMoov}));
    host::ThreadedFileReader reader(file.Path());
    reader.SetCompleteInline(true);
    Outcome o = ParseAsyncWith(file.Path(), reader);
    EXPECT_EQ(o.code, QT::kSuccess);
    EXPECT_EQ(o.calls, 1);
}

// ---- The same movie as the synchronous parse.

struct Snapshot {
    Bytes moov;
    int64_t movieHeader = -1;
    std::vector<std::vector<int64_t>> tracks;  // offsets of every record pointer
    std::vector<std::pair<uint32_t, Bytes>> movieUserData;

    bool operator==(const Snapshot& o) const {
        return moov == o.moov && movieHeader == o.movieHeader && tracks == o.tracks && movieUserData == o.movieUserData;
    }
};

Snapshot Take(const QT::QTMovieRef& inMovie) {
    Snapshot s;
    const QT::QTMooVAtom* store = StoreOf(inMovie).get();
    if (!store) return s;
    const uint8_t* base = store->GetMoovData();
    s.moov.assign(base, base + store->GetMoovSize());
    auto off = [base](const uint8_t* p) { return p ? static_cast<int64_t>(p - base) : -1; };
    s.movieHeader = off(store->GetMovieHeader());
    for (uint32_t i = 0; i < store->GetTrackCount(); ++i) {
        const QT::TrackAtoms& t = store->GetTrackAtoms(i);
        std::vector<int64_t> r;
        for (const uint8_t* p : {t.tkhd, t.clef, t.prof, t.enof, t.mdhd, t.hdlr, t.mediaHeader, t.dinf, t.stsd, t.stts,
                                 t.stss, t.stsc, t.stco, t.co64, t.stsz, t.sdtp, t.ctts})
            r.push_back(off(p));
        for (const uint8_t* e : t.editList) r.push_back(off(e));
        for (const QT::UserDataEntry& u : t.userData) {
            r.push_back(u.type);
            r.push_back(off(u.data));
            r.push_back(u.size);
        }
        s.tracks.push_back(r);
    }
    for (uint32_t i = 0; i < inMovie->GetUserDataCount(); ++i) {
        QT::BinaryData data;
        uint32_t type = 0;
        inMovie->GetUserData(i, data, type);
        s.movieUserData.emplace_back(type, Bytes(data.Data(), data.Data() + data.Size()));
    }
    return s;
}

void ExpectSameAsSyncParse(const std::string& inPath, const char* inName) {
    SCOPED_TRACE(inName);
    ParseResult sync = ParsePath(inPath);
    ASSERT_EQ(sync.result, QT::kSuccess);
    for (bool inlineReads : {false, true}) {
        host::ThreadedFileReader reader(inPath);
        reader.SetCompleteInline(inlineReads);
        Outcome async = ParseAsyncWith(inPath, reader);
        ASSERT_EQ(async.code, QT::kSuccess);
        EXPECT_EQ(async.movie->GetTrackCount(), sync.movie->GetTrackCount());
        EXPECT_EQ(async.movie->GetTimeScale(), sync.movie->GetTimeScale());
        EXPECT_TRUE(Take(async.movie) == Take(sync.movie)) << "inline " << inlineReads;
    }
}

TEST(AsyncParse, SameMovieAsParseForBuiltMovies) {
    const Bytes udta = Udta({{"\xA9swr", W().str("moovex")}, {"name", W().str("movie")}});
    const struct {
        const char* name;
        Bytes file;
    } movies[] = {
        {"one video track", MovieFile(kMoov)},
        {"video and sound with user data", MovieFile(Moov({VideoTrak(), SoundTrak()}, udta))},
        {"moov after a 64-bit mdat", Cat({Ftyp(), Atom64("mdat", W().zeros(4000)), Moov({SoundTrak()})})},
        {"moov of size 0 at the end",
         Cat({Ftyp(), Atom("wide"), AtomWithSize(0, "moov", Bytes(kMoov.begin() + 8, kMoov.end()))})},
        {"moov first, mdat after", Cat({Moov({VideoTrak(), VideoTrak()}), Atom("mdat", W().zeros(64))})},
    };
    for (const auto& m : movies) {
        TempFile file(m.file);
        ExpectSameAsSyncParse(file.Path(), m.name);
    }
}

TEST(AsyncParse, SameMovieAsParseForRealMovies) {
    ExpectSameAsSyncParse(std::string(MOOVEX_SOURCE_DIR) + "/samples/sample.mov", "the bundled sample");
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<std::string> sources = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1",
                                              "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1"};
    const struct {
        const char* name;
        std::vector<std::string> codecs;
    } movies[] = {
        {"async-h264-pcm-timecode.mov",
         {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}},
        {"async-h264-bframes-aac-faststart.mov",
         {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-c:a", "aac", "-movflags", "+faststart"}},
    };
    for (const auto& m : movies) {
        std::vector<std::string> args = sources;
        args.insert(args.end(), m.codecs.begin(), m.codecs.end());
        ExpectSameAsSyncParse(MakeRealFile(m.name, args), m.name);
    }
}

// ---- Many parses at once, each on its own parser, through one reader.

TEST(AsyncParse, ManyParsesAtOnce) {
    TempFile file(MovieFile(Moov({VideoTrak(), SoundTrak()}, Udta({{"name", W().str("stress")}}))));
    const Bytes expected = Take(ParsePath(file.Path()).movie).moov;
    ASSERT_FALSE(expected.empty());

    constexpr int kThreads = 4;
    constexpr int kParsersPerThread = 32;
    host::ThreadedFileReader reader(file.Path(), 4);
    std::mutex mutex;
    std::condition_variable allDone;
    int completed = 0, good = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kParsersPerThread; ++i) {
                QT::MoovexRef parser = QT::MakeParser();
                // Each completion holds its parser; the parser goes with it.
                QT::QTParseAsyncCompletionFunction completion = [&, parser](int32_t code, QT::QTMovieRef& movie) {
                    const bool ok = code == QT::kSuccess && movie->GetTrackCount() == 2 && Take(movie).moov == expected;
                    std::lock_guard<std::mutex> lock(mutex);
                    good += ok ? 1 : 0;
                    ++completed;
                    allDone.notify_all();
                };
                parser->ParseAsync(file.UniPath(), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                                   host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
            }
        });
    }
    for (auto& t : threads) t.join();
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(allDone.wait_for(lock, std::chrono::seconds(120),
                                     [&] { return completed == kThreads * kParsersPerThread; }));
    }
    reader.WaitIdle();
    EXPECT_EQ(completed, kThreads * kParsersPerThread);
    EXPECT_EQ(good, kThreads * kParsersPerThread);
    EXPECT_EQ(reader.CompletionCount(), reader.RequestCount());
}

// ---- The threaded reader itself.

TEST(ThreadedFileReader, ReportsSystemErrorsAndTheEndOfTheFile) {
    TempFile file(W().zeros(10));
    struct Result {
        std::mutex mutex;
        std::condition_variable cv;
        int calls = 0;
        int32_t status = 0;
        uint32_t bytes = 0;
    };
    auto run = [](host::ThreadedFileReader& reader, uint64_t position, uint32_t count) {
        Result r;
        uint8_t buffer[32];
        const int32_t accepted = host::ThreadedFileReader::Suite()->RequestRead(
            reader.FileHandle(), position, count, buffer,
            [](uint64_t, int32_t status, uint64_t, uint32_t, uint32_t bytes, uint64_t, void* context) {
                auto* out = static_cast<Result*>(context);
                std::lock_guard<std::mutex> lock(out->mutex);
                ++out->calls;
                out->status = status;
                out->bytes = bytes;
            },
            &r);
        EXPECT_EQ(accepted, 0);
        reader.WaitIdle();
        EXPECT_EQ(r.calls, 1);
        return std::make_pair(r.status, r.bytes);
    };
    host::ThreadedFileReader reader(file.Path());
    EXPECT_EQ(run(reader, 4, 16), std::make_pair(int32_t{0}, uint32_t{6}));  // cut at the end
    EXPECT_EQ(run(reader, 100, 16), std::make_pair(int32_t{0}, uint32_t{0}));

    // Only regular files are opened: a directory, a FIFO with no writer
    // (which a blocking open would wait on for ever) and a device are
    // refused at once, and every request with them.
    const std::string fifo = file.Path() + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/tmp"), fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        host::ThreadedFileReader refused(path);
        EXPECT_FALSE(refused.IsOpen());
        uint8_t bytes[4];
        EXPECT_EQ(host::ThreadedFileReader::Suite()->RequestRead(
                      refused.FileHandle(), 0, 4, bytes,
                      [](uint64_t, int32_t, uint64_t, uint32_t, uint32_t, uint64_t, void*) { ADD_FAILURE(); }, nullptr),
                  host::kReaderNotOpenError);
    }
    ::unlink(fifo.c_str());

    host::ThreadedFileReader missing("/nonexistent/moovex");
    uint8_t buffer[4];
    EXPECT_EQ(host::ThreadedFileReader::Suite()->RequestRead(
                  missing.FileHandle(), 0, 4, buffer,
                  [](uint64_t, int32_t, uint64_t, uint32_t, uint32_t, uint64_t, void*) { ADD_FAILURE(); }, nullptr),
              host::kReaderNotOpenError);
}

}  // namespace

// ---- moovex-info's asynchronous parse. The tool's source is compiled into
// this test so that its host side is checked here too.
#include "../tools/moovex-info/Async.cpp"

namespace {

TEST(ParseWithAsyncReader, GivesWhatParseGives) {
    TempFile good(MovieFile(Moov({VideoTrak(), SoundTrak()})));
    TempFile bad(MovieFile(Moov({})));
    TempFile seven(W().zeros(7));
    const struct {
        const char* name;
        std::string path;
    } files[] = {
        {"movie", good.Path()},
        {"no trak", bad.Path()},
        {"seven bytes", seven.Path()},
        {"missing", "/nonexistent/moovex.mov"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ParseResult sync = ParsePath(f.path);
        QT::QTMovieRef movie;
        std::string detail;
        const int32_t code = info::ParseWithAsyncReader(f.path, movie, detail);
        EXPECT_EQ(code, sync.result);
        // The reason of a failure too, in the same words.
        QT::MoovexRef parser = QT::MakeParser();
        QT::QTMovieRef unused;
        parser->Parse(Kiln::FromUTF8(f.path), unused);
        EXPECT_EQ(detail, QT::MoovexParseDetailRef(parser)->GetParseDetail());
        EXPECT_EQ(static_cast<bool>(movie), static_cast<bool>(sync.movie));  // out only on success
        if (movie) {
            EXPECT_TRUE(Take(movie) == Take(sync.movie));
            EXPECT_EQ(RefCountOf(movie.get()), 1);
        }
    }
}

// End to end through the tool: --async changes how the file is read, not
// what is printed.
TEST(ParseWithAsyncReader, ToolPrintsTheSameWithAndWithoutAsync) {
    TempFile file(MovieFile(Moov({VideoTrak(), SoundTrak()})));
    TempFile broken(MovieFile(Moov({})));
    for (const TempFile* f : {&file, &broken}) {
        ToolJson plain = RunMoovexInfoJson({"--summary", f->Path()});
        ToolJson async = RunMoovexInfoJson({"--summary", "--async", f->Path()});
        EXPECT_EQ(async.status, plain.status);
        EXPECT_EQ(async.json.Dump(), plain.json.Dump());
    }
}

}  // namespace
