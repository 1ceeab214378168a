// SPDX-License-Identifier: Apache-2.0
// BinaryData: a reference-counted byte block in which payloads (user data
// items, a timecode sample) pass between moovex and its host.
#pragma once

#include "MoovexExport.h"
#include "tessel.h"

#include <boost/shared_ptr.hpp>
#include <cstdint>

namespace QT {

// Copies share one block; the block and its bytes go with the last copy.
// The bytes come from the host's memory recycler; when it cannot supply them
// the BinaryData is empty (no error is reported). Copies may be made and
// dropped on different threads (the count is atomic); the bytes are never
// changed after construction.
class MOOVEX_API BinaryData {
public:
    // An empty block: Data() null, Size() 0.
    BinaryData() noexcept = default;
    // Copies inSize bytes from inData. A null inData gives an empty object;
    // a size of 0 with data violates "(inData == NULL) || (inSize > 0)".
    BinaryData(const void* inData, uint64_t inSize);

    // The bytes (null when empty), valid while this or a copy lives.
    const uint8_t* Data() const noexcept { return mBlock ? static_cast<const uint8_t*>(mBlock->mData) : nullptr; }
    // Number of bytes (0 when empty).
    uint64_t Size() const noexcept { return mBlock ? mBlock->mSize : 0; }
    // True when there are no bytes (also after a failed allocation).
    bool IsEmpty() const noexcept { return !mBlock || !mBlock->mData; }
    // Number of BinaryData objects that share the block (0 when empty).
    long UseCount() const noexcept { return mBlock.use_count(); }

private:
    boost::shared_ptr<tessel::utility::RecycledMemory> mBlock;
};

}  // namespace QT
