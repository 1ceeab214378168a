// SPDX-License-Identifier: Apache-2.0
// Timed text and caption descriptions. Layouts (description bytes from the
// size field; big-endian):
//   tx3g: 16 display flags, 20 horizontal justification (signed 8),
//         21 vertical justification (signed 8), 22 background colour RGBA,
//         26 default text box (top, left, bottom, right, signed 16 each),
//         34 default style: start char, end char, font ID (16 each), face
//         style (8), font size (8), text colour RGBA; 46.. atoms, among
//         them ftab: 8 entry count (16), then per entry font ID (16),
//         name length (8), name
//   text: 16 display flags, 20 text justification (signed 32),
//         24 background colour (R, G, B, 16 each), 30 default text box,
//         38 reserved (8 bytes), 46 font number (16), 48 font face (16),
//         50 reserved (3 bytes), 53 foreground colour (R, G, B, 16 each),
//         59 font name (Pascal string)
//   wvtt: 16.. atoms vttC (the WebVTT header text) and vlab (a label)
//   stpp: 16 namespace, schema location, auxiliary MIME types, each
//         zero-ended
//   c608, c708: the 16 bytes of a sample entry and nothing else
#include "AtomChildren.h"
#include "TrackStructure.h"

namespace QT {

namespace {

constexpr FourCC kTx3g = MakeFourCC("tx3g");
constexpr FourCC kText = MakeFourCC("text");
constexpr FourCC kWvtt = MakeFourCC("wvtt");
constexpr FourCC kStpp = MakeFourCC("stpp");
constexpr FourCC kC608 = MakeFourCC("c608");
constexpr FourCC kC708 = MakeFourCC("c708");

std::string Text(ByteSpan inBytes) {
    if (inBytes.Empty()) return std::string();
    return std::string(inBytes.Data(), inBytes.Data() + inBytes.Size());
}

// A two's-complement byte (the justifications: -1, 0, 1).
int32_t SignedByte(uint8_t inByte) { return inByte < 0x80 ? inByte : int32_t{inByte} - 0x100; }

void ReadTx3g(ByteSpan d, TimedTextDescription& t) {
    t.displayFlags = d.U32Or(16, 0);
    t.horizontalJustification = SignedByte(d.U8Or(20, 0));
    t.verticalJustification = SignedByte(d.U8Or(21, 0));
    for (int i = 0; i < 4; ++i) t.backgroundColor[i] = d.U8Or(22 + i, 0);
    for (int i = 0; i < 4; ++i) t.defaultTextBox[i] = d.I16Or(26 + 2 * i, 0);
    t.startChar = d.U16Or(34, 0);
    t.endChar = d.U16Or(36, 0);
    t.fontId = d.U16Or(38, 0);
    t.faceStyle = d.U8Or(40, 0);
    t.fontSize = d.U8Or(41, 0);
    for (int i = 0; i < 4; ++i) t.textColor[i] = d.U8Or(42 + i, 0);
    const ByteSpan ftab = FindChild(d, MakeFourCC("ftab"), 46);
    const uint16_t count = ftab.U16Or(8, 0);
    uint64_t pos = 10;
    for (uint16_t i = 0; i < count && ftab.Has(pos, 3); ++i) {
        const uint16_t id = *ftab.U16(pos);
        const uint8_t length = *ftab.U8(pos + 2);
        if (!ftab.Has(pos + 3, length)) break;
        if (id == t.fontId) {
            t.fontName = Text(ftab.Sub(pos + 3, length));
            break;
        }
        pos += 3 + uint64_t{length};
    }
}

void ReadQuickTimeText(ByteSpan d, TimedTextDescription& t) {
    t.displayFlags = d.U32Or(16, 0);
    t.horizontalJustification = d.I32Or(20, 0);
    for (int i = 0; i < 3; ++i) t.backgroundColor[i] = d.U8Or(24 + 2 * i, 0);  // high byte of each channel
    t.backgroundColor[3] = 255;
    for (int i = 0; i < 4; ++i) t.defaultTextBox[i] = d.I16Or(30 + 2 * i, 0);
    t.fontId = d.U16Or(46, 0);
    t.faceStyle = d.U16Or(48, 0);
    for (int i = 0; i < 3; ++i) t.textColor[i] = d.U8Or(53 + 2 * i, 0);
    t.textColor[3] = 255;
    const uint8_t length = d.U8Or(59, 0);
    t.fontName = Text(d.Sub(60, length));
}

}  // namespace

uint32_t TimedTextKindOf(FourCC inHandler, FourCC inFormat, bool inChapterTrack) {
    if (inFormat == kC608 || inFormat == kC708 || inHandler == MakeFourCC("clcp")) return kTimedTextCaption;
    const bool textFormat = inFormat == kTx3g || inFormat == kText || inFormat == kWvtt || inFormat == kStpp;
    const bool textHandler = inHandler == kText || inHandler == MakeFourCC("sbtl") || inHandler == MakeFourCC("subt");
    if (!textFormat && !textHandler) return kTimedTextNone;
    return inChapterTrack ? kTimedTextChapter : kTimedTextSubtitle;
}

bool ReadTimedTextDescription(ByteSpan inDescription, TimedTextDescription& outText) {
    TimedTextDescription t;
    t.format = inDescription.U32Or(4, 0);
    switch (t.format) {
        case kTx3g: ReadTx3g(inDescription, t); break;
        case kText:
            // ffmpeg writes its 3GPP text in .mov files with the type 'text'
            // and the tx3g layout, an ftab atom at 46; a QuickTime text
            // description has its font number and face there and zero
            // reserved bytes after them, never an atom header.
            if (inDescription.U32Or(50, 0) == MakeFourCC("ftab")) ReadTx3g(inDescription, t);
            else ReadQuickTimeText(inDescription, t);
            break;
        case kWvtt:
            t.config = Text(FindChild(inDescription, MakeFourCC("vttC"), 16).Sub(8));
            t.label = Text(FindChild(inDescription, MakeFourCC("vlab"), 16).Sub(8));
            break;
        case kStpp: {
            uint64_t next = 16;
            t.config = ZeroEndedString(inDescription, next, &next);
            t.schemaLocation = ZeroEndedString(inDescription, next, &next);
            t.mimeTypes = ZeroEndedString(inDescription, next, &next);
            break;
        }
        case kC608:
        case kC708: break;
        default: return false;
    }
    outText = std::move(t);
    return true;
}

}  // namespace QT
