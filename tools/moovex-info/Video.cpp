// The "video" section of a track. (Placeholder until the video work lands.)
#include "Info.h"

namespace info {
void WriteVideoSection(QT::IQTTrack&, const Options&, JsonWriter&, TextLines&) {}
}  // namespace info
