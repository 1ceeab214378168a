// Inputs that fuzzing found to break a resource bound or a promise of the
// library, each kept as the smallest movie that shows it (built with the
// atom writer) and checked for the exact result the library gives now.
#include "Moovex.h"
#include "MoovexAPI.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace {

// The store a parser filled (or did not), through the parser object itself.
uint64_t StoredMoovBytes(const QT::MoovexRef& inParser) {
    return static_cast<QT::Moovex*>(inParser.get())->GetStore()->GetMoovSize();
}

}  // namespace

// A moov header that declares far more bytes than the file holds: the parse
// fails as it always did (the read would be short), but before the buffer
// is sized, so a file of a few dozen bytes no longer costs 128 MB.
TEST(FuzzRegression, MoovLongerThanTheFileIsRefusedBeforeItsBufferIsSized) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes ftyp = Atom("ftyp", W().fourcc("qt  ").u32(0));
    const Case cases[] = {
        {"largest moov size in a 32-bit header", Cat({ftyp, AtomWithSize(0x8000000, "moov", W().zeros(16))})},
        {"one byte more than the file holds", Cat({ftyp, AtomWithSize(41, "moov", W().zeros(32))})},
        {"64-bit size", Cat({ftyp, Atom64("moov", W().zeros(16), 0x7FFFFFF, true)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.file);
        auto parser = QT::MakeParser();
        QT::QTMovieRef movie;
        EXPECT_EQ(parser->Parse(file.UniPath(), movie), QT::kInvalidMovieError);
        EXPECT_FALSE(movie);
        EXPECT_EQ(StoredMoovBytes(parser), 0u);
    }

    // A moov that ends exactly at the end of the file is still read whole.
    TempFile whole(MovieFile(Moov({Trak(TrackParts())})));
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    ASSERT_EQ(parser->Parse(whole.UniPath(), movie), QT::kSuccess);
    EXPECT_EQ(StoredMoovBytes(parser), movie->GetMoovSize());
}
