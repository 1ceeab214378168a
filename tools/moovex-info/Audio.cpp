// The "audio" section of a track. (Placeholder until the audio work lands.)
#include "Info.h"

namespace info {
void WriteAudioSection(QT::IQTTrack&, const Options&, JsonWriter&, TextLines&) {}
}  // namespace info
