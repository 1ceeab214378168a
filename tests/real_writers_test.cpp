// SPDX-License-Identifier: Apache-2.0
// Movies as other programs write them (ffmpeg, GStreamer's qtmux and
// mp4mux, libquicktime), checked against ffprobe and against the file's own
// atoms: B-frame edits, AAC priming edits, version-1 headers, the data
// reference in both minf layouts, track user data, and wide PCM in
// twos/sowt. Each writer's tests are skipped when it is not installed.
#include "ByteSpan.h"
#include "QTMovie.h"
#include "QTTrack.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>

using namespace fixture;
using QT::FourCC;

namespace {

// ---------------------------------------------------------------- ffprobe

struct Packet {
    uint64_t pos = 0;
    uint32_t size = 0;
    bool key = false;
    bool discarded = false;  // ffprobe's 'D': not presented once the edit list is applied
};

int64_t Number(const Json& value) { return value.IsString() ? std::stoll(value.AsString()) : value.AsInt(); }

// The packets of one stream ("v", "a") in decoding order; with inApplyEdits
// the edit list applied (packets outside it marked discarded), else as stored.
std::vector<Packet> Packets(const std::string& path, const char* inStream, bool inApplyEdits) {
    std::vector<std::string> args = {"-show_packets", "-select_streams", inStream, path};
    if (!inApplyEdits) args.insert(args.begin(), {"-ignore_editlist", "1"});
    const Json probe = FfprobeJson(args);
    std::vector<Packet> packets;
    for (const Json& p : probe["packets"].Items()) {
        Packet packet;
        packet.pos = static_cast<uint64_t>(Number(p["pos"]));
        packet.size = static_cast<uint32_t>(Number(p["size"]));
        packet.key = p["flags"].AsString().find('K') != std::string::npos;
        packet.discarded = p["flags"].AsString().find('D') != std::string::npos;
        packets.push_back(packet);
    }
    return packets;
}

std::vector<Packet> Presented(const std::vector<Packet>& inPackets) {
    std::vector<Packet> kept;
    for (const Packet& p : inPackets)
        if (!p.discarded) kept.push_back(p);
    return kept;
}

Json Stream(const std::string& path, const char* inStream) {
    return FfprobeJson({"-show_streams", "-select_streams", inStream, path})["streams"][0];
}

bool HaveEncoder(const char* inName) {
    int status = -1;
    return RunCapture({"ffmpeg", "-hide_banner", "-encoders"}, &status).find(inName) != std::string::npos;
}

// ------------------------------------------------------------- the library

struct Movie {
    explicit Movie(const std::string& inPath) : path(inPath), parsed(ParsePath(inPath)) {
        EXPECT_EQ(parsed.result, QT::kSuccess) << inPath;
    }
    uint32_t TrackCount() const { return parsed.movie ? parsed.movie->GetTrackCount() : 0; }
    // The user data items of track i as the parse recorded them.
    size_t TrackUserDataCount(uint32_t i) const {
        return static_cast<QT::QTMovie*>(parsed.movie.get())->GetMooVAtom()->GetTrackAtoms(i).userData.size();
    }
    QT::QTTrackRef Track(uint32_t i) const { return parsed.movie->GetTrack(i); }
    QT::QTTrackRef First(FourCC inType, uint32_t* outIndex = nullptr) const {
        for (uint32_t i = 0; i < TrackCount(); ++i) {
            QT::QTTrackRef t = Track(i);
            if (t->GetTrackMediaType() == inType) {
                if (outIndex) *outIndex = i;
                return t;
            }
        }
        ADD_FAILURE() << "no track of that type in " << path;
        return QT::QTTrackRef();
    }
    std::string path;
    ParseResult parsed;
};

QT::VideoFrameList Frames(const QT::QTTrackRef& inTrack, bool inWholeMedia) {
    QT::VideoFrameList list;
    QT::VideoFrameMap map;
    EXPECT_EQ(inTrack->GetVideoFrameIndex(false, inWholeMedia, map, list), QT::kSuccess);
    return list;
}

void ExpectSameFrames(const QT::VideoFrameList& ours, const std::vector<Packet>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(ours[i].offset, theirs[i].pos);
        EXPECT_EQ(ours[i].size, theirs[i].size);
        EXPECT_EQ(ours[i].isKeyFrame, theirs[i].key);
    }
}

// The presented frames (list and map) are the packets ffprobe presents with
// the edit list applied, in decoding order, from a key frame; the whole
// media is every packet as stored; GetEditSampleCount agrees.
void ExpectVideoAsFfprobe(const std::string& path) {
    SCOPED_TRACE(path);
    Movie movie(path);
    QT::QTTrackRef video = movie.First(QT::kVideoMediaType);
    ASSERT_TRUE(video);
    ExpectSameFrames(Frames(video, true), Packets(path, "v", false));
    const QT::VideoFrameList presented = Frames(video, false);
    ExpectSameFrames(presented, Presented(Packets(path, "v", true)));
    ASSERT_FALSE(presented.empty());
    EXPECT_TRUE(presented.front().isKeyFrame);
    EXPECT_EQ(video->GetEditSampleCount(), presented.size());
    QT::VideoFrameList list;
    QT::VideoFrameMap map;
    EXPECT_EQ(video->GetVideoFrameIndex(true, false, map, list), QT::kSuccess);
    EXPECT_EQ(map.size(), presented.size());
}

// --------------------------------------------------------- the file's atoms

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) | (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
std::string TypeAt(const Bytes& b, size_t at) {
    return std::string(b.begin() + long(at) + 4, b.begin() + long(at) + 8);
}

// The atoms from inBegin to inEnd, one level: (position, size, type).
struct Found {
    size_t pos, size;
    std::string type;
};
std::vector<Found> Children(const Bytes& b, size_t inBegin, size_t inEnd) {
    std::vector<Found> out;
    for (size_t pos = inBegin; pos + 8 <= inEnd;) {
        uint64_t size = Be32(b, pos);
        if (size == 1 && pos + 16 <= inEnd) size = (uint64_t{Be32(b, pos + 8)} << 32) | Be32(b, pos + 12);  // 64-bit
        if (size == 0) size = inEnd - pos;  // to the end
        if (size < 8 || pos + size > inEnd) break;
        out.push_back({pos, size, TypeAt(b, pos)});
        pos += size;
    }
    return out;
}
const Found* Child(const std::vector<Found>& inAtoms, const std::string& inType) {
    for (const Found& f : inAtoms)
        if (f.type == inType) return &f;
    return nullptr;
}

// The trak atoms of the file's moov, in order, read here independently of
// the library: the oracle for what the file says.
struct FileTrack {
    std::string dataReferenceType = "????";
    bool selfContained = false;
    size_t userDataItems = 0;
    bool dinfSecondChild = false;
};
std::vector<FileTrack> FileTracks(const std::string& path) {
    const Bytes b = ReadFile(path);
    std::vector<FileTrack> tracks;
    const Found* moov = nullptr;
    const std::vector<Found> top = Children(b, 0, b.size());
    moov = Child(top, "moov");
    if (!moov) return tracks;
    for (const Found& trak : Children(b, moov->pos + 8, moov->pos + moov->size)) {
        if (trak.type != "trak") continue;
        FileTrack t;
        const std::vector<Found> inTrak = Children(b, trak.pos + 8, trak.pos + trak.size);
        if (const Found* udta = Child(inTrak, "udta"))
            t.userDataItems = Children(b, udta->pos + 8, udta->pos + udta->size).size();
        const Found* mdia = Child(inTrak, "mdia");
        const std::vector<Found> inMdia =
            mdia ? Children(b, mdia->pos + 8, mdia->pos + mdia->size) : std::vector<Found>();
        const Found* minf = Child(inMdia, "minf");
        const std::vector<Found> inMinf =
            minf ? Children(b, minf->pos + 8, minf->pos + minf->size) : std::vector<Found>();
        t.dinfSecondChild = inMinf.size() > 1 && inMinf[1].type == "dinf";
        const Found* dinf = Child(inMinf, "dinf");
        const std::vector<Found> inDinf =
            dinf ? Children(b, dinf->pos + 8, dinf->pos + dinf->size) : std::vector<Found>();
        const Found* dref = Child(inDinf, "dref");
        if (dref && Be32(b, dref->pos + 12) == 1) {
            t.dataReferenceType = TypeAt(b, dref->pos + 16);
            const uint8_t lowFlags = b.at(dref->pos + 16 + 11);
            t.selfContained = (t.dataReferenceType == "alis" || t.dataReferenceType == "url ") && lowFlags == 1;
        }
        tracks.push_back(t);
    }
    return tracks;
}

std::string FourCCText(FourCC inCode) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = static_cast<char>(inCode >> (24 - 8 * i));
    return s;
}

// Every track's data reference and user data as the file's atoms give them;
// returns whether any track had dinf as minf's second child.
bool ExpectTracksAsTheirAtoms(const std::string& path) {
    SCOPED_TRACE(path);
    Movie movie(path);
    const std::vector<FileTrack> atoms = FileTracks(path);
    EXPECT_EQ(movie.TrackCount(), atoms.size());
    bool secondChild = false;
    for (uint32_t i = 0; i < movie.TrackCount() && i < atoms.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "track " << i);
        QT::QTTrackRef track = movie.Track(i);
        EXPECT_EQ(FourCCText(track->GetDataReferenceType()), atoms[i].dataReferenceType);
        EXPECT_EQ(track->IsSelfContained(), atoms[i].selfContained);
        EXPECT_EQ(movie.TrackUserDataCount(i), atoms[i].userDataItems);
        secondChild = secondChild || atoms[i].dinfSecondChild;
    }
    return secondChild;
}

std::vector<std::string> TestSource(const char* inDuration = "2") {
    return {"-f", "lavfi", "-i", std::string("testsrc2=size=320x240:rate=25:duration=") + inDuration};
}
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

// ------------------------------------------------------- B-frames and edits

// ffmpeg writes one edit whose media time is the reorder delay (1024 at
// 12800/s for two frames). The presented frames are exactly ffprobe's.
TEST(RealWriters, FfmpegBFrameVideoPresentsWhatFfprobePresents) {
    MOOVEX_REQUIRE_FFMPEG();
    struct Shape {
        const char* gop;
        const char* bframes;
        const char* container;
    };
    for (const Shape& s : {Shape{"12", "3", "mov"}, Shape{"25", "2", "mov"}, Shape{"50", "1", "mov"},
                           Shape{"12", "2", "mp4"}, Shape{"6", "4", "mov"}}) {
        ExpectVideoAsFfprobe(MakeRealFile(
            std::string("writers-h264-g") + s.gop + "-bf" + s.bframes + "." + s.container,
            With(TestSource(), {"-c:v", "libx264", "-g", s.gop, "-bf", s.bframes, "-pix_fmt", "yuv420p"})));
    }
    if (!HaveEncoder("libx265")) return;
    for (const char* flags : {"", "negative_cts_offsets"}) {
        for (const char* bframes : {"2", "4"}) {
            std::vector<std::string> args = With(
                TestSource("1"), {"-c:v", "libx265", "-x265-params",
                                  std::string("bframes=") + bframes + ":keyint=12:log-level=error", "-tag:v", "hvc1"});
            if (*flags) args = With(args, {"-movflags", flags});
            ExpectVideoAsFfprobe(
                MakeRealFile(std::string("writers-hevc-bf") + bframes + (*flags ? "-neg" : "") + ".mov", args));
        }
    }
}

TEST(RealWriters, GstreamerBFrameVideoPresentsWhatFfprobePresents) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE_GSTREAMER("videotestsrc", "x264enc", "h264parse", "qtmux", "mp4mux");
    for (const char* mux : {"qtmux", "mp4mux"}) {
        for (const char* bframes : {"0", "2", "3"}) {
            ExpectVideoAsFfprobe(
                MakeGstFile(std::string("writers-gst-") + mux + "-h264-bf" + bframes + ".mov",
                            {"videotestsrc", "num-buffers=60", "pattern=ball", "!",
                             "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc",
                             std::string("bframes=") + bframes, "key-int-max=15", "!", "h264parse", "!", mux}));
        }
    }
    if (!HaveGstElements({"x265enc", "h265parse"})) return;
    ExpectVideoAsFfprobe(
        MakeGstFile("writers-gst-qtmux-hevc.mov",
                    {"videotestsrc", "num-buffers=30", "!", "video/x-raw,width=320,height=240,framerate=25/1", "!",
                     "x265enc", "key-int-max=10", "!", "h265parse", "!", "qtmux"}));
}

// ffmpeg's AAC tracks start with an edit that skips the encoder's 1024
// priming ticks: the presented packets are ffprobe's, less the one it
// discards.
TEST(RealWriters, AacPrimingEditPresentsFfprobesPackets) {
    MOOVEX_REQUIRE_FFMPEG();
    for (const char* rate : {"44100", "48000"}) {
        for (const char* container : {"mov", "mp4"}) {
            const std::string path = MakeRealFile(
                std::string("writers-aac-") + rate + "." + container,
                {"-f", "lavfi", "-i", std::string("sine=frequency=440:duration=2:sample_rate=") + rate, "-c:a", "aac"});
            SCOPED_TRACE(path);
            Movie movie(path);
            QT::QTTrackRef sound = movie.First(QT::kAudioMediaType);
            ASSERT_TRUE(sound);
            const std::vector<Packet> packets = Packets(path, "a", true);
            const size_t discarded = packets.size() - Presented(packets).size();
            EXPECT_EQ(discarded, 1u);
            EXPECT_EQ(sound->GetEditSampleCount(), packets.size() - discarded);
            EXPECT_EQ(static_cast<QT::QTTrack*>(sound.get())->PresentedSpan().first, 1u);
        }
    }
}

// --------------------------------------------------------- version-1 headers

namespace {

// The moov with mvhd, tkhd, mdhd and elst rewritten in their version-1
// layouts (64-bit times, durations and edit fields), every other atom as it
// was; container sizes are recomputed by the atom writer.
Bytes WithVersion1Headers(const Bytes& b, size_t begin, size_t end) {
    static const std::vector<std::string> kContainers = {"moov", "trak", "mdia", "minf", "edts"};
    std::vector<Bytes> out;
    for (const Found& a : Children(b, begin, end)) {
        const size_t p = a.pos + 8;  // payload: version, flags, fields
        const uint32_t flags = Be32(b, p) & 0xFFFFFF;
        const Bytes rest(b.begin() + long(p + 4), b.begin() + long(a.pos + a.size));
        auto tail = [&](size_t from) { return Bytes(b.begin() + long(p + from), b.begin() + long(a.pos + a.size)); };
        if (std::find(kContainers.begin(), kContainers.end(), a.type) != kContainers.end()) {
            out.push_back(Atom(a.type.c_str(), WithVersion1Headers(b, p, a.pos + a.size)));
        } else if (a.type == "mvhd" || a.type == "mdhd") {
            // ctime, mtime, time scale, duration: 4 4 4 4 -> 8 8 4 8.
            W w;
            w.u64(Be32(b, p + 4)).u64(Be32(b, p + 8)).u32(Be32(b, p + 12)).u64(Be32(b, p + 16)).bytes(tail(20));
            out.push_back(FullAtom(a.type.c_str(), 1, flags, w));
        } else if (a.type == "tkhd") {
            // ctime, mtime, track ID, reserved, duration: 4 4 4 4 4 -> 8 8 4 4 8.
            W w;
            w.u64(Be32(b, p + 4)).u64(Be32(b, p + 8)).u32(Be32(b, p + 12)).u32(Be32(b, p + 16)).u64(Be32(b, p + 20));
            w.bytes(tail(24));
            out.push_back(FullAtom("tkhd", 1, flags, w));
        } else if (a.type == "elst") {
            const uint32_t count = Be32(b, p + 4);
            W w;
            w.u32(count);
            for (uint32_t i = 0; i < count; ++i) {
                const size_t e = p + 8 + 12 * i;
                w.u64(Be32(b, e)).u64(static_cast<uint64_t>(int64_t{static_cast<int32_t>(Be32(b, e + 4))}));
                w.u32(Be32(b, e + 8));
            }
            out.push_back(FullAtom("elst", 1, flags, w));
        } else {
            out.push_back(Bytes(b.begin() + long(a.pos), b.begin() + long(a.pos + a.size)));
        }
        (void)rest;
    }
    return Cat(out);
}

// Everything the interface says about a movie's timing and frames.
struct Timing {
    uint32_t timeScale = 0, duration = 0;
    std::vector<std::vector<uint64_t>> tracks;  // per track: duration, scale, edit values, counts
    std::vector<QT::VideoFrameList> frames;     // per video track: presented, whole
};
Timing TimingOf(const std::string& path) {
    Movie movie(path);
    Timing t;
    if (!movie.parsed.movie) return t;
    t.timeScale = movie.parsed.movie->GetTimeScale();
    t.duration = movie.parsed.movie->GetDuration();
    for (uint32_t i = 0; i < movie.TrackCount(); ++i) {
        QT::QTTrackRef track = movie.Track(i);
        t.tracks.push_back({track->GetTrackDuration(), uint64_t(track->GetMediaTimeScale()), track->GetEditDuration(),
                            track->GetEditSampleCount(), track->GetTrackDurationInMediaTimeScale(),
                            track->IsTrackEdited(), track->IsEditListSimple()});
        if (track->GetTrackMediaType() == QT::kVideoMediaType) {
            t.frames.push_back(Frames(track, false));
            t.frames.push_back(Frames(track, true));
        }
    }
    return t;
}

}  // namespace

// ffmpeg writes a media time scale of 2*10^9 with version-1 mdhd and elst
// (a 3-second duration does not fit 32 bits): time scales, durations and
// frames as ffprobe has them.
TEST(RealWriters, LargeMediaTimeScaleVersion1Headers) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path = MakeRealFile(
        "writers-h264-timescale-2e9.mov",
        With(TestSource("3"), {"-c:v", "libx264", "-bf", "2", "-g", "12", "-video_track_timescale", "2000000000"}));
    Movie movie(path);
    QT::QTTrackRef video = movie.First(QT::kVideoMediaType);
    ASSERT_TRUE(video);
    const Json stream = Stream(path, "v");
    EXPECT_EQ(stream["time_base"].AsString(), "1/2000000000");
    EXPECT_EQ(video->GetMediaTimeScale(), 2000000000);
    EXPECT_EQ(video->GetTrackDurationInMediaTimeScale(), static_cast<uint64_t>(Number(stream["duration_ts"])));
    EXPECT_EQ(video->GetEditDuration() * 1000 / movie.parsed.movie->GetTimeScale(), 3000u);  // milliseconds
    EXPECT_EQ(video->GetEditSampleCount(), static_cast<uint32_t>(Number(stream["nb_frames"])));
    ExpectSameFrames(Frames(video, true), Packets(path, "v", false));
    // The atoms win over ffprobe here: at this time scale ffprobe sets the
    // ctts aside (it reports pts = dts) and discards the two frames before
    // the edit's media time, the key frame among them. The file's ctts
    // shows frame 0 at 160000000, the edit's start: every frame is presented.
    const QT::VideoFrameList presented = Frames(video, false);
    ExpectSameFrames(presented, Packets(path, "v", false));
    ASSERT_FALSE(presented.empty());
    EXPECT_TRUE(presented.front().isKeyFrame);
    EXPECT_EQ(Presented(Packets(path, "v", true)).size(), presented.size() - 2);
}

// A movie of several tracks rewritten with version-1 headers and edit lists
// answers exactly as the version-0 original, and ffprobe agrees with it.
TEST(RealWriters, Version1CopyAnswersAsTheOriginal) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string source = MakeRealFile(
        "writers-h264-aac-pcm.mov", With(TestSource("4"), {"-f",     "lavfi", "-i",     "sine=frequency=440:duration=4",
                                                           "-f",     "lavfi", "-i",     "sine=frequency=220:duration=4",
                                                           "-map",   "0",     "-map",   "1",
                                                           "-map",   "2",     "-c:v",   "libx264",
                                                           "-bf",    "3",     "-g",     "25",
                                                           "-c:a:0", "aac",   "-c:a:1", "pcm_s16le"}));
    const Bytes original = ReadFile(source);
    const std::vector<Found> top = Children(original, 0, original.size());
    const Found* moov = Child(top, "moov");
    ASSERT_TRUE(moov);
    const Bytes head(original.begin(), original.begin() + long(moov->pos));
    const Bytes moovV1 = Atom("moov", WithVersion1Headers(original, moov->pos + 8, moov->pos + moov->size));
    ASSERT_EQ(moov->pos + moov->size, original.size()) << "ffmpeg puts the moov last";
    ASSERT_NE(moovV1.size(), moov->size);
    TempFile copy(Cat({head, moovV1}));

    const Timing before = TimingOf(source);
    const Timing after = TimingOf(copy.Path());
    EXPECT_EQ(after.timeScale, before.timeScale);
    EXPECT_EQ(after.duration, before.duration);
    EXPECT_EQ(after.tracks, before.tracks);
    ASSERT_EQ(after.frames.size(), before.frames.size());
    for (size_t i = 0; i < after.frames.size(); ++i) {
        ASSERT_EQ(after.frames[i].size(), before.frames[i].size()) << i;
        for (size_t k = 0; k < after.frames[i].size(); ++k) {
            const QT::VideoFrameInfo &x = after.frames[i][k], &y = before.frames[i][k];
            EXPECT_TRUE(x.offset == y.offset && x.size == y.size && x.duration == y.duration &&
                        x.isKeyFrame == y.isKeyFrame)
                << "list " << i << " frame " << k;
        }
    }
    ExpectVideoAsFfprobe(copy.Path());
}

// ------------------------------------------------- data reference, user data

// Every track's data reference and user data match its atoms, for writers
// that put dinf second in minf (mp4-style, GStreamer's mp4mux,
// libquicktime's timecode track) and third (after a data handler hdlr).
TEST(RealWriters, DataReferenceAndUserDataAsTheAtomsSay) {
    MOOVEX_REQUIRE_FFMPEG();
    bool secondChild = false;
    for (const char* container : {"mov", "mp4"}) {
        secondChild |= ExpectTracksAsTheirAtoms(MakeRealFile(
            std::string("writers-refs.") + container,
            With(TestSource("1"), {"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "libx264", "-c:a", "aac",
                                   "-metadata", "title=movie title", "-metadata:s:v", "title=video title"})));
    }
    if (HaveGstElements({"videotestsrc", "x264enc", "h264parse", "qtmux", "mp4mux", "audiotestsrc", "avenc_aac"})) {
        // qtmux takes raw sound, mp4mux AAC; the muxer comes last, before the file.
        for (const char* mux : {"qtmux", "mp4mux"}) {
            const std::string sound = std::string(mux) == "qtmux" ? "audio/x-raw,format=S16LE" : "avenc_aac";
            secondChild |= ExpectTracksAsTheirAtoms(
                MakeGstFile(std::string("writers-gst-refs-") + mux + ".mov",
                            {"audiotestsrc", "num-buffers=20", "!", "audioconvert", "!", sound, "!", "m.",
                             "videotestsrc", "num-buffers=25", "!", "x264enc", "!", "h264parse", "!", mux, "name=m"}));
        }
    }
    if (HaveLqtWriter())
        secondChild |= ExpectTracksAsTheirAtoms(MakeLqtFile("writers-lqt-refs.mov", {"raw", "twos", "10", "timecode"}));
    EXPECT_TRUE(secondChild) << "no writer put dinf second: the layout went untested";
}

// The movie's udta after the last trak is the movie's: no track lists it.
TEST(RealWriters, NoTrackListsTheMoviesUserData) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path = MakeRealFile(
        "writers-movie-udta.mov", With(TestSource("1"), {"-c:v", "mjpeg", "-metadata", "title=only the movie's"}));
    Movie movie(path);
    ASSERT_GT(movie.parsed.movie->GetUserDataCount(), 0u);
    for (uint32_t i = 0; i < movie.TrackCount(); ++i) EXPECT_EQ(movie.TrackUserDataCount(i), 0u) << i;
}

// ---------------------------------------------------------------- wide PCM

// GStreamer writes 24- and 32-bit integer PCM as twos (big-endian) or sowt
// (little-endian) with the width in the sample size: the layout code
// follows the width, and the runs cover every sample from the first packet.
TEST(RealWriters, GstreamerWideIntegerPcm) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE_GSTREAMER("audiotestsrc", "qtmux");
    const struct {
        const char* format;
        const char* dataFormat;
        const char* layout;
        int16_t bits;
        const char* codec;  // ffprobe's
    } cases[] = {
        {"S16BE", "twos", "16be", 16, "pcm_s16be"}, {"S16LE", "sowt", "16le", 16, "pcm_s16le"},
        {"S24BE", "twos", "in24", 24, "pcm_s24be"}, {"S24LE", "sowt", "42ni", 24, "pcm_s24le"},
        {"S32BE", "twos", "in32", 32, "pcm_s32be"}, {"S32LE", "sowt", "23ni", 32, "pcm_s32le"},
    };
    for (const auto& c : cases) {
        const std::string path =
            MakeGstFile(std::string("writers-gst-pcm-") + c.format + ".mov",
                        {"audiotestsrc", "num-buffers=20", "samplesperbuffer=1000", "!",
                         std::string("audio/x-raw,format=") + c.format + ",rate=48000,channels=2", "!", "qtmux"});
        SCOPED_TRACE(path);
        Movie movie(path);
        QT::QTTrackRef sound = movie.First(QT::kAudioMediaType);
        ASSERT_TRUE(sound);
        EXPECT_EQ(FourCCText(sound->GetAudioDataFormat(0)), c.dataFormat);
        EXPECT_EQ(FourCCText(sound->GetAudioFormat(0)), c.layout);
        EXPECT_EQ(sound->GetAudioBitsPerSample(0), c.bits);
        EXPECT_EQ(Stream(path, "a")["codec_name"].AsString(), c.codec);
        QT::AudioChunkMap runs;
        ASSERT_EQ(sound->GetAudioChunkMap(runs), QT::kSuccess);
        uint64_t samples = 0;
        for (const auto& [key, run] : runs) {
            EXPECT_EQ(key, samples);
            samples += run.sampleCount;
        }
        EXPECT_EQ(samples, 20000u);
        const std::vector<Packet> packets = Packets(path, "a", true);
        ASSERT_FALSE(runs.empty() || packets.empty());
        EXPECT_EQ(runs.begin()->second.offset, packets.front().pos);
    }
}

// ------------------------------------------------------------- libquicktime

// libquicktime's raw video, twos sound and timecode track: every frame as
// ffprobe has it, the sound runs cover every sample, the movie's user data
// are the movie's.
TEST(RealWriters, LibquicktimeMovie) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE_LIBQUICKTIME();
    const std::string path = MakeLqtFile("writers-lqt-raw-twos-tmcd.mov", {"raw", "twos", "12", "timecode"});
    ExpectVideoAsFfprobe(path);
    Movie movie(path);
    EXPECT_EQ(movie.parsed.movie->GetUserDataCount(), 2u);  // ©nam, ©cpy
    QT::QTTrackRef sound = movie.First(QT::kAudioMediaType);
    ASSERT_TRUE(sound);
    EXPECT_EQ(FourCCText(sound->GetAudioFormat(0)), "16be");
    QT::AudioChunkMap runs;
    ASSERT_EQ(sound->GetAudioChunkMap(runs), QT::kSuccess);
    uint64_t samples = 0;
    for (const auto& entry : runs) samples += entry.second.sampleCount;
    EXPECT_EQ(samples, 12u * 1920);
    QT::QTTrackRef timecode = movie.First(QT::kTimecodeMediaType);
    EXPECT_TRUE(timecode);
}
