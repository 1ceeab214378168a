// SPDX-License-Identifier: Apache-2.0
// The functions that libmoovex.so exports: the parser factory, the library's
// version, and the summary block writer and readers. It brings in the parser
// and movie interfaces (IMoovex.h, IQTMovie.h); a host that asks tracks for
// anything includes IQTTrack.h as well. The extension interfaces IQTMovieInfo,
// IQTTrackInfo, IQTMovieStructure, IQTTrackStructure, IQTMovieFacts and
// IQTTrackFacts come with it.
#pragma once

#include "IMoovex.h"
#include "IMoovexParseDetail.h"
#include "IQTMovie.h"
#include "IQTMovieFacts.h"
#include "IQTMovieInfo.h"
#include "IQTMovieStructure.h"
#include "IQTTrack.h"
#include "IQTTrackFacts.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"
#include "IQTTrackStructure.h"
#include "MoovexExport.h"
#include "MoovexVersion.h"

#include <cstdint>
#include <vector>

namespace QT {

// A new parser, held by the returned reference alone (count 1). One parser
// serves one parse (Parse or ParseAsync); make a new one for the next file.
// The returned reference is never empty; allocation failure throws
// std::bad_alloc.
MOOVEX_API Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser();

// The version of the loaded library as "MAJOR.MINOR.PATCH", a static string
// (never null; do not free it). Compare with MOOVEX_VERSION_STRING, the
// version of the headers the host was built with.
MOOVEX_API const char* GetLibraryVersion();

// The 16-byte summary block: a versioned record of facts about a file that
// the host computes once, stores, and reads back without parsing the file
// again. Multi-byte fields are little-endian:
//   0 version (int32), 4 invalid-file flag (1 = not valid), 5 native video,
//   6 native audio, 7 MPEG importer flag (version >= 2),
//   8 display height (int32, version >= 3),
//   12 frame rate x 1000 (uint32, version >= 4).
// The functions keep no state. The readers take no length: the caller
// supplies at least the bytes the block's version holds (7, 8, 12 or 16).

// The version WriteDataBlock writes.
inline constexpr int32_t kSummaryBlockVersion = 4;

// Makes ioBlock exactly 16 bytes long (extending with zeros or cutting) and
// writes every field, version kSummaryBlockVersion. Returns kSuccess; growing
// the vector may throw std::bad_alloc.
MOOVEX_API int32_t WriteDataBlock(std::vector<uint8_t>& ioBlock, bool inIsValidFile, bool inHasNativeVideo,
                                  bool inHasNativeAudio, bool inIsValidForImporterMPEG, int32_t inDisplayHeight,
                                  uint32_t inFrameRate1000);
// The block's version field (bytes 0..3) itself, not a result code.
MOOVEX_API int32_t GetVersion(const uint8_t* inBlock);
// Ungated readers: set outValue and return kSuccess for a block of any
// version. IsValidFile is true when byte 4 is 0, so 16 zero bytes read as a
// valid file.
MOOVEX_API int32_t IsValidFile(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t HasNativeVideo(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t HasNativeAudio(const uint8_t* inBlock, bool& outValue);
// Gated readers: a block older than the field's version leaves outValue
// untouched and returns kFailure (IsValidForImporterMPEG below version 2,
// GetDisplayHeight below 3) or kNotAvailableError (GetFrameRate1000 below 4).
MOOVEX_API int32_t IsValidForImporterMPEG(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t GetDisplayHeight(const uint8_t* inBlock, int32_t& outValue);
MOOVEX_API int32_t GetFrameRate1000(const uint8_t* inBlock, uint32_t& outValue);

}  // namespace QT
