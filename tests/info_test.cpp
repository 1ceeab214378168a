// moovex-info, run as a separate program the way scripts use it, and the
// test support it relies on (the JSON reader and the real-file runner).
#include "MiniJson.h"
#include "MoovexAPI.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace fixture;

// ---- The JSON reader that the host and oracle tests depend on

TEST(MiniJson, ReadsEveryKindAndKeepsMemberOrder) {
    Json j = Json::Parse(R"( {"b": [1, -2, 9007199254740993, 2.5, -1e3], "a": {"t": true, "f": false, "n": null},
                              "s": "q\"\\\/\n\u00e9\u00a9\ud83d\ude00"} )");
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"b", "a", "s"}));
    EXPECT_EQ(j["b"].Size(), 5u);
    EXPECT_EQ(j["b"][0].AsInt(), 1);
    EXPECT_EQ(j["b"][1].AsInt(), -2);
    EXPECT_EQ(j["b"][2].AsInt(), 9007199254740993LL);  // exact past 2^53
    EXPECT_FALSE(j["b"][3].IsInt());
    EXPECT_DOUBLE_EQ(j["b"][3].AsDouble(), 2.5);
    EXPECT_DOUBLE_EQ(j["b"][4].AsDouble(), -1000.0);
    EXPECT_TRUE(j["a"]["t"].AsBool());
    EXPECT_FALSE(j["a"]["f"].AsBool());
    EXPECT_TRUE(j["a"]["n"].IsNull());
    EXPECT_EQ(j["s"].AsString(), "q\"\\/\n\xC3\xA9\xC2\xA9\xF0\x9F\x98\x80");
}

TEST(MiniJson, MissingPartsAreNullAndWrongKindsThrow) {
    Json j = Json::Parse(R"({"tracks": [{"index": 0}]})");
    EXPECT_TRUE(j["tracks"][1]["index"].IsNull());
    EXPECT_TRUE(j["movie"]["tracks"][0].IsNull());
    EXPECT_FALSE(j.Has("movie"));
    EXPECT_THROW(j["tracks"].AsInt(), std::runtime_error);
    EXPECT_THROW(j["tracks"][0]["index"].AsString(), std::runtime_error);
}

TEST(MiniJson, RejectsMalformedText) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "01x", "tru", "[1] 2", "\"\\x\"", "\"\\u12\""}) {
        EXPECT_THROW(Json::Parse(bad), std::runtime_error) << bad;
    }
}

// ---- Running programs without a shell

TEST(RealFiles, RunCaptureKeepsArgumentsLiteral) {
    int status = -1;
    std::string err;
    std::string out = RunCapture({"/bin/echo", "$HOME", "a b", "*;|"}, &status, &err);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "$HOME a b *;|\n");
    EXPECT_EQ(err, "");

    RunCapture({"/bin/sh", "-c", "echo oops >&2; exit 3"}, &status, &err);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(err, "oops\n");

    RunCapture({"/nonexistent/program"}, &status, &err);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(HaveTool("/nonexistent/program"));
    EXPECT_TRUE(HaveTool("sh"));
}

TEST(RealFiles, MakeRealFileRunsFfmpegOnceAndCaches) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<std::string> recipe = {"-f",   "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                             "-c:v", "mjpeg"};
    std::string path = MakeRealFile("support-mjpeg.mov", recipe);
    Json probe = FfprobeJson({"-show_streams", path});
    ASSERT_EQ(probe["streams"].Size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"].AsString(), "mjpeg");
    EXPECT_EQ(MakeRealFile("support-mjpeg.mov", recipe), path);
    EXPECT_THROW(MakeRealFile("support-bad.mov", {"-f", "lavfi", "-i", "nosuchfilter"}), std::runtime_error);
}

// ---- moovex-info on movies built here

namespace {

const std::string kSample = std::string(MOOVEX_SOURCE_DIR) + "/samples/sample.mov";

struct InfoRun {
    int status = -1;
    std::string out;
    std::string err;
};

InfoRun RunInfo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MOOVEX_INFO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    InfoRun r;
    r.out = RunCapture(argv, &r.status, &r.err);
    return r;
}

const std::vector<std::string> kTrackKeys = {"index",
                                             "mediaType",
                                             "enabled",
                                             "bounds",
                                             "duration",
                                             "mediaTimeScale",
                                             "durationInMediaTimeScale",
                                             "editDuration",
                                             "editSampleCount",
                                             "editListSimple",
                                             "edited",
                                             "sampleDescriptionCount",
                                             "selfContained",
                                             "dataReferenceType",
                                             "matrixIdentity",
                                             "hasSdtpAndCtts",
                                             "earlierDisplayTimesAllowed",
                                             "userData"};

std::vector<int64_t> Ints(const Json& array) {
    std::vector<int64_t> out;
    for (const Json& v : array.Items()) out.push_back(v.AsInt());
    return out;
}

// A video track (600/s, two samples) with a track udta, and a movie udta;
// every general field has a known value.
Bytes KnownMovie() {
    // A data handler hdlr before dinf, as writers put it: dinf is then the
    // third child of minf and its data reference is what the track reports.
    const Bytes dataHandler = Hdlr("alis", "dhlr");
    TrackParts video;
    video.beforeDinf = dataHandler;
    video.tkhd = Tkhd(1200, 320, 240);
    video.afterStbl = Udta({{"name", {'c', 'a', 'm'}}});
    TrackParts sound;
    sound.tkhd = Tkhd(1200, 0, 0, 0xE);  // not enabled
    sound.mdhd = Mdhd(48000, 96000);
    sound.hdlr = Hdlr("soun");
    sound.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    sound.beforeDinf = dataHandler;
    sound.dinf = Dinf("alis", 0);
    sound.stbl = {Stsd({SoundDescription()}), Stts({{96000, 1}}), Stsc({{1, 48000}}), StszCommon(1, 96000),
                  Stco({5000, 200000})};
    return MovieFile(Moov({Trak(video), Trak(sound)}, Udta({{"\xA9swr", {'m', 'o', 'o', 'v', 'e', 'x'}}}), 600, 1200));
}

}  // namespace

TEST(MoovexInfo, JsonOfAKnownMovieHasEveryFieldInOrder) {
    TempFile file(KnownMovie());
    ToolJson r = RunMoovexInfoJson({"--user-data", file.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json& j = r.json;
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"file", "result", "code", "contractViolations", "warnings", "movie"}));
    EXPECT_EQ(j["file"].AsString(), file.Path());
    EXPECT_EQ(j["result"].AsString(), "kSuccess");
    EXPECT_EQ(j["code"].AsInt(), 0);
    EXPECT_EQ(j["contractViolations"].Size(), 0u);

    const Json& movie = j["movie"];
    EXPECT_EQ(movie.Keys(), (std::vector<std::string>{"timeScale", "duration", "posterTime", "moovSize", "bounds",
                                                      "userData", "tracks"}));
    EXPECT_EQ(movie["timeScale"].AsInt(), 600);
    EXPECT_EQ(movie["duration"].AsInt(), 1200);
    EXPECT_EQ(movie["posterTime"].AsInt(), 0);
    EXPECT_EQ(movie["moovSize"].AsInt(), static_cast<int64_t>(KnownMovie().size() - 20));  // minus the ftyp
    EXPECT_EQ(Ints(movie["bounds"]), (std::vector<int64_t>{0, 0, 320, 240}));
    ASSERT_EQ(movie["userData"].Size(), 1u);
    EXPECT_EQ(movie["userData"][0].Dump(), R"({"type":"©swr","size":6,"data":"6d6f6f766578"})");

    ASSERT_EQ(movie["tracks"].Size(), 2u);
    const Json& video = movie["tracks"][0];
    std::vector<std::string> videoKeys = kTrackKeys;
    videoKeys.push_back("video");
    EXPECT_EQ(video.Keys(), videoKeys);
    EXPECT_EQ(video["index"].AsInt(), 0);
    EXPECT_EQ(video["mediaType"].AsString(), "vide");
    EXPECT_TRUE(video["enabled"].AsBool());
    EXPECT_EQ(Ints(video["bounds"]), (std::vector<int64_t>{0, 0, 320, 240}));
    EXPECT_EQ(video["duration"].AsInt(), 1200);
    EXPECT_EQ(video["mediaTimeScale"].AsInt(), 600);
    EXPECT_EQ(video["durationInMediaTimeScale"].AsInt(), 1200);
    EXPECT_EQ(video["editDuration"].AsInt(), 1200);
    EXPECT_EQ(video["editSampleCount"].AsInt(), 2);
    EXPECT_TRUE(video["editListSimple"].AsBool());
    EXPECT_FALSE(video["edited"].AsBool());
    EXPECT_EQ(video["sampleDescriptionCount"].AsInt(), 1);
    EXPECT_TRUE(video["selfContained"].AsBool());
    EXPECT_EQ(video["dataReferenceType"].AsString(), "alis");
    EXPECT_TRUE(video["matrixIdentity"].AsBool());
    EXPECT_FALSE(video["hasSdtpAndCtts"].AsBool());
    EXPECT_FALSE(video["earlierDisplayTimesAllowed"].AsBool());
    EXPECT_EQ(video["userData"].Dump(), R"([{"type":"name","size":3,"text":"cam","data":"63616d"}])");
    EXPECT_TRUE(video["video"].IsObject());

    const Json& sound = movie["tracks"][1];
    std::vector<std::string> soundKeys = kTrackKeys;
    soundKeys.push_back("audio");
    EXPECT_EQ(sound.Keys(), soundKeys);
    EXPECT_EQ(sound["mediaType"].AsString(), "soun");
    EXPECT_FALSE(sound["enabled"].AsBool());
    EXPECT_EQ(Ints(sound["bounds"]), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(sound["mediaTimeScale"].AsInt(), 48000);
    EXPECT_EQ(sound["durationInMediaTimeScale"].AsInt(), 96000);
    EXPECT_FALSE(sound["selfContained"].AsBool());  // an alias without the self-reference flag
    EXPECT_EQ(sound["dataReferenceType"].AsString(), "alis");
}

TEST(MoovexInfo, PayloadsOnlyWithUserDataAndSummaryOnlyWithSummary) {
    TempFile file(KnownMovie());
    Json plain = MoovexInfoJson({file.Path()});
    EXPECT_FALSE(plain["movie"]["userData"][0].Has("data"));
    EXPECT_FALSE(plain["movie"].Has("summary"));

    Json summary = MoovexInfoJson({"--summary", file.Path()});
    EXPECT_EQ(summary["movie"].Keys(), (std::vector<std::string>{"timeScale", "duration", "posterTime", "moovSize",
                                                                 "bounds", "userData", "summary", "tracks"}));
    EXPECT_TRUE(summary["movie"]["summary"].IsString());

    // A file that does not parse still gets the block a host would write
    // for it (not valid), beside the result.
    Json failed = MoovexInfoJson({"--summary", "/nonexistent.mov"});
    EXPECT_EQ(failed.Keys(), (std::vector<std::string>{"file", "result", "code", "contractViolations", "warnings", "summary"}));
    EXPECT_TRUE(failed["summary"].IsString());
}

TEST(MoovexInfo, FailingFilesReportTheResultCodeAndNoMovie) {
    TempFile tooShort(Bytes{0, 0, 0, 7, 'f', 'r', 'e'});
    TempFile noMoov(Atom("free", Bytes(16, 0)));
    struct Case {
        std::string path;
        const char* name;
        uint32_t code;
    } cases[] = {
        {"/nonexistent/dir/movie.mov", "kFileOpenError", 0xA0800004u},
        {tooShort.Path(), "kInvalidMovieError", 0xA0800001u},
        {noMoov.Path(), "kInvalidMovieError", 0xA0800001u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ToolJson r = RunMoovexInfoJson({c.path});
        EXPECT_EQ(r.status, 1);
        char line[512];
        std::snprintf(line, sizeof line, "moovex-info: %s: %s (0x%08X)\n", c.path.c_str(), c.name, c.code);
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.json.Keys(), (std::vector<std::string>{"file", "result", "code", "contractViolations", "warnings"}));
        EXPECT_EQ(r.json["result"].AsString(), c.name);
        EXPECT_EQ(r.json["code"].AsInt(), static_cast<int32_t>(c.code));

        InfoRun text = RunInfo({c.path});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, line);
    }
}

TEST(MoovexInfo, SeveralFilesGiveAnArrayInOrderAndOneFailureFailsTheRun) {
    TempFile good(KnownMovie());
    ToolJson r = RunMoovexInfoJson({good.Path(), "/nonexistent.mov", good.Path()});
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(r.json.IsArray());
    ASSERT_EQ(r.json.Size(), 3u);
    EXPECT_EQ(r.json[0]["result"].AsString(), "kSuccess");
    EXPECT_EQ(r.json[0]["movie"]["tracks"].Size(), 2u);
    EXPECT_EQ(r.json[1]["file"].AsString(), "/nonexistent.mov");
    EXPECT_EQ(r.json[1]["result"].AsString(), "kFileOpenError");
    EXPECT_EQ(r.json[2].Dump(), r.json[0].Dump());

    ToolJson allGood = RunMoovexInfoJson({good.Path(), good.Path()});
    EXPECT_EQ(allGood.status, 0);
    EXPECT_EQ(allGood.json.Size(), 2u);
}

TEST(MoovexInfo, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> bad = {{}, {"--json"}, {"--bogus", kSample}, {"-x", kSample}};
    for (const auto& args : bad) {
        InfoRun r = RunInfo(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: moovex-info [options] FILE..."), std::string::npos);
    }
    for (const char* help : {"-h", "--help"}) {
        InfoRun r = RunInfo({help, "/nonexistent.mov"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: moovex-info", 0), 0u);
    }
    // After "--" everything is a file name, even what looks like an option.
    InfoRun r = RunInfo({"--json", "--", "--frames"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Json::Parse(r.out)["file"].AsString(), "--frames");
}

TEST(MoovexInfo, ContractReportsAreListedAndTheFileStillDescribed) {
    // An empty movie user data item: handing its payload out as BinaryData
    // reports "(inData == NULL) || (inSize > 0)"; the host carries on.
    TempFile file(MovieFile(Moov({Trak(TrackParts())}, Udta({{"\xA9"
                                                              "cmt",
                                                              {}},
                                                             {"name", {'x'}}}))));
    ToolJson r = RunMoovexInfoJson({file.Path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.json["contractViolations"].Dump(), R"x(["(inData == NULL) || (inSize > 0)"])x");
    EXPECT_EQ(r.err, "moovex-info: " + file.Path() + ": contract: (inData == NULL) || (inSize > 0)\n");
    const Json& userData = r.json["movie"]["userData"];
    ASSERT_EQ(userData.Size(), 2u);
    EXPECT_EQ(userData[0].Dump(), R"({"type":"©cmt","size":0})");
    EXPECT_EQ(userData[1]["type"].AsString(), "name");
    EXPECT_EQ(r.json["movie"]["tracks"].Size(), 1u);

    // Reports belong to the file that caused them.
    TempFile clean(KnownMovie());
    ToolJson both = RunMoovexInfoJson({file.Path(), clean.Path()});
    EXPECT_EQ(both.json[0]["contractViolations"].Size(), 1u);
    EXPECT_EQ(both.json[1]["contractViolations"].Size(), 0u);
}

// ---- The bundled sample

TEST(MoovexInfo, BundledSampleParses) {
    ToolJson r = RunMoovexInfoJson({kSample});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Json& movie = r.json["movie"];
    EXPECT_EQ(movie["timeScale"].AsInt(), 1000);
    EXPECT_EQ(movie["duration"].AsInt(), 2000);
    EXPECT_EQ(Ints(movie["bounds"]), (std::vector<int64_t>{0, 0, 160, 120}));
    ASSERT_EQ(movie["tracks"].Size(), 3u);
    const char* types[] = {"vide", "soun", "tmcd"};
    const char* sections[] = {"video", "audio", "timecode"};
    const int64_t scales[] = {12800, 16000, 12800};
    for (size_t i = 0; i < 3; ++i) {
        const Json& track = movie["tracks"][i];
        EXPECT_EQ(track["mediaType"].AsString(), types[i]);
        EXPECT_EQ(track["mediaTimeScale"].AsInt(), scales[i]);
        EXPECT_EQ(track.Keys().back(), sections[i]);
    }
    EXPECT_TRUE(movie["tracks"][0]["edited"].AsBool());  // the B-frame delay is edited out

    InfoRun text = RunInfo({kSample});
    EXPECT_EQ(text.status, 0);
    const std::string firstLine = text.out.substr(0, text.out.find('\n'));
    EXPECT_EQ(firstLine.rfind(kSample + ": ", 0), 0u) << firstLine;
    EXPECT_NE(firstLine.find("3 tracks"), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find("moov " + std::to_string(movie["moovSize"].AsInt()) + " bytes"), std::string::npos)
        << firstLine;
}

TEST(MoovexInfo, AsyncParseDescribesTheSameMovie) {
    Json sync = MoovexInfoJson({"--frames", "--audio-runs", kSample});
    Json async = MoovexInfoJson({"--async", "--frames", "--audio-runs", kSample});
    EXPECT_EQ(async.Dump(), sync.Dump());
}

// ---- ffprobe as the oracle

namespace {

struct RealMovie {
    const char* name;  // the cache file name; empty for the bundled sample
    std::vector<std::string> ffmpegArgs;
};

const RealMovie kRealMovies[] = {
    {"", {}},
    {"oracle-mpeg4-ntsc.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=1", "-c:v", "mpeg4"}},
    {"oracle-aac.mov", {"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1.3", "-c:a", "aac"}},
    {"oracle-mjpeg-s24-dropframe.mov",
     {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=1", "-f", "lavfi", "-i",
      "sine=sample_rate=22050:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s24be", "-timecode", "00:59:59;28"}},
    {"oracle-h264-f32-movie600.mov",
     {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=60:duration=1.5", "-f", "lavfi", "-i",
      "sine=sample_rate=48000:duration=1.5", "-c:v", "libx264", "-bf", "3", "-c:a", "pcm_f32le", "-ac", "1",
      "-movie_timescale", "600"}},
    {"oracle-two-videos-u8.mov", {"-f",     "lavfi", "-i",     "testsrc=size=64x48:rate=25:duration=1",
                                  "-f",     "lavfi", "-i",     "sine=sample_rate=8000:duration=1.2",
                                  "-map",   "0:v",   "-map",   "0:v",
                                  "-map",   "1:a",   "-c:v:0", "mpeg4",
                                  "-c:v:1", "mjpeg", "-c:a",   "pcm_u8"}},
};

void PrintTo(const RealMovie& movie, std::ostream* os) { *os << (*movie.name ? movie.name : "the bundled sample"); }

class InfoMatchesFfprobe : public ::testing::TestWithParam<RealMovie> {};

// What ffprobe calls the stream's type, in moovex's media type terms.
std::string ProbedMediaType(const Json& stream) {
    const std::string type = stream["codec_type"].AsString();
    if (type == "video") return "vide";
    if (type == "audio") return "soun";
    if (type == "data" && stream["codec_tag_string"].AsString() == "tmcd") return "tmcd";
    return "other " + type;
}

}  // namespace

// What the two tools both see, exactly: the tracks and their order, media
// types, media time scales (ffprobe's stream time base is 1/time scale),
// the sample count of a track that is not edited (ffprobe's nb_frames counts
// every sample of the media), and the stored data format. Durations are
// compared to within what the track header's rounding to the movie time
// scale can move them: ffprobe's duration_ts is the media's own (cut to the
// edit), ours the track header's duration converted to the media time scale.
TEST_P(InfoMatchesFfprobe, TracksTimeScalesAndDurations) {
    MOOVEX_REQUIRE_FFMPEG();
    const RealMovie& m = GetParam();
    const std::string path = *m.name ? MakeRealFile(m.name, m.ffmpegArgs) : kSample;
    ToolJson ours = RunMoovexInfoJson({path});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.json["contractViolations"].Size(), 0u);
    const Json& movie = ours.json["movie"];
    const Json theirs = FfprobeJson({"-show_streams", path});
    const Json& streams = theirs["streams"];

    ASSERT_EQ(movie["tracks"].Size(), streams.Size());
    const int64_t movieTimeScale = movie["timeScale"].AsInt();
    ASSERT_GT(movieTimeScale, 0);
    for (size_t i = 0; i < streams.Size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        const Json& track = movie["tracks"][i];
        const Json& stream = streams[i];
        EXPECT_EQ(track["mediaType"].AsString(), ProbedMediaType(stream));
        const int64_t mediaTimeScale = track["mediaTimeScale"].AsInt();
        EXPECT_EQ("1/" + std::to_string(mediaTimeScale), stream["time_base"].AsString());

        const int64_t oneMovieTick = (mediaTimeScale + movieTimeScale - 1) / movieTimeScale;
        const int64_t probedDuration = stream["duration_ts"].AsInt();
        EXPECT_LE(std::llabs(track["durationInMediaTimeScale"].AsInt() - probedDuration), oneMovieTick)
            << "ffprobe duration_ts " << probedDuration;

        if (!track["edited"].AsBool()) {
            EXPECT_EQ(track["editSampleCount"].AsInt(), std::stoll(stream["nb_frames"].AsString()));
        }
        // The media sections list their descriptions' stored formats.
        for (const char* section : {"video", "audio"}) {
            const Json& description = track[section]["descriptions"][0];
            if (description.Has("dataFormat")) {
                EXPECT_EQ(description["dataFormat"].AsString(), stream["codec_tag_string"].AsString());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealMovies, InfoMatchesFfprobe, ::testing::ValuesIn(kRealMovies),
                         [](const ::testing::TestParamInfo<RealMovie>& param) {
                             std::string name = *param.param.name ? param.param.name : "bundled-sample.mov";
                             std::string id;
                             for (char c : name.substr(0, name.find('.')))
                                 id.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return id;
                         });

// ---- The README's host example, as printed there

TEST(Readme, HostExampleReadsTheBundledSample) {
    std::vector<QT::FourCC> types;
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    if (parser->Parse(Kiln::FromUTF8(kSample), movie) >= 0)
        for (uint32_t i = 0; i < movie->GetTrackCount(); ++i) {
            QT::QTTrackRef track = movie->GetTrack(i);
            types.push_back(track->GetTrackMediaType());
        }
    EXPECT_EQ(types, (std::vector<QT::FourCC>{QT::kVideoMediaType, QT::kAudioMediaType, QT::kTimecodeMediaType}));
}
