// SPDX-License-Identifier: Apache-2.0
// IQTTrackStructure: the parts of a track's atoms that say how its samples
// relate to other tracks and how to present them, beyond IQTTrack and
// IQTTrackInfo: track references (tref), and the description fields and
// kind of timed text and caption tracks.
//
// Every track object answers it: ask the track with
// QueryInterface(IID_IQTTrackStructure), or hold it through
// QTTrackStructureRef, which does that for you. Like IQTTrackInfo it is a
// companion object that holds a reference to its track and answers
// IID_IQTTrack and IID_KilnUnknown with the track itself. It keeps nothing:
// every answer is read from the parsed moov bytes, each read bounded by the
// atom it belongs to. Read-only; one object may be used from several
// threads at once. Out arguments are written only on success, except the
// lists, which are cleared and refilled. Sample description indexes count
// from 0, as in IQTTrack.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace QT {

// {17ABAB5E-D372-437E-8318-75AC563E696D}
inline constexpr Kiln::GUID IID_IQTTrackStructure = {
    0x17ABAB5E, 0xD372, 0x437E, {0x83, 0x18, 0x75, 0xAC, 0x56, 0x3E, 0x69, 0x6D}};

// One child of a tref atom: its type ('chap', 'tmcd', 'hint', 'cdsc',
// 'vdep', 'sync', 'subt', 'font', 'vplx'...) and the track IDs it lists, in
// file order (0 entries included: a writer may leave a slot unused).
struct TrackReference {
    FourCC type = 0;
    std::vector<uint32_t> trackIds;
};
using TrackReferenceList = std::vector<TrackReference>;

// What a timed text track is for. The media type slot of IQTTrack keeps
// its values ('text' for a QuickTime text handler, 'unkn' for 'sbtl',
// 'subt', 'clcp'...); this says what the text is.
enum TimedTextKind : uint32_t {
    kTimedTextNone = 0,      // not a timed text or caption track
    kTimedTextSubtitle = 1,  // tx3g, text, wvtt or stpp text shown over the video
    kTimedTextCaption = 2,   // CEA-608 / CEA-708 closed captions (c608, c708, or a 'clcp' handler)
    kTimedTextChapter = 3,   // the text track another track names with a 'chap' reference
};

// The fields of a timed text description. Which ones are set depends on the
// format:
//   tx3g (3GPP timed text): displayFlags, both justifications (-1 left/top,
//     0 centre, 1 right/bottom), backgroundColor, defaultTextBox, the default
//     style (startChar..textColor) and fontName (the ftab entry of fontId);
//   text (QuickTime text): displayFlags, horizontalJustification (the text
//     justification: 0 left, 1 centre, -1 right), backgroundColor and
//     textColor (the high byte of each 16-bit channel, alpha 255),
//     defaultTextBox, fontId (font number), faceStyle, fontName;
//   wvtt (WebVTT): config (the vttC header text) and label (vlab);
//   stpp (TTML): config (the namespace list), schemaLocation, mimeTypes;
//   c608, c708: none beyond format and kind.
struct TimedTextDescription {
    FourCC format = 0;
    uint32_t kind = kTimedTextNone;  // TimedTextKind
    uint32_t displayFlags = 0;
    int32_t horizontalJustification = 0;
    int32_t verticalJustification = 0;
    uint8_t backgroundColor[4] = {0, 0, 0, 0};  // R, G, B, A
    int16_t defaultTextBox[4] = {0, 0, 0, 0};   // top, left, bottom, right
    uint16_t startChar = 0;
    uint16_t endChar = 0;
    uint16_t fontId = 0;
    uint16_t faceStyle = 0;  // bit 0 bold, 1 italic, 2 underline
    uint8_t fontSize = 0;
    uint8_t textColor[4] = {0, 0, 0, 0};  // R, G, B, A
    std::string fontName;
    std::string config;
    std::string label;
    std::string schemaLocation;
    std::string mimeTypes;
};

struct IQTTrackStructure : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackStructure; }

    // --- Track references
    // Every child of the track's tref atom, in file order; an empty list
    // (kSuccess) without one. A child's IDs are as many whole 4-byte values
    // as its declared size holds inside the tref.
    virtual int32_t GetTrackReferences(TrackReferenceList& outReferences) = 0;

    // --- Timed text and captions
    // The kind of the track, from its handler, its first description's
    // format and the 'chap' references of the movie's other tracks.
    virtual uint32_t GetTimedTextKind() = 0;
    // The fields of description inSampleDescriptionIndex of a timed text or
    // caption track. kPropertyNotFoundError (output untouched) for another
    // format or an index without a description.
    virtual int32_t GetTimedTextDescription(int32_t inSampleDescriptionIndex, TimedTextDescription& outText) = 0;

    // A new reference to this interface (count + 1).
    virtual Kiln::InterfaceRef<IQTTrackStructure, IQTTrackStructure> GetReference() = 0;
};

using QTTrackStructureRef = Kiln::InterfaceRef<IQTTrackStructure, IQTTrackStructure>;

}  // namespace QT
