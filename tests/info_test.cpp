// SPDX-License-Identifier: Apache-2.0
// moovex-info, run as a separate program the way scripts use it, and the
// test support it relies on (the JSON reader and the real-file runner).
#include "Decimal.h"
#include "Facts.h"
#include "MiniJson.h"
#include "MoovexAPI.h"
#include "MoovexVersion.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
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

// The members the extension interfaces add where the library answers them
// (IQTMovieInfo, IQTTrackInfo), inserted into the expected keys after
// `after`; without the interface the keys are the specified ones.
std::vector<std::string> WithAdded(std::vector<std::string> keys, const Json& object, const std::string& after,
                                   const std::vector<std::string>& added) {
    if (!object.Has(added.front())) return keys;
    const auto at = std::find(keys.begin(), keys.end(), after);
    keys.insert(at + 1, added.begin(), added.end());
    return keys;
}
// The structure extensions' members: the movie's before "tracks", the
// track's "textKind" after "mediaType" and the rest after the identity.
const std::vector<std::string> kMovieStructureKeys = {"chapters", "protectionSystems"};
const std::vector<std::string> kTrackStructureKeys = {"references", "sampleGroups", "subsampleCount", "protection",
                                                      "timedMetadataKind"};
std::vector<std::string> WithStructure(std::vector<std::string> keys, const Json& object) {
    if (object.Has("tracks")) {
        if (!object.Has(kMovieStructureKeys.front())) return keys;
        keys.insert(std::find(keys.begin(), keys.end(), "tracks"), kMovieStructureKeys.begin(),
                    kMovieStructureKeys.end());
        return keys;
    }
    if (!object.Has("textKind")) return keys;
    keys.insert(std::find(keys.begin(), keys.end(), "mediaType") + 1, "textKind");
    keys.insert(std::find(keys.begin(), keys.end(), "handlerName") + 1, kTrackStructureKeys.begin(),
                kTrackStructureKeys.end());
    return keys;
}
// IQTMovieInfo's, then IQTMovieFacts' members.
const std::vector<std::string> kMovieInfoKeys = {"fragmented",
                                                 "fragmentCount",
                                                 "fragmentBytes",
                                                 "fragmentsDamaged",
                                                 "fragmentLimitReached",
                                                 "header",
                                                 "title",
                                                 "make",
                                                 "model",
                                                 "creationDate",
                                                 "location",
                                                 "metadata"};
// IQTTrackInfo's, then IQTTrackFacts' members.
const std::vector<std::string> kTrackInfoKeys = {
    "trackId",     "alternateGroup", "layer",       "volume",   "creationTime", "modificationTime", "language",
    "macLanguage", "handlerType",    "handlerName", "metadata", "geometry",     "statistics"};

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
    EXPECT_EQ(j.Keys(), (std::vector<std::string>{"file", "result", "code", "codeHex", "detail", "contractViolations",
                                                  "warnings", "movie"}));
    EXPECT_EQ(j["file"].AsString(), file.Path());
    EXPECT_EQ(j["result"].AsString(), "kSuccess");
    EXPECT_EQ(j["code"].AsInt(), 0);
    EXPECT_EQ(j["contractViolations"].Size(), 0u);

    const Json& movie = j["movie"];
    EXPECT_EQ(
        movie.Keys(),
        WithStructure(WithAdded({"timeScale", "duration", "posterTime", "moovSize", "bounds", "userData", "tracks"},
                                movie, "userData", kMovieInfoKeys),
                      movie));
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
    EXPECT_EQ(video.Keys(), WithStructure(WithAdded(videoKeys, video, "userData", kTrackInfoKeys), video));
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
    EXPECT_EQ(sound.Keys(), WithStructure(WithAdded(soundKeys, sound, "userData", kTrackInfoKeys), sound));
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
    EXPECT_EQ(summary["movie"].Keys(), WithStructure(WithAdded({"timeScale", "duration", "posterTime", "moovSize",
                                                                "bounds", "userData", "summary", "tracks"},
                                                               summary["movie"], "userData", kMovieInfoKeys),
                                                     summary["movie"]));
    EXPECT_TRUE(summary["movie"]["summary"].IsString());

    // A file that does not parse still gets the block a host would write
    // for it (not valid), beside the result.
    Json failed = MoovexInfoJson({"--summary", "/nonexistent.mov"});
    EXPECT_EQ(failed.Keys(), (std::vector<std::string>{"file", "result", "code", "codeHex", "detail",
                                                       "contractViolations", "warnings", "summary"}));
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
        // The line begins with the name and the code; the reason follows.
        char line[512];
        std::snprintf(line, sizeof line, "moovex-info: %s: %s (0x%08X): ", c.path.c_str(), c.name, c.code);
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        EXPECT_EQ(r.json.Keys(), (std::vector<std::string>{"file", "result", "code", "codeHex", "detail",
                                                           "contractViolations", "warnings"}));
        EXPECT_EQ(r.json["result"].AsString(), c.name);
        EXPECT_EQ(r.json["code"].AsInt(), static_cast<int32_t>(c.code));

        InfoRun text = RunInfo({c.path});
        EXPECT_EQ(text.status, 1);
        EXPECT_EQ(text.out, "");
        EXPECT_EQ(text.err, r.err);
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

// A file that fails says why, as the system or the library says it, with
// the result code beside it: the same code in the text and the JSON
// ("codeHex"), and the same reason ("detail"), parsed either way.
TEST(MoovexInfo, AFailedFileSaysWhy) {
    TempFile empty(Bytes{});
    Bytes cut = MovieFile(Moov({Trak(TrackParts())}));
    const size_t moovAt = cut.size() - Moov({Trak(TrackParts())}).size();
    const size_t moovSize = cut.size() - moovAt;
    cut.resize(cut.size() - 100);
    TempFile cutFile(cut);
    TempFile noMoov(Atom("mdat", W().zeros(64)));
    const struct {
        std::string path, reason, code;
    } cases[] = {
        {"/nonexistent/missing.mov", "No such file or directory", "kFileOpenError (0xA0800004)"},
        {"/tmp", "Is a directory (use -r)", "kFileOpenError (0xA0800004)"},
        {"/dev/null", "not a regular file", "kFileOpenError (0xA0800004)"},
        {empty.Path(), "not a movie: the file is empty", "kInvalidMovieError (0xA0800001)"},
        {noMoov.Path(), "not a movie: no moov atom", "kInvalidMovieError (0xA0800001)"},
        {cutFile.Path(),
         "moov cut at byte " + std::to_string(moovSize - 100) + " of " + std::to_string(moovSize) +
             ": the file ends inside the moov atom at byte " + std::to_string(moovAt),
         "kInvalidMovieError (0xA0800001)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* mode : {"--json", "--async"}) {
            const InfoRun r = RunInfo({mode, c.path});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "moovex-info: " + c.path + ": " + c.code + ": " + c.reason + "\n") << mode;
        }
        const Json j = MoovexInfoJson({c.path});
        EXPECT_EQ(j["result"].AsString() + " (" + j["codeHex"].AsString() + ")", c.code);
        EXPECT_EQ(static_cast<uint32_t>(j["code"].AsInt()), std::stoul(c.code.substr(c.code.find("0x")), nullptr, 16));
        EXPECT_EQ(j["detail"].AsString(), c.reason);
    }
    // A file that parses has no detail.
    EXPECT_TRUE(MoovexInfoJson({kSample})["detail"].IsNull());
}

TEST(MoovexInfo, UsageErrorsExitWithTwo) {
    // One line saying what is wrong and where to look, not the whole usage.
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{}, "no FILE given"},
        {{"--json"}, "no FILE given"},
        {{"--bogus", kSample}, "unknown option '--bogus'"},
        {{"-x", kSample}, "unknown option '-x'"},
        {{"--jobs=0", kSample}, "--jobs needs a number from 1 to 1024, not '0'"},
        {{"--jobs=", kSample}, "--jobs needs a number from 1 to 1024, not ''"},
        {{kSample, "--jobs"}, "option '--jobs' needs a value"},
        {{"--json=yes", kSample}, "option '--json' takes no value"},
        {{"--report=", kSample}, "option '--report' needs a file name"},
        {{"--max-memory", "15", kSample},
         "--max-memory needs a size from 16 MiB to 1 PiB (MiB, or with K, M or G), not '15'"},
        {{"--max-memory=1T", kSample},
         "--max-memory needs a size from 16 MiB to 1 PiB (MiB, or with K, M or G), not '1T'"},
        {{"--max-memory", "-1G", kSample},
         "--max-memory needs a size from 16 MiB to 1 PiB (MiB, or with K, M or G), not '-1G'"},
    };
    for (const auto& [args, message] : bad) {
        InfoRun r = RunInfo(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "moovex-info: " + message + " (try 'moovex-info --help')\n");
    }
    // A value after '=' is the same as in the next argument.
    const InfoRun spaced = RunInfo({"--jsonl", "--jobs", "2", kSample, kSample});
    const InfoRun joined = RunInfo({"--jsonl", "--jobs=2", kSample, kSample});
    EXPECT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, spaced.out);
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

// ---- Text for every data option, --version, the manual page

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The option names of --help: the first word of each line that starts with
// two spaces and a dash ("-r, --recursive" gives both).
std::set<std::string> HelpOptions(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        std::istringstream words(line);
        for (std::string word; words >> word && word[0] == '-';) {
            if (word.back() == ',') word.pop_back();
            names.insert(word);
            if (line.find(", ") == std::string::npos) break;
        }
    }
    return names;
}

// The option names of the manual page: the ones its OPTIONS section lists
// after .TP, with the roff escapes removed.
std::set<std::string> ManualOptions(const std::string& page) {
    std::set<std::string> names;
    std::istringstream lines(page);
    bool inOptions = false, afterTp = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (line == ".TP") {
            afterTp = true;
            continue;
        }
        if (!afterTp) continue;
        afterTp = false;
        std::string plain;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;
            plain += line[i];
        }
        std::istringstream words(plain.substr(plain.find(' ') + 1));
        for (std::string word; words >> word;) {
            word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
            if (!word.empty() && word.back() == ',') word.pop_back();
            if (word.size() > 1 && word[0] == '-') names.insert(word);
        }
    }
    return names;
}

}  // namespace

TEST(MoovexInfo, ManualPageListsExactlyTheOptionsOfHelp) {
    const InfoRun help = RunInfo({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::set<std::string> fromHelp = HelpOptions(help.out);
    const std::set<std::string> fromManual =
        ManualOptions(ReadAll(std::string(MOOVEX_SOURCE_DIR) + "/tools/moovex-info/moovex-info.1"));
    EXPECT_GE(fromHelp.size(), 19u);
    EXPECT_EQ(fromManual, fromHelp);
    // Every option of --help is also one the program accepts.
    for (const std::string& name : fromHelp) {
        if (name == "--jobs" || name == "--report" || name == "--timeout" || name == "--max-memory" ||
            name == "--init" || name == "--segment-offsets" || name == "--random-access")
            continue;  // they take a value, or need one that does
        EXPECT_NE(RunInfo({name, kSample}).status, 2) << name;
    }
}

TEST(MoovexInfo, VersionNamesTheToolAndTheLibrary) {
    const InfoRun r = RunInfo({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string("moovex-info ") + MOOVEX_VERSION_STRING + " (libmoovex " + QT::GetLibraryVersion() + ")\n");
}

TEST(MoovexInfo, EveryDataOptionAddsItsDataToTheText) {
    // The bundled sample: 48 frames, 31 sound runs, a timecode track.
    const InfoRun plain = RunInfo({kSample});
    ASSERT_EQ(plain.status, 0);
    struct Case {
        const char* option;
        const char* heading;  // a line that appears only with the option
        size_t rows;          // data rows that follow the heading and its column line
    } cases[] = {
        {"--frames", "frames (decoding order):", 48},
        {"--frame-map", "frame map (presentation order): kSuccess", 48},
        {"--audio-runs", "sound runs: kSuccess, 31 runs of 32000 samples", 31},
        {"--dependencies", "dependencies: ", 0},
        {"--summary", "summary block: ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        const InfoRun r = RunInfo({c.option, kSample});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(plain.out.find(c.heading), std::string::npos);
        const size_t at = r.out.find(c.heading);
        ASSERT_NE(at, std::string::npos) << r.out;
        if (c.rows == 0) continue;
        // Rows are aligned columns of numbers: the first field counts from 0.
        std::istringstream rest(r.out.substr(at));
        std::string line;
        std::getline(rest, line);  // the heading
        std::getline(rest, line);  // the column names
        size_t width = 0;
        for (size_t n = 0; n < c.rows; ++n) {
            ASSERT_TRUE(std::getline(rest, line));
            std::istringstream fields(line);
            uint64_t number = 0;
            ASSERT_TRUE(fields >> number) << line;
            EXPECT_EQ(number, n);
            if (n == 0) width = line.find_first_not_of(' ', line.find_first_not_of(' ') + 10);
        }
        EXPECT_GT(width, 0u);
    }
    // --user-data adds the bytes to the line that shows the text.
    const InfoRun data = RunInfo({"--user-data", kSample});
    EXPECT_NE(plain.out.find("user data: \xC2\xA9nam \"moovex sample\" (und), 17 bytes\n"), std::string::npos);
    EXPECT_NE(data.out.find("user data: \xC2\xA9nam \"moovex sample\" (und), 17 bytes: 000d"), std::string::npos);
}

// ---- Text from the file cannot steer the terminal

TEST(MoovexInfo, ControlCharactersFromTheFileAreEscapedInText) {
    // A title with an escape sequence, a NUL byte and a C1 control (U+009B,
    // the one-byte CSI), and a compressor name with an escape sequence.
    const std::string text("a\x1b[2J\x00z\xC2\x9b", 9);
    Bytes title = W().u16(static_cast<uint32_t>(text.size())).u16(0x55C4).str(text).b;  // language "und"
    TrackParts video;
    Bytes description = VideoDescription();
    const std::string name = "x\x1b]0;owned\x07";
    description[50] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), description.begin() + 51);
    video.stbl[0] = Stsd({description});
    TempFile file(MovieFile(Moov({Trak(video)}, Udta({{"\xA9nam", title}}))));

    const InfoRun r = RunInfo({file.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (char c : r.out) {
        const auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 || u == '\n') << "raw control byte " << static_cast<int>(u);
    }
    EXPECT_EQ(r.out.find("\xC2\x9b"), std::string::npos);
    EXPECT_NE(r.out.find("\"a\\x1b[2J\\x00z\\xc2\\x9b\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("compressor \"x\\x1b]0;owned\\x07\""), std::string::npos) << r.out;

    // JSON keeps the text itself, escaped the JSON way.
    const Json j = MoovexInfoJson({file.Path()});
    EXPECT_EQ(j["movie"]["userData"][0]["text"].AsString(), text);
}

// ---- Warnings

TEST(MoovexInfo, FramesPastTheEndOfACutFileAreWarnedAbout) {
    // Two frames of 100 bytes at 1000 and 2000. A file that ends at 2050 was
    // cut inside the second; one that holds 2100 bytes has both.
    const Bytes movie = MovieFile(Moov({Trak(TrackParts())}));
    TempFile cut(movie, 2050 - movie.size(), {});
    TempFile whole(movie, 2100 - movie.size(), {});

    const Json j = MoovexInfoJson({cut.Path()});
    ASSERT_EQ(j["warnings"].Size(), 1u);
    EXPECT_EQ(j["warnings"][0].AsString(),
              "1 of 2 frames of track 0 lie past the end of the file (2050 bytes), from number 1: the file was cut");
    EXPECT_EQ(MoovexInfoJson({whole.Path()})["warnings"].Size(), 0u);

    const InfoRun text = RunInfo({cut.Path()});
    EXPECT_EQ(text.status, 0);  // a warning is no failure
    EXPECT_NE(text.out.find("\n  warning: 1 of 2 frames of track 0 lie past the end"), std::string::npos) << text.out;
}

// Long PCM as ffmpeg writes it (one chunk of every frame, one stsz size):
// ten minutes of 48 kHz stereo are 28.8M frames. The per-sample table hands
// out the packets a demuxer hands out, 1024 frames each, as ffprobe lists
// them: 28,125 samples, not a refused table of 28.8M frames.
TEST(MoovexInfo, LongPcmSoundIsListedInPacketsOfFrames) {
    constexpr uint32_t kFrames = 48000 * 600;
    TrackParts p;
    p.tkhd = Tkhd(600 * 600);
    p.mdhd = Mdhd(48000, kFrames);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.stbl = {Stsd({SoundDescription("sowt", 2, 16)}), Stts({{kFrames, 1}}), Stsc({{1, kFrames}}),
              StszCommon(4, kFrames), Stco({4096})};
    TempFile file(MovieFile(Moov({Trak(p)}, {}, 600, 600 * 600)), 4096 + uint64_t{kFrames} * 4, {});

    ParseResult r = ParsePath(file.Path());
    ASSERT_EQ(r.result, QT::kSuccess);
    QT::QTTrackInfoRef info(r.movie->GetTrack(0));
    QT::SampleInfoList samples;
    ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
    ASSERT_EQ(samples.size(), 28125u);
    EXPECT_EQ(info->GetSampleCount(), 28125u);
    EXPECT_EQ(samples[1].offset, 4096u + 4096);
    EXPECT_EQ(samples[1].size, 4096u);
    EXPECT_EQ(samples[1].duration, 1024u);
    EXPECT_EQ(samples[1].decodeTime, 1024);

    const InfoRun text = RunInfo({"--samples", file.Path()});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("samples: kSuccess, 28125"), std::string::npos) << text.out.substr(0, 2000);
}

// Runs of equal samples (the compact sample table) against a file of 1000
// bytes: the samples that end within it are counted out, the first one past
// it is named, and a track is told about once whichever lists show it.
TEST(MoovexInfo, RunsPastTheEndAreCountedFromTheirFirstSampleOutside) {
    const struct {
        uint64_t first, offset, size, count;
        const char* warning;  // nullptr: none
    } cases[] = {
        {0, 900, 50, 2, nullptr},  // ends at 1000 exactly
        {7, 900, 50, 4,
         "2 of 10 samples of track 3 lie past the end of the file (1000 bytes), from number 9: the file was cut"},
        {0, 1000, 0, 3, nullptr},  // empty samples at the end
        {4, 1001, 0, 3,
         "3 of 10 samples of track 3 lie past the end of the file (1000 bytes), from number 4: the file was cut"},
        {2, UINT64_MAX - 10, 100, 1,
         "1 of 10 samples of track 3 lie past the end of the file (1000 bytes), from number 2: the file was cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        info::Warnings warnings;
        info::PastTheEnd pastEnd(1000, true);
        pastEnd.CheckRun(c.first, c.offset, c.size, c.count);
        pastEnd.Report(warnings, "samples", 3, 10);
        EXPECT_EQ(warnings.Items(), c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
        EXPECT_EQ(warnings.HasPastTheEnd(3), c.warning != nullptr);
        pastEnd.Report(warnings, "frames", 3, 10);  // the same track again: nothing more
        EXPECT_EQ(warnings.Items().size(), c.warning ? 1u : 0u);
    }
    info::Warnings warnings;
    info::PastTheEnd unknownSize(0, false);  // a file whose size is not known is never cut
    unknownSize.CheckRun(0, 5000, 10, 10);
    unknownSize.Report(warnings, "samples", 0, 10);
    EXPECT_TRUE(warnings.Items().empty());
}

TEST(MoovexInfo, NoContractReportOfItsOwnOnATrackWithoutDescriptions) {
    TrackParts video;
    video.stbl[0] = Stsd({});
    TrackParts sound;
    sound.hdlr = Hdlr("soun");
    sound.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    sound.stbl[0] = Stsd({});
    TempFile file(MovieFile(Moov({Trak(video), Trak(sound)})));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {file.Path()}, {"--frames", "--frame-map", "--dependencies", "--audio-runs", "--summary", file.Path()}}) {
        const InfoRun text = RunInfo(args);
        EXPECT_EQ(text.err.find("contract"), std::string::npos) << text.err;
        EXPECT_NE(text.out.find("video: no sample description"), std::string::npos) << text.out;
        std::vector<std::string> jsonArgs = args;
        const ToolJson r = RunMoovexInfoJson(jsonArgs);
        EXPECT_EQ(r.json["contractViolations"].Size(), 0u) << r.json["contractViolations"].Dump();
    }
}

// ---- File names are bytes

TEST(MoovexInfo, AFileNameThatIsNotUtf8OpensThatFile) {
    // "clip\xFF.mov" beside "clip\xEF\xBF\xBD.mov" (the name with U+FFFD in
    // place of the byte): the first must be opened, not the second.
    char dirTemplate[] = "/tmp/moovex-names-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string bytesName = dir + "/clip\xFF.mov";
    const std::string decoyName = dir + "/clip\xEF\xBF\xBD.mov";
    auto write = [](const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write(bytesName, MovieFile(Moov({Trak(TrackParts())}, {}, 600, 1200)));
    write(decoyName, MovieFile(Moov({Trak(TrackParts())}, {}, 1000, 5000)));

    for (const char* mode : {"--json", "--async"}) {
        SCOPED_TRACE(mode);
        InfoRun r = RunInfo({"--json", mode, bytesName});
        ASSERT_EQ(r.status, 0) << r.err;
        // The name is written with the byte as \udcff, which reads back as
        // the byte where a reader knows the escape (Python's surrogateescape).
        EXPECT_NE(r.out.find("\"file\": \"" + dir + "/clip\\udcff.mov\""), std::string::npos) << r.out;
        EXPECT_EQ(Json::Parse(r.out)["movie"]["timeScale"].AsInt(), 600);
    }
    // In text the byte is shown escaped.
    EXPECT_EQ(RunInfo({bytesName}).out.rfind(dir + "/clip\\xff.mov: ", 0), 0u);
    std::remove(bytesName.c_str());
    std::remove(decoyName.c_str());
    rmdir(dir.c_str());
}

// ---- Batches

namespace {

// A directory of movies and other files, removed with the object.
class MovieDir {
public:
    MovieDir() {
        char tmpl[] = "/tmp/moovex-batch-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        mPath = tmpl;
    }
    ~MovieDir() { RunCapture({"rm", "-rf", mPath}, nullptr); }
    void Add(const std::string& relative, const Bytes& bytes) {
        const std::string path = mPath + "/" + relative;
        RunCapture({"mkdir", "-p", path.substr(0, path.rfind('/'))}, nullptr);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(MoovexInfo, RecursiveJsonLinesInOrderWithASummary) {
    MovieDir dir;
    const Bytes good = MovieFile(Moov({Trak(TrackParts())}));
    dir.Add("b/2.mov", good);
    dir.Add("a.MP4", good);
    dir.Add("b/1.m4v", Bytes{0, 0, 0, 7, 'f', 'r', 'e'});  // no movie
    dir.Add("b/c/3.3gp", good);
    dir.Add("notes.txt", good);  // not a movie file by its name
    dir.Add("z.m4a", good);

    const std::vector<std::string> expected = {dir.Path() + "/a.MP4", dir.Path() + "/b/1.m4v", dir.Path() + "/b/2.mov",
                                               dir.Path() + "/b/c/3.3gp", dir.Path() + "/z.m4a"};
    std::string first;
    for (const char* jobs : {"1", "3", "8"}) {
        SCOPED_TRACE(jobs);
        const InfoRun r = RunInfo({"-r", "--jsonl", "--jobs", jobs, dir.Path()});
        EXPECT_EQ(r.status, 1);  // one file failed
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), expected.size()) << r.out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Json j = Json::Parse(lines[i]);
            EXPECT_EQ(j["file"].AsString(), expected[i]);
            EXPECT_EQ(j["result"].AsString(), i == 1 ? "kInvalidMovieError" : "kSuccess");
        }
        EXPECT_NE(r.err.find("moovex-info: 5 files, 4 described, 1 failed (kInvalidMovieError 1)\n"), std::string::npos)
            << r.err;
        if (first.empty()) first = r.out;
        EXPECT_EQ(r.out, first);  // the same bytes whatever the number of jobs
    }
    // --json over a directory is one array.
    const Json array = MoovexInfoJson({"-r", "--jobs", "2", dir.Path()});
    EXPECT_EQ(array.Size(), expected.size());
}

TEST(MoovexInfo, ManyFilesWithFewDescriptorsAndJobs) {
    // 600 files on 4 threads under a limit of 32 open descriptors: the run
    // holds at most a window of results, each closed before the next.
    MovieDir dir;
    const Bytes good = MovieFile(Moov({Trak(TrackParts())}));
    for (int i = 0; i < 600; ++i) dir.Add("m" + std::to_string(1000 + i) + ".mov", good);
    int status = -1;
    std::string err;
    const std::string out =
        RunCapture({"/bin/sh", "-c", "ulimit -n 32 && exec \"$0\" -r --jsonl --jobs 4 --frames \"$1\"",
                    MOOVEX_INFO_PATH, dir.Path()},
                   &status, &err);
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(Lines(out).size(), 600u);
    EXPECT_NE(err.find("600 files, 600 described, 0 failed"), std::string::npos) << err;
}

// A directory the run cannot read is no file: it is told apart in the
// summary (and fails the run), and every file is counted as what it was.
// Run as an unprivileged user, for whom a directory of mode 000 is
// unreadable (as root, through setpriv).
TEST(MoovexInfo, AnUnreadableDirectoryIsNoFailedFile) {
    MovieDir dir;
    const Bytes good = MovieFile(Moov({Trak(TrackParts())}));
    dir.Add("a.mov", good);
    dir.Add("b.mov", Bytes{0, 0, 0, 7, 'f', 'r', 'e'});  // no movie
    dir.Add("closed/c.mov", good);
    dir.Add("d.mov", good);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir.Path() + "/closed").c_str(), 0), 0);
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        std::vector<std::string> run = argv;
        run.insert(run.end(), {MOOVEX_INFO_PATH, "-r", "--jsonl", "--jobs", jobs, dir.Path()});
        int status = -1;
        std::string err;
        const std::string out = RunCapture(run, &status, &err);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Lines(out).size(), 3u);
        EXPECT_NE(err.find("moovex-info: cannot read " + dir.Path() + "/closed: Permission denied\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("moovex-info: 3 files, 2 described, 1 failed (kInvalidMovieError 1); 1 directory could not "
                           "be read\n"),
                  std::string::npos)
            << err;
    }
    chmod((dir.Path() + "/closed").c_str(), 0755);
}

// A batch keeps the files it examines at once within its memory bound: six
// files that each need about 72 MB (a frame list of 48 MB, and the half-size
// list it grew from), on six jobs, stay under the bound of 100 MiB (one file
// at a time; measured 57 MB), and the summary says that files waited; with
// the bound of 1 GiB they run at once (measured 210 to 225 MB) and none
// waits. Peaks are the resident sets of the runs, measured by their parent.
TEST(MoovexInfo, BatchesKeepTheirFilesWithinTheMemoryBound) {
    constexpr uint32_t kFrames = 2000000;
    TrackParts p;
    p.tkhd = Tkhd(kFrames, 320, 240);
    p.mdhd = Mdhd(600, kFrames);
    p.stbl = {Stsd({VideoDescription()}), Stts({{kFrames, 1}}), Stsc({{1, kFrames}}), StszCommon(1, kFrames),
              Stco({0})};
    Bytes movie = MovieFile(Moov({Trak(p)}, {}, 600, kFrames));
    movie.resize(movie.size() + kFrames);  // room for the frames, in the file's budget
    MovieDir dir;
    for (int i = 0; i < 6; ++i) dir.Add("m" + std::to_string(i) + ".mov", movie);

    auto run = [&](const char* inBound, std::string& outErr) {
        std::vector<std::string> args = {MOOVEX_INFO_PATH, "-r", "--jobs", "6", "--max-memory", inBound, dir.Path()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int errPipe[2];
        EXPECT_EQ(pipe(errPipe), 0);
        const pid_t child = fork();
        if (child == 0) {
            if (!freopen("/dev/null", "w", stdout) || dup2(errPipe[1], STDERR_FILENO) < 0) _exit(127);
            close(errPipe[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(errPipe[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;) outErr.append(buffer, size_t(n));
        close(errPipe[0]);
        int status = 0;
        struct rusage usage {};
        EXPECT_EQ(wait4(child, &status, 0, &usage), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << outErr;
        return uint64_t(usage.ru_maxrss) << 10;
    };
    std::string boundedErr, freeErr;
    [[maybe_unused]] const uint64_t bounded = run("100", boundedErr);
    [[maybe_unused]] const uint64_t unbounded = run("1G", freeErr);
    EXPECT_NE(boundedErr.find("6 files, 6 described, 0 failed; "), std::string::npos) << boundedErr;
    EXPECT_NE(boundedErr.find(" waited for memory ("), std::string::npos) << boundedErr;
    EXPECT_NE(boundedErr.find(" s in all, bound 100 MiB)\n"), std::string::npos) << boundedErr;
    EXPECT_EQ(freeErr.find("waited"), std::string::npos) << freeErr;
    // A sanitized moovex-info takes several times the memory of its answers.
    if (!kSanitized) {
        EXPECT_LT(bounded, uint64_t{130} << 20);
        EXPECT_GT(unbounded, 2 * bounded);
    }
}

// ---- Write errors end the run with status 3, quietly

TEST(MoovexInfo, WriteErrorsEndTheRunWithStatusThree) {
    std::vector<std::string> many(300, kSample);
    auto shell = [&](const std::string& script, std::vector<std::string> args) {
        std::vector<std::string> argv = {"/bin/bash", "-c", script, MOOVEX_INFO_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        InfoRun r;
        r.out = RunCapture(argv, &r.status, &r.err);
        return r;
    };
    std::vector<std::string> frames = {"--json", "--frames"};
    frames.insert(frames.end(), many.begin(), many.end());
    struct Case {
        const char* what;
        std::string script;
        const char* err;
    } cases[] = {
        // The reader goes away after one line: a broken pipe.
        {"| head -1", "\"$0\" \"$@\" | head -1 > /dev/null; exit ${PIPESTATUS[0]}", ""},
        {"| head -1 with SIGPIPE ignored", "trap '' PIPE; \"$0\" \"$@\" | head -1 > /dev/null; exit ${PIPESTATUS[0]}",
         ""},
        {"> /dev/full", "\"$0\" \"$@\" > /dev/full", "moovex-info: cannot write the output: No space left on device\n"},
        {"closed stdout", "\"$0\" \"$@\" >&-", "moovex-info: standard output is closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InfoRun r = shell(c.script, frames);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.substr(0, r.err.find("moovex-info: 300 files")), c.err);
    }
    // Text and --help go the same way.
    EXPECT_EQ(shell("\"$0\" \"$@\" > /dev/full", {"--help"}).status, 3);
    EXPECT_EQ(shell("\"$0\" \"$@\" > /dev/full", {kSample}).status, 3);
}

// ---- The extension interfaces, through a fake that answers them

namespace {

class FakeTrackInfo : public QT::IQTTrackInfo {
public:
    void AddRef() override {}
    void Release() override {}
    int32_t QueryInterface(const Kiln::GUID&, void** out) override {
        *out = nullptr;
        return Kiln::kNoInterfaceError;
    }
    int32_t GetTrackIdentity(QT::TrackIdentity& out) override {
        out = QT::TrackIdentity();
        out.trackId = 7;
        out.alternateGroup = 2;
        out.volume = 0x0180;               // 1.5
        out.creationTime = 3850070400ull;  // 2026-01-01T00:00:00Z
        out.modificationTime = 0;          // unset
        std::memcpy(out.isoLanguage, "eng", 4);
        out.handlerType = QT::kAudioMediaType;
        return QT::kSuccess;
    }
    int32_t GetHandlerName(QT::UniString& out) override {
        out = Kiln::FromUTF8("SoundHandler");
        return QT::kSuccess;
    }
    Kiln::InterfaceRef<QT::IQTTrackInfo, QT::IQTTrackInfo> GetReference() override {
        return Kiln::InterfaceRef<QT::IQTTrackInfo, QT::IQTTrackInfo>(this);
    }
    uint64_t GetSampleCount() override { return 2; }
    int32_t GetSampleTable(QT::SampleInfoList& out) override {
        out = {{48, 0, 1024, 3341, 512, 0, true}, {3389, 512, 512, 100, 512, 0, false}};
        return QT::kSuccess;
    }
    int32_t GetSampleRuns(QT::SampleRunList&) override { return QT::kSuccess; }
    int32_t GetPresentationTimes(QT::PresentationTimeList& out) override {
        out = {0, QT::kNotPresented};
        return QT::kSuccess;
    }
    QT::FourCC GetSampleDescriptionFormat(int32_t) override { return 0; }
    int32_t GetExtensionAtoms(int32_t, QT::ExtensionAtomList& out) override {
        static const uint8_t kPayload[] = {1, 2, 0xAB};
        out = {{0x61766343, 0, kPayload, 3, 86}};  // avcC
        return QT::kSuccess;
    }
    int32_t FindExtensionAtom(int32_t, QT::FourCC, QT::ExtensionAtom&) override { return QT::kPropertyNotFoundError; }
};

// What the writer of one extension puts into an object of its own.
template <class Write>
Json ExtensionJson(Write&& write) {
    std::FILE* file = std::tmpfile();
    {
        info::Sink sink(fileno(file));
        info::JsonWriter json(info::JsonStyle::kCompact, &sink);
        info::TextOut text(nullptr);
        info::Warnings warnings;
        const std::string path = "x.mov";
        info::Out out{json, text, warnings, path};
        json.BeginObject();
        write(out);
        json.EndObject();
        sink.Flush();
    }
    std::rewind(file);
    std::string textOut;
    for (int c; (c = std::fgetc(file)) != EOF;) textOut.push_back(static_cast<char>(c));
    std::fclose(file);
    return Json::Parse(textOut);
}

}  // namespace

TEST(MoovexInfo, ExtensionFieldsWhenTheInterfaceAnswers) {
    FakeTrackInfo fake;
    EXPECT_EQ(ExtensionJson([&](info::Out& out) {
                  info::RenderIdentityJson(info::BuildIdentityFacts(&fake), out.json);
              }).Dump(),
              R"({"trackId":7,"alternateGroup":2,"layer":0,"volume":1.5,"creationTime":"2026-01-01T00:00:00Z",)"
              R"("modificationTime":null,"language":"eng","macLanguage":null,"handlerType":"soun",)"
              R"("handlerName":"SoundHandler"})");
    EXPECT_EQ(
        ExtensionJson([&](info::Out& out) {
            info::RenderSamplesJson(info::BuildSampleFacts(&fake, 0, out), out.json);
        }).Dump(),
        R"({"sampleTable":"kSuccess","presentationTimes":"kSuccess","samples":[)"
        R"({"offset":48,"size":3341,"dts":0,"cts":1024,"duration":512,"key":true,"description":0,"pts":0},)"
        R"({"offset":3389,"size":100,"dts":512,"cts":512,"duration":512,"key":false,"description":0,"pts":null}]})");
    info::Options options;
    options.extensions = true;
    EXPECT_EQ(ExtensionJson([&](info::Out& out) {
                  info::RenderExtensionsJson(info::BuildExtensionFacts(&fake, 0), options, out.json);
              }).Dump(),
              R"({"extensions":[{"type":"avcC","size":3,"data":"0102ab"}]})");
    // Without the interface nothing is written at all.
    EXPECT_EQ(ExtensionJson([&](info::Out& out) {
                  info::RenderIdentityJson(info::BuildIdentityFacts(nullptr), out.json);
                  info::RenderSamplesJson(info::BuildSampleFacts(nullptr, 0, out), out.json);
                  info::RenderFragmentsJson(info::BuildFragmentFacts(nullptr, out), out.json);
              }).Dump(),
              "{}");
}

// The digits of every width, and the values at each end of both types.
TEST(MoovexInfo, DecimalDigitsOfEveryWidth) {
    std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1, uint64_t{1} << 63, uint64_t{INT64_MAX}};
    for (uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10) {
        values.push_back(p - 1);
        values.push_back(p);
        values.push_back(p * 10 - 1);
    }
    for (uint64_t v : values) {
        char text[24];
        EXPECT_EQ(std::string(text, info::AppendDecimal(text, v)), std::to_string(v));
        const auto s = static_cast<int64_t>(v);
        EXPECT_EQ(std::string(text, info::AppendSignedDecimal(text, s)), std::to_string(s));
    }
}

namespace {

// A track whose sample table is whatever the test puts in it.
class TableTrackInfo : public FakeTrackInfo {
public:
    QT::SampleInfoList samples;
    QT::PresentationTimeList times;
    int32_t GetSampleTable(QT::SampleInfoList& out) override {
        out = samples;
        return QT::kSuccess;
    }
    int32_t GetPresentationTimes(QT::PresentationTimeList& out) override {
        out = times;
        return QT::kSuccess;
    }
};

// The bytes of the sample rows of inTrack in inStyle, the first inSkip
// bytes dropped by the sink.
std::string SampleRowsText(TableTrackInfo& inTrack, info::JsonStyle inStyle, uint64_t inSkip, unsigned inWorkers = 0) {
    std::FILE* file = std::tmpfile();
    {
        info::Sink sink(fileno(file));
        info::JsonWriter json(inStyle, &sink);
        json.SetRowWorkers(inWorkers);
        info::TextOut text(nullptr);
        info::Warnings warnings;
        const std::string path = "x.mov";
        info::Out out{json, text, warnings, path};
        sink.Skip(inSkip);
        json.BeginObject();
        info::RenderSamplesJson(info::BuildSampleFacts(&inTrack, 0, out), json);
        json.EndObject();
        sink.Flush();
    }
    std::rewind(file);
    std::string bytes;
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(file);
    return bytes;
}

}  // namespace

// The rows are made in the output buffer, across its drains, and keep the
// documented text to the byte: numbers at both ends of their types, negative
// times, a sample no edit presents.
TEST(MoovexInfo, SampleRowsAreTheDocumentedTextAcrossBufferDrains) {
    TableTrackInfo track;
    for (uint32_t i = 0; i < 3000; ++i) {
        QT::SampleInfo s;
        s.offset = i % 3 == 0 ? UINT64_MAX - i : uint64_t{1} << (i % 64);
        s.size = i % 5 == 0 ? UINT32_MAX : i;
        s.decodeTime = i % 7 == 0 ? INT64_MIN + i : -static_cast<int64_t>(i) * 1000;
        s.compositionTime = i % 11 == 0 ? INT64_MAX - i : i;
        s.duration = i % 13 == 0 ? UINT32_MAX : 0;
        s.descriptionIndex = i % 4;
        s.isSync = i % 2 == 0;
        track.samples.push_back(s);
        track.times.push_back(i % 3 == 1 ? QT::kNotPresented : i % 3 == 2 ? INT64_MIN + 1 : -static_cast<int64_t>(i));
    }
    auto row = [&](size_t i) {
        const QT::SampleInfo& s = track.samples[i];
        const int64_t pts = track.times[i];
        return "{\"offset\": " + std::to_string(s.offset) + ", \"size\": " + std::to_string(s.size) +
               ", \"dts\": " + std::to_string(s.decodeTime) + ", \"cts\": " + std::to_string(s.compositionTime) +
               ", \"duration\": " + std::to_string(s.duration) + ", \"key\": " + (s.isSync ? "true" : "false") +
               ", \"description\": " + std::to_string(s.descriptionIndex) +
               ", \"pts\": " + (pts == QT::kNotPresented ? std::string("null") : std::to_string(pts)) + "}";
    };
    std::string compact = R"({"sampleTable":"kSuccess","presentationTimes":"kSuccess","samples":[)";
    std::string pretty =
        "{\n  \"sampleTable\": \"kSuccess\",\n  \"presentationTimes\": \"kSuccess\",\n"
        "  \"samples\": [";
    for (size_t i = 0; i < track.samples.size(); ++i) {
        compact += (i ? "," : "") + row(i);
        pretty += (i ? ",\n    " : "\n    ") + row(i);
    }
    compact += "]}";
    pretty += "\n  ]\n}";
    ASSERT_GT(compact.size(), size_t{3} << 16);  // several drains of the sink's buffer
    EXPECT_EQ(SampleRowsText(track, info::JsonStyle::kCompact, 0), compact);
    EXPECT_EQ(SampleRowsText(track, info::JsonStyle::kPretty, 0), pretty);
    // Bytes skipped (a batch printing a spooled file from where it stopped)
    // are the same bytes, counted off inside a row and past many rows.
    for (uint64_t skip : {uint64_t{70}, uint64_t{100001}})
        EXPECT_EQ(SampleRowsText(track, info::JsonStyle::kCompact, skip), compact.substr(skip));
    // A table long enough for its rows to be formatted on other threads,
    // block by block, ending inside a block: the same bytes in the same
    // order, whatever the number of threads.
    while (track.samples.size() < 4 * info::JsonWriter::kRowsPerBlock + 77) {
        track.samples.push_back(track.samples[track.samples.size() % 3000]);
        track.times.push_back(track.times[track.times.size() % 3000]);
    }
    for (const info::JsonStyle style : {info::JsonStyle::kCompact, info::JsonStyle::kPretty})
        EXPECT_TRUE(SampleRowsText(track, style, 0, 3) == SampleRowsText(track, style, 0));
    const std::string alone = SampleRowsText(track, info::JsonStyle::kCompact, 0);
    EXPECT_TRUE(SampleRowsText(track, info::JsonStyle::kCompact, 0, 1) == alone);
    EXPECT_TRUE(SampleRowsText(track, info::JsonStyle::kCompact, 300007, 3) == alone.substr(300007));
}

// ---- The HTML report in a real browser

TEST(MoovexInfo, ReportOfTheBundledSampleShowsItsMarksInChromium) {
    if (!HaveTool("chromium")) GTEST_SKIP() << "chromium not installed; report test skipped";
    const std::string dir = std::string(MOOVEX_REAL_FILES_DIR) + "/../report";
    RunCapture({"mkdir", "-p", dir}, nullptr);
    const std::string html = dir + "/sample-report.html";
    const InfoRun made = RunInfo({"--report=" + html, kSample});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");  // the page only
    const std::string page = ReadAll(html);
    EXPECT_EQ(page.find("http"), page.find("http://www.w3.org/2000/svg"));  // no address but the SVG namespace

    // What the marks must count, from the JSON: every frame, the key frames,
    // and the runs of the sound track; chunks are the contiguous pieces of
    // each track's samples.
    const Json j = MoovexInfoJson({"--frames", "--audio-runs", "--samples", kSample});
    const Json& frames = j["movie"]["tracks"][0]["video"]["frames"];
    size_t keys = 0, chunks = 0;
    for (const Json& f : frames.Items()) keys += f["key"].AsBool();
    for (const Json& track : j["movie"]["tracks"].Items()) {
        uint64_t end = UINT64_MAX;
        for (const Json& s : track["samples"].Items()) {
            chunks += static_cast<uint64_t>(s["offset"].AsInt()) != end;
            end = static_cast<uint64_t>(s["offset"].AsInt() + s["size"].AsInt());
        }
    }
    const Json& runs = j["movie"]["tracks"][1]["audio"]["runs"];
    // The GOP pattern shows the frames in composition order: a frame that is
    // no key frame and shown before one decoded earlier is reordered.
    const Json& samples = j["movie"]["tracks"][0]["samples"];
    ASSERT_EQ(samples.Size(), frames.Size());
    std::vector<std::pair<int64_t, size_t>> shown;  // composition time, decoding position
    for (size_t i = 0; i < samples.Size(); ++i) shown.emplace_back(samples[i]["cts"].AsInt(), i);
    std::sort(shown.begin(), shown.end());
    size_t reordered = 0, laterMin = SIZE_MAX;
    for (size_t i = shown.size(); i-- > 0;) {
        reordered += laterMin < shown[i].second && !samples[shown[i].second]["key"].AsBool();
        laterMin = std::min(laterMin, shown[i].second);
    }
    EXPECT_GT(reordered, 0u);  // the sample has B-frames
    const std::string expected = "marks frame=" + std::to_string(frames.Size()) + " key=" + std::to_string(keys) +
                                 " key-band=0 gop-key=" + std::to_string(keys) +
                                 " gop-reordered=" + std::to_string(reordered) +
                                 " gop-other=" + std::to_string(frames.Size() - keys - reordered) +
                                 " chunk=" + std::to_string(chunks) + " run=" + std::to_string(runs.Size());

    std::vector<std::string> dump = ChromiumArgs(dir + "/profile-dom");
    dump.insert(dump.end(), {"--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + html});
    int status = -1;
    std::string err;
    const std::string dom = RunCapture(dump, &status, &err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_NE(dom.find("<title>" + expected + "</title>"), std::string::npos) << expected;
    EXPECT_EQ(err.find(":CONSOLE"), std::string::npos) << err;  // no console message, no error

    EXPECT_EQ(ReportLayoutProblems(html, "sample"), "");
    // The page is for people: no result-code name, no internal word in its
    // visible text.
    std::string visible;
    const std::string body = page.substr(page.find("<body>"), page.find("<script>") - page.find("<body>"));
    for (size_t i = 0, tag = 0; i < body.size(); ++i) {
        if (body[i] == '<') tag = 1;
        if (!tag) visible += std::isalnum(static_cast<unsigned char>(body[i])) ? body[i] : ' ';
        if (body[i] == '>') tag = 0, visible += ' ';
    }
    std::istringstream words(visible);
    for (std::string w; words >> w;) {
        EXPECT_FALSE(w.size() > 1 && w[0] == 'k' && std::isupper(static_cast<unsigned char>(w[1]))) << w;
        for (const char* internal : {"vide", "soun", "tmcd", "moov", "mdat", "stsd", "chunkMap", "frameIndex"})
            EXPECT_NE(w, internal);
    }
}

// A page promises at most 4000 marks per list, and keeps it when every frame
// is a key frame: a million of them are drawn as the tallest frame of each
// column and a band of key-frame density, in a page of a few hundred
// kilobytes made in moments (not a page of 70 MB that a browser cannot open).
TEST(MoovexInfo, ReportOfAMillionKeyFramesKeepsItsPromiseOfMarks) {
    const uint32_t n = kSanitized ? 200000 : 1000000;
    TrackParts video;
    video.mdhd = Mdhd(600, 20 * n);
    video.tkhd = Tkhd(20 * n, 320, 240);
    // No stss: every frame is a key frame.
    video.stbl = {Stsd({VideoDescription()}), Stts({{n, 20}}), Stsc({{1, n}}), StszCommon(7, n), Stco({48})};
    TempFile movie(MovieFile(Moov({Trak(video)}, {}, 600, 20 * n)));
    ASSERT_EQ(::truncate(movie.Path().c_str(), 48 + 7 * off_t{n}), 0);  // the frames lie in the file
    const std::string html = movie.Path() + ".html";
    const auto start = std::chrono::steady_clock::now();
    const InfoRun made = RunInfo({"--report=" + html, movie.Path()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string page = ReadAll(html);
    std::remove(html.c_str());
    auto count = [&page](const std::string& mark) {
        size_t found = 0;
        for (size_t at = 0; (at = page.find(mark, at)) != std::string::npos; ++at) ++found;
        return found;
    };
    EXPECT_LE(count("class=\"frame"), 4000u);
    EXPECT_GT(count("class=\"key-band\""), 0u);
    EXPECT_LE(count("class=\"key-band\""), 4000u);
    EXPECT_LE(count("class=\"chunk"), 4000u);
    EXPECT_LT(page.size(), 2u << 20);
    if (!kSanitized) {
        EXPECT_LT(seconds, 20.0);
    }
}

// ---- Running out of memory fails one file, not the run

TEST(MoovexInfo, OutOfMemoryFailsThatFileAndTheRunGoesOn) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
    // 7 tracks of 2^20 frames of one common size, one chunk each: a 3 KB
    // file whose frame maps need hundreds of megabytes.
    std::vector<Bytes> traks;
    for (uint32_t t = 0; t < 7; ++t) {
        TrackParts video;
        video.tkhd = Tkhd(1200, 320, 240, 0xF, t + 1);
        video.stbl = {Stsd({VideoDescription()}), Stts({{1u << 20, 1}}), Stsc({{1, 1u << 20}}), StszCommon(1, 1u << 20),
                      Stco({48})};
        traks.push_back(Trak(video));
    }
    TempFile big(MovieFile(Moov(traks)));
    // The frames must lie in the file for the movie's frame budget to grant
    // them: the file is extended (sparse) to hold them all.
    ASSERT_EQ(::truncate(big.Path().c_str(), off_t{7} << 20 | 4096), 0);
    for (const char* limit : {"60000", "100000"}) {
        SCOPED_TRACE(limit);
        int status = -1;
        std::string err;
        const std::string out = RunCapture(
            {"/bin/sh", "-c", "ulimit -v \"$0\" && exec \"$1\" --jobs 1 --whole-media --frame-map \"$2\" \"$3\"", limit,
             MOOVEX_INFO_PATH, big.Path(), kSample},
            &status, &err);
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find("moovex-info: " + big.Path() + ": exception: out of memory (std::bad_alloc)\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("2 files, 1 described, 1 failed (exception 1)"), std::string::npos) << err;
        EXPECT_EQ(out.rfind(kSample + ": ", 0), 0u) << out.substr(0, 200);  // the next file is described
    }
}

TEST(MoovexInfo, LargeOutputIsTheSameMadeAgainOrHeldInATemporaryFile) {
    // 40,000 frames: more than a megabyte of JSON or text per file. One job
    // renders it again when it prints it, from the facts its first making
    // kept (each track's frame list its own, though the lists are made in
    // one list the thread reuses), formatting the rows of its long lists on
    // other threads as well; several hold it in a temporary file. A second
    // track of other frames and sizes tells the tracks' kept facts apart.
    TrackParts video;
    video.mdhd = Mdhd(600, 40000);
    video.tkhd = Tkhd(40000, 320, 240);
    video.stbl = {Stsd({VideoDescription()}), Stts({{40000, 1}}), Stsc({{1, 40000}}), StszCommon(7, 40000), Stco({48})};
    TrackParts other = video;
    other.tkhd = Tkhd(20000, 320, 240, 0xF, 2);
    other.stbl = {Stsd({VideoDescription()}), Stts({{20000, 1}}), Stsc({{1, 20000}}), StszCommon(3, 20000), Stco({48})};
    TempFile big(MovieFile(Moov({Trak(video), Trak(other)}, {}, 600, 40000)));
    ASSERT_EQ(::truncate(big.Path().c_str(), 48 + 7 * 40000), 0);  // the frames lie in the file
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--json"}, {"--jsonl"}, {}, {"--jsonl", "--samples"}}) {
        std::vector<std::string> one = mode, two = mode;
        for (auto* args : {&one, &two}) {
            if (mode.size() < 2) args->insert(args->end(), {"--frames", "--frame-map"});
            args->insert(args->end(), {big.Path(), kSample, big.Path()});
        }
        one.insert(one.begin(), {"--jobs", "1"});
        two.insert(two.begin(), {"--jobs", "2"});
        const InfoRun a = RunInfo(one), b = RunInfo(two);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_GT(a.out.size(), 3u << 20);
        EXPECT_TRUE(a.out == b.out) << (mode.empty() ? "text" : mode[0]);
        if (!mode.empty() && mode[0] == "--json") {
            const Json j = Json::Parse(a.out);
            EXPECT_EQ(j[0]["movie"]["tracks"][0]["video"]["frames"].Size(), 40000u);
            EXPECT_EQ(j[2]["movie"]["tracks"][0]["video"]["frameMap"].Size(), 40000u);
        }
    }
}

TEST(MoovexInfo, LargeOutputOfTracksPastTheKeptBoundIsTheSame) {
    // One job keeps the facts of a large output's tracks for its second
    // rendering while their long lists fit in half of --max-memory (8 MiB
    // here), and makes the others again. Frame map and samples of 40,000
    // frames are about 4.5 MB: the first track is kept, the second is made
    // again, and the small third is kept after it. Several jobs hold the
    // output in a temporary file, made once.
    auto track = [](uint32_t inId, uint32_t inFrames, uint32_t inSize) {
        TrackParts t;
        t.mdhd = Mdhd(600, inFrames);
        t.tkhd = Tkhd(inFrames, 320, 240, 0xF, inId);
        t.stbl = {Stsd({VideoDescription()}), Stts({{inFrames, 1}}), Stsc({{1, inFrames}}),
                  StszCommon(inSize, inFrames), Stco({48})};
        return Trak(t);
    };
    TempFile big(MovieFile(Moov({track(1, 40000, 7), track(2, 40000, 3), track(3, 100, 5)}, {}, 600, 40000)));
    // The frames of every track lie in the file, which the movie's frame
    // budget shares among them.
    ASSERT_EQ(::truncate(big.Path().c_str(), 1 << 20), 0);
    std::vector<std::string> one = {"--jsonl", "--frame-map", "--samples", "--max-memory", "16", big.Path(), kSample};
    std::vector<std::string> two = one;
    one.insert(one.begin(), {"--jobs", "1"});
    two.insert(two.begin(), {"--jobs", "2"});
    const InfoRun a = RunInfo(one), b = RunInfo(two);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_GT(a.out.size(), 10u << 20);
    EXPECT_TRUE(a.out == b.out);
    const Json j = Json::Parse(a.out.substr(0, a.out.find('\n')));
    const Json& tracks = j["movie"]["tracks"];
    ASSERT_EQ(tracks.Size(), 3u);
    EXPECT_EQ(tracks[1]["samples"].Size(), 40000u);
    EXPECT_EQ(tracks[1]["samples"][39999]["size"].AsInt(), 3);
    EXPECT_EQ(tracks[2]["video"]["frameMap"].Size(), 100u);
}

TEST(MoovexInfo, ProgressOnATerminalOnly) {
    if (!HaveTool("script")) GTEST_SKIP() << "script (bsdutils) not installed";
    MovieDir dir;
    const Bytes good = MovieFile(Moov({Trak(TrackParts())}));
    for (int i = 0; i < 50; ++i) dir.Add("m" + std::to_string(i) + ".mov", good);
    dir.Add("bad.mov", Bytes{0, 0, 0, 7, 'f', 'r', 'e'});
    // Under script(1) stderr is a terminal: the progress line is drawn and
    // cleared before the summary.
    int status = -1;
    const std::string terminal =
        RunCapture({"script", "-qec",
                    "'" + std::string(MOOVEX_INFO_PATH) + "' -r --jsonl '" + dir.Path() + "' > /dev/null", "/dev/null"},
                   &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(terminal.find("\r\x1b[Kmoovex-info: 51/51 files, 1 failed, "), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("\r\x1b[Kmoovex-info: 51 files, 50 described, 1 failed (kInvalidMovieError 1)"),
              std::string::npos)
        << terminal;
    // Into a pipe there is only the summary.
    const InfoRun piped = RunInfo({"-r", "--jsonl", dir.Path()});
    EXPECT_EQ(piped.err.find("files/s"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("51 files, 50 described, 1 failed"), std::string::npos);
}

// User data text against ffprobe's tags: QuickTime text items (.mov) and
// the meta/ilst items (.mp4) that ffmpeg writes.
TEST(MoovexInfo, UserDataTextMatchesFfprobeTags) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<std::string> recipe = {"-f",        "lavfi",
                                             "-i",        "testsrc=size=64x48:rate=10:duration=1",
                                             "-c:v",      "mjpeg",
                                             "-metadata", "title=\xC3\x89t\xC3\xA9 \xC3\xA0 Paris",
                                             "-metadata", "comment=a comment"};
    for (const char* name : {"udta-text.mov", "udta-text.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeRealFile(name, recipe);
        const Json tags = FfprobeJson({"-show_entries", "format_tags", path})["format"]["tags"];
        const Json ours = MoovexInfoJson({path})["movie"]["userData"];
        // type -> text, from either form.
        std::map<std::string, std::string> texts;
        for (const Json& item : ours.Items()) {
            if (item.Has("text")) texts[item["type"].AsString()] = item["text"].AsString();
            for (const Json& entry : item["metadata"].Items())
                texts[entry["type"].AsString()] = entry["text"].AsString();
        }
        EXPECT_EQ(texts["\xC2\xA9nam"], tags["title"].AsString());
        if (tags.Has("comment") && texts.count("\xC2\xA9"
                                               "des")) {
            EXPECT_EQ(texts["\xC2\xA9"
                            "des"],
                      tags["comment"].AsString());
        }
        const std::string encoder = texts.count("\xC2\xA9swr") ? texts["\xC2\xA9swr"] : texts["\xC2\xA9too"];
        EXPECT_EQ(encoder, tags["encoder"].AsString());
        // The text form shows the title.
        const InfoRun text = RunInfo({path});
        EXPECT_NE(text.out.find("\"" + tags["title"].AsString() + "\""), std::string::npos) << text.out;
    }
}
