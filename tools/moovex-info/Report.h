// SPDX-License-Identifier: Apache-2.0
// --report: a self-contained HTML page with pictures of one movie's
// structure (Report.cpp).
#pragma once

#include "Info.h"

#include <string>

namespace info {

// Writes the page for the movie to inHtmlPath; false with outError when the
// file cannot be written.
bool WriteReport(QT::IQTMovie& movie, const Out& out, const std::string& inHtmlPath, std::string& outError);

}  // namespace info
