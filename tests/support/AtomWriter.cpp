// SPDX-License-Identifier: Apache-2.0
#include "AtomWriter.h"

#include <cstring>

namespace fixture {

// The bit pattern goes through memcpy, which is defined where a pointer cast would break aliasing
// rules; u64 then writes it like any other integer. 1.0 goes out as 0x3FF0000000000000.
W& W::f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return u64(bits);
}

// The explicit vector picks the other overload; passing the list on as it is would make this
// function call itself without end.
Bytes Cat(std::initializer_list<Bytes> parts) { return Cat(std::vector<Bytes>(parts)); }

// An empty part adds no bytes, so Trak can pass optional atoms that are not set and they leave no
// trace.
Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The size goes out as given and is not compared with the payload, so a test can build an atom
// that claims more or less than it holds.
Bytes AtomWithSize(uint32_t size, const char* type, const Bytes& payload) {
    return W().u32(size).fourcc(type).bytes(payload);
}

// The size counts its own four bytes and the four of the type: a 4-byte payload makes a 12-byte
// atom.
Bytes Atom(const char* type, const Bytes& payload) {
    return AtomWithSize(static_cast<uint32_t>(8 + payload.size()), type, payload);
}

// A 32-bit size of 1 announces that the real size follows the type as 64 bits, which makes the
// header 16 bytes: a 4-byte payload gives 20. largeSize counts only when explicitSize is set, and
// is then written unchecked.
Bytes Atom64(const char* type, const Bytes& payload, uint64_t largeSize, bool explicitSize) {
    uint64_t size = explicitSize ? largeSize : 16 + payload.size();
    return W().u32(1).fourcc(type).u64(size).bytes(payload);
}

// Version and flags share the first four payload bytes, so an atom with nothing after them is 12
// bytes long.
Bytes FullAtom(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    return Atom(type, W().u8(version).u24(flags).bytes(payload));
}

// The offsets noted here count from the start of the atom, header included: 8 header + 4 version
// and flags + 8 for the two dates = 20 for the time scale. Those in Tkhd count from after the
// 8-byte header.
Bytes Mvhd(uint32_t timeScale, uint32_t duration, uint32_t posterTime) {
    W w;
    w.u32(0).u32(0);                          // creation, modification
    w.u32(timeScale).u32(duration);           // +20, +24
    w.u32(0x00010000).u16(0x0100).zeros(10);  // rate, volume, reserved
    w.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);  // matrix
    w.u32(0).u32(0).u32(posterTime);  // preview time, preview duration, poster time (+88)
    w.u32(0).u32(0).u32(0).u32(2);    // selection time/duration, current time, next track id
    return FullAtom("mvhd", 0, 0, w);
}

Bytes Tkhd(uint32_t duration, int32_t width, int32_t height, uint32_t flags, uint32_t trackId) {
    W w;
    w.u32(0).u32(0).u32(trackId).u32(0);     // creation, modification, track id, reserved
    w.u32(duration);                         // payload +20
    w.zeros(8).u16(0).u16(0).u16(0).u16(0);  // reserved, layer, alternate group, volume, reserved
    w.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);  // +40..75
    // Width and height are 16.16 fixed point: 64 becomes 0x00400000. The cast comes before the
    // shift so that a negative value wraps instead of being shifted as a signed number.
    w.u32(static_cast<uint32_t>(width) << 16).u32(static_cast<uint32_t>(height) << 16);           // +76, +80
    return FullAtom("tkhd", 0, flags, w);
}

Bytes Mdhd(int32_t timeScale, uint32_t duration) {
    return FullAtom("mdhd", 0, 0, W().u32(0).u32(0).i32(timeScale).u32(duration).u16(0).u16(0));
}

// The file holds the component type before the subtype, the reverse of the argument order. The
// last byte is an empty name, valid both as a length byte and as a C string.
Bytes Hdlr(const char* subtype, const char* componentType) {
    return FullAtom("hdlr", 0, 0, W().fourcc(componentType).fourcc(subtype).zeros(12).u8(0));
}

Bytes Edts(const std::vector<EditEntry>& edits) {
    W w;
    w.u32(static_cast<uint32_t>(edits.size()));
    for (const EditEntry& e : edits) w.u32(e.segmentDuration).u32(e.mediaTime).u32(e.rate);
    return Atom("edts", FullAtom("elst", 0, 0, w));
}

// Version 1 widens the dates and the duration to 64 bits but leaves the time scale at 32, so each
// field from the time scale on sits further in than in Mvhd.
Bytes MvhdV1(uint32_t timeScale, uint64_t duration, uint32_t posterTime) {
    W w;
    w.u64(0).u64(0);                          // creation, modification
    w.u32(timeScale).u64(duration);           // +28, +32
    w.u32(0x00010000).u16(0x0100).zeros(10);  // rate, volume, reserved
    w.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);  // matrix
    w.u32(0).u32(0).u32(posterTime);  // preview time, preview duration, poster time (+100)
    w.u32(0).u32(0).u32(0).u32(2);    // selection time/duration, current time, next track id
    return FullAtom("mvhd", 1, 0, w);
}

Bytes TkhdV1(uint64_t duration, int32_t width, int32_t height, uint32_t flags, uint32_t trackId) {
    W w;
    w.u64(0).u64(0).u32(trackId).u32(0);     // creation, modification, track id, reserved
    w.u64(duration);                         // payload +28
    w.zeros(8).u16(0).u16(0).u16(0).u16(0);  // reserved, layer, alternate group, volume, reserved
    w.u32(0x00010000).u32(0).u32(0).u32(0).u32(0x00010000).u32(0).u32(0).u32(0).u32(0x40000000);  // +52..87
    w.u32(static_cast<uint32_t>(width) << 16).u32(static_cast<uint32_t>(height) << 16);           // +88, +92
    return FullAtom("tkhd", 1, flags, w);
}

Bytes MdhdV1(int32_t timeScale, uint64_t duration) {
    return FullAtom("mdhd", 1, 0, W().u64(0).u64(0).i32(timeScale).u64(duration).u16(0).u16(0));
}

Bytes EdtsV1(const std::vector<EditEntryV1>& edits) {
    W w;
    w.u32(static_cast<uint32_t>(edits.size()));
    // The cast keeps the bits of a negative media time: -1, which marks an empty edit, goes out as
    // eight 0xFF bytes.
    for (const EditEntryV1& e : edits) w.u64(e.segmentDuration).u64(static_cast<uint64_t>(e.mediaTime)).u32(e.rate);
    return Atom("edts", FullAtom("elst", 1, 0, w));
}

Bytes Stts(const std::vector<SttsEntry>& entries) {
    W w;
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const SttsEntry& e : entries) w.u32(e.count).u32(e.duration);
    return FullAtom("stts", 0, 0, w);
}

Bytes Stsc(const std::vector<StscEntry>& entries) {
    W w;
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const StscEntry& e : entries) w.u32(e.firstChunk).u32(e.samplesPerChunk).u32(e.descriptionIndex);
    return FullAtom("stsc", 0, 0, w);
}

// A size other than 0 applies to each sample, so no table follows the count.
Bytes StszCommon(uint32_t size, uint32_t sampleCount) { return FullAtom("stsz", 0, 0, W().u32(size).u32(sampleCount)); }

Bytes StszList(const std::vector<uint32_t>& sizes) {
    W w;
    // The leading 0 says that sizes differ and a table with one entry per sample follows.
    w.u32(0).u32(static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) w.u32(s);
    return FullAtom("stsz", 0, 0, w);
}

// Offsets are positions from the start of the file, not from any atom, so the caller has to know
// where the sample data will lie.
Bytes Stco(const std::vector<uint32_t>& offsets) {
    W w;
    w.u32(static_cast<uint32_t>(offsets.size()));
    for (uint32_t o : offsets) w.u32(o);
    return FullAtom("stco", 0, 0, w);
}

Bytes Co64(const std::vector<uint64_t>& offsets) {
    W w;
    w.u32(static_cast<uint32_t>(offsets.size()));
    for (uint64_t o : offsets) w.u64(o);
    return FullAtom("co64", 0, 0, w);
}

Bytes Stss(const std::vector<uint32_t>& syncSamples) {
    W w;
    w.u32(static_cast<uint32_t>(syncSamples.size()));
    for (uint32_t s : syncSamples) w.u32(s);
    return FullAtom("stss", 0, 0, w);
}

Bytes Ctts(const std::vector<CttsEntry>& entries) {
    W w;
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const CttsEntry& e : entries) w.i32(e.count).i32(e.offset);
    return FullAtom("ctts", 0, 0, w);
}

// This table carries no count of its own: it is one byte per sample, and a reader takes the number
// from the sample sizes.
Bytes Sdtp(const Bytes& flags) { return FullAtom("sdtp", 0, 0, flags); }

Bytes Stsd(const std::vector<Bytes>& descriptions) {
    W w;
    w.u32(static_cast<uint32_t>(descriptions.size()));
    for (const Bytes& d : descriptions) w.bytes(d);
    return FullAtom("stsd", 0, 0, w);
}

Bytes Dinf(const char* refType, uint32_t flags) {
    Bytes entry = FullAtom(refType, 0, flags);
    return Atom("dinf", FullAtom("dref", 0, 0, W().u32(1).bytes(entry)));
}

// The optional closing zero is a bare 32-bit word, not an atom, and is counted in the size of
// udta.
Bytes Udta(const std::vector<UserItem>& items, bool closingZero) {
    W w;
    for (const UserItem& item : items) w.bytes(Atom(item.type.c_str(), item.payload));
    if (closingZero) w.u32(0);
    return Atom("udta", w);
}

Bytes VideoDescription(const char* format, int32_t width, int32_t height, const Bytes& extensions) {
    W w;
    w.fourcc(format).zeros(6).u16(1);   // 4..7 format, 8..13 reserved, 14..15 data reference index
    w.u16(0).u16(0).fourcc("moox");     // 16..23 version, revision, vendor
    w.u32(0).u32(512);                  // 24..31 temporal, spatial quality
    w.i16(width).i16(height);           // 32..35
    w.u32(0x00480000).u32(0x00480000);  // 36..43 resolutions
    w.u32(0).u16(1);                    // 44..49 data size, frame count
    w.u8(0).zeros(31);                  // 50 name length, 51..81 name
    w.u16(24).i16(-1);                  // 82..83 depth, 84..85 color table id
    w.bytes(extensions);
    // The offsets above count from the size field, which w lacks, hence the 4 added. Without
    // extensions w holds 82 bytes and the description is 86 long.
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

// The rate is 16.16 fixed point, so 48000 Hz is passed as 0xBB800000. Without extensions the
// description takes 36 bytes.
Bytes SoundDescription(const char* format, int16_t channels, int16_t sampleSize, uint32_t rate1616,
                       const Bytes& extensions) {
    W w;
    w.fourcc(format).zeros(6).u16(1);  // 4..15
    w.u16(0).u16(0).fourcc("moox");    // 16..23 version 0
    w.i16(channels).i16(sampleSize);   // 24..27
    w.u16(0).u16(0).u32(rate1616);     // 28..35
    w.bytes(extensions);
    return W().u32(static_cast<uint32_t>(4 + w.b.size())).bytes(w);
}

Bytes Trak(const TrackParts& p) {
    Bytes minf = Atom("minf", Cat({p.mediaHeader, p.beforeDinf, p.dinf, Atom("stbl", Cat(p.stbl))}));
    Bytes mdia = Atom("mdia", Cat({p.mdhd, p.hdlr, minf}));
    // afterStbl lands behind mdia as a child of trak, not inside minf.
    return Atom("trak", Cat({p.tkhd, p.tapt, p.edts, p.tref, mdia, p.afterStbl}));
}

Bytes Moov(const std::vector<Bytes>& traks, const Bytes& movieUdta, uint32_t timeScale, uint32_t duration) {
    std::vector<Bytes> children{Mvhd(timeScale, duration)};
    children.insert(children.end(), traks.begin(), traks.end());
    if (!movieUdta.empty()) children.push_back(movieUdta);
    return Atom("moov", Cat(children));
}

Bytes Trex(const TrexDefaults& d) {
    return FullAtom("trex", 0, 0, W().u32(d.trackId).u32(d.descriptionIndex).u32(d.duration).u32(d.size).u32(d.flags));
}

Bytes Mvex(const std::vector<TrexDefaults>& trex, uint64_t fragmentDuration) {
    std::vector<Bytes> children;
    // A fragment duration of 0 leaves mehd out altogether.
    if (fragmentDuration) children.push_back(FullAtom("mehd", 1, 0, W().u64(fragmentDuration)));
    for (const TrexDefaults& d : trex) children.push_back(Trex(d));
    return Atom("mvex", Cat(children));
}

// Each flag tested adds its field, and the order of the tests is the order in the file. Flags 0x12
// give track id, description index and size; bits not tested here are still written in the flags.
Bytes Tfhd(const TfhdFields& f) {
    W w;
    w.u32(f.trackId);
    if (f.flags & 0x01) w.u64(f.baseDataOffset);
    if (f.flags & 0x02) w.u32(f.descriptionIndex);
    if (f.flags & 0x08) w.u32(f.duration);
    if (f.flags & 0x10) w.u32(f.size);
    if (f.flags & 0x20) w.u32(f.sampleFlags);
    return FullAtom("tfhd", 0, f.flags, w);
}

Bytes Tfdt(uint64_t decodeTime, uint8_t version) {
    // Any version but 1 writes the low 32 bits of the time, under the version number given.
    return version == 1 ? FullAtom("tfdt", 1, 0, W().u64(decodeTime))
                        : FullAtom("tfdt", version, 0, W().u32(static_cast<uint32_t>(decodeTime)));
}

Bytes Trun(const TrunFields& f) {
    W w;
    // A negative count stands for the number of samples listed; any other value is written as it
    // is, even if it disagrees with the list.
    w.u32(f.count < 0 ? static_cast<uint32_t>(f.samples.size()) : static_cast<uint32_t>(f.count));
    if (f.flags & 0x01) w.i32(f.dataOffset);
    if (f.flags & 0x04) w.u32(f.firstSampleFlags);
    // The flags choose the columns for all samples alike: 0x300 writes duration and size, 8 bytes
    // per sample, whatever else the entries hold.
    for (const TrunSample& s : f.samples) {
        if (f.flags & 0x100) w.u32(s.duration);
        if (f.flags & 0x200) w.u32(s.size);
        if (f.flags & 0x400) w.u32(s.flags);
        if (f.flags & 0x800) w.i32(s.compositionOffset);
    }
    return FullAtom("trun", f.version, f.flags, w);
}

Bytes Traf(const std::vector<Bytes>& children) { return Atom("traf", Cat(children)); }

Bytes Moof(uint32_t sequence, const std::vector<Bytes>& trafs) {
    std::vector<Bytes> children{FullAtom("mfhd", 0, 0, W().u32(sequence))};
    children.insert(children.end(), trafs.begin(), trafs.end());
    return Atom("moof", Cat(children));
}

// ftyp takes 20 bytes, so moov starts at byte 20. No sample data follows; a test whose chunk
// offsets must fall inside the file pads the result itself.
Bytes MovieFile(const Bytes& moov) { return Cat({Atom("ftyp", W().fourcc("qt  ").u32(0x200).fourcc("qt  ")), moov}); }

}  // namespace fixture
