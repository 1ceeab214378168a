#include "Report.h"

namespace info {

bool WriteReport(QT::IQTMovie&, const Out&, const std::string&, std::string& outError) {
    outError = "not yet";
    return false;
}

}  // namespace info
