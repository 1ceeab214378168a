// SPDX-License-Identifier: Apache-2.0
// IQTMovieStructure: the companion object a movie makes each time it is
// asked for IID_IQTMovieStructure, and the readers behind it.
#pragma once

#include "ByteSpan.h"
#include "IQTMovieStructure.h"

#include <string>

namespace QT {

class QTMovie;

// A new companion of inMovie with one reference, for the caller.
IQTMovieStructure* CreateMovieStructure(QTMovie* inMovie);

// ---- Chapters (Chapters.cpp)
int32_t ReadChapters(QTMovie& inMovie, ChapterList& outList);
int32_t ReadChapterTitles(ChapterList& ioList, MediaDataReader& inReader);
// A chpl item's payload (from its version byte); inMovieDuration in 100 ns
// units ends the last chapter. False when it holds no chapter count.
bool ReadNeroChapters(ByteSpan inChpl, uint64_t inMovieDuration, ChapterList& outList);
// The text of a text sample (tx3g or QuickTime text) as UTF-8.
std::string DecodeTextSample(ByteSpan inSample);

// ---- Protection (Protection.cpp)
// Every pssh among the children of the moov (inMoov: its bytes).
void ReadProtectionSystems(ByteSpan inMoov, ProtectionSystemList& outSystems);

}  // namespace QT
