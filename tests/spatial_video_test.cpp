// SPDX-License-Identifier: Apache-2.0
// Spatial and stereo video (st3d, sv3d, vexu, hfov) and Dolby Vision
// configuration (dvcC, dvvC) of the track structure extension. ffmpeg
// writes st3d (from a Matroska stereo mode, with -strict unofficial); sv3d
// and dvcC no tool available writes from nothing, so they are built from
// the public layouts (Spherical Video V2, Dolby Vision in ISOBMFF) with the atom writer, and ffprobe, which reads both
// into side data, is the oracle. vexu and hfov (as phones write them for spatial video) are built the same way; nothing
// available reads them.
#include "IQTTrackStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace fixture;

namespace {

std::string SideData(const std::string& inPath) {
    int status = -1;
    return RunCapture({"ffprobe", "-v", "error", "-show_streams", "-show_entries", "stream_side_data", inPath},
                      &status);
}

// The value of key= in ffprobe's flat output, after the first line that holds inAfter.
std::string Field(const std::string& inText, const std::string& inAfter, const std::string& inKey) {
    size_t at = inText.find(inAfter);
    if (at == std::string::npos) return "";
    at = inText.find("\n" + inKey + "=", at);
    if (at == std::string::npos) return "";
    at += inKey.size() + 2;
    return inText.substr(at, inText.find('\n', at) - at);
}

Bytes Fixed(int32_t v) { return W().i32(v * 65536); }

// A 64x48 description with the given extension atoms: uncompressed
// ('raw '), so that ffprobe has every codec parameter from the description
// and decodes nothing.
TrackParts VideoWith(const Bytes& inExtensions) {
    TrackParts t;
    t.stbl = {Stsd({VideoDescription("raw ", 64, 48, inExtensions)}), Stts({{2, 600}}), Stsc({{1, 1}}),
              StszCommon(100, 2), Stco({1000, 2000})};
    return t;
}

QT::QTTrackStructureRef StructureOf(const ParseResult& inParsed) {
    return QT::QTTrackStructureRef(inParsed.movie->GetTrack(0));
}

std::string WriteFile(const std::string& inName, const Bytes& inBytes) {
    const std::string path = RealFilesDir() + "/" + inName;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(inBytes.data()), static_cast<std::streamsize>(inBytes.size()));
    return path;
}

}  // namespace

TEST(SpatialVideoReal, FfmpegStereoModeLikeFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string mkv =
        MakeRealFile("spatial-lr.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                        "-metadata:s:v", "stereo_mode=left_right"});
    const std::string path = MakeRealFile("spatial-lr.mp4", {"-i", mkv, "-c", "copy", "-strict", "unofficial"});
    EXPECT_EQ(Field(SideData(path), "Stereo 3D", "type"), "side by side");
    ParseResult parsed = ParsePath(path);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::SpatialVideo v;
    ASSERT_EQ(StructureOf(parsed)->GetSpatialVideo(0, v), QT::kSuccess);
    EXPECT_TRUE(v.hasStereo3D);
    EXPECT_EQ(v.stereoMode, 2);  // left-right: ffprobe's "side by side"
    EXPECT_FALSE(v.hasSpherical);
    QT::DolbyVisionConfig dv;
    EXPECT_EQ(StructureOf(parsed)->GetDolbyVisionConfig(0, dv), QT::kPropertyNotFoundError);
}

TEST(SpatialVideo, SphericalAndDolbyVisionLikeFfprobe) {
    const Bytes sv3d = Atom(
        "sv3d", Cat({FullAtom("svhd", 0, 0, W().str("moovex test").u8(0)),
                     Atom("proj", Cat({FullAtom("prhd", 0, 0, Cat({Fixed(90), Fixed(-30), Fixed(10)})),
                                       FullAtom("equi", 0, 0, W().u32(0).u32(0).u32(0x40000000).u32(0x40000000))}))}));
    // Profile 8, level 6, RPU and BL present, compatibility ID 1.
    const Bytes dvcC = Atom("dvcC", W().u8(1).u8(0).u16((8 << 9) | (6 << 3) | 4 | 1).u8(0x10).zeros(19));
    const Bytes st3d = FullAtom("st3d", 0, 0, W().u8(1));
    Bytes file = MovieFile(Moov({Trak(VideoWith(Cat({st3d, sv3d, dvcC})))}));
    file.resize(4096, 0);
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::SpatialVideo v;
    ASSERT_EQ(StructureOf(parsed)->GetSpatialVideo(0, v), QT::kSuccess);
    EXPECT_EQ(v.stereoMode, 1);
    EXPECT_TRUE(v.hasSpherical);
    EXPECT_EQ(v.metadataSource, "moovex test");
    EXPECT_EQ(v.projection, QT::MakeFourCC("equi"));
    EXPECT_EQ(v.poseYaw, 90 * 65536);
    EXPECT_EQ(v.posePitch, -30 * 65536);
    EXPECT_EQ(v.equiBounds[2], 0x40000000u);
    QT::DolbyVisionConfig dv;
    ASSERT_EQ(StructureOf(parsed)->GetDolbyVisionConfig(0, dv), QT::kSuccess);
    EXPECT_EQ(dv.type, QT::MakeFourCC("dvcC"));
    EXPECT_EQ(dv.profile, 8);
    EXPECT_EQ(dv.level, 6);
    EXPECT_TRUE(dv.rpuPresent);
    EXPECT_FALSE(dv.elPresent);
    EXPECT_TRUE(dv.blPresent);
    EXPECT_EQ(dv.blSignalCompatibilityId, 1);

    if (!HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed: the oracle's half skipped";
    const std::string side = SideData(WriteFile("spatial-crafted.mov", file));
    // Bounds other than 0 make ffprobe's equirectangular projection a tiled
    // one; it gives them in pixels, where the atom holds fractions.
    EXPECT_EQ(Field(side, "Spherical Mapping", "projection"), "tiled equirectangular");
    EXPECT_EQ(Field(side, "Stereo 3D", "type"), "top and bottom");
    EXPECT_EQ(Field(side, "Spherical Mapping", "yaw"), "90");
    EXPECT_EQ(Field(side, "Spherical Mapping", "pitch"), "-30");
    EXPECT_EQ(Field(side, "Spherical Mapping", "roll"), "10");
    EXPECT_EQ(Field(side, "DOVI configuration record", "dv_profile"), "8");
    EXPECT_EQ(Field(side, "DOVI configuration record", "dv_level"), "6");
    EXPECT_EQ(Field(side, "DOVI configuration record", "rpu_present_flag"), "1");
    EXPECT_EQ(Field(side, "DOVI configuration record", "el_present_flag"), "0");
    EXPECT_EQ(Field(side, "DOVI configuration record", "bl_present_flag"), "1");
    EXPECT_EQ(Field(side, "DOVI configuration record", "dv_bl_signal_compatibility_id"), "1");
}

TEST(SpatialVideo, ViewExtensionFieldOfViewCubemapAndCutAtoms) {
    const Bytes vexu = Atom(
        "vexu",
        Cat({Atom("eyes", Cat({FullAtom("stri", 0, 0, W().u8(3)), FullAtom("hero", 0, 0, W().u8(1))})),
             Atom("cams", FullAtom("blin", 0, 0, W().u32(63500))), Atom("cmfy", FullAtom("dadj", 0, 0, W().i32(-200))),
             Atom("proj", FullAtom("prji", 0, 0, W().fourcc("rect")))}));
    const Bytes hfov = Atom("hfov", W().u32(63400));
    const Bytes cbmp = Atom("sv3d", Atom("proj", FullAtom("cbmp", 0, 0, W().u32(0).u32(4))));
    const Bytes cutSt3d = FullAtom("st3d", 0, 0);  // no stereo mode byte
    const Bytes dvvC = Atom("dvvC", W().u8(1));    // too short: not read
    Bytes file = MovieFile(
        Moov({Trak(VideoWith(Cat({vexu, hfov}))), Trak(VideoWith(Cat({cbmp, cutSt3d, dvvC}))), Trak(VideoWith({}))}));
    file.resize(4096, 0);
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::SpatialVideo v;
    ASSERT_EQ(StructureOf(parsed)->GetSpatialVideo(0, v), QT::kSuccess);
    EXPECT_TRUE(v.hasViewExtension && v.hasStereoViews && v.hasLeftEye && v.hasRightEye);
    EXPECT_FALSE(v.eyeViewsReversed);
    EXPECT_EQ(v.heroEye, 1);
    EXPECT_EQ(v.baseline, 63500u);
    EXPECT_EQ(v.disparityAdjustment, -200);
    EXPECT_EQ(v.projectionKind, QT::MakeFourCC("rect"));
    EXPECT_EQ(v.viewExtensionSize, vexu.size() - 8);
    EXPECT_EQ(v.horizontalFieldOfView, 63400u);
    EXPECT_FALSE(v.hasStereo3D);

    QT::QTTrackStructureRef second(parsed.movie->GetTrack(1));
    ASSERT_EQ(second->GetSpatialVideo(0, v), QT::kSuccess);
    EXPECT_EQ(v.projection, QT::MakeFourCC("cbmp"));
    EXPECT_EQ(v.cubemapPadding, 4u);
    EXPECT_FALSE(v.hasStereo3D);  // a cut st3d says nothing
    QT::DolbyVisionConfig dv;
    EXPECT_EQ(second->GetDolbyVisionConfig(0, dv), QT::kPropertyNotFoundError);

    QT::QTTrackStructureRef plain(parsed.movie->GetTrack(2));
    v.stereoMode = 9;
    EXPECT_EQ(plain->GetSpatialVideo(0, v), QT::kPropertyNotFoundError);
    EXPECT_EQ(v.stereoMode, 9);

    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(file.data(), file.size(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 0, &track), MOOVEX_OK);
    moovex_spatial_video c{};
    ASSERT_EQ(moovex_track_spatial_video(track, 0, &c), MOOVEX_OK);
    EXPECT_EQ(c.hero_eye, 1);
    EXPECT_EQ(c.baseline, 63500u);
    EXPECT_EQ(c.horizontal_field_of_view, 63400u);
    moovex_dolby_vision d{};
    EXPECT_EQ(moovex_track_dolby_vision(track, 0, &d), MOOVEX_ERR_NOT_FOUND);
    EXPECT_EQ(moovex_track_spatial_video(track, 1, &c), MOOVEX_ERR_ARGUMENT);
    moovex_track_free(track);
    moovex_movie_free(movie);
}
