// SPDX-License-Identifier: Apache-2.0
// The global allocation functions of moovex-info, which count into the
// thread's meter (MemoryMeter.h). The sizes are those the C library hands
// out (malloc_usable_size), so what is added is what is taken back. The
// other forms (arrays, sized and nothrow deletes) reach these through the
// standard library's own definitions; aligned forms are not counted.
#include "MemoryMeter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

void* operator new(std::size_t inSize) {
    for (;;) {
        if (void* p = std::malloc(inSize ? inSize : 1)) {
            if (info::MemoryMeter* meter = info::tThreadMeter) meter->Add(static_cast<int64_t>(malloc_usable_size(p)));
            return p;
        }
        // As the standard's own: the new-handler (moovex-info's gives back its
        // reserve and throws) or bad_alloc.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* inPointer) noexcept {
    if (!inPointer) return;
    if (info::MemoryMeter* meter = info::tThreadMeter) meter->Take(static_cast<int64_t>(malloc_usable_size(inPointer)));
    std::free(inPointer);
}

void operator delete(void* inPointer, std::size_t) noexcept { operator delete(inPointer); }

// The nothrow form too: what it hands out reaches the delete above, so it
// must come from the same malloc (std::stable_sort's temporary buffer is
// one; a sanitizer's own nothrow new would not match that free).
void* operator new(std::size_t inSize, const std::nothrow_t&) noexcept {
    try {
        return operator new(inSize);
    } catch (...) {
        return nullptr;
    }
}
