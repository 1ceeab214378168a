// The summary block a host would write. (Placeholder until the summary block lands.)
#include "Info.h"

namespace info {
std::string SummaryBlockHex(bool, QT::IQTMovie*) { return std::string(); }
}  // namespace info
