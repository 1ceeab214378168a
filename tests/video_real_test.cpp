// SPDX-License-Identifier: Apache-2.0
// Video tracks of real movies made with Debian's ffmpeg, checked against
// ffprobe: every frame's position, size and key flag, the presented range,
// pixel aspect ratio and field order, 64-bit chunk offsets, and the display
// order of an HEVC stream with B-frames.
#include "ByteSpan.h"
#include "IQTTrackInfo.h"
#include "QTMovie.h"
#include "QTTrack.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <numeric>

using namespace fixture;

namespace {

// One packet of ffprobe -show_packets, in decoding order.
struct Packet {
    uint64_t pos = 0;
    uint32_t size = 0;
    bool key = false;
    int64_t pts = 0;
};

// ffprobe writes some numbers as strings ("pos": "48").
int64_t Number(const Json& value) { return value.IsString() ? std::stoll(value.AsString()) : value.AsInt(); }

// The video packets as stored, edit list ignored: the whole media. With
// inPresentedOnly, the packets ffprobe presents with the edit list applied:
// those it does not mark discarded ('D').
std::vector<Packet> VideoPackets(const std::string& path, bool inPresentedOnly = false) {
    Json probe = inPresentedOnly
                     ? FfprobeJson({"-show_packets", "-select_streams", "v", path})
                     : FfprobeJson({"-ignore_editlist", "1", "-show_packets", "-select_streams", "v", path});
    std::vector<Packet> packets;
    for (const Json& p : probe["packets"].Items()) {
        if (inPresentedOnly && p["flags"].AsString().find('D') != std::string::npos) continue;
        Packet packet;
        packet.pos = static_cast<uint64_t>(Number(p["pos"]));
        packet.size = static_cast<uint32_t>(Number(p["size"]));
        packet.key = p["flags"].AsString().find('K') != std::string::npos;
        packet.pts = Number(p["pts"]);
        packets.push_back(packet);
    }
    return packets;
}

Json VideoStream(const std::string& path) {
    return FfprobeJson({"-show_streams", "-select_streams", "v", path})["streams"][0];
}

std::vector<std::string> Common() { return {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4"}; }
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The first video track of a parsed file.
struct VideoOf {
    explicit VideoOf(const std::string& inPath) : path(inPath), parsed(ParsePath(inPath)) {
        EXPECT_EQ(parsed.result, QT::kSuccess) << path;
        for (uint32_t i = 0; parsed.movie && i < parsed.movie->GetTrackCount(); ++i) {
            auto t = parsed.movie->GetTrack(i);
            if (t->GetTrackMediaType() == QT::kVideoMediaType) {
                track = t;
                index = i;
                break;
            }
        }
        EXPECT_TRUE(track) << path;
    }
    QT::VideoFrameList Frames(bool wholeMedia) {
        QT::VideoFrameList list;
        QT::VideoFrameMap map;
        EXPECT_EQ(track->GetVideoFrameIndex(false, wholeMedia, map, list), QT::kSuccess);
        return list;
    }
    // Largest samples-per-chunk of the track's stsc.
    uint32_t MostFramesPerChunk() const {
        const QT::QTMooVAtomRef& store = static_cast<QT::QTMovie*>(parsed.movie.get())->GetMooVAtom();
        QT::ByteSpan moov(store->GetMoovData(), store->GetMoovSize());
        QT::AtomTable stsc(QT::AtomView(moov, store->GetTrackAtoms(index).stsc), 12, 16, 12);
        uint32_t most = 0;
        for (uint32_t e = 0; e < stsc.Count(); ++e) most = std::max(most, stsc.U32(e, 4));
        return most;
    }
    std::string path;
    ParseResult parsed;
    QT::QTTrackRef track;
    uint32_t index = 0;
};

void ExpectSameFrames(const QT::VideoFrameList& ours, const std::vector<Packet>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(ours[i].offset, theirs[i].pos);
        EXPECT_EQ(ours[i].size, theirs[i].size);
        EXPECT_EQ(ours[i].isKeyFrame, theirs[i].key);
    }
}

// The presented frames last exactly the part of the edit that the media
// covers, and there are GetEditSampleCount of them. With composition
// offsets the edit is a presentation range: the presented frames are the
// packets ffprobe presents with the edit list applied, in decoding order,
// from a key frame, each whole.
void ExpectPresentedRangeAddsUp(VideoOf& video) {
    auto* track = static_cast<QT::QTTrack*>(video.track.get());
    const QT::VideoFrameList whole = video.Frames(true);
    const QT::VideoFrameList presented = video.Frames(false);
    EXPECT_EQ(presented.size(), video.track->GetEditSampleCount());
    if (track->Range().byComposition) {
        ExpectSameFrames(presented, VideoPackets(video.path, true));
        ASSERT_FALSE(presented.empty());
        EXPECT_TRUE(presented.front().isKeyFrame);
        return;
    }
    uint64_t mediaDuration = 0, presentedDuration = 0;
    for (const auto& f : whole) mediaDuration += f.duration;
    for (const auto& f : presented) presentedDuration += f.duration;
    const uint64_t start = track->Range().mediaStart;
    const uint64_t end = std::min<uint64_t>(start + track->Range().mediaDuration, mediaDuration);
    EXPECT_EQ(presentedDuration, end - start);
    EXPECT_EQ(presented.size(), video.track->GetEditSampleCount());
}

}  // namespace

// H.264 with B-frames at several GOP lengths, through moovex-info as a host
// sees it: frame by frame against ffprobe's packets.
TEST(VideoRealFiles, H264GopsThroughMoovexInfo) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Shape {
        const char* gop;
        const char* bframes;
    };
    for (const Shape& s : {Shape{"1", "0"}, Shape{"12", "2"}, Shape{"25", "3"}, Shape{"60", "1"}}) {
        SCOPED_TRACE(testing::Message() << "gop " << s.gop << " bframes " << s.bframes);
        const std::string path =
            MakeRealFile(std::string("video-h264-g") + s.gop + "-bf" + s.bframes + ".mov",
                         With(Common(), {"-c:v", "libx264", "-g", s.gop, "-bf", s.bframes, "-pix_fmt", "yuv420p"}));
        Json info = MoovexInfoJson({"--frames", "--whole-media", path});
        const Json& video = info["movie"]["tracks"][0]["video"];
        EXPECT_EQ(video["frameIndex"].AsString(), "kSuccess");
        EXPECT_EQ(video["descriptions"][0]["dataFormat"].AsString(), "avc1");
        QT::VideoFrameList frames;
        for (const Json& f : video["frames"].Items())
            frames.push_back({static_cast<uint64_t>(f["offset"].AsInt()), static_cast<uint32_t>(f["duration"].AsInt()),
                              static_cast<uint32_t>(f["size"].AsInt()), f["key"].AsBool()});
        ExpectSameFrames(frames, VideoPackets(path));

        VideoOf library(path);
        ExpectPresentedRangeAddsUp(library);
    }
}

// Intra-only MJPEG (no stss: every frame a key frame), and H.264 interleaved
// with PCM sound so that the video lies in many chunks of several frames.
TEST(VideoRealFiles, IntraOnlyAndInterleavedChunks) {
    MOOVEX_REQUIRE_FFMPEG();
    struct File {
        const char* name;
        std::vector<std::string> args;
    };
    const File files[] = {
        {"video-mjpeg.mov", With(Common(), {"-c:v", "mjpeg", "-q:v", "5"})},
        {"video-h264-pcm.mov", With(Common(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v", "libx264",
                                               "-bf", "2", "-g", "10", "-c:a", "pcm_s16le"})},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = MakeRealFile(file.name, file.args);
        VideoOf video(path);
        EXPECT_GT(video.MostFramesPerChunk(), 1u);
        const std::vector<Packet> packets = VideoPackets(path);
        ExpectSameFrames(video.Frames(true), packets);
        ExpectPresentedRangeAddsUp(video);
    }
    VideoOf mjpeg(MakeRealFile("video-mjpeg.mov", files[0].args));
    for (const auto& f : mjpeg.Frames(true)) EXPECT_TRUE(f.isKeyFrame);
}

TEST(VideoRealFiles, PixelAspectRatioAndFieldOrder) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Case {
        const char* fieldOrder;  // ffmpeg's name, as ffprobe reports it
        const char* sar;
        uint32_t fieldCount;
        uint32_t ordering;  // QuickTime's: 1 top first, 6 bottom first, 9 and 14 the mixed orders
    };
    const Case cases[] = {
        {"progressive", "1/1", 1, 0}, {"tt", "8/9", 2, 1},    {"bb", "4/3", 2, 6},
        {"tb", "10/11", 2, 9},        {"bt", "40/33", 2, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fieldOrder);
        const std::string path = MakeRealFile(
            std::string("video-mjpeg-") + c.fieldOrder + ".mov",
            With(Common(), {"-vf", std::string("setsar=") + c.sar, "-c:v", "mjpeg", "-field_order", c.fieldOrder}));
        VideoOf video(path);
        const Json stream = VideoStream(path);

        uint32_t h = 0, v = 0;
        ASSERT_EQ(video.track->GetPixelAspectRatio(0, h, v), QT::kSuccess);
        EXPECT_EQ(std::to_string(h) + ":" + std::to_string(v), stream["sample_aspect_ratio"].AsString());

        uint32_t count = 0, ordering = 0;
        ASSERT_EQ(video.track->GetFieldHandling(0, count, ordering), QT::kSuccess);
        EXPECT_EQ(count, c.fieldCount);
        EXPECT_EQ(ordering, c.ordering);
        EXPECT_EQ(stream["field_order"].AsString(), c.fieldOrder);
        EXPECT_EQ(video.track->GetVideoWidth(0), stream["width"].AsInt());
        EXPECT_EQ(video.track->GetVideoHeight(0), stream["height"].AsInt());
    }
}

namespace {

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

// The moov rebuilt with every stco turned into a co64 whose offsets are
// moved by inDelta; container sizes are recomputed by the atom writer.
Bytes WithCo64(const Bytes& atoms, size_t begin, size_t end, uint64_t inDelta) {
    static const std::vector<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "edts"};
    std::vector<Bytes> out;
    for (size_t pos = begin; pos + 8 <= end;) {
        const uint32_t size = Be32(atoms, pos);
        const std::string type(atoms.begin() + static_cast<long>(pos) + 4, atoms.begin() + static_cast<long>(pos) + 8);
        if (std::find(kContainers.begin(), kContainers.end(), type) != kContainers.end()) {
            out.push_back(Atom(type.c_str(), WithCo64(atoms, pos + 8, pos + size, inDelta)));
        } else if (type == "stco") {
            std::vector<uint64_t> offsets;
            for (uint32_t k = 0; k < Be32(atoms, pos + 12); ++k)
                offsets.push_back(Be32(atoms, pos + 16 + 4 * k) + inDelta);
            out.push_back(Co64(offsets));
        } else {
            out.push_back(Bytes(atoms.begin() + static_cast<long>(pos), atoms.begin() + static_cast<long>(pos + size)));
        }
        pos += size;
    }
    return Cat(out);
}

}  // namespace

// ffmpeg's palette video ('raw ', 8 bits, color table ID 0) holds its
// palette inline after the fixed fields, then 'fiel' and 'pasp'. Both
// extensions are found after the table, and the table handed out as the
// 'ctab' entry colours the frame's indices exactly as ffmpeg decodes them.
TEST(VideoRealFiles, PaletteVideoTableAndExtensionsAfterIt) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path =
        MakeRealFile("video-raw-pal8.mov", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2", "-vf",
                                            "format=pal8,setsar=4/3", "-c:v", "rawvideo", "-field_order", "tt"});
    VideoOf video(path);
    EXPECT_EQ(video.track->GetVideoDepth(0), 8u);
    uint32_t h = 0, v = 0, count = 0, ordering = 0;
    ASSERT_EQ(video.track->GetPixelAspectRatio(0, h, v), QT::kSuccess);
    EXPECT_EQ(std::to_string(h) + ":" + std::to_string(v), VideoStream(path)["sample_aspect_ratio"].AsString());
    ASSERT_EQ(video.track->GetFieldHandling(0, count, ordering), QT::kSuccess);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ordering, 1u);

    QT::QTTrackInfoRef info(video.track);
    ASSERT_TRUE(info);
    QT::ExtensionAtom ctab;
    ASSERT_EQ(info->FindExtensionAtom(0, QT::MakeFourCC("ctab"), ctab), QT::kSuccess);
    const QT::ByteSpan table(ctab.data, ctab.size);
    const uint32_t entries = table.U16Or(6, 0) + 1u;
    ASSERT_EQ(ctab.size, 8u + 8u * entries);

    const QT::VideoFrameList frames = video.Frames(true);
    ASSERT_FALSE(frames.empty());
    const Bytes file = ReadFile(path);
    int status = -1;
    const std::string rgb = RunCapture(
        {"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rgb.size(), 64u * 48u * 3u);
    ASSERT_EQ(frames[0].size, 64u * 48u);  // one index a pixel, rows unpadded at this width
    for (uint32_t pixel = 0; pixel < 64 * 48; ++pixel) {
        const uint32_t index = file.at(frames[0].offset + pixel);
        ASSERT_LT(index, entries);
        for (uint32_t c = 0; c < 3; ++c)  // red, green, blue: the high byte of each 16-bit value
            ASSERT_EQ(static_cast<uint8_t>(rgb[pixel * 3 + c]), *table.U8(8 + 8 * index + 2 + 2 * c))
                << "pixel " << pixel;
    }
}

// A real file rebuilt with its media data moved past 4 GiB (a sparse hole in
// a 64-bit-size mdat) and its chunk offsets in co64: ffprobe and the frame
// index agree on every frame of the moved file.
TEST(VideoRealFiles, SixtyFourBitChunkOffsets) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string source =
        MakeRealFile("video-h264-pcm.mov", With(Common(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-c:v",
                                                           "libx264", "-bf", "2", "-g", "10", "-c:a", "pcm_s16le"}));
    const Bytes original = ReadFile(source);
    size_t ftypEnd = 0, mdatPayload = 0, mdatEnd = 0, moovBegin = 0, moovEnd = 0;
    for (size_t pos = 0; pos + 8 <= original.size();) {
        const uint32_t size = Be32(original, pos);
        const uint32_t type = Be32(original, pos + 4);
        ASSERT_GE(size, 8u) << "64-bit atom sizes are not expected in ffmpeg's small files";
        if (type == QT::MakeFourCC("ftyp")) ftypEnd = pos + size;
        if (type == QT::MakeFourCC("mdat")) mdatPayload = pos + 8, mdatEnd = pos + size;
        if (type == QT::MakeFourCC("moov")) moovBegin = pos, moovEnd = pos + size;
        pos += size;
    }
    ASSERT_TRUE(ftypEnd && mdatEnd && moovEnd);

    const uint64_t hole = 4800ull << 20;  // 4.7 GiB
    const Bytes payload(original.begin() + static_cast<long>(mdatPayload),
                        original.begin() + static_cast<long>(mdatEnd));
    Bytes head(original.begin(), original.begin() + static_cast<long>(ftypEnd));
    head = Cat({head, W().u32(1).fourcc("mdat").u64(16 + hole + payload.size())});
    const uint64_t delta = head.size() + hole - mdatPayload;
    TempFile moved(head, hole, Cat({payload, WithCo64(original, moovBegin, moovEnd, delta)}));

    VideoOf video(moved.Path());
    const QT::VideoFrameList frames = video.Frames(true);
    ASSERT_FALSE(frames.empty());
    EXPECT_GT(frames.front().offset, 1ull << 32);
    ExpectSameFrames(frames, VideoPackets(moved.Path()));
    VideoOf unmoved(source);
    const QT::VideoFrameList before = unmoved.Frames(true);
    ASSERT_EQ(before.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].offset, before[i].offset + delta);
}

// HEVC with B-frames and negative composition offsets: for each display
// position, decodeDelta names the frame that ffprobe's presentation times
// put there.
TEST(VideoRealFiles, HevcDecodeDeltasFollowPresentationOrder) {
    MOOVEX_REQUIRE_FFMPEG();
    int status = -1;
    if (RunCapture({"ffmpeg", "-hide_banner", "-encoders"}, &status).find("libx265") == std::string::npos)
        GTEST_SKIP() << "ffmpeg has no libx265 encoder";
    for (const char* bframes : {"2", "4"}) {
        SCOPED_TRACE(bframes);
        const std::string path =
            MakeRealFile(std::string("video-hevc-bf") + bframes + ".mov",
                         With(Common(), {"-c:v", "libx265", "-x265-params",
                                         std::string("bframes=") + bframes + ":keyint=24:log-level=error", "-tag:v",
                                         "hvc1", "-movflags", "negative_cts_offsets"}));
        VideoOf video(path);
        ASSERT_TRUE(video.track->HasSdtpAndCtts());
        QT::VideoFrameDependencyList dependencies;
        ASSERT_EQ(video.track->GetVideoFrameDependencies(dependencies), QT::kSuccess);

        const std::vector<Packet> packets = VideoPackets(path);
        ASSERT_EQ(dependencies.size(), packets.size());
        std::vector<size_t> byPresentation(packets.size());
        std::iota(byPresentation.begin(), byPresentation.end(), 0);
        std::stable_sort(byPresentation.begin(), byPresentation.end(),
                         [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
        bool reordered = false;
        for (size_t k = 0; k < packets.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "display position " << k);
            EXPECT_EQ(static_cast<int64_t>(k) + dependencies[k].decodeDelta, static_cast<int64_t>(byPresentation[k]));
            reordered = reordered || dependencies[k].decodeDelta != 0;
        }
        EXPECT_TRUE(reordered);
    }
}
