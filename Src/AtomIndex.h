// SPDX-License-Identifier: Apache-2.0
// The walks over the moov bytes that a parse runs once: the movie header
// search, the track atom index and the user data readers. Positions are
// offsets from the first moov byte; B, the moov size, bounds every walk.
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"

namespace QT {

// The first byte of the mvhd atom among the direct children of moov, or null.
const uint8_t* FindMovieHeader(ByteSpan inMoov);

// Walks every trak into a TrackAtoms record, appended to ioTracks in file
// order. False when there is no trak, when a trak is malformed before its
// sample table's children are read, or when a trak lacks a required sample
// table atom; records appended before the walk ended stay.
bool IndexTracks(ByteSpan inMoov, TrackList& ioTracks);

// Reads the items of a udta atom whose payload starts at inPayloadOffset and
// whose declared size is inDeclaredSize into ioList.
void ReadUserDataAtom(ByteSpan inMoov, uint64_t inPayloadOffset, uint32_t inDeclaredSize, UserDataList& ioList);

// Reads the first udta among the direct children of moov into ioList.
void ReadMovieUserData(ByteSpan inMoov, UserDataList& ioList);

}  // namespace QT
