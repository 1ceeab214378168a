// SPDX-License-Identifier: Apache-2.0
// IMoovexStream: what an asynchronous parse needs to know of data that is no
// file on disk (a URL read with range requests, a movie in memory, a stream
// behind another I/O layer): its size, which ParseAsync otherwise asks the
// path for. The parser answers it: QueryRef<IMoovexStream> on an IMoovex, or
// MoovexStreamRef(parser). The IMoovex slots are unchanged.
//
//   QT::MoovexRef parser = QT::MakeParser();
//   QT::MoovexStreamRef stream(parser);
//   stream->SetStreamSize(size);
//   parser->ParseAsync(name, handle, work, &myReader, strings, completion);
//
// The reader is asked for one range at a time, as for a file: the top-level
// headers (in blocks of up to 64 KiB), the moov atom whole, and in a movie
// with an mvex the moof atoms after it; never the media data.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>

namespace QT {

// {9EC6C542-3B2F-4B0E-9827-19FCEB6D61FA}
inline constexpr Kiln::GUID IID_IMoovexStream = {
    0x9EC6C542, 0x3B2F, 0x4B0E, {0x98, 0x27, 0x19, 0xFC, 0xEB, 0x6D, 0x61, 0xFA}};

struct IMoovexStream : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IMoovexStream; }

    // The size in bytes of the data that the parser's next ParseAsync reads;
    // the path given to ParseAsync is then only a name and is not asked for a
    // size. Reads never reach past this size. Always kSuccess.
    virtual int32_t SetStreamSize(uint64_t inSize) = 0;
    // A new reference to this interface, as every interface of the family has.
    virtual Kiln::InterfaceRef<IMoovexStream, IMoovexStream> GetReference() = 0;
};

using MoovexStreamRef = Kiln::InterfaceRef<IMoovexStream, IMoovexStream>;

}  // namespace QT
