// SPDX-License-Identifier: Apache-2.0
// IQTTrackStructure: the companion object and its entry points; the readers
// live beside it (TrackReferences.cpp, TimedText.cpp, SampleGroups.cpp, Protection.cpp,
// SpatialVideo.cpp, TimedMetadata.cpp).
#include "QTTrackStructure.h"

#include "AtomChildren.h"
#include "HeaderAtoms.h"
#include "TrackStructure.h"

namespace QT {

IQTTrackStructure* QTTrackStructure::CreateReferenced(QTTrack& inTrack) {
    auto* structure = new QTTrackStructure(inTrack);
    // This reference belongs to the caller, who gives it back with Release.
    structure->AddRef();
    return structure;
}

int32_t QTTrackStructure::QueryInterface(const Kiln::GUID& inIID, void** outInterface) {
    // Checked before anything else, because the branch below writes through outInterface.
    if (!outInterface) return kNoInterfaceError;
    if (inIID == IID_IQTTrackStructure) {
        AddRef();
        *outInterface = static_cast<IQTTrackStructure*>(this);
        return kSuccess;
    }
    // One identity: the track answers IID_KilnUnknown, IID_IQTTrack and the
    // other extensions.
    return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
}

ByteSpan QTTrackStructure::Trak() const { return TrakAtom(MoovBytes(), Record()); }

// The raw subtype at hdlr payload byte 8. QTTrack::GetTrackMediaType folds every subtype but four
// into kUnknownMediaType; the readers called here get the value as stored, or 0 when the field
// cannot be read.
FourCC QTTrackStructure::HandlerType() const { return MoovBytes().From(Record().hdlr).U32Or(8, 0); }

uint32_t QTTrackStructure::TrackId() const { return ReadTrackHeader(MoovBytes(), Record().tkhd).trackId; }

// Being a chapter track is decided with the whole store, not from this track's record alone, so a
// track without a store answers false.
bool QTTrackStructure::IsChapterTrack() const {
    const QTMooVAtom* store = mTrack->mMovieAtom.get();
    if (!store) return false;
    return IsChapterTrackId(*store, mTrack->mTrackIndex, TrackId());
}

// The bytes of one description, found through the offsets the store keeps. A negative index, an
// index past the list or a track without a store gives an empty span, so callers can pass an index
// on unchecked and let their reader fail.
ByteSpan QTTrackStructure::DescriptionBytes(int32_t inIndex) const {
    if (inIndex < 0 || !mTrack->mMovieAtom) return ByteSpan();
    const std::vector<uint32_t>& offsets = mTrack->mMovieAtom->SampleDescriptionOffsets(mTrack->mTrackIndex);
    if (static_cast<uint64_t>(inIndex) >= offsets.size()) return ByteSpan();
    const ByteSpan moov = MoovBytes();
    const uint32_t at = offsets[static_cast<size_t>(inIndex)];
    // Offsets count from the start of the moov bytes, and a description opens with its own 32-bit
    // size: one at offset 600 whose first four bytes hold 86 spans bytes 600 to 685.
    return moov.Sub(at, moov.U32Or(at, 0));
}

// The result is kSuccess whatever the reader finds; a caller tells a track without references by
// the list.
int32_t QTTrackStructure::GetTrackReferences(TrackReferenceList& outReferences) {
    ReadTrackReferences(Trak(), outReferences);
    return kSuccess;
}

uint32_t QTTrackStructure::GetTimedTextKind() {
    // Judged by the first description alone: its format sits at byte 4, after the size. With no
    // description the format passed on is 0.
    return TimedTextKindOf(HandlerType(), DescriptionBytes(0).U32Or(4, 0), IsChapterTrack());
}

int32_t QTTrackStructure::GetTimedTextDescription(int32_t inSampleDescriptionIndex, TimedTextDescription& outText) {
    // Filled locally first, so outText keeps its old content when the description cannot be read.
    TimedTextDescription text;
    if (!ReadTimedTextDescription(DescriptionBytes(inSampleDescriptionIndex), text)) return kPropertyNotFoundError;
    text.kind = TimedTextKindOf(HandlerType(), text.format, IsChapterTrack());
    outText = std::move(text);
    return kSuccess;
}

int32_t QTTrackStructure::GetSampleGroups(SampleGroupList& outGroups) {
    ReadSampleGroups(MoovBytes(), Record(), outGroups);
    return kSuccess;
}

// Parses all the sample groups again on each call; for many samples, one GetSampleGroups call
// costs less.
uint32_t QTTrackStructure::GetSampleGroupDescriptionIndex(FourCC inGroupingType, uint64_t inSample) {
    SampleGroupList groups;
    ReadSampleGroups(MoovBytes(), Record(), groups);
    return SampleGroupIndexOf(groups, inGroupingType, inSample);
}

int32_t QTTrackStructure::GetSubsamples(SubsampleList& outSubsamples) {
    ReadSubsamples(MoovBytes(), Record(), outSubsamples);
    return kSuccess;
}

int32_t QTTrackStructure::GetProtectionScheme(int32_t inSampleDescriptionIndex, ProtectionScheme& outScheme) {
    return ReadProtectionScheme(DescriptionBytes(inSampleDescriptionIndex), HandlerType(), outScheme)
               ? kSuccess
               : kPropertyNotFoundError;
}

int32_t QTTrackStructure::GetSampleEncryption(SampleEncryptionList& outSamples) {
    outSamples.clear();
    // The defaults of the first protected description.
    const uint64_t count =
        mTrack->mMovieAtom ? mTrack->mMovieAtom->SampleDescriptionOffsets(mTrack->mTrackIndex).size() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ProtectionScheme scheme;
        // A description without a readable scheme is passed over. With description 0 clear and 1
        // protected, the second pass supplies the scheme and returns, so later descriptions are
        // not consulted.
        if (!ReadProtectionScheme(DescriptionBytes(static_cast<int32_t>(i)), HandlerType(), scheme)) continue;
        ReadSampleEncryption(MoovBytes(), Record(), scheme, outSamples);
        return kSuccess;
    }
    // Reached when no description is protected or there are none; the list is then empty, cleared
    // at the top.
    return kPropertyNotFoundError;
}

int32_t QTTrackStructure::GetSpatialVideo(int32_t inSampleDescriptionIndex, SpatialVideo& outSpatial) {
    return ReadSpatialVideo(DescriptionBytes(inSampleDescriptionIndex), HandlerType(), outSpatial)
               ? kSuccess
               : kPropertyNotFoundError;
}

int32_t QTTrackStructure::GetDolbyVisionConfig(int32_t inSampleDescriptionIndex, DolbyVisionConfig& outConfig) {
    return ReadDolbyVisionConfig(DescriptionBytes(inSampleDescriptionIndex), HandlerType(), outConfig)
               ? kSuccess
               : kPropertyNotFoundError;
}

uint32_t QTTrackStructure::GetTimedMetadataKind() {
    return TimedMetadataKindOf(HandlerType(), DescriptionBytes(0).U32Or(4, 0));
}

// Unlike the kind query, this does not look at the handler type: the description alone decides.
int32_t QTTrackStructure::GetTimedMetadataKeys(int32_t inSampleDescriptionIndex, TimedMetadataKeyList& outKeys) {
    return ReadMetadataKeys(DescriptionBytes(inSampleDescriptionIndex), outKeys) ? kSuccess : kPropertyNotFoundError;
}

}  // namespace QT
