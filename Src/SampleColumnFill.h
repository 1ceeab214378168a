// SPDX-License-Identifier: Apache-2.0
// The per-sample table written into a caller's columns (the answers of
// IQTTrackSampleColumns), from the same spans and the same per-sample step
// as IQTTrackInfo::GetSampleTable (QTTrack_Samples.cpp).
#pragma once

#include "IQTTrackSampleColumns.h"
#include "SampleTable.h"

#include <cstdint>

namespace QT {

// The room the fill needs: the bound the per-sample table reserves.
int32_t SampleTableCapacity(const TrackTables& inTrack, uint64_t& outCapacity);
int32_t FillSampleColumns(const TrackTables& inTrack, const SampleColumnTargets& inTargets, uint64_t inCapacity,
                          uint64_t& outCount);
int32_t BuildSampleColumnTable(const TrackTables& inTrack, SampleColumnTable& outTable);

// The IQTTrackSampleColumns companion of inTrack, with one reference for the
// caller (QTTrack_SampleColumns.cpp).
class QTTrack;
IQTTrackSampleColumns* CreateSampleColumnsCompanion(QTTrack& inTrack);

}  // namespace QT
