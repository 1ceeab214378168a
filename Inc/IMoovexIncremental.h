// SPDX-License-Identifier: Apache-2.0
// IMoovexIncremental: a parse fed by the host, for bytes that arrive over
// time (a download in progress, a pipe, a network stream). The parser says
// which range of the data it needs next ("offset X, N bytes") or that it is
// done; the host feeds bytes as it has them, in pieces of any size, and the
// parser takes from each piece what the range needs. The parse is the one
// ParseAsync makes (the same walk, the same answers and the same codes);
// only the bytes come the other way. The parser answers it:
// MoovexIncrementalRef(parser). The IMoovex slots are unchanged.
//
//   QT::MoovexRef parser = QT::MakeParser();
//   QT::MoovexIncrementalRef push(parser);
//   push->BeginIncremental(size);
//   uint64_t at; uint32_t count;
//   while (push->GetNeed(at, count)) {
//       ... push->Feed(position, bytes, n) as bytes arrive (from `at`, or the
//           whole stream in order: bytes the parse does not need are dropped);
//       ... or push->EndOfData() when the data ends early.
//   }
//   QT::QTMovieRef movie;
//   int32_t result = push->GetResult(movie);
//
// The ranges asked for are those a reader is asked for: the top-level atom
// headers in blocks of up to 64 KiB, the moov atom whole, and in a movie with
// an mvex the moof atoms after it; they go forward through the data, except
// that a range may start again inside the ranges before it, whose bytes (the
// last 256 KiB of them) the parser keeps, so a host streaming the data in
// order never has to go back. Bytes fed outside the range needed are dropped.
// Not for use from several threads at once.
#pragma once

#include "IQTMovie.h"
#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// {CD917EA7-30A4-4693-A910-BD390B3D62A5}
inline constexpr Kiln::GUID IID_IMoovexIncremental = {
    0xCD917EA7, 0x30A4, 0x4693, {0xA9, 0x10, 0xBD, 0x39, 0x0B, 0x3D, 0x62, 0xA5}};

struct IMoovexIncremental : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IMoovexIncremental; }

    // Starts a parse of inSize bytes of data that the host feeds; a parse
    // under way on the parser is dropped. Always kSuccess.
    virtual int32_t BeginIncremental(uint64_t inSize) = 0;
    // True with the range needed next (outOffset, outCount: the bytes of the
    // current read not fed yet); false when the parse is done (or was never
    // begun), outputs untouched.
    virtual bool GetNeed(uint64_t& outOffset, uint32_t& outCount) = 0;
    // inCount bytes of the data, from inOffset. Takes what the ranges needed
    // hold, one range after the next as each is filled; the rest is dropped.
    // kSuccess; kFailure for a null inData with a count, or a piece that
    // would reach past 2^64.
    virtual int32_t Feed(uint64_t inOffset, const void* inData, uint64_t inCount) = 0;
    // The data ends here: what the current range has is all it gets, as a
    // read that delivers fewer bytes than asked for (a cut file). Every
    // later range is given nothing. Always kSuccess.
    virtual int32_t EndOfData() = 0;
    // The host cannot deliver (its download failed): ends the parse with
    // inStatus (a negative code; 0 or positive gives kFailure). kSuccess.
    virtual int32_t Fail(int32_t inStatus) = 0;
    // After GetNeed has returned false: the result of the parse, kSuccess
    // with the movie in outMovie, or the code of the refusal (the codes of
    // ParseAsync); kNotAvailableError while the parse goes on or before it
    // began. outMovie is assigned on success only, a new reference each call
    // to the one movie.
    virtual int32_t GetResult(Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) = 0;
    // A new reference to this interface, as every interface of the family has.
    virtual Kiln::InterfaceRef<IMoovexIncremental, IMoovexIncremental> GetReference() = 0;
};

using MoovexIncrementalRef = Kiln::InterfaceRef<IMoovexIncremental, IMoovexIncremental>;

}  // namespace QT
