// SPDX-License-Identifier: Apache-2.0
// The facts of the structure extensions (IQTTrackStructure,
// IQTMovieStructure): track references, timed text, sample groups,
// subsamples, protection, chapters. Built once per track and movie like the
// other facts, and rendered as JSON and text from these only.
#pragma once

#include "IQTMovieStructure.h"
#include "IQTTrackStructure.h"
#include "Info.h"

#include <optional>
#include <string>
#include <vector>

namespace info {

class JsonWriter;
class TextOut;

struct TrackStructureFacts {
    uint32_t textKind = QT::kTimedTextNone;
    QT::TrackReferenceList references;
    // Per description of a timed text track (kind not none): its fields, or
    // nothing for a description of another format.
    std::vector<std::optional<QT::TimedTextDescription>> timedText;
    QT::SampleGroupList sampleGroups;
    QT::SubsampleList subsamples;
    // Per description, when any is protected.
    std::vector<std::optional<QT::ProtectionScheme>> protection;
    std::optional<QT::SampleEncryptionList> encryption;  // when a description is protected
    // Per description of a video track: its spatial atoms, its Dolby Vision
    // configuration (nothing when it has none).
    std::vector<std::optional<QT::SpatialVideo>> spatial;
    std::vector<std::optional<QT::DolbyVisionConfig>> dolbyVision;
    uint32_t metadataKind = QT::kTimedMetadataNone;
    // Per description of a metadata track: its mebx keys (nothing for another format).
    std::vector<std::optional<QT::TimedMetadataKeyList>> metadataKeys;
};

struct MovieStructureFacts {
    QT::ChapterList chapters;  // with the titles of a chapter track read from the file
    QT::ProtectionSystemList systems;
};

// Empty when the object does not answer the interface.
std::optional<TrackStructureFacts> BuildTrackStructureFacts(QT::IQTTrack& track);
// inPath: the file the chapter titles are read from (as a host reads them).
std::optional<MovieStructureFacts> BuildMovieStructureFacts(QT::IQTMovie& movie, const std::string& inPath, Out& out);

// "textKind" (beside "mediaType"): "subtitle", "caption", "chapter" or null.
void RenderTextKindJson(const std::optional<TrackStructureFacts>& facts, JsonWriter& json);
// " (subtitle)" and the like, for the track's first line.
std::string TextKindSuffix(const std::optional<TrackStructureFacts>& facts);
void RenderTrackStructureJson(const std::optional<TrackStructureFacts>& facts, const Options& options,
                              JsonWriter& json);
void RenderTrackStructureText(const std::optional<TrackStructureFacts>& facts, const Options& options, TextOut& text);
void RenderMovieStructureJson(const std::optional<MovieStructureFacts>& facts, const Options& options,
                              JsonWriter& json);
void RenderMovieStructureText(const std::optional<MovieStructureFacts>& facts, TextOut& text);

}  // namespace info
