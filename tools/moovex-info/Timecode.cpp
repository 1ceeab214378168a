// The "timecode" section of a track. (Placeholder until the timecode work lands.)
#include "Info.h"

namespace info {
void WriteTimecodeSection(QT::IQTTrack&, const std::string&, const Options&, JsonWriter&, TextLines&) {}
}  // namespace info
