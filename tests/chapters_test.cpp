// SPDX-License-Identifier: Apache-2.0
// Chapters of the movie structure extension: the chapter track a 'chap'
// reference names (titles read from its samples through the host's
// reader, on request), and Nero 'chpl' items, held against ffprobe
// -show_chapters on movies ffmpeg writes with both. The UTF-16 title, the
// version 0 chpl and the damaged cases are built from the public layouts
// (the QuickTime text sample, Nero's chpl), since no tool available to the
// tests writes them.
#include "IQTMovieStructure.h"
#include "QTMovieStructure.h"
#include "RealFiles.h"
#include "TestSupport.h"
#include "moovex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

using namespace fixture;

namespace {

// A reader over the bytes of a file in memory.
class BytesReader final : public QT::MediaDataReader {
public:
    explicit BytesReader(const Bytes& inBytes, bool inFail = false) : mBytes(inBytes), mFail(inFail) {}
    int32_t Read(uint64_t inOffset, uint32_t inCount, uint8_t* outBytes, uint32_t& outRead) override {
        ++reads;
        largest = std::max(largest, inCount);
        if (mFail || inOffset > mBytes.size()) return QT::kFailure;
        const uint64_t n = std::min<uint64_t>(inCount, mBytes.size() - inOffset);
        std::memcpy(outBytes, mBytes.data() + inOffset, n);
        outRead = static_cast<uint32_t>(n);
        return QT::kSuccess;
    }
    int reads = 0;
    uint32_t largest = 0;

private:
    const Bytes& mBytes;
    bool mFail;
};

QT::ByteSpan ByteSpanOf(const Bytes& inBytes) { return QT::ByteSpan(inBytes.data(), inBytes.size()); }

Bytes ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WriteInput(const std::string& inName, const std::string& inText) {
    const std::string path = RealFilesDir() + "/" + inName;
    std::ofstream(path, std::ios::binary) << inText;
    return path;
}

QT::ChapterList ChaptersOf(const ParseResult& inParsed) {
    QT::QTMovieStructureRef structure(inParsed.movie);
    EXPECT_TRUE(structure);
    QT::ChapterList list;
    if (structure) {
        EXPECT_EQ(structure->GetChapters(list), QT::kSuccess);
    }
    return list;
}

// Our list against ffprobe's chapters: the same number, each start and end
// within a unit of ffprobe's time base, and the same title.
void ExpectLikeProbe(const QT::ChapterList& inOurs, const std::string& inPath) {
    const Json probe = FfprobeJson({"-show_chapters", inPath});
    const Json& theirs = probe["chapters"];
    ASSERT_EQ(inOurs.chapters.size(), theirs.Size());
    for (size_t i = 0; i < inOurs.chapters.size(); ++i) {
        SCOPED_TRACE("chapter " + std::to_string(i));
        const QT::Chapter& c = inOurs.chapters[i];
        const double start = static_cast<double>(c.start) / inOurs.timeScale;
        const double end = static_cast<double>(c.start + c.duration) / inOurs.timeScale;
        EXPECT_NEAR(start, std::stod(theirs[i]["start_time"].AsString()), 0.001);
        EXPECT_NEAR(end, std::stod(theirs[i]["end_time"].AsString()), 0.001);
        EXPECT_EQ(c.title, theirs[i]["tags"]["title"].AsString());
    }
}

Bytes Chpl(uint8_t inVersion, const std::vector<std::pair<uint64_t, std::string>>& inChapters) {
    W w;
    w.u8(inVersion).u24(0);
    if (inVersion == 1) w.u32(0);
    w.u8(static_cast<uint32_t>(inChapters.size()));
    for (const auto& [start, title] : inChapters) w.u64(start).u8(static_cast<uint32_t>(title.size())).str(title);
    return w;
}

}  // namespace

// ffmpeg writes its chapters twice, as a chapter track and as a chpl; with
// the chapter reference renamed (bytes patched in a copy) only the chpl is
// left, which ffprobe then reads.
TEST(ChaptersReal, FfmpegChapterTrackAndNeroListLikeFfprobe) {
    MOOVEX_REQUIRE_FFMPEG();
    const std::string meta =
        WriteInput("chapters.ffmeta",
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Intro\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1500\ntitle=Main part \xC3\xA9t\xC3\xA9\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2000\ntitle=End\n");
    for (const char* name : {"chapters.mov", "chapters.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeRealFile(name, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-i",
                                                     meta, "-map", "0", "-map_chapters", "1", "-c:v", "libx264"});
        ParseResult parsed = ParsePath(path);
        ASSERT_EQ(parsed.result, QT::kSuccess);
        QT::ChapterList list = ChaptersOf(parsed);
        EXPECT_EQ(list.source, QT::kChaptersTrack);
        ASSERT_EQ(list.chapters.size(), 3u);
        for (const QT::Chapter& c : list.chapters) EXPECT_TRUE(c.title.empty());  // media data, not read yet
        const Bytes file = ReadFile(path);
        BytesReader reader(file);
        QT::QTMovieStructureRef structure(parsed.movie);
        ASSERT_EQ(structure->ReadChapterTitles(list, reader), QT::kSuccess);
        EXPECT_EQ(reader.reads, 3);
        ExpectLikeProbe(list, path);

        // Only the chpl.
        Bytes patched = file;
        const std::string chap = "chap";
        auto at = std::search(patched.begin(), patched.end(), chap.begin(), chap.end());
        while (at != patched.end()) {
            std::memcpy(&*at, "xxxx", 4);
            at = std::search(at, patched.end(), chap.begin(), chap.end());
        }
        const std::string nero = RealFilesDir() + "/nero-" + name;
        std::ofstream(nero, std::ios::binary)
            .write(reinterpret_cast<const char*>(patched.data()), static_cast<std::streamsize>(patched.size()));
        ParseResult neroParsed = ParsePath(nero);
        ASSERT_EQ(neroParsed.result, QT::kSuccess);
        const QT::ChapterList neroList = ChaptersOf(neroParsed);
        EXPECT_EQ(neroList.source, QT::kChaptersNero);
        EXPECT_EQ(neroList.timeScale, 10000000u);
        ExpectLikeProbe(neroList, nero);
    }
}

TEST(Chapters, NeroVersionsAndTheLastChaptersEnd) {
    // Version 0 has no reserved word; the last chapter ends with the movie
    // (1200 / 600 s = 2 s), out-of-order starts are sorted.
    const Bytes file = MovieFile(Moov({Trak(TrackParts())}, Udta({{"chpl", Chpl(0, {{5000000, "B"}, {0, "A"}})}})));
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    const QT::ChapterList list = ChaptersOf(parsed);
    EXPECT_EQ(list.source, QT::kChaptersNero);
    ASSERT_EQ(list.chapters.size(), 2u);
    EXPECT_EQ(list.chapters[0].title, "A");
    EXPECT_EQ(list.chapters[0].duration, 5000000);
    EXPECT_EQ(list.chapters[1].start, 5000000);
    EXPECT_EQ(list.chapters[1].duration, 15000000);

    // A count that lies: the chapters that fit; a title cut at the item's end.
    QT::ChapterList cut;
    Bytes chpl = Chpl(1, {{0, "Intro"}, {10, "Second"}});
    chpl[8] = 40;
    chpl.resize(chpl.size() - 3);
    ASSERT_TRUE(QT::ReadNeroChapters(ByteSpanOf(chpl), 100, cut));
    ASSERT_EQ(cut.chapters.size(), 2u);
    EXPECT_EQ(cut.chapters[1].title, "Sec");
    EXPECT_EQ(cut.chapters[1].duration, 90);
    EXPECT_FALSE(QT::ReadNeroChapters(ByteSpanOf(Bytes{1, 0, 0, 0, 0, 0, 0}), 100, cut));
}

TEST(Chapters, TextSamplesInEveryEncoding) {
    struct Case {
        Bytes sample;
        std::string text;
    } cases[] = {
        {W().u16(5).str("Hello").u32(12).fourcc("styl").u32(0), "Hello"},          // style atoms after the text
        {W().u16(6).u16(0xFEFF).u16(0x00E9).u16(0xD83D), "\xC3\xA9\xEF\xBF\xBD"},  // UTF-16BE, a lone surrogate
        {W().u16(6).u16(0xFFFE).u16(0x4100).u16(0x4200), "AB"},                    // UTF-16LE
        {W().u16(6).u16(0xFEFF).u16(0xD83D).u16(0xDE00), "\xF0\x9F\x98\x80"},      // a surrogate pair
        {W().u16(40).str("cut"), "cut"},                                           // a length past the sample
        {W().u8(1), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(QT::DecodeTextSample(ByteSpanOf(c.sample)), c.text);
}

// A chapter track in crafted bytes: titles come only through the reader,
// each read no larger than its sample; a failing reader fails the call; a
// 'chap' reference to a track that is not there leaves the Nero list.
TEST(Chapters, ChapterTrackTitlesThroughTheReader) {
    const Bytes title1 = W().u16(2).str("One");  // a text length of 2: "On"
    const Bytes title2 = W().u16(3).str("Two");
    TrackParts video;
    video.tref = Atom("tref", Atom("chap", W().u32(2)));
    TrackParts text;
    text.tkhd = Tkhd(1200, 0, 0, 0xE, 2);
    text.hdlr = Hdlr("text");
    text.mediaHeader = FullAtom("nmhd", 0, 0);
    text.stbl = {Stsd({Atom("text", W().zeros(6).u16(1).zeros(44))}), Stts({{1, 200}, {1, 400}}), Stsc({{1, 1}}),
                 StszList({5, 5}), Stco({4000, 4005})};
    Bytes file = MovieFile(Moov({Trak(video), Trak(text)}, Udta({{"chpl", Chpl(1, {{0, "nero"}})}})));
    file.resize(8000, 0);
    std::copy(title1.begin(), title1.end(), file.begin() + 4000);
    std::copy(title2.begin(), title2.end(), file.begin() + 4005);
    ParseResult parsed = ParseBytes(file);
    ASSERT_EQ(parsed.result, QT::kSuccess);
    QT::ChapterList list = ChaptersOf(parsed);
    EXPECT_EQ(list.source, QT::kChaptersTrack);
    EXPECT_EQ(list.trackId, 2u);
    EXPECT_EQ(list.timeScale, 600u);
    ASSERT_EQ(list.chapters.size(), 2u);
    EXPECT_EQ(list.chapters[1].start, 200);
    EXPECT_EQ(list.chapters[1].duration, 400);
    EXPECT_EQ(list.chapters[1].titleOffset, 4005u);
    QT::QTMovieStructureRef structure(parsed.movie);
    BytesReader failing(file, true);
    EXPECT_EQ(structure->ReadChapterTitles(list, failing), QT::kFailure);
    BytesReader reader(file);
    ASSERT_EQ(structure->ReadChapterTitles(list, reader), QT::kSuccess);
    EXPECT_EQ(list.chapters[0].title, "On");
    EXPECT_EQ(list.chapters[1].title, "Two");
    EXPECT_EQ(reader.largest, 5u);

    // Through the C interface, with and without a reader.
    moovex_movie* movie = nullptr;
    ASSERT_EQ(moovex_open_memory(file.data(), file.size(), &movie), MOOVEX_OK);
    moovex_chapters_info info{};
    ASSERT_EQ(moovex_movie_chapters_info(movie, &info), MOOVEX_OK);
    EXPECT_EQ(info.source, static_cast<uint32_t>(MOOVEX_CHAPTERS_TRACK));
    EXPECT_EQ(info.count, 2u);
    struct Memory {
        const Bytes* bytes;
    } memory{&file};
    moovex_reader cReader{[](void* user, uint64_t offset, void* buffer, uint32_t count, uint32_t* outRead) -> int32_t {
                              const Bytes& b = *static_cast<Memory*>(user)->bytes;
                              std::memcpy(buffer, b.data() + offset, count);
                              *outRead = count;
                              return 0;
                          },
                          &memory, file.size()};
    moovex_chapter chapter{};
    char title[8];
    size_t length = 0;
    ASSERT_EQ(moovex_movie_chapter(movie, 1, &cReader, &chapter, title, sizeof title, &length), MOOVEX_OK);
    EXPECT_STREQ(title, "Two");
    EXPECT_EQ(chapter.start, 200);
    ASSERT_EQ(moovex_movie_chapter(movie, 1, nullptr, &chapter, title, sizeof title, &length), MOOVEX_OK);
    EXPECT_STREQ(title, "");
    EXPECT_EQ(moovex_movie_chapter(movie, 2, nullptr, &chapter, title, sizeof title, &length), MOOVEX_ERR_ARGUMENT);
    moovex_movie_free(movie);

    // The reference names a track the movie does not have: the chpl speaks.
    video.tref = Atom("tref", Atom("chap", W().u32(9)));
    Bytes other = MovieFile(Moov({Trak(video), Trak(text)}, Udta({{"chpl", Chpl(1, {{0, "nero"}})}})));
    other.resize(8000, 0);
    ParseResult otherParsed = ParseBytes(other);
    ASSERT_EQ(otherParsed.result, QT::kSuccess);
    const QT::ChapterList nero = ChaptersOf(otherParsed);
    EXPECT_EQ(nero.source, QT::kChaptersNero);
    ASSERT_EQ(nero.chapters.size(), 1u);
    EXPECT_EQ(nero.chapters[0].title, "nero");
}
