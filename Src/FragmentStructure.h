// SPDX-License-Identifier: Apache-2.0
// What the fragment walk keeps of a traf besides its samples: copies of the
// atoms the track structure queries read (sample groups, subsamples, sample
// encryption), since the moof bytes are not kept after the walk.
#pragma once

#include "ByteSpan.h"
#include "QTMooVAtom.h"

#include <cstddef>
#include <cstdint>

namespace QT {

// True for the atoms of a traf that KeepFragmentStructure keeps: a traf
// without any has nothing to keep.
bool IsKeptFragmentAtom(FourCC inType);

// The traf (its bytes from the size field, in the 8-byte header form:
// FieldsOf) of a fragment just read into
// ioRecord, whose samples start at index inFirstSample of its fragments;
// inMoof the whole moof, which starts at inMoofPosition in the file, and
// inBaseOffset the traf's base data offset (the base of its saio offsets).
// Keeps a FragmentStructure when the traf holds any of those atoms and
// added samples.
void KeepFragmentStructure(ByteSpan inTraf, ByteSpan inMoof, uint64_t inMoofPosition, uint64_t inBaseOffset,
                           size_t inFirstSample, TrackAtoms& ioRecord);

// Drops what was kept of fragments whose samples start at or after
// inSampleCount: a moof that is not kept after all.
void DropFragmentStructure(TrackAtoms& ioRecord, size_t inSampleCount);

}  // namespace QT
