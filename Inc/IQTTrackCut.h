// SPDX-License-Identifier: Apache-2.0
// IQTTrackCut: whether a track's samples lie in the file it was parsed from.
// A file cut short (a download that stopped, a copy that ran out of room)
// still holds its moov, which lists samples whose data is no longer there.
//
// Every track object answers it: ask the track with
// QueryInterface(IID_IQTTrackCut), or hold it through QTTrackCutRef. Like
// IQTTrackInfo it is a companion that holds a reference to its track and
// answers IID_IQTTrack and IID_KilnUnknown with the track itself; it keeps
// nothing, and one object may be used from several threads at once.
//
// The views a track gives of a cut file: samples with a table entry of their
// own (a listed size, a chunk each) are the file's entries and keep their
// place in every list, wherever their data lies. Samples without one (one
// common size, several to a chunk: PCM sound as ffmpeg writes it) are
// charged to the movie's frame budget; when the file cannot hold them all,
// the track is given up to the first whose data does not lie in the file,
// where every walk and every count of it ends. This says, the same way for
// every track and view, whether the file was cut inside the track's data.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// {3C0F7B52-2E51-4C1F-9E36-8A4B1D7C22A5}
inline constexpr Kiln::GUID IID_IQTTrackCut = {
    0x3C0F7B52, 0x2E51, 0x4C1F, {0x9E, 0x36, 0x8A, 0x4B, 0x1D, 0x7C, 0x22, 0xA5}};

struct TrackCut {
    bool cut = false;                 // some sample's data does not lie wholly in the file
    uint64_t fileLength = 0;          // the file's length as the parse knew it; 0: not known, nothing is cut
    uint64_t firstSampleOutside = 0;  // when cut: number of the first such sample, as GetSampleCount counts them
    // When cut: how many of the samples the tables list do not lie in the
    // file. Samples with entries of their own are among GetSampleCount's; a
    // track whose walks end at the cut counts only the samples before it,
    // and these follow them (firstSampleOutside is then GetSampleCount()).
    uint64_t samplesOutside = 0;
};

struct IQTTrackCut : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackCut; }

    // kSuccess, with outCut filled (cut false for a whole file, or a file of
    // unknown length).
    virtual int32_t GetTrackCut(TrackCut& outCut) = 0;

    // A new reference to this interface (count + 1), last as in the other
    // interfaces.
    virtual Kiln::InterfaceRef<IQTTrackCut, IQTTrackCut> GetReference() = 0;
};

using QTTrackCutRef = Kiln::InterfaceRef<IQTTrackCut, IQTTrackCut>;

}  // namespace QT
