// SPDX-License-Identifier: Apache-2.0
// moovex-info's additions (track identity, --samples, --extensions,
// fragments, warnings for cut files) on movies that ffmpeg writes, read back
// through `moovex-info --json` as scripts read them, with ffprobe and the
// file's own bytes as the oracles.
#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace fixture;

namespace {

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> inParts) {
    std::vector<std::string> out;
    for (const auto& p : inParts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<std::string> kSource = {"-f",       "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2",
                                          "-f",       "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                                          "-threads", "1"};
// H.264 with B-frames and AAC, the most common movie.
const std::vector<std::string> kBFramesAac = {"-c:v", "libx264",  "-bf",     "2",    "-g",
                                              "12",   "-pix_fmt", "yuv420p", "-c:a", "aac"};
const std::vector<std::string> kFragmented = {"-movflags", "frag_keyframe+empty_moov"};

std::string ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first inSize bytes of inPath, as a file of its own beside it.
std::string CutCopy(const std::string& inPath, uint64_t inSize) {
    const std::string path = inPath + ".cut-" + std::to_string(inSize) + ".mov";
    std::ofstream(path, std::ios::binary) << ReadFile(inPath).substr(0, inSize);
    return path;
}

struct TopAtom {
    std::string type;
    uint64_t offset = 0;
    uint64_t size = 0;
};

uint64_t BigEndian(const std::string& bytes, size_t at, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// The file's top-level atoms, walked here independently of the library.
std::vector<TopAtom> TopAtoms(const std::string& inPath) {
    const std::string bytes = ReadFile(inPath);
    std::vector<TopAtom> atoms;
    for (uint64_t at = 0; at + 8 <= bytes.size();) {
        TopAtom atom{bytes.substr(at + 4, 4), at, BigEndian(bytes, at, 4)};
        if (atom.size == 1 && at + 16 <= bytes.size()) atom.size = BigEndian(bytes, at + 8, 8);
        if (atom.size == 0) atom.size = bytes.size() - at;
        if (atom.size < 8) break;
        atoms.push_back(atom);
        at += atom.size;
    }
    return atoms;
}

std::vector<TopAtom> AtomsOfType(const std::string& inPath, const std::string& inType) {
    std::vector<TopAtom> out;
    for (const TopAtom& a : TopAtoms(inPath))
        if (a.type == inType) out.push_back(a);
    return out;
}

using Packet = ProbePacket;

ToolJson Info(const std::vector<std::string>& inArgs) {
    ToolJson r = RunMoovexInfoJson(inArgs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json["contractViolations"].Size(), 0u) << r.json["contractViolations"].Dump();
    return r;
}

// Every sample of --samples is ffprobe's packet of the same number with edit
// lists ignored (pos, size, dts, pts as the composition time, key flag), and
// with edit lists applied the packet at the same place has the sample's
// "pts", or is discarded where "pts" is null.
void ExpectSamplesAreProbedPackets(const std::string& inPath) {
    const Json movie = Info({"--samples", inPath}).json["movie"];
    const auto raw = ProbePackets(inPath, true);
    const auto edited = ProbePackets(inPath, false);
    ASSERT_GT(movie["tracks"].Size(), 0u);
    for (const Json& track : movie["tracks"].Items()) {
        const int64_t index = track["index"].AsInt();
        SCOPED_TRACE("track " + std::to_string(index));
        EXPECT_EQ(track["sampleTable"].AsString(), "kSuccess");
        EXPECT_EQ(track["presentationTimes"].AsString(), "kSuccess");
        const Json& samples = track["samples"];
        const std::vector<Packet>& packets = raw.at(index);
        ASSERT_EQ(samples.Size(), packets.size());
        std::map<uint64_t, Packet> shown;
        for (const Packet& p : edited.at(index)) shown[p.pos] = p;
        size_t presented = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i));
            const Json& s = samples[i];
            const Packet& p = packets[i];
            EXPECT_EQ(s["offset"].AsInt(), static_cast<int64_t>(p.pos));
            EXPECT_EQ(s["size"].AsInt(), static_cast<int64_t>(p.size));
            EXPECT_EQ(s["dts"].AsInt(), p.dts);
            EXPECT_EQ(s["cts"].AsInt(), p.pts);
            EXPECT_EQ(s["key"].AsBool(), p.key);
            EXPECT_EQ(s["description"].AsInt(), 0);
            const auto e = shown.find(p.pos);
            ASSERT_NE(e, shown.end());
            if (e->second.discard) {
                EXPECT_TRUE(s["pts"].IsNull()) << s.Dump();
            } else {
                EXPECT_EQ(s["pts"].AsInt(), e->second.pts);
                ++presented;
            }
        }
        EXPECT_GT(presented, 0u);
    }
}

}  // namespace

// ---- Track identity against ffprobe's stream fields

// ffprobe's stream id is the track ID and its handler_name tag the hdlr
// name; its creation_time tag is mdhd's, ours tkhd's, which ffmpeg writes
// alike. A .mov of ffmpeg stores a Macintosh language code where there is
// one (French is 1) and an .mp4 the packed ISO code; ffprobe names either by
// its ISO code.
TEST(InfoRealFiles, TrackIdentityMatchesFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    // Per track of each movie: the language tag given to ffmpeg, and our
    // "language" and "macLanguage" as JSON text.
    const struct {
        const char* name;
        const char* tag[2];
        const char* language[2];
        const char* macLanguage[2];
    } movies[] = {
        {"infort-identity.mov", {"fra", "jpn"}, {"null", "null"}, {"1", "11"}},
        {"infort-identity.mp4", {"deu", "jpn"}, {R"("deu")", R"("jpn")"}, {"null", "null"}},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const std::string path = MakeRealFile(m.name, Join({kSource,
                                                            kBFramesAac,
                                                            {"-metadata", "creation_time=2026-12-23T10:00:00Z",
                                                             "-metadata:s:v", std::string("language=") + m.tag[0],
                                                             "-metadata:s:a", std::string("language=") + m.tag[1]}}));
        const Json tracks = Info({path}).json["movie"]["tracks"];
        const Json streams = FfprobeJson({"-show_streams", path})["streams"];
        ASSERT_EQ(tracks.Size(), 2u);
        ASSERT_EQ(streams.Size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("track " + std::to_string(i));
            const Json& t = tracks[i];
            const Json& s = streams[i];
            EXPECT_EQ(t["trackId"].AsInt(), std::stoll(s["id"].AsString(), nullptr, 16));
            EXPECT_EQ(t["handlerName"].AsString(), s["tags"]["handler_name"].AsString());
            EXPECT_EQ(t["handlerType"].AsString(), i == 0 ? "vide" : "soun");
            const std::string created = s["tags"]["creation_time"].AsString();  // "2026-12-23T10:00:00.000000Z"
            EXPECT_EQ(t["creationTime"].AsString(), created.substr(0, 19) + "Z");
            EXPECT_EQ(s["tags"]["language"].AsString(), m.tag[i]);
            EXPECT_EQ(t["language"].Dump(), m.language[i]);
            EXPECT_EQ(t["macLanguage"].Dump(), m.macLanguage[i]);
        }
    }
}

// ---- --samples against ffprobe's packets

TEST(InfoRealFiles, SamplesMatchFfprobePackets) {
    MOOVEX_REQUIRE_FFMPEG();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } movies[] = {
        {"infort-bframes-aac.mov", Join({kSource, kBFramesAac})},
        // The sound starts 0.4 s late: an empty edit before its segment.
        {"infort-late-aac.mov",
         Join({{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-itsoffset", "0.4", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-threads", "1"},
               kBFramesAac})},
        {"infort-fragmented.mov", Join({kSource, kBFramesAac, kFragmented})},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        ExpectSamplesAreProbedPackets(MakeRealFile(m.name, m.args));
    }
}

// GStreamer's muxers lay out the tables their own way (qtmux: ctts with
// B-frames, a chunk per sound buffer; mp4mux with fragment-duration: moof
// atoms with per-sample fields and no defaults).
TEST(InfoRealFiles, SamplesOfGStreamerMoviesMatchFfprobePackets) {
    MOOVEX_REQUIRE_FFMPEG();
    MOOVEX_REQUIRE_GSTREAMER("videotestsrc", "audiotestsrc", "x264enc", "h264parse", "avenc_aac", "aacparse", "qtmux",
                             "mp4mux");
    const std::vector<std::string> sound = {"audiotestsrc",
                                            "num-buffers=40",
                                            "!",
                                            "audio/x-raw,rate=48000,channels=1",
                                            "!",
                                            "avenc_aac",
                                            "!",
                                            "aacparse",
                                            "!",
                                            "m."};
    const std::vector<std::string> video = {"videotestsrc",
                                            "num-buffers=50",
                                            "!",
                                            "video/x-raw,width=160,height=120,framerate=25/1",
                                            "!",
                                            "x264enc",
                                            "bframes=2",
                                            "key-int-max=12",
                                            "!",
                                            "h264parse",
                                            "!"};
    const struct {
        const char* name;
        std::vector<std::string> muxer;
    } movies[] = {
        {"infort-gst-qtmux.mov", {"qtmux", "name=m"}},
        {"infort-gst-mp4mux-fragmented.mp4", {"mp4mux", "fragment-duration=500", "name=m"}},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        ExpectSamplesAreProbedPackets(MakeGstFile(m.name, Join({sound, video, m.muxer})));
    }
}

// ---- --extensions: the payloads are the file's bytes

namespace {

// ffprobe's -show_data hex dump ("00000000: 0164 000b ...  .d..") as bytes.
std::string DumpBytes(const std::string& inDump) {
    std::string bytes;
    std::istringstream lines(inDump);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string hex = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
        std::string digits;
        for (char c : hex)
            if (c != ' ') digits.push_back(c);
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string HexBytes(const std::string& inHex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < inHex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(inHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string AtomHeader(uint64_t inPayloadSize, const std::string& inType) {
    const uint64_t size = inPayloadSize + 8;
    std::string header;
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>(size >> shift));
    return header + inType;
}

}  // namespace

TEST(InfoRealFiles, ExtensionPayloadsAreTheBytesOfTheFile) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path = MakeRealFile("infort-bframes-aac.mov", Join({kSource, kBFramesAac}));
    const Json tracks = Info({"--extensions", path}).json["movie"]["tracks"];
    const std::string file = ReadFile(path);
    const std::string moov = file.substr(AtomsOfType(path, "moov").at(0).offset);

    std::map<std::string, std::string> payloads;  // "avcC", "wave/esds"
    for (const Json& track : tracks.Items()) {
        for (const char* section : {"video", "audio"}) {
            for (const Json& atom : track[section]["descriptions"][0]["extensions"].Items()) {
                const std::string type = atom["type"].AsString();
                const std::string data = HexBytes(atom["data"].AsString());
                EXPECT_EQ(data.size(), static_cast<size_t>(atom["size"].AsInt())) << type;
                // Each payload lies in the moov behind its own header.
                EXPECT_NE(moov.find(AtomHeader(data.size(), type) + data), std::string::npos) << type;
                const std::string container = atom.Has("container") ? atom["container"].AsString() + "/" : "";
                payloads[container + type] = data;
            }
        }
    }
    ASSERT_EQ(payloads.count("avcC"), 1u);
    ASSERT_EQ(payloads.count("wave/esds"), 1u);  // a QuickTime sound description keeps esds in its wave
    // ffmpeg's H.264 extradata is the avcC payload as it stands.
    const Json video = FfprobeJson({"-show_streams", "-show_data", "-select_streams", "v", path})["streams"][0];
    EXPECT_EQ(payloads["avcC"], DumpBytes(video["extradata"].AsString()));
    EXPECT_EQ(payloads["avcC"].size(), static_cast<size_t>(video["extradata_size"].AsInt()));
}

// ---- Fragmented movies

namespace {

const std::string& FragmentedMovie() {
    static const std::string path = MakeRealFile("infort-fragmented.mov", Join({kSource, kBFramesAac, kFragmented}));
    return path;
}

std::vector<std::string> Warnings(const Json& inFile) {
    std::vector<std::string> out;
    for (const Json& w : inFile["warnings"].Items()) out.push_back(w.AsString());
    return out;
}

}  // namespace

// The same encoding written as one moov and as fragments: "fragmented", a
// fragment per moof, and the same frames and samples, offsets aside.
TEST(InfoRealFiles, FragmentedMovieListsTheFramesOfItsUnfragmentedCopy) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string plainPath = MakeRealFile("infort-bframes-aac.mov", Join({kSource, kBFramesAac}));
    const std::vector<std::string> lists = {"--frames", "--whole-media", "--samples"};
    const ToolJson plain = Info(Join({lists, {plainPath}}));
    const ToolJson fragmented = Info(Join({lists, {FragmentedMovie()}}));
    EXPECT_FALSE(plain.json["movie"]["fragmented"].AsBool());
    EXPECT_EQ(plain.json["movie"]["fragmentCount"].AsInt(), 0);
    EXPECT_TRUE(fragmented.json["movie"]["fragmented"].AsBool());
    const size_t moofs = AtomsOfType(FragmentedMovie(), "moof").size();
    EXPECT_GT(moofs, 1u);
    EXPECT_EQ(fragmented.json["movie"]["fragmentCount"].AsInt(), static_cast<int64_t>(moofs));
    EXPECT_TRUE(Warnings(fragmented.json).empty());
    // The asynchronous parse reads the fragments alike.
    EXPECT_EQ(Info(Join({lists, {"--async", FragmentedMovie()}})).json["movie"].Dump(),
              fragmented.json["movie"].Dump());

    const Json& a = plain.json["movie"]["tracks"];
    const Json& b = fragmented.json["movie"]["tracks"];
    ASSERT_EQ(a.Size(), b.Size());
    const Json& x = a[0]["video"]["frames"];
    const Json& y = b[0]["video"]["frames"];
    ASSERT_EQ(x.Size(), 50u);
    ASSERT_EQ(x.Size(), y.Size());
    for (size_t i = 0; i < x.Size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(x[i]["size"].AsInt(), y[i]["size"].AsInt());
        EXPECT_EQ(x[i]["key"].AsBool(), y[i]["key"].AsBool());
        // ffmpeg's fragmenting writer may give the first frame the sound's
        // priming delay too, as its trun says: durations from the second on.
        if (i > 0) {
            EXPECT_EQ(x[i]["duration"].AsInt(), y[i]["duration"].AsInt());
        }
    }
    for (size_t t = 0; t < a.Size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const Json& p = a[t]["samples"];
        const Json& q = b[t]["samples"];
        ASSERT_EQ(p.Size(), q.Size());
        for (size_t i = 0; i < p.Size(); ++i) {
            EXPECT_EQ(p[i]["size"].AsInt(), q[i]["size"].AsInt()) << i;
            EXPECT_EQ(p[i]["key"].AsBool(), q[i]["key"].AsBool()) << i;
        }
    }
}

// A copy cut in the middle of its third moof keeps the two fragments before
// it, with their frames and samples as in the whole file, and says the rest
// is not indexed.
TEST(InfoRealFiles, FragmentsCutInAMoofKeepTheFragmentsBefore) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::vector<TopAtom> moofs = AtomsOfType(FragmentedMovie(), "moof");
    ASSERT_GT(moofs.size(), 2u);
    const std::string cut = CutCopy(FragmentedMovie(), moofs[2].offset + moofs[2].size / 2);
    const std::vector<std::string> lists = {"--frames", "--whole-media", "--samples"};
    const ToolJson whole = Info(Join({lists, {FragmentedMovie()}}));
    const ToolJson part = Info(Join({lists, {cut}}));
    const ToolJson partAsync = Info(Join({lists, {"--async", cut}}));
    EXPECT_EQ(partAsync.json["movie"].Dump(), part.json["movie"].Dump());
    EXPECT_EQ(partAsync.json["warnings"].Dump(), part.json["warnings"].Dump());

    EXPECT_TRUE(part.json["movie"]["fragmented"].AsBool());
    EXPECT_EQ(part.json["movie"]["fragmentCount"].AsInt(), 2);
    EXPECT_EQ(Warnings(part.json),
              (std::vector<std::string>{"the movie fragments end at a damaged or cut atom after 2 fragments: the "
                                        "samples of any later fragment are not indexed"}));
    for (size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const Json& all = whole.json["movie"]["tracks"][t]["samples"];
        const Json& kept = part.json["movie"]["tracks"][t]["samples"];
        size_t before = 0;  // the samples of the first two fragments
        while (before < all.Size() && static_cast<uint64_t>(all[before]["offset"].AsInt()) < moofs[2].offset) ++before;
        ASSERT_GT(before, 0u);
        ASSERT_EQ(kept.Size(), before);
        for (size_t i = 0; i < before; ++i) EXPECT_EQ(kept[i].Dump(), all[i].Dump()) << i;
    }
    const Json& allFrames = whole.json["movie"]["tracks"][0]["video"]["frames"];
    const Json& keptFrames = part.json["movie"]["tracks"][0]["video"]["frames"];
    ASSERT_GT(keptFrames.Size(), 0u);
    ASSERT_LT(keptFrames.Size(), allFrames.Size());
    for (size_t i = 0; i < keptFrames.Size(); ++i) EXPECT_EQ(keptFrames[i].Dump(), allFrames[i].Dump()) << i;
}

// A movie cut inside its media data: each track with samples past the new
// end says how many, once, from the first list that shows them. Without
// options that is the video frame list of a movie with its moov first, and
// the sample table otherwise: sound tracks, and a fragmented movie, whose
// frame list leaves out the samples outside the file.
TEST(InfoRealFiles, MediaDataCutShortIsWarnedAboutPerTrack) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string faststart =
        MakeRealFile("infort-faststart.mov", Join({kSource, kBFramesAac, {"-movflags", "faststart"}}));
    const struct {
        std::string path;
        const char* videoList;  // what the video track's warning counts
    } movies[] = {{faststart, "frames"}, {FragmentedMovie(), "samples"}};
    for (const auto& m : movies) {
        SCOPED_TRACE(m.path);
        const TopAtom mdat = AtomsOfType(m.path, "mdat").back();
        const uint64_t end = mdat.offset + mdat.size / 2;
        const std::string cut = CutCopy(m.path, end);
        const Json whole = Info({"--samples", "--frames", m.path}).json;
        const std::vector<std::string> warnings = Warnings(Info({cut}).json);

        std::vector<std::string> expected;
        if (std::string(m.videoList) == "samples") {
            // The walk over the fragments meets the cut mdat too.
            expected.push_back("the movie fragments end at a damaged or cut atom after " +
                               std::to_string(AtomsOfType(m.path, "moof").size()) +
                               " fragments: the samples of any later fragment are not indexed");
        }
        for (size_t t = 0; t < 2; ++t) {
            const Json& track = whole["movie"]["tracks"][t];
            const Json& list =
                t == 0 && std::string(m.videoList) == "frames" ? track["video"]["frames"] : track["samples"];
            size_t past = 0, first = 0;
            for (size_t i = 0; i < list.Size(); ++i) {
                if (static_cast<uint64_t>(list[i]["offset"].AsInt() + list[i]["size"].AsInt()) <= end) continue;
                if (past++ == 0) first = i;
            }
            ASSERT_GT(past, 0u) << "track " << t;
            expected.push_back(std::to_string(past) + " of " + std::to_string(list.Size()) + " " +
                               (t == 0 ? m.videoList : "samples") + " of track " + std::to_string(t) +
                               " lie past the end of the file (" + std::to_string(end) + " bytes), from number " +
                               std::to_string(first) + ": the file was cut");
        }
        EXPECT_EQ(warnings, expected);
        // --samples shows the same ranges, and no second warning for them.
        EXPECT_EQ(Warnings(Info({"--samples", "--frames", cut}).json), expected);
        EXPECT_TRUE(Warnings(Info({m.path}).json).empty());
    }
}

// ---- Text

namespace {

std::vector<std::string> Lines(const std::string& inText) {
    std::vector<std::string> lines;
    std::istringstream in(inText);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string& inLine) {
    std::vector<std::string> words;
    std::istringstream in(inLine);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

// The identity line of each track, a description's extensions below it, and
// with --samples a header and a row per sample whose columns are the JSON's.
TEST(InfoRealFiles, TextShowsIdentityExtensionsAndSampleColumns) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path = MakeRealFile("infort-bframes-aac.mov", Join({kSource, kBFramesAac}));
    int status = -1;
    const std::string text = RunCapture({MOOVEX_INFO_PATH, "--samples", path}, &status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = Lines(text);
    const Json tracks = Info({"--samples", path}).json["movie"]["tracks"];

    size_t at = 0;
    auto findFrom = [&](const std::string& start) {
        while (at < lines.size() && lines[at].find(start) == std::string::npos) ++at;
        return at < lines.size();
    };
    for (size_t t = 0; t < tracks.Size(); ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const Json& track = tracks[t];
        ASSERT_TRUE(findFrom("  track " + std::to_string(t) + ": "));
        ASSERT_TRUE(findFrom("identity: track ID " + std::to_string(track["trackId"].AsInt()) + ", handler " +
                             track["handlerType"].AsString() + " \"" + track["handlerName"].AsString() + "\""));
        ASSERT_TRUE(findFrom(t == 0 ? "description 0: avc1" : "sound: 48000 Hz"));
        const std::string below = std::string(lines[at].find_first_not_of(' ') + 2, ' ') + "extensions: ";
        EXPECT_EQ(lines[at + 1].rfind(below + (t == 0 ? "avcC (" : "wave ("), 0), 0u) << lines[at + 1];
        if (t == 1) {
            EXPECT_NE(lines[at + 1].find(", wave/esds ("), std::string::npos) << lines[at + 1];  // inside the wave
        }
        ASSERT_TRUE(findFrom("samples: kSuccess, " + std::to_string(track["samples"].Size())));
        ++at;
        EXPECT_EQ(Words(lines[at]),
                  (std::vector<std::string>{"sample", "offset", "size", "dts", "cts", "pts", "duration", "desc"}));
        int64_t number = 0;
        for (const Json& s : track["samples"].Items()) {
            ++at;
            ASSERT_LT(at, lines.size());
            std::vector<std::string> expected = {
                std::to_string(number++),
                std::to_string(s["offset"].AsInt()),
                std::to_string(s["size"].AsInt()),
                std::to_string(s["dts"].AsInt()),
                std::to_string(s["cts"].AsInt()),
                s["pts"].IsNull() ? std::string("-") : std::to_string(s["pts"].AsInt()),
                std::to_string(s["duration"].AsInt()),
                std::to_string(s["description"].AsInt())};
            if (s["key"].AsBool()) expected.push_back("key");
            EXPECT_EQ(Words(lines[at]), expected) << lines[at];
        }
    }
}

// ---- The HTML report of a fragmented movie, in a real browser

// The page loads without a console message, and its marks count the frames
// and key frames of the fragments and the sound runs, as the JSON lists them.
TEST(InfoRealFiles, ReportOfAFragmentedMovieLoadsInChromium) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("chromium")) GTEST_SKIP() << "chromium not installed; report test skipped";
    const std::string dir = std::string(MOOVEX_REAL_FILES_DIR) + "/../report";
    RunCapture({"mkdir", "-p", dir}, nullptr);
    const std::string html = dir + "/fragmented-report.html";
    int status = -1;
    std::string err;
    RunCapture({MOOVEX_INFO_PATH, "--report", html, FragmentedMovie()}, &status, &err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(ReportLayoutProblems(html, "fragmented"), "");

    const Json tracks = Info({"--frames", "--audio-runs", FragmentedMovie()}).json["movie"]["tracks"];
    const Json& frames = tracks[0]["video"]["frames"];
    ASSERT_EQ(frames.Size(), 50u);
    size_t keys = 0;
    for (const Json& f : frames.Items()) keys += f["key"].AsBool();
    const std::string counts = "marks frame=" + std::to_string(frames.Size()) + " key=" + std::to_string(keys) +
                               " key-band=0 gop-key=" + std::to_string(keys) + " ";
    // AAC: the page draws no runs of uncompressed samples.
    ASSERT_FALSE(tracks[1]["audio"]["descriptions"][0]["pcm"].AsBool());
    const std::string runs = " run=0</title>";

    std::vector<std::string> dump = ChromiumArgs(dir + "/profile-fragmented");
    dump.insert(dump.end(), {"--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + html});
    const std::string dom = RunCapture(dump, &status, &err);
    ASSERT_EQ(status, 0) << err;
    const size_t title = dom.find("<title>marks ");
    ASSERT_NE(title, std::string::npos);
    const std::string marks = dom.substr(title + 7, dom.find("</title>", title) + 8 - title - 7);
    EXPECT_EQ(marks.rfind(counts, 0), 0u) << marks;
    EXPECT_NE(marks.find(runs), std::string::npos) << marks;
    EXPECT_EQ(err.find(":CONSOLE"), std::string::npos) << err;
}

// The report of a common AAC movie reads for people: 8 seconds of H.264 at a
// bit rate whose tick labels are long and a GOP pattern of 200 frames, in a
// page no wider than the window, every value within its axis, and the sound
// shown where its packets lie in the file (from the sample table: it has no
// runs of uncompressed samples).
TEST(InfoRealFiles, ReportOfAnAacMovieReadsForPeople) {
    MOOVEX_REQUIRE_FFMPEG();
    if (!HaveTool("chromium")) GTEST_SKIP() << "chromium not installed; report test skipped";
    const std::string movie = MakeRealFile(
        "infort-report-aac.mp4", {"-f",       "lavfi", "-i",       "testsrc2=size=320x240:rate=25:duration=8",
                                  "-f",       "lavfi", "-i",       "sine=frequency=440:sample_rate=44100:duration=8",
                                  "-threads", "1",     "-c:v",     "libx264",
                                  "-b:v",     "3M",    "-bf",      "2",
                                  "-g",       "50",    "-pix_fmt", "yuv420p",
                                  "-c:a",     "aac"});
    const std::string html = ArtifactsDir() + "/aac-report.html";
    int status = -1;
    std::string err;
    const std::string out = RunCapture({MOOVEX_INFO_PATH, "--report=" + html, movie}, &status, &err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(out, "");
    EXPECT_EQ(ReportLayoutProblems(html, "aac"), "");
    const std::string page = ReadFile(html);
    const Json tracks = Info({movie}).json["movie"]["tracks"];
    ASSERT_EQ(tracks[1]["audio"]["descriptions"][0]["dataFormat"].AsString(), "mp4a");
    // ffmpeg interleaves the sound in pieces between the frames: each lies
    // where the sample table says.
    size_t pieces = 0;
    for (size_t at = 0; (at = page.find("class=\"chunk audio\"", at)) != std::string::npos; ++at) ++pieces;
    EXPECT_GT(pieces, 1u);
    EXPECT_NE(page.find("Compressed sound (mp4a)"), std::string::npos);
}

// ffmpeg's movie with its moov first and PCM sound, cut at 60%: the sound's
// frames (one common size, many to a chunk) that lie past the cut cannot be
// charged to the movie's frame budget, which refused the track whole. Every
// view of it now gives the frames whose data lies in the file, and the video
// track (listed sizes, entries of the file's own) keeps its frames.
TEST(InfoRealFiles, CutMovieGivesTheSoundThatLiesInTheFile) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string path = MakeRealFile(
        "infort-faststart-pcm.mov",
        Join({kSource,
              {"-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-movflags", "faststart"}}));
    const uint64_t size = ReadFile(path).size();
    const uint64_t end = size * 6 / 10;
    const std::string cut = CutCopy(path, end);
    ParseResult whole = ParsePath(path);
    ParseResult r = ParsePath(cut);
    ASSERT_EQ(r.result, QT::kSuccess);
    ASSERT_EQ(r.movie->GetTrackCount(), 2u);
    QT::QTTrackRef sound = r.movie->GetTrack(1);
    ASSERT_EQ(sound->GetTrackMediaType(), QT::kAudioMediaType);
    QT::QTTrackInfoRef info(sound);
    QT::SampleInfoList samples;
    ASSERT_EQ(info->GetSampleTable(samples), QT::kSuccess);
    ASSERT_FALSE(samples.empty());
    // The count is the walks': the samples up to the cut.
    EXPECT_EQ(info->GetSampleCount(), samples.size());
    QT::SampleInfoList all;
    ASSERT_EQ(QT::QTTrackInfoRef(whole.movie->GetTrack(1))->GetSampleTable(all), QT::kSuccess);
    EXPECT_LT(samples.size(), all.size());
    for (const QT::SampleInfo& s : samples) EXPECT_LE(s.offset + s.size, end);
    // Up to the cut, the same samples as in the whole file.
    for (size_t i = 0; i + 1 < samples.size(); ++i) EXPECT_EQ(samples[i].offset, all[i].offset) << i;
    QT::SampleRunList runs;
    ASSERT_EQ(info->GetSampleRuns(runs), QT::kSuccess);
    for (const QT::SampleRun& run : runs) EXPECT_LE(run.offset + uint64_t{run.sampleSize} * run.sampleCount, end);
    QT::AudioChunkMap map;
    ASSERT_EQ(sound->GetAudioChunkMap(map), QT::kSuccess);
    ASSERT_FALSE(map.empty());
    for (const auto& [key, run] : map) EXPECT_LE(run.offset + run.sampleCount * 2, end) << key;

    QT::VideoFrameMap unused;
    QT::VideoFrameList frames, wholeFrames;
    ASSERT_EQ(r.movie->GetTrack(0)->GetVideoFrameIndex(false, true, unused, frames), QT::kSuccess);
    ASSERT_EQ(whole.movie->GetTrack(0)->GetVideoFrameIndex(false, true, unused, wholeFrames), QT::kSuccess);
    EXPECT_EQ(frames.size(), wholeFrames.size());

    // The cut is told the same way for both tracks: the library's flag, the
    // C interface's and moovex-info's warning. The whole file is not cut.
    for (uint32_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        QT::TrackCut c;
        ASSERT_EQ(QT::QTTrackCutRef(r.movie->GetTrack(t))->GetTrackCut(c), QT::kSuccess);
        EXPECT_TRUE(c.cut);
        EXPECT_EQ(c.fileLength, end);
        EXPECT_GT(c.samplesOutside, 0u);
        QT::TrackCut w;
        ASSERT_EQ(QT::QTTrackCutRef(whole.movie->GetTrack(t))->GetTrackCut(w), QT::kSuccess);
        EXPECT_FALSE(w.cut);
    }
    QT::TrackCut soundCut;
    QT::QTTrackCutRef(sound)->GetTrackCut(soundCut);
    EXPECT_EQ(soundCut.firstSampleOutside, samples.size());
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open(cut.c_str(), &movie), MOOVEX_OK);
    moovex_track* track = nullptr;
    ASSERT_EQ(moovex_movie_track(movie, 1, &track), MOOVEX_OK);
    moovex_track_cut_info info_c{};
    EXPECT_EQ(moovex_track_get_cut(track, &info_c), MOOVEX_OK);
    EXPECT_EQ(info_c.cut, 1);
    EXPECT_EQ(info_c.first_sample_outside, soundCut.firstSampleOutside);
    EXPECT_EQ(info_c.samples_outside, soundCut.samplesOutside);
    moovex_track_free(track);
    moovex_movie_free(movie);
    const std::vector<std::string> warnings = Warnings(Info({cut}).json);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find(" of track 0 lie past the end"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[1], std::to_string(soundCut.samplesOutside) + " of " +
                               std::to_string(info->GetSampleCount() + soundCut.samplesOutside) +
                               " samples of track 1 lie past the end of the file (" + std::to_string(end) +
                               " bytes), from number " + std::to_string(samples.size()) + ": the file was cut");
}
