// SPDX-License-Identifier: Apache-2.0
// The general track properties of movies made with ffmpeg, with ffprobe's
// view of the same streams as the oracle: media type, media time scale,
// size, sample count and duration in the media time scale.
#include "HandStore.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace fixture;

namespace {

// The denominator of ffprobe's "1/12800".
int64_t TimeBaseDenominator(const std::string& inTimeBase) {
    // For "1/12800" the slash is at index 1, so the digits from index 2 on give 12800. A string
    // without a slash gives 0, while a tail that does not start with a number makes std::stoll
    // throw.
    const size_t slash = inTimeBase.find('/');
    return slash == std::string::npos ? 0 : std::stoll(inTimeBase.substr(slash + 1));
}

}  // namespace

// Each movie is read twice, by ffprobe and by ParsePath, and track i is compared with stream i.
// The track bounds are gathered along the way, so that the movie's own bounds can be checked once
// the tracks are done.
TEST(TrackRealFiles, GeneralPropertiesMatchFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } files[] = {
        {"track-h264-pcm.mov",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p",
          "-c:a", "pcm_s16le"}},
        {"track-mjpeg-30000-1001.mov",
         {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=1", "-c:v", "mjpeg"}},
    };
    for (const auto& f : files) {
        const std::string path = MakeRealFile(f.name, f.args);
        const Json probe = FfprobeJson({"-show_streams", path});
        ParseResult r = ParsePath(path);
        ASSERT_EQ(r.result, QT::kSuccess) << f.name;
        const Json& streams = probe["streams"];
        // This has to be an ASSERT: the loop below uses the track index to pick the stream, so
        // differing counts would pair a track with no stream.
        ASSERT_EQ(r.movie->GetTrackCount(), streams.Size()) << f.name;

        // These grow to the largest track extent. The 320x240 video leaves at least 320 and 240
        // here, which GetBounds must then match with a top left corner of 0, 0.
        int32_t right = 0, bottom = 0;
        for (uint32_t i = 0; i < r.movie->GetTrackCount(); ++i) {
            const Json& s = streams[static_cast<size_t>(i)];
            QT::QTTrackRef track = r.movie->GetTrack(i);
            const std::string type = s["codec_type"].AsString();
            SCOPED_TRACE(std::string(f.name) + " stream " + std::to_string(i) + " " + type);
            EXPECT_EQ(track->GetTrackMediaType(), type == "video" ? QT::kVideoMediaType : QT::kAudioMediaType);
            EXPECT_EQ(track->GetMediaTimeScale(), TimeBaseDenominator(s["time_base"].AsString()));
            // ffprobe writes nb_frames as a JSON string but duration_ts as a number, hence the
            // different conversions.
            const uint32_t frames = static_cast<uint32_t>(std::stoul(s["nb_frames"].AsString()));
            // The edit count and the total count can both equal the frame count only because the
            // track is unedited, which the edit list checks below confirm.
            EXPECT_EQ(track->GetEditSampleCount(), frames);
            EXPECT_EQ(AsTrack(track)->GetTotalSampleCount(), frames);
            EXPECT_EQ(track->GetTrackDurationInMediaTimeScale(), static_cast<uint64_t>(s["duration_ts"].AsInt()));
            EXPECT_TRUE(track->IsTrackEnabled());
            EXPECT_TRUE(track->IsEditListSimple());
            EXPECT_FALSE(track->IsTrackEdited());
            EXPECT_EQ(track->GetSampleDescriptionCount(), 1u);
            QT::QTRect bounds;
            track->GetTrackBounds(bounds);
            if (type == "video") {
                EXPECT_EQ(bounds.right, s["width"].AsInt());
                EXPECT_EQ(bounds.bottom, s["height"].AsInt());
                EXPECT_TRUE(track->IsMatrixIdentity());
            }
            // Tracks of every media type take part here, although size and matrix are checked for
            // video alone.
            right = std::max(right, bounds.right);
            bottom = std::max(bottom, bounds.bottom);
        }
        QT::QTRect movieBounds;
        r.movie->GetBounds(movieBounds);
        EXPECT_EQ(movieBounds.left, 0) << f.name;
        EXPECT_EQ(movieBounds.top, 0) << f.name;
        EXPECT_EQ(movieBounds.right, right) << f.name;
        EXPECT_EQ(movieBounds.bottom, bottom) << f.name;
    }
}
