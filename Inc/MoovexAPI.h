// The functions that libmoovex.so exports.
#pragma once

#include "IMoovex.h"
#include "MoovexExport.h"

#include <cstdint>
#include <vector>

namespace QT {

// A new parser, held by the returned reference alone (count 1).
MOOVEX_API Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser();

// The 16-byte summary block. Multi-byte fields are little-endian.
inline constexpr int32_t kSummaryBlockVersion = 4;

MOOVEX_API int32_t WriteDataBlock(std::vector<uint8_t>& ioBlock, bool inIsValidFile, bool inHasNativeVideo,
                                  bool inHasNativeAudio, bool inIsValidForImporterMPEG, int32_t inDisplayHeight,
                                  uint32_t inFrameRate1000);
MOOVEX_API int32_t GetVersion(const uint8_t* inBlock);
MOOVEX_API int32_t IsValidFile(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t HasNativeVideo(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t HasNativeAudio(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t IsValidForImporterMPEG(const uint8_t* inBlock, bool& outValue);
MOOVEX_API int32_t GetDisplayHeight(const uint8_t* inBlock, int32_t& outValue);
MOOVEX_API int32_t GetFrameRate1000(const uint8_t* inBlock, uint32_t& outValue);

}  // namespace QT
