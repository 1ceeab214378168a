// SPDX-License-Identifier: Apache-2.0
// Visibility of the platform layer's symbols. The platform layer stands in for
// the host's foundation and utility libraries and is built as a shared library
// of its own, so that libmoovex itself holds no global state.
#pragma once

#define KILN_API __attribute__((visibility("default")))
