// SPDX-License-Identifier: Apache-2.0
#include "Memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace info {

namespace {

constexpr size_t kReserveBytes = 16u << 20;
std::atomic<void*> gReserve{nullptr};

void GiveBackReserveAndFail() {
    if (void* reserve = gReserve.exchange(nullptr)) munmap(reserve, kReserveBytes);
    throw std::bad_alloc();
}

}  // namespace

void ArmMemoryReserve() {
    if (!gReserve.load()) {
        // Address space only: the pages are never touched, so the reserve
        // costs no memory, only room under the limit.
        void* reserve = mmap(nullptr, kReserveBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserve != MAP_FAILED) {
            void* expected = nullptr;
            if (!gReserve.compare_exchange_strong(expected, reserve)) munmap(reserve, kReserveBytes);
        }
    }
    std::set_new_handler(GiveBackReserveAndFail);
}

}  // namespace info
