// SPDX-License-Identifier: Apache-2.0
// QTTrack: the object behind IQTTrack, over one TrackAtoms record of a movie
// atom store.
//
// The track keeps no pointer to its record or its atoms between calls: each
// operation fetches the record from the store and reads the moov bytes in
// place. General properties and the sample tables are in QTTrack.cpp, video
// in QTTrack_Video.cpp, sound in QTTrack_Audio.cpp, timecode in
// QTTrack_TimeCode.cpp.
#pragma once

#include "ByteSpan.h"
#include "IQTTrack.h"
#include "KilnObject.h"
#include "OnceValue.h"
#include "PresentedRange.h"
#include "QTMooVAtom.h"
#include "SampleTableViews.h"

namespace QT {

class SoundDescriptionView;
struct TrackTables;
class FrameSink;
struct FrameWalkEnd;

class QTTrack final : public KilnObject<IQTTrack> {
public:
    // A new, unattached track with one reference, held by the result.
    static Kiln::InterfaceRef<IQTTrack, IQTTrack> Create(QTTrack** outObject);

    // Called once by the movie, right after construction.
    void Attach(uint64_t inIndex, const QTMooVAtomRef& inStore, uint32_t inMovieTimeScale);

    // Answers IID_IQTTrackInfo with a new QTTrackInfo companion
    // (QTTrack_Info.cpp), IID_IQTTrackFacts with a new QTTrackFacts
    // (QTFacts.cpp); every other identifier as KilnObject does.
    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override;

    // ---- General (QTTrack.cpp)
    FourCC GetTrackMediaType() override;
    void GetTrackBounds(QTRect& outBounds) override;
    bool IsTrackEnabled() override;
    uint32_t GetTrackDuration() override;
    int32_t GetMediaTimeScale() override;
    uint64_t GetEditDuration() override;
    uint32_t GetSampleDescriptionCount() override;
    uint32_t GetEditSampleCount() override;
    uint64_t GetTrackDurationInMediaTimeScale() override;
    bool IsEditListSimple() override;
    bool IsTrackEdited() override;
    bool HasSdtpAndCtts() override;
    bool HasEarlierDisplayTimesAllowed() override;
    bool FindUserData(uint32_t inType, BinaryData& outData) override;
    bool IsSelfContained() override;
    FourCC GetDataReferenceType() override;
    bool IsMatrixIdentity() override;

    // ---- Video (QTTrack_Video.cpp)
    bool GetCleanApertureDimensions(float& outWidth, float& outHeight) override;
    bool GetProductionApertureDimensions(float& outWidth, float& outHeight) override;
    bool GetEncodedPixelsDimensions(float& outWidth, float& outHeight) override;
    FourCC GetVideoDataFormat(int32_t inSampleDescriptionIndex) override;
    int32_t GetVideoWidth(int32_t inSampleDescriptionIndex) override;
    int32_t GetVideoHeight(int32_t inSampleDescriptionIndex) override;
    uint32_t GetVideoDepth(int32_t inSampleDescriptionIndex) override;
    int32_t GetCleanAperture(int32_t inSampleDescriptionIndex, uint32_t& outWidthN, uint32_t& outWidthD,
                             uint32_t& outHeightN, uint32_t& outHeightD, uint32_t& outHorizOffN, uint32_t& outHorizOffD,
                             uint32_t& outVertOffN, uint32_t& outVertOffD) override;
    int32_t GetPixelAspectRatio(int32_t inSampleDescriptionIndex, uint32_t& outHSpacing,
                                uint32_t& outVSpacing) override;
    int32_t GetCompressorName(int32_t inSampleDescriptionIndex, UniString& outName) override;
    int32_t GetVideoQuality(int32_t inSampleDescriptionIndex, uint32_t& outTemporal, uint32_t& outSpatial) override;
    int32_t GetFieldHandling(int32_t inSampleDescriptionIndex, uint32_t& outFieldCount,
                             uint32_t& outFieldOrdering) override;
    int32_t GetVideoFrameIndex(bool inAsMap, bool inWholeMedia, VideoFrameMap& outMap,
                               VideoFrameList& outList) override;
    int32_t GetVideoFrameDependencies(VideoFrameDependencyList& outDependencies) override;

    // ---- Sound (QTTrack_Audio.cpp)
    uint32_t GetAudioSampleRate(int32_t inSampleDescriptionIndex) override;
    int16_t GetAudioChannelCount(int32_t inSampleDescriptionIndex) override;
    int16_t GetAudioBitsPerSample(int32_t inSampleDescriptionIndex) override;
    FourCC GetAudioFormat(int32_t inSampleDescriptionIndex) override;
    bool IsAudioPCM(int32_t inSampleDescriptionIndex) override;
    FourCC GetAudioDataFormat(int32_t inSampleDescriptionIndex) override;
    int32_t GetAudioChunkMap(AudioChunkMap& outMap) override;
    bool GetAudioChannelMap(int32_t inSampleDescriptionIndex, AudioChannelMap& outMap) override;

    // ---- Timecode (QTTrack_TimeCode.cpp)
    int32_t GetTimecodeDescription(TimecodeInfo& outInfo, UniString& outSourceName) override;
    int32_t GetTimecodeSampleLocation(uint64_t& outOffset, uint32_t& outSize) override;
    int32_t ParseTimecodeSample(BinaryData inSample, uint32_t inReserved, int32_t& outFrameNumber) override;

    // ---- Not in the interface
    // The sample description at inSampleDescriptionIndex of an stsd atom
    // (pointer to its size field), or null. An index at or past the count
    // violates "inSampleDescriptionIndex < numDescriptions"; a negative
    // index yields null without a report.
    const uint8_t* GetSampleDescription(const uint8_t* inStsd, int32_t inSampleDescriptionIndex);
    // Sum of the sample counts of all stts entries (cached).
    uint32_t GetTotalSampleCount();

    // Time-scale conversion: v * inTo / inFrom in 64 bits, truncated; v itself
    // when the scales are equal or inFrom is 0 (no division by zero).
    static uint64_t ConvertTime(uint64_t inValue, uint32_t inFrom, uint32_t inTo);

    // The presented range (computed by Attach) and the decoding numbers of
    // its samples (PresentedRange.h); the span of a range taken by
    // composition offsets is computed on first use, not at Attach (it costs
    // a walk of stts and ctts), and kept.
    const PresentedRange& Range() const noexcept { return mRange; }
    SampleSpan64 PresentedSpan() const;
    // The one clipping rule of every view: whole media, or the range.
    RangeClip Clip(bool inWholeMedia) const;

private:
    QTTrack() = default;
    ~QTTrack() override = default;
    friend class KilnObject<IQTTrack>;
    friend class QTTrackInfo;           // reads the record and bytes the track reads
    friend class QTTrackStructure;      // the same
    friend class QTTrackFacts;          // the same
    friend class QTTrackCut;            // the same
    friend class QTTrackSampleColumns;  // the same

    // The track's record, fetched afresh from the store.
    const TrackAtoms& Record() const;
    // The store's moov bytes, the bound of every read.
    ByteSpan MoovBytes() const;
    // What the walks over the track's samples read (SampleTable.h).
    TrackTables Tables() const;
    // What a walk of the times alone reads: no description, and nothing of
    // the movie's budget, which only samples placed in the file are charged.
    TrackTables TimeTables() const;
    // The media-type contract of the media-specific operations: asks
    // GetTrackMediaType() through the interface and reports inCondition when
    // it is not inKind; the caller then carries on as for its kind.
    void CheckMediaType(FourCC inKind, const char* inCondition, const char* inFile, int inLine);
    // The video operations' start: the media-type check (reported at
    // inLine), then the description at inSampleDescriptionIndex as far as its
    // declared size reaches; empty when there is none.
    ByteSpan VideoDescriptionBytes(int32_t inSampleDescriptionIndex, int inLine);
    // The sound sample description at inSampleDescriptionIndex, read through
    // a view of its layout (QTTrack_Audio.cpp); a view of no entry, whose
    // fields are all 0, when there is none.
    SoundDescriptionView SoundDescriptionAt(int32_t inSampleDescriptionIndex);
    // True when every sound description the samples use is uncompressed
    // (QTTrack_Audio.cpp): the audio runs are given only for such tracks.
    bool UsesOnlyPcmDescriptions();
    // The frame index over the moov's sample tables (QTTrack_Video.cpp);
    // outEnd says where it ended.
    int32_t IndexMoovFrames(const RangeClip& inClip, FrameSink& ioSink, FrameWalkEnd& outEnd);

    // ---- Samples of movie fragments (QTTrack_Fragments.cpp), after the
    // moov's own samples in every walk.
    // The frames of the fragment samples, from where the moov's walk ended.
    void IndexFragmentFrames(const RangeClip& inClip, FrameSink& ioSink, const FrameWalkEnd& inMoovEnd);

    uint64_t mTrackIndex = 0;
    QTMooVAtomRef mMovieAtom;
    uint32_t mMovieTimeScale = 0;
    PresentedRange mRange;
    // Answers computed on first use and kept: each says whether it has been
    // computed, apart from its value (a count of 0 is a value).
    mutable OnceValue<uint32_t> mTotalSampleCount;
    mutable OnceValue<uint32_t> mEditSampleCount;
    mutable OnceValue<SampleSpan64> mCompositionSpan;
};

}  // namespace QT
