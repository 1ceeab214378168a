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

}  // namespace QT
