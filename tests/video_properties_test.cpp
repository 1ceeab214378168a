// SPDX-License-Identifier: Apache-2.0
// Video sample description fields, its extension atoms (clap, pasp, fiel)
// and the tapt aperture dimensions, read through IQTTrack.
#include "IQTTrackInfo.h"
#include "QTMovie.h"
#include "QTTrack.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace fixture;

namespace {

// Overwrites bytes of a built description in place (fixed fields the
// builder does not take).
void Put(Bytes& ioBytes, size_t inAt, std::initializer_list<uint8_t> inValues) {
    // The bounds-checked at() throws when an offset lies outside the description, so a wrong
    // offset fails the test instead of writing past the vector. inAt moves on by one per value.
    for (uint8_t v : inValues) ioBytes.at(inAt++) = v;
}

// A movie with one track over the given sample descriptions.
struct OneTrack {
    // Parts not passed in keep the defaults of TrackParts. An empty inTapt adds no bytes, so the
    // track then has no tapt atom at all.
    explicit OneTrack(const std::vector<Bytes>& inDescriptions, const Bytes& inTapt = {},
                      const char* inHandler = "vide") {
        TrackParts parts;
        parts.hdlr = Hdlr(inHandler);
        parts.tapt = inTapt;
        // The stsd is the first child of the default sample table, so index 0 swaps the
        // descriptions and leaves the other tables as they are.
        parts.stbl[0] = Stsd(inDescriptions);
        parsed = ParseMoov(Moov({Trak(parts)}));
        // A constructor cannot use ASSERT_EQ, whose failure path returns a value expression, hence
        // the non-fatal check here.
        EXPECT_EQ(parsed.result, QT::kSuccess);
        track = parsed.movie->GetTrack(0);
    }
    // Declared before track and so destroyed after it: the track reference is released while the
    // parsed movie still exists.
    ParseResult parsed;
    QT::QTTrackRef track;
};

Bytes Pasp(uint32_t h, uint32_t v) { return Atom("pasp", W().u32(h).u32(v)); }
Bytes Fiel(uint8_t count, uint8_t ordering) { return Atom("fiel", W().u8(count).u8(ordering)); }
// Eight consecutive values after the 8-byte header make a 40-byte atom. Clap(100) holds 100 to
// 107, so the first value alone tells which clap was read.
Bytes Clap(uint32_t first) {
    W w;
    for (uint32_t k = 0; k < 8; ++k) w.u32(first + k);
    return Atom("clap", w);
}

// The three extension queries on description 0; -1 marks "not found".
struct Extensions {
    // Wider than the 32-bit values read from the atoms, so -1 cannot be mistaken for a stored
    // value, not even 0xFFFFFFFF.
    int64_t claps0 = -1;  // first clap value
    int64_t paspH = -1, paspV = -1;
};
// Each query is judged by its own result code, so a missing clap does not hide a pasp that is
// there, and the other way round.
Extensions QueryExtensions(QT::IQTTrack& track) {
    Extensions e;
    uint32_t c[8] = {};
    if (track.GetCleanAperture(0, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]) == QT::kSuccess) e.claps0 = c[0];
    uint32_t h = 0, v = 0;
    if (track.GetPixelAspectRatio(0, h, v) == QT::kSuccess) {
        e.paspH = h;
        e.paspV = v;
    }
    return e;
}

}  // namespace

TEST(VideoProperties, FixedFields) {
    Bytes d = VideoDescription("jpeg", 0, 0);
    // Width is the big-endian 16-bit field at byte 32 and height the one at 34: 0x0280 is 640,
    // 0x01E0 is 480.
    Put(d, 32, {0x02, 0x80, 0x01, 0xE0});  // 640 x 480
    Bytes negative = VideoDescription("avc1", 0, 0);
    // Width is read as signed: 0xFFF6 is 65526 unsigned and -10 as a 16-bit signed value. Two
    // bytes are written, so the height after it stays 0.
    Put(negative, 32, {0xFF, 0xF6});  // width -10
    // Depth, unlike width, is unsigned: 0xFFFF must come back as 65535, not as -1.
    Put(negative, 82, {0xFF, 0xFF});  // depth 65535
    OneTrack t({d, negative});
    EXPECT_EQ(t.track->GetVideoDataFormat(0), QT::MakeFourCC("jpeg"));
    EXPECT_EQ(t.track->GetVideoWidth(0), 640);
    EXPECT_EQ(t.track->GetVideoHeight(0), 480);
    EXPECT_EQ(t.track->GetVideoDepth(0), 24u);
    EXPECT_EQ(t.track->GetVideoDataFormat(1), QT::MakeFourCC("avc1"));
    EXPECT_EQ(t.track->GetVideoWidth(1), -10);
    EXPECT_EQ(t.track->GetVideoDepth(1), 65535u);

    // 7 differs from both expected answers, so a quality that was never written would show.
    uint32_t temporal = 7, spatial = 7;
    EXPECT_EQ(t.track->GetVideoQuality(0, temporal, spatial), QT::kSuccess);
    EXPECT_EQ(temporal, 0u);
    EXPECT_EQ(spatial, 512u);
}

TEST(VideoProperties, ExtensionSearch) {
    struct Case {
        const char* name;
        Bytes extensions;
        bool colorTableZero;
        Extensions expected;
    };
    // 8 header bytes and 92 of payload make 100 bytes, so in its case below the pasp starts at 86
    // + 100 = 186.
    const Bytes clut100 = Atom("clut", W().zeros(92));
    // The extensions start at byte 86, after the fixed part. A colr of 18 bytes puts the clap
    // behind it at 104. A pasp must be exactly 16 bytes: the one with a 12-byte payload is 20 and
    // is refused. In the case with two, the first is 12 bytes and refused as well, and the search
    // does not go on to the valid second one. A size of 4 or 0 cannot cover an 8-byte header, so
    // the pasp after it is not reached.
    const Case cases[] = {
        {"no extensions (86 bytes)", {}, false, {}},
        {"pasp 16 bytes", Pasp(40, 33), false, {-1, 40, 33}},
        {"pasp with a 12-byte payload", Atom("pasp", W().u32(40).u32(33).u32(1)), false, {}},
        {"colr stepped over, then clap 40",
         Cat({Atom("colr", W().fourcc("nclc").u16(1).u16(1).u16(1)), Clap(100)}),
         false,
         {100, -1, -1}},
        {"size 4 ends the search", Cat({AtomWithSize(4, "free"), W().zeros(4), Pasp(1, 1)}), false, {}},
        {"size 0 ends the search", Cat({AtomWithSize(0, "free"), W().zeros(4), Pasp(1, 1)}), false, {}},
        {"only the first pasp counts", Cat({Atom("pasp", W().u32(1)), Pasp(2, 3)}), false, {}},
        {"clut skipped when the color table ID is 0", Cat({clut100, Pasp(4, 3)}), true, {-1, 4, 3}},
        {"both found", Cat({Pasp(1, 2), Clap(7)}), false, {7, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = VideoDescription("avc1", 320, 240, c.extensions);
        // Bytes 84 and 85 are the color table ID, the last field before the extensions.
        if (c.colorTableZero) Put(d, 84, {0, 0});
        OneTrack t({d});
        Extensions got = QueryExtensions(*t.track);
        // The three values are compared in each case, so an extension reported where none is
        // expected fails as well as one that is missed.
        EXPECT_EQ(got.claps0, c.expected.claps0);
        EXPECT_EQ(got.paspH, c.expected.paspH);
        EXPECT_EQ(got.paspV, c.expected.paspV);
    }
}

// Palette video (1, 2, 4 or 8 bits per pixel, color table ID 0) holds its
// color table inline after the fixed part, as ffmpeg and libquicktime write
// 'raw ' palette video: seed, flags, size (entries - 1), 8-byte entries. The
// extension atoms (fiel, pasp) come after it, and the extension list hands
// the table out first as a 'ctab' entry whose payload is the table.
TEST(VideoProperties, PaletteColorTableIsSteppedOverAndHandedOut) {
    // inEntries entries, of which the size field declares inDeclared.
    const auto table = [](uint32_t inEntries, uint32_t inDeclared = 0) {
        W w;
        // The size field holds one less than the number of entries: 256 entries are written as
        // 255. An inDeclared of 0 means the true count. table(2, 17) writes 16, which claims 8 +
        // 17 * 8 = 144 bytes, while its 24 bytes and the 26 of the two atoms leave just 50 after
        // the fixed part.
        w.u32(0).u16(0x8000).u16(static_cast<uint16_t>((inDeclared ? inDeclared : inEntries) - 1));
        // Red grows with the entry's index, from 0 to 0xFFFF at entry 255, so that a byte read
        // from the table identifies its entry.
        for (uint32_t i = 0; i < inEntries; ++i) w.u16(0).u16(static_cast<uint16_t>(i * 0x0101)).u16(0xFFFF).u16(0);
        return w.b;
    };
    // The fiel comes first, so its offset must equal the end of the table, which is checked below.
    const Bytes atoms = Cat({Fiel(1, 0), Pasp(4, 3)});
    struct Case {
        const char* name;
        uint16_t depth, tableId;
        Bytes extensions;
        uint64_t tableSize;  // 0: no 'ctab' entry
        bool atomsFound;
    };
    // A table is expected when the ID is 0 and the depth is one of the palette depths; 40 counts
    // as 8 bits with 32 added. An ID of 0xFFFF is -1, and a depth of 24 has no palette, so in both
    // cases the atoms start right at byte 86. The table sizes come to 2056, 136 and 24 bytes.
    const Case cases[] = {
        {"8 bits, 256 colors", 8, 0, Cat({table(256), atoms}), 8 + 256 * 8, true},
        {"4 bits, 16 colors", 4, 0, Cat({table(16), atoms}), 8 + 16 * 8, true},
        {"1 bit, 2 colors", 1, 0, Cat({table(2), atoms}), 8 + 2 * 8, true},
        {"8-bit grey flag, table read all the same", 40, 0, Cat({table(256), atoms}), 8 + 256 * 8, true},
        {"table without atoms after it", 8, 0, table(256), 8 + 256 * 8, false},
        // The table's size says more entries than the description holds:
        // nothing after it can be located, and no table is handed out.
        {"table running past the description", 8, 0, Cat({table(2, 17), atoms}), 0, false},
        {"8 bits with the default table (ID -1)", 8, 0xFFFF, atoms, 0, true},
        {"24 bits with ID 0: no table", 24, 0, atoms, 0, true},
        {"a 'clut' atom keeps its own rule", 8, 0, Cat({Atom("clut", W().zeros(92)), atoms}), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = VideoDescription("raw ", 64, 48, c.extensions);
        // Both fields are big-endian and adjacent, depth at 82 and table ID at 84, so one write
        // sets them: depth 40 with ID 0 becomes 00 28 00 00.
        Put(d, 82, {uint8_t(c.depth >> 8), uint8_t(c.depth), uint8_t(c.tableId >> 8), uint8_t(c.tableId)});
        OneTrack t({d});
        uint32_t count = 99, ordering = 99, h = 0, v = 0;
        // Comparing success with the expected flag covers both directions: atoms that must be
        // found behind the table, and atoms that must not be once the table's end is unknown.
        EXPECT_EQ(t.track->GetFieldHandling(0, count, ordering) == QT::kSuccess, c.atomsFound);
        EXPECT_EQ(t.track->GetPixelAspectRatio(0, h, v) == QT::kSuccess, c.atomsFound);
        if (c.atomsFound) {
            EXPECT_EQ(h, 4u);
        }

        QT::QTTrackInfoRef info(t.track);
        ASSERT_TRUE(info);
        QT::ExtensionAtomList list;
        // Listing succeeds in each case, even for the table that runs past the description; what
        // is missing shows in the contents, not in the result code.
        ASSERT_EQ(info->GetExtensionAtoms(0, list), QT::kSuccess);
        QT::ExtensionAtom ctab;
        const bool hasTable = info->FindExtensionAtom(0, QT::MakeFourCC("ctab"), ctab) == QT::kSuccess;
        EXPECT_EQ(hasTable, c.tableSize != 0);
        if (hasTable) {
            // Fatal, because list[0] is read next.
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list[0].type, QT::MakeFourCC("ctab"));  // listed first
            EXPECT_EQ(ctab.size, c.tableSize);
            // Offsets count from the description's first byte, so the table starts where the 86
            // fixed bytes end.
            EXPECT_EQ(ctab.descriptionOffset, 86u);
            // The payload includes the 8-byte table header, with the size field in its bytes 6 and
            // 7. For 256 entries: 0 * 256 + 255 + 1 = 256, and (2056 - 8) / 8 = 256.
            EXPECT_EQ(ctab.data[6] * 256 + ctab.data[7] + 1, (c.tableSize - 8) / 8);  // entries - 1
            // Entry 1 starts at 8 + 8 = 16, and its red value follows a 2-byte index, at 18.
            EXPECT_EQ(ctab.data[8 + 8 + 2], 0x01);                                    // entry 1: red 0x0101
        }
        QT::ExtensionAtom fiel;
        EXPECT_EQ(info->FindExtensionAtom(0, QT::MakeFourCC("fiel"), fiel) == QT::kSuccess, c.atomsFound);
        if (c.atomsFound && hasTable) {
            // With 16 colors the fiel is at 86 + 136 = 222, with 2 colors at 86 + 24 = 110.
            EXPECT_EQ(fiel.descriptionOffset, 86u + c.tableSize);
        }
    }
}

// An extension atom whose declared size runs past the end of its
// description is not accepted, even when the bytes after the description
// would complete it: nothing past the description is read.
TEST(VideoProperties, ExtensionPastTheDescriptionEndIsRejected) {
    Bytes d = VideoDescription("avc1", 320, 240, Pasp(40, 33));
    // The description really takes 86 + 16 = 102 bytes. Lowering just the declared size to 98
    // leaves the last four pasp bytes in the stsd, so a search bounded by the stsd instead of the
    // description would accept the atom.
    Put(d, 0, {0, 0, 0, 98});  // description ends 4 bytes before the pasp does
    OneTrack t({d});
    uint32_t h = 9, v = 9;
    EXPECT_EQ(t.track->GetPixelAspectRatio(0, h, v), QT::kPropertyNotFoundError);
    EXPECT_EQ(h, 9u);
}

// An extension is found past the ones before it (a colr here), and one the
// description does not hold is not found.
TEST(VideoProperties, AnExtensionIsFoundAfterOthers) {
    // The colr takes 18 bytes, which puts the fiel at 104. Ordering 9 is one of the accepted
    // values not covered in the FieldHandling cases.
    OneTrack t({VideoDescription("avc1", 320, 240, Cat({Atom("colr", W().zeros(10)), Fiel(2, 9)}))});
    uint32_t count = 99, ordering = 99;
    EXPECT_EQ(t.track->GetFieldHandling(0, count, ordering), QT::kSuccess);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ordering, 9u);
    uint32_t h = 99, v = 99;
    EXPECT_EQ(t.track->GetPixelAspectRatio(0, h, v), QT::kPropertyNotFoundError);
    EXPECT_EQ(h, 99u);
}

TEST(VideoProperties, FieldHandling) {
    struct Case {
        uint8_t count, ordering;
        int32_t result;
        uint32_t outCount, outOrdering;  // 99: not written
    };
    // Counts 1 and 2 are accepted; 0 and 3 are refused before anything is written. Ordering 5 is
    // refused though the count beside it is valid.
    const Case cases[] = {
        {2, 1, QT::kSuccess, 2, 1},
        {1, 0, QT::kSuccess, 1, 0},
        {2, 14, QT::kSuccess, 2, 14},
        {2, 6, QT::kSuccess, 2, 6},
        {3, 1, QT::kPropertyNotFoundError, 99, 99},
        {0, 0, QT::kPropertyNotFoundError, 99, 99},
        {2, 5, QT::kPropertyNotFoundError, 2, 99},  // the count is written before the ordering is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.count) << " " << int(c.ordering));
        OneTrack t({VideoDescription("avc1", 320, 240, Fiel(c.count, c.ordering))});
        uint32_t count = 99, ordering = 99;
        EXPECT_EQ(t.track->GetFieldHandling(0, count, ordering), c.result);
        EXPECT_EQ(count, c.outCount);
        EXPECT_EQ(ordering, c.outOrdering);
    }
    // The first two payload bytes would be a valid 2 and 1, but the third makes the atom 11 bytes
    // instead of 10. The size is checked before the count is written, so count stays 99.
    OneTrack wrongSize({VideoDescription("avc1", 320, 240, Atom("fiel", W().u8(2).u8(1).u8(0)))});
    uint32_t count = 99, ordering = 99;
    EXPECT_EQ(wrongSize.track->GetFieldHandling(0, count, ordering), QT::kPropertyNotFoundError);
    EXPECT_EQ(count, 99u);
}

TEST(VideoProperties, CompressorName) {
    struct Case {
        const char* name;
        uint8_t length;
        std::string bytes;
        std::string expected;
    };
    // The name with a zero byte is built with an explicit length of 5; from the bare literal
    // std::string would stop at the zero and never put "CD" into the description.
    const Case cases[] = {
        {"five bytes", 5, "H.264", "H.264"},
        {"empty", 0, "", ""},
        {"a zero byte ends the name", 5, std::string("AB\0CD", 5), "AB"},
        {"a length above 31 is cut at the name field", 200, std::string(31, 'x'), std::string(31, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = VideoDescription();
        d.at(50) = c.length;
        // The length byte is at 50 and the characters start at 51. At most 31 fit: the last goes
        // to 51 + 30 = 81, right before the depth at 82.
        for (size_t k = 0; k < c.bytes.size(); ++k) d.at(51 + k) = static_cast<uint8_t>(c.bytes[k]);
        // With length 200, a reader that did not stop at the field's end would return the 31 x's
        // followed by "AABB".
        Put(d, 82, {'A', 'A', 'B', 'B'});  // depth and color table ID: not part of any name
        OneTrack t({d});
        // Starting from other text shows that an empty name is a success that clears the string,
        // not one that leaves it alone.
        QT::UniString name = Kiln::FromUTF8("untouched");
        EXPECT_EQ(t.track->GetCompressorName(0, name), QT::kSuccess);
        EXPECT_EQ(Kiln::ToUTF8(name), c.expected);
    }
}

// Fixed fields past a description's declared end are absent: the plain
// slots give 0, the others kPropertyNotFoundError.
TEST(VideoProperties, ShortDescription) {
    Bytes d = VideoDescription();
    d.resize(40);
    // The declared size has to match the 40 bytes kept, since the next description is found by
    // stepping over that size.
    Put(d, 0, {0, 0, 0, 40});
    OneTrack t({d, VideoDescription("mjpa")});
    EXPECT_EQ(t.track->GetVideoDataFormat(0), QT::MakeFourCC("avc1"));
    EXPECT_EQ(t.track->GetVideoWidth(0), 320);
    EXPECT_EQ(t.track->GetVideoDepth(0), 0u);  // bytes 82..83 lie in the next description
    QT::UniString name;
    // The name field starts at byte 50, past the declared end at 40. Here that is an error, while
    // the depth above quietly reads as 0.
    EXPECT_EQ(t.track->GetCompressorName(0, name), QT::kPropertyNotFoundError);
    uint32_t temporal = 0, spatial = 0;
    // The two quality fields, at bytes 24 to 31, still lie within the 40 bytes, so this call
    // succeeds.
    EXPECT_EQ(t.track->GetVideoQuality(0, temporal, spatial), QT::kSuccess);
    EXPECT_EQ(t.track->GetVideoDataFormat(1), QT::MakeFourCC("mjpa"));
}

TEST(VideoProperties, IndexPastTheDescriptions) {
    ContractRecorder contracts;
    // The one description carries the three extensions, so a "not found" for index 1 comes from
    // the index and not from an absent atom.
    OneTrack t({VideoDescription("avc1", 320, 240, Cat({Pasp(1, 1), Fiel(1, 0), Clap(1)}))});
    EXPECT_EQ(t.track->GetVideoDataFormat(1), 0u);
    EXPECT_EQ(t.track->GetVideoWidth(1), 0);
    EXPECT_EQ(t.track->GetVideoHeight(1), 0);
    EXPECT_EQ(t.track->GetVideoDepth(1), 0u);
    // a and b are passed to three of the calls below, so the single check of a at the end covers
    // the pasp, quality and field queries together.
    uint32_t a = 5, b = 5, c[8] = {};
    QT::UniString name = Kiln::FromUTF8("untouched");
    EXPECT_EQ(t.track->GetCleanAperture(1, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]), QT::kPropertyNotFoundError);
    EXPECT_EQ(t.track->GetPixelAspectRatio(1, a, b), QT::kPropertyNotFoundError);
    EXPECT_EQ(t.track->GetCompressorName(1, name), QT::kPropertyNotFoundError);
    EXPECT_EQ(t.track->GetVideoQuality(1, a, b), QT::kPropertyNotFoundError);
    EXPECT_EQ(t.track->GetFieldHandling(1, a, b), QT::kPropertyNotFoundError);
    EXPECT_EQ(a, 5u);
    EXPECT_EQ(Kiln::ToUTF8(name), "untouched");
    // One report per call: four plain getters that answer 0 and five that return an error.
    EXPECT_EQ(contracts.Count(), 9u);
    for (const std::string& condition : contracts.Conditions())
        EXPECT_EQ(condition, "inSampleDescriptionIndex < numDescriptions");
}

TEST(VideoProperties, ApertureDimensions) {
    // A 12-byte payload: version and flags, then width and height as 16.16 fixed-point numbers.
    auto dims = [](uint32_t w, uint32_t h) { return W().u32(0).u32(w).u32(h); };
    // The high 16 bits are the whole part: 0x02D0 is 720 and 0x01E0 is 480. 0x02CF8000 is 719 plus
    // 0x8000 / 65536, so 719.5. The values are signed, which makes 0xFFFF0000 -1, and 0x00008000
    // is 0.5. Floats hold these exactly, so plain equality works below.
    Bytes tapt =
        Atom("tapt", Cat({Atom("clef", dims(0x02D00000, 0x01E00000)), Atom("prof", dims(0x02CF8000, 0x01E00000)),
                          Atom("enof", dims(0xFFFF0000, 0x00008000))}));
    OneTrack t({VideoDescription()}, tapt);
    float w = 0, h = 0;
    ASSERT_TRUE(t.track->GetCleanApertureDimensions(w, h));
    EXPECT_EQ(w, 720.0f);
    EXPECT_EQ(h, 480.0f);
    ASSERT_TRUE(t.track->GetProductionApertureDimensions(w, h));
    EXPECT_EQ(w, 719.5f);
    ASSERT_TRUE(t.track->GetEncodedPixelsDimensions(w, h));
    EXPECT_EQ(w, -1.0f);
    EXPECT_EQ(h, 0.5f);

    OneTrack none({VideoDescription()});
    // These values must survive the three failing calls and the short clef after them.
    w = 3, h = 4;
    EXPECT_FALSE(none.track->GetCleanApertureDimensions(w, h));
    EXPECT_FALSE(none.track->GetProductionApertureDimensions(w, h));
    EXPECT_FALSE(none.track->GetEncodedPixelsDimensions(w, h));
    EXPECT_EQ(w, 3.0f);
    EXPECT_EQ(h, 4.0f);

    // A clef too short to hold the height: false, nothing written.
    OneTrack shortClef({VideoDescription()}, Atom("tapt", Atom("clef", W().u32(0).u32(0x02D00000))));
    EXPECT_FALSE(shortClef.track->GetCleanApertureDimensions(w, h));
    // The width is present and would read as 720; w stays 3 because nothing is stored unless both
    // dimensions can be read.
    EXPECT_EQ(w, 3.0f);
}

// Every video slot but 14 and 15 reports a track of another media type at
// its own line, then answers as for a video track.
TEST(VideoProperties, MediaTypeContract) {
    ContractRecorder contracts;
    // A sound handler over a video description: parsing still succeeds, and the getters go on to
    // read the description after reporting.
    OneTrack t({VideoDescription("avc1", 320, 240, Pasp(1, 1))}, {}, "soun");
    QT::IQTTrack& track = *t.track;
    float fw, fh;
    uint32_t a, b, c[8];
    QT::UniString name;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    QT::VideoFrameDependencyList deps;
    // Each call is paired with the line its report must carry. The numbers are positions in
    // QTTrack_Video.cpp, so moving a check in that file means updating them here.
    const std::pair<std::function<void()>, int> calls[] = {
        {[&] { track.GetCleanApertureDimensions(fw, fh); }, 735},
        {[&] { EXPECT_EQ(track.GetVideoDataFormat(0), QT::MakeFourCC("avc1")); }, 497},
        {[&] { EXPECT_EQ(track.GetVideoWidth(0), 320); }, 513},
        {[&] { track.GetVideoHeight(0); }, 530},
        {[&] { track.GetVideoDepth(0); }, 547},
        {[&] { track.GetCleanAperture(0, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]); }, 571},
        {[&] { EXPECT_EQ(track.GetPixelAspectRatio(0, a, b), QT::kSuccess); }, 602},
        {[&] { track.GetCompressorName(0, name); }, 627},
        {[&] { track.GetVideoQuality(0, a, b); }, 656},
        {[&] { track.GetFieldHandling(0, a, b); }, 679},
        {[&] { EXPECT_EQ(track.GetVideoFrameIndex(false, true, map, list), QT::kSuccess); }, 226},
        {[&] { track.GetVideoFrameDependencies(deps); }, 143},
    };
    for (const auto& [call, line] : calls) {
        contracts.Clear();
        call();
        auto reports = contracts.Reports();
        // Exactly one report per call; fatal, because reports[0] is read next.
        ASSERT_EQ(reports.size(), 1u) << "line " << line;
        EXPECT_EQ(reports[0].condition, "GetTrackMediaType() == kVideoMediaType");
        EXPECT_EQ(reports[0].file, "QTTrack_Video.cpp");
        EXPECT_EQ(reports[0].line, line);
    }
    // Drops the report left by the last call of the loop, so the count of 0 speaks for the two
    // calls below alone.
    contracts.Clear();
    track.GetProductionApertureDimensions(fw, fh);
    track.GetEncodedPixelsDimensions(fw, fh);
    EXPECT_EQ(contracts.Count(), 0u);
}

// The video section of moovex-info on a built movie: its members in order,
// each description, the frame list and map, and the dependencies.
TEST(VideoProperties, MoovexInfoVideoSection) {
    TrackParts parts;
    parts.tapt = Atom("tapt", Atom("clef", W().u32(0).u32(0x01400000).u32(0x00F08000)));
    // Chunk 1 holds two samples and chunk 2 one, so the sizes 10, 20 and 30 land at 1000, 1000 +
    // 10 = 1010 and 2000. Three durations of 200 add up to 600, and the sync table names sample 1,
    // counted from 1, as the one key frame.
    parts.stbl = {Stsd({VideoDescription("avc1", 320, 240, Cat({Pasp(4, 3), Fiel(2, 9)})), VideoDescription("jpeg")}),
                  Stts({{3, 200}}),
                  Stss({1}),
                  Stsc({{1, 2}, {2, 1}}),
                  StszList({10, 20, 30}),
                  Stco({1000, 2000}),
                  Ctts({{1, 0}, {1, 200}, {1, -200}}),
                  Sdtp({0x60, 0x40, 0x08})};
    TempFile file(MovieFile(Moov({Trak(parts)})));
    ToolJson run = RunMoovexInfoJson({"--frames", "--frame-map", "--dependencies", file.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json& video = run.json["movie"]["tracks"][0]["video"];
    // Compared as a vector, so the order of the members counts as well as their names.
    EXPECT_EQ(video.Keys(), (std::vector<std::string>{"cleanApertureDimensions", "productionApertureDimensions",
                                                      "encodedPixelsDimensions", "descriptions", "frameIndex",
                                                      "frameCount", "keyFrameCount", "framesDuration", "frames",
                                                      "frameMapIndex", "frameMap", "dependencies", "dependencyList"}));
    // The counts the text line is made of: 3 frames, the first a key frame.
    EXPECT_EQ(video["frameCount"].AsInt(), 3);
    EXPECT_EQ(video["keyFrameCount"].AsInt(), 1);
    EXPECT_EQ(video["framesDuration"].AsInt(), 600);
    EXPECT_EQ(video["frameMapIndex"].AsString(), "kSuccess");
    EXPECT_EQ(video["cleanApertureDimensions"].Dump(), "[320,240.5]");
    // The tapt holds just a clef. A missing aperture keeps its member, with a null value, so the
    // key list above does not depend on the movie.
    EXPECT_TRUE(video["productionApertureDimensions"].IsNull());
    ASSERT_EQ(video["descriptions"].Size(), 2u);
    const Json& first = video["descriptions"][0];
    EXPECT_EQ(first.Keys(),
              (std::vector<std::string>{"dataFormat", "width", "height", "depth", "compressorName", "quality",
                                        "cleanAperture", "pixelAspectRatio", "fieldHandling", "extensions", "codec"}));
    EXPECT_EQ(first["pixelAspectRatio"].Dump(), "[4,3]");
    EXPECT_EQ(first["fieldHandling"].Dump(), "[2,9]");
    EXPECT_EQ(first["quality"].Dump(), "[0,512]");
    EXPECT_TRUE(first["cleanAperture"].IsNull());
    EXPECT_EQ(video["descriptions"][1]["dataFormat"].AsString(), "jpeg");
    EXPECT_TRUE(video["descriptions"][1]["pixelAspectRatio"].IsNull());
    EXPECT_EQ(video["frameIndex"].AsString(), "kSuccess");
    EXPECT_EQ(video["frames"].Dump(),
              "[{\"offset\":1000,\"size\":10,\"duration\":200,\"key\":true},"
              "{\"offset\":1010,\"size\":20,\"duration\":200,\"key\":false},"
              "{\"offset\":2000,\"size\":30,\"duration\":200,\"key\":false}]");
    // The time is the sum of the durations before the frame, 200 + 200 = 400. The composition
    // offset of -200 is not applied; with it this frame would be at 200.
    EXPECT_EQ(video["frameMap"][2].Dump(), "{\"time\":400,\"offset\":2000,\"size\":30,\"duration\":200,\"key\":false}");
    EXPECT_EQ(video["dependencies"].AsString(), "kSuccess");
    // The last number of each row is the sdtp byte in decimal: 0x60 is 96, 0x40 is 64, 0x08 is 8.
    // With the composition offsets the frames show at 0, 400 and 200, so the second moves one
    // place later and the third one earlier, which the leading 1 and -1 match.
    EXPECT_EQ(video["dependencyList"].Dump(), "[[0,0,0,96],[1,-1,1,64],[-1,-2,0,8]]");
}
