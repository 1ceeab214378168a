// SPDX-License-Identifier: Apache-2.0
// IQTMovieInfo: what a host may want from a movie beyond IQTMovie. The movie
// object answers it: QTMovieInfoRef info(movie) queries the movie for it. The
// IQTMovie slots are unchanged.
//
// The full movie header as stored (64-bit times and duration of a version-1
// mvhd, which IQTMovie's 32-bit slots hold at their largest value; in a
// fragmented movie IQTMovie::GetDuration reaches over the fragments, this
// duration does not), and what the
// parse found of movie fragments: whether the moov announces fragments
// (an 'mvex' atom), how many 'moof' atoms were read, and whether the walk
// over them stopped at damage. Read-only; safe from several threads.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// {63056162-2143-4991-A994-CD35565EB28F}
inline constexpr Kiln::GUID IID_IQTMovieInfo = {
    0x63056162, 0x2143, 0x4991, {0xA9, 0x94, 0xCD, 0x35, 0x56, 0x5E, 0xB2, 0x8F}};

// mvhd, read by its version. Times are seconds since 1904-01-01 as stored.
struct MovieHeaderInfo {
    uint8_t version = 0;
    uint64_t creationTime = 0;
    uint64_t modificationTime = 0;
    uint32_t timeScale = 0;
    uint64_t duration = 0;        // movie time scale, 64 bits
    uint32_t preferredRate = 0;   // 16.16 fixed point
    int16_t preferredVolume = 0;  // 8.8 fixed point
    uint32_t posterTime = 0;
    uint32_t nextTrackId = 0;
};

// The most moof bytes a parse reads, all fragments together: the moov limit
// again (128 MiB). Fragments describe their samples in 4 to 16 bytes each,
// so that is millions of samples; the walk stops at the first moof that
// would pass it, keeps the fragments before it and says so (limitReached).
inline constexpr uint64_t kMaxFragmentBytes = 0x8000000;

struct FragmentInfo {
    bool fragmented = false;        // the moov holds an 'mvex'
    uint32_t fragmentCount = 0;     // 'moof' atoms read
    uint64_t fragmentDuration = 0;  // 'mehd' duration (movie time scale), 0 without one
    uint64_t fragmentBytes = 0;     // bytes of moof atoms read
    bool damaged = false;           // the walk over the fragments stopped at a cut or lying atom; the
                                    // fragments before it are kept (a read that fails is no damage: it
                                    // fails the parse)
    bool limitReached = false;      // the walk stopped before a moof that would pass kMaxFragmentBytes of
                                    // moof bytes in all; damaged is set too, and fragmentCount and
                                    // fragmentBytes say how far it got
};

struct IQTMovieInfo : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTMovieInfo; }

    // kSuccess; kPropertyNotFoundError (output untouched) without an mvhd.
    virtual int32_t GetMovieHeader(MovieHeaderInfo& outHeader) = 0;
    // Always kSuccess.
    virtual int32_t GetFragmentInfo(FragmentInfo& outInfo) = 0;
    // A new reference to this interface, as every interface of the family has.
    virtual Kiln::InterfaceRef<IQTMovieInfo, IQTMovieInfo> GetReference() = 0;
};

using QTMovieInfoRef = Kiln::InterfaceRef<IQTMovieInfo, IQTMovieInfo>;

}  // namespace QT
