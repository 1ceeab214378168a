// SPDX-License-Identifier: Apache-2.0
// The generated file: ftyp, an mdat with a 64-bit size whose payload is a
// hole, then moov. Video: 25 fps at media time scale 12800 (512 per frame),
// movie time scale 1000. Sound: 'sowt' 16-bit stereo at 48000 Hz (or the
// shape's rate), one chunk per video chunk holding the same stretch of time.
#include "MovieGenerator.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Builds a movie file from a shape: the structural atoms are serialized in memory and written at
// explicit positions, while the media bytes are only accounted for. WriteMovie checks the shape,
// draws a size for each frame from the seeded generator, then either hands over to
// WriteFragmentedMovie or lays out the chunks itself. Both go through Writer, whose open and close
// calls must nest like the atoms they produce. Offsets that depend on a size known only later are
// patched, or the moov is written again. Failures are thrown as std::runtime_error, and a finished
// file is summed up in a GeneratedMovie.
constexpr uint32_t kVideoScale = 12800;
constexpr uint32_t kFrameDuration = 512;
constexpr uint32_t kMovieScale = 1000;
// Two channels of two bytes each; it must agree with the channel count and sample width written
// into the 'sowt' description.
constexpr uint32_t kAudioBytesPerFrame = 4;

// An in-place big-endian writer with atoms whose sizes are patched on close.
class Writer {
public:
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v) {
        u8(v >> 16);
        u16(v);
    }
    // Grows the buffer once and then stores by index, which saves three capacity checks for each
    // value in the large tables.
    void u32(uint32_t v) {
        size_t n = b.size();
        b.resize(n + 4);
        b[n] = static_cast<uint8_t>(v >> 24);
        b[n + 1] = static_cast<uint8_t>(v >> 16);
        b[n + 2] = static_cast<uint8_t>(v >> 8);
        b[n + 3] = static_cast<uint8_t>(v);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    // Reads exactly four characters, so shorter codes must be padded with spaces, as in "qt  ".
    void fourcc(const char* s) {
        for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(s[i]));
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    // The identity transform, 36 bytes. The last element is 2.30 fixed point, not 16.16, so its
    // 1.0 is 0x40000000.
    void matrix() {
        u32(0x00010000);
        u32(0);
        u32(0);
        u32(0);
        u32(0x00010000);
        u32(0);
        u32(0);
        u32(0);
        u32(0x40000000);
    }
    // Writes a zero size as a placeholder and returns the atom's index in b. An index stays usable
    // when the vector reallocates, where a pointer would not. Hand it to close once the content is
    // complete.
    size_t open(const char* type) {
        size_t at = b.size();
        u32(0);
        fourcc(type);
        return at;
    }
    // Adds the version byte and the 24-bit flags after the plain header, 12 bytes in all. The
    // returned index is still that of the size field, so close works the same for both kinds.
    size_t openFull(const char* type, uint8_t version = 0, uint32_t flags = 0) {
        size_t at = open(type);
        u8(version);
        u24(flags);
        return at;
    }
    // The size is everything appended since open, header included, so children must be closed
    // before their parent and nothing unrelated may be appended in between. A vmhd has 12 header
    // bytes and 8 of content, which gives 20.
    void close(size_t at) {
        uint32_t size = static_cast<uint32_t>(b.size() - at);
        b[at] = static_cast<uint8_t>(size >> 24);
        b[at + 1] = static_cast<uint8_t>(size >> 16);
        b[at + 2] = static_cast<uint8_t>(size >> 8);
        b[at + 3] = static_cast<uint8_t>(size);
    }
    // Open to callers, who patch counts and offsets in place and read the finished bytes from it.
    std::vector<uint8_t> b;
};

// A linear congruential generator whose unsigned arithmetic wraps at 2^32. The same seed gives the
// same sequence on every platform, so a shape yields the same frame sizes each time.
struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

enum class FrameKind { I, P, B };

// Decoding-order frame kinds for an IPBB... group of `gop` frames.
FrameKind KindOf(uint32_t frame, const MovieShape& s) {
    // The frame's place within its group. With B-frames, places 0 to 6 give I P B B P B B; without
    // them, every place after 0 is a P. The gop must not be 0.
    uint32_t inGop = frame % s.gop;
    if (inGop == 0) return FrameKind::I;
    if (!s.bframes) return FrameKind::P;
    return (inGop % 3 == 1) ? FrameKind::P : FrameKind::B;
}

// Composition offset (in frames) of a frame in decoding order for the IPBB
// pattern: decode I0 P3 B1 B2 P6 B4 B5 ... shown 0 1 2 3 4 5 6, shifted by one
// frame so that no offset is negative.
uint32_t CompositionShiftFrames(FrameKind k) { return k == FrameKind::I ? 1 : k == FrameKind::P ? 3 : 0; }

// Repeats pwrite until all n bytes are out, since one call may write fewer than asked. The
// explicit position leaves the file offset alone and lets callers skip ranges, which become holes.
void WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w <= 0) throw std::runtime_error("write failed");
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
}

void WriteTrackHeader(Writer& w, uint32_t trackId, uint32_t duration, uint32_t width, uint32_t height, bool sound) {
    size_t tkhd = w.openFull("tkhd", 0, 0xF);
    w.u32(0);
    w.u32(0);
    w.u32(trackId);
    w.u32(0);
    w.u32(duration);
    w.zeros(8);
    w.u16(0);
    w.u16(0);
    w.u16(sound ? 0x0100 : 0);
    w.u16(0);
    w.matrix();
    w.u32(width << 16);
    w.u32(height << 16);
    w.close(tkhd);
}

// The duration counts units of the scale given here: 12800 per second for video, the sample rate
// for sound.
void WriteMediaHeader(Writer& w, uint32_t scale, uint32_t duration) {
    size_t mdhd = w.openFull("mdhd");
    w.u32(0);
    w.u32(0);
    w.u32(scale);
    w.u32(duration);
    w.u16(0x55C4);
    w.u16(0);
    w.close(mdhd);
}

void WriteHandler(Writer& w, const char* component, const char* subtype) {
    size_t hdlr = w.openFull("hdlr");
    w.fourcc(component);
    w.fourcc(subtype);
    w.zeros(12);
    w.u8(0);
    w.close(hdlr);
}

// Writes the data handler and then a dref with one entry. Flag 1 on that entry says the media is
// in this same file, so the alis needs no body.
void WriteDataInformation(Writer& w) {
    WriteHandler(w, "dhlr", "alis");
    size_t dinf = w.open("dinf");
    size_t dref = w.openFull("dref");
    w.u32(1);
    size_t alis = w.openFull("alis", 0, 1);
    w.close(alis);
    w.close(dref);
    w.close(dinf);
}

// stsc for `chunks` chunks of `perChunk` video frames each, the last one
// holding `tail` frames when that is not 0; `scale` samples per video frame.
void WriteSampleToChunk(Writer& w, uint32_t chunks, uint32_t perChunk, uint32_t tail, uint32_t scale) {
    // Each entry holds a first chunk, samples per chunk and a description index, and applies until
    // the next entry's first chunk. Ten frames at 4 per chunk make 3 chunks with a tail of 2:
    // entries (1, 4, 1) and (3, 2, 1). Three frames at 10 per chunk make one short chunk, so the
    // single entry must carry the tail: (1, 3, 1).
    size_t stsc = w.openFull("stsc");
    w.u32(tail && chunks > 1 ? 2 : 1);
    w.u32(1);
    w.u32((tail && chunks == 1 ? tail : perChunk) * scale);
    w.u32(1);
    if (tail && chunks > 1) {
        w.u32(chunks);
        w.u32(tail * scale);
        w.u32(1);
    }
    w.close(stsc);
}

// Without co64 the offsets are cut to 32 bits, so the caller must have checked that the media ends
// within that range.
void WriteChunkOffsets(Writer& w, const std::vector<uint64_t>& offsets, bool co64) {
    size_t at = w.openFull(co64 ? "co64" : "stco");
    w.u32(static_cast<uint32_t>(offsets.size()));
    for (uint64_t o : offsets) co64 ? w.u64(o) : w.u32(static_cast<uint32_t>(o));
    w.close(at);
}

}  // namespace

// The fragmented layout: ftyp, moov (empty tables, mvex), then per fragment
// moof (mfhd; traf: tfhd default-base-is-moof with the default duration and
// the non-sync flag, tfdt, trun with data offset, first-sample flags, sizes
// and, with B-frames, composition offsets) and an mdat whose payload is a
// hole.
GeneratedMovie WriteFragmentedMovie(const std::string& path, const MovieShape& shape,
                                    const std::vector<uint32_t>& sizes) {
    // Needs a non-zero fragmentFrames, or the fragment loop would not advance, and one entry in
    // sizes for each frame.
    GeneratedMovie result;
    const uint32_t mediaDuration = shape.frames * kFrameDuration;
    // The product is taken in 64 bits because it passes 32 bits from 8389 frames on. 250 frames
    // are 128000 media units, which gives 10000 movie units.
    const uint32_t movieDuration = static_cast<uint32_t>(uint64_t(mediaDuration) * kMovieScale / kVideoScale);
    constexpr uint32_t kNonSync = 0x00010000;

    Writer w;
    size_t ftyp = w.open("ftyp");
    w.fourcc("iso6");
    w.u32(0);
    w.fourcc("iso6");
    w.close(ftyp);
    size_t moov = w.open("moov");
    size_t mvhd = w.openFull("mvhd");
    w.u32(0);
    w.u32(0);
    w.u32(kMovieScale);
    // The moov itself holds no samples, so its durations are 0; the length of the whole movie goes
    // into mehd.
    w.u32(0);
    w.u32(0x00010000);
    w.u16(0x0100);
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(2);
    w.close(mvhd);
    size_t trak = w.open("trak");
    WriteTrackHeader(w, 1, 0, 1920, 1080, false);
    size_t mdia = w.open("mdia");
    WriteMediaHeader(w, kVideoScale, 0);
    WriteHandler(w, "mhlr", "vide");
    size_t minf = w.open("minf");
    size_t vmhd = w.openFull("vmhd", 0, 1);
    w.zeros(8);
    w.close(vmhd);
    WriteDataInformation(w);
    size_t stbl = w.open("stbl");
    size_t stsd = w.openFull("stsd");
    w.u32(1);
    size_t avc1 = w.open("avc1");
    w.zeros(6);
    w.u16(1);
    w.zeros(16);
    w.u16(1920);
    w.u16(1080);
    w.u32(0x00480000);
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);
    w.zeros(32);
    w.u16(24);
    w.u16(0xFFFF);
    w.close(avc1);
    w.close(stsd);
    // These three have only an entry count after the header. stsz also has a constant size field
    // before its count, so it is written separately.
    for (const char* table : {"stts", "stsc", "stco"}) {
        size_t t = w.openFull(table);
        w.u32(0);
        w.close(t);
    }
    size_t stsz = w.openFull("stsz");
    w.u32(0);
    w.u32(0);
    w.close(stsz);
    w.close(stbl);
    w.close(minf);
    w.close(mdia);
    w.close(trak);
    size_t mvex = w.open("mvex");
    size_t mehd = w.openFull("mehd", 1);
    w.u64(movieDuration);
    w.close(mehd);
    // Defaults for track 1: description 1, 512 units per sample, size 0 and the non-sync flag. The
    // trun supplies the sizes, and the first sample's own flags.
    size_t trex = w.openFull("trex");
    w.u32(1);
    w.u32(1);
    w.u32(kFrameDuration);
    w.u32(0);
    w.u32(kNonSync);
    w.close(trex);
    w.close(mvex);
    w.close(moov);
    result.moovSize = w.b.size() - moov;

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    WriteAll(fd, w.b.data(), w.b.size(), 0);
    uint64_t pos = w.b.size();
    const uint32_t trunFlags = 0x01 | 0x04 | 0x200 | (shape.bframes ? 0x800 : 0);
    // Ten frames at 4 per fragment give frames 0 to 3, 4 to 7 and 8 to 9; the last fragment takes
    // what is left.
    for (uint32_t first = 0; first < shape.frames; first += shape.fragmentFrames) {
        const uint32_t last = std::min(shape.frames, first + shape.fragmentFrames);
        Writer m;
        size_t moof = m.open("moof");
        size_t mfhd = m.openFull("mfhd");
        m.u32(++result.fragments);
        m.close(mfhd);
        size_t traf = m.open("traf");
        size_t tfhd = m.openFull("tfhd", 0, 0x020000);
        m.u32(1);
        m.close(tfhd);
        size_t tfdt = m.openFull("tfdt", 1);
        // The decode time of the fragment's first frame. With 4 frames per fragment the values are
        // 0, 2048 and 4096.
        m.u64(uint64_t(first) * kFrameDuration);
        m.close(tfdt);
        size_t trun = m.openFull("trun", 0, trunFlags);
        m.u32(last - first);
        // Remembers where the data offset goes; its value depends on the finished moof's size.
        const size_t dataOffsetAt = m.b.size();
        m.u32(0);
        m.u32(KindOf(first, shape) == FrameKind::I ? 0 : kNonSync);
        uint64_t bytes = 0;
        for (uint32_t i = first; i < last; ++i) {
            m.u32(sizes[i]);
            if (shape.bframes) m.u32(CompositionShiftFrames(KindOf(i, shape)) * kFrameDuration);
            bytes += sizes[i];
        }
        m.close(trun);
        m.close(traf);
        m.close(moof);
        // Counted from the start of the moof to the first media byte, past the 16-byte mdat
        // header. Two frames without composition offsets make a moof of 100 bytes, so the offset
        // is 116. It must be taken before the mdat header is appended to m.
        const uint32_t dataOffset = static_cast<uint32_t>(m.b.size() + 16);
        for (int k = 0; k < 4; ++k) m.b[dataOffsetAt + k] = static_cast<uint8_t>(dataOffset >> (24 - 8 * k));
        m.u32(1);
        m.fourcc("mdat");
        m.u64(16 + bytes);
        WriteAll(fd, m.b.data(), m.b.size(), static_cast<off_t>(pos));
        // m now holds the moof and the mdat header; adding the payload without writing it leaves
        // the hole and puts the next moof right after it.
        pos += m.b.size() + bytes;
        result.mediaBytes += bytes;
    }
    // The last mdat's payload is a hole too: give the file its full length.
    if (::ftruncate(fd, static_cast<off_t>(pos)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot size " + path);
    }
    ::close(fd);
    result.fileSize = pos;
    return result;
}

GeneratedMovie WriteMovie(const std::string& path, const MovieShape& shape) {
    if (shape.frames == 0 || shape.framesPerChunk == 0 || shape.gop == 0)
        throw std::runtime_error("frames, frames per chunk and gop must be positive");
    // The durations (mdhd, stts) and the sound's sample count (stsz) are
    // 32-bit fields: a shape they cannot count is refused, not wrapped.
    if (uint64_t(shape.frames) * kFrameDuration > UINT32_MAX)
        throw std::runtime_error("more frames than a 32-bit media duration counts at 25 fps");
    // The fragmented layout writes a video track only, so the sound limits do not apply to it.
    if (shape.audio && !shape.fragmentFrames) {
        // A multiple of 25 gives a whole number of sound frames per video frame, 1920 at 48000 Hz.
        // The upper limit comes from the description, which stores the rate in the high 16 bits of
        // a 32-bit field.
        if (shape.audioRate == 0 || shape.audioRate % 25 != 0 || shape.audioRate > 0xFFFF)
            throw std::runtime_error("the sound rate must be a multiple of 25 Hz below 65536");
        if (uint64_t(shape.frames) * (shape.audioRate / 25) > UINT32_MAX)
            throw std::runtime_error("more sound frames than stsz counts: choose a lower sound rate");
    }
    GeneratedMovie result;

    // Frame sizes and the media layout: video chunk, then (optionally) the
    // sound chunk for the same stretch of time.
    Lcg rng{shape.seed};
    std::vector<uint32_t> sizes(shape.frames);
    for (uint32_t i = 0; i < shape.frames; ++i) {
        // Drops the low 8 bits, which repeat with short periods in a generator whose modulus is a
        // power of two.
        uint32_t r = rng.next() >> 8;
        sizes[i] = KindOf(i, shape) == FrameKind::I   ? 30000 + r % 20000
                   : KindOf(i, shape) == FrameKind::P ? 6000 + r % 6000
                                                      : 1500 + r % 3000;
    }
    if (shape.fragmentFrames) return WriteFragmentedMovie(path, shape, sizes);
    const uint32_t audioFramesPerVideoFrame = shape.audioRate / 25;
    // Rounded up so that a partial last chunk counts: 10 frames at 4 per chunk make 3.
    const uint32_t chunks = (shape.frames + shape.framesPerChunk - 1) / shape.framesPerChunk;
    const uint64_t mdatStart = 20 + 16;  // after ftyp and the 16-byte mdat header
    // Without sound audioChunks stays empty, and the loops over it do nothing.
    std::vector<uint64_t> videoChunks(chunks), audioChunks(shape.audio ? chunks : 0);
    uint64_t pos = mdatStart;
    for (uint32_t c = 0; c < chunks; ++c) {
        videoChunks[c] = pos;
        uint32_t first = c * shape.framesPerChunk;
        uint32_t last = std::min(shape.frames, first + shape.framesPerChunk);
        for (uint32_t i = first; i < last; ++i) pos += sizes[i];
        if (shape.audio) {
            audioChunks[c] = pos;
            // Follows the video frames actually in this chunk, so a short last chunk gets equally
            // short sound. Four frames at 48000 Hz take 4 * 1920 * 4 = 30720 bytes.
            pos += uint64_t(last - first) * audioFramesPerVideoFrame * kAudioBytesPerFrame;
        }
    }
    result.mediaBytes = pos - mdatStart;
    // pos is the end of the media, so no chunk offset can be above it. The choice covers both
    // tracks.
    bool co64 = pos > 0xFFFFFFFFull;

    const uint32_t mediaDuration = shape.frames * kFrameDuration;
    const uint32_t movieDuration = static_cast<uint32_t>(uint64_t(mediaDuration) * kMovieScale / kVideoScale);

    // The moov, written with the chunk offsets as they stand. With the moov
    // first, the media moves back by the moov's size: the offsets are
    // shifted and the moov written again (twice more at most, when the shift
    // makes 32-bit offsets too small).
    auto writeMoov = [&](Writer& w) {
        // Only a capacity hint; the vector still grows when the tables need more.
        w.b.reserve(size_t(shape.frames) * (shape.bframes ? 21 : 13) + 4096);
        size_t moov = w.open("moov");
        size_t mvhd = w.openFull("mvhd");
        w.u32(0);
        w.u32(0);
        w.u32(kMovieScale);
        w.u32(movieDuration);
        w.u32(0x00010000);
        w.u16(0x0100);
        w.zeros(10);
        w.matrix();
        w.zeros(24);
        // The next free track ID, above video's 1 and sound's 2; it is 3 without sound too.
        w.u32(3);
        w.close(mvhd);

        // ---- video track
        size_t trak = w.open("trak");
        // Composition offsets show the first frame one frame late, so the edit starts at media
        // time 512 to skip that gap. For 250 frames with B-frames the edit lasts (128000 - 512) *
        // 1000 / 12800 = 9960 movie units.
        uint32_t editMediaTime = shape.bframes ? kFrameDuration : 0;
        WriteTrackHeader(w, 1, movieDuration, 1920, 1080, false);
        if (shape.edit) {
            size_t edts = w.open("edts");
            size_t elst = w.openFull("elst");
            w.u32(1);
            w.u32(static_cast<uint32_t>(uint64_t(mediaDuration - editMediaTime) * kMovieScale / kVideoScale));
            w.u32(editMediaTime);
            w.u32(0x00010000);
            w.close(elst);
            w.close(edts);
        }
        size_t mdia = w.open("mdia");
        WriteMediaHeader(w, kVideoScale, mediaDuration);
        WriteHandler(w, "mhlr", "vide");
        size_t minf = w.open("minf");
        size_t vmhd = w.openFull("vmhd", 0, 1);
        w.zeros(8);
        w.close(vmhd);
        WriteDataInformation(w);
        size_t stbl = w.open("stbl");
        size_t stsd = w.openFull("stsd");
        w.u32(1);
        size_t avc1 = w.open("avc1");
        w.zeros(6);
        w.u16(1);
        w.u16(0);
        w.u16(0);
        w.fourcc("moox");
        w.u32(0);
        w.u32(512);
        w.u16(1920);
        w.u16(1080);
        w.u32(0x00480000);
        w.u32(0x00480000);
        w.u32(0);
        w.u16(1);
        // A length byte, 5 characters and 26 zeros fill the fixed 32-byte name field; a longer
        // name must take its bytes from the zeros.
        w.u8(5);
        w.b.insert(w.b.end(), {'H', '.', '2', '6', '4'});
        w.zeros(26);
        w.u16(24);
        w.u16(0xFFFF);
        w.close(avc1);
        w.close(stsd);

        size_t stts = w.openFull("stts");
        w.u32(1);
        w.u32(shape.frames);
        w.u32(kFrameDuration);
        w.close(stts);

        size_t stss = w.openFull("stss");
        // Rounded up to match the loop below, which writes 1-based sample numbers. 250 frames with
        // a gop of 12 give 21 entries: 1, 13, 25 and on to 241.
        w.u32((shape.frames + shape.gop - 1) / shape.gop);
        for (uint32_t i = 0; i < shape.frames; i += shape.gop) w.u32(i + 1);
        w.close(stss);

        if (shape.bframes) {
            size_t ctts = w.openFull("ctts");
            size_t countAt = w.b.size();
            w.u32(0);
            // Equal neighbouring offsets are merged into runs, and runCount 0 means that no run
            // has begun. Seven frames I P B B P B B give five entries: 1 of 512, 1 of 1536, 2 of
            // 0, 1 of 1536, 2 of 0.
            uint32_t entries = 0, runCount = 0, runOffset = 0;
            for (uint32_t i = 0; i < shape.frames; ++i) {
                uint32_t off = CompositionShiftFrames(KindOf(i, shape)) * kFrameDuration;
                if (runCount && off == runOffset) {
                    ++runCount;
                    continue;
                }
                if (runCount) {
                    w.u32(runCount);
                    w.u32(runOffset);
                    ++entries;
                }
                runCount = 1;
                runOffset = off;
            }
            // The loop writes a run only when the next one begins, so the last is written here. It
            // exists because a shape with 0 frames was refused. The entry count reserved at
            // countAt is then filled in.
            w.u32(runCount);
            w.u32(runOffset);
            ++entries;
            for (int k = 0; k < 4; ++k) w.b[countAt + k] = static_cast<uint8_t>(entries >> (24 - 8 * k));
            w.close(ctts);
        }
        if (shape.sdtp) {
            size_t sdtp = w.openFull("sdtp");
            // sdtp has no count of its own; readers take it from the sample count in stsz, so
            // there must be exactly one byte per frame.
            for (uint32_t i = 0; i < shape.frames; ++i) {
                FrameKind k = KindOf(i, shape);
                w.u8(k == FrameKind::I ? 0x60 : k == FrameKind::P ? 0x40 : 0x08);
            }
            w.close(sdtp);
        }

        // 0 when the last chunk is full, which WriteSampleToChunk takes as no short chunk.
        const uint32_t tail = shape.frames % shape.framesPerChunk;
        WriteSampleToChunk(w, chunks, shape.framesPerChunk, tail, 1);

        size_t stsz = w.openFull("stsz");
        w.u32(0);
        w.u32(shape.frames);
        for (uint32_t s : sizes) w.u32(s);
        w.close(stsz);
        WriteChunkOffsets(w, videoChunks, co64);
        w.close(stbl);
        w.close(minf);
        w.close(mdia);
        w.close(trak);

        // ---- sound track
        if (shape.audio) {
            const uint32_t audioFrames = shape.frames * audioFramesPerVideoFrame;  // checked above
            size_t atrak = w.open("trak");
            WriteTrackHeader(w, 2, movieDuration, 0, 0, true);
            size_t amdia = w.open("mdia");
            WriteMediaHeader(w, shape.audioRate, audioFrames);
            WriteHandler(w, "mhlr", "soun");
            size_t aminf = w.open("minf");
            size_t smhd = w.openFull("smhd");
            w.u32(0);
            w.close(smhd);
            WriteDataInformation(w);
            size_t astbl = w.open("stbl");
            size_t astsd = w.openFull("stsd");
            w.u32(1);
            size_t sowt = w.open("sowt");
            w.zeros(6);
            w.u16(1);
            w.u16(0);
            w.u16(0);
            w.fourcc("moox");
            w.u16(2);
            w.u16(16);
            w.u16(0);
            w.u16(0);
            // 16.16 fixed point; a rate above 65535 would lose its high bits here.
            w.u32(shape.audioRate << 16);
            w.close(sowt);
            w.close(astsd);
            size_t astts = w.openFull("stts");
            // One entry covers the whole track: the media time scale is the sample rate, so each
            // sound frame lasts 1 unit.
            w.u32(1);
            w.u32(audioFrames);
            w.u32(1);
            w.close(astts);
            WriteSampleToChunk(w, chunks, shape.framesPerChunk, tail, audioFramesPerVideoFrame);
            size_t astsz = w.openFull("stsz");
            // A constant size, so no size table follows. The 4 bytes a sound frame really takes
            // come from the channels and sample width in the description.
            w.u32(1);
            w.u32(audioFrames);
            w.close(astsz);
            WriteChunkOffsets(w, audioChunks, co64);
            w.close(astbl);
            w.close(aminf);
            w.close(amdia);
            w.close(atrak);
        }
        w.close(moov);
    };
    Writer w;
    writeMoov(w);
    uint64_t shift = 0;
    // Each pass moves the offsets only by what the moov has grown since the last one, and ends
    // once the size holds. If a moov of 1000000 bytes passes to 64-bit offsets for 1000 chunks, it
    // becomes 1004000, and the second pass adds just 4000. With the moov last, the loop does not
    // run and the offsets stand.
    while (shape.moovFirst && shift != w.b.size()) {
        const uint64_t by = w.b.size() - shift;
        for (uint64_t& o : videoChunks) o += by;
        for (uint64_t& o : audioChunks) o += by;
        shift = w.b.size();
        // Decided again with the media's shifted end. shift does not shrink, so a change to 64-bit
        // offsets is not undone by a later pass.
        co64 = pos + shift > 0xFFFFFFFFull;
        w = Writer();
        writeMoov(w);
    }
    result.usesCo64 = co64;
    result.moovSize = w.b.size();

    // ---- the file
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    Writer head;
    // Must stay 20 bytes long, because mdatStart and through it every chunk offset count on that.
    size_t ftyp = head.open("ftyp");
    head.fourcc("qt  ");
    head.u32(0x200);
    head.fourcc("qt  ");
    head.close(ftyp);
    if (shape.moovFirst) head.b.insert(head.b.end(), w.b.begin(), w.b.end());
    head.u32(1);
    head.fourcc("mdat");
    // The 64-bit size includes the 16 bytes of its own header.
    head.u64(16 + result.mediaBytes);
    WriteAll(fd, head.b.data(), head.b.size(), 0);
    // The media payload stays a hole: its bytes read as zero.
    if (shape.moovFirst) {
        // Nothing is written after the media in this order, so the file has to be extended to its
        // full length here.
        if (::ftruncate(fd, static_cast<off_t>(mdatStart + shift + result.mediaBytes)) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
    } else {
        // Writing the moov beyond the media creates the hole and sets the file's length in one
        // step.
        WriteAll(fd, w.b.data(), w.b.size(), static_cast<off_t>(mdatStart + result.mediaBytes));
    }
    ::close(fd);
    // The same sum holds for both orders, since the moov's place does not change the total.
    result.fileSize = mdatStart + result.mediaBytes + result.moovSize;
    return result;
}

}  // namespace bench
