// SPDX-License-Identifier: Apache-2.0
// Every query a host can make of a parsed movie and of each of its tracks,
// with the promises the interfaces make about results and untouched outputs
// checked after each call.
#pragma once

#include "FuzzSupport.h"
#include "IQTMovie.h"

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Runs every IQTMovie operation and, for every track (and the index one past
// the last), every IQTTrack operation. inBytes feed the few arguments that a
// host would take from elsewhere (a timecode sample it read, say). In the
// throwing mode each call that raises tessel::ContractViolation is abandoned
// and the next one runs, as a host that catches would.
void QueryMovie(QT::IQTMovie& inMovie, ContractMode inMode, const uint8_t* inBytes, size_t inSize);

}  // namespace fuzz
