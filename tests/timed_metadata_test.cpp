// SPDX-License-Identifier: Apache-2.0
// Telemetry and timed metadata tracks of the track structure extension:
// camm and GoPro gpmd tracks labelled by type with their sample tables, and
// the keys of a mebx description. No tool available to the tests writes
// these (they come from cameras and phones), so they are built from the
// public layouts (Google's camera motion metadata, GoPro's GPMF in MP4,
// the QuickTime timed metadata with keys) with the atom writer; ffprobe,
// which lists such tracks by their tag, is the oracle of what each is.
#include "IQTTrackInfo.h"
#include "IQTTrackStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace fixture;

namespace {

TrackParts MetadataTrack(const char* inHandler, const Bytes& inDescription, uint32_t inTrackId) {
    TrackParts t;
    t.tkhd = Tkhd(1200, 0, 0, 0xF, inTrackId);
    t.hdlr = Hdlr(inHandler);
    t.mediaHeader = FullAtom("nmhd", 0, 0);
    t.stbl = {Stsd({inDescription}), Stts({{3, 400}}), Stsc({{1, 3}}), StszList({20, 24, 28}), Stco({2000})};
    return t;
}

Bytes Key(const char* inId, const Bytes& inChildren) { return Atom(inId, inChildren); }

Bytes Mebx() {
    const Bytes keys = Atom(
        "keys",
        Cat({Key("\x00\x00\x00\x01", Cat({Atom("keyd", W().fourcc("mdta").str("com.apple.quicktime.location.ISO6709")),
                                          Atom("dtyp", W().u32(0).u32(1)), Atom("loca", W().str("en_US"))})),
             Key("\x00\x00\x00\x02", Atom("keyd", W().fourcc("mdta").str("com.apple.quicktime.video-orientation"))),
             AtomWithSize(900, "\x00\x00\x00\x03", Atom("keyd", W().fourcc("mdta")))}));  // runs past keys: not read
    return Atom("mebx", Cat({W().zeros(6).u16(1), keys}));
}

}  // namespace

TEST(TimedMetadata, TelemetryKindsKeysAndSampleTablesLikeFfprobe) {
    const Bytes camm = Atom("camm", W().zeros(6).u16(1));
    const Bytes gpmd = Atom("gpmd", W().zeros(6).u16(1));
    Bytes file = MovieFile(
        Moov({Trak(TrackParts()), Trak(MetadataTrack("meta", camm, 2)), Trak(MetadataTrack("meta", gpmd, 3)),
              Trak(MetadataTrack("meta", Mebx(), 4)),
              Trak(MetadataTrack("meta", Atom("mett", W().zeros(6).u16(1).u8(0).str("text/plain").u8(0)), 5))}));
    file.resize(4096, 0);
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    const uint32_t kinds[] = {QT::kTimedMetadataNone, QT::kTimedMetadataCamm, QT::kTimedMetadataGoPro,
                              QT::kTimedMetadataKeyed, QT::kTimedMetadataText};
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto track = parsed.movie->GetTrack(i);
        QT::QTTrackStructureRef structure(track);
        EXPECT_EQ(structure->GetTimedMetadataKind(), kinds[i]);
        if (i == 0) continue;
        EXPECT_EQ(track->GetTrackMediaType(), QT::kUnknownMediaType);  // the media type slot keeps its value
        QT::SampleInfoList samples;
        ASSERT_EQ(QT::QTTrackInfoRef(track)->GetSampleTable(samples), QT::kSuccess);
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(samples[2].offset, 2044u);
        EXPECT_EQ(samples[2].decodeTime, 800);
    }
    QT::QTTrackStructureRef keyed(parsed.movie->GetTrack(3));
    QT::TimedMetadataKeyList keys;
    ASSERT_EQ(keyed->GetTimedMetadataKeys(0, keys), QT::kSuccess);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].localId, 1u);
    EXPECT_EQ(keys[0].keyNamespace, QT::MakeFourCC("mdta"));
    EXPECT_EQ(keys[0].keyValue, "com.apple.quicktime.location.ISO6709");
    EXPECT_TRUE(keys[0].hasDataType);
    EXPECT_EQ(keys[0].dataType, 1u);  // UTF-8
    EXPECT_EQ(keys[0].locale, "en_US");
    EXPECT_EQ(keys[1].keyValue, "com.apple.quicktime.video-orientation");
    EXPECT_FALSE(keys[1].hasDataType);
    QT::QTTrackStructureRef gopro(parsed.movie->GetTrack(2));
    keys.resize(1);
    EXPECT_EQ(gopro->GetTimedMetadataKeys(0, keys), QT::kPropertyNotFoundError);
    EXPECT_TRUE(keys.empty());

    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(file.data(), file.size(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 3, &track), MOOVEX_OK);
    uint32_t kind = 0;
    ASSERT_EQ(moovex_track_timed_metadata_kind(track, &kind), MOOVEX_OK);
    EXPECT_EQ(kind, static_cast<uint32_t>(MOOVEX_TIMED_METADATA_KEYED));
    moovex_timed_metadata_key c[1];
    size_t count = 0;
    EXPECT_EQ(moovex_track_timed_metadata_keys(track, 0, c, 1, &count), MOOVEX_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(c[0].key_value, "com.apple.quicktime.location.ISO6709");
    EXPECT_STREQ(c[0].locale, "en_US");
    moovex_track_free(track);
    moovex_movie_free(movie);

    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed: the oracle's half skipped";
    const std::string path = RealFilesDir() + "/timed-metadata-crafted.mov";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    const Json probe = FfprobeJson({"-show_streams", path});
    ASSERT_EQ(probe["streams"].Size(), 5u);
    const char* tags[] = {"camm", "gpmd", "mebx", "mett"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(probe["streams"][i + 1]["codec_tag_string"].AsString(), tags[i]);
        EXPECT_EQ(probe["streams"][i + 1]["codec_type"].AsString(), "data");
    }
}
