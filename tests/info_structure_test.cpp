// SPDX-License-Identifier: Apache-2.0
// moovex-info's fields of the structure extensions on movies ffmpeg writes:
// the text kind beside the media type, track references, timed text fields,
// sample groups, the protection of CENC tracks, and the chapters with their
// titles read from the chapter track, held against ffprobe -show_chapters.
#include "RealFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace fixture;

namespace {

// Builds small movies with ffmpeg, runs moovex-info on them and checks the JSON it prints. Each
// test makes its movie from a fixed recipe, asserts a clean exit and the track count, and then
// reads tracks by position, so the order of the streams in a recipe matters. Text inputs for
// ffmpeg are written first by the helper here; its stream is a temporary that closes at the end of
// the statement, so the file is complete before its path is handed on.
std::string WriteInput(const std::string& inName, const std::string& inText) {
    const std::string path = RealFilesDir() + "/" + inName;
    std::ofstream(path, std::ios::binary) << inText;
    return path;
}

}  // namespace

TEST(InfoStructure, ReferencesKindsAndChaptersOfAnFfmpegMovie) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string subs = WriteInput("info-structure.srt", "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
    // Times are in milliseconds: the chapters run from 0 to 0.3 s and from 0.3 to 1 s, together
    // covering the one-second video.
    const std::string meta = WriteInput("info-structure.ffmeta",
                                        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=300\ntitle=One\n"
                                        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=300\nEND=1000\ntitle=Two\n");
    // Inputs are numbered in order: 0 is the video, 1 the subtitles, 2 the metadata. Only 0 and 1
    // are mapped as streams; input 2 supplies just the chapters.
    const std::string path = MakeRealFile(
        "info-structure.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-i", subs, "-i", meta,
                               "-map", "0", "-map", "1", "-map_chapters", "2", "-c:v", "libx264", "-c:s", "mov_text"});
    const ToolJson run = RunMoovexInfoJson({"--samples", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json& movie = run.json["movie"];
    const Json& tracks = movie["tracks"];
    // Two streams are mapped, but ffmpeg stores the chapter titles in a text track of their own,
    // which comes last.
    ASSERT_EQ(tracks.Size(), 3u);
    EXPECT_TRUE(tracks[0]["textKind"].IsNull());
    EXPECT_EQ(tracks[1]["mediaType"].AsString(), "text");  // the media type keeps its value
    EXPECT_EQ(tracks[1]["textKind"].AsString(), "subtitle");
    EXPECT_EQ(tracks[2]["textKind"].AsString(), "chapter");
    EXPECT_EQ(tracks[1]["references"][0]["type"].AsString(), "chap");
    // A reference holds a track ID, not an index, so it is compared with the ID the chapter track
    // itself reports.
    EXPECT_EQ(tracks[1]["references"][0]["trackIds"][0].AsInt(), tracks[2]["trackId"].AsInt());
    EXPECT_EQ(tracks[1]["timedText"][0]["fontName"].AsString(), "Arial");

    const Json& chapters = movie["chapters"];
    EXPECT_EQ(chapters["source"].AsString(), "track");
    const Json probe = FfprobeJson({"-show_chapters", path});
    // Equal sizes are required before the loop, which uses one index for both lists.
    ASSERT_EQ(chapters["list"].Size(), probe["chapters"].Size());
    for (size_t i = 0; i < chapters["list"].Size(); ++i) {
        const Json& c = chapters["list"][i];
        EXPECT_EQ(c["title"].AsString(), probe["chapters"][i]["tags"]["title"].AsString());
        // Starts are ticks of the chapter time scale, while ffprobe prints seconds. At a scale of
        // 1000, a start of 300 would give 0.3.
        EXPECT_NEAR(static_cast<double>(c["start"].AsInt()) / static_cast<double>(chapters["timeScale"].AsInt()),
                    std::stod(probe["chapters"][i]["start_time"].AsString()), 0.001);
    }
}

TEST(InfoStructure, ProtectionAndSampleGroupsOfCenc) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path =
        MakeRealFile("info-cenc.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi",
                                       "-i", "sine=duration=1", "-c:v", "libx264", "-c:a", "aac", "-encryption_scheme",
                                       "cenc-aes-ctr", "-encryption_key", "00112233445566778899aabbccddeeff",
                                       "-encryption_kid", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"});
    const ToolJson run = RunMoovexInfoJson({"--samples", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json& tracks = run.json["movie"]["tracks"];
    ASSERT_EQ(tracks.Size(), 2u);
    for (size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const Json& p = tracks[t]["protection"][0];
        EXPECT_EQ(p["schemeType"].AsString(), "cenc");
        // Encryption replaces the sample entry's type, so the codec's own format has to come from
        // the protection data. Video is track 0, sound track 1.
        EXPECT_EQ(p["originalFormat"].AsString(), t == 0 ? "avc1" : "mp4a");
        EXPECT_EQ(p["trackEncryption"]["kid"].AsString(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
        const Json& samples = tracks[t]["samples"];
        EXPECT_EQ(tracks[t]["encryptedSampleCount"].AsInt(), static_cast<int64_t>(samples.Size()));
        EXPECT_EQ(tracks[t]["sampleEncryption"][0]["iv"].AsString().size(), 16u);  // 8 bytes in hex
    }
    // ffmpeg's AAC roll group: one entry of roll distance -1 over every packet.
    const Json& roll = tracks[1]["sampleGroups"][0];
    EXPECT_EQ(roll["groupingType"].AsString(), "roll");
    EXPECT_EQ(roll["entries"][0]["rollDistance"].AsInt(), -1);
    // The second number of a run is its sample count; matching the whole track means the first run
    // covers it all.
    EXPECT_EQ(roll["runs"][0][1].AsInt(), static_cast<int64_t>(tracks[1]["samples"].Size()));
    EXPECT_TRUE(run.json["movie"]["chapters"].IsNull());
    EXPECT_EQ(run.json["movie"]["protectionSystems"].Size(), 0u);  // ffmpeg writes no pssh
}
