// SPDX-License-Identifier: Apache-2.0
// The per-sample table as IQTTrackSampleColumns writes it, read back into
// SampleInfo entries so that a test can hold it against GetSampleTable.
#pragma once

#include "IQTTrack.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"

#include <cstdint>
#include <cstring>
#include <vector>

// How the fill is asked to lay the table out.
enum class ColumnShape {
    kColumns,  // one array per field
    kRows,     // rows of a packed 37-byte record, every field unaligned
    kLibrary,  // the library's own column table (GetSampleColumnTable)
};

// Outcome of one FillTable call. capacity stays 0 for kLibrary, which never asks for it, and
// samples can hold entries even when result is an error, so check result first.
struct FilledTable {
    int32_t result = 0;
    uint64_t capacity = 0;
    QT::SampleInfoList samples;
};

// Compares length first, then seven fields pairwise, so order counts and two empty lists are
// equal. A field added to SampleInfo goes unnoticed until it is compared here too.
inline bool SameSamples(const QT::SampleInfoList& inA, const QT::SampleInfoList& inB) {
    if (inA.size() != inB.size()) return false;
    for (size_t i = 0; i < inA.size(); ++i) {
        const QT::SampleInfo& a = inA[i];
        const QT::SampleInfo& b = inB[i];
        if (a.offset != b.offset || a.size != b.size || a.decodeTime != b.decodeTime ||
            a.compositionTime != b.compositionTime || a.duration != b.duration ||
            a.descriptionIndex != b.descriptionIndex || a.isSync != b.isSync)
            return false;
    }
    return true;
}

// Each shape ends in the same SampleInfo list, so one expected table can be held against all
// three. A track without the columns interface gives kNoInterfaceError and no samples.
inline FilledTable FillTable(const QT::QTTrackRef& inTrack, ColumnShape inShape = ColumnShape::kColumns) {
    FilledTable out;
    QT::QTTrackSampleColumnsRef columns(inTrack);
    if (!columns) {
        out.result = QT::kNoInterfaceError;
        return out;
    }
    if (inShape == ColumnShape::kLibrary) {
        QT::SampleColumnTable table;
        out.result = columns->GetSampleColumnTable(table);
        // Copies entries out, so the result does not depend on the local table. The brace order is
        // SampleInfo's, with both times before size, unlike the packed record below.
        for (uint64_t i = 0; i < table.count; ++i)
            out.samples.push_back({table.offset[i], table.decodeTime[i], table.compositionTime[i], table.size[i],
                                   table.duration[i], table.descriptionIndex[i], table.isSync[i] != 0});
        return out;
    }
    out.result = columns->GetSampleCapacity(out.capacity);
    if (out.result != QT::kSuccess) return out;
    const size_t n = static_cast<size_t>(out.capacity);
    std::vector<uint64_t> offsets(n);
    std::vector<uint32_t> sizes(n), durations(n), descriptions(n);
    std::vector<int64_t> decode(n), composition(n);
    std::vector<uint8_t> sync(n);
    constexpr size_t kRow = 8 + 4 + 8 + 8 + 4 + 4 + 1;
    // The spare byte lets row 0 start at byte 1: with n = 2 the rows cover bytes 1 to 74 of 75.
    std::vector<unsigned char> rows(n * kRow + 1);
    QT::SampleColumnTargets t;
    if (inShape == ColumnShape::kColumns) {
        t.offset = {offsets.data(), 8};
        t.size = {sizes.data(), 4};
        t.decodeTime = {decode.data(), 8};
        t.compositionTime = {composition.data(), 8};
        t.duration = {durations.data(), 4};
        t.descriptionIndex = {descriptions.data(), 4};
        t.isSync = {sync.data(), 1};
    } else {
        unsigned char* row = rows.data() + 1;  // odd: no field is aligned
        // Each target pairs a first address with the byte step to the next sample. Field offsets
        // are running sums of the widths in kRow and must match the memcpy offsets below.
        t.offset = {row, kRow};
        t.size = {row + 8, kRow};
        t.decodeTime = {row + 12, kRow};
        t.compositionTime = {row + 20, kRow};
        t.duration = {row + 28, kRow};
        t.descriptionIndex = {row + 32, kRow};
        t.isSync = {row + 36, kRow};
    }
    // Preset to an impossible count, so a fill that leaves it untouched does not look like an
    // empty table; the loop's second bound then keeps reads inside the buffers.
    uint64_t count = UINT64_MAX;
    out.result = columns->FillSampleColumns(t, out.capacity, count);
    for (uint64_t i = 0; i < count && i < out.capacity; ++i) {
        QT::SampleInfo s;
        if (inShape == ColumnShape::kColumns) {
            s = {offsets[i], decode[i], composition[i], sizes[i], durations[i], descriptions[i], sync[i] != 0};
        } else {
            const unsigned char* row = rows.data() + 1 + i * kRow;
            uint8_t flag = 0;
            // memcpy because alignment shifts from row to row (row 1 starts at byte 38), where a
            // typed pointer read would be undefined.
            std::memcpy(&s.offset, row, 8);
            std::memcpy(&s.size, row + 8, 4);
            std::memcpy(&s.decodeTime, row + 12, 8);
            std::memcpy(&s.compositionTime, row + 20, 8);
            std::memcpy(&s.duration, row + 28, 4);
            std::memcpy(&s.descriptionIndex, row + 32, 4);
            std::memcpy(&flag, row + 36, 1);
            s.isSync = flag != 0;
        }
        out.samples.push_back(s);
    }
    return out;
}
