// moovex-info, run as a separate program the way scripts use it, and the
// test support it relies on (the JSON reader and the real-file runner).
#include "MiniJson.h"
#include "RealFiles.h"

#include <gtest/gtest.h>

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
    const std::vector<std::string> recipe = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                             "-c:v", "mjpeg"};
    std::string path = MakeRealFile("support-mjpeg.mov", recipe);
    Json probe = FfprobeJson({"-show_streams", path});
    ASSERT_EQ(probe["streams"].Size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"].AsString(), "mjpeg");
    EXPECT_EQ(MakeRealFile("support-mjpeg.mov", recipe), path);
    EXPECT_THROW(MakeRealFile("support-bad.mov", {"-f", "lavfi", "-i", "nosuchfilter"}), std::runtime_error);
}
