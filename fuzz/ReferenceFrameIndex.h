// SPDX-License-Identifier: Apache-2.0
// The frame index computed the plain way, one sample at a time, with the
// same table cursors and the same rules for hostile tables as the library:
// the oracle against which fuzz_parse checks the library's walk, whose fast
// paths (runs of frames delivered in a tight loop) must not change a frame.
#pragma once

#include "QTMooVAtom.h"
#include "QTTrack.h"

namespace fuzz {

// The frames GetVideoFrameIndex(false, inWholeMedia, ...) appends for the
// track over record inIndex of inStore, and its result code.
int32_t ReferenceFrameIndex(QT::QTTrack& inTrack, const QT::QTMooVAtom& inStore, uint64_t inIndex, bool inWholeMedia,
                            QT::VideoFrameList& outList);

}  // namespace fuzz
