// SPDX-License-Identifier: Apache-2.0
// Builds the bytes of movie files for tests, so that each test shows the
// structure it tests. Sizes are computed; a wrong size is written only when
// asked for explicitly.
//
//   Bytes moov = Atom("moov", Cat({Mvhd(600, 1200), Atom("trak", ...)}));
//   Bytes bad  = AtomWithSize(5, "free", {});          // a lying size
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

// A big-endian field writer.
class W {
public:
    W& u8(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    W& u16(uint32_t v) {
        u8(v >> 8);
        return u8(v);
    }
    W& u24(uint32_t v) {
        u8(v >> 16);
        return u16(v);
    }
    W& u32(uint32_t v) {
        u16(v >> 16);
        return u16(v);
    }
    W& u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        return u32(static_cast<uint32_t>(v));
    }
    W& i16(int32_t v) { return u16(static_cast<uint32_t>(v)); }
    W& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    W& fourcc(const char* s) {
        for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(s[i]));
        return *this;
    }
    W& f64(double v);
    W& bytes(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    W& str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    W& zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    operator Bytes() const { return b; }
    Bytes b;
};

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Cat(const std::vector<Bytes>& parts);

// type + payload with the size computed (8 + payload).
Bytes Atom(const char* type, const Bytes& payload = {});
// type + payload with an explicit (possibly lying) 32-bit size field.
Bytes AtomWithSize(uint32_t size, const char* type, const Bytes& payload = {});
// A 64-bit-size atom: size field 1, type, 64-bit size (computed unless given).
Bytes Atom64(const char* type, const Bytes& payload, uint64_t largeSize = 0, bool explicitSize = false);
// A full atom: version byte, 24-bit flags, then payload.
Bytes FullAtom(const char* type, uint8_t version, uint32_t flags, const Bytes& payload = {});

// ---- Movie building blocks (version-0 layouts)

// mvhd of 108 bytes: time scale at +20, duration at +24, poster time at +88.
Bytes Mvhd(uint32_t timeScale, uint32_t duration, uint32_t posterTime = 0);
// tkhd of 92 bytes; width/height in whole pixels (16.16 written).
Bytes Tkhd(uint32_t duration, int32_t width = 0, int32_t height = 0, uint32_t flags = 0xF, uint32_t trackId = 1);
Bytes Mdhd(int32_t timeScale, uint32_t duration);
Bytes Hdlr(const char* subtype, const char* componentType = "mhlr");
struct EditEntry {
    uint32_t segmentDuration;
    uint32_t mediaTime;
    uint32_t rate = 0x00010000;
};
Bytes Edts(const std::vector<EditEntry>& edits);

// ---- Version-1 layouts: 64-bit times, durations and edit fields

// mvhd of 120 bytes: time scale at +28, duration (64) at +32, poster time at +100.
Bytes MvhdV1(uint32_t timeScale, uint64_t duration, uint32_t posterTime = 0);
// tkhd of 104 bytes: track id at payload +20, duration (64) at +28.
Bytes TkhdV1(uint64_t duration, int32_t width = 0, int32_t height = 0, uint32_t flags = 0xF, uint32_t trackId = 1);
Bytes MdhdV1(int32_t timeScale, uint64_t duration);
struct EditEntryV1 {
    uint64_t segmentDuration;
    int64_t mediaTime;
    uint32_t rate = 0x00010000;
};
// An elst of version 1 (20-byte entries) in an edts.
Bytes EdtsV1(const std::vector<EditEntryV1>& edits);
struct SttsEntry {
    uint32_t count;
    uint32_t duration;
};
Bytes Stts(const std::vector<SttsEntry>& entries);
struct StscEntry {
    uint32_t firstChunk;
    uint32_t samplesPerChunk;
    uint32_t descriptionIndex = 1;
};
Bytes Stsc(const std::vector<StscEntry>& entries);
// stsz with a common size (and sampleCount), or with sizes listed (common 0).
Bytes StszCommon(uint32_t size, uint32_t sampleCount);
Bytes StszList(const std::vector<uint32_t>& sizes);
Bytes Stco(const std::vector<uint32_t>& offsets);
Bytes Co64(const std::vector<uint64_t>& offsets);
Bytes Stss(const std::vector<uint32_t>& syncSamples);
struct CttsEntry {
    int32_t count;
    int32_t offset;
};
Bytes Ctts(const std::vector<CttsEntry>& entries);
Bytes Sdtp(const Bytes& flags);
// stsd with the given descriptions (each a complete entry, size field included).
Bytes Stsd(const std::vector<Bytes>& descriptions);
// dinf with one dref entry of the given type and flags.
Bytes Dinf(const char* refType = "alis", uint32_t flags = 1);
// A udta with the given items (type, payload).
struct UserItem {
    std::string type;
    Bytes payload;
};
Bytes Udta(const std::vector<UserItem>& items, bool closingZero = false);

// A minimal 86-byte video sample description (no extensions appended here).
Bytes VideoDescription(const char* format = "avc1", int32_t width = 320, int32_t height = 240,
                       const Bytes& extensions = {});
// A version-0 sound description of 36 bytes (plus extensions).
Bytes SoundDescription(const char* format = "twos", int16_t channels = 2, int16_t sampleSize = 16,
                       uint32_t rate1616 = 48000u << 16, const Bytes& extensions = {});

// A complete trak, built from parts that tests vary. Every part is the bytes
// of one atom; empty parts are left out.
struct TrackParts {
    Bytes tkhd = Tkhd(1200, 320, 240);
    Bytes tapt;
    Bytes edts;
    Bytes tref;  // between edts and mdia
    Bytes mdhd = Mdhd(600, 1200);
    Bytes hdlr = Hdlr("vide");
    Bytes mediaHeader = FullAtom("vmhd", 0, 1, W().zeros(8));
    Bytes beforeDinf;  // the optional atom between the media header and dinf
    Bytes dinf = Dinf();
    // Sample table children, in order.
    std::vector<Bytes> stbl = {Stsd({VideoDescription()}), Stts({{2, 600}}), Stsc({{1, 1}}), StszCommon(100, 2),
                               Stco({1000, 2000})};
    Bytes afterStbl;  // atoms after stbl inside trak (udta, say)
};
Bytes Trak(const TrackParts& parts);

// moov = mvhd + traks (+ movie udta).
Bytes Moov(const std::vector<Bytes>& traks, const Bytes& movieUdta = {}, uint32_t timeScale = 600,
           uint32_t duration = 1200);

// ---- Movie fragments

struct TrexDefaults {
    uint32_t trackId = 1;
    uint32_t descriptionIndex = 1;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
};
Bytes Trex(const TrexDefaults& defaults);
// mvex with an mehd (when fragmentDuration is not 0) and one trex per entry.
Bytes Mvex(const std::vector<TrexDefaults>& trex, uint64_t fragmentDuration = 0);

// tfhd: each optional field is written when its flag is set (0x01 base data
// offset, 0x02 description index, 0x08 duration, 0x10 size, 0x20 flags).
struct TfhdFields {
    uint32_t trackId = 1;
    uint32_t flags = 0;
    uint64_t baseDataOffset = 0;
    uint32_t descriptionIndex = 1;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t sampleFlags = 0;
};
Bytes Tfhd(const TfhdFields& fields);
Bytes Tfdt(uint64_t decodeTime, uint8_t version = 1);
// trun: the per-sample fields present are those of `flags` (0x100 duration,
// 0x200 size, 0x400 flags, 0x800 composition offset); each entry gives them
// in that order. count is the number of entries unless given.
struct TrunSample {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    int32_t compositionOffset = 0;
};
struct TrunFields {
    uint32_t flags = 0;
    uint8_t version = 0;
    int32_t dataOffset = 0;         // written with 0x01
    uint32_t firstSampleFlags = 0;  // written with 0x04
    std::vector<TrunSample> samples;
    int64_t count = -1;  // declared count; -1: samples.size()
};
Bytes Trun(const TrunFields& fields);
Bytes Traf(const std::vector<Bytes>& children);
// moof = mfhd (sequence number) + the trafs.
Bytes Moof(uint32_t sequence, const std::vector<Bytes>& trafs);

// A file: ftyp + moov, or any sequence of top-level atoms.
Bytes MovieFile(const Bytes& moov);

}  // namespace fixture
