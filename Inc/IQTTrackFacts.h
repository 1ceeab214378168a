// SPDX-License-Identifier: Apache-2.0
// IQTTrackFacts: what people look for in a track, decoded from the moov
// bytes: its metadata, its geometry (the tkhd matrix as a rotation and a
// mirror, the size it is shown at), the codec parameters of each sample
// description (from avcC, hvcC, av1C, vpcC, esds, dOps, dfLa, dac3, dec3,
// alac, colr, mdcv, clli, btrt), with an RFC 6381 codec string, and the
// bit rate and frame rate its samples give. Every track object answers it:
// QTTrackFactsRef facts(track) queries the track. IQTTrack and IQTTrackInfo
// are unchanged.
//
// moovex reads atoms, never media data: everything here comes from the moov
// bytes (the parameter sets inside avcC and hvcC included). Each parser of a
// configuration atom reads only that atom's bytes; a cut or lying atom gives
// the fields read before the damage and sets CodecParameters::damaged.
//
// Reference-counted and read-only; safe from several threads. Companion
// objects like IQTTrackInfo's: the companion holds a reference to its track,
// and its QueryInterface answers IID_IQTTrack and IID_KilnUnknown with the
// track itself.
#pragma once

#include "IQTMovieFacts.h"
#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace QT {

// {A3223EA3-BA30-4719-B56D-37FFBFE6F88F}
inline constexpr Kiln::GUID IID_IQTTrackFacts = {
    0xA3223EA3, 0xBA30, 0x4719, {0xB5, 0x6D, 0x37, 0xFF, 0xBF, 0xE6, 0xF8, 0x8F}};

// The tkhd matrix and the size the track is shown at.
struct TrackGeometry {
    // a b u c d v x y w: a b c d x y in 16.16, u v w in 2.30, as real numbers;
    // a point (x, y) of the picture is shown at (a x + c y + tx, b x + d y + ty).
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int32_t rawMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    bool identity = true;  // the nine values are those of the identity
    // Clockwise rotation in degrees, in [0, 360) (90 for a = 0, b = 1, c = -1,
    // d = 0), after a horizontal flip when mirrored. ffprobe's "rotation" is
    // the same angle counter-clockwise (-90); exiftool's "Rotation" is this.
    double rotation = 0;
    bool mirrored = false;  // the matrix flips the picture (negative determinant)
    bool scaled = false;    // the 2x2 part is not a rotation (scale or shear)
    double trackWidth = 0;  // tkhd width and height (16.16), as written
    double trackHeight = 0;
    // From sample description 0 of a video track: the coded size, the clean
    // aperture ('clap', else the coded size), the pixel aspect ratio
    // ('pasp', 1:1 without), and the display size: the clean aperture
    // widened by the pixel aspect ratio, then turned by the rotation (90 and
    // 270 swap it). 0 for tracks without a video description.
    int32_t codedWidth = 0;
    int32_t codedHeight = 0;
    double cleanWidth = 0;
    double cleanHeight = 0;
    uint32_t pixelAspect[2] = {1, 1};
    double displayWidth = 0;
    double displayHeight = 0;
};

// Colour of a video description: 'colr' first, else what the codec
// configuration signals (the SPS VUI of avcC/hvcC, vpcC, av1C's sequence header).
struct ColourInfo {
    bool present = false;
    FourCC source = 0;       // 'nclx', 'nclc', 'prof', 'rICC' (colr), 'avcC', 'hvcC', 'vpcC', 'av1C'
    int32_t primaries = -1;  // ITU-T H.273 codes; -1 when not given
    int32_t transfer = -1;
    int32_t matrix = -1;
    int32_t fullRange = -1;        // 1 full, 0 limited, -1 not given ('nclc')
    std::string primariesName;     // "bt709", "bt2020", "smpte432", ... (ffmpeg's names); "" for unknown codes
    std::string transferName;      // "bt709", "smpte2084", "arib-std-b67", ...
    std::string matrixName;        // "bt709", "bt2020nc", "gbr", ...
    const uint8_t* icc = nullptr;  // an ICC profile ('prof', 'rICC'): its bytes
    uint64_t iccSize = 0;
};

// 'mdcv' (SMPTE ST 2086): chromaticities in CIE 1931 xy, luminance in cd/m².
struct MasteringDisplay {
    bool present = false;
    double red[2] = {0, 0};
    double green[2] = {0, 0};
    double blue[2] = {0, 0};
    double whitePoint[2] = {0, 0};
    double maxLuminance = 0;
    double minLuminance = 0;
};

// 'clli': cd/m².
struct ContentLightLevel {
    bool present = false;
    uint32_t maxContentLightLevel = 0;
    uint32_t maxFrameAverageLightLevel = 0;
};

struct CodecParameters {
    FourCC format = 0;         // the description's data format
    FourCC configuration = 0;  // the atom the parameters come from ('avcC', 'esds', ...); 0 for none
    std::string codecString;   // RFC 6381 ("avc1.64001F", "mp4a.40.2"); "" when the format has none
    std::string codecName;     // "H.264", "HEVC", "AV1", "VP9", "AAC", "Opus", "FLAC", "AC-3", ...
    bool damaged = false;      // a configuration atom ended before its fields did

    // ---- Video
    int32_t profile = -1;          // profile_idc (H.264, HEVC), seq_profile (AV1), profile (VP9)
    std::string profileName;       // "High", "Main 10", "Main", ...
    int32_t level = -1;            // level_idc (H.264: 31 is 3.1; HEVC: 93 is 3.1), seq_level_idx (AV1), VP9 level
    std::string levelName;         // "3.1"
    int32_t tier = -1;             // HEVC / AV1: 0 main, 1 high
    uint32_t constraintFlags = 0;  // H.264 profile_compatibility byte; HEVC first constraint byte
    int32_t chromaFormat = -1;     // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::string chromaFormatName;  // "4:2:0"
    int32_t bitDepthLuma = -1;
    int32_t bitDepthChroma = -1;
    int32_t codedWidth = -1;  // from the SPS (or sequence header), cropped; -1 when not known
    int32_t codedHeight = -1;
    uint32_t sarWidth = 0;  // SPS VUI sample aspect ratio; 0 when not given
    uint32_t sarHeight = 0;
    uint32_t nalLengthSize = 0;  // avcC/hvcC lengthSizeMinusOne + 1
    double vuiFrameRate = 0;     // SPS VUI timing (time_scale / (2 num_units_in_tick) for H.264); 0 when not given
    ColourInfo colour;
    MasteringDisplay masteringDisplay;
    ContentLightLevel contentLightLevel;

    // ---- Sound (beside the description's own fields, never replacing them)
    int32_t objectTypeIndication = -1;  // esds: 0x40 MPEG-4 audio, 0x6B MPEG-1 audio, 0x20 MPEG-4 visual...
    int32_t audioObjectType = -1;       // AudioSpecificConfig: 2 AAC LC, 5 SBR, 29 PS, ...
    bool sbr = false;                   // SBR signalled (HE-AAC)
    bool ps = false;                    // parametric stereo signalled (HE-AAC v2)
    int32_t channelConfiguration = -1;  // AudioSpecificConfig; AC-3 acmod
    uint32_t sampleRate = 0;            // decoded: the core rate (AAC: before SBR doubles it)
    uint32_t outputSampleRate = 0;      // what a decoder puts out (SBR doubles it)
    int32_t channels = -1;              // decoded channel count (PS makes 2 of 1 on output: see outputChannels)
    int32_t outputChannels = -1;
    int32_t bitsPerSample = -1;         // FLAC, ALAC
    uint64_t totalSamples = 0;          // FLAC STREAMINFO, 0 when not given
    uint32_t framesPerPacket = 0;       // ALAC frame length, AAC 1024/960, FLAC max block size
    int32_t preSkip = -1;               // Opus
    int32_t channelMappingFamily = -1;  // Opus
    bool lfe = false;                   // AC-3 / E-AC-3 low-frequency effects channel

    // ---- Bit rates as the atoms state them (bits per second; 0 when not given)
    uint32_t maxBitrate = 0;  // btrt, else esds
    uint32_t avgBitrate = 0;
    uint32_t bufferSize = 0;  // bytes
    bool hasBtrt = false;
};

// What the samples of the track say, over the samples of its sample table
// (moov and fragments), in decoding order.
struct TrackStatistics {
    uint64_t sampleCount = 0;
    uint64_t syncSampleCount = 0;  // key frames
    uint64_t totalBytes = 0;
    uint64_t totalDuration = 0;  // media time scale
    uint32_t mediaTimeScale = 0;
    double durationSeconds = 0;
    double averageBitRate = 0;  // bits per second: totalBytes * 8 / durationSeconds; 0 without duration
    double peakBitRate = 0;     // the most bits in any second of decoding time (windows from 0; the last, cut
                                // short by the end of the samples, over the time it fills)
    // Video (and any track with several samples): samples per second.
    double averageFrameRate = 0;     // sampleCount / durationSeconds
    bool constantFrameRate = false;  // every sample but the last has the same duration
    uint32_t minSampleDuration = 0;  // media time scale
    uint32_t maxSampleDuration = 0;
    uint32_t maxGop = 0;     // the most samples from one sync sample to the next (0 without sync samples)
    bool reordered = false;  // presented in another order than decoded (B-frames): composition offsets differ
    bool complete = true;    // false when the sample table stopped short (kIncompleteSampleTableError)
};

struct IQTTrackFacts : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackFacts; }

    // Every track-level item (trak/udta, trak/meta), in file order. Always
    // kSuccess; the list is cleared and refilled.
    virtual int32_t GetMetadata(MetadataItemList& outItems) = 0;
    // kSuccess; kPropertyNotFoundError (untouched) without a tkhd.
    virtual int32_t GetGeometry(TrackGeometry& outGeometry) = 0;
    // kSuccess (a format without a known configuration still gets its
    // format, codec string where it has one, and the btrt rates);
    // kPropertyNotFoundError (untouched) without the description.
    virtual int32_t GetCodecParameters(int32_t inSampleDescriptionIndex, CodecParameters& outParameters) = 0;
    // kSuccess, or kIncompleteSampleTableError when the sample table stopped
    // short (the statistics of the samples before the gap; complete false).
    virtual int32_t GetStatistics(TrackStatistics& outStatistics) = 0;

    virtual Kiln::InterfaceRef<IQTTrackFacts, IQTTrackFacts> GetReference() = 0;
};

using QTTrackFactsRef = Kiln::InterfaceRef<IQTTrackFacts, IQTTrackFacts>;

}  // namespace QT
