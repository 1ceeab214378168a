// SPDX-License-Identifier: Apache-2.0
// Symbol visibility: the library is built with hidden visibility, and only
// what carries MOOVEX_API is exported from libmoovex.so.
#pragma once

#if defined(MOOVEX_BUILD)
#define MOOVEX_API __attribute__((visibility("default")))
#else
#define MOOVEX_API
#endif
