// SPDX-License-Identifier: Apache-2.0
// Sound tracks: the sample description in its version-0/1 and version-2
// layouts, the formats and widths they describe, the 'wave'/'enda' and
// 'chan' extensions, and the map of presented runs of PCM samples.
#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace fixture;
using QT::AudioChannelMap;
using QT::AudioChunkMap;
using QT::AudioChunkRun;
using QT::FourCC;

namespace {

std::string Code(FourCC code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((code >> shift) & 0xFF));
    return s;
}

Bytes SizedEntry(const W& fields) { return W().u32(static_cast<uint32_t>(4 + fields.b.size())).bytes(fields); }

// A version-1 sound description: 52 bytes, then the extensions.
Bytes SoundV1(const char* format, int16_t channels, int16_t sampleSize, uint32_t rate1616, const Bytes& ext = {}) {
    W w;
    w.fourcc(format).zeros(6).u16(1);  // 4..7 data format, 8..13 reserved, 14..15 data reference index
    w.u16(1).u16(0).fourcc("moox");    // 16..23 version 1, revision, vendor
    w.i16(channels).i16(sampleSize);   // 24..27
    w.i16(0).u16(0).u32(rate1616);     // 28..29 compression ID, 30..31 packet size, 32..35 rate
    w.u32(1).u32(4).u32(4).u32(2);     // 36..51 samples per packet, bytes per packet, frame, sample
    w.bytes(ext);
    return SizedEntry(w);
}

// A version-2 sound description: 72 bytes, then the extensions.
Bytes SoundV2(const char* format, double rate, uint32_t channels, uint32_t bits, uint32_t flags,
              const Bytes& ext = {}) {
    W w;
    w.fourcc(format).zeros(6).u16(1);                 // 4..15
    w.u16(2).u16(0).fourcc("moox");                   // 16..23 version 2
    w.i16(3).i16(16).i16(-2).u16(0).u32(0x00010000);  // 24..35 the version-2 markers
    w.u32(72).f64(rate).u32(channels);                // 36..39 struct size, 40..47 rate, 48..51 channels
    w.u32(0x7F000000).u32(bits).u32(flags);           // 52..55 marker, 56..59 bits, 60..63 flags
    w.u32(bits / 8 * channels).u32(1);                // 64..67 bytes per packet, 68..71 frames per packet
    w.bytes(ext);
    return SizedEntry(w);
}

// 'wave' as writers lay it out: frma, enda, and a closing 8-byte zero atom.
Bytes Wave(uint16_t enda) {
    return Atom("wave", Cat({Atom("frma", W().fourcc("in24")), Atom("enda", W().u16(enda)), W().u32(0).u32(0)}));
}

// 'chan': layout tag, bitmap, then one 20-byte description per label.
Bytes Chan(uint32_t tag, uint32_t bitmap, const std::vector<uint32_t>& labels = {}) {
    W w;
    w.u32(tag).u32(bitmap).u32(static_cast<uint32_t>(labels.size()));
    for (uint32_t label : labels) w.u32(label).u32(0).zeros(12);  // label, flags, three coordinates
    return FullAtom("chan", 0, 0, w);
}

struct SoundTrack {
    std::vector<Bytes> descriptions{SoundV1("twos", 2, 16, 48000u << 16)};
    std::vector<SttsEntry> stts{{1000, 1}};
    std::vector<StscEntry> stsc{{1, 100}};
    std::vector<uint32_t> chunks{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    std::vector<EditEntry> edits;
    uint32_t duration = 1000;  // movie and media time scale are both 1000
};

// A sound trak with the sample table atoms as given; movie and media time
// scale 1000.
TrackParts SoundParts(uint32_t duration, const std::vector<Bytes>& stbl) {
    TrackParts p;
    p.tkhd = Tkhd(duration);
    p.mdhd = Mdhd(1000, duration);
    p.hdlr = Hdlr("soun");
    p.mediaHeader = FullAtom("smhd", 0, 0, W().zeros(4));
    p.stbl = stbl;
    return p;
}

Bytes SoundTrak(const SoundTrack& t) {
    TrackParts p = SoundParts(
        t.duration, {Stsd(t.descriptions), Stts(t.stts), Stsc(t.stsc), StszCommon(1, t.duration), Stco(t.chunks)});
    if (!t.edits.empty()) p.edts = Edts(t.edits);
    return Trak(p);
}

// The track keeps the movie's store alive on its own. The file is padded to
// 64 KiB, so that the chunks the tests place lie inside it and the movie's
// frame budget grants their frames.
QT::QTTrackRef OpenTrack(const Bytes& trak) {
    Bytes file = MovieFile(Moov({trak}, {}, 1000, 1000));
    if (file.size() + 8 < (64u << 10)) file = Cat({file, Atom("free", Bytes((64u << 10) - file.size() - 8, 0))});
    ParseResult r = ParseBytes(file);
    EXPECT_EQ(r.result, QT::kSuccess);
    return r.movie->GetTrack(0);
}

QT::QTTrackRef OpenSound(const SoundTrack& t) { return OpenTrack(SoundTrak(t)); }
QT::QTTrackRef OpenDescription(const Bytes& description) {
    SoundTrack t;
    t.descriptions = {description};
    return OpenSound(t);
}

}  // namespace

// ------------------------------------------------------------ Descriptions

struct DescriptionCase {
    const char* name;
    Bytes description;
    uint32_t rate;
    int16_t channels;
    int16_t bits;
    const char* format;
    bool pcm;
    const char* dataFormat;
};

TEST(AudioDescription, FieldsAndFormatOfEachLayout) {
    const uint32_t r48k = 0xBB800000;  // 48000 in 16.16
    const DescriptionCase cases[] = {
        {"v1 twos 16", SoundV1("twos", 2, 16, r48k), 48000, 2, 16, "16be", true, "twos"},
        {"v1 sowt 16", SoundV1("sowt", 2, 16, r48k), 48000, 2, 16, "16le", true, "sowt"},
        {"v1 twos 8", SoundV1("twos", 1, 8, r48k), 48000, 1, 8, "twos", true, "twos"},
        {"v1 sowt 8", SoundV1("sowt", 1, 8, r48k), 48000, 1, 8, "twos", true, "sowt"},
        // Wider integers in twos/sowt (GStreamer's S24/S32): the layout of
        // in24/in32 in the same byte order.
        {"v1 twos 24", SoundV1("twos", 2, 24, r48k), 48000, 2, 24, "in24", true, "twos"},
        {"v1 sowt 24", SoundV1("sowt", 2, 24, r48k), 48000, 2, 24, "42ni", true, "sowt"},
        {"v1 twos 32", SoundV1("twos", 2, 32, r48k), 48000, 2, 32, "in32", true, "twos"},
        {"v1 sowt 32", SoundV1("sowt", 2, 32, r48k), 48000, 2, 32, "23ni", true, "sowt"},
        {"v1 sowt 12 reads as 16", SoundV1("sowt", 2, 12, r48k), 48000, 2, 12, "16le", true, "sowt"},
        {"v1 in24, enda 1", SoundV1("in24", 2, 16, r48k, Wave(1)), 48000, 2, 24, "42ni", true, "in24"},
        {"v1 in24, enda 0", SoundV1("in24", 2, 16, r48k, Wave(0)), 48000, 2, 24, "in24", true, "in24"},
        {"v1 in24, no wave", SoundV1("in24", 2, 16, r48k), 48000, 2, 24, "in24", true, "in24"},
        {"v1 in24, sample size 24", SoundV1("in24", 2, 24, r48k), 48000, 2, 24, "in24", true, "in24"},
        {"v1 in32, enda", SoundV1("in32", 2, 16, r48k, Wave(1)), 48000, 2, 32, "23ni", true, "in32"},
        {"v1 in32", SoundV1("in32", 2, 16, r48k), 48000, 2, 32, "in32", true, "in32"},
        {"v1 23ni", SoundV1("23ni", 2, 16, r48k), 48000, 2, 32, "23ni", true, "23ni"},
        {"v1 fl32, enda", SoundV1("fl32", 2, 16, r48k, Wave(1)), 48000, 2, 32, "23lf", true, "fl32"},
        {"v1 fl32", SoundV1("fl32", 2, 32, r48k), 48000, 2, 32, "fl32", true, "fl32"},
        {"v1 fl64, enda", SoundV1("fl64", 2, 16, r48k, Wave(1)), 48000, 2, 64, "46lf", true, "fl64"},
        {"v1 fl64", SoundV1("fl64", 2, 16, r48k), 48000, 2, 64, "fl64", true, "fl64"},
        {"v1 raw 8", SoundV1("raw ", 1, 8, 22050u << 16), 22050, 1, 8, "raw ", true, "raw "},
        // 'raw ' of sample size 16 is signed 16-bit big-endian (libquicktime
        // writes it beside DV; ffmpeg decodes it so), not 8-bit samples.
        {"v0 raw 16", SoundDescription("raw ", 2, 16, r48k), 48000, 2, 16, "16be", true, "raw "},
        {"v1 raw 16", SoundV1("raw ", 2, 16, r48k), 48000, 2, 16, "16be", true, "raw "},
        {"v1 lpcm", SoundV1("lpcm", 2, 16, r48k), 48000, 2, 16, "unkn", false, "lpcm"},
        {"v1 alac", SoundV1("alac", 2, 16, r48k), 48000, 2, 16, "unkn", false, "alac"},
        {"v1 mp4a", SoundV1("mp4a", 2, 16, r48k), 48000, 2, 16, "mp4a", false, "mp4a"},
        {"v0, 36 bytes, rate fraction dropped", SoundDescription("sowt", 1, 16, 0xAC448000), 44100, 1, 16, "16le", true,
         "sowt"},
        {"v2 lpcm 24 be signed", SoundV2("lpcm", 48000, 2, 24, 6), 48000, 2, 24, "in24", true, "lpcm"},
        {"v2 lpcm 24 le signed", SoundV2("lpcm", 48000, 2, 24, 4), 48000, 2, 24, "42ni", true, "lpcm"},
        {"v2 lpcm 24 float", SoundV2("lpcm", 48000, 2, 24, 3), 48000, 2, 24, "unkn", false, "lpcm"},
        {"v2 lpcm 16 be", SoundV2("lpcm", 48000, 2, 16, 6), 48000, 2, 16, "16be", true, "lpcm"},
        {"v2 lpcm 16 le", SoundV2("lpcm", 48000, 2, 16, 4), 48000, 2, 16, "16le", true, "lpcm"},
        {"v2 lpcm 16 float", SoundV2("lpcm", 48000, 2, 16, 1), 48000, 2, 16, "unkn", false, "lpcm"},
        {"v2 lpcm 32 float be", SoundV2("lpcm", 48000, 2, 32, 3), 48000, 2, 32, "fl32", true, "lpcm"},
        {"v2 lpcm 32 float le", SoundV2("lpcm", 48000, 2, 32, 1), 48000, 2, 32, "23lf", true, "lpcm"},
        {"v2 lpcm 32 int be", SoundV2("lpcm", 48000, 2, 32, 6), 48000, 2, 32, "in32", true, "lpcm"},
        {"v2 lpcm 32 int le", SoundV2("lpcm", 48000, 2, 32, 4), 48000, 2, 32, "23ni", true, "lpcm"},
        {"v2 lpcm 32 float+signed", SoundV2("lpcm", 48000, 2, 32, 5), 48000, 2, 32, "unkn", false, "lpcm"},
        {"v2 lpcm 64 float be", SoundV2("lpcm", 48000, 2, 64, 3), 48000, 2, 64, "fl64", true, "lpcm"},
        {"v2 lpcm 64 float le", SoundV2("lpcm", 48000, 2, 64, 1), 48000, 2, 64, "46lf", true, "lpcm"},
        {"v2 lpcm 64 int", SoundV2("lpcm", 48000, 2, 64, 6), 48000, 2, 64, "unkn", false, "lpcm"},
        {"v2 lpcm 8, flags 0", SoundV2("lpcm", 48000, 1, 8, 0), 48000, 1, 8, "twos", true, "lpcm"},
        {"v2 lpcm 8, float be", SoundV2("lpcm", 48000, 1, 8, 3), 48000, 1, 8, "twos", true, "lpcm"},
        {"v2 lpcm 8, float+signed", SoundV2("lpcm", 48000, 1, 8, 5), 48000, 1, 8, "unkn", false, "lpcm"},
        {"v2 lpcm 12 bits", SoundV2("lpcm", 48000, 1, 12, 4), 48000, 1, 12, "unkn", false, "lpcm"},
        {"v2 96 kHz six channels", SoundV2("lpcm", 96000.0, 6, 24, 6), 96000, 6, 24, "in24", true, "lpcm"},
        {"v2 mp4a", SoundV2("mp4a", 44100, 2, 16, 0), 44100, 2, 16, "mp4a", false, "mp4a"},
        {"v2 twos is not lpcm", SoundV2("twos", 44100, 2, 16, 6), 44100, 2, 16, "unkn", false, "twos"},
    };
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto track = OpenDescription(c.description);
        EXPECT_EQ(track->GetAudioSampleRate(0), c.rate);
        EXPECT_EQ(track->GetAudioChannelCount(0), c.channels);
        EXPECT_EQ(track->GetAudioBitsPerSample(0), c.bits);
        EXPECT_EQ(Code(track->GetAudioFormat(0)), c.format);
        EXPECT_EQ(track->IsAudioPCM(0), c.pcm);
        EXPECT_EQ(Code(track->GetAudioDataFormat(0)), c.dataFormat);
    }
}

TEST(AudioDescription, NinetySixKilohertzDoubleFromItsBytes) {
    // Bytes 40..47 of a version-2 entry: 40 F7 70 00 00 00 00 00.
    Bytes d = SoundV2("lpcm", 0.0, 2, 24, 6);
    const uint8_t rate[8] = {0x40, 0xF7, 0x70, 0, 0, 0, 0, 0};
    std::copy(rate, rate + 8, d.begin() + 40);
    EXPECT_EQ(OpenDescription(d)->GetAudioSampleRate(0), 96000u);
}

// A 52-byte entry cannot hold bytes 52..55, so markers at 24..35 do not make
// it version 2: its fields are read in the version-0/1 layout.
TEST(AudioDescription, FiftyTwoByteEntryWithVersion2MarkersIsVersion1) {
    W w;
    w.fourcc("lpcm").zeros(6).u16(1).u16(2).u16(0).fourcc("moox");
    w.i16(3).i16(16).i16(-2).u16(0).u32(0x00010000);  // the markers
    w.u32(72).f64(96000.0).u32(6);                    // 36..51
    auto track = OpenDescription(SizedEntry(w));
    EXPECT_EQ(track->GetAudioSampleRate(0), 1u);  // 16.16 rate 0x00010000
    EXPECT_EQ(track->GetAudioChannelCount(0), 3);
    EXPECT_EQ(track->GetAudioBitsPerSample(0), 16);
    EXPECT_EQ(Code(track->GetAudioFormat(0)), "unkn");  // lpcm in the version-1 layout
}

// A version-2 rate that is no finite number, or whose whole part does not
// fit in 32 bits, reports 0 ("no usable rate"); others truncate toward zero.
TEST(AudioDescription, Version2RateOutOfRangeIsZero) {
    const struct {
        double rate;
        uint32_t expected;
    } cases[] = {
        {44100.9, 44100},
        {0.5, 0},
        {-0.5, 0},
        {4294967295.9, 4294967295u},
        {4294967296.0, 0},
        {-1.0, 0},
        {-48000.0, 0},
        {1e300, 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(OpenDescription(SoundV2("lpcm", c.rate, 2, 16, 6))->GetAudioSampleRate(0), c.expected);
    }
}

TEST(AudioDescription, Version2CountAndWidthAreCutToSixteenBits) {
    auto track = OpenDescription(SoundV2("lpcm", 48000, 0x00010002, 0x00010018, 6));
    EXPECT_EQ(track->GetAudioChannelCount(0), 2);
    EXPECT_EQ(track->GetAudioBitsPerSample(0), 24);
}

// Entries that do not hold the fields read: every missing field reads as 0
// (never the bytes after the entry), and nothing outside the moov is read.
TEST(AudioDescription, ShortEntriesReadMissingFieldsAsZero) {
    {
        SCOPED_TRACE("20-byte entry, followed by a second description");
        auto track = OpenSound([] {
            SoundTrack t;
            t.descriptions = {SizedEntry(W().fourcc("twos").zeros(12)), SoundV1("twos", 2, 16, 48000u << 16)};
            return t;
        }());
        EXPECT_EQ(track->GetAudioSampleRate(0), 0u);
        EXPECT_EQ(track->GetAudioChannelCount(0), 0);
        EXPECT_EQ(track->GetAudioBitsPerSample(0), 0);
        EXPECT_EQ(Code(track->GetAudioDataFormat(0)), "twos");
        AudioChunkMap map;
        EXPECT_EQ(track->GetAudioChunkMap(map), QT::kUnsupportedAudioFormatError);
        EXPECT_EQ(track->GetAudioChannelCount(1), 2);
    }
    {
        SCOPED_TRACE("version-2 entry whose declared size (60) stops inside its fields");
        Bytes d = SoundV2("lpcm", 48000, 2, 24, 6);
        d.resize(60);
        d[3] = 60;
        auto track = OpenDescription(d);
        EXPECT_EQ(track->GetAudioSampleRate(0), 48000u);    // bytes 40..47 are inside
        EXPECT_EQ(track->GetAudioBitsPerSample(0), 24);     // 56..59 inside
        EXPECT_EQ(Code(track->GetAudioFormat(0)), "42ni");  // flags at 60..63 are not: 0
    }
    {
        SCOPED_TRACE("entry whose declared size runs past the stsd atom (last atom of the moov)");
        Bytes d = SoundV2("lpcm", 48000, 2, 24, 6);
        d.resize(44);  // cut inside the rate; the size field still says 72
        // stsd last: the moov ends where the entry is cut.
        const TrackParts p =
            SoundParts(10, {Stts({{10, 1}}), Stsc({{1, 10}}), StszCommon(1, 10), Stco({100}), Stsd({d})});
        // The description lookup gives no entry that runs past its stsd
        // atom: the defaults of a missing description, and nothing past the
        // moov is read.
        auto track = OpenTrack(Trak(p));
        EXPECT_EQ(track->GetAudioSampleRate(0), 0u);
        EXPECT_EQ(track->GetAudioChannelCount(0), 0);
        EXPECT_EQ(track->GetAudioDataFormat(0), 0u);
        EXPECT_EQ(Code(track->GetAudioFormat(0)), "unkn");
    }
}

TEST(AudioDescription, MissingDescriptionGivesTheDefaults) {
    ContractRecorder recorder;
    auto track = OpenSound(SoundTrack());
    for (int32_t index : {1, -1}) {
        SCOPED_TRACE(index);
        recorder.Clear();
        AudioChannelMap map{7};
        EXPECT_EQ(track->GetAudioSampleRate(index), 0u);
        EXPECT_EQ(track->GetAudioChannelCount(index), 0);
        EXPECT_EQ(track->GetAudioBitsPerSample(index), 0);
        EXPECT_EQ(Code(track->GetAudioFormat(index)), "unkn");
        EXPECT_FALSE(track->IsAudioPCM(index));
        EXPECT_EQ(track->GetAudioDataFormat(index), 0u);
        EXPECT_FALSE(track->GetAudioChannelMap(index, map));
        EXPECT_EQ(map, AudioChannelMap{7});
        // Index 1 is past the one description: reported by the lookup, once
        // per operation. A negative index is no description, silently.
        const size_t expected = index == 1 ? 7 : 0;
        EXPECT_EQ(recorder.Count(), expected);
        for (const std::string& condition : recorder.Conditions())
            EXPECT_EQ(condition, "inSampleDescriptionIndex < numDescriptions");
    }
}

// Every sound operation but IsAudioPCM reports the media type at its own
// site; IsAudioPCM reports through GetAudioFormat; the chunk map also asks
// the channel count and width through the interface.
TEST(AudioDescription, MediaTypeContractSites) {
    ContractRecorder recorder;
    auto track = OpenTrack(Trak(TrackParts()));  // a video track
    AudioChannelMap channels;
    AudioChunkMap runs;
    const struct {
        const char* operation;
        std::function<void()> call;
        std::vector<int> lines;
    } cases[] = {
        {"GetAudioSampleRate", [&] { track->GetAudioSampleRate(0); }, {155}},
        {"GetAudioChannelCount", [&] { track->GetAudioChannelCount(0); }, {178}},
        {"GetAudioBitsPerSample", [&] { track->GetAudioBitsPerSample(0); }, {201}},
        {"GetAudioFormat", [&] { track->GetAudioFormat(0); }, {227}},
        {"IsAudioPCM", [&] { track->IsAudioPCM(0); }, {227}},
        {"GetAudioDataFormat", [&] { track->GetAudioDataFormat(0); }, {267}},
        {"GetAudioChunkMap", [&] { track->GetAudioChunkMap(runs); }, {39, 178, 201}},
        {"GetAudioChannelMap", [&] { track->GetAudioChannelMap(0, channels); }, {288}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        recorder.Clear();
        c.call();
        std::vector<int> lines;
        for (const tessel::ContractReport& report : recorder.Reports()) {
            EXPECT_EQ(report.condition, "GetTrackMediaType() == kAudioMediaType");
            EXPECT_EQ(report.file, "QTTrack_Audio.cpp");
            lines.push_back(report.line);
        }
        EXPECT_EQ(lines, c.lines);
    }
    // Control came back: the operation carried on and read the video entry
    // in the sound layout (its format is the data format 'avc1').
    EXPECT_EQ(Code(track->GetAudioDataFormat(0)), "avc1");
}

// ------------------------------------------------------------ Extensions

struct ChannelMapCase {
    const char* name;
    Bytes description;
    bool written;
    AudioChannelMap map;
};

TEST(AudioChannelMap, AcceptedLayoutsAndRefusals) {
    const uint32_t r48k = 48000u << 16;
    const AudioChannelMap untouched{9, 9};
    const ChannelMapCase cases[] = {
        {"MPEG_5_1_A", SoundV1("twos", 6, 16, r48k, Chan(0x00790006, 0)), true, {0, 1, 4, 5, 2, 3}},
        {"MPEG_5_1_B", SoundV1("twos", 6, 16, r48k, Chan(0x007A0006, 0)), true, {0, 1, 2, 3, 4, 5}},
        {"MPEG_5_1_C", SoundV1("twos", 6, 16, r48k, Chan(0x007B0006, 0)), true, {0, 2, 3, 4, 1, 5}},
        {"MPEG_5_1_D", SoundV1("twos", 6, 16, r48k, Chan(0x007C0006, 0)), true, {1, 2, 3, 4, 0, 5}},
        {"bitmap 0x3F", SoundV1("twos", 6, 16, r48k, Chan(0x00010000, 0x3F)), true, {0, 1, 4, 5, 2, 3}},
        {"bitmap 0x3", SoundV1("twos", 2, 16, r48k, Chan(0x00010000, 0x3)), false, untouched},
        {"stereo tag", SoundV1("twos", 2, 16, r48k, Chan(0x00650002, 0)), false, untouched},
        {"descriptions C L R Ls Rs LFE",
         SoundV1("twos", 6, 16, r48k, Chan(0, 0, {3, 1, 2, 5, 6, 4})),
         true,
         {1, 2, 3, 4, 0, 5}},
        {"descriptions without Rs",
         SoundV1("twos", 6, 16, r48k, Chan(0, 0, {1, 2, 3, 4, 5, 7})),
         true,
         {0, 1, 4, -1, 2, 3}},
        {"descriptions, a later label wins",
         SoundV1("twos", 6, 16, r48k, Chan(0, 0, {1, 1, 2, 2, 9, 9})),
         true,
         {1, 3, -1, -1, -1, -1}},
        {"two descriptions", SoundV1("twos", 2, 16, r48k, Chan(0, 0, {1, 2})), false, untouched},
        {"seven descriptions", SoundV1("twos", 7, 16, r48k, Chan(0, 0, {1, 2, 3, 4, 5, 6, 7})), false, untouched},
        {"version 2, from byte 72", SoundV2("lpcm", 48000, 6, 24, 6, Chan(0x007A0006, 0)), true, {0, 1, 2, 3, 4, 5}},
        {"after a wave extension",
         SoundV1("in24", 6, 16, r48k, Cat({Wave(1), Chan(0x007C0006, 0)})),
         true,
         {1, 2, 3, 4, 0, 5}},
        {"no chan", SoundV1("twos", 2, 16, r48k, Wave(0)), false, untouched},
        // Extensions follow the entry's own fields: a version-0 entry's end
        // at byte 36, where libquicktime and ffmpeg put the 'chan' of 16-bit
        // 5.1 sound.
        {"version 0 entry, from byte 36",
         SoundDescription("twos", 6, 16, r48k, Cat({Chan(0x007A0006, 0), W().zeros(16)})),
         true,
         {0, 1, 2, 3, 4, 5}},
        {"version 0 entry, 'chan' after another extension",
         SoundDescription("twos", 6, 16, r48k, Cat({Atom("free", W().zeros(8)), Chan(0x007C0006, 0)})),
         true,
         {1, 2, 3, 4, 0, 5}},
    };
    for (const ChannelMapCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioChannelMap map = untouched;
        EXPECT_EQ(OpenDescription(c.description)->GetAudioChannelMap(0, map), c.written);
        EXPECT_EQ(map, c.map);
    }
}

// Extension and child atoms whose headers or sizes lie end the walk with
// "not found"; nothing past the entry (or parent) is read.
TEST(AudioChannelMap, LyingExtensionAtomsEndTheWalk) {
    const uint32_t r48k = 48000u << 16;
    const Bytes chan = Chan(0x007A0006, 0);
    Bytes chanCut = chan;
    chanCut.resize(chan.size() - 4);  // the declared size runs past the entry's end
    Bytes shortDescriptions = Chan(0, 0, {1, 2, 3, 4, 5, 6});
    shortDescriptions.resize(shortDescriptions.size() - 20);  // six declared, five held
    shortDescriptions[3] = static_cast<uint8_t>(shortDescriptions.size());
    const struct {
        const char* name;
        Bytes extensions;
        bool found;
    } cases[] = {
        {"well formed", Cat({Atom("frma", W().fourcc("twos")), chan}), true},
        {"size 0 before chan", Cat({W().u32(0).fourcc("free"), chan}), false},
        {"size 4 before chan", Cat({W().u32(4).fourcc("free"), chan}), false},
        {"size 7 before chan", Cat({W().u32(7).fourcc("free"), chan}), false},
        {"atom past the entry end before chan", Cat({AtomWithSize(1000, "free"), chan}), false},
        {"chan past the entry end", chanCut, false},
        {"header cut by the entry end", W().u32(40).u16(0x6368), false},
        {"six descriptions declared, five held", shortDescriptions, false},
        {"chan too short for its tag", AtomWithSize(12, "chan", W().u32(0)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioChannelMap map;
        EXPECT_EQ(OpenDescription(SoundV1("twos", 6, 16, r48k, c.extensions))->GetAudioChannelMap(0, map), c.found);
    }
}

TEST(AudioDescription, LyingWaveChildrenLeaveSamplesBigEndian) {
    const uint32_t r48k = 48000u << 16;
    const Bytes enda = Atom("enda", W().u16(1));
    const struct {
        const char* name;
        Bytes extensions;
        const char* format;
    } cases[] = {
        {"enda found", Atom("wave", Cat({Atom("frma", W().fourcc("in24")), enda})), "42ni"},
        {"child of size 0 before enda", Atom("wave", Cat({W().u32(0).fourcc("frma"), enda})), "in24"},
        {"child of size 3 before enda", Atom("wave", Cat({W().u32(3).fourcc("frma"), enda})), "in24"},
        {"child past the wave end", Atom("wave", Cat({AtomWithSize(64, "frma"), enda})), "in24"},
        {"enda without its value", Atom("wave", Atom("enda")), "in24"},
        {"enda cut by the wave size", AtomWithSize(16, "wave", Cat({enda})), "in24"},
        {"enda beside wave, not inside", Cat({Atom("wave", Atom("frma", W().fourcc("in24"))), enda}), "in24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Code(OpenDescription(SoundV1("in24", 2, 16, r48k, c.extensions))->GetAudioFormat(0)), c.format);
    }
}

// ------------------------------------------------------------ Chunk map

namespace {

struct MapRun {
    uint64_t key;
    uint64_t count;
    uint64_t offset;
    bool operator==(const MapRun& o) const { return key == o.key && count == o.count && offset == o.offset; }
};

std::ostream& operator<<(std::ostream& os, const MapRun& r) {
    return os << "{" << r.key << ": " << r.count << " @" << r.offset << "}";
}

std::vector<MapRun> Runs(const AudioChunkMap& map) {
    std::vector<MapRun> out;
    for (const auto& [key, run] : map) out.push_back({key, run.sampleCount, run.offset});
    return out;
}

}  // namespace

TEST(AudioChunkMap, TenChunksGiveTenRuns) {
    auto track = OpenSound(SoundTrack());
    AudioChunkMap map;
    ASSERT_EQ(track->GetAudioChunkMap(map), QT::kSuccess);
    std::vector<MapRun> expected;
    for (uint64_t i = 0; i < 10; ++i) expected.push_back({i * 100, 100, 100 * (i + 1)});
    EXPECT_EQ(Runs(map), expected);
}

TEST(AudioChunkMap, EditCutsThePresentedRange) {
    SoundTrack t;
    t.edits = {{200, 150}};  // 200 samples from sample 150 (equal time scales)
    AudioChunkMap map;
    ASSERT_EQ(OpenSound(t)->GetAudioChunkMap(map), QT::kSuccess);
    EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, 50, 400}, {50, 100, 300}, {150, 50, 400}}));
}

TEST(AudioChunkMap, EditInsideOneChunk) {
    SoundTrack t;
    t.stts = {{100, 1}};
    t.chunks = {500};
    t.edits = {{20, 10}};
    AudioChunkMap map;
    ASSERT_EQ(OpenSound(t)->GetAudioChunkMap(map), QT::kSuccess);
    EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, 20, 500 + 10 * 4}}));
}

// A file cut inside its sound's frames ends every walk of them at the first
// frame past the end; an edit that starts after that presents nothing that
// lies in the file: no run (not one whose frame count wraps below 0).
TEST(AudioChunkMap, EditStartingPastTheCutGivesNoRun) {
    SoundTrack t;
    t.descriptions = {SoundDescription("twos", 2, 16)};
    t.stts = {{10000, 1}};
    t.stsc = {{1, 10000}};
    t.chunks = {4096};
    t.duration = 10000;
    t.edits = {{1000, 8000}};
    TrackParts p = SoundParts(t.duration,
                              {Stsd(t.descriptions), Stts(t.stts), Stsc(t.stsc), StszCommon(4, 10000), Stco(t.chunks)});
    p.edts = Edts(t.edits);
    Bytes file = MovieFile(Moov({Trak(p)}, {}, 1000, 10000));
    ASSERT_LT(file.size(), 4096u);
    file.resize(4096 + 4 * 2000);  // the first 2000 frames lie in the file
    ParseResult parse = ParseBytes(file);
    ASSERT_EQ(parse.result, QT::kSuccess);
    AudioChunkMap map;
    EXPECT_EQ(parse.movie->GetTrack(0)->GetAudioChunkMap(map), QT::kSuccess);
    EXPECT_EQ(Runs(map), std::vector<MapRun>{});
}

// A file cut inside its sound's frames (one common size, many to a chunk),
// more than the movie's frame budget can pay for, gives in every view the
// frames whose data lies in the file: up to the first frame past its end,
// a frame's bytes being the description's also where stsz says 1 (as
// QuickTime writes it). Here 10 chunks of 5000 stereo 16-bit frames, back
// to back from byte 4096; the file ends 50 frames into the third chunk.
TEST(AudioChunkMap, CutFileEndsEveryViewAtTheFirstFrameOutside) {
    for (const uint32_t commonSize : {1u, 4u}) {
        SCOPED_TRACE(commonSize);
        std::vector<uint32_t> chunks;
        for (uint32_t c = 0; c < 10; ++c) chunks.push_back(4096 + 20000 * c);
        TrackParts p = SoundParts(50000, {Stsd({SoundDescription("twos", 2, 16)}), Stts({{50000, 1}}),
                                          Stsc({{1, 5000}}), StszCommon(commonSize, 50000), Stco(chunks)});
        Bytes file = MovieFile(Moov({Trak(p)}, {}, 1000, 50000));
        ASSERT_LT(file.size(), 4096u);
        file.resize(4096 + 20000 * 2 + 4 * 50);
        ParseResult parse = ParseBytes(file);
        ASSERT_EQ(parse.result, QT::kSuccess);
        QT::QTTrackRef track = parse.movie->GetTrack(0);
        AudioChunkMap map;
        ASSERT_EQ(track->GetAudioChunkMap(map), QT::kSuccess);
        EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, 5000, 4096}, {5000, 5000, 24096}, {10000, 50, 44096}}));
        QT::SampleRunList runs;
        ASSERT_EQ(QT::QTTrackInfoRef(track)->GetSampleRuns(runs), QT::kSuccess);
        uint64_t frames = 0;
        for (const QT::SampleRun& r : runs) {
            EXPECT_LE(r.offset + uint64_t{r.sampleSize} * r.sampleCount, file.size());
            frames += uint64_t{r.sampleDuration} * r.sampleCount;
        }
        EXPECT_EQ(frames, 10050u);
        QT::TrackCut cut;
        ASSERT_EQ(QT::QTTrackCutRef(track)->GetTrackCut(cut), QT::kSuccess);
        EXPECT_TRUE(cut.cut);
        EXPECT_EQ(cut.firstSampleOutside, QT::QTTrackInfoRef(track)->GetSampleCount());
    }
}

TEST(AudioChunkMap, SeveralStscEntries) {
    SoundTrack t;
    t.descriptions = {SoundV1("twos", 1, 8, 8000u << 16)};  // f = 1
    t.stts = {{350, 1}};
    t.stsc = {{1, 100}, {3, 50}};  // chunks 0, 1 of 100; 2.. of 50
    t.chunks = {1000, 2000, 3000, 4000, 5000};
    t.duration = 350;
    AudioChunkMap map;
    ASSERT_EQ(OpenSound(t)->GetAudioChunkMap(map), QT::kSuccess);
    const std::vector<MapRun> expected = {
        {0, 100, 1000}, {100, 100, 2000}, {200, 50, 3000}, {250, 50, 4000}, {300, 50, 5000}};
    EXPECT_EQ(Runs(map), expected);
}

TEST(AudioChunkMap, Refusals) {
    const struct {
        const char* name;
        std::function<void(SoundTrack&)> change;
        int32_t result;
    } cases[] = {
        {"two stts entries",
         [](SoundTrack& t) {
             t.descriptions = {SoundV1("twos", 1, 8, 8000u << 16)};
             t.stts = {{500, 1}, {500, 1}};
         },
         QT::kUnsupportedAudioFormatError},
        {"no stts entry", [](SoundTrack& t) { t.stts = {}; }, QT::kUnsupportedAudioFormatError},
        {"no channels", [](SoundTrack& t) { t.descriptions = {SoundV1("twos", 0, 16, 48000u << 16)}; },
         QT::kUnsupportedAudioFormatError},
        {"negative channels", [](SoundTrack& t) { t.descriptions = {SoundV1("twos", -2, 16, 48000u << 16)}; },
         QT::kUnsupportedAudioFormatError},
        {"4-bit samples", [](SoundTrack& t) { t.descriptions = {SoundV1("ima4", 1, 4, 8000u << 16)}; },
         QT::kUnsupportedAudioFormatError},
        {"72-bit samples", [](SoundTrack& t) { t.descriptions = {SoundV2("lpcm", 48000, 2, 72, 4)}; },
         QT::kUnsupportedAudioFormatError},
        // Compressed sound with one stts entry (ffmpeg's AAC has one): its
        // packets are no frames of a fixed size, whatever the description's
        // channels and sample size say.
        {"AAC", [](SoundTrack& t) { t.descriptions = {SoundV1("mp4a", 2, 16, 48000u << 16)}; },
         QT::kUnsupportedAudioFormatError},
        {"ALAC", [](SoundTrack& t) { t.descriptions = {SoundV1("alac", 2, 16, 48000u << 16)}; },
         QT::kUnsupportedAudioFormatError},
        {"AAC in the second description, used by the second chunk run",
         [](SoundTrack& t) {
             t.descriptions.push_back(SoundV1("mp4a", 2, 16, 48000u << 16));
             t.stsc = {{1, 100, 1}, {6, 100, 2}};
         },
         QT::kUnsupportedAudioFormatError},
        {"two edits",
         [](SoundTrack& t) {
             t.edits = {{500, 0}, {500, 500}};
         },
         QT::kUnsupportedEditListError},
        {"edit at rate 2",
         [](SoundTrack& t) {
             t.edits = {{500, 0, 0x00020000}};
         },
         QT::kUnsupportedEditListError},
        {"no samples",
         [](SoundTrack& t) {
             t.stts = {{0, 1}};
         },
         QT::kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundTrack t;
        c.change(t);
        AudioChunkMap map{{7, AudioChunkRun{1, 2}}};
        EXPECT_EQ(OpenSound(t)->GetAudioChunkMap(map), c.result);
        EXPECT_EQ(Runs(map), (std::vector<MapRun>{{7, 1, 2}}));
    }
}

// The stts table must really hold its one entry: a count that overruns the
// atom does not make a table of one.
TEST(AudioChunkMap, SttsCountMustMatchTheAtom) {
    TrackParts p = SoundParts(1000, {Stsd({SoundV1("twos", 2, 16, 48000u << 16)}),
                                     FullAtom("stts", 0, 0, W().u32(2).u32(1000).u32(1)),  // says 2, holds 1
                                     Stsc({{1, 100}}), StszCommon(1, 1000), Stco({100})});
    AudioChunkMap map;
    EXPECT_EQ(OpenTrack(Trak(p))->GetAudioChunkMap(map), QT::kUnsupportedAudioFormatError);
    p.stbl[1] = FullAtom("stts", 0, 0, W().u32(1));  // says 1, holds none
    EXPECT_EQ(OpenTrack(Trak(p))->GetAudioChunkMap(map), QT::kUnsupportedAudioFormatError);
    EXPECT_TRUE(map.empty());
}

// The map is added to, never cleared; a key it holds keeps its run.
TEST(AudioChunkMap, AddsToTheCallersMapAndKeepsItsKeys) {
    AudioChunkMap map{{100, AudioChunkRun{1, 1}}, {5000, AudioChunkRun{2, 2}}};
    ASSERT_EQ(OpenSound(SoundTrack())->GetAudioChunkMap(map), QT::kSuccess);
    EXPECT_EQ(map.size(), 11u);
    EXPECT_EQ(map.at(100).sampleCount, 1u);
    EXPECT_EQ(map.at(100).offset, 1u);
    EXPECT_EQ(map.at(200).offset, 300u);
    EXPECT_EQ(map.at(5000).sampleCount, 2u);
}

// Sample-to-chunk tables that lie: the walk stays inside the stsc atom and
// the chunk offset table, never asks for a chunk past the table (no
// contract report), and gives the runs that the consistent part describes.
TEST(AudioChunkMap, HostileSampleToChunkTables) {
    const struct {
        const char* name;
        Bytes stsc;
        std::vector<uint32_t> chunks;
        std::vector<MapRun> runs;
    } cases[] = {
        {"count overruns the atom: one entry walked",
         FullAtom("stsc", 0, 0, W().u32(5).u32(1).u32(100).u32(1)),
         {100, 200},
         {{0, 100, 100}, {100, 100, 200}}},
        {"no entries", Stsc({}), {100, 200}, {}},
        {"samples per chunk 0", Stsc({{1, 0}}), {100, 200}, {}},
        {"a 0 entry between chunks of 100",
         Stsc({{1, 100}, {2, 0}, {3, 100}}),
         {100, 200, 300},
         {{0, 100, 100}, {100, 100, 300}}},
        // Entry 2's first chunk goes back: it has no chunks; the last entry
        // takes its chunks from its own first chunk, as the sample table and
        // the frame index read it, so chunk 2 holds a run of each entry.
        {"first chunks go backwards",
         Stsc({{1, 100}, {3, 50}, {2, 10}}),
         {100, 200, 300, 400},
         {{0, 100, 100}, {100, 100, 200}, {200, 10, 200}, {210, 10, 300}, {220, 10, 400}}},
        {"equal first chunks", Stsc({{1, 100}, {1, 50}, {1, 25}}), {100, 200}, {{0, 25, 100}, {25, 25, 200}}},
        {"first chunk past the chunk table", Stsc({{1, 100}, {9, 50}}), {100, 200}, {{0, 100, 100}, {100, 100, 200}}},
        {"first chunks near 2^32", Stsc({{1, 100}, {0xFFFFFFFF, 50}}), {100, 200}, {{0, 100, 100}, {100, 100, 200}}},
        {"empty chunk offset table", Stsc({{1, 100}}), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ContractRecorder recorder;
        const TrackParts p = SoundParts(1000, {Stsd({SoundV1("twos", 2, 16, 48000u << 16)}), Stts({{1000, 1}}), c.stsc,
                                               StszCommon(1, 1000), Stco(c.chunks)});
        AudioChunkMap map;
        EXPECT_EQ(OpenTrack(Trak(p))->GetAudioChunkMap(map), QT::kSuccess);
        EXPECT_EQ(Runs(map), c.runs);
        EXPECT_EQ(recorder.Count(), 0u);
    }
}

// One run per chunk, whatever the sample count: four billion samples in one
// chunk are one run, found without a walk over samples.
TEST(AudioChunkMap, HugeChunksAreOneRunEach) {
    SoundTrack t;
    t.descriptions = {SoundDescription("twos", 1, 8, 8000u << 16)};  // frames of one byte
    t.stts = {{0xFFFFFFFF, 1}};
    t.stsc = {{1, 0xFFFFFFFF}};
    t.chunks = {4096};
    t.duration = 0xFFFFFFFF;
    AudioChunkMap map;
    ASSERT_EQ(OpenSound(t)->GetAudioChunkMap(map), QT::kSuccess);
    // The chunk declares 2^32 - 1 one-byte frames; the file of 64 KiB holds
    // those from 4096 to its end, and the run ends there.
    EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, (64u << 10) - 4096, 4096}}));
}

TEST(AudioChunkMap, SixtyFourBitChunkOffsets) {
    const TrackParts p = SoundParts(200, {Stsd({SoundV2("lpcm", 48000, 2, 24, 6)}), Stts({{200, 1}}), Stsc({{1, 100}}),
                                          StszCommon(1, 200), Co64({0x100000000ull, 0x200000000ull})});
    AudioChunkMap map;
    ASSERT_EQ(OpenTrack(Trak(p))->GetAudioChunkMap(map), QT::kSuccess);
    EXPECT_EQ(Runs(map), (std::vector<MapRun>{{0, 100, 0x100000000ull}, {100, 100, 0x200000000ull}}));
}

// ------------------------------------------------------------ moovex-info

// The "audio" object: one object per description, the channel map or null,
// and with --audio-runs the chunk map's result and runs.
TEST(MoovexInfoAudio, ListsDescriptionsAndRuns) {
    SoundTrack t;
    t.descriptions = {SoundV1("in24", 6, 16, 48000u << 16, Cat({Wave(1), Chan(0x007C0006, 0)})),
                      SoundV1("mp4a", 2, 16, 44100u << 16)};
    t.stts = {{150, 1}};
    t.chunks = {1000, 2000};
    t.duration = 150;
    TempFile file(MovieFile(Moov({SoundTrak(t)}, {}, 1000, 150)));
    ToolJson r = RunMoovexInfoJson({"--audio-runs", file.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.json["contractViolations"].Size(), 0u);
    const Json& audio = r.json["movie"]["tracks"][0]["audio"];
    EXPECT_EQ(audio.Keys(), (std::vector<std::string>{"descriptions", "chunkMap", "runs"}));
    EXPECT_EQ(audio["descriptions"].Dump(),
              "[{\"sampleRate\":48000,\"channels\":6,\"bitsPerSample\":24,\"format\":\"42ni\",\"dataFormat\":"
              "\"in24\",\"pcm\":true,\"channelMap\":[1,2,3,4,0,5],\"extensions\":[{\"type\":\"wave\",\"size\":30},"
              "{\"type\":\"frma\",\"container\":\"wave\",\"size\":4},{\"type\":\"enda\",\"container\":\"wave\","
              "\"size\":2},{\"type\":\"chan\",\"size\":16}],\"codec\":{\"codecName\":\"PCM\"}},"
              "{\"sampleRate\":44100,\"channels\":2,\"bitsPerSample\":16,\"format\":\"mp4a\",\"dataFormat\":"
              "\"mp4a\",\"pcm\":false,\"channelMap\":null,\"extensions\":[],"
              "\"codec\":{\"codecString\":\"mp4a\",\"codecName\":\"AAC\"}}]");
    EXPECT_EQ(audio["chunkMap"].AsString(), "kSuccess");
    EXPECT_EQ(audio["runs"].Dump(),
              "[{\"key\":0,\"count\":100,\"offset\":1000},{\"key\":100,\"count\":50,\"offset\":2000}]");

    // Without --audio-runs there are no runs; a refused map names its result.
    EXPECT_FALSE(MoovexInfoJson({file.Path()})["movie"]["tracks"][0]["audio"].Has("runs"));
    t.edits = {{50, 0}, {50, 50}};
    TempFile edited(MovieFile(Moov({SoundTrak(t)}, {}, 1000, 150)));
    const Json refused = MoovexInfoJson({"--audio-runs", edited.Path()})["movie"]["tracks"][0]["audio"];
    EXPECT_EQ(refused["chunkMap"].AsString(), "kUnsupportedEditListError");
    EXPECT_EQ(refused["runs"].Size(), 0u);
}
