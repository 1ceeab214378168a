// SPDX-License-Identifier: Apache-2.0
// The facts of movies and tracks on crafted atoms: text decoding into valid
// UTF-8, the metadata item walk (QuickTime text, mdta keys + ilst, iTunes
// ilst, 3GPP, loci), ISO 6709, the matrix as a rotation, configuration atom
// parsers on cut and lying bytes, and the same answers through C.
#include "AtomWriter.h"
#include "CodecConfig.h"
#include "IQTMovieFacts.h"
#include "IQTTrackFacts.h"
#include "Metadata.h"
#include "MetadataText.h"
#include "QTFacts.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace fixture;

namespace {

// The span takes a pointer and a length, so the buffer behind it has to stay alive while a parser
// or decoder works on it. A temporary passed straight into a call lasts long enough.
QT::ByteSpan Span(const Bytes& b) { return QT::ByteSpan(b.data(), b.size()); }
// Goes by s.size(), so zero bytes inside the string are counted like others. The cast is needed
// because the text is stored as char while the decoders take uint8_t.
QT::ByteSpan Span(const std::string& s) { return QT::ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
bool Utf8(const std::string& s) { return QT::IsValidUtf8(Span(s)); }

// A QuickTime international text item: length, language, bytes.
Bytes QtText(uint16_t language, const std::string& text) {
    // The length counts the bytes of the text, not its characters and not the four header bytes:
    // "Caf\x8e" gives length 4 in an 8-byte item. Items carry their own length, so several can be
    // joined in one atom, as SetUp does for the two names.
    return W().u16(static_cast<uint32_t>(text.size())).u16(language).str(text);
}
// An ilst 'data' atom of well-known type inType.
Bytes Data(uint32_t type, const Bytes& value, uint32_t locale = 0) {
    // The value follows two 32-bit words, type and locale. Data(1, Str("Acme")) is therefore 20
    // bytes: 8 of atom header, 8 for the two words and 4 of text.
    return Atom("data", W().u32(type).u32(locale).bytes(value));
}
Bytes Str(const std::string& s) { return W().str(s); }
// "titl"-style 3GPP string item (language "eng" = 0x15C7).
Bytes ThreeGpp(const std::string& text) { return W().u32(0).u16(0x15C7).str(text).u8(0); }
// Each letter is stored as its distance from 0x60 in five bits, first letter highest. For "eng"
// that is 5, 14 and 7: 0x1400 + 0x1C0 + 7 = 0x15C7. It reads exactly three characters and expects
// lowercase letters; others would spill into the neighbouring fields.
uint16_t Packed(const char* code) {
    return static_cast<uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

// A tkhd whose matrix 2x2 part is (a b; c d) in 16.16.
Bytes TkhdMatrix(int32_t a, int32_t b, int32_t c, int32_t d, int32_t w = 320, int32_t h = 240) {
    // Starts from a complete header and overwrites just four matrix values, so the translation and
    // the third column keep what Tkhd wrote. The width and height are those of the track before
    // any rotation.
    Bytes t = Tkhd(1200, w, h);
    const int32_t values[4] = {a, b, c, d};
    // The matrix starts at byte 48 of the atom and is stored row by row. Byte 56 is the third
    // column of the first row, which is why c sits at 60 and not at 56.
    const size_t at[4] = {48, 52, 60, 64};  // atom bytes of a, b, c, d
    // Atom integers are big-endian, so k = 0 takes the top byte with a shift of 24 and k = 3 the
    // lowest with a shift of 0. A value of 0x10000 becomes 00 01 00 00, and -0x10000 becomes FF FF
    // 00 00.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) t[at[i] + static_cast<size_t>(k)] = static_cast<uint8_t>(values[i] >> (24 - 8 * k));
    return t;
}

// Returns the nth item with this key in list order, counting from 0, or null when there are fewer.
// The pointer goes into the caller's list, so it holds only while that list is left unchanged.
const QT::MetadataItem* Find(const QT::MetadataItemList& items, const std::string& key, size_t nth = 0) {
    // The && keeps nth from being counted down for other keys. With nth = 1 the first match lowers
    // it to 0 and the second is returned; a match at 0 returns at once, so the wrap of the
    // unsigned value is never used.
    for (const QT::MetadataItem& i : items)
        if (i.key == key && nth-- == 0) return &i;
    return nullptr;
}

}  // namespace

// The decoders run while the table is being built, and the loop afterwards only compares. Each
// case checks the text and also the flag, since a caller needs to tell a U+FFFD put in by the
// decoder from one that stood in the input.
TEST(MetadataText, EveryDecoderGivesValidUtf8AndSaysWhatItReplaced) {
    struct Case {
        const char* name;
        QT::DecodedText got;
        std::string text;
        bool replaced;
    };
    const std::string sjis = "\x93\xfa\x96\x7b";  // "日本" in Shift JIS
    // The replacement count is part of the contract: the overlong pair gives two U+FFFD and the
    // three-byte surrogate gives three, one for each byte. The UTF-16 pair D83D DE00 joins to
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Without a byte order mark the units are read
    // big-endian, and a single byte left at the end becomes one U+FFFD.
    const Case cases[] = {
        {"mac roman e-acute", QT::DecodeMacText(Span(std::string("Caf\x8e")), 0), "Caf\xC3\xA9", false},
        {"mac roman copyright", QT::DecodeMacText(Span(std::string("\xA9 2026")), 0), "\xC2\xA9 2026", false},
        {"mac roman euro", QT::DecodeMacText(Span(std::string("\xDB")), 2), "\xE2\x82\xAC", false},
        {"mac japanese", QT::DecodeMacText(Span(sjis), 11), "\xE6\x97\xA5\xE6\x9C\xAC", false},
        {"mac hebrew (no decoder): ascii kept", QT::DecodeMacText(Span(std::string("ab\xE0")), 10), "ab\xEF\xBF\xBD",
         true},
        {"utf-8 kept", QT::DecodeUtf8(Span(std::string("Caf\xC3\xA9"))), "Caf\xC3\xA9", false},
        {"utf-8 stray byte", QT::DecodeUtf8(Span(std::string("Caf\x8e"))), "Caf\xEF\xBF\xBD", true},
        {"utf-8 overlong", QT::DecodeUtf8(Span(std::string("\xC0\xAF"))), "\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"utf-8 surrogate", QT::DecodeUtf8(Span(std::string("\xED\xA0\x80"))), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         true},
        {"utf-8 real U+FFFD is no replacement", QT::DecodeUtf8(Span(std::string("\xEF\xBF\xBD"))), "\xEF\xBF\xBD",
         false},
        {"utf-8 trailing zeros dropped", QT::DecodeUtf8(Span(Bytes{'a', 0, 0})), "a", false},
        {"utf-16 bom pair", QT::DecodeUtf16(Span(Bytes{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00})), "\xF0\x9F\x98\x80",
         false},
        {"utf-16 little-endian bom", QT::DecodeUtf16(Span(Bytes{0xFF, 0xFE, 'h', 0, 'i', 0})), "hi", false},
        {"utf-16 lone high surrogate", QT::DecodeUtf16(Span(Bytes{0xD8, 0x3D, 0x00, 'x'})), "\xEF\xBF\xBDx", true},
        {"utf-16 lone low surrogate", QT::DecodeUtf16(Span(Bytes{0xDC, 0x00})), "\xEF\xBF\xBD", true},
        {"utf-16 odd byte", QT::DecodeUtf16(Span(Bytes{0x00, 'a', 'b'})), "a\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.text, c.text);
        EXPECT_EQ(c.got.replaced, c.replaced);
        // Checks the validator as well as the decoder: the expected strings above are written by
        // hand, and IsValidUtf8 has to accept each of them.
        EXPECT_TRUE(Utf8(c.got.text));
    }
}

// Covers the small text conversions that the metadata walk relies on: ISO 6709 places, seconds
// since 1904 and packed language codes. Input that can't be read gives a refusal or an empty
// string.
TEST(MetadataText, Iso6709AndDates) {
    struct Case {
        const char* text;
        bool ok;
        double lat, lon;
        bool hasAlt;
        double alt;
    };
    // The number of digits before the point picks the notation. "+4043.5" is 40 degrees and 43.5
    // minutes, 40 + 43.5 / 60 = 40.725, and "+404330" is the same latitude as 40 + 43 / 60 + 30 /
    // 3600. Both signs are required, because they separate the fields; a missing longitude, 60
    // minutes, a latitude over 90 or a longitude over 180 is refused. An altitude is optional and
    // may be followed by a CRS name.
    const Case cases[] = {
        {"+37.3349-122.0090/", true, 37.3349, -122.009, false, 0},
        {"+37.3349-122.0090+010.000/", true, 37.3349, -122.009, true, 10},
        {"-33.8688+151.2093-005.5CRSWGS_84/", true, -33.8688, 151.2093, true, -5.5},
        {"+4043.5-07400.5/", true, 40.725, -74.008333, false, 0},  // DDMM.M
        {"+404330-0740030/", true, 40.725, -74.008333, false, 0},  // DDMMSS
        {"+91.0000+000.0000/", false, 0, 0, false, 0},             // past the pole
        {"+40.7-190.0/", false, 0, 0, false, 0},
        {"40.7,-74.0", false, 0, 0, false, 0},
        {"+40.7", false, 0, 0, false, 0},
        {"+4060.0-07400.0/", false, 0, 0, false, 0},  // 60 minutes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QT::GeoLocation place;
        ASSERT_EQ(QT::ParseIso6709(c.text, place), c.ok);
        // After a refusal the location is not looked at, so these cases promise nothing about what
        // it then holds.
        if (!c.ok) continue;
        // The expected -74.008333 is rounded to six places, so the tolerance has to be wider than
        // that rounding.
        EXPECT_NEAR(place.latitude, c.lat, 1e-5);
        EXPECT_NEAR(place.longitude, c.lon, 1e-5);
        EXPECT_EQ(place.hasAltitude, c.hasAlt);
        // Also compared when there is no altitude: the value must then be 0, with hasAltitude
        // telling a missing altitude from one at sea level.
        EXPECT_NEAR(place.altitude, c.alt, 1e-9);
    }
    // Zero is the usual way to leave the time unset, so it gives an empty string and not a date in
    // 1904.
    EXPECT_EQ(QT::DateFrom1904(0), "");
    // From 1904 to 1970 there are 66 years with 17 leap days: 24107 days of 86400 seconds, which
    // is 2082844800.
    EXPECT_EQ(QT::DateFrom1904(2082844800), "1970-01-01T00:00:00Z");
    // This value is above 2^31, so it would turn negative if it passed through a signed 32-bit
    // integer. Less the 1970 offset it is 1799071200 seconds.
    EXPECT_EQ(QT::DateFrom1904(3881916000ull), "2027-01-04T14:00:00Z");
    EXPECT_EQ(QT::PackedLanguage(Packed("eng")), "eng");
    // Neither value packs three letters: 0 has three fields of 0 and 0x7FFF three of 31, while
    // letters use 1 to 26.
    EXPECT_EQ(QT::PackedLanguage(0), "");
    EXPECT_EQ(QT::PackedLanguage(0x7FFF), "");
}

// One movie with every kind of item the walk knows, at movie and track level.
class MetadataMovie : public ::testing::Test {
protected:
    // Builds the atoms from the inside out, parses the finished file and collects the movie's
    // items once for the tests. The ASSERT lines matter here: after a fatal failure in SetUp,
    // GoogleTest does not run the test body, so no test works on a movie that did not parse.
    void SetUp() override {
        // The entry count comes first, and an entry's place in the list is its number, counted
        // from 1. The ilst below refers to these numbers, so reordering the keys changes which
        // value belongs to which name.
        const Bytes keys = FullAtom(
            "keys", 0, 0,
            Cat({W().u32(5), Atom("mdta", Str("com.apple.quicktime.make")),
                 Atom("mdta", Str("com.apple.quicktime.model")),
                 Atom("mdta", Str("com.apple.quicktime.location.ISO6709")),
                 Atom("mdta", Str("com.apple.quicktime.creationdate")), Atom("mdta", Str("com.example.rating"))}));
        // In an mdta ilst the four bytes that normally hold an atom's type hold the key number.
        // The header is therefore written by hand, and the 8 added to the size is the size and
        // number fields themselves.
        auto keyItem = [](uint32_t index, const Bytes& data) {
            W w;
            w.u32(static_cast<uint32_t>(data.size() + 8)).u32(index).bytes(data);
            return Bytes(w);
        };
        // Types 23 and 21 carry a 32-bit float and a signed integer, here two bytes long: 0xFFFE
        // must come out as -2 and not 65534. Number 9 points past the five keys on purpose; the
        // item must still be listed, under a substitute name.
        const Bytes ilst =
            Atom("ilst", Cat({keyItem(1, Data(1, Str("Acme"))), keyItem(2, Data(1, Str("Phone 9"))),
                              keyItem(3, Data(1, Str("+37.3349-122.0090+010.000/"))),
                              keyItem(4, Data(1, Str("2026-12-23T10:00:00+0100"))),
                              keyItem(5, Data(23, W().u32(0x40490FDB))), keyItem(9, Data(21, W().u16(0xFFFE)))}));
        // This meta is a plain atom, whereas the iTunes one below is a full atom with version and
        // flags in front of its children. The walk has to find the hdlr in both layouts, and the
        // handler type tells numbered keys from four-character names.
        const Bytes mdtaMeta =
            Atom("meta", Cat({FullAtom("hdlr", 0, 0, W().u32(0).fourcc("mdta").zeros(13)), keys, ilst}));
        // The "\xA9" literals are split before ART because a hex escape takes in every hex digit
        // that follows, and A is one. "\xA9nam" can stay whole because n is not a hex digit. The
        // "----" item takes its name from its mean and name children, each with four bytes of
        // version and flags before the text.
        const Bytes itunes =
            FullAtom("meta", 0, 0,
                     Cat({FullAtom("hdlr", 0, 0, W().u32(0).fourcc("mdir").zeros(13)),
                          Atom("ilst", Cat({Atom("\xA9"
                                                 "ART",
                                                 Data(1, Str("Artist"))),
                                            Atom("trkn", Data(0, W().u16(0).u16(3).u16(9).u16(0))),
                                            Atom("covr", Data(13, W().u8(0xFF).u8(0xD8).u8(0xFF))),
                                            Atom("----", Cat({Atom("mean", W().u32(0).str("com.apple.iTunes")),
                                                              Atom("name", W().u32(0).str("iTunSMPB")),
                                                              Data(1, Str(" 00000000"))}))}))}));
        // Longitude is stored before latitude. Of the two zero bytes after "Home", the first ends
        // the string and the second is the role. The 16.16 conversion cuts off the fraction, an
        // error below 1 / 65536, so the test compares with 1e-4.
        const Bytes loci = FullAtom("loci", 0, 0,
                                    W().u16(Packed("eng"))
                                        .str("Home")
                                        .u8(0)
                                        .u8(0)
                                        .i32(static_cast<int32_t>(-122.009 * 65536))
                                        .i32(static_cast<int32_t>(37.3349 * 65536))
                                        .i32(10 << 16)
                                        .str("earth")
                                        .u8(0)
                                        .str("notes")
                                        .u8(0));
        // Udta is given a type and a payload for each entry, so loci and meta, which were built as
        // whole atoms, lose their first 8 bytes here. The order of entries matters as well: the C
        // test expects the first name to be item 0.
        const Bytes udta = Udta({
            {"\xA9nam", Cat({QtText(0, "Caf\x8e"), QtText(Packed("fra"), "Caf\xC3\xA9 FR")})},
            {"\xA9"
             "cpy",
             QtText(0, "\xA9 2026 Acme")},
            {"\xA9"
             "day",
             QtText(Packed("eng"), "2026")},
            {"\xA9xyz", QtText(Packed("eng"), "+48.8584+002.2945/")},
            {"\xA9"
             "bad",
             QtText(Packed("eng"), "bad \xFF byte")},
            {"titl", ThreeGpp("3GPP title")},
            {"yrrc", W().u32(0).u16(2025)},
            {"loci", Bytes(loci.begin() + 8, loci.end())},
            {"XMP_", Str("<x:xmpmeta/>")},
            {"meta", Bytes(itunes.begin() + 8, itunes.end())},
            {"Xtra", Bytes{1, 2, 3}},
        });
        // The track gets a quarter turn and a name of its own, so that a mix-up between movie and
        // track metadata would show.
        TrackParts parts;
        parts.tkhd = TkhdMatrix(0, 0x10000, -0x10000, 0);
        parts.afterStbl = Udta({{"\xA9nam", QtText(Packed("eng"), "video")}});
        const Bytes trak = Trak(parts);
        // The trak stands before the movie's udta, so a track walk that ran past the end of its
        // own atom would pick up the movie's items.
        mMoov = Atom("moov", Cat({Mvhd(600, 1200), trak, udta, mdtaMeta}));
        mFile = MovieFile(mMoov);
        mParsed = ParseBytes(mFile);
        ASSERT_EQ(mParsed.result, QT::kSuccess);
        mFacts = QT::QTMovieFactsRef(mParsed.movie);
        ASSERT_TRUE(mFacts);
        ASSERT_EQ(mFacts->GetMetadata(mItems), QT::kSuccess);
    }

    // The items hold pointers to value bytes, so the file, the parse result and the facts are kept
    // as members for the whole test. Members are destroyed in reverse order, items first and the
    // bytes last. mMoov also gives the size that item offsets are checked against.
    Bytes mMoov, mFile;
    ParseResult mParsed;
    QT::QTMovieFactsRef mFacts;
    QT::MetadataItemList mItems;
};

// Checks each kind of item by its key, its path and its typed value. Type codes are turned into
// UTF-8 too: the byte 0xA9 appears as C2 A9 in keys and paths.
TEST_F(MetadataMovie, ItemsCarryKeyPathKindAndValidText) {
    for (const QT::MetadataItem& i : mItems) {
        SCOPED_TRACE(i.path);
        EXPECT_TRUE(Utf8(i.key) && Utf8(i.path) && Utf8(i.text));
    }
    // Two strings of one QuickTime item, each with its language; the
    // Macintosh one (language 0, Mac Roman) converted.
    const QT::MetadataItem* mac = Find(mItems, "\xC2\xA9nam");
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(mac->text, "Caf\xC3\xA9");
    EXPECT_EQ(mac->macLanguage, 0);
    EXPECT_EQ(mac->encoding, "mac-roman");
    EXPECT_EQ(mac->path, "moov/udta/\xC2\xA9nam");
    // The second string of the same atom has the same key, so it can only be reached with nth = 1.
    // Its packed language marks it as UTF-8, and its bytes come through unchanged.
    const QT::MetadataItem* fr = Find(mItems, "\xC2\xA9nam", 1);
    ASSERT_NE(fr, nullptr);
    EXPECT_EQ(fr->text, "Caf\xC3\xA9 FR");
    EXPECT_EQ(fr->language, "fra");
    EXPECT_EQ(Find(mItems,
                   "\xC2\xA9"
                   "cpy")
                  ->text,
              "\xC2\xA9 2026 Acme");
    // A packed language rules out Mac Roman, so the byte 0xFF is a damaged UTF-8 sequence here and
    // is replaced. In an item with language 0 it would have been converted to a character.
    const QT::MetadataItem* bad = Find(mItems,
                                       "\xC2\xA9"
                                       "bad");
    EXPECT_EQ(bad->text, "bad \xEF\xBF\xBD byte");
    EXPECT_TRUE(bad->textReplaced);

    const QT::MetadataItem* xyz = Find(mItems, "\xC2\xA9xyz");
    // The kind is checked before the location is read, because the location fields have a meaning
    // only for this kind. The text stays as it was written, next to the parsed coordinates.
    ASSERT_EQ(xyz->kind, QT::MetadataKind::kLocation);
    EXPECT_NEAR(xyz->location.latitude, 48.8584, 1e-9);
    EXPECT_EQ(xyz->text, "+48.8584+002.2945/");

    EXPECT_EQ(Find(mItems, "titl")->text, "3GPP title");
    EXPECT_EQ(Find(mItems, "titl")->language, "eng");
    EXPECT_EQ(Find(mItems, "yrrc")->integer, 2025);
    const QT::MetadataItem* loci = Find(mItems, "loci");
    ASSERT_EQ(loci->kind, QT::MetadataKind::kLocation);
    EXPECT_EQ(loci->location.name, "Home");
    EXPECT_EQ(loci->location.body, "earth");
    EXPECT_EQ(loci->location.notes, "notes");
    EXPECT_EQ(loci->location.role, 0);
    EXPECT_NEAR(loci->location.longitude, -122.009, 1e-4);
    EXPECT_NEAR(loci->location.altitude, 10, 1e-9);

    const QT::MetadataItem* xmp = Find(mItems, "XMP_");
    EXPECT_EQ(xmp->kind, QT::MetadataKind::kXmp);
    // The data is a pointer with a size and not a terminated string, so the length has to be
    // passed along.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmp->data), xmp->size), "<x:xmpmeta/>");
    // No rule matches this type, so its bytes are handed out uninterpreted; the item is still
    // listed.
    EXPECT_EQ(Find(mItems, "Xtra")->kind, QT::MetadataKind::kBinary);

    // iTunes ilst inside udta/meta.
    const QT::MetadataItem* art = Find(mItems,
                                       "\xC2\xA9"
                                       "ART");
    EXPECT_EQ(art->path,
              "moov/udta/meta/ilst/\xC2\xA9"
              "ART");
    EXPECT_EQ(art->text, "Artist");
    // The pair is read from the second and third 16-bit words of the value: 3 becomes integer and
    // 9 becomes total.
    const QT::MetadataItem* trkn = Find(mItems, "trkn");
    EXPECT_EQ(trkn->kind, QT::MetadataKind::kPair);
    EXPECT_EQ(trkn->integer, 3);
    EXPECT_EQ(trkn->total, 9);
    EXPECT_EQ(Find(mItems, "covr")->kind, QT::MetadataKind::kJpeg);
    EXPECT_EQ(Find(mItems, "covr")->size, 3u);
    // The key joins the fixed "----" with the mean and name strings by colons, which keeps
    // freeform items from different writers apart. The leading blank of the value has to survive.
    EXPECT_EQ(Find(mItems, "----:com.apple.iTunes:iTunSMPB")->text, " 00000000");

    // mdta keys resolved by index, typed values, an index past the keys.
    const QT::MetadataItem* make = Find(mItems, "com.apple.quicktime.make");
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->text, "Acme");
    EXPECT_EQ(make->keyNamespace, QT::MakeFourCC("mdta"));
    EXPECT_EQ(make->path, "moov/meta/ilst/com.apple.quicktime.make");
    EXPECT_EQ(make->dataType, 1u);
    // The bits 0x40490FDB are the float nearest to pi, so the comparison allows for single
    // precision.
    const QT::MetadataItem* rating = Find(mItems, "com.example.rating");
    EXPECT_EQ(rating->kind, QT::MetadataKind::kFloat);
    EXPECT_NEAR(rating->number, 3.14159, 1e-5);
    // With no key to name it, the item is called after its number, and its value is decoded as
    // usual.
    const QT::MetadataItem* past = Find(mItems, "key#9");
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past->kind, QT::MetadataKind::kInteger);
    EXPECT_EQ(past->integer, -2);
    // Views lie in the moov bytes.
    for (const QT::MetadataItem& i : mItems) EXPECT_LE(i.moovOffset + i.size, mMoov.size());
}

// The fixture holds several answers to the same question, so each expectation also fixes which
// source wins: the name over the 3GPP title, the creation date key over the plain "2026", and the
// mdta place over the other two.
TEST_F(MetadataMovie, ConvenienceAnswersPreferThePhoneKeys) {
    std::string title, make, model, date;
    ASSERT_EQ(mFacts->GetTitle(title), QT::kSuccess);
    EXPECT_EQ(title, "Caf\xC3\xA9");
    ASSERT_EQ(mFacts->GetMakeModel(make, model), QT::kSuccess);
    EXPECT_EQ(make, "Acme");
    EXPECT_EQ(model, "Phone 9");
    ASSERT_EQ(mFacts->GetCreationDate(date), QT::kSuccess);
    EXPECT_EQ(date, "2026-12-23T10:00:00+0100");
    QT::GeoLocation place;
    ASSERT_EQ(mFacts->GetLocation(place), QT::kSuccess);
    // The narrow tolerance shows the source. The loci latitude was cut to 16.16 and is about 1e-7
    // off, so it would fail here, and the udta place is at 48.8584.
    EXPECT_NEAR(place.latitude, 37.3349, 1e-9);
    EXPECT_NEAR(place.altitude, 10, 1e-9);
}

// Asks the track for its own answers. The path names the track by its index, and the quarter turn
// swaps the 320x240 picture to 240x320.
TEST_F(MetadataMovie, TrackItemsAndGeometry) {
    auto track = mParsed.movie->GetTrack(0);
    QT::QTTrackFactsRef facts(track);
    ASSERT_TRUE(facts);
    QT::MetadataItemList items;
    ASSERT_EQ(facts->GetMetadata(items), QT::kSuccess);
    // Only the trak's own udta, not the movie's that follows it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, "moov/trak[0]/udta/\xC2\xA9nam");
    EXPECT_EQ(items[0].text, "video");
    QT::TrackGeometry g;
    ASSERT_EQ(facts->GetGeometry(g), QT::kSuccess);
    EXPECT_EQ(g.rotation, 90);
    EXPECT_FALSE(g.mirrored);
    EXPECT_FALSE(g.identity);
    EXPECT_EQ(g.displayWidth, 240);
    EXPECT_EQ(g.displayHeight, 320);
}

// Runs the same file through the C functions and compares with what the C++ fixture found. It also
// pins the buffer rules and the lifetime of a metadata list.
TEST_F(MetadataMovie, CInterfaceHandsOutTheSameDecodedText) {
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(mFile.data(), mFile.size(), &movie), MOOVEX_OK);
    moovex_metadata* list = nullptr;
    ASSERT_EQ(moovex_movie_metadata(movie, &list), MOOVEX_OK);
    ASSERT_EQ(moovex_metadata_count(list), mItems.size());
    moovex_metadata_item item;
    ASSERT_EQ(moovex_metadata_get(list, 0, &item), MOOVEX_OK);
    EXPECT_STREQ(item.key, "\xC2\xA9nam");
    EXPECT_STREQ(item.text, "Caf\xC3\xA9");
    EXPECT_EQ(item.kind, static_cast<uint32_t>(MOOVEX_METADATA_TEXT));
    EXPECT_EQ(item.mac_language, 0);
    // The count itself is the first index out of range, and it gives an argument error.
    EXPECT_EQ(moovex_metadata_get(list, mItems.size(), &item), MOOVEX_ERR_ARGUMENT);
    // Six bytes is the exact fit: the title has four characters but five bytes in UTF-8, plus the
    // terminating zero.
    char title[6];
    size_t length = 0;
    EXPECT_EQ(moovex_movie_title(movie, title, sizeof title, &length), MOOVEX_OK);
    EXPECT_STREQ(title, "Caf\xC3\xA9");
    // Even when the buffer is too small the length is set, to 5 without the terminator. A caller
    // can thus allocate length + 1 bytes and ask again.
    EXPECT_EQ(moovex_movie_title(movie, title, 4, &length), MOOVEX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 5u);
    moovex_location place;
    ASSERT_EQ(moovex_movie_location(movie, &place), MOOVEX_OK);
    EXPECT_NEAR(place.longitude, -122.009, 1e-9);
    moovex_movie_free(movie);  // the list keeps the parsed bytes alive
    bool sawXmp = false;
    for (uint64_t i = 0; i < moovex_metadata_count(list); ++i) {
        ASSERT_EQ(moovex_metadata_get(list, i, &item), MOOVEX_OK);
        if (std::strcmp(item.key, "XMP_") != 0) continue;
        sawXmp = true;
        // Leaving the loop here keeps item filled with the XMP_ entry, which is read below. One
        // more turn would overwrite it.
        break;
    }
    ASSERT_TRUE(sawXmp);
    // Reads the value through the pointer after the movie handle is gone, and must happen before
    // the list is freed in the next line.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data), item.size), "<x:xmpmeta/>");
    moovex_metadata_free(list);
}

// A matrix is reported as a rotation, a mirror flag and a scale flag, so each case has to be split
// in one agreed way.
TEST(TrackGeometry, MatrixAsRotationAndMirror) {
    struct Case {
        int32_t a, b, c, d;
        double rotation;
        bool mirrored, scaled;
    };
    constexpr int32_t k1 = 0x10000;
    // A negative determinant a * d - b * c means the picture is mirrored. A flip from left to
    // right counts as rotation 0 with a mirror, so the upside-down flip comes out as the same
    // mirror plus 180 degrees. 46341 / 65536 is 0.70711, which makes the axes very slightly longer
    // than 1; the scale test has to allow for that rounding.
    const Case cases[] = {
        {k1, 0, 0, k1, 0, false, false},        {0, k1, -k1, 0, 90, false, false},
        {-k1, 0, 0, -k1, 180, false, false},    {0, -k1, k1, 0, 270, false, false},
        {-k1, 0, 0, k1, 0, true, false},    // flipped left to right
        {k1, 0, 0, -k1, 180, true, false},  // flipped upside down: a flip and a half turn
        {2 * k1, 0, 0, 2 * k1, 0, false, true}, {46341, 46341, -46341, 46341, 45, false, false},  // 0.7071: 45 degrees
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        const Bytes tkhd = TkhdMatrix(c.a, c.b, c.c, c.d);
        QT::TrackGeometry g;
        // Hands over just the matrix: nine 32-bit values, 36 bytes, from byte 48 of the atom.
        QT::DecodeMatrix(QT::ByteSpan(tkhd.data() + 48, 36), g);
        EXPECT_NEAR(g.rotation, c.rotation, 1e-3);
        EXPECT_EQ(g.mirrored, c.mirrored);
        EXPECT_EQ(g.scaled, c.scaled);
        // The expected value is worked out from the four inputs, so only the first case is an
        // identity. The other five matrix values come from Tkhd in each case.
        EXPECT_EQ(g.identity, c.a == k1 && c.b == 0 && c.c == 0 && c.d == k1);
    }
}

TEST(TrackGeometry, DisplaySizeFromCleanApertureAndPixelAspect) {
    // 720x480 anamorphic: clean aperture 704x480, pixels 40:33, turned 270.
    const Bytes clap = Atom("clap", W().u32(704).u32(1).u32(480).u32(1).u32(0).u32(1).u32(0).u32(1));
    const Bytes pasp = Atom("pasp", W().u32(40).u32(33));
    TrackParts parts;
    // The track size of 853 is what a writer would round to. The exact width is 704 * 40 / 33 =
    // 853.33, so the expectations below can tell a size computed from the sample description from
    // one copied out of the track header.
    parts.tkhd = TkhdMatrix(0, -0x10000, 0x10000, 0, 853, 480);
    // Entry 0 of the sample table atoms is the sample description. The aperture and the pixel
    // aspect go inside it as extra atoms.
    parts.stbl[0] = Stsd({VideoDescription("avc1", 720, 480, Cat({clap, pasp}))});
    ParseResult parsed = ParseMoov(Moov({Trak(parts)}));
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::QTTrackFactsRef facts(parsed.movie->GetTrack(0));
    QT::TrackGeometry g;
    ASSERT_EQ(facts->GetGeometry(g), QT::kSuccess);
    EXPECT_EQ(g.codedWidth, 720);
    EXPECT_EQ(g.cleanWidth, 704);
    EXPECT_EQ(g.pixelAspect[0], 40u);
    EXPECT_EQ(g.rotation, 270);
    // The turn by 270 degrees is applied last: the clean height of 480 becomes the width, and the
    // stretched width of 853.33 becomes the height.
    EXPECT_NEAR(g.displayWidth, 480, 1e-9);
    EXPECT_NEAR(g.displayHeight, 704.0 * 40 / 33, 1e-9);
    EXPECT_EQ(g.trackWidth, 853);
}

TEST(CodecConfig, AudioSpecificConfigs) {
    struct Case {
        const char* name;
        Bytes asc;
        int32_t aot;
        uint32_t rate, outputRate;
        int32_t channels, outputChannels;
        bool sbr, ps;
    };
    // The rate and channels are those of the core stream, the output values those after decoding:
    // SBR doubles 24000 to 48000, and PS makes two channels out of one. When the extension is only
    // signalled after a plain configuration, the object type stays 2, so sbr and ps are what a
    // caller must look at, not the type alone.
    const Case cases[] = {
        {"LC 48k mono", {0x11, 0x88}, 2, 48000, 48000, 1, 1, false, false},
        {"LC 44.1k stereo", {0x12, 0x10}, 2, 44100, 44100, 2, 2, false, false},
        {"LC 5.1", {0x11, 0xB0}, 2, 48000, 48000, 6, 6, false, false},
        {"HE explicit", {0x2B, 0x11, 0x88, 0x00}, 5, 24000, 48000, 2, 2, true, false},
        {"HE v2 explicit", {0xEB, 0x09, 0x88, 0x00}, 29, 24000, 48000, 1, 2, true, true},
        // LC 24k mono, then the backward-compatible SBR and PS extension.
        {"HE v2 implicit", {0x13, 0x08, 0x56, 0xE5, 0x9D, 0x48, 0x80}, 2, 24000, 48000, 1, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QT::CodecParameters p;
        ASSERT_TRUE(QT::ParseAudioSpecificConfig(Span(c.asc), p));
        EXPECT_EQ(p.audioObjectType, c.aot);
        EXPECT_EQ(p.sampleRate, c.rate);
        EXPECT_EQ(p.outputSampleRate, c.outputRate);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.outputChannels, c.outputChannels);
        EXPECT_EQ(p.sbr, c.sbr);
        EXPECT_EQ(p.ps, c.ps);
    }
}

// Exp-Golomb fields reach 2^32 - 2. A High profile SPS whose bit depths
// are 2^31 - 1 (31 leading zeros) is refused, its depths never wrapped into
// a plausible value (or, in 32 bits, an overflow).
TEST(CodecConfig, AnSpsWithOutOfRangeBitDepthsIsRefused) {
    // The SPS is collected bit by bit, since most of its fields do not end on byte boundaries, and
    // is packed into bytes at the end.
    std::vector<bool> bits;
    // Writes the lowest inCount bits of the value, highest first. A count of 0 writes nothing,
    // which ue relies on for the value 0.
    auto put = [&](uint64_t inValue, int inCount) {
        for (int i = inCount - 1; i >= 0; --i) bits.push_back(((inValue >> i) & 1) != 0);
    };
    // Writes value + 1 in binary, preceded by as many zeros as it has bits after the first. For 19
    // that is 20 = 10100, so four zeros and then five bits. The value 0 is a single 1 bit, and
    // 0x7FFFFFFF takes 31 zeros and 32 bits.
    auto ue = [&](uint64_t inValue) {
        const uint64_t code = inValue + 1;
        int width = 0;
        while ((code >> width) > 1) ++width;
        put(0, width);
        put(code, width + 1);
    };
    // From here the order of the calls is the syntax of the SPS. The chroma format and bit depths
    // are present only because the profile is High, so changing the profile would shift every
    // field after them.
    put(0x67, 8);  // nal_unit_type 7
    put(100, 8);   // profile_idc: High
    put(0, 8);
    put(13, 8);
    ue(0);            // seq_parameter_set_id
    ue(1);            // chroma_format_idc: 4:2:0
    // The depth is this field plus 8, which no longer fits a signed 32-bit integer. The other
    // fields describe an ordinary 320x240 stream, so the depths are what the refusal is about.
    ue(0x7FFFFFFFu);  // bit_depth_luma_minus8
    ue(0x7FFFFFFFu);  // bit_depth_chroma_minus8
    put(0, 2);        // no bypass, no scaling matrices
    ue(0);            // log2_max_frame_num_minus4
    ue(2);            // pic_order_cnt_type 2
    ue(1);            // max_num_ref_frames
    put(0, 1);
    // Sizes are stored in macroblocks of 16 pixels, less one: (19 + 1) * 16 = 320, and (14 + 1) *
    // 16 = 240 below.
    ue(19);          // 320 wide
    ue(14);          // 240 high
    put(0b1100, 4);  // frame_mbs_only, direct_8x8_inference, no cropping, no VUI
    put(1, 1);       // stop bit
    // Rounds up to whole bytes. The bytes start at zero, so only set bits need writing, and the
    // unused end of the last byte stays zero after the stop bit.
    Bytes nal((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) nal[i / 8] = static_cast<uint8_t>(nal[i / 8] | (0x80 >> (i % 8)));
    QT::CodecParameters p;
    EXPECT_FALSE(QT::ParseAvcSps(Span(nal), p));
    // Compared with a fresh object, not with a number, so the check still holds if the defaults
    // change. A refused SPS must leave the depths untouched.
    EXPECT_EQ(p.bitDepthLuma, QT::CodecParameters{}.bitDepthLuma);
    EXPECT_EQ(p.bitDepthChroma, QT::CodecParameters{}.bitDepthChroma);
}

// Each parser reads only its atom: every cut of a good configuration gives
// a damaged, partial answer and never reads past the cut (ASan watches the
// heap copies made here).
TEST(CodecConfig, EveryCutOfAConfigurationAtomIsBounded) {
    // avcC of an ffmpeg libx264 High 4:2:0 320x240 stream, its SPS with a VUI.
    const Bytes avcC = {0x01, 0x64, 0x00, 0x0D, 0xFF, 0xE1, 0x00, 0x19, 0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9, 0x41, 0x41,
                        0xFB, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xF1, 0x42, 0x99,
                        0x60, 0x01, 0x00, 0x06, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0xFD, 0xF8, 0xF8, 0x00};
    // esds of ffmpeg's AAC encoder, mono 48 kHz, descriptor sizes in four bytes.
    const Bytes esds = {0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x80, 0x80, 0x25, 0x00, 0x01, 0x00, 0x04, 0x80, 0x80, 0x80,
                        0x17, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1B, 0x63, 0x00, 0x01, 0x1B, 0x63, 0x05, 0x80,
                        0x80, 0x80, 0x05, 0x11, 0x88, 0x56, 0xE5, 0x00, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};
    // The uncut configurations go first: they must decode without damage, otherwise the cuts below
    // would show nothing about where a parser stops.
    QT::CodecParameters whole;
    QT::ParseAvcC(Span(avcC), whole);
    EXPECT_FALSE(whole.damaged);
    EXPECT_EQ(whole.profile, 100);
    EXPECT_EQ(whole.levelName, "1.3");
    EXPECT_EQ(whole.codedWidth, 320);
    EXPECT_EQ(whole.codedHeight, 240);
    EXPECT_EQ(whole.chromaFormatName, "4:2:0");
    QT::CodecParameters audio;
    QT::ParseEsds(Span(esds), audio);
    EXPECT_FALSE(audio.damaged);
    EXPECT_EQ(audio.codecString, "mp4a.40.2");
    EXPECT_EQ(audio.channels, 1);
    EXPECT_EQ(audio.maxBitrate, 72547u);
    EXPECT_FALSE(audio.sbr);  // an extension that says: no SBR

    using Parser = void (*)(QT::ByteSpan, QT::CodecParameters&);
    // Pairs each parser with input of its own format. Several inputs are mere filler, so the loop
    // expects no particular values from them.
    const std::pair<Parser, Bytes> parsers[] = {
        {QT::ParseAvcC, avcC},
        {QT::ParseEsds, esds},
        {QT::ParseHvcC, Bytes(23, 0xFF)},
        {QT::ParseAv1C, {0x81, 0x04, 0x0C, 0x00}},
        {QT::ParseVpcC, {1, 0, 0, 0, 0, 10, 0x80, 1, 1, 1, 0, 0}},
        {QT::ParseColr, {'n', 'c', 'l', 'x', 0, 9, 0, 16, 0, 9, 0x80}},
        {QT::ParseMdcv, Bytes(24, 0x10)},
        {QT::ParseClli, {0x03, 0xE8, 0x01, 0x90}},
        {QT::ParseBtrt, Bytes(12, 1)},
        {QT::ParseDOps, {0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0, 0, 0}},
        {QT::ParseDfLa, Cat({Bytes{0, 0, 0, 0, 0x80, 0, 0, 34}, Bytes(34, 0x11)})},
        {QT::ParseDac3, {0x10, 0x3D, 0xC0}},
        {QT::ParseDec3, {0x06, 0x00, 0x20, 0x0F, 0x00}},
        {QT::ParseAlac, Bytes(28, 2)},
    };
    for (const auto& [parse, bytes] : parsers) {
        // Runs over each length from 0 up to one byte short of the whole, so a length field can be
        // cut in two as well as separated from its content.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            const std::vector<uint8_t> copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            auto* heap = new uint8_t[cut + 1];  // exactly the cut bytes, for ASan
            // An empty vector may return a null pointer, and memcpy must not be given null even
            // for zero bytes.
            if (cut) std::memcpy(heap, copy.data(), cut);
            // A new object for each cut, so that nothing decoded from another length can hide a
            // missing value.
            QT::CodecParameters p;
            parse(QT::ByteSpan(heap, cut), p);
            // The names may be partial or empty after a cut, but they go into JSON and must be
            // valid UTF-8 at each length.
            EXPECT_TRUE(Utf8(p.codecString) && Utf8(p.profileName) && Utf8(p.levelName));
            delete[] heap;
        }
    }
    // av1C of libaom, 320x240 4:2:0 with a BT.2020 PQ colour description in
    // its sequence header OBU.
    const Bytes av1C = {0x81, 0x00, 0x0C, 0x00, 0x0A, 0x0E, 0x00, 0x00, 0x00, 0x04,
                        0x3C, 0xFF, 0xBC, 0xDA, 0xF9, 0x10, 0x91, 0x00, 0x90, 0x40};
    QT::CodecParameters av1;
    QT::ParseAv1C(Span(av1C), av1);
    EXPECT_FALSE(av1.damaged);
    EXPECT_EQ(av1.codedWidth, 320);
    EXPECT_EQ(av1.codedHeight, 240);
    // The source names the atom that the colour came from. There is no colr atom here, so it is
    // the configuration itself and not "nclx".
    EXPECT_EQ(av1.colour.source, QT::MakeFourCC("av1C"));
    EXPECT_EQ(av1.colour.transferName, "smpte2084");
    EXPECT_EQ(av1.colour.primariesName, "bt2020");
    EXPECT_EQ(av1.colour.fullRange, 0);
    for (size_t cut = 0; cut < av1C.size(); ++cut) {
        auto* heap = new uint8_t[cut + 1];
        if (cut) std::memcpy(heap, av1C.data(), cut);
        QT::CodecParameters p;
        QT::ParseAv1C(QT::ByteSpan(heap, cut), p);
        delete[] heap;
    }
    // Keeps the first 20 of the 46 bytes. A cut is reported by the damaged flag, and fields read
    // before it stay filled in, so callers should test the flag and not for an empty answer.
    QT::CodecParameters cut;
    QT::ParseAvcC(Span(Bytes(avcC.begin(), avcC.begin() + 20)), cut);
    EXPECT_TRUE(cut.damaged);
    EXPECT_EQ(cut.profile, 100);  // what came before the cut
}

// Puts the configuration atoms into a real sample description, reads them back through the track,
// and then asks the C interface for the same facts.
TEST(CodecConfig, DescriptionGetsItsCodecStringAndColour) {
    // The codec string is the three bytes after the version in hex: 4D, 40 and 1F give
    // avc1.4d401f. The atom holds no parameter sets, so the profile and the level, 0x1F = 31 for
    // 3.1, have to come from these bytes.
    const Bytes avcC = Atom("avcC", W().u8(1).u8(0x4D).u8(0x40).u8(0x1F).u8(0xFF).u8(0xE0).u8(0));
    const Bytes colr = Atom("colr", W().fourcc("nclx").u16(9).u16(16).u16(9).u8(0x80));
    // Chromaticities are in steps of 0.00002 and luminances in steps of 0.0001: 35400 * 0.00002 =
    // 0.708 for red x, 10000000 * 0.0001 = 1000 and 50 * 0.0001 = 0.005.
    const Bytes mdcv = Atom(
        "mdcv",
        W().u16(8500).u16(39850).u16(6550).u16(2300).u16(35400).u16(14600).u16(15635).u16(16450).u32(10000000).u32(50));
    const Bytes clli = Atom("clli", W().u16(1000).u16(400));
    // The three values are the buffer size, the maximum and the average bit rate. The two rates
    // differ, so the check below would notice a swap.
    const Bytes btrt = Atom("btrt", W().u32(0).u32(5000000).u32(2000000));
    TrackParts parts;
    parts.stbl[0] = Stsd({VideoDescription("avc1", 1920, 1080, Cat({avcC, colr, mdcv, clli, btrt}))});
    ParseResult parsed = ParseMoov(Moov({Trak(parts)}));
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::QTTrackFactsRef facts(parsed.movie->GetTrack(0));
    QT::CodecParameters p;
    ASSERT_EQ(facts->GetCodecParameters(0, p), QT::kSuccess);
    EXPECT_EQ(p.codecString, "avc1.4d401f");
    EXPECT_EQ(p.profileName, "Main");
    EXPECT_EQ(p.levelName, "3.1");
    EXPECT_EQ(p.colour.source, QT::MakeFourCC("nclx"));
    EXPECT_EQ(p.colour.primariesName, "bt2020");
    EXPECT_EQ(p.colour.transferName, "smpte2084");
    EXPECT_EQ(p.colour.matrixName, "bt2020nc");
    EXPECT_EQ(p.colour.fullRange, 1);
    ASSERT_TRUE(p.masteringDisplay.present);
    EXPECT_NEAR(p.masteringDisplay.red[0], 0.708, 1e-9);  // stored third: green, blue, red
    EXPECT_NEAR(p.masteringDisplay.green[1], 0.797, 1e-9);
    EXPECT_NEAR(p.masteringDisplay.maxLuminance, 1000, 1e-9);
    EXPECT_NEAR(p.masteringDisplay.minLuminance, 0.005, 1e-12);
    EXPECT_EQ(p.contentLightLevel.maxContentLightLevel, 1000u);
    EXPECT_EQ(p.maxBitrate, 5000000u);
    // There is one description, so index 1 is past the end. The C function answers the same
    // request with an argument error.
    EXPECT_EQ(facts->GetCodecParameters(1, p), QT::kPropertyNotFoundError);

    moovex_movie* movie = nullptr;
    const Bytes file = MovieFile(Moov({Trak(parts)}));
    ASSERT_EQ(moovex_open_memory(file.data(), file.size(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &track), MOOVEX_OK);
    moovex_codec_parameters c;
    ASSERT_EQ(moovex_track_codec_parameters(track, 0, &c), MOOVEX_OK);
    EXPECT_STREQ(c.codec_string, "avc1.4d401f");
    EXPECT_STREQ(c.transfer_name, "smpte2084");
    EXPECT_EQ(c.max_content_light_level, 1000u);
    EXPECT_EQ(moovex_track_codec_parameters(track, 1, &c), MOOVEX_ERR_ARGUMENT);
    moovex_track_statistics s;
    ASSERT_EQ(moovex_track_get_statistics(track, &s), MOOVEX_OK);
    EXPECT_EQ(s.sample_count, 2u);
    // Two samples of 100 bytes over 1200 units at 600 per second.
    EXPECT_DOUBLE_EQ(s.average_bit_rate, 800);
    EXPECT_DOUBLE_EQ(s.average_frame_rate, 1);
    EXPECT_TRUE(s.constant_frame_rate);
    // The longest distance between sync samples is 1, so each sample starts a group of its own.
    EXPECT_EQ(s.max_gop, 1u);
    moovex_track_geometry g;
    ASSERT_EQ(moovex_track_get_geometry(track, &g), MOOVEX_OK);
    EXPECT_TRUE(g.identity);
    EXPECT_EQ(g.display_width, 1920);
    moovex_movie_facts mf;
    ASSERT_EQ(moovex_movie_get_facts(movie, &mf), MOOVEX_OK);
    EXPECT_DOUBLE_EQ(mf.preferred_rate, 1);
    EXPECT_DOUBLE_EQ(mf.duration_seconds, 2);
    // The handles are freed in reverse order, the track before the movie it came from.
    moovex_track_free(track);
    moovex_movie_free(movie);
}

// One small track whose figures can be worked out by hand, with durations, sizes and sync samples
// all uneven, so a mix-up between the tables would change a result.
TEST(TrackStatistics, RatesGopAndVariableDurations) {
    TrackParts parts;
    // 6 frames: durations 1, 1, 2, 1, 1, 3 (the last not counted for the
    // constant rate); sync samples 1 and 4; sizes 10..60.
    parts.stbl = {Stsd({VideoDescription()}),
                  Stts({{2, 100}, {1, 200}, {2, 100}, {1, 300}}),
                  Stsc({{1, 6}}),
                  StszList({10, 20, 30, 40, 50, 60}),
                  Stco({1000}),
                  Stss({1, 4})};
    // The media duration matches the time table: 2 * 100 + 200 + 2 * 100 + 300 = 900 units at 600
    // per second, or 1.5 seconds.
    parts.mdhd = Mdhd(600, 900);
    ParseResult parsed = ParseMoov(Moov({Trak(parts)}));
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::QTTrackFactsRef facts(parsed.movie->GetTrack(0));
    QT::TrackStatistics s;
    ASSERT_EQ(facts->GetStatistics(s), QT::kSuccess);
    EXPECT_EQ(s.sampleCount, 6u);
    EXPECT_EQ(s.syncSampleCount, 2u);
    EXPECT_EQ(s.totalBytes, 210u);
    EXPECT_EQ(s.totalDuration, 900u);
    EXPECT_DOUBLE_EQ(s.durationSeconds, 1.5);
    // Sizes 10 to 60 add up to 210 bytes. That is 1680 bits over 1.5 seconds, or 1120 per second.
    EXPECT_DOUBLE_EQ(s.averageBitRate, 210 * 8 / 1.5);
    EXPECT_DOUBLE_EQ(s.averageFrameRate, 4);
    EXPECT_FALSE(s.constantFrameRate);
    // The longest duration is that of the last sample: it is left out when the rate is judged, but
    // not here.
    EXPECT_EQ(s.minSampleDuration, 100u);
    EXPECT_EQ(s.maxSampleDuration, 300u);
    // Samples 1 to 3 and 4 to 6 form the groups. The last one has no sync sample after it and is
    // closed by the end of the track.
    EXPECT_EQ(s.maxGop, 3u);
    // Samples 1..5 start in the first second (0..599): 150 bytes; the last in the second.
    EXPECT_DOUBLE_EQ(s.peakBitRate, 150 * 8);
}

// Every sample but the track's last counts for a constant rate: the last
// run is counted only when it holds more than the last sample.
TEST(TrackStatistics, ConstantRateLeavesOnlyTheLastSampleOut) {
    struct Case {
        const char* name;
        std::vector<SttsEntry> stts;
        bool constant;
    };
    // Runs are pairs of count and duration. In {4, 100}, {2, 300} the last run holds two samples,
    // so one of them still counts and breaks the constant rate. With {5, 100}, {1, 300} it holds
    // just the sample left out. An entry of 0 samples must not add its duration, and a lone sample
    // leaves nothing to differ.
    const Case cases[] = {
        {"one duration", {{6, 100}}, true},
        {"one sample", {{1, 100}}, true},
        {"the last sample longer", {{5, 100}, {1, 300}}, true},
        {"the last two samples longer", {{4, 100}, {2, 300}}, false},
        {"the first sample longer", {{1, 300}, {5, 100}}, false},
        {"one sample in the middle longer", {{2, 100}, {1, 200}, {3, 100}}, false},
        {"an entry of no samples before the last", {{5, 100}, {0, 50}, {1, 300}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The total is taken from the runs, so that the chunk and size tables describe the same
        // number of samples as the time table in each case.
        uint32_t samples = 0;
        for (const SttsEntry& e : c.stts) samples += e.count;
        TrackParts parts;
        parts.stbl = {Stsd({VideoDescription()}), Stts(c.stts), Stsc({{1, samples}}), StszCommon(10, samples),
                      Stco({1000})};
        ParseResult parsed = ParseMoov(Moov({Trak(parts)}));
        ASSERT_EQ(parsed.result, QT::kSuccess);
        QT::QTTrackFactsRef facts(parsed.movie->GetTrack(0));
        QT::TrackStatistics s;
        ASSERT_EQ(facts->GetStatistics(s), QT::kSuccess);
        EXPECT_EQ(s.sampleCount, samples);
        EXPECT_EQ(s.constantFrameRate, c.constant);
    }
}

// Text that is not what its item says it is never reaches the JSON as it
// is: Mac Roman bytes are converted, UTF-16 with unpaired surrogates and
// stray UTF-8 bytes become U+FFFD. The document stays valid UTF-8.
TEST(FactsInTheTool, JsonIsValidUtf8WhateverTheTextBytes) {
    // The first item is declared as UTF-16 and holds an unpaired surrogate. The second is declared
    // as UTF-8 but holds a Mac Roman byte. The declared type decides, so that byte is replaced and
    // not converted.
    const Bytes ilst = Atom("ilst", Cat({Atom("\xA9"
                                              "ART",
                                              Data(2, Bytes{0xD8, 0x3D, 0x00, 'x'})),
                                         Atom("\xA9"
                                              "alb",
                                              Data(1, Bytes{'C', 'a', 'f', 0x8E}))}));
    const Bytes meta = FullAtom("meta", 0, 0, Cat({FullAtom("hdlr", 0, 0, W().u32(0).fourcc("mdir").zeros(13)), ilst}));
    // The order of the entries gives the userData indexes 0, 1 and 2 used below.
    const Bytes udta = Udta({{"\xA9nam", QtText(0, "Caf\x8e")},
                             {"name", Bytes{'n', 0xFF, 'o'}},
                             {"meta", Bytes(meta.begin() + 8, meta.end())}});
    // The file object has to outlive both runs of the tool, since they open it by path.
    TempFile file(MovieFile(Moov({Trak(TrackParts())}, udta)));
    // Starts at a value that the check for 0 can't pass, in case the run does not set it.
    int status = -1;
    const std::string out = RunCapture({MOOVEX_INFO_PATH, "--json", file.Path()}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(Utf8(out));
    // Copied by value, because the parsed document is a temporary that ends with this line. The
    // reference to texts further down is fine, as it points into this copy.
    const Json movie = Json::Parse(out)["movie"];
    EXPECT_EQ(movie["userData"][0]["text"].AsString(), "Caf\xC3\xA9");
    EXPECT_EQ(movie["title"].AsString(), "Caf\xC3\xA9");
    // 'name' bytes that are not UTF-8 are read as Mac Roman, as older writers wrote them.
    EXPECT_EQ(movie["userData"][1]["text"].AsString(), "n\xCB\x87o");
    const Json& texts = movie["userData"][2]["metadata"];
    ASSERT_EQ(texts.Size(), 2u);
    // The lone surrogate becomes one U+FFFD, and the x after it is kept.
    EXPECT_EQ(texts[0]["text"].AsString(), "\xEF\xBF\xBDx");
    EXPECT_EQ(texts[1]["text"].AsString(), "Caf\xEF\xBF\xBD");
    bool replaced = false;
    // Looks for the flag as a boolean in at least one item; its value isn't read.
    for (const Json& item : movie["metadata"].Items()) replaced = replaced || item["textReplaced"].IsBool();
    EXPECT_TRUE(replaced);
    // The text form too.
    const std::string text = RunCapture({MOOVEX_INFO_PATH, file.Path()}, &status);
    EXPECT_TRUE(Utf8(text));
    // The title must also appear in quotes, and converted, in the plain listing.
    EXPECT_NE(text.find("\"Caf\xC3\xA9\""), std::string::npos) << text;
}

// Every movie of the test corpora (the sample and the real-file cache)
// gives a JSON document that is valid UTF-8.
TEST(FactsInTheTool, EveryCorpusMovieGivesValidUtf8) {
    // Walks both directories recursively in a single run, so the validity check covers the joined
    // output of all the movies it finds.
    std::vector<std::string> args = {MOOVEX_INFO_PATH, "--jsonl", "-r", std::string(MOOVEX_SOURCE_DIR) + "/samples",
                                     RealFilesDir()};
    int status = -1;
    const std::string out = RunCapture(args, &status);
    EXPECT_TRUE(Utf8(out));
    // Empty output is valid UTF-8 too. This makes the test fail if the tool wrote nothing about
    // any movie.
    EXPECT_NE(out.find("\"metadata\""), std::string::npos);
}
