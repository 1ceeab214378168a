// SPDX-License-Identifier: Apache-2.0
// IMoovexParseDetail: why a parse failed, in words. A parse answers with a
// result code (kFileOpenError, kInvalidMovieError, ...); the parser also
// keeps a sentence that says what it found, for a host to show its users:
//
//   "No such file or directory", "Is a directory", "not a regular file",
//   "not a movie: no moov atom", "moov cut at byte 1000 of 2731",
//   "the moov atom has no movie header (mvhd)", ...
//
// The parser answers it: QueryRef<IMoovexParseDetail> on an IMoovex, or
// MoovexParseDetailRef(parser). The IMoovex slots are unchanged.
//
//   QT::MoovexRef parser = QT::MakeParser();
//   if (parser->Parse(path, movie) < 0)
//       std::cerr << QT::MoovexParseDetailRef(parser)->GetParseDetail() << "\n";
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

// {430EF5D2-D2C7-4201-A01B-F92ADDB88612}
inline constexpr Kiln::GUID IID_IMoovexParseDetail = {
    0x430EF5D2, 0xD2C7, 0x4201, {0xA0, 0x1B, 0xF9, 0x2A, 0xDD, 0xB8, 0x86, 0x12}};

struct IMoovexParseDetail : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IMoovexParseDetail; }

    // Why the parser's last parse failed, as UTF-8 text without a final
    // period; "" after a parse that succeeded and before the first. For an
    // asynchronous parse it is set before the completion is called. Valid
    // until the parser's next parse or its destruction.
    virtual const char* GetParseDetail() = 0;
    // A new reference to this interface, as every interface of the family has.
    virtual Kiln::InterfaceRef<IMoovexParseDetail, IMoovexParseDetail> GetReference() = 0;
};

using MoovexParseDetailRef = Kiln::InterfaceRef<IMoovexParseDetail, IMoovexParseDetail>;

}  // namespace QT
