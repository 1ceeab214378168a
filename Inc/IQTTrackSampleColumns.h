// SPDX-License-Identifier: Apache-2.0
// IQTTrackSampleColumns: a track's per-sample table written straight into
// storage the caller owns, one column per field.
//
// IQTTrackInfo::GetSampleTable fills a list of 40-byte SampleInfo entries.
// A host that keeps the table in its own layout (columns for NumPy or a
// data frame, rows of its own struct, or only the offsets and sizes it
// reads the data with) would convert that list into its layout, a second
// pass over fresh memory as large as the first. This interface writes each
// field of sample i at column.data + i * column.stride instead: one column
// per field (stride = the field's size), rows of a struct of the host's (the
// same data pointer moved to each field, stride = the struct's size), or
// nothing for a field the host does not want (a null column). The entries
// and the result are GetSampleTable's, sample for sample.
//
// Every track object answers it: ask the track with
// QueryInterface(IID_IQTTrackSampleColumns), or hold it through
// QTTrackSampleColumnsRef. Like IQTTrackInfo it is a companion that holds a
// reference to its track and answers IID_IQTTrack and IID_KilnUnknown with
// the track itself; it keeps nothing, and one object may be used from
// several threads at once (each call into its own storage).
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace QT {

// {EF2AED37-5A37-4198-9D37-682E1897D7C4}
inline constexpr Kiln::GUID IID_IQTTrackSampleColumns = {
    0xEF2AED37, 0x5A37, 0x4198, {0x9D, 0x37, 0x68, 0x2E, 0x18, 0x97, 0xD7, 0xC4}};

// FillSampleColumns: the storage holds fewer entries than
// GetSampleCapacity asked for; nothing was written.
inline constexpr int32_t kSampleStorageTooSmallError = static_cast<int32_t>(0xA0800101u);

// Where one field goes: entry i at data + i * stride. A null data pointer
// leaves the field out. The stride is in bytes and may be any value at
// least the field's size (fields are written unaligned, byte for byte).
struct SampleColumn {
    void* data = nullptr;
    size_t stride = 0;
};

// The fields of SampleInfo, each with its C type.
struct SampleColumnTargets {
    SampleColumn offset;            // uint64_t: absolute file offset of the sample's first byte
    SampleColumn size;              // uint32_t: bytes
    SampleColumn decodeTime;        // int64_t
    SampleColumn compositionTime;   // int64_t: decodeTime + composition offset
    SampleColumn duration;          // uint32_t
    SampleColumn descriptionIndex;  // uint32_t: from 0
    SampleColumn isSync;            // uint8_t: 1 for a sync sample, else 0
};

// The per-sample table in columns the library lays out (GetSampleColumnTable):
// one block of memory, the columns one after another from a 2 MiB boundary,
// so that the kernel backs the table with huge pages and only the block's
// last one is partly used. The pointers are
// valid while the table (or a copy of it: copies share the block) lives;
// null for an empty table.
struct SampleColumnTable {
    uint64_t count = 0;
    const uint64_t* offset = nullptr;
    const uint32_t* size = nullptr;
    const int64_t* decodeTime = nullptr;
    const int64_t* compositionTime = nullptr;
    const uint32_t* duration = nullptr;
    const uint32_t* descriptionIndex = nullptr;
    const uint8_t* isSync = nullptr;      // 1 for a sync sample, else 0
    std::shared_ptr<const void> storage;  // the block the columns lie in
};

struct IQTTrackSampleColumns : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackSampleColumns; }

    // The entries FillSampleColumns needs room for: at least the samples it
    // writes, bounded by the bytes of the moov and the fragments (the
    // number it writes is usually this one). kSuccess, or
    // kIncompleteSampleTableError with 0 for a track that GetSampleTable
    // refuses whole (a common size spread over more than 2^22 samples).
    virtual int32_t GetSampleCapacity(uint64_t& outCapacity) = 0;

    // Writes every sample in decoding order into the columns, each of room
    // for inCapacity entries, and sets outCount to the samples written.
    // The result is GetSampleTable's (kSuccess, or
    // kIncompleteSampleTableError with the samples before the gap written),
    // or kSampleStorageTooSmallError when inCapacity is below
    // GetSampleCapacity's answer (nothing written, outCount 0). Entries at
    // and after outCount are left as they were. The part of each column
    // about to be written is advised for huge pages, as the library's own
    // lists are.
    virtual int32_t FillSampleColumns(const SampleColumnTargets& inTargets, uint64_t inCapacity,
                                      uint64_t& outCount) = 0;

    // The whole table in columns of the library's layout (see
    // SampleColumnTable): GetSampleCapacity and FillSampleColumns into
    // memory obtained once for all of them. Same results as
    // FillSampleColumns; on kIncompleteSampleTableError the samples before
    // the gap are given.
    virtual int32_t GetSampleColumnTable(SampleColumnTable& outTable) = 0;

    // A new reference to this interface (count + 1), last as in the other
    // interfaces.
    virtual Kiln::InterfaceRef<IQTTrackSampleColumns, IQTTrackSampleColumns> GetReference() = 0;
};

using QTTrackSampleColumnsRef = Kiln::InterfaceRef<IQTTrackSampleColumns, IQTTrackSampleColumns>;

}  // namespace QT
