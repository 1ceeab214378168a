// SPDX-License-Identifier: Apache-2.0
// Why a parse failed, in words: IMoovexParseDetail of the parser, the same
// after Parse and after ParseAsync, and through the C interface's
// moovex_last_error_detail (with errno for a path that cannot be opened).
#include "AtomWriter.h"
#include "HostSuites.h"
#include "IMoovexParseDetail.h"
#include "MoovexAPI.h"
#include "TestSupport.h"
#include "ThreadedFileReader.h"
#include "moovex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

using namespace fixture;

namespace {

// Twenty bytes long: an 8-byte header and three 4-byte fields. What follows it in a file starts at
// byte 20, the offset that the expected details below name.
Bytes Ftyp() { return Atom("ftyp", W().fourcc("isom").u32(0x200).fourcc("isom")); }

// An empty directory of its own, removed at the end.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal. If it fails, mPath stays empty.
        char name[] = "/tmp/moovex-detail-XXXXXX";
        if (mkdtemp(name)) mPath = name;
    }
    // rmdir removes only an empty directory: a test that puts a file in it has to delete that file
    // first.
    ~TempDir() { ::rmdir(mPath.c_str()); }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

// Asks the parser for its detail interface. A parser without it fails the expectation and yields a
// placeholder, which spares the caller a null dereference.
std::string DetailOf(QT::MoovexRef& parser) {
    const QT::MoovexParseDetailRef detail(parser);
    EXPECT_TRUE(detail);
    return detail ? detail->GetParseDetail() : "(no interface)";
}

// Makes a new parser for each call, so the words cannot be left over from an earlier file.
std::string ParseDetail(const std::string& path, int32_t& outResult) {
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    outResult = parser->Parse(Kiln::FromUTF8(path), movie);
    return DetailOf(parser);
}

std::string ParseAsyncDetail(const std::string& path) {
    host::ThreadedFileReader reader(path);
    reader.SetCompleteInline(true);
    QT::MoovexRef parser = QT::MakeParser();
    std::string seen;  // as the completion sees it: set before it is called
    // Captures the locals by reference, so it must not run after this function has returned.
    QT::QTParseAsyncCompletionFunction completion = [&](int32_t, QT::QTMovieRef&) { seen = DetailOf(parser); };
    parser->ParseAsync(Kiln::FromUTF8(path), reader.FileHandle(), host::EmptyThreadedWorkSuite(),
                       host::ThreadedFileReader::Suite(), host::EmptyStringSuite(), completion);
    reader.WaitIdle();
    // The words have to be in place when the completion runs and still be the same once the reader
    // is idle.
    EXPECT_EQ(seen, DetailOf(parser));
    return seen;
}

}  // namespace

TEST(ParseDetail, SaysWhyEachFileFailed) {
    const Bytes moov = Moov({Trak(TrackParts())});
    Bytes cutMoov = Cat({Ftyp(), moov});
    // The moov's size field is left alone, so the atom claims 10 bytes more than the file holds.
    cutMoov.resize(cutMoov.size() - 10);
    Bytes noMvhd = moov;
    // Offset 12 is the child's type: 8 bytes of moov header, then 4 of the child's size. The size
    // stays valid, so only the name is unknown.
    std::copy_n("mvhX", 4, noMvhd.begin() + 12);  // the moov's first child is its mvhd
    struct Case {
        const char* name;
        Bytes file;
        int32_t result;
        // Empty for a file that parses. The oversized moov's 0x8000001 is 134217729, one byte
        // above the limit; its file is also far shorter than that, so the row expects the limit to
        // be reported and not the cut.
        std::string detail;
    } cases[] = {
        {"a movie", MovieFile(moov), QT::kSuccess, ""},
        {"empty", {}, QT::kInvalidMovieError, "not a movie: the file is empty"},
        {"seven bytes", W().zeros(7), QT::kInvalidMovieError, "not a movie: 7 bytes, too short for an atom"},
        {"no moov", Cat({Ftyp(), Atom("mdat", W().zeros(100))}), QT::kInvalidMovieError, "not a movie: no moov atom"},
        {"size 5", Cat({Ftyp(), W().u32(5).u8('f'), moov}), QT::kInvalidMovieError,
         "not a movie: the atom at byte 20 has a size of 5, too small for its own header"},
        {"cut moov", cutMoov, QT::kInvalidMovieError,
         "moov cut at byte " + std::to_string(moov.size() - 10) + " of " + std::to_string(moov.size()) +
             ": the file ends inside the moov atom at byte 20"},
        {"no mvhd", Cat({Ftyp(), noMvhd}), QT::kInvalidMovieError, "the moov atom has no movie header (mvhd)"},
        {"no trak", Cat({Ftyp(), Moov({})}), QT::kInvalidMovieError, "the moov atom holds no usable track (trak)"},
        {"moov above 128 MiB", Cat({Ftyp(), AtomWithSize(0x8000001, "moov", W().zeros(8))}),
         QT::kInvalidMovieError,  // Parse: every refusal is kInvalidMovieError
         "the moov atom at byte 20 is 134217729 bytes, more than the 134217728 bytes a parse reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        int32_t result = 0;
        EXPECT_EQ(ParseDetail(file.Path(), result), c.detail);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ParseAsyncDetail(file.Path()), c.detail);
        // The C interface says the same, for a path and for bytes in memory.
        moovex_movie* movie = nullptr;
        const moovex_status status = moovex_open(file.Path().c_str(), &movie);
        EXPECT_EQ(moovex_last_error_detail(), c.detail);
        if (status == MOOVEX_OK) moovex_movie_free(movie);
        // Drops the pointer freed above before the second open.
        movie = nullptr;
        // For the empty file the size is 0 and data() may be null; the answer must still be that
        // the file is empty.
        const moovex_status fromMemory = moovex_open_memory(c.file.data(), c.file.size(), &movie);
        EXPECT_EQ(moovex_last_error_detail(), c.detail);
        if (fromMemory == MOOVEX_OK) moovex_movie_free(movie);
    }
}

TEST(ParseDetail, APathThatCannotBeOpenedGivesTheSystemsReason) {
    TempDir dir;
    const struct {
        std::string path;
        std::string detail;
        // Zero for /dev/null, which is refused for its kind and not by a failed system call.
        int error;  // errno after moovex_open
    } paths[] = {
        {dir.Path() + "/missing.mov", "No such file or directory", ENOENT},
        {dir.Path(), "Is a directory", EISDIR},
        {"/dev/null", "not a regular file", 0},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        int32_t result = 0;
        EXPECT_EQ(ParseDetail(p.path, result), p.detail);
        // One code covers all three paths; only the words and errno tell them apart.
        EXPECT_EQ(result, QT::kFileOpenError);
        moovex_movie* movie = nullptr;
        // A value no row expects, so an open that leaves errno untouched fails the check, even
        // where 0 is expected.
        errno = 12345;
        EXPECT_EQ(moovex_open(p.path.c_str(), &movie), MOOVEX_ERR_FILE_OPEN);
        // Checked straight after the open, before another call can change errno.
        EXPECT_EQ(errno, p.error);
        EXPECT_EQ(moovex_last_error_detail(), p.detail);
    }
}

TEST(ParseDetail, TheInterfaceLeadsBackToTheParserAndASecondParseStartsAfresh) {
    TempFile bad(W().zeros(7));
    TempFile good(MovieFile(Moov({Trak(TrackParts())})));
    QT::MoovexRef parser = QT::MakeParser();
    QT::QTMovieRef movie;
    EXPECT_LT(parser->Parse(Kiln::FromUTF8(bad.Path()), movie), 0);
    // Held across both parses, so the last check reads the second result through the same
    // reference.
    const QT::MoovexParseDetailRef detail(parser);
    ASSERT_TRUE(detail);
    // Compares the text; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(detail->GetParseDetail(), "not a movie: 7 bytes, too short for an atom");
    EXPECT_EQ(QT::MoovexRef(detail).get(), parser.get());  // asked for IMoovex, the parser itself
    EXPECT_EQ(parser->Parse(Kiln::FromUTF8(good.Path()), movie), QT::kSuccess);
    // A successful parse has to clear the words that the failed one left.
    EXPECT_STREQ(detail->GetParseDetail(), "");
}
