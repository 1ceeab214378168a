// SPDX-License-Identifier: Apache-2.0
// The large tables (frames, samples, runs, presentation times, audio runs,
// frame dependencies): each is computed once by the C++ interface and
// converted in one pass into an array of the C struct that the table hands
// out in place or copies into caller arrays. And the summary block.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTTrackSampleColumns.h"
#include "LargeBlock.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace moovex_capi;

namespace {

// The layouts are part of the interface (bindings map them to array types
// such as NumPy dtypes): check them here.
static_assert(sizeof(moovex_frame) == 24 && offsetof(moovex_frame, duration) == 8 &&
                  offsetof(moovex_frame, size) == 12 && offsetof(moovex_frame, is_key_frame) == 16 &&
                  offsetof(moovex_frame, output_time) == 20,
              "moovex_frame layout");
static_assert(sizeof(moovex_sample) == 48 && offsetof(moovex_sample, size) == 24 &&
                  offsetof(moovex_sample, description_index) == 32 && offsetof(moovex_sample, is_sync) == 36,
              "moovex_sample layout");
static_assert(sizeof(moovex_sample_run) == 56 && offsetof(moovex_sample_run, sample_count) == 32 &&
                  offsetof(moovex_sample_run, is_sync) == 48,
              "moovex_sample_run layout");
static_assert(sizeof(moovex_audio_run) == 24, "moovex_audio_run layout");
static_assert(sizeof(moovex_frame_dependency) == 8 && offsetof(moovex_frame_dependency, sample_flags) == 4,
              "moovex_frame_dependency layout");

moovex_frame ToC(const QT::VideoFrameInfo& inFrame, uint32_t inOutputTime) {
    moovex_frame frame{};
    frame.offset = inFrame.offset;
    frame.duration = inFrame.duration;
    frame.size = inFrame.size;
    frame.is_key_frame = inFrame.isKeyFrame ? 1 : 0;
    frame.output_time = inOutputTime;
    return frame;
}

// A first guess at the number of frames, to size the list once. The sample
// count of a damaged file may be far larger than the frames it holds, so the
// guess is capped by what the moov bytes could describe (a frame costs at
// least a 4-byte size entry, or a run in a constant-size table; the cap
// only decides how much is reserved, never how many frames are delivered).
size_t FrameGuess(QT::IQTTrack& inTrack, uint64_t inMoovSize) {
    const uint64_t samples = inTrack.GetEditSampleCount();
    const uint64_t cap = inMoovSize / 4;
    return static_cast<size_t>(samples < cap ? samples : cap);
}

// The table a query made, in the owner the call hands out on success.
using TableSlot = std::unique_ptr<moovex_table>;

moovex_status SetTable(std::unique_ptr<moovex_table> inTable, TableSlot* outTable) {
    *outTable = std::move(inTable);
    return MOOVEX_OK;
}

// The frame list in decoding order, handed out in place. A VideoFrameInfo
// holds offset, duration, size and the key flag at the offsets of
// moovex_frame, and its padding (bytes 17 to 23) is where moovex_frame keeps
// its reserved bytes and the output time: writing those bytes turns the list
// the C++ interface filled into the C table without copying it (a copy of a
// million frames costs as much as computing them, most of it in page
// faults of the new array). Where the layouts differ, the list is converted.
constexpr bool kFrameInfoIsCFrame =
    sizeof(QT::VideoFrameInfo) == sizeof(moovex_frame) && offsetof(QT::VideoFrameInfo, offset) == 0 &&
    offsetof(QT::VideoFrameInfo, duration) == offsetof(moovex_frame, duration) &&
    offsetof(QT::VideoFrameInfo, size) == offsetof(moovex_frame, size) &&
    offsetof(QT::VideoFrameInfo, isKeyFrame) == offsetof(moovex_frame, is_key_frame) && sizeof(bool) == 1 &&
    std::is_trivially_copyable_v<QT::VideoFrameInfo> && std::is_standard_layout_v<QT::VideoFrameInfo>;

class FrameListEntries final : public TableEntries {
public:
    explicit FrameListEntries(QT::VideoFrameList inList) : mList(std::move(inList)) {
        // The bytes of each VideoFrameInfo from its key flag on: the flag,
        // then padding, which becomes the reserved bytes (zero) and the
        // output time (the sum of the earlier durations, wrapping at 2^32 as
        // the frame map's keys do).
        auto* bytes = reinterpret_cast<unsigned char*>(mList.data());
        uint32_t time = 0;
        for (size_t i = 0; i < mList.size(); ++i) {
            unsigned char* entry = bytes + i * sizeof(moovex_frame);
            std::memset(entry + offsetof(moovex_frame, reserved), 0, sizeof(moovex_frame::reserved));
            std::memcpy(entry + offsetof(moovex_frame, output_time), &time, sizeof time);
            time += mList[i].duration;
        }
    }
    const void* Data() const noexcept override { return mList.empty() ? nullptr : mList.data(); }

private:
    QT::VideoFrameList mList;
};

std::unique_ptr<moovex_table> FrameTable(QT::VideoFrameList inList) {
    if constexpr (kFrameInfoIsCFrame) {
        auto table = std::make_unique<moovex_table>();
        table->kind = MOOVEX_TABLE_FRAMES;
        table->entrySize = sizeof(moovex_frame);
        table->count = inList.size();
        table->entries = std::make_unique<FrameListEntries>(std::move(inList));
        return table;
    } else {
        std::vector<moovex_frame> frames(inList.size());
        uint32_t time = 0;
        for (size_t i = 0; i < inList.size(); ++i) {
            frames[i] = ToC(inList[i], time);
            time += inList[i].duration;
        }
        return moovex_table::Make(MOOVEX_TABLE_FRAMES, std::move(frames));
    }
}

moovex_status Frames(const moovex_track& inTrack, uint32_t inFlags, TableSlot* outTable) {
    QT::IQTTrack& track = *inTrack.track;
    const bool wholeMedia = (inFlags & MOOVEX_FRAMES_WHOLE_MEDIA) != 0;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    if (inFlags & MOOVEX_FRAMES_BY_OUTPUT_TIME) {
        const int32_t result = track.GetVideoFrameIndex(true, wholeMedia, map, list);
        if (result != QT::kSuccess) return FromResult(result);
        std::vector<moovex_frame> frames;
        frames.reserve(map.size());
        for (const auto& [time, frame] : map) frames.push_back(ToC(frame, time));
        return SetTable(moovex_table::Make(MOOVEX_TABLE_FRAMES, std::move(frames)), outTable);
    }
    list.reserve(FrameGuess(track, inTrack.moovSize));
    const int32_t result = track.GetVideoFrameIndex(false, wholeMedia, map, list);
    if (result != QT::kSuccess) return FromResult(result);
    return SetTable(FrameTable(std::move(list)), outTable);
}

moovex_sample ToC(const QT::SampleInfo& inSample) {
    moovex_sample sample{};
    sample.offset = inSample.offset;
    sample.decode_time = inSample.decodeTime;
    sample.composition_time = inSample.compositionTime;
    sample.size = inSample.size;
    sample.duration = inSample.duration;
    sample.description_index = inSample.descriptionIndex;
    sample.is_sync = inSample.isSync ? 1 : 0;
    return sample;
}

moovex_sample_run ToC(const QT::SampleRun& inRun) {
    moovex_sample_run run{};
    run.first_sample = inRun.firstSample;
    run.offset = inRun.offset;
    run.decode_time = inRun.decodeTime;
    run.composition_offset = inRun.compositionOffset;
    run.sample_count = inRun.sampleCount;
    run.sample_size = inRun.sampleSize;
    run.sample_duration = inRun.sampleDuration;
    run.description_index = inRun.descriptionIndex;
    run.is_sync = inRun.isSync ? 1 : 0;
    return run;
}

// One pass into room reserved as the library reserves its own lists (huge
// page advice on a large table) and filled without zeroing it first: a
// million-sample table is faulted in by a few hundred 2 MiB pages rather
// than twelve thousand small ones.
template <class From, class To>
std::vector<To> Converted(const std::vector<From>& inEntries) {
    std::vector<To> out;
    QT::ReserveForFill(out, inEntries.size());
    for (const From& entry : inEntries) out.push_back(ToC(entry));
    return out;
}

// A block of zeroed memory that the library writes its rows into in place.
class BlockEntries final : public TableEntries {
public:
    explicit BlockEntries(size_t inBytes) : mBlock(QT::AllocateLargeBlock(inBytes, true)) {}
    ~BlockEntries() override { std::free(mBlock); }
    BlockEntries(const BlockEntries&) = delete;
    BlockEntries& operator=(const BlockEntries&) = delete;
    const void* Data() const noexcept override { return mBlock; }
    uint8_t* Bytes() noexcept { return mBlock; }

private:
    uint8_t* mBlock;
};

QT::SampleColumnTargets ToTargets(const moovex_sample_columns& inColumns) {
    auto column = [](const moovex_column& inColumn) { return QT::SampleColumn{inColumn.data, inColumn.stride}; };
    QT::SampleColumnTargets targets;
    targets.offset = column(inColumns.offset);
    targets.size = column(inColumns.size);
    targets.decodeTime = column(inColumns.decode_time);
    targets.compositionTime = column(inColumns.composition_time);
    targets.duration = column(inColumns.duration);
    targets.descriptionIndex = column(inColumns.description_index);
    targets.isSync = column(inColumns.is_sync);
    return targets;
}

// The sample rows, written by the library straight into the table's block:
// the fill's columns are the fields of moovex_sample, stride 48. The block is
// zeroed memory (fresh pages from the system, not written twice), so the
// reserved fields are 0 without a pass of their own.
moovex_status SampleRows(QT::IQTTrackSampleColumns& inColumns, TableSlot* outTable) {
    uint64_t capacity = 0;
    int32_t result = inColumns.GetSampleCapacity(capacity);
    if (result != QT::kSuccess) return FromResult(result);
    if (capacity > SIZE_MAX / sizeof(moovex_sample)) return MOOVEX_ERR_OUT_OF_MEMORY;
    auto block = std::make_unique<BlockEntries>(std::max<size_t>(1, capacity * sizeof(moovex_sample)));
    auto* rows = reinterpret_cast<moovex_sample*>(block->Bytes());
    moovex_sample_columns c{};
    c.offset = {&rows->offset, sizeof(moovex_sample)};
    c.size = {&rows->size, sizeof(moovex_sample)};
    c.decode_time = {&rows->decode_time, sizeof(moovex_sample)};
    c.composition_time = {&rows->composition_time, sizeof(moovex_sample)};
    c.duration = {&rows->duration, sizeof(moovex_sample)};
    c.description_index = {&rows->description_index, sizeof(moovex_sample)};
    c.is_sync = {&rows->is_sync, sizeof(moovex_sample)};
    uint64_t count = 0;
    result = inColumns.FillSampleColumns(ToTargets(c), capacity, count);
    if (result != QT::kSuccess) return FromResult(result);
    // An empty table has no entries to point at (moovex_table_data: NULL).
    if (count == 0) return SetTable(moovex_table::Make(MOOVEX_TABLE_SAMPLES, std::vector<moovex_sample>{}), outTable);
    auto table = std::make_unique<moovex_table>();
    table->kind = MOOVEX_TABLE_SAMPLES;
    table->entrySize = sizeof(moovex_sample);
    table->count = count;
    table->entries = std::move(block);
    return SetTable(std::move(table), outTable);
}

// A table of columns: the library's block, and no rows.
class ColumnEntries final : public TableEntries {
public:
    explicit ColumnEntries(QT::SampleColumnTable inTable) : mTable(std::move(inTable)) {}
    const void* Data() const noexcept override { return nullptr; }
    const void* Column(uint32_t inColumn) const noexcept {
        const void* const columns[] = {mTable.offset,          mTable.size,     mTable.decodeTime,
                                       mTable.compositionTime, mTable.duration, mTable.descriptionIndex,
                                       mTable.isSync};
        return inColumn < 7 ? columns[inColumn] : nullptr;
    }

private:
    QT::SampleColumnTable mTable;
};

// The common shape of the table queries: argument checks, then the body.
template <class Body>
moovex_status TableQuery(const moovex_track* inTrack, moovex_table** outTable, Body&& inBody) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTable, [&](TableSlot& table) { return inBody(*inTrack, &table); });
}

}  // namespace

extern "C" {

moovex_status moovex_track_frames(const moovex_track* inTrack, uint32_t inFlags, moovex_table** outTable) {
    if (inFlags & ~(MOOVEX_FRAMES_WHOLE_MEDIA | MOOVEX_FRAMES_BY_OUTPUT_TIME)) return MOOVEX_ERR_ARGUMENT;
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (track.mediaType != MOOVEX_MEDIA_VIDEO) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
        return Frames(track, inFlags, outSlot);
    });
}

moovex_status moovex_track_samples(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (QT::QTTrackSampleColumnsRef columns(track.track); columns) return SampleRows(*columns, outSlot);
        if (!track.info) return MOOVEX_ERR_UNSUPPORTED;
        QT::SampleInfoList samples;
        const int32_t result = track.info->GetSampleTable(samples);
        if (result != QT::kSuccess) return FromResult(result);
        return SetTable(moovex_table::Make(MOOVEX_TABLE_SAMPLES, Converted<QT::SampleInfo, moovex_sample>(samples)),
                        outSlot);
    });
}

moovex_status moovex_track_sample_runs(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (!track.info) return MOOVEX_ERR_UNSUPPORTED;
        QT::SampleRunList runs;
        const int32_t result = track.info->GetSampleRuns(runs);
        if (result != QT::kSuccess) return FromResult(result);
        return SetTable(moovex_table::Make(MOOVEX_TABLE_SAMPLE_RUNS, Converted<QT::SampleRun, moovex_sample_run>(runs)),
                        outSlot);
    });
}

moovex_status moovex_track_sample_capacity(const moovex_track* inTrack, uint64_t* outCapacity) {
    if (!inTrack || !inTrack->track) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outCapacity, [&](uint64_t& capacity) {
        QT::QTTrackSampleColumnsRef columns(inTrack->track);
        if (!columns) return MOOVEX_ERR_UNSUPPORTED;
        return FromResult(columns->GetSampleCapacity(capacity));
    });
}

moovex_status moovex_track_fill_samples(const moovex_track* inTrack, const moovex_sample_columns* inColumns,
                                        uint64_t inCapacity, uint64_t* outCount) {
    if (!inTrack || !inTrack->track || !inColumns || !outCount) return MOOVEX_ERR_ARGUMENT;
    *outCount = 0;
    return Guarded([&] {
        QT::QTTrackSampleColumnsRef columns(inTrack->track);
        if (!columns) return MOOVEX_ERR_UNSUPPORTED;
        uint64_t count = 0;
        const moovex_status status = FromResult(columns->FillSampleColumns(ToTargets(*inColumns), inCapacity, count));
        *outCount = count;
        return status;
    });
}

moovex_status moovex_track_sample_columns(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        QT::QTTrackSampleColumnsRef columns(track.track);
        if (!columns) return MOOVEX_ERR_UNSUPPORTED;
        QT::SampleColumnTable columnTable;
        const int32_t result = columns->GetSampleColumnTable(columnTable);
        if (result != QT::kSuccess) return FromResult(result);
        auto table = std::make_unique<moovex_table>();
        table->kind = MOOVEX_TABLE_SAMPLE_COLUMNS;
        table->entrySize = 0;
        table->count = columnTable.count;
        table->entries = std::make_unique<ColumnEntries>(std::move(columnTable));
        return SetTable(std::move(table), outSlot);
    });
}

const void* moovex_table_column(const moovex_table* inTable, uint32_t inColumn) {
    if (!inTable || inTable->kind != MOOVEX_TABLE_SAMPLE_COLUMNS || !inTable->entries) return nullptr;
    return static_cast<const ColumnEntries*>(inTable->entries.get())->Column(inColumn);
}

moovex_status moovex_track_presentation_times(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (!track.info) return MOOVEX_ERR_UNSUPPORTED;
        QT::PresentationTimeList times;
        const int32_t result = track.info->GetPresentationTimes(times);
        if (result != QT::kSuccess) return FromResult(result);
        static_assert(std::is_same_v<QT::PresentationTimeList, std::vector<int64_t>>);
        static_assert(QT::kNotPresented == MOOVEX_NOT_PRESENTED);
        return SetTable(moovex_table::Make(MOOVEX_TABLE_PRESENTATION_TIMES, std::move(times)), outSlot);
    });
}

moovex_status moovex_track_audio_runs(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (track.mediaType != MOOVEX_MEDIA_SOUND) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
        QT::AudioChunkMap map;
        const int32_t result = track.track->GetAudioChunkMap(map);
        if (result != QT::kSuccess) return FromResult(result);
        std::vector<moovex_audio_run> runs;
        runs.reserve(map.size());
        for (const auto& [first, run] : map) runs.push_back(moovex_audio_run{first, run.sampleCount, run.offset});
        return SetTable(moovex_table::Make(MOOVEX_TABLE_AUDIO_RUNS, std::move(runs)), outSlot);
    });
}

moovex_status moovex_track_frame_dependencies(const moovex_track* inTrack, moovex_table** outTable) {
    return TableQuery(inTrack, outTable, [&](const moovex_track& track, TableSlot* outSlot) {
        if (track.mediaType != MOOVEX_MEDIA_VIDEO) return MOOVEX_ERR_WRONG_MEDIA_TYPE;
        QT::VideoFrameDependencyList dependencies;
        const int32_t result = track.track->GetVideoFrameDependencies(dependencies);
        if (result != QT::kSuccess) return FromResult(result);
        std::vector<moovex_frame_dependency> entries(dependencies.size());
        for (size_t i = 0; i < dependencies.size(); ++i) {
            entries[i].decode_delta = dependencies[i].decodeDelta;
            entries[i].reference_delta1 = dependencies[i].referenceDelta1;
            entries[i].reference_delta2 = dependencies[i].referenceDelta2;
            entries[i].sample_flags = dependencies[i].sampleFlags;
        }
        return SetTable(moovex_table::Make(MOOVEX_TABLE_FRAME_DEPENDENCIES, std::move(entries)), outSlot);
    });
}

void moovex_table_free(moovex_table* inTable) { delete inTable; }

int32_t moovex_table_kind(const moovex_table* inTable) { return inTable ? inTable->kind : 0; }

uint64_t moovex_table_count(const moovex_table* inTable) { return inTable ? inTable->count : 0; }

size_t moovex_table_entry_size(const moovex_table* inTable) { return inTable ? inTable->entrySize : 0; }

const void* moovex_table_data(const moovex_table* inTable) {
    return inTable && inTable->entries ? inTable->entries->Data() : nullptr;
}

moovex_status moovex_table_read(const moovex_table* inTable, uint64_t inFirst, void* outEntries, uint64_t inCapacity,
                                size_t inEntrySize, uint64_t* outWritten) {
    if (!inTable || !outWritten || (!outEntries && inCapacity != 0) || inEntrySize != inTable->entrySize)
        return MOOVEX_ERR_ARGUMENT;
    uint64_t n = 0;
    if (inFirst < inTable->count) n = inTable->count - inFirst < inCapacity ? inTable->count - inFirst : inCapacity;
    if (n != 0)
        std::memcpy(outEntries, static_cast<const unsigned char*>(moovex_table_data(inTable)) + inFirst * inEntrySize,
                    static_cast<size_t>(n * inEntrySize));
    *outWritten = n;
    return MOOVEX_OK;
}

// ---- The summary block

moovex_status moovex_summary_write(uint8_t* outBlock, int inIsValidFile, int inHasNativeVideo, int inHasNativeAudio,
                                   int inIsValidForImporterMPEG, int32_t inDisplayHeight, uint32_t inFrameRate1000) {
    if (!outBlock) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        std::vector<uint8_t> block;
        const int32_t result =
            QT::WriteDataBlock(block, inIsValidFile != 0, inHasNativeVideo != 0, inHasNativeAudio != 0,
                               inIsValidForImporterMPEG != 0, inDisplayHeight, inFrameRate1000);
        if (result != QT::kSuccess || block.size() != MOOVEX_SUMMARY_BLOCK_SIZE) return MOOVEX_ERR_INTERNAL;
        std::memcpy(outBlock, block.data(), MOOVEX_SUMMARY_BLOCK_SIZE);
        return MOOVEX_OK;
    });
}

moovex_status moovex_summary_read(const uint8_t* inBlock, size_t inSize, moovex_summary* outSummary) {
    if (!inBlock || inSize < 4) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outSummary, [&](moovex_summary& summary) {
        // The readers take no length: the bytes the block's version holds
        // are checked here, before any of them is read.
        summary.version = QT::GetVersion(inBlock);
        const size_t needed = summary.version >= 4 ? 16 : summary.version == 3 ? 12 : summary.version == 2 ? 8 : 7;
        if (inSize < needed) return MOOVEX_ERR_ARGUMENT;
        bool flag = false;
        QT::IsValidFile(inBlock, flag);
        summary.is_valid_file = flag;
        QT::HasNativeVideo(inBlock, flag);
        summary.has_native_video = flag;
        QT::HasNativeAudio(inBlock, flag);
        summary.has_native_audio = flag;
        if (QT::IsValidForImporterMPEG(inBlock, flag) == QT::kSuccess) {
            summary.has_importer_flag = 1;
            summary.is_valid_for_importer_mpeg = flag;
        }
        if (QT::GetDisplayHeight(inBlock, summary.display_height) == QT::kSuccess) summary.has_display_height = 1;
        if (QT::GetFrameRate1000(inBlock, summary.frame_rate_1000) == QT::kSuccess) summary.has_frame_rate = 1;
        return MOOVEX_OK;
    });
}

}  // extern "C"
