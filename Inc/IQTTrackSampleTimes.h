// SPDX-License-Identifier: Apache-2.0
// IQTTrackSampleTimes: a track's per-sample table and the presentation time
// of every sample in it, from one walk of the track's samples.
//
// IQTTrackInfo::GetPresentationTimes applies the edit list to the
// composition times of the sample table, which it makes for the purpose and
// drops. A host that lists both the samples and their times (a table of
// every sample with the time it is shown at) would have the table made
// twice, and hold two tables of millions of entries at once while the
// times are made. This interface gives both from one table.
//
// Every track object answers it: ask the track with
// QueryInterface(IID_IQTTrackSampleTimes), or hold it through
// QTTrackSampleTimesRef. Like IQTTrackInfo it is a companion that holds a
// reference to its track and answers IID_IQTTrack and IID_KilnUnknown with
// the track itself; it keeps nothing, and one object may be used from
// several threads at once (each call into its own lists).
#pragma once

#include "IQTTrackInfo.h"
#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// {6B1E94C3-7D20-4F5A-B8E1-2C93A4F05D71}
inline constexpr Kiln::GUID IID_IQTTrackSampleTimes = {
    0x6B1E94C3, 0x7D20, 0x4F5A, {0xB8, 0xE1, 0x2C, 0x93, 0xA4, 0xF0, 0x5D, 0x71}};

struct IQTTrackSampleTimes : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackSampleTimes; }

    // outSamples and the result are IQTTrackInfo::GetSampleTable's; outTimes
    // and outTimesResult are IQTTrackInfo::GetPresentationTimes's (one time
    // per sample of outSamples; empty, with kUnsupportedEditListError, for
    // an edit list the timeline cannot apply), entry for entry.
    virtual int32_t GetSampleTableAndTimes(SampleInfoList& outSamples, PresentationTimeList& outTimes,
                                           int32_t& outTimesResult) = 0;

    // A new reference to this interface (count + 1), last as in the other
    // interfaces.
    virtual Kiln::InterfaceRef<IQTTrackSampleTimes, IQTTrackSampleTimes> GetReference() = 0;
};

using QTTrackSampleTimesRef = Kiln::InterfaceRef<IQTTrackSampleTimes, IQTTrackSampleTimes>;

}  // namespace QT
