// IQTTrack: one track of a parsed movie. Obtained from IQTMovie::GetTrack.
// Media-specific operations report a contract violation when called on a
// track of another media type, then answer as for their kind.
#pragma once

#include "BinaryData.h"
#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

// {7C41BCE7-8AA3-4360-B8A8-601ED8E8A7CA}
inline constexpr Kiln::GUID IID_IQTTrack = {0x7C41BCE7, 0x8AA3, 0x4360, {0xB8, 0xA8, 0x60, 0x1E, 0xD8, 0xE8, 0xA7, 0xCA}};

struct IQTTrack : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrack; }

    // --- General (slots 4 to 12) ---
    // 'vide', 'soun', 'tmcd', 'text', or 'unkn' for every other handler.
    virtual FourCC GetTrackMediaType() = 0;                              // 4
    virtual void GetTrackBounds(QTRect& outBounds) = 0;                   // 5
    virtual bool IsTrackEnabled() = 0;                                    // 6
    virtual uint32_t GetTrackDuration() = 0;                              // 7  movie time scale
    virtual int32_t GetMediaTimeScale() = 0;                              // 8
    virtual uint64_t GetEditDuration() = 0;                               // 9  movie time scale
    virtual uint32_t GetSampleDescriptionCount() = 0;                     // 10
    virtual uint32_t GetEditSampleCount() = 0;                            // 11 presented samples
    virtual uint64_t GetTrackDurationInMediaTimeScale() = 0;              // 12

    // --- Video: aperture dimensions from tapt (slots 13 to 15) ---
    virtual bool GetCleanApertureDimensions(float& outWidth, float& outHeight) = 0;       // 13
    virtual bool GetProductionApertureDimensions(float& outWidth, float& outHeight) = 0;  // 14
    virtual bool GetEncodedPixelsDimensions(float& outWidth, float& outHeight) = 0;       // 15

    // --- Edits (slots 16, 17) ---
    virtual bool IsEditListSimple() = 0;  // 16 no edit, or one edit at rate 1.0
    virtual bool IsTrackEdited() = 0;     // 17

    // --- Video sample descriptions (slots 18 to 26) ---
    virtual FourCC GetVideoDataFormat(int32_t inSampleDescriptionIndex) = 0;  // 18
    virtual int32_t GetVideoWidth(int32_t inSampleDescriptionIndex) = 0;      // 19
    virtual int32_t GetVideoHeight(int32_t inSampleDescriptionIndex) = 0;     // 20
    virtual uint32_t GetVideoDepth(int32_t inSampleDescriptionIndex) = 0;     // 21
    // The eight 'clap' values in payload order.
    virtual int32_t GetCleanAperture(int32_t inSampleDescriptionIndex, uint32_t& outWidthN, uint32_t& outWidthD,
                                     uint32_t& outHeightN, uint32_t& outHeightD, uint32_t& outHorizOffN,
                                     uint32_t& outHorizOffD, uint32_t& outVertOffN,
                                     uint32_t& outVertOffD) = 0;  // 22
    virtual int32_t GetPixelAspectRatio(int32_t inSampleDescriptionIndex, uint32_t& outHSpacing,
                                        uint32_t& outVSpacing) = 0;                                   // 23
    virtual int32_t GetCompressorName(int32_t inSampleDescriptionIndex, UniString& outName) = 0;      // 24
    virtual int32_t GetVideoQuality(int32_t inSampleDescriptionIndex, uint32_t& outTemporal,
                                    uint32_t& outSpatial) = 0;                                        // 25
    virtual int32_t GetFieldHandling(int32_t inSampleDescriptionIndex, uint32_t& outFieldCount,
                                     uint32_t& outFieldOrdering) = 0;                                 // 26

    // --- Video frames (slots 27 to 30) ---
    // Adds every presented frame (or, with inWholeMedia, every frame of the
    // media) to the map (inAsMap) or the list; neither is cleared first.
    virtual int32_t GetVideoFrameIndex(bool inAsMap, bool inWholeMedia, VideoFrameMap& outMap,
                                       VideoFrameList& outList) = 0;                                  // 27
    virtual bool HasSdtpAndCtts() = 0;                                                                // 28
    virtual bool HasEarlierDisplayTimesAllowed() = 0;                                                 // 29
    virtual int32_t GetVideoFrameDependencies(VideoFrameDependencyList& outDependencies) = 0;         // 30

    // --- Sound (slots 31 to 38) ---
    virtual uint32_t GetAudioSampleRate(int32_t inSampleDescriptionIndex) = 0;     // 31 whole hertz
    virtual int16_t GetAudioChannelCount(int32_t inSampleDescriptionIndex) = 0;    // 32
    virtual int16_t GetAudioBitsPerSample(int32_t inSampleDescriptionIndex) = 0;   // 33
    virtual FourCC GetAudioFormat(int32_t inSampleDescriptionIndex) = 0;           // 34 normalised layout code
    virtual bool IsAudioPCM(int32_t inSampleDescriptionIndex) = 0;                 // 35
    virtual FourCC GetAudioDataFormat(int32_t inSampleDescriptionIndex) = 0;       // 36 as stored
    virtual int32_t GetAudioChunkMap(AudioChunkMap& outMap) = 0;                   // 37
    virtual bool GetAudioChannelMap(int32_t inSampleDescriptionIndex, AudioChannelMap& outMap) = 0;  // 38

    // --- Timecode (slots 39 to 41) ---
    virtual int32_t GetTimecodeDescription(TimecodeInfo& outInfo, UniString& outSourceName) = 0;      // 39
    virtual int32_t GetTimecodeSampleLocation(uint64_t& outOffset, uint32_t& outSize) = 0;            // 40
    // Decodes the 4 sample bytes the host read at that location. The second
    // argument is reserved and not read.
    virtual int32_t ParseTimecodeSample(BinaryData inSample, uint32_t inReserved, int32_t& outFrameNumber) = 0;  // 41

    // --- User data and data reference (slots 42 to 45) ---
    virtual bool FindUserData(uint32_t inType, BinaryData& outData) = 0;  // 42
    virtual bool IsSelfContained() = 0;                                  // 43
    virtual FourCC GetDataReferenceType() = 0;                           // 44
    virtual bool IsMatrixIdentity() = 0;                                 // 45

    virtual Kiln::InterfaceRef<IQTTrack, IQTTrack> GetReference() = 0;  // 46
};

using QTTrackRef = Kiln::InterfaceRef<IQTTrack, IQTTrack>;

}  // namespace QT
