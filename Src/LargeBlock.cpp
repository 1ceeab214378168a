// SPDX-License-Identifier: Apache-2.0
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

namespace {

// Blocks from this size on always come fresh from the system and go back to
// it when freed (the C library's dynamic mmap threshold stops rising at 32
// MiB), so asking for huge page alignment costs them no reuse.
constexpr size_t kAlignedFrom = size_t(32) << 20;

}  // namespace

uint8_t* AllocateLargeBlock(size_t inSize, bool inZeroFill) {
    if (inSize == 0) inSize = 1;
    void* bytes = nullptr;
    if (inZeroFill || inSize < kAlignedFrom) {
        // calloc knows when its memory comes straight from the system and
        // is zero already, so it writes nothing then. No alignment is asked
        // for: an aligned request is larger than the block, which keeps the
        // C library from handing a freed block of the same size back for the
        // next one. Up to one huge page at each end may stay in small pages.
        bytes = inZeroFill ? std::calloc(inSize, 1) : std::malloc(inSize);
    } else if (::posix_memalign(&bytes, kHugePageSize, inSize) != 0) {
        // Aligned, so every whole 2 MiB of the block can be a huge page; the
        // unused head of the mapping is address space only, never touched.
        bytes = nullptr;
    }
    if (!bytes) throw std::bad_alloc();
    // The advice reaches the pages not yet touched: all of a fresh mapping,
    // none of a block the C library hands back from its heap (whose pages
    // are in place already).
    AdviseHugePages(bytes, inSize);
    return static_cast<uint8_t*>(bytes);
}

uint8_t* AllocateColumnBlock(uint64_t inCount, const size_t* inWidths, size_t inColumns, uint8_t** outColumns) {
    constexpr size_t kLine = 64;
    size_t places[16];
    if (inColumns > 16) throw std::bad_alloc();
    size_t end = 0;
    for (size_t c = 0; c < inColumns; ++c) {
        if (inWidths[c] != 0 && inCount > (SIZE_MAX >> 8) / inWidths[c]) throw std::bad_alloc();
        end = (end + kLine - 1) & ~(kLine - 1);
        places[c] = end;
        end += static_cast<size_t>(inCount) * inWidths[c];
    }
    // The block is one alignment larger, so its start can be aligned
    // whatever the C library hands out: a huge page once the columns reach
    // one (the unused head is address space only, never touched), else a
    // cache line.
    const size_t align = end >= kHugePageSize ? kHugePageSize : kLine;
    uint8_t* block = AllocateLargeBlock(end + align, false);
    const uintptr_t at = reinterpret_cast<uintptr_t>(block);
    uint8_t* base = reinterpret_cast<uint8_t*>((at + align - 1) & ~uintptr_t(align - 1));
    for (size_t c = 0; c < inColumns; ++c) outColumns[c] = base + places[c];
    return block;
}

}  // namespace QT
