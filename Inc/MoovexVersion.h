// SPDX-License-Identifier: Apache-2.0
// The version of the moovex headers a host compiles against. The library
// reports its own with QT::GetLibraryVersion() (MoovexAPI.h); a host that
// loads libmoovex.so at run time can compare the two.
//
// Kept in step with project(moovex VERSION ...) in CMakeLists.txt: configuring
// the build fails when they differ.
#pragma once

#define MOOVEX_VERSION_MAJOR 0
#define MOOVEX_VERSION_MINOR 2
#define MOOVEX_VERSION_PATCH 0
#define MOOVEX_VERSION_STRING "0.2.0"

// MAJOR * 10000 + MINOR * 100 + PATCH, for #if comparisons.
#define MOOVEX_VERSION_NUMBER (MOOVEX_VERSION_MAJOR * 10000 + MOOVEX_VERSION_MINOR * 100 + MOOVEX_VERSION_PATCH)
