// Placeholder media sections; each moves to its own file as it is built.
#include "Info.h"

namespace info {

void WriteVideoSection(QT::IQTTrack&, const Options&, JsonWriter&, TextLines&) {}
void WriteAudioSection(QT::IQTTrack&, const Options&, JsonWriter&, TextLines&) {}
void WriteTimecodeSection(QT::IQTTrack&, const std::string&, const Options&, JsonWriter&, TextLines&) {}

}  // namespace info
