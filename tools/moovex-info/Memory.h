// SPDX-License-Identifier: Apache-2.0
// Running out of memory while a file is examined fails that file, not the
// run. The allocation that fails throws std::bad_alloc, which the examination
// catches; but unwinding itself needs a little address space (a stack page,
// the loader's lazy binding of the unwinder), and at the limit (ulimit -v) it
// has none. A reserve of address space is therefore held and given back the
// moment an allocation fails, before bad_alloc is thrown; it is taken again
// before the next file.
#pragma once

namespace info {

// Installs the new-handler and takes the reserve if it was given back.
void ArmMemoryReserve();

}  // namespace info
