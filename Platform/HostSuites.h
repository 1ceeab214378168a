// SPDX-License-Identifier: Apache-2.0
// The host suites that an asynchronous parse is given: tables of plain
// function pointers that the host fills in. moovex calls only the reader's
// RequestRead; the work suite and the string suite must be present and are
// kept, but nothing in them is called (the library starts no work of its own
// and converts strings itself).
//
// These live in the global namespace: hosts declare them there.
#pragma once

#include "PlatformExport.h"

#include <cstdint>

// Called by the reader exactly once for every request it accepted:
//   inReserved1   host-defined 64-bit value
//   inStatus      0 when the read succeeded, the reader's error status otherwise
//   inReserved2   host-defined 64-bit value
//   inReserved3   host-defined 32-bit value
//   inBytesRead   number of bytes placed in the request's buffer
//   inReserved4   host-defined 64-bit value
//   inContext     the context given to RequestRead
// The widths and the order are fixed; moovex reads only the status, the byte
// count and the context.
using ReadCompletion = void (*)(uint64_t inReserved1, int32_t inStatus, uint64_t inReserved2, uint32_t inReserved3,
                                uint32_t inBytesRead, uint64_t inReserved4, void* inContext);

// The host's asynchronous file reader. The first two entries belong to the
// host (moovex never calls them); RequestRead is the third.
struct AsyncFileReaderSuite {
    void (*HostEntry1)();
    void (*HostEntry2)();
    // Asks for inCount bytes at inPosition of the open file inFileHandle, into
    // inBuffer (which must stay valid until the completion). Returns 0 when
    // the request is accepted: inCompletion will then be called once, on any
    // thread, possibly before RequestRead returns. Any other value refuses the
    // request, and inCompletion is not called for it.
    int32_t (*RequestRead)(uint64_t inFileHandle, uint64_t inPosition, uint32_t inCount, void* inBuffer,
                           ReadCompletion inCompletion, void* inContext);
};

// The host's thread pool: required by an asynchronous parse, never called.
struct ThreadedWorkSuite {
    void (*HostEntry1)();
};

// The host's string services: required by an asynchronous parse, never called.
struct StringSuite {
    void (*HostEntry1)();
};

namespace host {

// Suites with no entries filled in, for hosts that have nothing to offer in
// them: moovex only needs them to be present.
KILN_API ThreadedWorkSuite* EmptyThreadedWorkSuite();
KILN_API StringSuite* EmptyStringSuite();

}  // namespace host
