// Large blocks: huge page advice for memory that is filled at once.
#include "LargeBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace QT {

void AdviseHugePages(const void* inData, size_t inSize) noexcept {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = reinterpret_cast<uintptr_t>(inData);
    if (!inData || inSize < kHugePageSize || inSize > UINTPTR_MAX - begin) return;
    const uintptr_t first = (begin + kHugePageSize - 1) & ~uintptr_t(kHugePageSize - 1);
    const uintptr_t last = (begin + inSize) & ~uintptr_t(kHugePageSize - 1);
    if (last <= first) return;
    // EINVAL (a kernel without transparent huge pages) and every other
    // refusal leave the pages as they are: nothing to report.
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)inData;
    (void)inSize;
#endif
}

uint8_t* AllocateLargeBlock(size_t inSize, bool inZeroFill) {
    if (inSize == 0) inSize = 1;
    void* bytes = nullptr;
    if (inSize < kHugePageSize) {
        bytes = inZeroFill ? std::calloc(inSize, 1) : std::malloc(inSize);
    } else if (inZeroFill) {
        // calloc knows when its memory comes straight from the system and
        // is zero already; the advice then still reaches untouched pages.
        // The block need not start on a huge page boundary, so up to one
        // huge page at each end stays in small pages.
        bytes = std::calloc(inSize, 1);
        AdviseHugePages(bytes, inSize);
    } else {
        // Aligned, so every whole 2 MiB of the block can be a huge page. The
        // alignment costs address space only: the C library leaves the
        // unused head of a fresh mapping untouched, or gives it back to the
        // heap.
        if (::posix_memalign(&bytes, kHugePageSize, inSize) != 0) bytes = nullptr;
        AdviseHugePages(bytes, inSize);
    }
    if (!bytes) throw std::bad_alloc();
    return static_cast<uint8_t*>(bytes);
}

}  // namespace QT
