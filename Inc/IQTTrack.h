// SPDX-License-Identifier: Apache-2.0
// IQTTrack: one track of a parsed movie. Obtained from IQTMovie::GetTrack.
// Media-specific operations report a contract violation when called on a
// track of another media type, then answer as for their kind.
//
// A track holds its own share of the parsed moov bytes: it stays valid after
// the movie and the parser are released. Every answer is read from those
// bytes; nothing is read from the file. Times are in the movie time scale
// (IQTMovie::GetTimeScale) or the media time scale (GetMediaTimeScale) as
// stated. Operations that take inSampleDescriptionIndex count the track's
// sample descriptions from 0; an index at or past GetSampleDescriptionCount()
// reports the contract violation "inSampleDescriptionIndex < numDescriptions"
// and the operation then returns its default (0, false, 'unkn' or
// kPropertyNotFoundError as stated); a negative index returns the default
// without a report. Out arguments are written only on success.
#pragma once

#include "BinaryData.h"
#include "Kiln.h"
#include "QTTypes.h"

namespace QT {

// {7C41BCE7-8AA3-4360-B8A8-601ED8E8A7CA}
inline constexpr Kiln::GUID IID_IQTTrack = {
    0x7C41BCE7, 0x8AA3, 0x4360, {0xB8, 0xA8, 0x60, 0x1E, 0xD8, 0xE8, 0xA7, 0xCA}};

struct IQTTrack : public Kiln::KilnUnknown {
    // The identifier InterfaceRef<IQTTrack, IQTTrack> queries for.
    static const Kiln::GUID& GetIID() { return IID_IQTTrack; }

    // --- General (slots 4 to 12) ---
    // 'vide', 'soun', 'tmcd', 'text', or 'unkn' for every other handler.
    virtual FourCC GetTrackMediaType() = 0;  // 4
    // (0, 0, width, height): the integer parts of the track header's size.
    virtual void GetTrackBounds(QTRect& outBounds) = 0;  // 5
    // The track header's enabled flag.
    virtual bool IsTrackEnabled() = 0;  // 6
    // The track header's duration. A version-1 header's 64-bit duration that
    // does not fit reads as 0xFFFFFFFF (held at the largest value, never
    // wrapped to a short one). In a fragmented movie at least as long as the
    // track's samples, the fragments' included, last (rounded up to the movie
    // time scale); tkhd's own field is IQTTrackInfo's identity's.
    virtual uint32_t GetTrackDuration() = 0;  // 7  movie time scale
    // Units per second of the media's times and sample durations (the
    // media header of either version).
    virtual int32_t GetMediaTimeScale() = 0;  // 8
    // Duration of the presented range (the single edit, or the whole track).
    virtual uint64_t GetEditDuration() = 0;  // 9  movie time scale
    // Number of sample descriptions; the valid inSampleDescriptionIndex
    // values are 0 to this count - 1 (most tracks have one).
    virtual uint32_t GetSampleDescriptionCount() = 0;  // 10
    // Number of samples whose start lies in the presented range. On a track
    // with composition offsets (ctts) and one edit, the samples whose
    // presentation interval overlaps the edit, counted in decoding order
    // from the first of them to the last. An edit's 64-bit (version 1)
    // media time past 2^32 presents nothing; its duration saturates.
    virtual uint32_t GetEditSampleCount() = 0;  // 11 presented samples
    // The track header's duration in the media time scale; in a fragmented
    // movie at least how long the track's samples last.
    virtual uint64_t GetTrackDurationInMediaTimeScale() = 0;  // 12

    // --- Video: aperture dimensions from tapt (slots 13 to 15) ---
    // Width and height in pixels of the clean aperture, the production
    // aperture and the encoded pixels. False, outputs untouched, when the
    // track has no such atom.
    virtual bool GetCleanApertureDimensions(float& outWidth, float& outHeight) = 0;       // 13
    virtual bool GetProductionApertureDimensions(float& outWidth, float& outHeight) = 0;  // 14
    virtual bool GetEncodedPixelsDimensions(float& outWidth, float& outHeight) = 0;       // 15

    // --- Edits (slots 16, 17) ---
    // Frame index and audio chunk map work only on a simple edit list; other
    // tracks get kUnsupportedEditListError (or ask for the whole media).
    virtual bool IsEditListSimple() = 0;  // 16 no edit, or one edit at rate 1.0
    // False only when the track shows its media from time 0, at rate 1.0,
    // for exactly the media's duration.
    virtual bool IsTrackEdited() = 0;  // 17

    // --- Video sample descriptions (slots 18 to 26) ---
    // Compression type, e.g. 'avc1'; 0 without the description.
    virtual FourCC GetVideoDataFormat(int32_t inSampleDescriptionIndex) = 0;  // 18
    // Pixels; 0 without the description.
    virtual int32_t GetVideoWidth(int32_t inSampleDescriptionIndex) = 0;   // 19
    virtual int32_t GetVideoHeight(int32_t inSampleDescriptionIndex) = 0;  // 20
    // Bits per pixel as stored (24, 32, ...); 0 without the description.
    virtual uint32_t GetVideoDepth(int32_t inSampleDescriptionIndex) = 0;  // 21
    // The eight 'clap' values in payload order.
    // Returns kPropertyNotFoundError when there is no 'clap' extension of 32
    // payload bytes (or no description).
    virtual int32_t GetCleanAperture(int32_t inSampleDescriptionIndex, uint32_t& outWidthN, uint32_t& outWidthD,
                                     uint32_t& outHeightN, uint32_t& outHeightD, uint32_t& outHorizOffN,
                                     uint32_t& outHorizOffD, uint32_t& outVertOffN,
                                     uint32_t& outVertOffD) = 0;  // 22
    // The 'pasp' horizontal and vertical spacing; kPropertyNotFoundError
    // without a 'pasp' extension of 8 payload bytes.
    virtual int32_t GetPixelAspectRatio(int32_t inSampleDescriptionIndex, uint32_t& outHSpacing,
                                        uint32_t& outVSpacing) = 0;  // 23
    // The compressor name (a zero byte ends it); kPropertyNotFoundError
    // without the description.
    virtual int32_t GetCompressorName(int32_t inSampleDescriptionIndex, UniString& outName) = 0;  // 24
    // Temporal and spatial quality as stored; kPropertyNotFoundError without
    // the description.
    virtual int32_t GetVideoQuality(int32_t inSampleDescriptionIndex, uint32_t& outTemporal,
                                    uint32_t& outSpatial) = 0;  // 25
    // The 'fiel' field count (1 progressive, 2 fields) and field ordering (0,
    // 1, 6, 9 or 14); kPropertyNotFoundError without a valid 'fiel' extension.
    virtual int32_t GetFieldHandling(int32_t inSampleDescriptionIndex, uint32_t& outFieldCount,
                                     uint32_t& outFieldOrdering) = 0;  // 26

    // --- Video frames (slots 27 to 30) ---
    // Adds every presented frame (or, with inWholeMedia, every frame of the
    // media) to the map (inAsMap) or the list; neither is cleared first.
    // Each frame: absolute file offset, size in bytes, duration in the media
    // time scale (cut to the presented range unless inWholeMedia), key-frame
    // flag. The list is in decoding order; the map is keyed by output time
    // (sum of the earlier delivered durations), and a frame whose key is
    // already taken (after a duration of 0) is not in it. Returns kSuccess,
    // kUnsupportedEditListError (edit list not simple and !inWholeMedia) or
    // kIncompleteSampleTableError (fewer sample sizes than samples, or
    // frames beyond the movie's budget); on failure nothing is added.
    // The budget: frames without a table entry of their own (one common
    // size, several frames to a chunk: every frame after the first of its
    // chunk), each counted at the common size (0 counts as 1 byte), summed
    // over the movie's tracks in track order, must fit in the file's
    // length; a track that does not fit in what the tracks before it left
    // is refused whole and takes nothing. Frames that all have table
    // entries (listed sizes, one frame per chunk) are never charged.
    virtual int32_t GetVideoFrameIndex(bool inAsMap, bool inWholeMedia, VideoFrameMap& outMap,
                                       VideoFrameList& outList) = 0;  // 27
    // True when the track has both frame-dependency tables (sdtp and ctts),
    // so GetVideoFrameDependencies can answer.
    virtual bool HasSdtpAndCtts() = 0;  // 28
    // True when some sample's dependency flags are exactly 0x60 (independent,
    // earlier display times allowed).
    virtual bool HasEarlierDisplayTimesAllowed() = 0;  // 29
    // Resizes the list to the track's sample count and fills one entry per
    // display position (see VideoFrameDependency). kIncompleteSampleTableError,
    // list untouched, without sdtp or ctts.
    virtual int32_t GetVideoFrameDependencies(VideoFrameDependencyList& outDependencies) = 0;  // 30

    // --- Sound (slots 31 to 38) ---
    // Sample rate, truncated to whole hertz; 0 without the description.
    virtual uint32_t GetAudioSampleRate(int32_t inSampleDescriptionIndex) = 0;  // 31 whole hertz
    // 0 without the description.
    virtual int16_t GetAudioChannelCount(int32_t inSampleDescriptionIndex) = 0;  // 32
    // Bits per sample of one channel (8, 16, 24, 32, 64); 0 without the
    // description.
    virtual int16_t GetAudioBitsPerSample(int32_t inSampleDescriptionIndex) = 0;  // 33
    // The sample layout as one code: 'twos' (8-bit), '16be', '16le', 'in24',
    // '42ni', 'in32', '23ni', 'fl32', '23lf', 'fl64', '46lf', 'raw ', 'mp4a'
    // (compressed), or 'unkn'. A 'twos'/'sowt' entry follows its sample
    // size: 24 bits are 'in24'/'42ni', 32 bits 'in32'/'23ni'.
    virtual FourCC GetAudioFormat(int32_t inSampleDescriptionIndex) = 0;  // 34 normalised layout code
    // True for the uncompressed layouts (GetAudioFormat neither 'mp4a' nor
    // 'unkn').
    virtual bool IsAudioPCM(int32_t inSampleDescriptionIndex) = 0;  // 35
    // The description's data format; 0 without the description.
    virtual FourCC GetAudioDataFormat(int32_t inSampleDescriptionIndex) = 0;  // 36 as stored
    // Adds the runs of presented uncompressed samples to the map, keyed by
    // the run's first sample among the presented samples: sample count and
    // file offset of the first byte. A run holds count x (bits / 8) x channels
    // bytes. The map is not cleared; an existing key is kept. Returns
    // kSuccess, kUnsupportedEditListError, or kUnsupportedAudioFormatError
    // (channel count below 1, width outside 8..64 bits, or a time-to-sample
    // table of other than one entry); on failure the map is unchanged.
    virtual int32_t GetAudioChunkMap(AudioChunkMap& outMap) = 0;  // 37
    // From the 'chan' layout: six source channel numbers for L, R, Ls, Rs, C,
    // LFE (-1 for none). False, map untouched, without a 'chan' extension or
    // for a layout that is not one of the 5.1 layouts moovex maps.
    virtual bool GetAudioChannelMap(int32_t inSampleDescriptionIndex, AudioChannelMap& outMap) = 0;  // 38

    // --- Timecode (slots 39 to 41) ---
    // The first sample description's counting rate and drop-frame flag, and
    // its source name (empty when there is none). Always kSuccess; outInfo is
    // untouched when the track has no description (which reports the
    // sample description contract).
    virtual int32_t GetTimecodeDescription(TimecodeInfo& outInfo, UniString& outSourceName) = 0;  // 39
    // File offset and size in bytes of the first timecode sample (sample 0,
    // at the start of the first chunk). Always kSuccess. The host reads
    // those bytes and hands them to ParseTimecodeSample.
    virtual int32_t GetTimecodeSampleLocation(uint64_t& outOffset, uint32_t& outSize) = 0;  // 40
    // Decodes the 4 sample bytes the host read at that location. The second
    // argument is reserved and not read.
    // outFrameNumber: the big-endian frame number. kFailure, output
    // untouched, when inSample does not hold exactly 4 bytes.
    virtual int32_t ParseTimecodeSample(BinaryData inSample, uint32_t inReserved, int32_t& outFrameNumber) = 0;  // 41

    // --- User data and data reference (slots 42 to 45) ---
    // The track's first user data item of inType with a non-empty payload,
    // copied into outData. False, outData untouched, when there is none.
    virtual bool FindUserData(uint32_t inType, BinaryData& outData) = 0;  // 42
    // True when the media data is in the movie file itself (a single data
    // reference that points to this file).
    virtual bool IsSelfContained() = 0;  // 43
    // Type of the single data reference ('alis', 'url ', ...), '????' when
    // there is none or more than one.
    virtual FourCC GetDataReferenceType() = 0;  // 44
    // True when the track matrix has no scaling or rotation (a = d = 1.0,
    // w = 1.0; translation is not examined).
    virtual bool IsMatrixIdentity() = 0;  // 45

    // A new reference to this track (count + 1).
    virtual Kiln::InterfaceRef<IQTTrack, IQTTrack> GetReference() = 0;  // 46
};

// How hosts hold a track.
using QTTrackRef = Kiln::InterfaceRef<IQTTrack, IQTTrack>;

}  // namespace QT
