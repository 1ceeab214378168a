// SPDX-License-Identifier: Apache-2.0
// The library's run-time version query.
#include "MoovexAPI.h"
#include "MoovexVersion.h"

namespace QT {

const char* GetLibraryVersion() { return MOOVEX_VERSION_STRING; }

}  // namespace QT
