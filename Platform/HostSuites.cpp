// SPDX-License-Identifier: Apache-2.0
#include "HostSuites.h"

namespace host {

// Hands out one static suite of each kind, shared by every caller, with null entries.
ThreadedWorkSuite* EmptyThreadedWorkSuite() {
    static ThreadedWorkSuite suite = {nullptr};
    return &suite;
}

StringSuite* EmptyStringSuite() {
    static StringSuite suite = {nullptr};
    return &suite;
}

}  // namespace host
