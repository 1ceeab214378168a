// SPDX-License-Identifier: Apache-2.0
// IQTMovie: the parsed movie as a host sees it. A movie comes from a
// successful parse and holds a share of the parsed moov bytes; it reads them
// and never the file. Every operation only reads, so a movie may be used from
// several threads at once.
#pragma once

#include "BinaryData.h"
#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

struct IQTTrack;

// {1FA23163-C2F7-4A0D-A2C4-70B23DA666A0}; IID_IMoovex has the same value.
inline constexpr Kiln::GUID IID_IQTMovie = {
    0x1FA23163, 0xC2F7, 0x4A0D, {0xA2, 0xC4, 0x70, 0xB2, 0x3D, 0xA6, 0x66, 0xA0}};

struct IQTMovie : public Kiln::KilnUnknown {
    // The identifier InterfaceRef<IQTMovie, IQTMovie> queries for.
    static const Kiln::GUID& GetIID() { return IID_IQTMovie; }

    // The union of all track rectangles and the point (0, 0).
    virtual void GetBounds(QTRect& outBounds) = 0;
    // A new track object over record inWhichTrack; every call makes a new one.
    // The movie keeps none: the reference returned is the track's only one,
    // and the track keeps the parsed bytes alive on its own. An index at or
    // past GetTrackCount() reports "inWhichTrack < GetTrackCount()" and, when
    // the report returns, yields an empty reference.
    virtual Kiln::InterfaceRef<IQTTrack, IQTTrack> GetTrack(uint64_t inWhichTrack) = 0;
    // Movie header (mvhd) fields: time scale (units per second), and the
    // duration and poster time in that time scale. A version-1 header's
    // 64-bit duration that does not fit 32 bits reads as 0xFFFFFFFF (held at
    // the largest value, never wrapped to a short one). In a fragmented movie
    // (an mvex), whose header covers at most the moov's own samples, the
    // duration is the largest of mvhd's, mehd's and how long the longest
    // track's samples last (their durations summed or where the last ends,
    // whichever is later, rounded up to the movie time scale); the header's
    // own field is IQTMovieInfo::GetMovieHeader's.
    virtual uint32_t GetTimeScale() = 0;
    virtual uint32_t GetDuration() = 0;
    // Number of tracks; GetTrack takes 0 to GetTrackCount() - 1.
    virtual uint32_t GetTrackCount() = 0;
    virtual uint32_t GetPosterTime() = 0;
    // Size of the moov atom in bytes.
    virtual uint64_t GetMoovSize() = 0;
    // Movie-level user data: count, item by index (a copy of its payload and
    // its type), and the first non-empty item of a type. GetUserData with an
    // index at or past the count reports "inIndex < GetUserDataCount()" and
    // leaves both outputs untouched; FindUserData returns false, outData
    // untouched, when no item has the type. The copies are the host's.
    virtual uint32_t GetUserDataCount() = 0;
    virtual void GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) = 0;
    virtual bool FindUserData(uint32_t inType, BinaryData& outData) = 0;
    // A new reference to this object.
    virtual Kiln::InterfaceRef<IQTMovie, IQTMovie> GetReference() = 0;
};

// How hosts hold a movie.
using QTMovieRef = Kiln::InterfaceRef<IQTMovie, IQTMovie>;

}  // namespace QT
