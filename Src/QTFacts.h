// SPDX-License-Identifier: Apache-2.0
// The objects behind IQTMovieFacts and IQTTrackFacts: companions that the
// movie and the track create each time they are asked for them, holding a
// reference to their object (so it, and the parsed bytes, live as long as
// the companion) and answering every other identifier through it. They keep
// no state: every answer is decoded afresh from the moov bytes.
#pragma once

#include "ByteSpan.h"
#include "IQTMovieFacts.h"
#include "IQTTrackFacts.h"

namespace QT {

class QTMovie;
class QTTrack;

// A new companion with one reference, for the caller.
IQTMovieFacts* CreateMovieFacts(QTMovie& inMovie);
IQTTrackFacts* CreateTrackFacts(QTTrack& inTrack);

// Pure readers behind the interfaces, for tests and other tools.
// The tkhd matrix (36 bytes: a b u c d v x y w) as a geometry's matrix,
// rotation, mirror and scale fields.
void DecodeMatrix(ByteSpan inMatrix, TrackGeometry& ioGeometry);

}  // namespace QT
