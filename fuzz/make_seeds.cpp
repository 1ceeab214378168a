// SPDX-License-Identifier: Apache-2.0
// Writes the generated seed corpora of the fuzz targets: movie files built
// with the tests' atom writer, one per shape the library reads (video with
// every optional table and extension, sound descriptions of each layout,
// timecode, several tracks, odd top-level layouts), and summary blocks.
//
//   moovex-fuzz-seeds <movie dir> <async dir> <summary dir>
//   moovex-fuzz-seeds --strip <movie file> <seed file>
//
// --strip keeps a real file's top-level atoms but empties every one except
// moov (its payload dropped, its size field set to 8), so that a seed made
// from a large movie carries its moov without megabytes of media data.
//
// The async seeds are the movie seeds behind fuzz_async's 8 control bytes:
// once with every read completed inline, once with every read queued and a
// contract handler that returns.
#include "AtomWriter.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace fixture;

namespace {

using Seed = std::pair<std::string, Bytes>;

// ---- Sample descriptions

// A video description with a compressor name and extension atoms.
Bytes NamedVideoDescription(const std::string& name, const Bytes& extensions, int16_t colorTable = -1) {
    W w;
    w.fourcc("avc1").zeros(6).u16(1).u16(0).u16(0).fourcc("moox");
    w.u32(0x200).u32(0x300).i16(640).i16(480).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    w.u8(static_cast<uint32_t>(name.size())).str(name).zeros(31 - name.size());
    w.u16(24).i16(colorTable).bytes(extensions);
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

Bytes VideoExtensions() {
    return Cat({Atom("colr", W().fourcc("nclc").u16(1).u16(1).u16(1)),
                Atom("clap", W().u32(640).u32(1).u32(480).u32(1).u32(0).u32(1).u32(0).u32(1)),
                Atom("pasp", W().u32(40).u32(33)), Atom("fiel", W().u8(2).u8(9))});
}

// Version-1 sound description with a wave/enda extension (little-endian).
Bytes SoundV1(const char* format, int16_t channels, int16_t sampleSize, bool littleEndian, const Bytes& more = {}) {
    W w;
    w.fourcc(format).zeros(6).u16(1).u16(1).u16(0).fourcc("moox");
    w.i16(channels).i16(sampleSize).u16(0).u16(0).u32(48000u << 16);
    w.u32(1).u32(3).u32(6).u32(3);  // samples per packet, bytes per packet, per frame, per sample
    Bytes wave = Atom("wave", Cat({Atom("frma", W().fourcc(format)), Atom("enda", W().u16(littleEndian ? 1 : 0)),
                                   AtomWithSize(8, "\0\0\0\0")}));
    w.bytes(wave).bytes(more);
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

// Version-2 'lpcm' description.
Bytes SoundV2(uint32_t bits, uint32_t flags, uint32_t channels, double rate, const Bytes& more = {}) {
    W w;
    w.fourcc("lpcm").zeros(6).u16(1).u16(2).u16(0).fourcc("moox");
    w.u16(3).u16(16).u16(0xFFFE).u16(0).u32(0x00010000);
    w.u32(72).f64(rate).u32(channels).u32(0x7F000000).u32(bits).u32(flags);
    w.u32(bits / 8 * channels).u32(1);
    w.bytes(more);
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

Bytes Chan(uint32_t tag, uint32_t bitmap, const std::vector<uint32_t>& labels) {
    W w;
    w.u32(0).u32(tag).u32(bitmap).u32(static_cast<uint32_t>(labels.size()));
    for (uint32_t label : labels) w.u32(label).u32(0).u32(0).u32(0).u32(0);
    return Atom("chan", w);
}

Bytes TimecodeDescription(uint32_t flags, uint32_t timeScale, uint32_t frameDuration, uint8_t frames,
                          const std::string& name) {
    W w;
    w.fourcc("tmcd").zeros(6).u16(1).u32(0);
    w.u32(flags).u32(timeScale).u32(frameDuration).u8(frames).u8(0);
    w.bytes(Atom("name", W().u16(static_cast<uint32_t>(name.size())).u16(0).str(name)));
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

// ---- Tracks

TrackParts VideoTrack() {
    TrackParts p;
    p.tkhd = Tkhd(700, 640, 480);
    p.mdhd = Mdhd(600, 700);
    p.stbl = {Stsd({NamedVideoDescription("H.264", VideoExtensions())}),
              Stts({{7, 100}}),
              Stss({1, 5}),
              Stsc({{1, 2}, {3, 1}}),
              StszList({10, 20, 30, 40, 50, 60, 70}),
              Stco({100, 300, 500, 700, 900, 1100}),
              Sdtp(W().u8(0x60).u8(0x40).u8(0x08).u8(0x08).u8(0x40).u8(0x08).u8(0x08)),
              Ctts({{1, 0}, {1, 200}, {2, -100}, {1, 200}, {2, -100}})};
    return p;
}

TrackParts EditedVideoTrack() {
    TrackParts p = VideoTrack();
    p.tapt = Atom("tapt", Cat({FullAtom("clef", 0, 0, W().u32(0x02D00000).u32(0x01E00000)),
                               FullAtom("prof", 0, 0, W().u32(0x02CF8000).u32(0x01E00000)),
                               FullAtom("enof", 0, 0, W().u32(0x02D00000).u32(0x01E00000))}));
    p.edts = Edts({{500, 250}});
    p.afterStbl = Udta({{"name", W().str("video")},
                        {"\xA9"
                         "cmt",
                         W().str("comment")}},
                       true);
    return p;
}

TrackParts SoundTrack(const Bytes& description, uint32_t samples, uint32_t perChunk, uint32_t chunks) {
    TrackParts p;
    p.tkhd = Tkhd(1000, 0, 0);
    p.mdhd = Mdhd(48000, samples);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().u32(0));
    std::vector<uint32_t> offsets;
    for (uint32_t c = 0; c < chunks; ++c) offsets.push_back(100 + c * 100);
    p.stbl = {Stsd({description}), Stts({{samples, 1}}), Stsc({{1, perChunk}}), StszCommon(1, samples), Stco(offsets)};
    return p;
}

TrackParts TimecodeTrack() {
    TrackParts p;
    p.tkhd = Tkhd(1200, 0, 0);
    p.hdlr = Hdlr("tmcd");
    p.mediaHeader = Atom("gmhd", FullAtom("gmin", 0, 0, W().zeros(12)));
    p.stbl = {Stsd({TimecodeDescription(1, 60, 2, 30, "source")}), Stts({{1, 1200}}), Stsc({{1, 1}}), StszCommon(4, 1),
              Co64({0x100000010ull})};
    return p;
}

// ---- Movies

std::vector<Seed> MovieSeeds() {
    std::vector<Seed> s;
    s.push_back({"minimal", MovieFile(Moov({Trak(TrackParts())}))});
    s.push_back({"video-tables", MovieFile(Moov({Trak(VideoTrack())}))});
    s.push_back({"video-edited",
                 MovieFile(Moov({Trak(EditedVideoTrack())}, Udta({{"name", W().str("movie")}, {"auth", {}}})))});
    {
        TrackParts p = VideoTrack();
        p.stbl[0] =
            Stsd({NamedVideoDescription("clut", Cat({Atom("clut", W().zeros(92)), Atom("fiel", W().u8(1).u8(0))}), 0),
                  VideoDescription("mp4v", 320, 240)});
        p.stbl[5] =
            Co64({0x100000000ull, 0x100000100ull, 0x100000200ull, 0x100000300ull, 0x100000400ull, 0x100000500ull});
        p.beforeDinf = Hdlr("alis", "dhlr");
        p.edts = Edts({{300, 0}, {400, 100, 0x00020000}});
        s.push_back({"video-clut-co64-two-edits", MovieFile(Moov({Trak(p)}))});
    }
    {
        TrackParts p;
        p.stbl = {Stsd({VideoDescription()}), Stts({{3, 100}}), Stsc({{1, 1}}), StszCommon(50, 3),
                  Stco({100, 200, 500})};
        p.mdhd = Mdhd(600, 300);
        p.tkhd = Tkhd(300, 320, 240);
        s.push_back({"video-direct", MovieFile(Moov({Trak(p)}))});
    }
    {
        // Long runs for the frame index's fast paths: a chunk per frame with
        // listed sizes, key frames every 30, two durations and an edit that
        // starts and ends inside runs; then frames of one size, 50 to a chunk.
        TrackParts p;
        std::vector<uint32_t> sizes, offsets, keys;
        for (uint32_t i = 0; i < 200; ++i) {
            sizes.push_back(100 + i % 7);
            offsets.push_back(1000 + i * 200);
            if (i % 30 == 0) keys.push_back(i + 1);
        }
        p.tkhd = Tkhd(1500, 320, 240);
        p.mdhd = Mdhd(600, 3000);
        p.edts = Edts({{1500, 1050}});
        p.stbl = {Stsd({VideoDescription()}),
                  Stts({{120, 10}, {80, 20}}),
                  Stss(keys),
                  Stsc({{1, 1}}),
                  StszList(sizes),
                  Stco(offsets)};
        s.push_back({"video-long-runs", MovieFile(Moov({Trak(p)}))});
        p.edts = {};
        p.stbl = {Stsd({VideoDescription()}), Stts({{200, 10}}), Stsc({{1, 50}}), StszCommon(100, 200),
                  Stco({1000, 6000, 11000, 16000})};
        s.push_back({"video-common-size-chunks", MovieFile(Moov({Trak(p)}))});
    }
    s.push_back({"sound-v0-twos", MovieFile(Moov({Trak(SoundTrack(SoundDescription("twos", 2, 16), 1000, 100, 10))}))});
    s.push_back({"sound-v0-sowt-edit", [] {
                     TrackParts p = SoundTrack(SoundDescription("sowt", 2, 16), 1000, 100, 10);
                     p.edts = Edts({{200, 150}});
                     p.tkhd = Tkhd(200, 0, 0);
                     return MovieFile(Moov({Trak(p)}, {}, 48000));
                 }()});
    s.push_back(
        {"sound-v1-in24-le",
         MovieFile(Moov({Trak(SoundTrack(SoundV1("in24", 2, 16, true, Chan(0x00790006, 0, {})), 500, 50, 10))}))});
    s.push_back(
        {"sound-v2-lpcm-chan",
         MovieFile(Moov({Trak(SoundTrack(SoundV2(24, 6, 6, 96000.0, Chan(0, 0, {3, 1, 2, 5, 6, 4})), 480, 48, 10))}))});
    s.push_back(
        {"sound-v2-float-bitmap",
         MovieFile(Moov({Trak(SoundTrack(SoundV2(32, 3, 2, 44100.0, Chan(0x00010000, 0x3F, {})), 100, 100, 1))}))});
    s.push_back({"sound-mp4a", MovieFile(Moov({Trak(SoundTrack(SoundDescription("mp4a", 2, 16), 10, 1, 10))}))});
    // The track extension interface: IMA 4:1 counted in sample frames (its
    // samples are packets of 64), an AAC description whose esds lies in a
    // wave atom, and B-frames with signed composition offsets shown through
    // an empty edit and two segments.
    s.push_back(
        {"sound-v0-ima4-packets", MovieFile(Moov({Trak(SoundTrack(SoundDescription("ima4", 2, 16), 1280, 640, 2))}))});
    {
        const Bytes wave = Atom(
            "wave",
            Cat({Atom("frma", W().fourcc("mp4a")),
                 FullAtom(
                     "esds", 0, 0,
                     W().u8(3).u8(20).u16(1).u8(0).u8(4).u8(12).u8(0x40).u8(0x15).zeros(11).u8(5).u8(2).u8(0x12).u8(
                         0x10)),
                 Atom("\0\0\0\0")}));
        TrackParts p = SoundTrack(SoundV1("mp4a", 2, 16, false, wave), 10, 1, 10);
        p.stbl[1] = Stts({{10, 1024}});
        p.stbl[3] = StszList({200, 210, 190, 205, 201, 199, 230, 180, 202, 204});
        s.push_back({"sound-mp4a-wave-esds", MovieFile(Moov({Trak(p)}))});
    }
    {
        TrackParts p;
        p.tkhd = Tkhd(1200, 320, 240);
        p.mdhd = Mdhd(600, 1200);
        p.edts = Edts({{100, 0xFFFFFFFFu}, {500, 200}, {500, 0}});
        p.stbl = {Stsd({VideoDescription("avc1", 320, 240,
                                         Atom("avcC", W().u8(1)
                                                          .u8(0x64)
                                                          .u8(0)
                                                          .u8(0x1E)
                                                          .u8(0xFF)
                                                          .u8(0xE1)
                                                          .u16(4)
                                                          .u32(0x67640000)
                                                          .u8(1)
                                                          .u16(2)
                                                          .u16(0x68EE)))}),
                  Stts({{12, 100}}),
                  FullAtom("ctts", 1, 0, W().u32(4).u32(1).i32(200).u32(1).i32(-100).u32(1).i32(0).u32(9).i32(100)),
                  Stss({1, 7}),
                  Stsc({{1, 3}}),
                  StszList({900, 100, 120, 90, 110, 95, 880, 105, 99, 101, 98, 97}),
                  Stco({1000, 5000, 9000, 13000})};
        s.push_back({"video-ctts-v1-edits", MovieFile(Moov({Trak(p)}))});
    }
    s.push_back({"timecode", MovieFile(Moov({Trak(TimecodeTrack())}))});
    s.push_back({"three-tracks",
                 MovieFile(Moov({Trak(EditedVideoTrack()), Trak(SoundTrack(SoundV1("fl32", 1, 16, false), 100, 10, 10)),
                                 Trak(TimecodeTrack())},
                                Udta({{"name", W().str("three")}})))});
    {
        TrackParts text;
        text.hdlr = Hdlr("text");
        TrackParts other;
        other.hdlr = Hdlr("sbtl");
        s.push_back({"text-and-unknown", MovieFile(Moov({Trak(text), Trak(other)}))});
    }
    // Top-level layouts: a 64-bit mdat before moov; a moov whose size runs
    // to the end of the file; a wide atom and free space first.
    {
        Bytes moov = Moov({Trak(TrackParts())});
        s.push_back(
            {"mdat64-then-moov", Cat({Atom("ftyp", W().fourcc("qt  ").u32(0)), Atom64("mdat", W().zeros(64)), moov})});
        Bytes open = moov;
        open[0] = open[1] = open[2] = open[3] = 0;
        s.push_back({"moov-size-zero", Cat({Atom("wide"), Atom("free", W().zeros(16)), open})});
    }
    // Fragmented movies: an empty moov with an mvex, then moof/mdat pairs
    // whose runs use every way of placing data and every per-sample field;
    // a moov with samples of its own before the fragments; a cut fragment.
    {
        TrackParts p;
        p.tkhd = Tkhd(0, 320, 240);
        p.mdhd = Mdhd(600, 0);
        p.stbl = {Stsd({VideoDescription()}), Stts({}), Stsc({}), StszList({}), Stco({})};
        TrackParts sound = SoundTrack(SoundDescription("sowt", 2, 16), 0, 1, 1);
        sound.tkhd = Tkhd(0, 0, 0, 0xF, 2);
        sound.stbl = {Stsd({SoundDescription("sowt", 2, 16)}), Stts({}), Stsc({}), StszCommon(4, 0), Stco({})};
        const Bytes moov = Atom("moov", Cat({Mvhd(600, 0), Trak(p), Trak(sound),
                                             Mvex({{1, 1, 20, 0, 0x00010000}, {2, 1, 256, 1024, 0}}, 2400)}));
        TfhdFields all{1, 0x01 | 0x02 | 0x08 | 0x10 | 0x20, 0, 1, 20, 100, 0x00010000};
        const Bytes moof1 =
            Moof(1, {Traf({Tfhd({1, 0x020000}), Tfdt(0),
                           Trun({0xF05, 0, 200, 0, {{20, 300, 0, 40}, {20, 50, 0x00010000, 0}}})}),
                     Traf({Tfhd({2, 0x08, 0, 1, 256}), Tfdt(0, 0), Trun({0x200, 0, 0, 0, {{0, 1024}}})})});
        const Bytes moof2 = Moof(
            2, {Traf({Tfhd(all), Trun({0x01 | 0x04, 1, 64, 0, {}, 3})}), Traf({Tfhd({2, 0x010000 | 0x08, 0, 1, 256})}),
                Traf({Tfhd({1, 0}), Trun({0xB00, 1, 0, 0, {{20, 10, 0, -20}}}), Trun({0x200, 0, 0, 0, {{0, 5}}})})});
        s.push_back({"fragments-empty-moov", Cat({Atom("ftyp", W().fourcc("iso5").u32(0)), moov, moof1,
                                                  Atom("mdat", W().zeros(600)), moof2, Atom("mdat", W().zeros(400))})});
        Bytes cut = moof2;
        cut.resize(cut.size() / 2);
        s.push_back({"fragments-cut", Cat({moov, moof1, Atom("mdat", W().zeros(600)), cut})});
        const Bytes withSamples = Atom("moov", Cat({Mvhd(600, 1200), Trak(TrackParts()), Mvex({{1, 1, 600, 100, 0}})}));
        s.push_back({"fragments-after-samples",
                     Cat({withSamples, Moof(1, {Traf({Tfhd({1, 0x020000}), Trun({0x01, 0, 0, 0, {}, 4})})}),
                          Atom("mdat", W().zeros(400))})});
    }
    // Work bounds: tracks whose few table bytes declare 2^32 - 1 frames of
    // one size in one chunk (the movie's frame budget refuses them), and a
    // stsd of many tiny descriptions (found once, then by index).
    {
        TrackParts p;
        p.stbl = {Stsd({VideoDescription()}), Stts({{0xFFFFFFFFu, 1}}), Stsc({{1, 0xFFFFFFFFu}}),
                  StszCommon(1, 0xFFFFFFFFu), Stco({0})};
        s.push_back({"common-size-tracks", MovieFile(Moov(std::vector<Bytes>(7, Trak(p))))});
        TrackParts many;
        many.stbl[0] = Stsd(std::vector<Bytes>(2000, W().u32(8).fourcc("avc1")));
        s.push_back({"many-descriptions", MovieFile(Moov({Trak(many)}))});
    }
    return s;
}

std::vector<Seed> SummarySeeds() {
    // The fuzz_summary input: initial length, its bytes, flags, height, rate,
    // then a stored block.
    std::vector<Seed> s;
    s.push_back({"empty-array", W().u8(0).u8(5).u32(1080).u32(29970)});
    s.push_back({"long-array", W().u8(20).zeros(20).u8(0xF).i32(-1).u32(0xFFFFFFFF)});
    s.push_back(
        {"stored-v4", W().u8(3).u8(1).u8(2).u8(3).u8(1).u32(720).u32(25000).bytes(
                          W().u8(4).u8(0).u8(0).u8(0).u8(0).u8(1).u8(1).u8(0).u32(0x38040000).u32(0x12750000))});
    for (uint32_t v : {0u, 1u, 2u, 3u}) {
        s.push_back({"stored-v" + std::to_string(v), W().u8(16).zeros(16).u8(0).u32(0).u32(0).u8(v).zeros(15)});
    }
    s.push_back({"stored-minus-one", W().u8(0).u8(0).u32(0).u32(0).u32(0xFFFFFFFF).zeros(12)});
    return s;
}

bool WriteAll(const std::string& inDir, const std::vector<Seed>& inSeeds) {
    for (const Seed& seed : inSeeds) {
        const std::string path = inDir + "/" + seed.first;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(seed.second.data(), 1, seed.second.size(), f) != seed.second.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            if (f) std::fclose(f);
            return false;
        }
        std::fclose(f);
    }
    return true;
}

std::vector<Seed> AsyncSeeds(const std::vector<Seed>& inMovies) {
    const Bytes inlineReads(8, 0);
    const Bytes queuedReads{1, 0, 1, 1, 1, 1, 1, 1};
    std::vector<Seed> s;
    for (const Seed& movie : inMovies) {
        s.push_back({movie.first + "-inline", Cat({inlineReads, movie.second})});
        s.push_back({movie.first + "-queued", Cat({queuedReads, movie.second})});
    }
    return s;
}

// Top-level atoms of a file, each kept whole when it is moov and emptied
// otherwise; a malformed size ends the walk and the rest is dropped.
Bytes StripMediaData(const Bytes& inFile) {
    Bytes out;
    size_t pos = 0;
    while (inFile.size() - pos >= 8) {
        auto be32 = [&](size_t at) {
            return (uint32_t(inFile[at]) << 24) | (uint32_t(inFile[at + 1]) << 16) | (uint32_t(inFile[at + 2]) << 8) |
                   inFile[at + 3];
        };
        uint64_t size = be32(pos);
        if (size == 1 && inFile.size() - pos >= 16) size = (uint64_t(be32(pos + 8)) << 32) | be32(pos + 12);
        if (size == 0) size = inFile.size() - pos;
        if (size < 8 || size > inFile.size() - pos) break;
        // moof atoms are kept too: they describe the samples of fragmented movies.
        const bool moov =
            std::memcmp(&inFile[pos + 4], "moov", 4) == 0 || std::memcmp(&inFile[pos + 4], "moof", 4) == 0;
        if (moov) out.insert(out.end(), inFile.begin() + long(pos), inFile.begin() + long(pos + size));
        else out.insert(out.end(), {0, 0, 0, 8, inFile[pos + 4], inFile[pos + 5], inFile[pos + 6], inFile[pos + 7]});
        pos += size;
    }
    return out;
}

int Strip(const char* inPath, const char* outPath) {
    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", inPath);
        return 1;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Bytes seed = StripMediaData(file);
    FILE* f = std::fopen(outPath, "wb");
    const bool ok = f && std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
    if (f) std::fclose(f);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--strip") return Strip(argv[2], argv[3]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <movie seed dir> <async seed dir> <summary seed dir>\n", argv[0]);
        return 2;
    }
    const std::vector<Seed> movies = MovieSeeds();
    return WriteAll(argv[1], movies) && WriteAll(argv[2], AsyncSeeds(movies)) && WriteAll(argv[3], SummarySeeds()) ? 0
                                                                                                                   : 1;
}
