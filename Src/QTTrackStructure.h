// SPDX-License-Identifier: Apache-2.0
// QTTrackStructure: the object behind IQTTrackStructure, a companion that a
// track creates each time it is asked for IID_IQTTrackStructure. It holds a
// reference to its track (so the track and the parsed bytes live as long as
// it does) and answers every other identifier through the track. It keeps no
// state of its own: every answer is read from the track's record.
#pragma once

#include "IQTTrackStructure.h"
#include "KilnObject.h"
#include "QTTrack.h"

namespace QT {

class QTTrackStructure final : public KilnObject<IQTTrackStructure> {
public:
    // A new companion of inTrack with one reference, for the caller.
    static IQTTrackStructure* CreateReferenced(QTTrack& inTrack);

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override;

    int32_t GetTrackReferences(TrackReferenceList& outReferences) override;
    uint32_t GetTimedTextKind() override;
    int32_t GetTimedTextDescription(int32_t inSampleDescriptionIndex, TimedTextDescription& outText) override;
    int32_t GetSampleGroups(SampleGroupList& outGroups) override;
    uint32_t GetSampleGroupDescriptionIndex(FourCC inGroupingType, uint64_t inSample) override;
    int32_t GetSubsamples(SubsampleList& outSubsamples) override;
    int32_t GetProtectionScheme(int32_t inSampleDescriptionIndex, ProtectionScheme& outScheme) override;
    int32_t GetSampleEncryption(SampleEncryptionList& outSamples) override;
    int32_t GetSpatialVideo(int32_t inSampleDescriptionIndex, SpatialVideo& outSpatial) override;
    int32_t GetDolbyVisionConfig(int32_t inSampleDescriptionIndex, DolbyVisionConfig& outConfig) override;
    uint32_t GetTimedMetadataKind() override;
    int32_t GetTimedMetadataKeys(int32_t inSampleDescriptionIndex, TimedMetadataKeyList& outKeys) override;

private:
    explicit QTTrackStructure(QTTrack& inTrack) : mTrack(&inTrack), mTrackRef(&inTrack) {}
    ~QTTrackStructure() override = default;
    friend class KilnObject<IQTTrackStructure>;

    const TrackAtoms& Record() const { return mTrack->Record(); }
    ByteSpan MoovBytes() const { return mTrack->MoovBytes(); }
    ByteSpan Trak() const;
    FourCC HandlerType() const;
    uint32_t TrackId() const;
    bool IsChapterTrack() const;
    // Description inIndex as far as its declared size reaches (through the
    // store's offsets); empty when there is none.
    ByteSpan DescriptionBytes(int32_t inIndex) const;

    QTTrack* mTrack;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> mTrackRef;  // keeps mTrack alive
};

}  // namespace QT
