// SPDX-License-Identifier: Apache-2.0
// Names as bytes: the platform's UTF-8/UTF-16 conversion carries bytes that
// are not UTF-8 through UTF-16 and back, so a file name reaches the
// operating system exactly as the host gave it.
#include "IMoovex.h"
#include "Kiln.h"
#include "MoovexAPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace fixture;

TEST(KilnNames, BytesThatAreNotUtf8RoundTripAsLoneSurrogates) {
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"clip.mov", u"clip.mov"},
        {"\xC2\xA9nam", u"\u00A9nam"},                      // valid UTF-8 is decoded
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                // a pair
        {"clip\xFF.mov", u"clip\xDCFF.mov"},                // a byte that starts nothing
        {"\xC3", u"\xDCC3"},                                // a sequence cut short
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // an overlong '/'
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
        {"a\x80"
         "b\xBF",
         u"a\xDC80"
         "b\xDCBF"},  // lone continuation bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Kiln::FromUTF8(c.bytes), c.units);
        EXPECT_EQ(Kiln::ToUTF8(c.units), c.bytes);
    }
    // Every byte after every byte: the round trip holds for all of them.
    for (int a = 0; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            const std::string s = {static_cast<char>(a), static_cast<char>(b), '\xE2', '\x82'};
            ASSERT_EQ(Kiln::ToUTF8(Kiln::FromUTF8(s)), s) << a << " " << b;
        }
    }
    // Other unpaired surrogates still become U+FFFD: they escape no byte.
    EXPECT_EQ(Kiln::ToUTF8(u"\xD800x\xDC7F"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

TEST(KilnNames, AFileNameThatIsNotUtf8OpensThatFileAndNoOther) {
    char tmpl[] = "/tmp/moovex-kiln-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string name = dir + "/clip\xFF.mov";
    const std::string decoy = dir + "/clip\xEF\xBF\xBD.mov";  // what U+FFFD in its place would name
    auto write = [](const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(name, MovieFile(Moov({Trak(TrackParts())}, {}, 600, 1200)));
    write(decoy, MovieFile(Moov({Trak(TrackParts())}, {}, 1000, 5000)));

    ParseResult parsed = ParsePath(name);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    EXPECT_EQ(parsed.movie->GetTimeScale(), 600u);
    uint64_t size = 0;
    ASSERT_GE(Kiln::File::SizeOnDisk(Kiln::FromUTF8(name), size), 0);
    EXPECT_EQ(size, MovieFile(Moov({Trak(TrackParts())}, {}, 600, 1200)).size());

    std::remove(decoy.c_str());
    EXPECT_EQ(ParsePath(name).result, QT::kSuccess);  // still there without the decoy
    std::remove(name.c_str());
    EXPECT_EQ(ParsePath(name).result, QT::kFileOpenError);
    rmdir(dir.c_str());
}
