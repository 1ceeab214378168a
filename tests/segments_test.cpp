// SPDX-License-Identifier: Apache-2.0
// Segmented movies (IMoovexSegments): an initialisation segment parsed once
// and media segments one by one give, track by track, the samples of the
// concatenated file, for ffmpeg's -f dash (one init and chunk files a
// stream), ffmpeg's -movflags dash (one file, cut at its sidx) and
// GStreamer's dashsink (fragmented files with an mfra); the segment index
// and the random access points say where the fragments are.
#include "IMoovexSegments.h"
#include "IQTMovieInfo.h"
#include "IQTTrackInfo.h"
#include "MoovexAPI.h"
#include "RealFiles.h"
#include "SegmentSequence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

using namespace fixture;
using QT::MakeFourCC;

namespace {

// A file that cannot be opened gives an empty result, the same as an empty file, so callers have
// to check for emptiness where it matters.
Bytes ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Both numbers are in bytes of the file and the length includes the atom's header, so position +
// length is where the next atom begins.
struct TopAtom {
    uint32_t type;
    uint64_t position, length;
};

// The test's own walk over top-level atoms.
std::vector<TopAtom> TopLevel(const Bytes& inFile) {
    std::vector<TopAtom> atoms;
    // The loop goes on only while a full 8-byte header of size and type is left; fewer trailing
    // bytes are ignored.
    for (uint64_t p = 0; p + 8 <= inFile.size();) {
        uint64_t length = (uint64_t{inFile[p]} << 24) | (uint64_t{inFile[p + 1]} << 16) |
                          (uint64_t{inFile[p + 2]} << 8) | inFile[p + 3];
        const uint32_t type = (uint32_t{inFile[p + 4]} << 24) | (uint32_t{inFile[p + 5]} << 16) |
                              (uint32_t{inFile[p + 6]} << 8) | inFile[p + 7];
        // A 32-bit size of 1 says that the true size follows the type as 64 bits, in bytes 8 to 15
        // of the atom.
        if (length == 1) {
            length = 0;
            for (int i = 8; i < 16; ++i) length = (length << 8) | inFile[p + i];
        }
        // A size of 0 means that the atom runs to the end of the file.
        if (length == 0) length = inFile.size() - p;
        // An atom cannot be shorter than its own header. Going on with such a length would read
        // the next header from inside this one, so the walk ends with the atoms found so far.
        if (length < 8) break;
        atoms.push_back({type, p, length});
        p += length;
    }
    return atoms;
}

using Samples = std::map<uint32_t, QT::SampleInfoList>;  // by track index

// Adds each track's samples behind those already collected, so movies have to be passed in file
// order for the result to match the concatenated file. The map entry is made even for a track
// without samples, which keeps the number of tracks comparable. A failed ASSERT leaves only this
// function; the caller goes on with what was collected.
void Append(const QT::QTMovieRef& inMovie, Samples& ioSamples) {
    for (uint32_t t = 0; t < inMovie->GetTrackCount(); ++t) {
        QT::QTTrackInfoRef info(inMovie->GetTrack(static_cast<int32_t>(t)));
        ASSERT_TRUE(info);
        QT::SampleInfoList list;
        ASSERT_EQ(info->GetSampleTable(list), QT::kSuccess);
        ioSamples[t].insert(ioSamples[t].end(), list.begin(), list.end());
    }
}

// The offset is compared as well, so two lists agree only if both were parsed with positions in
// the same file.
bool Same(const QT::SampleInfo& a, const QT::SampleInfo& b) {
    return a.offset == b.offset && a.size == b.size && a.decodeTime == b.decodeTime &&
           a.compositionTime == b.compositionTime && a.duration == b.duration &&
           a.descriptionIndex == b.descriptionIndex && a.isSync == b.isSync;
}

// The number of samples has to be checked before the element by element comparison, because
// std::equal is given no end for the second list and would read past it if that list were shorter.
// The check that the whole file's list is not empty keeps two empty lists from passing as equal.
void ExpectSameSamples(const Samples& inSegments, const Samples& inWhole) {
    ASSERT_EQ(inSegments.size(), inWhole.size());
    for (const auto& [track, whole] : inWhole) {
        const QT::SampleInfoList& got = inSegments.at(track);
        EXPECT_GT(whole.size(), 0u) << "track " << track;
        ASSERT_EQ(got.size(), whole.size()) << "track " << track;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin(), Same)) << "track " << track;
    }
}

// A failed parse is recorded as a test failure and leaves the map empty, so a comparison with real
// samples fails too.
Samples WholeFileSamples(const Bytes& inFile) {
    Samples samples;
    ParseResult whole = ParseBytes(inFile);
    EXPECT_EQ(whole.result, QT::kSuccess);
    if (whole.result == QT::kSuccess) Append(whole.movie, samples);
    return samples;
}

// Parses init, then the segments in order, each at its place in the
// concatenation (or at 0: offsets within the segment); the segments' infos
// are returned.
std::vector<QT::MediaSegmentInfo> ParseSegments(const Bytes& inInit, const std::vector<Bytes>& inSegments,
                                                bool inFileRelative, Samples& outSamples) {
    QT::MoovexRef parser = QT::MakeParser();
    // The segment interface is taken from the same parser object, which remembers the
    // initialisation segment. All media segments must go through this one reference, after
    // ParseInitSegment.
    QT::MoovexSegmentsRef segments(parser);
    EXPECT_TRUE(segments);
    std::vector<QT::MediaSegmentInfo> infos;
    if (!segments) return infos;
    QT::QTMovieRef init;
    EXPECT_EQ(segments->ParseInitSegment(inInit.data(), inInit.size(), init), QT::kSuccess);
    // The first media segment begins where the init ends. With an init of 800 bytes and segments
    // of 5000 and 4000, they are parsed at 800 and 5800; without inFileRelative both are parsed at
    // 0.
    uint64_t position = inInit.size();
    for (const Bytes& s : inSegments) {
        QT::MediaSegmentInfo info;
        QT::QTMovieRef movie;
        EXPECT_EQ(segments->ParseMediaSegment(s.data(), s.size(), inFileRelative ? position : 0, info, movie),
                  QT::kSuccess);
        if (movie) Append(movie, outSamples);
        EXPECT_FALSE(info.damaged);
        EXPECT_GT(info.fragmentCount, 0u);
        infos.push_back(info);
        position += s.size();
    }
    return infos;
}

// Returns full paths. The directory gives its entries in no fixed order, so they are sorted by
// name; that is playing order only while the numbers in the names have the same number of digits.
// A directory that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& inDir, const std::string& inPrefix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(inDir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(inPrefix, 0) == 0) names.push_back(inDir + "/" + name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The old directory is removed first because FilesIn collects by prefix: chunks left by an earlier
// run would otherwise be mixed with the new ones.
std::string FreshDir(const std::string& inName) {
    const std::string dir = RealFilesDir() + "/" + inName;
    RunCapture({"rm", "-rf", dir}, nullptr);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

}  // namespace

// The input lasts 6 s and is cut every 2 s, with a key frame each 25 frames so that a cut can fall
// on a second. B-frames are asked for so that decode and composition times differ and both are
// really compared.
TEST(Segments, FfmpegDashStreamsGiveTheSamplesOfTheConcatenatedFile) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string dir = FreshDir("segments-ffmpeg-dash");
    int status = 0;
    RunCapture({"ffmpeg",
                "-y",
                "-hide_banner",
                "-loglevel",
                "error",
                "-nostdin",
                "-f",
                "lavfi",
                "-i",
                "testsrc=size=160x120:rate=25:duration=6",
                "-f",
                "lavfi",
                "-i",
                "sine=duration=6",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-g",
                "25",
                "-bf",
                "2",
                "-c:a",
                "aac",
                "-f",
                "dash",
                "-seg_duration",
                "2",
                dir + "/out.mpd"},
               &status);
    ASSERT_EQ(status, 0);
    for (const char* stream : {"stream0", "stream1"}) {
        SCOPED_TRACE(stream);
        const Bytes init = ReadFile(dir + "/init-" + stream + ".m4s");
        std::vector<Bytes> chunks;
        for (const std::string& f : FilesIn(dir, std::string("chunk-") + stream)) chunks.push_back(ReadFile(f));
        ASSERT_GE(chunks.size(), 3u);
        // The chunks are joined in the same order in which ParseSegments receives them, so the
        // positions it computes are the places of the chunks in this file.
        Bytes whole = init;
        for (const Bytes& c : chunks) whole.insert(whole.end(), c.begin(), c.end());

        Samples fromSegments;
        ParseSegments(init, chunks, true, fromSegments);
        ExpectSameSamples(fromSegments, WholeFileSamples(whole));

        // moovex-info --init: the segments' samples, file after file, are
        // those it lists for the concatenated file.
        const std::string concatenated = dir + "/" + stream + "-whole.mp4";
        {
            // The inner block closes the stream, and with it flushes the file, before the tool
            // opens it by name.
            std::ofstream out(concatenated, std::ios::binary);
            out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
        }
        std::vector<std::string> args = {"--samples", "--init", dir + "/init-" + stream + ".m4s"};
        for (const std::string& f : FilesIn(dir, std::string("chunk-") + stream)) args.push_back(f);
        const ToolJson bySegment = RunMoovexInfoJson(args);
        ASSERT_EQ(bySegment.status, 0) << bySegment.err;
        const Json file = MoovexInfoJson({"--samples", concatenated});
        const Json& expected = file["movie"]["tracks"][0]["samples"];
        // Counts on across the segments, since the concatenated file lists its samples in one run.
        // Element 0 of the tool's output is passed over, and the elements from 1 on are read as
        // the media segments.
        size_t n = 0;
        for (size_t i = 1; i < bySegment.json.Size(); ++i) {
            const Json& segment = bySegment.json[i];
            EXPECT_EQ(segment["segment"]["fragmentCount"].AsInt(), 1);
            const Json& samples = segment["movie"]["tracks"][0]["samples"];
            for (size_t k = 0; k < samples.Size(); ++k, ++n) {
                ASSERT_LT(n, expected.Size());
                for (const char* key : {"offset", "size", "dts", "cts", "duration"})
                    EXPECT_EQ(samples[k][key].AsInt(), expected[n][key].AsInt()) << key << " of sample " << n;
            }
        }
        // The loop alone would also pass if the segments gave too few samples, or none; this makes
        // sure that the whole list was reached.
        EXPECT_EQ(n, expected.Size());

        // Offsets within each segment: the same samples, each shifted back
        // by where its segment starts, and inside it.
        Samples relative;
        ParseSegments(init, chunks, false, relative);
        ASSERT_EQ(relative.size(), 1u);
        // Parsed at its place in the file, the last chunk would have offsets beyond the init and
        // the chunks before it. Parsed at 0, its last sample must start within the chunk's own
        // bytes.
        EXPECT_LT(relative.begin()->second.back().offset, chunks.back().size());
    }
}

TEST(Segments, FfmpegMovflagsDashCutAtItsSegmentIndexes) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const std::string path =
        MakeRealFile("segments-movflags-dash.mp4",
                     {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=6", "-c:v", "libx264", "-preset",
                      "ultrafast", "-g", "25", "-bf", "2", "-movflags", "dash", "-frag_duration", "1000000"});
    const Bytes file = ReadFile(path);
    const std::vector<TopAtom> atoms = TopLevel(file);
    // The initialisation segment ends with the moov; a media segment starts
    // at each sidx (or at each moof without one).
    size_t first = 0;
    while (first < atoms.size() && atoms[first].type != MakeFourCC("moov")) ++first;
    ASSERT_LT(first, atoms.size());
    const uint64_t initEnd = atoms[first].position + atoms[first].length;
    const bool indexed =
        std::any_of(atoms.begin(), atoms.end(), [](const TopAtom& a) { return a.type == MakeFourCC("sidx"); });
    // The walk shows whether this ffmpeg wrote any sidx. If it did, each one opens a segment;
    // otherwise each moof does, and the checks of the index further down do not apply.
    const uint32_t cutAt = indexed ? MakeFourCC("sidx") : MakeFourCC("moof");
    std::vector<uint64_t> starts;
    for (size_t i = first + 1; i < atoms.size(); ++i)
        if (atoms[i].type == cutAt) starts.push_back(atoms[i].position);
    ASSERT_GE(starts.size(), 2u);
    // The end of the file closes the last segment, so n cuts give n segments. Cuts at 800 and 5000
    // in a file of 9000 bytes give 800 to 5000 and 5000 to 9000, and atoms that trail the last
    // fragment go with it.
    starts.push_back(file.size());
    const Bytes init(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(initEnd));
    std::vector<Bytes> segments;
    Bytes leading(file.begin() + static_cast<std::ptrdiff_t>(initEnd),
                  file.begin() + static_cast<std::ptrdiff_t>(starts[0]));
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        segments.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                              file.begin() + static_cast<std::ptrdiff_t>(starts[i + 1]));
    // ParseSegments places the first segment directly behind the init. Any bytes between them
    // would make its positions too low by their number, and the comparison with the whole file
    // would fail for a reason outside the library.
    ASSERT_TRUE(leading.empty() || !indexed) << "bytes between the moov and the first sidx";

    Samples fromSegments;
    const std::vector<QT::MediaSegmentInfo> infos = ParseSegments(init, segments, true, fromSegments);
    ExpectSameSamples(fromSegments, WholeFileSamples(file));
    if (!indexed) return;
    // Each sidx's references lead to moofs of the file, and their durations
    // add up to the track's.
    uint64_t duration = 0;
    for (const QT::MediaSegmentInfo& info : infos) {
        ASSERT_FALSE(info.indexes.empty());
        for (const QT::SegmentIndex& index : info.indexes) {
            EXPECT_EQ(index.timeScale, 12800u);  // ffmpeg's video time scale at 25 fps
            for (const QT::SegmentReference& r : index.references) {
                EXPECT_FALSE(r.referencesIndex);
                // The segments were parsed at their places in the file, so the reference offsets
                // are file positions and can be looked up among the atoms of the test's own walk.
                const bool atMoof = std::any_of(atoms.begin(), atoms.end(), [&](const TopAtom& a) {
                    return a.position == r.offset && a.type == MakeFourCC("moof");
                });
                EXPECT_TRUE(atMoof) << r.offset;
                EXPECT_TRUE(r.startsWithSap);
                duration += r.duration;
            }
        }
    }
    const QT::SampleInfoList& video = fromSegments.at(0);
    // The end of the track is the last sample's decode time plus its duration. At 25 fps a frame
    // lasts 12800 / 25 = 512 units, so 150 frames from time 0 end at 149 * 512 + 512 = 76800,
    // which is 6 s.
    EXPECT_EQ(duration, static_cast<uint64_t>(video.back().decodeTime) + video.back().duration);
}

TEST(Segments, GstreamerDashsinkFilesAndTheirRandomAccessPoints) {
    if (!HaveGstElements({"videotestsrc", "x264enc", "h264parse", "dashsink", "mp4mux"}))
        GTEST_SKIP() << "GStreamer's dashsink or x264enc not installed";
    // dashsink with mp4mux writes its first file and then stops short of
    // ending (GStreamer 1.22: the second file stays empty and the pipeline
    // never reaches the end of the stream). The first file is whole after a
    // second or so: the pipeline is interrupted after 8 s, once, and its
    // files are kept for later runs.
    const std::string dir = RealFilesDir() + "/segments-dashsink";
    struct stat st;
    // A first file with bytes in it from an earlier run is used again, which spares the 8 s wait;
    // a missing or empty one starts the pipeline.
    if (::stat((dir + "/video_0_1.mp4").c_str(), &st) != 0 || st.st_size == 0) {
        FreshDir("segments-dashsink");
        // The status is taken but not checked, because a run cut off by `timeout` counts as the
        // normal case here. Whether it worked is judged by the first file. The interrupt reaches
        // gst-launch, whose -e turns it into an end of stream; if it still hangs after 5 s more it
        // is killed.
        int status = 0;
        RunCapture({"timeout",
                    "-s",
                    "INT",
                    "-k",
                    "5",
                    "8",
                    "gst-launch-1.0",
                    "-e",
                    "-q",
                    "videotestsrc",
                    "num-buffers=150",
                    "!",
                    "video/x-raw,width=160,height=120,framerate=25/1",
                    "!",
                    "x264enc",
                    "key-int-max=25",
                    "!",
                    "h264parse",
                    "!",
                    "dashsink",
                    "mpd-root-path=" + dir,
                    "target-duration=2",
                    "muxer=mp4"},
                   &status);
    }
    if (::stat((dir + "/video_0_1.mp4").c_str(), &st) != 0 || st.st_size == 0) GTEST_SKIP() << "dashsink wrote no file";
    // Empty files are passed over in the loop, so the number of files really compared is kept;
    // without the check at the end a directory of empty files would pass.
    int checked = 0;
    for (const std::string& path : FilesIn(dir, "video")) {
        const Bytes file = ReadFile(path);
        if (file.empty()) continue;  // dashsink leaves an empty last file
        SCOPED_TRACE(path);
        const std::vector<TopAtom> atoms = TopLevel(file);
        auto moov =
            std::find_if(atoms.begin(), atoms.end(), [](const TopAtom& a) { return a.type == MakeFourCC("moov"); });
        ASSERT_NE(moov, atoms.end());
        const uint64_t initEnd = moov->position + moov->length;
        const Bytes init(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(initEnd));
        // Everything behind the moov is passed as one media segment, the closing mfra included,
        // which is how the random access points come to be in its info.
        const Bytes media(file.begin() + static_cast<std::ptrdiff_t>(initEnd), file.end());
        Samples fromSegments;
        const std::vector<QT::MediaSegmentInfo> infos = ParseSegments(init, {media}, true, fromSegments);
        ExpectSameSamples(fromSegments, WholeFileSamples(file));
        // Its mfra: a point per key frame, at moofs of the file, at the decode
        // times of sync samples; the same read on its own.
        ASSERT_EQ(infos.size(), 1u);
        const QT::RandomAccessList& points = infos[0].randomAccess;
        ASSERT_FALSE(points.empty());
        const QT::SampleInfoList& video = fromSegments.at(0);
        for (const QT::RandomAccessPoint& p : points) {
            EXPECT_EQ(p.trackId, 1u);
            EXPECT_TRUE(std::any_of(atoms.begin(), atoms.end(), [&](const TopAtom& a) {
                return a.position == p.moofOffset && a.type == MakeFourCC("moof");
            })) << p.moofOffset;
            EXPECT_TRUE(std::any_of(video.begin(), video.end(), [&](const QT::SampleInfo& s) {
                // A point's time must be the decode time of a sync sample, in the same units as
                // the sample table; a time that falls on a sample that is not sync is refused.
                return s.isSync && static_cast<uint64_t>(s.decodeTime) == p.time;
            })) << p.time;
        }
        const TopAtom& last = atoms.back();
        ASSERT_EQ(last.type, MakeFourCC("mfra"));
        // A new parser that has seen no initialisation segment: an mfra can be read by itself,
        // given only its own bytes.
        QT::MoovexSegmentsRef segments(QT::MakeParser());
        QT::RandomAccessList alone;
        EXPECT_EQ(segments->ReadRandomAccess(file.data() + last.position, last.length, alone), QT::kSuccess);
        EXPECT_EQ(alone.size(), points.size());
        // moovex-info --random-access reads the same from the file's end.
        const ToolJson tool = RunMoovexInfoJson({"--random-access", path});
        ASSERT_EQ(tool.status, 0) << tool.err;
        ASSERT_EQ(tool.json["randomAccess"].Size(), points.size());
        EXPECT_EQ(static_cast<uint64_t>(tool.json["randomAccess"][0]["moofOffset"].AsInt()), points[0].moofOffset);
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

// Reads a hand-built index field by field, then gives the segment calls input they must refuse,
// each with its own error.
TEST(Segments, SidxFieldsAndLyingSegments) {
    // sidx version 0: reference ID 1, timescale 1000, EPT 500, first offset
    // 4, two references: 100 bytes / 2000 units with a SAP of type 1, and an
    // index reference of 50 bytes / 1000 units without.
    const Bytes sidx = FullAtom("sidx", 0, 0,
                                W().u32(1)
                                    .u32(1000)
                                    .u32(500)
                                    .u32(4)
                                    .u16(0)
                                    .u16(2)
                                    .u32(100)
                                    .u32(2000)
                                    .u32(0x90000000u)
                                    .u32(0x80000000u | 50)
                                    .u32(1000)
                                    .u32(7));
    QT::SegmentIndex index;
    ASSERT_TRUE(QT::ReadSegmentIndex(QT::ByteSpan(sidx.data(), sidx.size()), 1000, index));
    EXPECT_EQ(index.referenceId, 1u);
    EXPECT_EQ(index.timeScale, 1000u);
    ASSERT_EQ(index.references.size(), 2u);
    // Offsets count from the end of the sidx plus its first offset. The atom is 12 + 20 + 2 * 12 =
    // 56 bytes long and is said to start at 1000, so the first reference leads to 1000 + 56 + 4 =
    // 1060 and the second, 100 bytes on, to 1160.
    EXPECT_EQ(index.references[0].offset, 1000 + sidx.size() + 4);
    EXPECT_EQ(index.references[1].offset, 1000 + sidx.size() + 4 + 100);
    // Times add up in the same way: the earliest time of 500 plus the 2000 units of the first
    // reference.
    EXPECT_EQ(index.references[1].earliestTime, 2500u);
    // In 0x90000000 the top bit is the SAP flag and the next three bits are the type, here 1. The
    // low 28 bits hold the delta time, which is the 7 of the second reference.
    EXPECT_TRUE(index.references[0].startsWithSap);
    EXPECT_EQ(index.references[0].sapType, 1u);
    EXPECT_TRUE(index.references[1].referencesIndex);
    EXPECT_EQ(index.references[1].sapDeltaTime, 7u);
    // A count that its bytes do not hold.
    Bytes lying = sidx;
    // The count is in bytes 30 and 31, and this sets the low one. 255 references would need 255 *
    // 12 = 3060 bytes where 24 follow; the index is refused whole instead of being cut to the two
    // that fit.
    lying[8 + 22 + 1] = 0xFF;  // reference count 0x00FF at byte 30
    EXPECT_FALSE(QT::ReadSegmentIndex(QT::ByteSpan(lying.data(), lying.size()), 0, index));

    // No initialisation segment yet; a moov without mvex is none.
    QT::MoovexSegmentsRef segments(QT::MakeParser());
    QT::QTMovieRef movie;
    QT::MediaSegmentInfo info;
    EXPECT_EQ(segments->ParseMediaSegment(sidx.data(), sidx.size(), 0, info, movie), QT::kNotAvailableError);
    const Bytes plain = MovieFile(Moov({Trak(TrackParts())}));
    EXPECT_EQ(segments->ParseInitSegment(plain.data(), plain.size(), movie), QT::kInvalidMovieError);
    EXPECT_EQ(segments->ParseInitSegment(nullptr, 5, movie), QT::kFailure);
    QT::RandomAccessList points;
    // The bytes form a valid atom, but a sidx is no mfra, so the call reports an error instead of
    // success with an empty list.
    EXPECT_EQ(segments->ReadRandomAccess(sidx.data(), sidx.size(), points), QT::kInvalidMovieError);
}
