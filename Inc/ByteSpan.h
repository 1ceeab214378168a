// SPDX-License-Identifier: Apache-2.0
// The one way moovex reads the moov bytes: a bounded, read-only view with
// big-endian field reads. A read that does not lie wholly inside the view
// yields std::nullopt (or the caller's default), never a pointer outside it.
// Every atom walk and every track operation reads through this header.
#pragma once

#include <cstdint>
#include <optional>

namespace QT {

class ByteSpan {
public:
    // Big-endian loads for callers that have already proved the bytes are
    // there (the checked reads below, and AtomTable's entries).
    static uint16_t LoadU16(const uint8_t* p) noexcept { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
    static uint32_t LoadU32(const uint8_t* p) noexcept {
        return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
               (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
    }
    static uint64_t LoadU64(const uint8_t* p) noexcept {
        return (static_cast<uint64_t>(LoadU32(p)) << 32) | LoadU32(p + 4);
    }

    constexpr ByteSpan() noexcept = default;
    constexpr ByteSpan(const uint8_t* inData, uint64_t inSize) noexcept : mData(inData), mSize(inData ? inSize : 0) {}

    const uint8_t* Data() const noexcept { return mData; }
    uint64_t Size() const noexcept { return mSize; }
    bool Empty() const noexcept { return mSize == 0; }

    // True when the inLength bytes from inOffset lie inside the view.
    bool Has(uint64_t inOffset, uint64_t inLength) const noexcept {
        return inOffset <= mSize && inLength <= mSize - inOffset;
    }

    [[nodiscard]] std::optional<uint8_t> U8(uint64_t inOffset) const noexcept {
        if (!Has(inOffset, 1)) return std::nullopt;
        return mData[inOffset];
    }
    [[nodiscard]] std::optional<uint16_t> U16(uint64_t inOffset) const noexcept {
        if (!Has(inOffset, 2)) return std::nullopt;
        return LoadU16(mData + inOffset);
    }
    [[nodiscard]] std::optional<uint32_t> U32(uint64_t inOffset) const noexcept {
        if (!Has(inOffset, 4)) return std::nullopt;
        return LoadU32(mData + inOffset);
    }
    [[nodiscard]] std::optional<uint64_t> U64(uint64_t inOffset) const noexcept {
        if (!Has(inOffset, 8)) return std::nullopt;
        return LoadU64(mData + inOffset);
    }
    [[nodiscard]] std::optional<int16_t> I16(uint64_t inOffset) const noexcept {
        auto v = U16(inOffset);
        if (!v) return std::nullopt;
        return static_cast<int16_t>(*v);
    }
    [[nodiscard]] std::optional<int32_t> I32(uint64_t inOffset) const noexcept {
        auto v = U32(inOffset);
        if (!v) return std::nullopt;
        return static_cast<int32_t>(*v);
    }

    // Reads with a default for bytes that are not there.
    uint8_t U8Or(uint64_t inOffset, uint8_t inDefault) const noexcept { return U8(inOffset).value_or(inDefault); }
    uint16_t U16Or(uint64_t inOffset, uint16_t inDefault) const noexcept { return U16(inOffset).value_or(inDefault); }
    uint32_t U32Or(uint64_t inOffset, uint32_t inDefault) const noexcept { return U32(inOffset).value_or(inDefault); }
    uint64_t U64Or(uint64_t inOffset, uint64_t inDefault) const noexcept { return U64(inOffset).value_or(inDefault); }
    int16_t I16Or(uint64_t inOffset, int16_t inDefault) const noexcept { return I16(inOffset).value_or(inDefault); }
    int32_t I32Or(uint64_t inOffset, int32_t inDefault) const noexcept { return I32(inOffset).value_or(inDefault); }

    // The part of the view from inOffset, at most inLength bytes long (cut at
    // the view's end; empty when inOffset lies past it).
    ByteSpan Sub(uint64_t inOffset, uint64_t inLength = UINT64_MAX) const noexcept {
        if (inOffset > mSize) return ByteSpan();
        uint64_t left = mSize - inOffset;
        return ByteSpan(mData + inOffset, inLength < left ? inLength : left);
    }

    // Position of a pointer inside the view (its end included), or nullopt
    // for a pointer outside it.
    std::optional<uint64_t> OffsetOf(const uint8_t* inPointer) const noexcept {
        if (!inPointer || !mData) return std::nullopt;
        auto p = reinterpret_cast<uintptr_t>(inPointer);
        auto b = reinterpret_cast<uintptr_t>(mData);
        if (p < b || p - b > mSize) return std::nullopt;
        return static_cast<uint64_t>(p - b);
    }

    // Address of byte inOffset, or null when it lies past the view's end.
    const uint8_t* PointerAt(uint64_t inOffset) const noexcept {
        return (mData && inOffset <= mSize) ? mData + inOffset : nullptr;
    }

    // The view from inPointer to the view's end; empty for a pointer outside.
    ByteSpan From(const uint8_t* inPointer) const noexcept {
        auto off = OffsetOf(inPointer);
        return off ? Sub(*off) : ByteSpan();
    }

private:
    const uint8_t* mData = nullptr;
    uint64_t mSize = 0;
};

// The header of an atom at inOffset of a view: its type, the length it
// declares and the header's own size, which is where its payload (for a
// container, its first child) begins. The length is the 32-bit size, or,
// when that is 1, the 64-bit size that follows the type: the form meant for
// atoms of 4 GiB and more, which a writer may use for any atom. A length of
// 0 (the atom runs to the end of what holds it) is handed on as 0: what it
// means is the walk's to say, as are lengths shorter than the header.
// Nothing when the header does not lie wholly inside the view.
struct AtomHeader {
    uint32_t type = 0;
    uint64_t length = 0;
    uint32_t headerSize = 8;  // 16 for the 64-bit form
};

inline std::optional<AtomHeader> ReadAtomHeader(ByteSpan inBytes, uint64_t inOffset) noexcept {
    auto size = inBytes.U32(inOffset);
    auto type = inBytes.U32(inOffset + 4);
    if (!size || !type) return std::nullopt;
    AtomHeader h{*type, *size, 8};
    if (*size == 1) {
        auto large = inBytes.U64(inOffset + 8);
        if (!large) return std::nullopt;
        h.length = *large;
        h.headerSize = 16;
    }
    return h;
}

// Where the payload of the atom whose bytes start the view begins: 8, or 16
// for an atom in the 64-bit form.
inline uint32_t AtomHeaderSize(ByteSpan inAtom) noexcept { return inAtom.U32Or(0, 0) == 1 ? 16 : 8; }

// The atom's bytes seen in the 8-byte header form: for an atom in the 64-bit
// form the view starts 8 bytes in, so payload byte k lies at offset 8 + k in
// either form and the layouts that count a leaf atom's fields from its size
// field hold for both. Bytes 0..7 of such a view are the 64-bit length, not
// a size and a type.
inline ByteSpan FieldsOf(ByteSpan inAtom) noexcept { return inAtom.Sub(AtomHeaderSize(inAtom) - 8); }

// An atom inside the moov bytes, seen from its first byte (the size field):
// the view reaches from there to the end of the moov bytes, so field reads at
// atom byte offsets never pass that end even where an atom's declared size
// is short. Body() is the atom as declared, cut at the end of the moov bytes.
// An atom in the 64-bit form is seen from 8 bytes in (FieldsOf), with the
// size it would have in the 8-byte form, so its fields lie where the 8-byte
// form has them.
class AtomView {
public:
    AtomView() noexcept = default;
    AtomView(ByteSpan inMoov, const uint8_t* inFirstByte) noexcept : mBytes(inMoov.From(inFirstByte)) {
        mType = mBytes.U32Or(4, 0);
        mDeclaredSize = mBytes.U32Or(0, 0);
        if (mDeclaredSize != 1) return;
        const uint64_t length = mBytes.U64Or(8, 0);
        if (length < 16) return;  // malformed: read as an atom of 1 byte, which holds no field
        mBytes = mBytes.Sub(8);
        mDeclaredSize = length - 8 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length - 8);
    }

    bool Present() const noexcept { return mBytes.Size() >= 8; }
    const ByteSpan& Bytes() const noexcept { return mBytes; }
    // Declared size (bytes 0..3, or the 64-bit length less 8); 0 when absent.
    uint32_t DeclaredSize() const noexcept { return mDeclaredSize; }
    uint32_t Type() const noexcept { return mType; }
    ByteSpan Body() const noexcept { return mBytes.Sub(0, DeclaredSize()); }

private:
    ByteSpan mBytes;
    uint32_t mType = 0;
    uint32_t mDeclaredSize = 0;
};

// A table of fixed-size entries inside an atom: an entry count at
// inCountOffset and entries from inFirstEntry. The usable count is the
// declared count cut to the entries that lie wholly inside the atom's
// declared size (itself cut at the end of the moov bytes), so a count that
// overruns its atom never leads a walk outside it.
class AtomTable {
public:
    AtomTable() noexcept = default;
    AtomTable(const AtomView& inAtom, uint64_t inCountOffset, uint64_t inFirstEntry, uint32_t inEntrySize) noexcept
        : mEntrySize(inEntrySize) {
        ByteSpan body = inAtom.Body();
        mDeclaredCount = body.U32Or(inCountOffset, 0);
        mEntries = body.Sub(inFirstEntry);
        // An entry holds at least one 32-bit value; a smaller entry size
        // gives no usable entries.
        uint64_t fit = inEntrySize >= 4 ? mEntries.Size() / inEntrySize : 0;
        mCount = static_cast<uint32_t>(mDeclaredCount < fit ? mDeclaredCount : fit);
        mEntriesData = mEntries.Data();
    }

    uint32_t DeclaredCount() const noexcept { return mDeclaredCount; }
    uint32_t Count() const noexcept { return mCount; }
    // Field inField (a 32-bit value at that byte of the entry) of entry inIndex;
    // 0 for an entry past Count() or a field that does not fit in an entry.
    // The index check suffices: Count() entries lie inside the view by
    // construction. Walks call these once per sample, so they stay cheap.
    uint32_t U32(uint64_t inIndex, uint32_t inField = 0) const noexcept {
        if (inIndex >= mCount || inField > mEntrySize - 4) return 0;  // entries are >= 4 bytes when mCount > 0
        return ByteSpan::LoadU32(mEntriesData + inIndex * mEntrySize + inField);
    }
    uint64_t U64(uint64_t inIndex, uint32_t inField = 0) const noexcept {
        if (inIndex >= mCount || mEntrySize < 8 || inField > mEntrySize - 8) return 0;
        return ByteSpan::LoadU64(mEntriesData + inIndex * mEntrySize + inField);
    }
    const ByteSpan& Entries() const noexcept { return mEntries; }

private:
    ByteSpan mEntries;
    const uint8_t* mEntriesData = nullptr;
    uint32_t mEntrySize = 0;
    uint32_t mDeclaredCount = 0;
    uint32_t mCount = 0;
};

}  // namespace QT
