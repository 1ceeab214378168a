// SPDX-License-Identifier: Apache-2.0
// A run of moovex-info over its files: examining each file into its own
// output, and printing the outputs in the order of the files.
#pragma once

#include "Info.h"

namespace info {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputError = 3;

// The files of the options (directories expanded with -r), examined on
// options.jobs threads, printed in order; returns the exit status.
int RunBatch(const Options& options);

// The movie files below inDirectory with the extensions of -r, sorted by
// their bytes; a directory that cannot be read adds its path to outErrors.
std::vector<std::string> MovieFilesBelow(const std::string& inDirectory, std::vector<std::string>& outErrors);

}  // namespace info
