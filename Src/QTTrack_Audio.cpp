// Sound track operations. (Filled in by the audio work.)
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"

namespace QT {

uint32_t QTTrack::GetAudioSampleRate(int32_t) { return 0; }
int16_t QTTrack::GetAudioChannelCount(int32_t) { return 0; }
int16_t QTTrack::GetAudioBitsPerSample(int32_t) { return 0; }
FourCC QTTrack::GetAudioFormat(int32_t) { return kUnknownMediaType; }
bool QTTrack::IsAudioPCM(int32_t) { return false; }
FourCC QTTrack::GetAudioDataFormat(int32_t) { return 0; }
int32_t QTTrack::GetAudioChunkMap(AudioChunkMap&) { return kUnsupportedAudioFormatError; }
bool QTTrack::GetAudioChannelMap(int32_t, AudioChannelMap&) { return false; }

}  // namespace QT
