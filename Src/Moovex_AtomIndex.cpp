// SPDX-License-Identifier: Apache-2.0
// The parser's walks over the moov bytes.
//
// An atom is a big-endian 32-bit size that counts its 8-byte header, a
// four-character type, then its payload. The track walk follows the layout
// that movie files use, in a fixed order, for the atoms it reads:
//
//   moov
//     mvhd ... trak
//                tkhd
//                [tapt: clef prof enof]   (before edts/mdia)
//                [edts: elst]             (before mdia)
//                mdia
//                  mdhd
//                  hdlr
//                  minf
//                    vmhd|smhd|gmhd...    (media information header)
//                    dinf                 (after a data handler hdlr, say)
//                    stbl: stsd stts stss stsc stsz stco co64 sdtp ctts
//                [udta ...]               (after mdia, inside the trak)
//
// Atoms the walk does not read (elng, free, meta, a writer's private atom)
// are stepped over wherever they stand inside trak, mdia and minf: files
// that every player plays carry them between the ones above. An atom it
// reads that stands out of order still ends the walk.
//
// Every bound is B, the end of the moov bytes, except inside stbl (its own
// end), inside tapt (its own end) and where an atom the walk does not read
// is stepped over (the end of the container, which the step never leaves):
// the walk is one cursor moving forward, stepping into an atom or over it.
#include "AtomIndex.h"

#include "EditList.h"
#include "QTTypes.h"

#include <algorithm>

namespace QT {

namespace {

constexpr FourCC kTrak = MakeFourCC("trak");
constexpr FourCC kTkhd = MakeFourCC("tkhd");
constexpr FourCC kEdts = MakeFourCC("edts");
constexpr FourCC kTapt = MakeFourCC("tapt");
constexpr FourCC kMdia = MakeFourCC("mdia");
constexpr FourCC kMdhd = MakeFourCC("mdhd");
constexpr FourCC kHdlr = MakeFourCC("hdlr");
constexpr FourCC kMinf = MakeFourCC("minf");
constexpr FourCC kDinf = MakeFourCC("dinf");
constexpr FourCC kStbl = MakeFourCC("stbl");
constexpr FourCC kUdta = MakeFourCC("udta");
constexpr FourCC kMvhd = MakeFourCC("mvhd");

// An atom header read at a cursor position.
struct Header {
    bool present = false;  // at least 8 bytes remain before B
    bool valid = false;    // size not 0 and end within B
    uint32_t size = 0;     // the 32-bit size field
    uint32_t type = 0;
    uint32_t headerSize = 8;  // 16 in the 64-bit form: where the payload starts
    uint64_t end = 0;         // position + length, in 64 bits: never wraps
};

// The header rule of the walk. A size of 1 is the 64-bit form: the length
// follows the type, the payload starts 16 bytes in, and a length below 16
// (or one that does not fit before B) is malformed. Sizes 2 to 7 are
// accepted as they are: the next atom is then looked for that many bytes
// further on.
Header ReadHeader(ByteSpan inMoov, uint64_t inPos) {
    Header h;
    const std::optional<AtomHeader> atom = ReadAtomHeader(inMoov, inPos);
    if (!inMoov.Has(inPos, 8)) return h;
    h.present = true;
    h.size = *inMoov.U32(inPos);
    h.type = *inMoov.U32(inPos + 4);
    if (h.size == 1 && (!atom || atom->length < 16)) return h;  // no room for, or no sense in, the 64-bit length
    h.headerSize = atom->headerSize;
    h.valid = atom->length != 0 && atom->length <= inMoov.Size() - inPos;
    h.end = h.valid ? inPos + atom->length : inPos + h.size;
    return h;
}

bool IsValidOfType(const Header& inHeader, FourCC inType) { return inHeader.valid && inHeader.type == inType; }

// The children of trak and mdia that the walk reads; the others are stepped
// over. In minf the media information header is whatever first child it
// has, and then every atom up to dinf, and up to stbl after it, is stepped
// over.
bool ReadInTrak(FourCC inType) {
    return inType == kTkhd || inType == kTapt || inType == kEdts || inType == kMdia || inType == kUdta;
}
bool ReadInMdia(FourCC inType) { return inType == kMdhd || inType == kHdlr || inType == kMinf; }

// Moves c over the atoms that lie wholly before inEnd (the container's end)
// and that inRead does not name, so that c stands at the next atom the walk
// reads (or at whatever ends it).
template <class Reads>
void StepOverUnread(ByteSpan inMoov, uint64_t& c, uint64_t inEnd, Reads inRead) {
    for (;;) {
        const Header h = ReadHeader(inMoov, c);
        if (!h.valid || h.end - c < 8 || h.end > inEnd || inRead(h.type)) return;
        c = h.end;
    }
}

// The size ReadUserDataAtom takes for a udta of either form: its payload's
// bytes plus 8, whatever the header's own size.
uint32_t UdtaDeclaredSize(uint64_t inPos, const Header& inHeader) {
    return inHeader.headerSize == 16 ? static_cast<uint32_t>(std::min<uint64_t>(inHeader.end - inPos - 8, UINT32_MAX))
                                     : inHeader.size;
}

class TrackWalk {
public:
    TrackWalk(ByteSpan inMoov, TrackList& ioTracks) : mMoov(inMoov), mTracks(ioTracks) {}

    bool Run() {
        auto trak = FindFirstTrack();
        if (!trak) return false;
        for (;;) {
            bool accepted = false;
            std::optional<uint64_t> next;
            // The trak's own end: its user data lie before it (its header was
            // found valid, so the end lies within B).
            const Header h = ReadHeader(mMoov, *trak);
            if (!WalkTrack(*trak + h.headerSize, h.end, accepted, next)) return false;
            mRecord.trak = At(*trak);
            if (accepted) mTracks.push_back(mRecord);
            if (!next) return accepted;
            // A trak that starts 16 bytes or less before B is not examined.
            if (*next + 16 >= mMoov.Size()) return accepted;
            if (!accepted) return false;
            trak = next;
        }
    }

private:
    const uint8_t* At(uint64_t inPos) const { return mMoov.PointerAt(inPos); }

    std::optional<uint64_t> FindFirstTrack() const {
        uint64_t c = AtomHeaderSize(mMoov);
        for (;;) {
            if (c >= mMoov.Size()) return std::nullopt;
            Header h = ReadHeader(mMoov, c);
            if (!h.valid) return std::nullopt;
            if (h.type == kTrak) return c;
            c = h.end;
        }
    }

    // The track steps for a trak whose payload starts at c. Returns false when
    // the whole walk ends with false (a malformed trak); otherwise reports
    // whether the track was accepted and where the next trak starts.
    bool WalkTrack(uint64_t c, uint64_t inTrakEnd, bool& outAccepted, std::optional<uint64_t>& outNext) {
        mRecord = TrackAtoms();

        StepOverUnread(mMoov, c, inTrakEnd, ReadInTrak);
        Header h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kTkhd)) return false;
        mRecord.tkhd = At(c + h.headerSize);
        c = h.end;

        if (!FindMediaAtom(c)) return false;
        if (!WalkMedia(c)) return false;

        outAccepted = mRecord.stsd && mRecord.stts && mRecord.stsc && mRecord.stsz && (mRecord.stco || mRecord.co64);
        outNext = ScanAfterSampleTable(c, inTrakEnd);
        return true;
    }

    // First scan: tapt children are recorded, an edts leads to the edit list
    // and the second scan; the scan ends at mdia with c at that atom.
    bool FindMediaAtom(uint64_t& c) {
        for (;;) {
            Header h = ReadHeader(mMoov, c);
            if (!h.valid) return false;
            if (h.type == kMdia) return true;
            if (h.type == kEdts) return ReadEditListThenFindMedia(c);
            if (h.type == kTapt) ScanApertureAtoms(c, h.end);
            c = h.end;
        }
    }

    // The elst is the first child of edts that is not stepped over; its type
    // is not examined, so a malformed first child is read as one, and the
    // walk fails on it as on any malformed header. An edts whose children
    // are all stepped over has no edit list.
    //   +0 size, +4 type, +8 version, +9 flags, +12 entry count n,
    //   +16 n entries of (segment duration, media time, media rate): 12
    //   bytes each in version 0, 20 in version 1, whose duration and media
    //   time are 64-bit (EditList.h reads both).
    // An elst in the 64-bit form has these fields 8 bytes further on.
    bool ReadEditListThenFindMedia(uint64_t& c) {
        const Header edts = ReadHeader(mMoov, c);
        const uint64_t first = c + edts.headerSize;
        uint64_t e = first;
        StepOverUnread(mMoov, e, edts.end, [](FourCC inType) { return inType == MakeFourCC("elst"); });
        if (e == first || e < edts.end) {
            const Header elst = ReadHeader(mMoov, e);
            const uint64_t f = e + elst.headerSize - 8;  // the fields, counted as in the 8-byte form
            const auto stored = mMoov.U32(e);
            auto version = mMoov.U8(f + 8);
            auto count = mMoov.U32(f + 12);
            // An elst whose header or count lies beyond B cannot be read: the
            // walk fails, as it does for any malformed header.
            if (!stored || !version || !count) return false;
            const uint64_t declared = (elst.valid && elst.headerSize == 16) ? elst.end - f : uint64_t{*stored};
            if (8ull * *count > declared) return false;
            // The count is bounded only loosely by the declared size, so
            // entries may lie past the atom's end; they must still lie within
            // B, or the walk fails rather than record pointers beyond the moov
            // bytes.
            const uint64_t entrySize = EditEntrySize(*version);
            if (!mMoov.Has(f + 16, entrySize * *count)) return false;
            mRecord.editListVersion = *version;
            mRecord.editList.reserve(*count);
            for (uint64_t i = 0; i < *count; ++i) mRecord.editList.push_back(At(f + 16 + entrySize * i));
        }

        // Second scan, from the elst atom itself: over the rest of edts and
        // whatever follows, to mdia. tapt and edts are passed over here.
        c = e;
        for (;;) {
            Header h = ReadHeader(mMoov, c);
            if (!h.valid) return false;
            if (h.type == kMdia) return true;
            c = h.end;
        }
    }

    // Children of tapt, bounded by tapt's own end z. A malformed child ends
    // this scan only.
    void ScanApertureAtoms(uint64_t inStart, uint64_t z) {
        uint64_t k = inStart + ReadHeader(mMoov, inStart).headerSize;
        while (k <= z && z - k >= 8) {
            const Header h = ReadHeader(mMoov, k);
            if (!h.valid || h.end > z) return;
            if (h.type == MakeFourCC("clef")) mRecord.clef = At(k);
            if (h.type == MakeFourCC("prof")) mRecord.prof = At(k);
            if (h.type == MakeFourCC("enof")) mRecord.enof = At(k);
            k = h.end;
        }
    }

    // mdia: mdhd, hdlr, minf { media header, dinf, stbl }. The record keeps
    // dinf's own first byte wherever it stands, so that its dref is read
    // where it is (mp4-style writers put dinf second, QuickTime-style ones a
    // data handler hdlr first).
    bool WalkMedia(uint64_t& c) {
        const Header mdia = ReadHeader(mMoov, c);
        const uint64_t mdiaEnd = mdia.end;
        c += mdia.headerSize;  // into mdia

        StepOverUnread(mMoov, c, mdiaEnd, ReadInMdia);
        Header h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kMdhd)) return false;
        mRecord.mdhd = At(c + h.headerSize);
        c = h.end;

        StepOverUnread(mMoov, c, mdiaEnd, ReadInMdia);
        h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kHdlr)) return false;
        mRecord.hdlr = At(c + h.headerSize);
        c = h.end;

        StepOverUnread(mMoov, c, mdiaEnd, ReadInMdia);
        h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kMinf)) return false;
        const uint64_t minfEnd = h.end;
        c += h.headerSize;  // into minf; no field records minf

        h = ReadHeader(mMoov, c);  // the media information header, any type
        if (!h.valid) return false;
        mRecord.mediaHeader = At(c);
        c = h.end;

        StepOverUnread(mMoov, c, minfEnd, [](FourCC inType) { return inType == kDinf; });
        h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kDinf)) return false;
        mRecord.dinf = At(c);
        c = h.end;

        StepOverUnread(mMoov, c, minfEnd, [](FourCC inType) { return inType == kStbl; });
        h = ReadHeader(mMoov, c);
        if (!IsValidOfType(h, kStbl)) return false;
        ReadSampleTableChildren(c + h.headerSize, h.end, c);
        return true;
    }

    // Children of stbl up to its end t; a later child of a type replaces an
    // earlier one, and a malformed header ends this loop only. The cursor is
    // left after the last child read (past t when that child overruns it).
    void ReadSampleTableChildren(uint64_t c, uint64_t t, uint64_t& outCursor) {
        while (c < t) {
            Header h = ReadHeader(mMoov, c);
            if (!h.valid) break;
            const uint8_t* atom = At(c);
            c = h.end;
            switch (h.type) {
                case MakeFourCC("stsd"): mRecord.stsd = atom; break;
                case MakeFourCC("stts"): mRecord.stts = atom; break;
                case MakeFourCC("stss"): mRecord.stss = atom; break;
                case MakeFourCC("stsc"): mRecord.stsc = atom; break;
                case MakeFourCC("stco"): mRecord.stco = atom; break;
                case MakeFourCC("co64"): mRecord.co64 = atom; break;
                case MakeFourCC("stsz"): mRecord.stsz = atom; break;
                case MakeFourCC("stz2"):  // compact sizes; an stsz beside it wins
                    if (!mRecord.stsz) mRecord.stsz = atom;
                    break;
                case MakeFourCC("sdtp"): mRecord.sdtp = atom; break;
                case MakeFourCC("ctts"): mRecord.ctts = atom; break;
                default: break;
            }
        }
        outCursor = c;
    }

    // After the sample table: the scan ends at the next trak or at a missing
    // or malformed header. udta atoms that lie inside this trak (up to
    // inTrakEnd) are the track's user data; one past it belongs to the movie
    // (most writers put the movie's udta after the last trak), so it is not
    // the track's.
    std::optional<uint64_t> ScanAfterSampleTable(uint64_t c, uint64_t inTrakEnd) {
        for (;;) {
            Header h = ReadHeader(mMoov, c);
            if (!h.valid) return std::nullopt;
            if (h.type == kTrak) return c;
            if (h.type == kUdta && h.end <= inTrakEnd) ReadUdta(c, h);
            c = h.end;
        }
    }

    void ReadUdta(uint64_t inPos, const Header& inHeader) {
        ReadUserDataAtom(mMoov, inPos + inHeader.headerSize, UdtaDeclaredSize(inPos, inHeader), mRecord.userData);
    }

    ByteSpan mMoov;
    TrackList& mTracks;
    TrackAtoms mRecord;
};

}  // namespace

// The children of moov start after its header, in either form; a child in
// the 64-bit form is stepped over by its 64-bit length.
const uint8_t* FindMovieHeader(ByteSpan inMoov) {
    const uint64_t b = inMoov.Size();
    uint64_t q = AtomHeaderSize(inMoov);
    if (b <= q) return nullptr;
    while (q <= b && b - q >= 8) {
        const Header h = ReadHeader(inMoov, q);
        if (!h.valid) return nullptr;
        if (h.type == kMvhd) return inMoov.PointerAt(q);
        q = h.end;
        if (q >= b) return nullptr;
    }
    return nullptr;
}

bool IndexTracks(ByteSpan inMoov, TrackList& ioTracks) { return TrackWalk(inMoov, ioTracks).Run(); }

// A udta payload is a sequence of items, each a 32-bit size counting its own
// 8-byte header, a type, then size - 8 payload bytes (or, in the 64-bit
// form, a size of 1, the type, a 64-bit length and length - 16 payload
// bytes). Some writers close the list with a 32-bit zero; it ends the list
// either way.
void ReadUserDataAtom(ByteSpan inMoov, uint64_t inPayloadOffset, uint32_t inDeclaredSize, UserDataList& ioList) {
    if (inDeclaredSize <= 8) return;
    uint64_t u = inPayloadOffset + inDeclaredSize - 8;
    if (u > inMoov.Size()) u = inMoov.Size();  // never past B, whatever the caller found
    uint64_t p = inPayloadOffset;
    while (p < u && u - p >= 8) {
        const std::optional<AtomHeader> item = ReadAtomHeader(inMoov.Sub(0, u), p);
        // Sizes 2 to 7, or a 64-bit length below 16, leave no room for the
        // item's own header: like a size of 0 they end the list, so no
        // payload size wraps below zero.
        if (!item || item->length < item->headerSize || item->length > u - p) return;
        ioList.push_back(UserDataEntry{item->type, inMoov.PointerAt(p + item->headerSize),
                                       static_cast<uint32_t>(item->length - item->headerSize)});
        p += item->length;
    }
}

void ReadMovieUserData(ByteSpan inMoov, UserDataList& ioList) {
    const uint64_t b = inMoov.Size();
    uint64_t p = AtomHeaderSize(inMoov);
    while (p < b && b - p >= 8) {
        const Header h = ReadHeader(inMoov, p);
        if (!h.valid) return;
        if (h.type == kUdta) {
            ReadUserDataAtom(inMoov, p + h.headerSize, UdtaDeclaredSize(p, h), ioList);
            return;
        }
        p = h.end;
    }
}

}  // namespace QT
