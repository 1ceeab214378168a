// SPDX-License-Identifier: Apache-2.0
// The host services moovex calls: the contract check service, files, and
// byte-string conversion.
#include "Contract.h"
#include "Kiln.h"
#include "TestSupport.h"
#include "tessel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

using namespace fixture;

namespace {

// ---- Contract checks

TEST(Contract, TheReportReachesTheHandlerAndControlComesBack) {
    ContractRecorder contracts;
    EXPECT_TRUE(QT::CheckContract(true, "never", "X.cpp", 1));
    EXPECT_FALSE(QT::CheckContract(false, "inIndex < GetTrackCount()", "QTMooVAtom.cpp", 42));
    EXPECT_FALSE(QT::CheckContract(false, "second", "Y.cpp", 7));
    const auto reports = contracts.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].condition, "inIndex < GetTrackCount()");
    EXPECT_EQ(reports[0].file, "QTMooVAtom.cpp");
    EXPECT_EQ(reports[0].line, 42);
    EXPECT_EQ(reports[1].condition, "second");
    // The error raised for every report.
    for (const tessel::ContractReport& r : reports) {
        EXPECT_EQ(r.level, 0);
        EXPECT_EQ(r.message,
                  "$$$/tessel/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!");
        EXPECT_EQ(r.code1, 105);
        EXPECT_EQ(r.code2, 25);
        EXPECT_TRUE(r.flag);
    }
}

TEST(Contract, WithoutAHandlerAContractViolationCarriesTheReport) {
    try {
        QT::ReportContractViolation("entryIdx < mNumEntries", "QTTrack.h", 77);
        FAIL() << "no exception";
    } catch (const tessel::ContractViolation& e) {
        EXPECT_EQ(e.Report().condition, "entryIdx < mNumEntries");
        EXPECT_EQ(e.Report().file, "QTTrack.h");
        EXPECT_EQ(e.Report().line, 77);
    }
}

// The service's own sequence: the dialog records the report, ThrowError
// raises it with the error it was given and leaves nothing pending.
TEST(Contract, ThrowErrorRaisesTheReportOfTheLastDialog) {
    EXPECT_FALSE(tessel::debug::BreakAfterContractDialog("cond", "F.cpp", 3));
    const tessel::config::ReplacementValue v;
    try {
        tessel::config::ThrowError(0, "msg", 105, 25, true, v, v, v, v);
        FAIL() << "no exception";
    } catch (const tessel::ContractViolation& e) {
        EXPECT_EQ(e.Report().condition, "cond");
        EXPECT_EQ(e.Report().line, 3);
        EXPECT_EQ(e.Report().message, "msg");
    }
    try {
        tessel::config::ThrowError(0, "msg", 105, 25, true, v, v, v, v);
        FAIL() << "no exception";
    } catch (const tessel::ContractViolation& e) {
        EXPECT_EQ(e.Report().condition, "");
    }
}

// ---- Files

Kiln::KilnResult Open(Kiln::File& ioFile, const Kiln::UniString& inPath) {
    return ioFile.Create(inPath, Kiln::kFileAccessRead, Kiln::kFileShareRead, Kiln::kFileOpenExisting,
                         Kiln::kFileAttributeNormal, false);
}

TEST(File, OpensExistingFilesForReadingOnly) {
    TempFile file(W().str("0123456789"));
    Kiln::File f;
    EXPECT_LT(Open(f, Kiln::FromUTF8("/nonexistent/moovex")), 0);
    EXPECT_LT(Open(f, Kiln::FromUTF8("/tmp")), 0);  // not a regular file
    // A FIFO without a writer is refused at once rather than waited on.
    const std::string fifo = file.Path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_LT(Open(f, Kiln::FromUTF8(fifo)), 0);
    std::remove(fifo.c_str());
    EXPECT_LT(f.Create(file.UniPath(), Kiln::kFileAccessRead, Kiln::kFileShareRead,
                       static_cast<Kiln::FileCreateDispositionFlags>(1), Kiln::kFileAttributeNormal, false),
              0);
    ASSERT_GE(Open(f, file.UniPath()), 0);
    EXPECT_EQ(f.SizeOnDisk(), 10u);
}

TEST(File, SeeksAndReadsUpToTheEnd) {
    TempFile file(W().str("0123456789"));
    Kiln::File f;
    ASSERT_GE(Open(f, file.UniPath()), 0);
    char buf[16] = {};
    uint32_t got = 0;
    ASSERT_GE(f.SetFilePointer(6, Kiln::kFileBegin), 0);
    ASSERT_GE(f.Read(buf, 16, got), 0);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::string(buf, got), "6789");
    int64_t pos = 0;
    ASSERT_GE(f.GetFilePointer(pos), 0);
    EXPECT_EQ(pos, 10);
    // Past the end a read succeeds with nothing read.
    ASSERT_GE(f.SetFilePointer(100, Kiln::kFileBegin), 0);
    ASSERT_GE(f.Read(buf, 8, got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_LT(f.SetFilePointer(-1, Kiln::kFileBegin), 0);
    ASSERT_GE(f.Close(), 0);
    EXPECT_LT(f.Read(buf, 8, got), 0);
    EXPECT_LT(f.GetFilePointer(pos), 0);
}

// The kernel delivers /proc/self/smaps a page or less per read: one Read
// must go on until the count or the end of the file.
TEST(File, ReadLoopsOverShortReads) {
    Kiln::File f;
    if (Open(f, Kiln::FromUTF8("/proc/self/smaps")) < 0) GTEST_SKIP() << "no /proc/self/smaps";
    std::vector<char> buf(1 << 22);
    uint32_t got = 0;
    ASSERT_GE(f.Read(buf.data(), static_cast<uint32_t>(buf.size()), got), 0);
    EXPECT_GT(got, 3 * 4096u);
    EXPECT_LT(got, buf.size());
    EXPECT_NE(buf[got - 1], '\0');
}

TEST(File, ReadsTheLargestMoovInOneCall) {
    const uint32_t size = 0x8000000;
    TempFile file(W().str("head"), size - 8, W().str("tail"));
    Kiln::File f;
    ASSERT_GE(Open(f, file.UniPath()), 0);
    ASSERT_EQ(f.SizeOnDisk(), size);
    std::vector<char> buf(size);
    uint32_t got = 0;
    ASSERT_GE(f.Read(buf.data(), size, got), 0);
    EXPECT_EQ(got, size);
    EXPECT_EQ(std::string(buf.data(), 4), "head");
    EXPECT_EQ(std::string(buf.data() + size - 4, 4), "tail");
}

TEST(File, StaticSizeOnDisk) {
    TempFile file(W().zeros(1234));
    uint64_t size = 7;
    ASSERT_GE(Kiln::File::SizeOnDisk(file.UniPath(), size), 0);
    EXPECT_EQ(size, 1234u);
    size = 7;
    EXPECT_LT(Kiln::File::SizeOnDisk(Kiln::FromUTF8("/nonexistent/moovex"), size), 0);
    EXPECT_LT(Kiln::File::SizeOnDisk(Kiln::FromUTF8("/tmp"), size), 0);
    EXPECT_EQ(size, 7u);
}

// ---- Byte strings

TEST(MakeString, DecodesUtf8ElseTakesEachByteAsItsCodePoint) {
    struct Case {
        const char* bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC 1", u"\u20AC 1"},
        {"\xF0\x9F\x8E\xAC", u"\U0001F3AC"},      // a surrogate pair
        {"caf\xE9", u"caf\u00E9"},                // not UTF-8: byte per code point
        {"\xC3\xA9\xFF", u"\u00C3\u00A9\u00FF"},  // one invalid byte: the whole string
        {"\xC0\xAF", u"\u00C0\u00AF"},            // overlong form
        {"\xED\xA0\x80", u"\u00ED\u00A0\u0080"},  // an encoded surrogate
        {"\xE2\x82", u"\u00E2\u0082"},            // cut short
        {"ab\0cd", u"ab"},                        // stops at the zero byte
    };
    for (const Case& c : cases) EXPECT_EQ(Kiln::MakeString(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(Kiln::MakeString(nullptr), u"");
}

}  // namespace
