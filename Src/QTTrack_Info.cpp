// SPDX-License-Identifier: Apache-2.0
// IQTTrackInfo: the track's identity, its handler name, the extension atoms
// of its sample descriptions, and the entry points of the sample table and
// the presentation timeline (QTTrack_Samples.cpp, PresentationTimeline.cpp).
//
// Layouts (payload bytes from the version byte; description bytes from the
// description's size field; big-endian):
//   hdlr payload: 4 component type, 8 subtype, 12 manufacturer, 16 flags,
//                 20 flags mask, 24.. component name
//   video description: extension atoms from 86, after the color table
//                 that a color table ID of 0 puts there (a 'clut' atom, or
//                 the inline table of palette video, SampleDescriptions.h)
//   sound description: extension atoms after the entry's own fields: 36
//                 (version 0), 52 (version 1) or 72 (version 2)
//   timecode description ('tmcd'): 34 (after the frame count and a
//                 reserved byte)
//   3GPP text ('tx3g'): 46 (after the style record)
//   QuickTime text ('text'): 59 font name (Pascal string), atoms after it
#include "QTTrackInfo.h"

#include "HeaderAtoms.h"
#include "PresentationTimeline.h"
#include "QTFacts.h"
#include "QTTrackStructure.h"
#include "SampleColumnFill.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <string>

namespace QT {

namespace {

using fcc::kCtab;
using fcc::kWave;

// The atoms that lie back to back in inRegion from inFrom, each handed to
// inVisit(offset, type, payload). The walk ends at an atom whose header does
// not fit or whose length is below its header's (8, or 16 in the 64-bit
// form); an atom whose length runs past the region is handed out cut at the
// region's end and ends the walk. 8-byte atoms of type 0 (the terminator
// some writers put at the end of a list) are stepped over.
template <class Visit>
void WalkAtoms(ByteSpan inRegion, uint64_t inFrom, Visit&& inVisit) {
    uint64_t pos = inFrom;
    while (inRegion.Has(pos, 8)) {
        const std::optional<AtomHeader> atom = ReadAtomHeader(inRegion, pos);
        if (!atom || atom->length < atom->headerSize) return;
        const bool cut = atom->length > inRegion.Size() - pos;
        if (atom->type != 0 || atom->length != 8)
            inVisit(pos, atom->type, inRegion.Sub(pos + atom->headerSize, atom->length - atom->headerSize));
        if (cut) return;
        pos += atom->length;
    }
}

// Decodes a name held as bytes: up to the first zero byte.
std::string NameFromBytes(ByteSpan inBytes) {
    std::string name;
    for (uint64_t i = 0; i < inBytes.Size(); ++i) {
        const uint8_t c = *inBytes.U8(i);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

}  // namespace

// ------------------------------------------------------------- Readers

uint64_t ExtensionAtomsStart(ByteSpan inDescription, FourCC inHandlerType) {
    const FourCC format = inDescription.U32Or(4, 0);
    if (inHandlerType == kVideoMediaType) return VideoExtensionsStart(inDescription);
    if (inHandlerType == kAudioMediaType) return SoundExtensionsStart(inDescription);
    if (format == kTimecodeMediaType) return 34;
    if (format == fcc::kTx3g) return 46;
    if (format == kTextMediaType) return 60 + inDescription.U8Or(59, 0);
    return 0;
}

void ListExtensionAtoms(ByteSpan inDescription, FourCC inHandlerType, ExtensionAtomList& outAtoms) {
    outAtoms.clear();
    // The inline color table of palette video is no atom, but a host needs
    // it to decode, and a 'ctab' atom's payload has the same layout (seed,
    // flags, size, entries). So it is listed first as a 'ctab' entry whose
    // payload is the table itself: its descriptionOffset is the table's first
    // byte (86), with no atom header before it. A new query on a new
    // interface would have been the other way; this one reaches every host of
    // the extension list (C, Python, the tool) unchanged.
    if (inHandlerType == kVideoMediaType) {
        const ByteSpan table = InlineColorTable(inDescription);
        if (!table.Empty())
            outAtoms.push_back(
                {kCtab, 0, table.Data(), table.Size(), static_cast<uint64_t>(table.Data() - inDescription.Data())});
    }
    const uint64_t start = ExtensionAtomsStart(inDescription, inHandlerType);
    if (start == 0) return;
    WalkAtoms(inDescription, start, [&](uint64_t inPos, FourCC inType, ByteSpan inPayload) {
        outAtoms.push_back({inType, 0, inPayload.Data(), inPayload.Size(), inPos});
        if (inType != kWave || inHandlerType != kAudioMediaType) return;
        WalkAtoms(inPayload, 0, [&](uint64_t inChildPos, FourCC inChildType, ByteSpan inChildPayload) {
            outAtoms.push_back(
                {inChildType, kWave, inChildPayload.Data(), inChildPayload.Size(), inPos + 8 + inChildPos});
        });
    });
}

// QuickTime stores the component name as a Pascal string, ISO files as a
// zero-ended string. The name is read as a Pascal string when its length
// byte fits the bytes after it and every byte past that length is 0 (a
// zero-ended name of one character would otherwise need its first byte to
// equal the number of bytes after it); otherwise up to its first zero byte.
bool ReadHandlerName(ByteSpan inMoov, const uint8_t* inHdlrPayload, std::string& outName) {
    ByteSpan payload = inMoov.From(inHdlrPayload);
    if (payload.Empty()) return false;
    // The hdlr atom as declared: its size field lies 8 bytes before the payload.
    const auto at = inMoov.OffsetOf(inHdlrPayload);
    const uint32_t declared = (at && *at >= 8) ? inMoov.U32Or(*at - 8, 0) : 0;
    ByteSpan name = declared >= 8 + 24 ? payload.Sub(24, declared - 8 - 24) : ByteSpan();
    if (name.Empty()) {
        outName.clear();
        return true;
    }
    const uint8_t length = *name.U8(0);
    bool pascal = length != 0 && length < name.Size();
    for (uint64_t i = 1 + uint64_t{length}; pascal && i < name.Size(); ++i) pascal = *name.U8(i) == 0;
    outName = pascal ? NameFromBytes(name.Sub(1, length)) : NameFromBytes(name);
    return true;
}

// Below 0x400 the field is a Macintosh language code; from 0x400 three
// 5-bit letters (each + 0x60) of an ISO 639-2/T code. 0x7FFF, and any value
// whose letters are not a..z, decodes to no ISO code.
void DecodeLanguage(uint16_t inLanguage, TrackIdentity& outIdentity) {
    outIdentity.language = inLanguage;
    for (char& c : outIdentity.isoLanguage) c = 0;
    outIdentity.macLanguage = -1;
    if (inLanguage < 0x400) {
        outIdentity.macLanguage = inLanguage;
        return;
    }
    char code[3];
    for (int k = 0; k < 3; ++k) {
        const int letter = (inLanguage >> (10 - 5 * k)) & 0x1F;
        if (letter < 1 || letter > 26) return;
        code[k] = static_cast<char>(0x60 + letter);
    }
    for (int k = 0; k < 3; ++k) outIdentity.isoLanguage[k] = code[k];
}

// ------------------------------------------------------------ Companion

int32_t QTTrack::QueryInterface(const Kiln::GUID& inIID, void** outInterface) {
    if (outInterface && inIID == IID_IQTTrackInfo) {
        *outInterface = QTTrackInfo::CreateReferenced(*this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTTrackFacts) {
        *outInterface = CreateTrackFacts(*this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTTrackCut) {
        *outInterface = CreateTrackCutCompanion(*this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTTrackSampleTimes) {
        *outInterface = CreateSampleTimesCompanion(*this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTTrackSampleColumns) {
        *outInterface = CreateSampleColumnsCompanion(*this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTTrackStructure) {
        *outInterface = QTTrackStructure::CreateReferenced(*this);
        return kSuccess;
    }
    return KilnObject<IQTTrack>::QueryInterface(inIID, outInterface);
}

IQTTrackInfo* QTTrackInfo::CreateReferenced(QTTrack& inTrack) {
    auto* info = new QTTrackInfo(inTrack);
    info->AddRef();
    return info;
}

int32_t QTTrackInfo::QueryInterface(const Kiln::GUID& inIID, void** outInterface) {
    if (!outInterface) return kNoInterfaceError;
    if (inIID == IID_IQTTrackInfo) {
        AddRef();
        *outInterface = static_cast<IQTTrackInfo*>(this);
        return kSuccess;
    }
    // One identity: the track answers IID_KilnUnknown and IID_IQTTrack.
    return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
}

// --------------------------------------------------------------- Identity

int32_t QTTrackInfo::GetTrackIdentity(TrackIdentity& outIdentity) {
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    const TrackHeaderFields tkhd = ReadTrackHeader(moov, record.tkhd);
    if (!tkhd.present) return kPropertyNotFoundError;
    const MediaHeaderFields mdhd = ReadMediaHeader(moov, record.mdhd);
    TrackIdentity id;
    id.trackId = tkhd.trackId;
    id.alternateGroup = tkhd.alternateGroup;
    id.layer = tkhd.layer;
    id.volume = tkhd.volume;
    id.flags = tkhd.flags;
    id.creationTime = tkhd.creationTime;
    id.modificationTime = tkhd.modificationTime;
    id.duration = tkhd.duration;
    id.mediaCreationTime = mdhd.creationTime;
    id.mediaModificationTime = mdhd.modificationTime;
    id.mediaDuration = mdhd.duration;
    id.mediaTimeScale = mdhd.timeScale;
    DecodeLanguage(mdhd.language, id);
    if (!mdhd.present) id.macLanguage = -1;  // no mdhd: no language at all
    ByteSpan hdlr = moov.From(record.hdlr);
    id.handlerType = hdlr.U32Or(8, 0);
    id.handlerManufacturer = hdlr.U32Or(12, 0);
    outIdentity = id;
    return kSuccess;
}

int32_t QTTrackInfo::GetHandlerName(UniString& outName) {
    std::string name;
    if (!ReadHandlerName(MoovBytes(), Record().hdlr, name)) return kPropertyNotFoundError;
    outName = Kiln::MakeString(name.c_str());
    return kSuccess;
}

// ----------------------------------------------------------- Sample table

uint64_t QTTrackInfo::GetSampleCount() { return CountSamples(mTrack->Tables()); }

// The per-sample table spends the movie's frame budget like the frame index:
// a track the budget refuses is refused before anything is reserved, and the
// walk of one granted in part ends where the grant does.
int32_t QTTrackInfo::GetSampleTable(SampleInfoList& outSamples) {
    if (mTrack->Tables().grantedSamples == 0) {
        outSamples.clear();
        return kIncompleteSampleTableError;
    }
    return BuildSampleTable(mTrack->Tables(), outSamples);
}

int32_t QTTrackInfo::GetSampleRuns(SampleRunList& outRuns) { return BuildSampleRuns(mTrack->Tables(), outRuns); }

int32_t QTTrackInfo::ReadEdits(std::vector<TimelineEdit>& outEdits) const {
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    const uint32_t mediaTimeScale = ReadMediaHeader(moov, record.mdhd).timeScale;
    if (ReadTimeline(record, moov, mTrack->mMovieTimeScale, mediaTimeScale, outEdits) != kSuccess)
        return kUnsupportedEditListError;
    return kSuccess;
}

int32_t QTTrackInfo::GetPresentationTimes(PresentationTimeList& outTimes) {
    outTimes.clear();
    std::vector<TimelineEdit> edits;
    if (ReadEdits(edits) != kSuccess) return kUnsupportedEditListError;
    SampleInfoList samples;
    const int32_t result = GetSampleTable(samples);
    ApplyTimeline(edits, !Record().editList.empty(), samples, outTimes);
    return result;
}

// The table first, then the timeline over it: the same table and times as
// the two calls, from one walk.
int32_t QTTrackInfo::GetSampleTableAndTimes(SampleInfoList& outSamples, PresentationTimeList& outTimes,
                                            int32_t& outTimesResult) {
    outTimes.clear();
    const int32_t result = GetSampleTable(outSamples);
    std::vector<TimelineEdit> edits;
    outTimesResult = ReadEdits(edits);
    if (outTimesResult != kSuccess) return result;
    ApplyTimeline(edits, !Record().editList.empty(), outSamples, outTimes);
    outTimesResult = result;
    return result;
}

// ------------------------------------------------------------ Sample times

namespace {

// IQTTrackSampleTimes: the table and its times through the track's
// IQTTrackInfo companion, which computes both.
class QTTrackSampleTimes final : public KilnObject<IQTTrackSampleTimes> {
public:
    explicit QTTrackSampleTimes(QTTrack& inTrack) : mTrack(&inTrack) {
        mInfo.Attach(QTTrackInfo::CreateReferenced(inTrack));  // adopts the reference it comes with
    }

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (!outInterface) return kNoInterfaceError;
        if (inIID == IID_IQTTrackSampleTimes) {
            AddRef();
            *outInterface = static_cast<IQTTrackSampleTimes*>(this);
            return kSuccess;
        }
        // One identity: the track answers IID_KilnUnknown and IID_IQTTrack.
        return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
    }

    int32_t GetSampleTableAndTimes(SampleInfoList& outSamples, PresentationTimeList& outTimes,
                                   int32_t& outTimesResult) override {
        return static_cast<QTTrackInfo*>(mInfo.get())->GetSampleTableAndTimes(outSamples, outTimes, outTimesResult);
    }

private:
    ~QTTrackSampleTimes() override = default;
    friend class KilnObject<IQTTrackSampleTimes>;

    QTTrack* mTrack;       // kept alive by mInfo, which holds a reference to it
    QTTrackInfoRef mInfo;  // a QTTrackInfo
};

}  // namespace

IQTTrackSampleTimes* CreateSampleTimesCompanion(QTTrack& inTrack) {
    auto* times = new QTTrackSampleTimes(inTrack);
    times->AddRef();
    return times;
}

// ------------------------------------------------------ Codec configuration

ByteSpan QTTrackInfo::DescriptionBytes(int32_t inIndex) const {
    if (inIndex < 0 || !mTrack->mMovieAtom) return ByteSpan();
    return SampleDescriptionAt(MoovBytes(), mTrack->mMovieAtom->SampleDescriptionOffsets(mTrack->mTrackIndex),
                               static_cast<uint64_t>(inIndex));
}

FourCC QTTrackInfo::GetSampleDescriptionFormat(int32_t inSampleDescriptionIndex) {
    return DescriptionBytes(inSampleDescriptionIndex).U32Or(4, 0);
}

int32_t QTTrackInfo::GetExtensionAtoms(int32_t inSampleDescriptionIndex, ExtensionAtomList& outAtoms) {
    const ByteSpan moov = MoovBytes();
    const TrackAtoms& record = Record();
    const ByteSpan description = DescriptionBytes(inSampleDescriptionIndex);
    outAtoms.clear();
    if (description.Empty()) return kPropertyNotFoundError;
    ListExtensionAtoms(description, moov.From(record.hdlr).U32Or(8, 0), outAtoms);
    return kSuccess;
}

int32_t QTTrackInfo::FindExtensionAtom(int32_t inSampleDescriptionIndex, FourCC inType, ExtensionAtom& outAtom) {
    ExtensionAtomList atoms;
    if (GetExtensionAtoms(inSampleDescriptionIndex, atoms) != kSuccess) return kPropertyNotFoundError;
    for (FourCC container : {FourCC{0}, kWave})
        for (const ExtensionAtom& a : atoms)
            if (a.type == inType && a.container == container) {
                outAtom = a;
                return kSuccess;
            }
    return kPropertyNotFoundError;
}

}  // namespace QT
