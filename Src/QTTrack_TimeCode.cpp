// Timecode track operations. (Filled in by the timecode work.)
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"

namespace QT {

int32_t QTTrack::GetTimecodeDescription(TimecodeInfo&, UniString&) { return kSuccess; }
int32_t QTTrack::GetTimecodeSampleLocation(uint64_t&, uint32_t&) { return kSuccess; }
int32_t QTTrack::ParseTimecodeSample(BinaryData, uint32_t, int32_t&) { return kFailure; }

}  // namespace QT
