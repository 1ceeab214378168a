// libFuzzer target: the asynchronous parse through an in-memory reader.
// (Placeholder until the host reader suite types are in place.)
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
