// SPDX-License-Identifier: Apache-2.0
// Pure readers behind IQTTrackStructure, over the moov bytes and a track
// record; the companion object (QTTrackStructure) forwards to these, and
// tests and tools may call them directly.
#pragma once

#include "ByteSpan.h"
#include "IQTTrackStructure.h"
#include "QTMooVAtom.h"

namespace QT {

// ---- Track references (TrackReferences.cpp)
// tref: children of any type, each a list of 32-bit track IDs.
void ReadTrackReferences(ByteSpan inTrak, TrackReferenceList& outReferences);
// Whether any track of the store other than record inSelf lists inTrackId
// under a 'chap' reference.
bool IsChapterTrackId(const QTMooVAtom& inStore, uint64_t inSelf, uint32_t inTrackId);

// ---- Timed text (TimedText.cpp)
// The kind of a track from its handler subtype, its first description's
// format and whether it is some track's chapter track.
uint32_t TimedTextKindOf(FourCC inHandler, FourCC inFormat, bool inChapterTrack);
// The fields of one description (its bytes from the size field). False for
// a format that is not timed text or captions.
bool ReadTimedTextDescription(ByteSpan inDescription, TimedTextDescription& outText);

// ---- Sample groups and subsamples (SampleGroups.cpp)
// Samples the moov's stts accounts for: fragment samples are numbered after
// them.
uint64_t MoovSampleCount(ByteSpan inMoov, const TrackAtoms& inRecord);
void ReadSampleGroups(ByteSpan inMoov, const TrackAtoms& inRecord, SampleGroupList& outGroups);
// The description index of a sample in the first group of inType that
// covers it (its runs, then its default); 0 for none.
uint32_t SampleGroupIndexOf(const SampleGroupList& inGroups, FourCC inType, uint64_t inSample);
void ReadSubsamples(ByteSpan inMoov, const TrackAtoms& inRecord, SubsampleList& outSubsamples);

// ---- Protection (Protection.cpp)
// The sinf of a description (its bytes from the size field) of a track of
// handler inHandler. False without one.
bool ReadProtectionScheme(ByteSpan inDescription, FourCC inHandler, ProtectionScheme& outScheme);
// The per-sample records of the track with inScheme's defaults.
void ReadSampleEncryption(ByteSpan inMoov, const TrackAtoms& inRecord, const ProtectionScheme& inScheme,
                          SampleEncryptionList& outSamples);

// ---- Spatial video and Dolby Vision (SpatialVideo.cpp)
bool ReadSpatialVideo(ByteSpan inDescription, FourCC inHandler, SpatialVideo& outSpatial);
bool ReadDolbyVisionConfig(ByteSpan inDescription, FourCC inHandler, DolbyVisionConfig& outConfig);

// ---- Timed metadata (TimedMetadata.cpp)
uint32_t TimedMetadataKindOf(FourCC inHandler, FourCC inFormat);
// False (list cleared) for a description that is not 'mebx'.
bool ReadMetadataKeys(ByteSpan inDescription, TimedMetadataKeyList& outKeys);

}  // namespace QT
