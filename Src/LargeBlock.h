// SPDX-License-Identifier: Apache-2.0
// Memory for the large blocks moovex fills at once: the moov bytes, and the
// lists a query reserves before filling them.
//
// Fresh memory costs a page fault on the first touch of every 4 KiB page;
// for the tens of megabytes of a long movie's moov bytes and frame list those
// faults take more time than the walk. Where the kernel offers transparent
// huge pages on request (the "madvise" mode, or "always"), such blocks are
// advised for them, so one fault brings in 2 MiB. Only whole 2 MiB pages
// inside a block are advised, so a block never takes more memory than its
// bytes rounded to a huge page; where huge pages are off, or the kernel does
// not know the advice, nothing changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QT {

// The huge page size the advice aims at (x86-64 and 4 KiB-page arm64). On a
// kernel with other sizes the advice covers no whole huge page or forms none:
// no effect.
constexpr size_t kHugePageSize = size_t(2) << 20;

// inSize bytes (at least 1) for a block that is about to be filled whole;
// zeroed when inZeroFill is true. The whole huge pages inside the block are
// advised before the caller touches it; uninitialised blocks of 32 MiB and
// more start on a huge page boundary. Give it back with std::free;
// std::realloc may resize it. Throws std::bad_alloc when the memory cannot
// be had.
uint8_t* AllocateLargeBlock(size_t inSize, bool inZeroFill);

// Columns of inCount entries each, entry widths inWidths[0, inColumns), in
// one block filled at once (a track's sample columns). The columns lie one
// after another, each on a cache line, and a block of a huge page or more
// starts on a huge page boundary, so that every whole 2 MiB of the table is
// a huge page and only the block's last huge page is partly used: aligning
// each column on its own would leave a partly used huge page after every
// one of them (up to 2 MiB each, which the process holds once the column's
// last entry is written). outColumns[c] is column c. Give the block back
// with std::free. Throws std::bad_alloc when the memory cannot be had or its
// size overflows.
uint8_t* AllocateColumnBlock(uint64_t inCount, const size_t* inWidths, size_t inColumns, uint8_t** outColumns);

// Advises the whole huge pages inside [inData, inData + inSize) for
// transparent huge pages. Pages already touched keep what they have (the
// kernel may merge them later); the rest of the range is unchanged. Quiet
// and without effect when the kernel refuses.
void AdviseHugePages(const void* inData, size_t inSize) noexcept;

// Reserves room for inCount elements in total and advises the part of the
// storage the caller is about to fill. The storage belongs to the list's
// owner (the host, for the lists a query fills); the advice only changes how
// the kernel backs pages that are first touched inside it, never its
// contents, and lasts as long as that memory stays mapped.
template <class T, class A>
void ReserveForFill(std::vector<T, A>& ioList, size_t inCount) {
    ioList.reserve(inCount);
    if (ioList.capacity() > ioList.size())
        AdviseHugePages(ioList.data() + ioList.size(), (ioList.capacity() - ioList.size()) * sizeof(T));
}

}  // namespace QT
