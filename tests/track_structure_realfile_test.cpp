// SPDX-License-Identifier: Apache-2.0
// Track references and timed text on movies ffmpeg writes, with ffprobe as
// the oracle of what each track is: a stream ffprobe decodes as mov_text,
// ttml or eia_608 is a subtitle or caption track of ours, and the 'text'
// track it lists as bin_data data is the chapter track that a 'chap'
// reference names (ffprobe reads the chapters from it and does not decode
// it as text).
#include "IQTTrackInfo.h"
#include "IQTTrackStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

using namespace fixture;

namespace {

// An input file for ffmpeg in the real-file cache.
std::string WriteInput(const std::string& inName, const std::string& inText) {
    const std::string path = RealFilesDir() + "/" + inName;
    std::ofstream(path, std::ios::binary) << inText;
    return path;
}

std::string Subtitles() {
    return WriteInput("structure-subs.srt",
                      "1\n00:00:00,000 --> 00:00:00,500\nHello\n\n2\n00:00:00,500 --> 00:00:01,000\nWorld\n");
}

std::string Chapters() {
    return WriteInput("structure-chapters.ffmeta",
                      ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\n"
                      "title=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\n"
                      "title=Main part\n");
}

// One CEA-608 pop-on caption ("Hello") in Scenarist form.
std::string Captions() {
    return WriteInput("structure-cc.scc",
                      "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a2 "
                      "97a2 c8e5 ecec ef80 942f 942f\n\n");
}

const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};

std::vector<std::string> With(std::vector<std::string> inArgs, const std::vector<std::string>& inMore) {
    inArgs.insert(inArgs.end(), inMore.begin(), inMore.end());
    return inArgs;
}

struct TrackFacts {
    uint32_t trackId = 0;
    uint32_t kind = 0;
    QT::FourCC format = 0;
    QT::TrackReferenceList references;
    QT::TimedTextDescription text;
    bool hasText = false;
};

std::vector<TrackFacts> Facts(const std::string& inPath) {
    std::vector<TrackFacts> facts;
    ParseResult parsed = ParsePath(inPath);
    EXPECT_EQ(parsed.result, QT::kSuccess);
    if (parsed.result != QT::kSuccess) return facts;
    for (uint32_t i = 0; i < parsed.movie->GetTrackCount(); ++i) {
        auto track = parsed.movie->GetTrack(i);
        QT::QTTrackInfoRef info(track);
        QT::QTTrackStructureRef structure(track);
        TrackFacts f;
        QT::TrackIdentity id;
        EXPECT_EQ(info->GetTrackIdentity(id), QT::kSuccess);
        f.trackId = id.trackId;
        f.format = info->GetSampleDescriptionFormat(0);
        f.kind = structure->GetTimedTextKind();
        EXPECT_EQ(structure->GetTrackReferences(f.references), QT::kSuccess);
        f.hasText = structure->GetTimedTextDescription(0, f.text) == QT::kSuccess;
        facts.push_back(std::move(f));
    }
    return facts;
}

// ffprobe's streams by the track ID of ours at the same index (ffprobe
// lists a movie's tracks in file order, as the parse does).
std::map<uint32_t, Json> ProbeStreams(const std::string& inPath, const std::vector<TrackFacts>& inFacts) {
    std::map<uint32_t, Json> streams;
    const Json probe = FfprobeJson({"-show_streams", inPath});
    for (size_t i = 0; i < inFacts.size() && i < probe["streams"].Size(); ++i)
        streams[inFacts[i].trackId] = probe["streams"][i];
    return streams;
}

// A string member, "" when absent (ffprobe gives a timecode stream no codec name).
std::string Str(const Json& inValue) { return inValue.IsString() ? inValue.AsString() : std::string(); }

const TrackFacts* ById(const std::vector<TrackFacts>& inFacts, uint32_t inId) {
    for (const TrackFacts& f : inFacts)
        if (f.trackId == inId) return &f;
    return nullptr;
}

}  // namespace

// A .mov with a timecode track, subtitles and chapters: the video track
// names the timecode track ('tmcd'), the subtitle track the chapter track
// ('chap'); ffmpeg writes both text tracks as 'text' descriptions, the
// subtitles in the 3GPP layout.
TEST(TrackStructureReal, FfmpegMovReferencesAndTextKinds) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path =
        MakeRealFile("structure-refs.mov",
                     With(kVideo, {"-i", Subtitles(), "-i", Chapters(), "-map", "0", "-map", "1", "-map_chapters", "2",
                                   "-c:v", "libx264", "-c:s", "mov_text", "-timecode", "01:00:00:00"}));
    const std::vector<TrackFacts> facts = Facts(path);
    const std::map<uint32_t, Json> streams = ProbeStreams(path, facts);
    ASSERT_EQ(facts.size(), 4u);
    ASSERT_EQ(streams.size(), 4u);
    uint32_t timecodeId = 0, chapterId = 0, subtitleId = 0;
    for (const TrackFacts& f : facts) {
        const Json& s = streams.at(f.trackId);
        SCOPED_TRACE("track " + std::to_string(f.trackId) + " " + Str(s["codec_name"]));
        if (Str(s["codec_tag_string"]) == "tmcd") timecodeId = f.trackId;
        if (Str(s["codec_name"]) == "mov_text") {
            subtitleId = f.trackId;
            EXPECT_EQ(f.kind, QT::kTimedTextSubtitle);
        } else if (Str(s["codec_name"]) == "bin_data" && Str(s["codec_tag_string"]) == "text") {
            chapterId = f.trackId;
            EXPECT_EQ(f.kind, QT::kTimedTextChapter);
        } else {
            EXPECT_EQ(f.kind, QT::kTimedTextNone);
        }
    }
    ASSERT_NE(timecodeId, 0u);
    ASSERT_NE(chapterId, 0u);
    ASSERT_NE(subtitleId, 0u);
    const TrackFacts* video = ById(facts, 1);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->references.size(), 1u);
    EXPECT_EQ(video->references[0].type, QT::MakeFourCC("tmcd"));
    EXPECT_EQ(video->references[0].trackIds, std::vector<uint32_t>{timecodeId});
    const TrackFacts* subtitles = ById(facts, subtitleId);
    ASSERT_EQ(subtitles->references.size(), 1u);
    EXPECT_EQ(subtitles->references[0].type, QT::MakeFourCC("chap"));
    EXPECT_EQ(subtitles->references[0].trackIds, std::vector<uint32_t>{chapterId});
    // The subtitle description: 'text' in the 3GPP layout, which ffprobe
    // decodes as mov_text; the fields are what ffmpeg's mov_text encoder
    // writes for its default style.
    ASSERT_TRUE(subtitles->hasText);
    EXPECT_EQ(subtitles->text.format, QT::MakeFourCC("text"));
    EXPECT_EQ(subtitles->text.fontName, "Arial");
    EXPECT_EQ(subtitles->text.fontId, 1);
    EXPECT_EQ(subtitles->text.fontSize, 16);
    EXPECT_EQ(subtitles->text.textColor[3], 255);
    // The chapter track's description is QuickTime text proper, no font name.
    const TrackFacts* chapters = ById(facts, chapterId);
    ASSERT_TRUE(chapters->hasText);
    EXPECT_EQ(chapters->text.kind, QT::kTimedTextChapter);
    EXPECT_EQ(chapters->text.fontName, "");
}

// MP4 forms: tx3g in an 'sbtl' track, TTML as 'stpp', CEA-608 from a
// Scenarist file as 'c608'.
TEST(TrackStructureReal, FfmpegTimedTextFormats) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Recipe {
        const char* name;
        std::vector<std::string> args;
        const char* probeCodec;  // null: not checked
        const char* format;
        uint32_t kind;
    } recipes[] = {
        {"structure-tx3g.mp4",
         With(kVideo, {"-i", Subtitles(), "-map", "0", "-map", "1", "-c:v", "libx264", "-c:s", "mov_text"}), "mov_text",
         "tx3g", QT::kTimedTextSubtitle},
        {"structure-ttml.mp4",
         With(kVideo, {"-i", Subtitles(), "-map", "0", "-map", "1", "-c:v", "libx264", "-c:s", "ttml", "-time_base:s",
                       "1:1000"}),
         nullptr, "stpp", QT::kTimedTextSubtitle},  // ffprobe has no TTML decoder: no codec name, only the tag
        {"structure-c608.mov",
         With(kVideo, {"-f", "scc", "-i", Captions(), "-map", "0", "-map", "1", "-c:v", "libx264", "-c:s", "copy"}),
         "eia_608", "c608", QT::kTimedTextCaption},
    };
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.name);
        const std::string path = MakeRealFile(r.name, r.args);
        const std::vector<TrackFacts> facts = Facts(path);
        const std::map<uint32_t, Json> streams = ProbeStreams(path, facts);
        ASSERT_EQ(facts.size(), 2u);
        const TrackFacts& text = facts[1];
        if (r.probeCodec) {
            EXPECT_EQ(Str(streams.at(text.trackId)["codec_name"]), r.probeCodec);
        }
        EXPECT_EQ(Str(streams.at(text.trackId)["codec_tag_string"]), r.format);
        EXPECT_EQ(text.kind, r.kind);
        ASSERT_TRUE(text.hasText);
        EXPECT_EQ(text.text.format, QT::MakeFourCC(*reinterpret_cast<const char(*)[5]>(r.format)));
        EXPECT_EQ(facts[0].kind, QT::kTimedTextNone);
        const std::string format = r.format;
        if (format == "stpp") {
            EXPECT_EQ(text.text.config, "http://www.w3.org/ns/ttml");
        }
        if (format == "tx3g") {
            EXPECT_EQ(text.text.fontName, "Arial");
        }
    }
}
