// SPDX-License-Identifier: Apache-2.0
// The track structure extension on crafted movies: track references of every
// type, the kinds and description fields of timed text and caption tracks,
// each reader bounded by its atom. The wvtt, c708 and cut descriptions here
// are written from the public layouts (3GPP TS 26.245 for tx3g, ISO/IEC
// 14496-30 for wvtt and stpp, the QuickTime file format for 'text' and the
// caption entries), since no tool available to the tests writes them.
#include "IQTTrackStructure.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <string>

using namespace fixture;

namespace {

// Takes the code's bytes from the top down, so 0x63686170 gives "chap". Comparing strings makes a
// failed check print readable atom types rather than numbers.
std::string FourCCString(QT::FourCC inCode) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((inCode >> shift) & 0xFF));
    return s;
}

// A movie of the given tracks, padded so that their chunks lie in the file.
ParseResult ParseTracks(const std::vector<TrackParts>& inTracks) {
    std::vector<Bytes> traks;
    for (const TrackParts& t : inTracks) traks.push_back(Trak(t));
    Bytes file = MovieFile(Moov(traks));
    // Only a smaller file is resized, because resize would cut a larger one off at 65536 bytes.
    if (file.size() < (64u << 10)) file.resize(64u << 10, 0);
    ParseResult parsed = ParseBytes(file);
    // A failed parse is only recorded here, since an ASSERT cannot be used in a function that
    // returns a value. The caller goes on with the result it gets.
    EXPECT_EQ(parsed.result, QT::kSuccess);
    return parsed;
}

// inTrack is the zero-based position in the movie, not the track ID: the track given ID 2 is
// usually at index 1 in these tests. The returned reference is a temporary in most calls and lives
// to the end of the full expression that uses it.
QT::QTTrackStructureRef StructureOf(const ParseResult& inParsed, uint64_t inTrack) {
    QT::QTTrackStructureRef structure(inParsed.movie->GetTrack(inTrack));
    EXPECT_TRUE(structure);
    return structure;
}

// A text track of the given handler with one description.
TrackParts TextTrack(const char* inHandler, const Bytes& inDescription, uint32_t inTrackId) {
    TrackParts t;
    t.tkhd = Tkhd(1200, 0, 0, 0xF, inTrackId);
    t.hdlr = Hdlr(inHandler);
    t.mediaHeader = FullAtom("nmhd", 0, 0);
    // One sample of 10 bytes lasting 600 units, in a single chunk at file offset 1000. It
    // therefore takes up bytes 1000 to 1009, which is why callers pad the file before it is
    // opened.
    t.stbl = {Stsd({inDescription}), Stts({{1, 600}}), Stsc({{1, 1}}), StszCommon(10, 1), Stco({1000})};
    return t;
}

// Only the header and the references are set; the other parts keep the defaults of TrackParts.
// Empty bytes for inTref stand for a track without a tref atom.
TrackParts VideoTrack(const Bytes& inTref, uint32_t inTrackId = 1) {
    TrackParts t;
    t.tkhd = Tkhd(1200, 320, 240, 0xF, inTrackId);
    t.tref = inTref;
    return t;
}

// tx3g: the default style names font 7 of two in the ftab.
Bytes Tx3g() {
    // The offsets noted below count from the start of the atom, its 8-byte header included, and
    // the cut description test slices at them, so a change of layout here must be carried over
    // there. Font 7 is the second ftab entry on purpose: a reader that took the first one would
    // answer "Sans".
    return Atom("tx3g", W().zeros(6)
                            .u16(1)           // 8 reserved, 14 data reference index
                            .u32(0x20000000)  // 16 display flags
                            .u8(1)
                            .u8(0xFF)  // 20 right, 21 top (-1)
                            .u8(0x10)
                            .u8(0x20)
                            .u8(0x30)
                            .u8(0x40)  // 22 background RGBA
                            .i16(2)
                            .i16(4)
                            .i16(48)
                            .i16(64)  // 26 text box
                            .u16(0)
                            .u16(5)
                            .u16(7)
                            .u8(3)
                            .u8(18)  // 34 chars 0..5, font 7, bold italic, 18
                            .u8(0xFF)
                            .u8(0xEE)
                            .u8(0xDD)
                            .u8(0xCC)                       // 42 text RGBA
                            .bytes(Atom("ftab", W().u16(2)  // 46 two fonts
                                                    .u16(1)
                                                    .u8(4)
                                                    .str("Sans")
                                                    .u16(7)
                                                    .u8(5)
                                                    .str("Serif"))));
}

// QuickTime text: 16-bit colour channels, a Pascal font name.
Bytes QuickTimeText() {
    // The two bytes of a channel such as 0x1234 differ, so a reader that reduced it to its low
    // byte would give 0x34 instead of the expected 0x12. The name follows its length byte at
    // offset 59, with no terminator.
    return Atom("text", W().zeros(6)
                            .u16(1)           // 8 reserved, 14 data reference index
                            .u32(0x00000008)  // 16 display flags
                            .i32(-1)          // 20 justification: right
                            .u16(0x1234)
                            .u16(0x5678)
                            .u16(0x9ABC)  // 24 background RGB
                            .i16(0)
                            .i16(0)
                            .i16(20)
                            .i16(300)  // 30 text box
                            .zeros(8)  // 38 reserved
                            .u16(3)
                            .u16(1)    // 46 font number, face (bold)
                            .zeros(3)  // 50 reserved
                            .u16(0xFF00)
                            .u16(0x8000)
                            .u16(0x0100)  // 53 foreground RGB
                            .u8(9)
                            .str("Helvetica"));  // 59 font name
}

// The child atoms start right after the 8 bytes of reserved data and data reference index. Their
// texts carry no terminator, so a reader has to take the length from the size of each atom.
Bytes Wvtt() {
    return Atom("wvtt",
                Cat({W().zeros(6).u16(1), Atom("vttC", W().str("WEBVTT\n\nSTYLE")), Atom("vlab", W().str("en"))}));
}

// Three zero-terminated strings in a fixed order: namespace, schema location, MIME types. Only the
// order tells them apart.
Bytes Stpp() {
    return Atom("stpp",
                W().zeros(6).u16(1).str("http://www.w3.org/ns/ttml").u8(0).str("s.xsd").u8(0).str("image/png").u8(0));
}

}  // namespace

TEST(TrackStructure, ReferencesOfEveryTypeInFileOrder) {
    // The IDs 3, 4 and 5 belong to no track of this movie, which holds tracks 1 and 2 only. The
    // reader is expected to return IDs as they are written, without looking up the tracks.
    const Bytes tref =
        Atom("tref", Cat({Atom("chap", W().u32(2)), Atom("tmcd", W().u32(3)), Atom("hint", W().u32(2).u32(3)),
                          Atom("cdsc", {}), Atom("vdep", W().u32(4).u16(0xFFFF)),  // a stray half ID is no ID
                          AtomWithSize(400, "sync", W().u32(5))}));                // runs past the tref: not read
    const ParseResult parsed = ParseTracks({VideoTrack(tref), VideoTrack({}, 2)});
    QT::TrackReferenceList refs;
    ASSERT_EQ(StructureOf(parsed, 0)->GetTrackReferences(refs), QT::kSuccess);
    // The tref holds six atoms but five are expected: "cdsc" stays as an entry with no IDs, while
    // "sync" is dropped whole. The 6 payload bytes of "vdep" give one 4-byte ID.
    struct Expected {
        const char* type;
        std::vector<uint32_t> ids;
    } expected[] = {{"chap", {2}}, {"tmcd", {3}}, {"hint", {2, 3}}, {"cdsc", {}}, {"vdep", {4}}};
    // Must stop the test on a mismatch, since the loop uses the index of refs to read the expected
    // array.
    ASSERT_EQ(refs.size(), std::size(expected));
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(FourCCString(refs[i].type), expected[i].type) << i;
        EXPECT_EQ(refs[i].trackIds, expected[i].ids) << i;
    }
    // No tref: an empty list.
    refs.assign(2, {});
    // The two entries put in beforehand show that the call clears the caller's list instead of
    // appending to it or leaving it alone.
    EXPECT_EQ(StructureOf(parsed, 1)->GetTrackReferences(refs), QT::kSuccess);
    EXPECT_TRUE(refs.empty());
}

// A chap reference turns a text track into a chapter track whatever its description format, as the
// QuickTime text and tx3g rows show. It does not change a caption track: the c708 row is named by
// a reference and stays a caption.
TEST(TrackStructure, TimedTextKindFromHandlerFormatAndChapterReferences) {
    const Bytes c608 = Atom("c608", W().zeros(6).u16(1));
    const Bytes c708 = Atom("c708", W().zeros(6).u16(1));
    struct Case {
        const char* handler;
        Bytes description;
        bool chapter;  // named by the video track's chap reference
        uint32_t kind;
    } cases[] = {
        {"sbtl", Tx3g(), false, QT::kTimedTextSubtitle},
        {"text", QuickTimeText(), false, QT::kTimedTextSubtitle},
        {"text", QuickTimeText(), true, QT::kTimedTextChapter},
        {"text", Tx3g(), true, QT::kTimedTextChapter},
        {"text", Wvtt(), false, QT::kTimedTextSubtitle},
        {"subt", Stpp(), false, QT::kTimedTextSubtitle},
        {"clcp", c608, false, QT::kTimedTextCaption},
        {"clcp", c708, true, QT::kTimedTextCaption},
        {"meta", Atom("mett", W().zeros(8)), false, QT::kTimedTextNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " chapter " + std::to_string(c.chapter));
        // The reference sits in the video track and names ID 2, the text track. The kind of a
        // track thus depends on the references held by other tracks of the movie, not just on its
        // own atoms.
        const Bytes tref = c.chapter ? Atom("tref", Atom("chap", W().u32(2))) : Bytes();
        const ParseResult parsed = ParseTracks({VideoTrack(tref), TextTrack(c.handler, c.description, 2)});
        EXPECT_EQ(StructureOf(parsed, 1)->GetTimedTextKind(), c.kind);
        // A chap reference marks the track it names, not the track that holds it.
        EXPECT_EQ(StructureOf(parsed, 0)->GetTimedTextKind(), QT::kTimedTextNone);
        QT::TimedTextDescription text;
        const int32_t result = StructureOf(parsed, 1)->GetTimedTextDescription(0, text);
        // The "meta" track does have a description at index 0, so not-found here follows from its
        // kind and not from a missing entry.
        EXPECT_EQ(result, c.kind == QT::kTimedTextNone ? QT::kPropertyNotFoundError : QT::kSuccess);
        if (result == QT::kSuccess) {
            EXPECT_EQ(text.kind, c.kind);
        }
    }
}

// Each track uses a different description format, and one output object is filled by all four
// calls in turn.
TEST(TrackStructure, DescriptionFieldsOfEachTextFormat) {
    const ParseResult parsed = ParseTracks({TextTrack("sbtl", Tx3g(), 1), TextTrack("text", QuickTimeText(), 2),
                                            TextTrack("text", Wvtt(), 3), TextTrack("subt", Stpp(), 4)});
    QT::TimedTextDescription t;
    ASSERT_EQ(StructureOf(parsed, 0)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.format, QT::MakeFourCC("tx3g"));
    EXPECT_EQ(t.displayFlags, 0x20000000u);
    EXPECT_EQ(t.horizontalJustification, 1);
    // The byte 0xFF is read as signed: -1, not 255.
    EXPECT_EQ(t.verticalJustification, -1);
    // Copying the channels into int vectors checks all four at once and prints them as numbers on
    // failure.
    EXPECT_EQ(
        (std::vector<int>{t.backgroundColor[0], t.backgroundColor[1], t.backgroundColor[2], t.backgroundColor[3]}),
        (std::vector<int>{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ((std::vector<int>{t.defaultTextBox[0], t.defaultTextBox[1], t.defaultTextBox[2], t.defaultTextBox[3]}),
              (std::vector<int>{2, 4, 48, 64}));
    EXPECT_EQ(t.endChar, 5);
    EXPECT_EQ(t.fontId, 7);
    EXPECT_EQ(t.faceStyle, 3);
    EXPECT_EQ(t.fontSize, 18);
    EXPECT_EQ(t.textColor[1], 0xEE);
    EXPECT_EQ(t.fontName, "Serif");  // the ftab entry of the default style's font

    ASSERT_EQ(StructureOf(parsed, 1)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.format, QT::MakeFourCC("text"));
    EXPECT_EQ(t.displayFlags, 8u);
    EXPECT_EQ(t.horizontalJustification, -1);
    // 16-bit channels are reduced to their high byte: 0x1234 becomes 0x12 and 0x9ABC becomes 0x9A.
    EXPECT_EQ(t.backgroundColor[0], 0x12);
    EXPECT_EQ(t.backgroundColor[2], 0x9A);
    // QuickTime text stores no alpha, so the background is reported as opaque.
    EXPECT_EQ(t.backgroundColor[3], 255);
    // 300 does not fit in one byte, so this also shows that the box is read as 16-bit values.
    EXPECT_EQ(t.defaultTextBox[3], 300);
    EXPECT_EQ(t.fontId, 3);
    // The face takes 16 bits in this format but 8 bits in tx3g; both end up in the same field.
    EXPECT_EQ(t.faceStyle, 1);
    EXPECT_EQ(t.textColor[0], 0xFF);
    EXPECT_EQ(t.textColor[1], 0x80);
    EXPECT_EQ(t.fontName, "Helvetica");

    ASSERT_EQ(StructureOf(parsed, 2)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.config, "WEBVTT\n\nSTYLE");
    EXPECT_EQ(t.label, "en");

    ASSERT_EQ(StructureOf(parsed, 3)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.config, "http://www.w3.org/ns/ttml");
    EXPECT_EQ(t.schemaLocation, "s.xsd");
    EXPECT_EQ(t.mimeTypes, "image/png");

    // Past the descriptions: not found, the output untouched.
    t.format = 7;
    // The track has a single description, so index 1 is the first one past the end; the negative
    // index must be refused in the same way.
    EXPECT_EQ(StructureOf(parsed, 3)->GetTimedTextDescription(1, t), QT::kPropertyNotFoundError);
    EXPECT_EQ(StructureOf(parsed, 3)->GetTimedTextDescription(-1, t), QT::kPropertyNotFoundError);
    EXPECT_EQ(t.format, 7u);
}

// Descriptions cut short: every field past the description's declared end
// reads as 0 or empty, although the bytes after it (the next atoms) are there.
TEST(TrackStructure, CutDescriptionsReadNothingPastTheirEnd) {
    const Bytes tx3g = Tx3g();
    // The slice skips the 8-byte header of the full atom because Atom writes a new one with the
    // shorter size. The 22 bytes kept make an atom of 30 bytes, which holds the first two box
    // values, at 26 and 28.
    const Bytes cutTx3g = Atom("tx3g", Bytes(tx3g.begin() + 8, tx3g.begin() + 30));  // ends inside the text box
    // Everything up to the font table is intact. The table then claims three fonts but holds one,
    // font 7, whose length byte says 200 with 5 bytes left.
    const Bytes ftabLies =
        Atom("tx3g",
             Cat({Bytes(tx3g.begin() + 8, tx3g.begin() + 46), Atom("ftab", W().u16(3).u16(7).u8(200).str("Serif"))}));
    // The namespace has no terminator and the other two strings are absent.
    const Bytes stppUnended = Atom("stpp", W().zeros(6).u16(1).str("urn:x"));
    // The 39 zeros run from offset 20 to 58, which puts the length byte 40 at offset 59, where the
    // font name belongs, with only 3 characters behind it.
    const Bytes cutText = Atom("text", W().zeros(6).u16(1).u32(1).zeros(39).u8(40).str("Hel"));
    const ParseResult parsed = ParseTracks({TextTrack("sbtl", cutTx3g, 1), TextTrack("sbtl", ftabLies, 2),
                                            TextTrack("subt", stppUnended, 3), TextTrack("text", cutText, 4)});
    QT::TimedTextDescription t;
    ASSERT_EQ(StructureOf(parsed, 0)->GetTimedTextDescription(0, t), QT::kSuccess);
    // The background ends at byte 25, so it is still read in full.
    EXPECT_EQ(t.backgroundColor[3], 0x40);
    EXPECT_EQ(t.defaultTextBox[1], 4);
    EXPECT_EQ(t.defaultTextBox[2], 0);  // bytes 30..31 lie past the description
    EXPECT_EQ(t.fontId, 0);
    // The font ID matches the default style, yet the name is dropped whole rather than shortened
    // to the 5 bytes present.
    ASSERT_EQ(StructureOf(parsed, 1)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.fontName, "");  // a name length past the ftab
    ASSERT_EQ(StructureOf(parsed, 2)->GetTimedTextDescription(0, t), QT::kSuccess);
    // A string without a terminator ends where the description ends.
    EXPECT_EQ(t.config, "urn:x");
    EXPECT_EQ(t.schemaLocation, "");
    // Unlike a name in the ftab, an overlong Pascal name keeps the characters that are there.
    ASSERT_EQ(StructureOf(parsed, 3)->GetTimedTextDescription(0, t), QT::kSuccess);
    EXPECT_EQ(t.fontName, "Hel");  // a Pascal length past the description is cut at its end
}

TEST(TrackStructure, CInterfaceReferencesAndTimedText) {
    const Bytes tref = Atom("tref", Cat({Atom("chap", W().u32(2)), Atom("hint", W().u32(2).u32(3).u32(4))}));
    Bytes file = MovieFile(
        Moov({Trak(VideoTrack(tref)), Trak(TextTrack("sbtl", Tx3g(), 2)), Trak(TextTrack("text", Wvtt(), 3))}));
    // Pads the file so that the chunk at offset 1000 lies inside it, as ParseTracks does for the
    // C++ tests.
    file.resize(64u << 10, 0);
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(file.data(), file.size(), &movie), MOOVEX_OK);
    moovex_track* video = nullptr;
    moovex_track* text = nullptr;
    moovex_track* vtt = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &video), MOOVEX_OK);
    ASSERT_EQ(moovex_movie_track(movie, 1, &text), MOOVEX_OK);
    ASSERT_EQ(moovex_movie_track(movie, 2, &vtt), MOOVEX_OK);

    size_t count = 0;
    ASSERT_EQ(moovex_track_reference_count(video, &count), MOOVEX_OK);
    EXPECT_EQ(count, 2u);
    uint32_t type = 0, ids[2] = {0, 0};
    size_t idCount = 0;
    // The array has room for 2 of the 3 IDs. The call reports the shortage but still writes the
    // type, the IDs that fit and the full count, so a caller can tell from idCount how much room
    // to provide.
    EXPECT_EQ(moovex_track_reference(video, 1, &type, ids, 2, &idCount), MOOVEX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(type, QT::MakeFourCC("hint"));
    EXPECT_EQ(idCount, 3u);
    EXPECT_EQ(ids[1], 3u);
    // With two references, index 2 is the first one out of range.
    EXPECT_EQ(moovex_track_reference(video, 2, &type, ids, 2, &idCount), MOOVEX_ERR_ARGUMENT);
    ASSERT_EQ(moovex_track_reference_count(text, &count), MOOVEX_OK);
    // Being named by a reference does not count as having one: this track is the target of the
    // chap reference and holds none itself.
    EXPECT_EQ(count, 0u);

    uint32_t kind = 99;
    ASSERT_EQ(moovex_track_timed_text_kind(text, &kind), MOOVEX_OK);
    // The handler is "sbtl", but the chap reference of the video track names ID 2 and makes it a
    // chapter track.
    EXPECT_EQ(kind, static_cast<uint32_t>(MOOVEX_TEXT_KIND_CHAPTER));
    ASSERT_EQ(moovex_track_timed_text_kind(video, &kind), MOOVEX_OK);
    EXPECT_EQ(kind, static_cast<uint32_t>(MOOVEX_TEXT_KIND_NONE));
    moovex_timed_text t{};
    ASSERT_EQ(moovex_track_timed_text(text, 0, &t), MOOVEX_OK);
    EXPECT_EQ(t.format, QT::MakeFourCC("tx3g"));
    EXPECT_EQ(t.font_id, 7);
    EXPECT_STREQ(t.font_name, "Serif");
    // Two different errors: a track that is no timed text gives not-found, while an index past the
    // descriptions of a text track is a bad argument.
    EXPECT_EQ(moovex_track_timed_text(video, 0, &t), MOOVEX_ERR_NOT_FOUND);
    EXPECT_EQ(moovex_track_timed_text(text, 1, &t), MOOVEX_ERR_ARGUMENT);
    char buffer[8];
    size_t length = 0;
    EXPECT_EQ(moovex_track_timed_text_string(vtt, 0, MOOVEX_TEXT_CONFIG, buffer, sizeof buffer, &length),
              MOOVEX_ERR_BUFFER_TOO_SMALL);
    // The length is that of the whole text, 13 characters without a terminator, even though the
    // buffer is too small. The 8 bytes receive the first 7 characters and a terminating zero.
    EXPECT_EQ(length, 13u);
    EXPECT_STREQ(buffer, "WEBVTT\n");
    EXPECT_EQ(moovex_track_timed_text_string(vtt, 0, MOOVEX_TEXT_LABEL, buffer, sizeof buffer, &length), MOOVEX_OK);
    EXPECT_STREQ(buffer, "en");
    // 9 selects none of the strings, which is a bad argument rather than an empty result.
    EXPECT_EQ(moovex_track_timed_text_string(vtt, 0, 9, buffer, sizeof buffer, &length), MOOVEX_ERR_ARGUMENT);
    moovex_track_free(vtt);
    moovex_track_free(text);
    moovex_track_free(video);
    moovex_movie_free(movie);
}
