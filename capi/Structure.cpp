// SPDX-License-Identifier: Apache-2.0
// The track structure queries of the C interface, over IQTTrackStructure:
// track references, timed text descriptions, sample groups and subsamples.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTTrackStructure.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

using namespace moovex_capi;

namespace {

// The track's IQTTrackStructure companion; empty when the track does not
// answer it.
QT::QTTrackStructureRef Structure(const moovex_track& inTrack) { return QT::QTTrackStructureRef(inTrack.track); }

// Covers only the handle and its track. Calls that take a description index test it separately
// with HoldsDescription, and the sample group and reference queries have no such index.
bool IsUsable(const moovex_track* inTrack) { return inTrack && inTrack->track; }

// Takes a reference, so the track has to pass IsUsable first. With a descriptionCount of 0 no
// index is accepted.
bool HoldsDescription(const moovex_track& inTrack, int32_t inIndex) {
    return inIndex >= 0 && static_cast<uint32_t>(inIndex) < inTrack.descriptionCount;
}

// Rows of these two structs are handed out as arrays, so a changed size or field offset has to
// stop the build instead of shifting what callers read.
static_assert(sizeof(moovex_sample_group_run) == 24, "moovex_sample_group_run layout");
static_assert(sizeof(moovex_subsample) == 24 && offsetof(moovex_subsample, flags) == 16 &&
                  offsetof(moovex_subsample, priority) == 20,
              "moovex_subsample layout");

// The track's sample groups, read afresh (they are a view of the parsed
// bytes; nothing is cached).
moovex_status SampleGroups(const moovex_track& inTrack, QT::SampleGroupList& outGroups) {
    QT::QTTrackStructureRef structure = Structure(inTrack);
    // Keeps a track that cannot answer apart from one whose groups could not be read, which gets
    // its status from FromResult.
    if (!structure) return MOOVEX_ERR_UNSUPPORTED;
    return FromResult(structure->GetSampleGroups(outGroups));
}

}  // namespace

extern "C" {

moovex_status moovex_track_sample_group_count(const moovex_track* inTrack, size_t* outCount) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outCount, [&](size_t& count) {
        QT::SampleGroupList groups;
        const moovex_status status = SampleGroups(*inTrack, groups);
        // Set before the status is looked at. If the track has no structure interface the list is
        // still empty, so the count is 0 beside the error status.
        count = groups.size();
        return status;
    });
}

// Valid indexes run from 0 to one less than moovex_track_sample_group_count gives. The whole list
// is read again on each call, so walking N groups reads it N times.
moovex_status moovex_track_sample_group(const moovex_track* inTrack, size_t inIndex, moovex_sample_group* outGroup) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outGroup, [&](moovex_sample_group& group) {
        QT::SampleGroupList groups;
        const moovex_status status = SampleGroups(*inTrack, groups);
        if (status != MOOVEX_OK) return status;
        if (inIndex >= groups.size()) return MOOVEX_ERR_ARGUMENT;
        const QT::SampleGroup& g = groups[inIndex];
        group.grouping_type = g.groupingType;
        group.grouping_type_parameter = g.groupingTypeParameter;
        group.default_description_index = g.defaultDescriptionIndex;
        // The two counts tell a caller how large a buffer moovex_track_sample_group_entries needs
        // for this group, and how many rows its run table will have.
        group.entry_count = static_cast<uint32_t>(g.entries.size());
        group.run_count = g.runs.size();
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_sample_group_entries(const moovex_track* inTrack, size_t inIndex,
                                                moovex_sample_group_entry* outEntries, size_t inCapacity,
                                                size_t* outCount) {
    // A null buffer is accepted only with capacity 0, which is how a caller asks for the count
    // alone.
    if (!IsUsable(inTrack) || !outCount || (!outEntries && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::SampleGroupList groups;
        const moovex_status status = SampleGroups(*inTrack, groups);
        if (status != MOOVEX_OK) return status;
        if (inIndex >= groups.size()) return MOOVEX_ERR_ARGUMENT;
        // Refers into the local list, so it is good only until the lambda returns; what the caller
        // keeps has to be copied out below.
        const std::vector<QT::SampleGroupEntry>& entries = groups[inIndex].entries;
        *outCount = entries.size();
        // With 5 entries and capacity 3, outCount is 5, three entries are written and the status
        // is buffer too small. A group without entries returns MOOVEX_OK even with capacity 0.
        const size_t n = entries.size() < inCapacity ? entries.size() : inCapacity;
        for (size_t i = 0; i < n; ++i) {
            const QT::SampleGroupEntry& e = entries[i];
            // Starts zeroed and is assigned as a whole, so fields not set here reach the caller as
            // 0 and not as what the buffer held before.
            moovex_sample_group_entry c{};
            // Only the reference to the data and its size are passed on. The bytes themselves are
            // not copied, so they have to outlive the local list.
            c.data = e.data;
            c.size = e.size;
            c.roll_distance = e.rollDistance;
            c.roll_count = e.rollCount;
            c.first_output_sample = e.firstOutputSample;
            c.nal_unit_type = e.nalUnitType;
            c.leading_samples_known = e.leadingSamplesKnown ? 1 : 0;
            c.leading_samples = e.leadingSamples;
            c.decoded = e.decoded ? 1 : 0;
            outEntries[i] = c;
        }
        return n == entries.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
    });
}

moovex_status moovex_track_sample_group_runs(const moovex_track* inTrack, size_t inIndex, moovex_table** outTable) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTable, [&](std::unique_ptr<moovex_table>& table) {
        QT::SampleGroupList groups;
        const moovex_status status = SampleGroups(*inTrack, groups);
        if (status != MOOVEX_OK) return status;
        if (inIndex >= groups.size()) return MOOVEX_ERR_ARGUMENT;
        std::vector<moovex_sample_group_run> runs;
        runs.reserve(groups[inIndex].runs.size());
        // The braces below fill the C struct by position, so their order has to follow its
        // declaration. The closing 0 fills the fourth field, for which a SampleGroupRun supplies
        // no value.
        for (const QT::SampleGroupRun& r : groups[inIndex].runs)
            runs.push_back({r.firstSample, r.sampleCount, r.descriptionIndex, 0});
        // The rows are converted copies moved into the table, so they do not depend on the group
        // list, which ends with this call.
        table = moovex_table::Make(MOOVEX_TABLE_SAMPLE_GROUP_RUNS, std::move(runs));
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_sample_group_description_index(const moovex_track* inTrack, uint32_t inGroupingType,
                                                          uint64_t inSample, uint32_t* outIndex) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outIndex, [&](uint32_t& index) {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        // The lookup gives back a bare index and no result code, so the call reports MOOVEX_OK for
        // whatever index comes back. It asks the structure directly and does not read the group
        // list first.
        index = structure->GetSampleGroupDescriptionIndex(inGroupingType, inSample);
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_subsamples(const moovex_track* inTrack, moovex_table** outTable) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedHandle(outTable, [&](std::unique_ptr<moovex_table>& table) {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::SubsampleList samples;
        const int32_t result = structure->GetSubsamples(samples);
        if (result != QT::kSuccess) return FromResult(result);
        std::vector<moovex_subsample> flat;
        // Flattens samples into one row per subsample. A sample with 3 subsamples gives 3 rows
        // with the same sample and flags values, and one with none gives no row. Braces fill by
        // position here too, ending with the padding bytes.
        for (const QT::SampleSubsamples& s : samples)
            for (const QT::Subsample& sub : s.subsamples)
                flat.push_back({s.sample,
                                sub.size,
                                sub.codecParameters,
                                s.flags,
                                sub.priority,
                                static_cast<uint8_t>(sub.discardable ? 1 : 0),
                                {0, 0}});
        table = moovex_table::Make(MOOVEX_TABLE_SUBSAMPLES, std::move(flat));
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_reference_count(const moovex_track* inTrack, size_t* outCount) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outCount, [&](size_t& count) {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::TrackReferenceList references;
        const int32_t result = structure->GetTrackReferences(references);
        // The count is written only after a successful read, unlike in the sample group count.
        if (result != QT::kSuccess) return FromResult(result);
        count = references.size();
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_reference(const moovex_track* inTrack, size_t inIndex, uint32_t* outType, uint32_t* outIds,
                                     size_t inCapacity, size_t* outIdCount) {
    // The type and the id count are always written on the way to a copy, so both pointers are
    // required, while the id buffer may be null with capacity 0.
    if (!IsUsable(inTrack) || !outType || !outIdCount || (!outIds && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::TrackReferenceList references;
        const int32_t result = structure->GetTrackReferences(references);
        if (result != QT::kSuccess) return FromResult(result);
        if (inIndex >= references.size()) return MOOVEX_ERR_ARGUMENT;
        // The type and the full id count are stored before any id is copied, so a call with too
        // small a buffer still tells the caller what size to come back with.
        const QT::TrackReference& reference = references[inIndex];
        *outType = reference.type;
        *outIdCount = reference.trackIds.size();
        // With 3 track ids and capacity 2, two ids are written and the status is buffer too small,
        // while outIdCount is 3.
        const size_t n = reference.trackIds.size() < inCapacity ? reference.trackIds.size() : inCapacity;
        for (size_t i = 0; i < n; ++i) outIds[i] = reference.trackIds[i];
        return n == reference.trackIds.size() ? MOOVEX_OK : MOOVEX_ERR_BUFFER_TOO_SMALL;
    });
}

moovex_status moovex_track_timed_text_kind(const moovex_track* inTrack, uint32_t* outKind) {
    if (!IsUsable(inTrack)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outKind, [&](uint32_t& kind) {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        // The kind comes back without a result code, so the only failure reported from here is a
        // missing structure interface.
        kind = structure->GetTimedTextKind();
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_timed_text(const moovex_track* inTrack, int32_t inDescription, moovex_timed_text* outText) {
    if (!IsUsable(inTrack) || !outText) return MOOVEX_ERR_ARGUMENT;
    // Has to follow the IsUsable test, since it dereferences the track.
    if (!HoldsDescription(*inTrack, inDescription)) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outText, [&](moovex_timed_text& text) {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::TimedTextDescription t;
        const int32_t result = structure->GetTimedTextDescription(inDescription, t);
        if (result != QT::kSuccess) return FromResult(result);
        text.format = t.format;
        text.kind = t.kind;
        text.display_flags = t.displayFlags;
        text.horizontal_justification = t.horizontalJustification;
        text.vertical_justification = t.verticalJustification;
        // This and the two color copies take their length from the C arrays, so the source arrays
        // must match them in element type and count.
        std::memcpy(text.default_text_box, t.defaultTextBox, sizeof text.default_text_box);
        text.start_char = t.startChar;
        text.end_char = t.endChar;
        text.font_id = t.fontId;
        text.face_style = t.faceStyle;
        std::memcpy(text.background_color, t.backgroundColor, sizeof text.background_color);
        std::memcpy(text.text_color, t.textColor, sizeof text.text_color);
        text.font_size = t.fontSize;
        // The name goes into a field of fixed size. moovex_track_timed_text_string gives the same
        // name into a buffer whose size the caller chooses.
        CopyField(t.fontName, text.font_name);
        return MOOVEX_OK;
    });
}

moovex_status moovex_track_timed_text_string(const moovex_track* inTrack, int32_t inDescription, int32_t inWhich,
                                             char* outBuffer, size_t inCapacity, size_t* outLength) {
    // outLength is not tested here but handed to CopyString as it is.
    if (!IsUsable(inTrack) || (!outBuffer && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    // This range check is what keeps inWhich inside the fields array below, which it indexes
    // directly.
    if (!HoldsDescription(*inTrack, inDescription) || inWhich < MOOVEX_TEXT_CONFIG || inWhich > MOOVEX_TEXT_FONT_NAME)
        return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::QTTrackStructureRef structure = Structure(*inTrack);
        if (!structure) return MOOVEX_ERR_UNSUPPORTED;
        QT::TimedTextDescription t;
        const int32_t result = structure->GetTimedTextDescription(inDescription, t);
        if (result != QT::kSuccess) return FromResult(result);
        // The order has to match the MOOVEX_TEXT_ constants, with MOOVEX_TEXT_CONFIG as 0 and
        // MOOVEX_TEXT_FONT_NAME as 4. A new string needs its constant, its place here and the
        // range check changed together.
        const std::string* fields[] = {&t.config, &t.label, &t.schemaLocation, &t.mimeTypes, &t.fontName};
        // The pointers lead into the local description, so the text has to be copied before the
        // lambda returns.
        return CopyString(*fields[inWhich], outBuffer, inCapacity, outLength);
    });
}

}  // extern "C"
