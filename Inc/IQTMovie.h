// IQTMovie: the parsed movie as a host sees it.
#pragma once

#include "BinaryData.h"
#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

struct IQTTrack;

// {1FA23163-C2F7-4A0D-A2C4-70B23DA666A0}; IID_IMoovex has the same value.
inline constexpr Kiln::GUID IID_IQTMovie = {0x1FA23163, 0xC2F7, 0x4A0D, {0xA2, 0xC4, 0x70, 0xB2, 0x3D, 0xA6, 0x66, 0xA0}};

struct IQTMovie : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTMovie; }

    // The union of all track rectangles and the point (0, 0).
    virtual void GetBounds(QTRect& outBounds) = 0;
    // A new track object over record inWhichTrack; every call makes a new one.
    virtual Kiln::InterfaceRef<IQTTrack, IQTTrack> GetTrack(uint64_t inWhichTrack) = 0;
    // Movie header (mvhd) fields: time scale, duration and poster time.
    virtual uint32_t GetTimeScale() = 0;
    virtual uint32_t GetDuration() = 0;
    virtual uint32_t GetTrackCount() = 0;
    virtual uint32_t GetPosterTime() = 0;
    // Size of the moov atom in bytes.
    virtual uint64_t GetMoovSize() = 0;
    // Movie-level user data: count, item by index (a copy of its payload and
    // its type), and the first non-empty item of a type.
    virtual uint32_t GetUserDataCount() = 0;
    virtual void GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) = 0;
    virtual bool FindUserData(uint32_t inType, BinaryData& outData) = 0;
    // A new reference to this object.
    virtual Kiln::InterfaceRef<IQTMovie, IQTMovie> GetReference() = 0;
};

using QTMovieRef = Kiln::InterfaceRef<IQTMovie, IQTMovie>;

}  // namespace QT
