// SPDX-License-Identifier: Apache-2.0
// QTTrackInfo: the object behind IQTTrackInfo, a companion that a track
// creates each time it is asked for IID_IQTTrackInfo. It holds a reference
// to its track (so the track and the parsed bytes live as long as it does)
// and answers every other identifier through the track, so that both
// objects give the same IID_KilnUnknown and IID_IQTTrack answers. It keeps
// no state of its own: every answer is computed from the track's record.
#pragma once

#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleTimes.h"
#include "KilnObject.h"
#include "PresentationTimeline.h"
#include "QTTrack.h"

#include <functional>
#include <vector>

namespace QT {

class QTTrackInfo final : public KilnObject<IQTTrackInfo> {
public:
    // A new companion of inTrack with one reference, for the caller.
    static IQTTrackInfo* CreateReferenced(QTTrack& inTrack);

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override;

    int32_t GetTrackIdentity(TrackIdentity& outIdentity) override;
    int32_t GetHandlerName(UniString& outName) override;
    uint64_t GetSampleCount() override;
    int32_t GetSampleTable(SampleInfoList& outSamples) override;
    int32_t GetSampleRuns(SampleRunList& outRuns) override;
    int32_t GetPresentationTimes(PresentationTimeList& outTimes) override;
    FourCC GetSampleDescriptionFormat(int32_t inSampleDescriptionIndex) override;
    int32_t GetExtensionAtoms(int32_t inSampleDescriptionIndex, ExtensionAtomList& outAtoms) override;
    int32_t FindExtensionAtom(int32_t inSampleDescriptionIndex, FourCC inType, ExtensionAtom& outAtom) override;

    // IQTTrackSampleTimes's answer (its companion asks this one).
    int32_t GetSampleTableAndTimes(SampleInfoList& outSamples, PresentationTimeList& outTimes, int32_t& outTimesResult);

private:
    explicit QTTrackInfo(QTTrack& inTrack) : mTrack(&inTrack), mTrackRef(&inTrack) {}
    ~QTTrackInfo() override = default;
    friend class KilnObject<IQTTrackInfo>;

    const TrackAtoms& Record() const { return mTrack->Record(); }
    ByteSpan MoovBytes() const { return mTrack->MoovBytes(); }
    // The track's description inIndex as far as its declared size reaches,
    // through the offsets the store finds once per movie: constant time per
    // index.
    ByteSpan DescriptionBytes(int32_t inIndex) const;
    // The track's edits on its timeline; kUnsupportedEditListError for an
    // edit list the timeline cannot apply.
    int32_t ReadEdits(std::vector<TimelineEdit>& outEdits) const;

    QTTrack* mTrack;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> mTrackRef;  // keeps mTrack alive
};

// The IQTTrackCut companion of inTrack, with one reference for the caller
// (QTTrack_Cut.cpp), and its answer for the walk's tables.
IQTTrackCut* CreateTrackCutCompanion(QTTrack& inTrack);
TrackCut CutOf(const TrackTables& inTrack);
// The runs BuildSampleRuns lists, each handed to inRun in order instead of
// kept (QTTrack_Samples.cpp): for the passes that only read them once. The
// result is BuildSampleRuns's.
int32_t ForEachSampleRun(const TrackTables& inTrack, const std::function<void(const SampleRun&)>& inRun);
// The IQTTrackSampleTimes companion of inTrack, with one reference for the
// caller.
IQTTrackSampleTimes* CreateSampleTimesCompanion(QTTrack& inTrack);

// Pure readers behind the interface, for tests and for other tools.
//
// Byte of a description at which its extension atoms begin, by the track's
// handler subtype and the description's format and version; 0 when the
// description has no known layout (nothing is listed then).
uint64_t ExtensionAtomsStart(ByteSpan inDescription, FourCC inHandlerType);
// The extension atoms of a description (see IQTTrackInfo::GetExtensionAtoms).
void ListExtensionAtoms(ByteSpan inDescription, FourCC inHandlerType, ExtensionAtomList& outAtoms);
// The hdlr component name (inHdlrPayload: the payload, the version byte).
bool ReadHandlerName(ByteSpan inMoov, const uint8_t* inHdlrPayload, std::string& outName);
// The mdhd language field decoded into outIdentity's language fields.
void DecodeLanguage(uint16_t inLanguage, TrackIdentity& outIdentity);

}  // namespace QT
