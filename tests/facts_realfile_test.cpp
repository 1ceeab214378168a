// SPDX-License-Identifier: Apache-2.0
// The facts of real movies (ffmpeg, GStreamer, libquicktime) against the
// programs people read them with: metadata and location against exiftool
// and ffprobe, rotation against both, codec parameters and colour against
// ffprobe and MediaInfo, RFC 6381 codec strings against mp4box.js and
// mediabunny run with node. Where a peer disagrees with the atoms, the
// atoms win and the comment says so.
#include "IQTMovieFacts.h"
#include "IQTTrackFacts.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace fixture;

namespace {

// A macro, because GTEST_SKIP returns from the function it stands in, so it has to expand inside
// the test body to end that test. The do/while wrapper turns it into one statement that takes a
// closing semicolon. The argument is evaluated twice, so pass a plain string.
#define MOOVEX_REQUIRE(tool)                                                                 \
    do {                                                                                     \
        if (!::fixture::HaveTool(tool)) GTEST_SKIP() << (tool) << " not installed; skipped"; \
    } while (0)

// After a failed parse, parsed is the one member that was filled: both lists are empty and movie
// is still default-constructed. parsed.result tells whether the rest can be used.
struct Facts {
    QT::MetadataItemList movieItems;
    QT::QTMovieFactsRef movie;
    std::vector<QT::QTTrackFactsRef> tracks;
    ParseResult parsed;
};

// Parses first, then builds the movie's facts and one facts object per track from the parsed
// movie.
Facts FactsOf(const std::string& path) {
    Facts f;
    f.parsed = ParsePath(path);
    // The parsed movie is not touched after a failure; the caller sees the result code and an
    // empty track list.
    if (f.parsed.result != QT::kSuccess) return f;
    f.movie = QT::QTMovieFactsRef(f.parsed.movie);
    f.movie->GetMetadata(f.movieItems);
    // Tracks are added in movie order, so tracks[0] belongs to the movie's track 0. The tests with
    // one-track files rely on this.
    for (uint32_t i = 0; i < f.parsed.movie->GetTrackCount(); ++i) f.tracks.emplace_back(f.parsed.movie->GetTrack(i));
    return f;
}

// Compares keys byte for byte and gives the first match, so with duplicate keys the earlier item
// wins. The pointer leads into the caller's list and is good only while that list lives unchanged;
// nullptr means the key is absent.
const QT::MetadataItem* Item(const QT::MetadataItemList& items, const std::string& key) {
    for (const QT::MetadataItem& i : items)
        if (i.key == key) return &i;
    return nullptr;
}

// With -j exiftool prints an array holding one object per file, hence the [0]. With -n it prints
// plain numbers instead of readable phrases, which lets the tests read Rotation as a double.
Json Exiftool(const std::string& path) {
    int status = -1;
    const std::string out = RunCapture({"exiftool", "-j", "-n", path}, &status);
    return Json::Parse(out)[0];
}

// Returns MediaInfo's track array, where the entries differ by "@type" and one of them describes
// the whole file. Callers have to pick the type they want.
Json MediaInfo(const std::string& path) {
    int status = -1;
    return Json::Parse(RunCapture({"mediainfo", "--Output=JSON", path}, &status))["media"]["track"];
}

// Gives the first stream of the type as a reference into probe, so the caller must keep probe in a
// variable for as long as it uses the result. Passing a temporary would leave the reference
// dangling.
const Json& ProbeStream(const Json& probe, const char* type) {
    for (const Json& s : probe["streams"].Items())
        if (s["codec_type"].AsString() == type) return s;
    // Static, so that the reference stays valid after the return. A missing stream then shows up
    // as failed comparisons on an empty value.
    static const Json none;
    return none;
}

// Encodes a test pattern of 0.2 s at 25 fps, which is 5 frames of 320x240. The sizes, rotations
// and frame rates expected further down follow from these numbers.
std::string Clip(const std::string& name, const std::vector<std::string>& extra, const char* codec = "libx264") {
    std::vector<std::string> args = {"-f",   "lavfi", "-i",       "testsrc=size=320x240:rate=25:duration=0.2",
                                     "-c:v", codec,   "-pix_fmt", "yuv420p"};
    // The extra arguments go last because ffmpeg lets a later output option override an earlier
    // one: a caller's "-pix_fmt yuv422p10le" replaces the yuv420p above.
    args.insert(args.end(), extra.begin(), extra.end());
    return MakeRealFile(name, args);
}

}  // namespace

// ffmpeg writes each container's own form of metadata: QuickTime text in
// a .mov, an iTunes ilst in an .mp4, mdta keys with use_metadata_tags, 3GPP
// items in a .3gp. Each key and value must be what was written, and what
// exiftool reads.
TEST(FactsRealFiles, MetadataOfEveryWriterFormAgreesWithExiftoolAndFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE("exiftool");
    // One expected item. A nullptr in either peer column leaves that peer out, while the library's
    // own value is still compared.
    struct Check {
        const char* ourKey;
        const char* value;
        const char* exiftool;  // field name, or nullptr
        const char* ffprobe;   // format tag, or nullptr
    };
    struct Movie {
        const char* name;
        std::vector<std::string> args;
        std::vector<Check> checks;
    };
    // Characters of two and three UTF-8 bytes (C3 A9, E2 80 94, C2 A9), so a wrong text encoding
    // anywhere between writer and reader changes the string. The table below keeps pointers into
    // this string, so it must be declared first and stay unmodified.
    const std::string cafe = "Caf\xC3\xA9 \xE2\x80\x94 \xC2\xA9 2026";
    // The key for the artist is split into two literals because a hex escape takes in all hex
    // digits that follow: the A of "ART" would become part of \xA9. The n of "nam" is no hex
    // digit, so that key can stay whole. The track number and the creation date are written here
    // but have no row; they are checked after the loop.
    const Movie movies[] = {
        {"facts-meta.mov",
         {"-metadata", "title=" + cafe, "-metadata", "artist=Ann", "-metadata", "location=+37.3349-122.0090/"},
         {{"\xC2\xA9nam", cafe.c_str(), "Title", "title"},
          {"\xC2\xA9"
           "ART",
           "Ann", "Artist", "artist"},
          {"\xC2\xA9xyz", "+37.3349-122.0090/", nullptr, "location"}}},
        {"facts-meta.mp4",
         {"-metadata", "title=" + cafe, "-metadata", "artist=Ann", "-metadata", "track=3/9"},
         {{"\xC2\xA9nam", cafe.c_str(), "Title", "title"},
          {"\xC2\xA9"
           "ART",
           "Ann", "Artist", "artist"}}},
        {"facts-keys.mov",
         {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Acme", "-metadata",
          "com.apple.quicktime.model=Phone 9", "-metadata",
          "com.apple.quicktime.location.ISO6709=+37.3349-122.0090+010.000/", "-metadata",
          "com.apple.quicktime.creationdate=2026-12-23T10:00:00+0100"},
         {{"com.apple.quicktime.make", "Acme", "Make", "com.apple.quicktime.make"},
          {"com.apple.quicktime.model", "Phone 9", "Model", "com.apple.quicktime.model"},
          {"com.apple.quicktime.location.ISO6709", "+37.3349-122.0090+010.000/", nullptr,
           "com.apple.quicktime.location.ISO6709"}}},
        {"facts-meta.3gp",
         {"-f", "3gp", "-metadata", "title=" + cafe, "-metadata", "author=Ann"},
         // ffprobe does not read 3GPP items; exiftool does.
         {{"titl", cafe.c_str(), "Title", nullptr}, {"auth", "Ann", "Author", nullptr}}},
    };
    for (const Movie& m : movies) {
        SCOPED_TRACE(m.name);
        const std::string path = Clip(m.name, m.args);
        const Facts f = FactsOf(path);
        ASSERT_EQ(f.parsed.result, QT::kSuccess);
        const Json exif = Exiftool(path);
        const Json probe = FfprobeJson({"-show_format", path});
        for (const Check& c : m.checks) {
            SCOPED_TRACE(c.ourKey);
            const QT::MetadataItem* item = Item(f.movieItems, c.ourKey);
            // An assertion that ends the test, because item is dereferenced on the next line.
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->text, c.value);
            if (c.exiftool) {
                EXPECT_EQ(exif[c.exiftool].AsString(), c.value);
            }
            if (c.ffprobe) {
                EXPECT_EQ(probe["format"]["tags"][c.ffprobe].AsString(), c.value);
            }
        }
        std::string title;
        // facts-keys.mov is written without a title, so a failing GetTitle is accepted here. When
        // a title is reported, it has to be the one written.
        if (f.movie->GetTitle(title) == QT::kSuccess) {
            EXPECT_EQ(title, cafe);
        }
    }
    // The pair, the location and the phone keys through the accessors.
    const Facts mp4 = FactsOf(
        Clip("facts-meta.mp4", {"-metadata", "title=" + cafe, "-metadata", "artist=Ann", "-metadata", "track=3/9"}));
    const QT::MetadataItem* trkn = Item(mp4.movieItems, "trkn");
    ASSERT_NE(trkn, nullptr);
    // The argument "3/9" is stored as two numbers, 3 in integer and 9 in total, so this item is
    // checked by its fields and not by its text.
    EXPECT_EQ(trkn->kind, QT::MetadataKind::kPair);
    EXPECT_EQ(trkn->integer, 3);
    EXPECT_EQ(trkn->total, 9);
    // The same name and arguments as in the table above; a change to one of them belongs in both
    // places.
    const std::string keysPath =
        Clip("facts-keys.mov", {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Acme",
                                "-metadata", "com.apple.quicktime.model=Phone 9", "-metadata",
                                "com.apple.quicktime.location.ISO6709=+37.3349-122.0090+010.000/", "-metadata",
                                "com.apple.quicktime.creationdate=2026-12-23T10:00:00+0100"});
    const Facts keys = FactsOf(keysPath);
    std::string make, model, date;
    ASSERT_EQ(keys.movie->GetMakeModel(make, model), QT::kSuccess);
    EXPECT_EQ(make, "Acme");
    EXPECT_EQ(model, "Phone 9");
    ASSERT_EQ(keys.movie->GetCreationDate(date), QT::kSuccess);
    // The date is compared as text, so the zone offset has to come through as written and not be
    // converted to UTC.
    EXPECT_EQ(date, "2026-12-23T10:00:00+0100");
    QT::GeoLocation place;
    ASSERT_EQ(keys.movie->GetLocation(place), QT::kSuccess);
    // exiftool -n: "37.3349 -122.009 10".
    std::istringstream gps(Exiftool(keysPath)["GPSCoordinates"].AsString());
    // These start at zero, and a value missing from exiftool's output leaves a zero behind. That
    // cannot pass by accident, because the movie's values are 37.3349, -122.009 and 10.
    double lat = 0, lon = 0, alt = 0;
    gps >> lat >> lon >> alt;
    // The library reads "+37.3349-122.0090+010.000/", where a sign starts each number, and
    // exiftool prints its own rounding of the same values. The tolerance allows for that
    // difference in form.
    EXPECT_NEAR(place.latitude, lat, 1e-6);
    EXPECT_NEAR(place.longitude, lon, 1e-6);
    EXPECT_NEAR(place.altitude, alt, 1e-6);
}

// libquicktime, GStreamer and mediabunny: their user data as exiftool reads it.
TEST(FactsRealFiles, OtherWritersMetadataAgreesWithExiftool) {
    MOOVEX_REQUIRE("exiftool");
    // Gathers whatever the installed writers can produce. A missing writer shortens the list, and
    // the test is skipped when the list stays empty.
    std::vector<std::string> paths;
    if (HaveLqtWriter()) paths.push_back(MakeLqtFile("facts-lqt.mov", {"raw", "-", "3"}));
    if (HaveGstElements({"videotestsrc", "x264enc", "taginject", "qtmux"}))
        paths.push_back(MakeGstFile("facts-gst.mov", {"videotestsrc", "num-buffers=5", "!", "x264enc", "!", "taginject",
                                                      "tags=title=Gst,artist=Ann", "!", "qtmux"}));
    // mediabunny's muxer, copying the tags of an ffmpeg movie.
    const std::string js = std::string(MOOVEX_SOURCE_DIR) + "/tests/js/";
    // A stream converts to true when its file could be opened, so the last condition asks whether
    // the mediabunny package is installed beside the script.
    if (HaveTool("ffmpeg") && HaveTool("node") && std::ifstream(js + "node_modules/mediabunny/package.json")) {
        const std::string source = Clip(
            "facts-meta.mp4", {"-metadata", "title=Caf\xC3\xA9", "-metadata", "artist=Ann", "-metadata", "track=3/9"});
        for (const char* kind : {"mp4", "mov"}) {
            const std::string path = RealFilesDir() + "/facts-mediabunny." + kind;
            int status = -1;
            RunCapture({"node", js + "mediabunny-remux.mjs", source, path, kind}, &status);
            // The path is added only when the script reports success, so a failed remux drops this
            // container and does not fail the test.
            if (status == 0) paths.push_back(path);
        }
    }
    if (paths.empty()) GTEST_SKIP() << "neither libquicktime, GStreamer nor mediabunny installed";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Facts f = FactsOf(path);
        ASSERT_EQ(f.parsed.result, QT::kSuccess);
        const Json exif = Exiftool(path);
        // GStreamer's qtmux writes a stream's tags into the trak's udta,
        // libquicktime into the movie's; exiftool shows either as the title.
        QT::MetadataItemList items = f.movieItems;
        // Track items are appended after the movie's. Since Item returns the first match, a movie
        // title is preferred over a track title when both exist.
        for (const QT::QTTrackFactsRef& t : f.tracks) {
            QT::MetadataItemList trackItems;
            ASSERT_EQ(t->GetMetadata(trackItems), QT::kSuccess);
            items.insert(items.end(), trackItems.begin(), trackItems.end());
        }
        const QT::MetadataItem* title = Item(items, "\xC2\xA9nam");
        ASSERT_NE(title, nullptr);
        // The expected text is taken from exiftool and not from a literal, because the titles
        // differ from writer to writer.
        EXPECT_EQ(title->text, exif["Title"].AsString());
        // A title is required of each file, an artist is not: where none is found there is nothing
        // to compare.
        if (const QT::MetadataItem* artist = Item(items,
                                                  "\xC2\xA9"
                                                  "ART")) {
            EXPECT_EQ(artist->text, exif["Artist"].AsString());
        }
        // Looks at all the items, those of the tracks included, and prints the key of the one that
        // fails.
        for (const QT::MetadataItem& i : items) EXPECT_FALSE(i.textReplaced) << i.key;
    }
}

// ffmpeg's "rotate" tag becomes the tkhd matrix. exiftool's Rotation is
// ours (clockwise); ffprobe's display matrix rotation turns the other way.
TEST(FactsRealFiles, RotationAgreesWithExiftoolAndFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE("exiftool");
    // Encoded once and then stream-copied for each angle, so the coded picture stays 320x240 and
    // the turn exists only in the container.
    const std::string source = Clip("facts-rot-source.mp4", {});
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const std::string path =
            MakeRealFile("facts-rot" + std::to_string(rotate) + ".mp4",
                         {"-i", source, "-c", "copy", "-metadata:s:v:0", "rotate=" + std::to_string(rotate)});
        const Facts f = FactsOf(path);
        // Also catches a failed parse, since FactsOf then leaves the track list empty and
        // tracks[0] below would be out of range.
        ASSERT_EQ(f.tracks.size(), 1u);
        QT::TrackGeometry g;
        ASSERT_EQ(f.tracks[0]->GetGeometry(g), QT::kSuccess);
        // The expected angle is exiftool's, not the loop variable: "rotate=90" comes out as 270,
        // as the moovex-info test below also expects.
        EXPECT_EQ(g.rotation, Exiftool(path)["Rotation"].AsDouble());
        const Json probe = FfprobeJson({"-show_streams", path});
        // Side data can hold entries without a rotation, so the list is searched. If none has one,
        // 0 stays and the comparison below fails for these three angles.
        double theirs = 0;
        for (const Json& side : ProbeStream(probe, "video")["side_data_list"].Items())
            if (side.Has("rotation")) theirs = side["rotation"].AsDouble();
        // Turns the direction round and brings the result into 0 to below 360. A peer value of 90
        // gives 270, -90 gives 450 and then 90, and both 180 and -180 give 180. Whole degrees are
        // exact in a double, so plain equality will do.
        EXPECT_EQ(std::fmod(360 - theirs, 360), g.rotation);
        EXPECT_FALSE(g.mirrored);
        // A quarter turn swaps the sides, 320x240 becoming 240x320; half a turn keeps them.
        const bool quarter = rotate != 180;
        EXPECT_EQ(g.displayWidth, quarter ? 240 : 320);
        EXPECT_EQ(g.displayHeight, quarter ? 320 : 240);
    }
}

// Profile, level, size, chroma and depth of each codec against ffprobe.
TEST(FactsRealFiles, VideoCodecParametersAgreeWithFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    // pixFmt, depth and profile are literals that describe the file asked for. Checking ffprobe
    // against them as well shows that the encoder made that file and not another.
    struct Case {
        const char* name;
        const char* codec;
        std::vector<std::string> extra;
        const char* pixFmt;
        int depth;
        const char* profile;
    };
    const Case cases[] = {
        {"facts-h264-high.mp4", "libx264", {"-profile:v", "high"}, "yuv420p", 8, "High"},
        {"facts-h264-main.mp4", "libx264", {"-profile:v", "main"}, "yuv420p", 8, "Main"},
        {"facts-h264-422.mp4", "libx264", {"-pix_fmt", "yuv422p10le"}, "yuv422p10le", 10, "High 4:2:2"},
        {"facts-hevc.mp4", "libx265", {"-x265-params", "log-level=none"}, "yuv420p", 8, "Main"},
        {"facts-hevc10.mp4",
         "libx265",
         {"-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none"},
         "yuv420p10le",
         10,
         "Main 10"},
        {"facts-vp9.mp4", "libvpx-vp9", {"-deadline", "realtime", "-cpu-used", "8"}, "yuv420p", 8, "Profile 0"},
        {"facts-av1.mp4", "libaom-av1", {"-cpu-used", "8"}, "yuv420p", 8, "Main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        // An exception while making the clip skips this row alone, so the codecs that can be
        // encoded are still tested. path is declared outside the block because the checks below
        // need it.
        try {
            path = Clip(c.name, c.extra, c.codec);
        } catch (const std::exception& e) {
            std::cerr << "skipped " << c.name << ": " << e.what() << "\n";  // an encoder this ffmpeg lacks
            continue;
        }
        const Facts f = FactsOf(path);
        ASSERT_EQ(f.tracks.size(), 1u);
        QT::CodecParameters p;
        ASSERT_EQ(f.tracks[0]->GetCodecParameters(0, p), QT::kSuccess);
        EXPECT_FALSE(p.damaged);
        const Json probe = FfprobeJson({"-show_streams", path});
        const Json& s = ProbeStream(probe, "video");
        EXPECT_EQ(s["pix_fmt"].AsString(), c.pixFmt);
        EXPECT_EQ(p.bitDepthLuma, c.depth);
        const std::string pix = c.pixFmt;
        // The expected chroma is derived from the pixel format: "yuv422p10le" contains 422 and
        // gives 4:2:2, anything else counts as 4:2:0. A 4:4:4 row would need another branch here.
        EXPECT_EQ(p.chromaFormatName, pix.find("422") != std::string::npos ? "4:2:2" : "4:2:0");
        EXPECT_EQ(p.profileName, c.profile);
        EXPECT_EQ(s["profile"].AsString(), c.profile);
        // ffprobe's level is level_idc for H.264 and HEVC, and the level
        // index for AV1; VP9 has no level in ffprobe (-99).
        if (s["level"].AsInt() >= 0) {
            // Both sides hold the coded number, so nothing is scaled. Level 3.1, for example, is
            // 31 in H.264 and 93 in HEVC.
            EXPECT_EQ(p.level, s["level"].AsInt());
        }
        // The coded size can be negative, and then there is no size to hold against ffprobe's.
        if (p.codedWidth >= 0) {
            EXPECT_EQ(p.codedWidth, s["width"].AsInt());
            EXPECT_EQ(p.codedHeight, s["height"].AsInt());
        }
    }
}

// ffmpeg writes colr (nclx) from its colour flags; ffprobe reads them back.
TEST(FactsRealFiles, ColourAgreesWithFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    // fullRange is 1 for full range, 0 for limited range, and -1 where the range is not to be
    // compared.
    struct Case {
        const char* name;
        const char* codec;
        std::vector<std::string> flags;
        const char* primaries;
        const char* transfer;
        const char* matrix;
        int fullRange;
    };
    const Case cases[] = {
        {"facts-colr-pq.mp4",
         "libx265",
         {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-color_range", "tv",
          "-x265-params", "log-level=none"},
         "bt2020",
         "smpte2084",
         "bt2020nc",
         0},
        {"facts-colr-hlg.mov",
         "libx264",
         {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"},
         "bt2020",
         "arib-std-b67",
         "bt2020nc",
         -1},  // QuickTime's nclc has no range
        {"facts-colr-709.mp4",
         "libx264",
         {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "pc"},
         "bt709",
         "bt709",
         "bt709",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> flags = c.flags;
        // Added to each row, because the test needs the colr atom that this flag asks ffmpeg to
        // write.
        flags.insert(flags.end(), {"-movflags", "+write_colr"});
        const std::string path = Clip(c.name, flags, c.codec);
        const Facts f = FactsOf(path);
        QT::CodecParameters p;
        ASSERT_EQ(f.tracks[0]->GetCodecParameters(0, p), QT::kSuccess);
        // Ends the test when there is no colour description, since the names below would then have
        // nothing behind them.
        ASSERT_TRUE(p.colour.present);
        EXPECT_EQ(p.colour.primariesName, c.primaries);
        EXPECT_EQ(p.colour.transferName, c.transfer);
        EXPECT_EQ(p.colour.matrixName, c.matrix);
        const Json probe = FfprobeJson({"-show_streams", path});
        const Json& s = ProbeStream(probe, "video");
        // ffprobe is compared with our names, which were just compared with the table, so all
        // three have to agree. Its color_space field is the matrix.
        EXPECT_EQ(s["color_primaries"].AsString(), p.colour.primariesName);
        EXPECT_EQ(s["color_transfer"].AsString(), p.colour.transferName);
        EXPECT_EQ(s["color_space"].AsString(), p.colour.matrixName);
        // Without a range in the colr atom ffprobe takes the codec's, which
        // the SPS VUI carries; ours then says "not given".
        if (c.fullRange >= 0) {
            // A -1 in the table skips both range checks. Otherwise 1 must read as "pc" in ffprobe
            // and 0 as "tv".
            EXPECT_EQ(p.colour.fullRange, c.fullRange);
            EXPECT_EQ(s["color_range"].AsString(), c.fullRange ? "pc" : "tv");
        }
    }
}

// The channel count and sample rate decoded from esds, beside the sound
// description's own fields: ffmpeg writes 2 channels in the description of
// every AAC track, whatever the AudioSpecificConfig says.
TEST(FactsRealFiles, AacChannelsAndRatesAgreeWithFfprobeAndMediaInfo) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Case {
        int channels;
        int rate;
    };
    // One and six channels are the telling rows: a reader that took the count from the sound
    // description would report 2 for both. The 44100 Hz stereo row is the one where the two places
    // agree.
    for (const Case c : {Case{1, 48000}, Case{2, 44100}, Case{6, 48000}, Case{1, 22050}}) {
        const std::string name = "facts-aac-" + std::to_string(c.channels) + "-" + std::to_string(c.rate) + ".mp4";
        SCOPED_TRACE(name);
        const std::string path =
            MakeRealFile(name, {"-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=" + std::to_string(c.rate), "-ac",
                                std::to_string(c.channels), "-c:a", "aac"});
        const Facts f = FactsOf(path);
        QT::CodecParameters p;
        ASSERT_EQ(f.tracks[0]->GetCodecParameters(0, p), QT::kSuccess);
        // 40 is the object type of MPEG-4 audio in hex and 2 is the AAC-LC audio object type, the
        // profile ffprobe calls "LC" below.
        EXPECT_EQ(p.codecString, "mp4a.40.2");
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.sampleRate, static_cast<uint32_t>(c.rate));
        const Json probe = FfprobeJson({"-show_streams", path});
        const Json& s = ProbeStream(probe, "audio");
        EXPECT_EQ(s["channels"].AsInt(), p.channels);
        // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence
        // the two ways of reading them.
        EXPECT_EQ(std::atoi(s["sample_rate"].AsString().c_str()), c.rate);
        EXPECT_EQ(s["profile"].AsString(), "LC");
        if (HaveTool("mediainfo")) {
            const Json tracks = MediaInfo(path);
            for (const Json& t : tracks.Items()) {
                // The array also has an entry for the file as a whole, which carries no channel
                // count to compare.
                if (t["@type"].AsString() != "Audio") continue;
                EXPECT_EQ(std::atoi(t["Channels"].AsString().c_str()), c.channels);
                EXPECT_EQ(std::atoi(t["SamplingRate"].AsString().c_str()), c.rate);
            }
        }
    }
}

// Our codec strings against mp4box.js and mediabunny, for every codec they
// name. They differ among themselves in case (hex digits; "Opus" and
// "fLaC" are mp4box.js's sample entry types) and in form (mediabunny
// writes AV1's and VP9's long form, whose first fields are the short form
// ours and mp4box.js give; "mp3" is mediabunny's name for mp4a.6b).
TEST(FactsRealFiles, CodecStringsAgreeWithTheNpmPeers) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE("node");
    const std::string script = std::string(MOOVEX_SOURCE_DIR) + "/tests/js/codec-strings.mjs";
    // Both packages have to be there, because the results of both are read from a single run of
    // the script.
    for (const char* peer : {"mp4box", "mediabunny"})
        if (!std::ifstream(std::string(MOOVEX_SOURCE_DIR) + "/tests/js/node_modules/" + peer + "/package.json"))
            GTEST_SKIP() << "npm peers not installed (scripts/install-test-writers.sh)";
    // The recipes are chosen to vary the strings. The 444 row names no pixel format, so libx264
    // keeps full chroma from the RGB test source and uses another profile. One HEVC row asks for
    // the hvc1 tag and the other takes ffmpeg's default, hev1, so both prefixes occur.
    const std::vector<std::pair<const char*, std::vector<std::string>>> recipes = {
        {"facts-cs-h264.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libx264", "-pix_fmt", "yuv420p"}},
        {"facts-cs-h264-444.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libx264"}},
        {"facts-cs-hevc.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libx265", "-pix_fmt", "yuv420p", "-tag:v",
          "hvc1", "-x265-params", "log-level=none"}},
        {"facts-cs-hevc10.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libx265", "-pix_fmt", "yuv420p10le",
          "-x265-params", "log-level=none"}},
        {"facts-cs-av1.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt",
          "yuv420p"}},
        {"facts-cs-vp9.mp4",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:duration=0.2", "-c:v", "libvpx-vp9", "-deadline", "realtime",
          "-pix_fmt", "yuv420p"}},
        {"facts-cs-aac.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "aac"}},
        {"facts-cs-mp3.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame"}},
        {"facts-cs-opus.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=48000", "-c:a", "libopus"}},
        {"facts-cs-flac.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "flac", "-strict", "-2"}},
        {"facts-cs-ac3.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "ac3"}},
        {"facts-cs-eac3.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "eac3"}},
        {"facts-cs-alac.mp4", {"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "alac"}},
    };
    std::vector<std::string> paths;
    std::vector<std::string> argv = {"node", script};
    for (const auto& [name, args] : recipes) {
        try {
            // The path is passed to node only after the file was made, so paths and the script's
            // arguments list the same files. A recipe that throws is in neither.
            paths.push_back(MakeRealFile(name, args));
            argv.push_back(paths.back());
        } catch (const std::exception& e) {
            std::cerr << "skipped " << name << ": " << e.what() << "\n";
        }
    }
    int status = -1;
    const std::string out = RunCapture(argv, &status);
    ASSERT_EQ(status, 0);
    // Parsing starts at the last line that begins with a brace, which drops anything printed ahead
    // of the result. The object therefore has to start on a line of its own after other output; if
    // no such line exists, substr throws and the test fails.
    const Json peers = Json::Parse(out.substr(out.rfind("\n{")));
    auto lower = [](std::string s) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const Facts f = FactsOf(path);
        ASSERT_EQ(f.tracks.size(), 1u);
        QT::CodecParameters p;
        ASSERT_EQ(f.tracks[0]->GetCodecParameters(0, p), QT::kSuccess);
        ASSERT_FALSE(p.codecString.empty());
        const std::string ours = lower(p.codecString);
        // The results are keyed by the path exactly as it was given to node, so the same string
        // must be used here. Index 0 is the file's single track.
        const Json& mp4box = peers[path]["mp4box"][0]["codec"];
        // Where mp4box.js gives no string there is nothing to compare, and the mediabunny check
        // still runs.
        if (mp4box.IsString()) {
            EXPECT_EQ(ours, lower(mp4box.AsString())) << "mp4box.js";
        }
        const Json& mediabunny = peers[path]["mediabunny"][0]["codec"];
        if (!mediabunny.IsString()) continue;  // a codec mediabunny does not name (ALAC)
        const std::string theirs = lower(mediabunny.AsString());
        if (theirs == "mp3") {
            EXPECT_EQ(ours, "mp4a.6b");
        } else {
            // Our string has to be a prefix of theirs. For AV1, ours may be "av01.0.00m.08" and
            // theirs the same with ".0.110" and more after it. If theirs is the shorter one, the
            // comparison is not zero and the check fails.
            EXPECT_EQ(theirs.compare(0, ours.size(), ours), 0) << "mediabunny: " << theirs;
            if (theirs.size() > ours.size()) {
                // The prefix must end where a field ends. Without this, "av01.0.00m.0" would pass
                // against "av01.0.00m.08", although its last field is cut short.
                EXPECT_EQ(theirs[ours.size()], '.') << theirs;
            }
        }
    }
}

// moovex-info renders the library's facts: the phone keys, the rotation,
// the codec parameters beside the description's own fields, the statistics
// the text line gives, and the report's summary table.
TEST(FactsRealFiles, MoovexInfoRendersTheFacts) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string keys =
        Clip("facts-keys.mov", {"-movflags", "use_metadata_tags", "-metadata", "com.apple.quicktime.make=Acme",
                                "-metadata", "com.apple.quicktime.model=Phone 9", "-metadata",
                                "com.apple.quicktime.location.ISO6709=+37.3349-122.0090+010.000/", "-metadata",
                                "com.apple.quicktime.creationdate=2026-12-23T10:00:00+0100"});
    const Json k = MoovexInfoJson({keys})["movie"];
    EXPECT_EQ(k["make"].AsString(), "Acme");
    EXPECT_EQ(k["model"].AsString(), "Phone 9");
    // Compared with the number written, not with another program's rounded output, so the
    // tolerance can be tighter than in the exiftool test.
    EXPECT_NEAR(k["location"]["latitude"].AsDouble(), 37.3349, 1e-9);
    EXPECT_EQ(k["creationDate"].AsString(), "2026-12-23T10:00:00+0100");
    EXPECT_DOUBLE_EQ(k["header"]["preferredRate"].AsDouble(), 1);

    const std::string source = Clip("facts-rot-source.mp4", {});
    const std::string rotated =
        MakeRealFile("facts-rot90.mp4", {"-i", source, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    const std::string aac =
        MakeRealFile("facts-aac-1-48000.mp4",
                     {"-f", "lavfi", "-i", "sine=duration=0.2:sample_rate=48000", "-ac", "1", "-c:a", "aac"});
    const Json r = MoovexInfoJson({rotated})["movie"]["tracks"][0];
    // 270 is the clockwise angle for a file made with "rotate=90". The width of 240 below is the
    // coded height, as the quarter turn swaps the sides.
    EXPECT_EQ(r["geometry"]["rotation"].AsDouble(), 270);
    EXPECT_EQ(r["geometry"]["displayWidth"].AsDouble(), 240);
    // Just the sample entry type is fixed; the profile and level digits after the dot depend on
    // the encoder's choices.
    EXPECT_EQ(r["video"]["descriptions"][0]["codec"]["codecString"].AsString().substr(0, 5), "avc1.");
    EXPECT_EQ(r["statistics"]["sampleCount"].AsInt(), r["video"]["frameCount"].AsInt());
    // 5 frames over 0.2 s give 25. The stream copy keeps the timing of the source clip.
    EXPECT_DOUBLE_EQ(r["statistics"]["averageFrameRate"].AsDouble(), 25);
    const Json a = MoovexInfoJson({aac})["movie"]["tracks"][0]["audio"]["descriptions"][0];
    EXPECT_EQ(a["codec"]["codecString"].AsString(), "mp4a.40.2");
    EXPECT_EQ(a["codec"]["channels"].AsInt(), 1);
    EXPECT_EQ(a["codec"]["sampleRate"].AsInt(), 48000);
    // This asks only that the number is there. Its value may differ from the decoded count of 1
    // checked above.
    EXPECT_TRUE(a["channels"].IsInt());  // the description's own field stays beside it

    // Created empty, to give moovex-info a path to write the report to.
    TempFile report(Bytes{});
    int status = -1;
    RunCapture({MOOVEX_INFO_PATH, "--report", report.Path(), rotated}, &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(report.Path());
    // The extra parentheses round the first argument are needed: without them the line would
    // declare a function and not a string.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("<table class=\"summary\">"), std::string::npos);
    // C3 97 is the multiplication sign in UTF-8. The literal breaks after it because the digits
    // that follow would be read as part of the hex escape. The displayed size comes first, the
    // coded size second.
    EXPECT_NE(html.find("<td>240\xC3\x97"
                        "320 (coded 320\xC3\x97"
                        "240)</td><td>25 fps</td>"),
              std::string::npos);
    // C2 B0 is the degree sign. No break is needed here, as the "<" that follows is no hex digit.
    EXPECT_NE(html.find("<td>270\xC2\xB0</td>"), std::string::npos);
}
