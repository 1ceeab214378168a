// The 16-byte summary block. (Filled in by the summary block work.)
#include "MoovexAPI.h"

namespace QT {

int32_t WriteDataBlock(std::vector<uint8_t>&, bool, bool, bool, bool, int32_t, uint32_t) { return kSuccess; }
int32_t GetVersion(const uint8_t*) { return 0; }
int32_t IsValidFile(const uint8_t*, bool&) { return kSuccess; }
int32_t HasNativeVideo(const uint8_t*, bool&) { return kSuccess; }
int32_t HasNativeAudio(const uint8_t*, bool&) { return kSuccess; }
int32_t IsValidForImporterMPEG(const uint8_t*, bool&) { return kSuccess; }
int32_t GetDisplayHeight(const uint8_t*, int32_t&) { return kSuccess; }
int32_t GetFrameRate1000(const uint8_t*, uint32_t&) { return kSuccess; }

}  // namespace QT
