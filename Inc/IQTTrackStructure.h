// SPDX-License-Identifier: Apache-2.0
// IQTTrackStructure: the parts of a track's atoms that say how its samples
// relate to other tracks and to one another, and how to present them,
// beyond IQTTrack and IQTTrackInfo: track references (tref), the description
// fields and kind of timed text and caption tracks, sample groups
// (sbgp/sgpd), subsamples (subs), and how protected samples are encrypted
// (sinf, senc, saiz/saio, seig), spatial and stereo video, Dolby Vision, and
// telemetry and timed metadata tracks (camm, gpmd, mebx).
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

// One entry of a sample group description (sgpd): its bytes, and its
// fields for the grouping types that are decoded:
//   'roll', 'prol': rollDistance (samples to decode before, or after when
//                   negative, for a correct output; AAC and Opus pre-roll)
//   'sync':        nalUnitType (the NAL unit type of a sync sample: IDR, CRA...)
//   'rap ':        leadingSamplesKnown, leadingSamples (open-GOP random access)
//   'alst':        rollCount, firstOutputSample, sampleOffsets
// Other types come raw (decoded false).
struct SampleGroupEntry {
    const uint8_t* data = nullptr;  // the entry's first byte, inside the parsed bytes
    uint64_t size = 0;
    bool decoded = false;
    int16_t rollDistance = 0;
    uint8_t nalUnitType = 0;
    bool leadingSamplesKnown = false;
    uint8_t leadingSamples = 0;
    uint16_t rollCount = 0;
    uint16_t firstOutputSample = 0;
    std::vector<uint32_t> sampleOffsets;
};

// Consecutive samples in decoding order that an sbgp entry maps to one
// description: descriptionIndex counts from 1 into SampleGroup::entries; 0
// puts them in no group of the type.
struct SampleGroupRun {
    uint64_t firstSample = 0;
    uint64_t sampleCount = 0;
    uint32_t descriptionIndex = 0;
};

// One grouping type (and parameter) of a track: the sgpd entries of the
// moov's sample table, then those of each movie fragment in file order (a
// fragment's own indexes, from 0x10001, are mapped onto them), and the runs
// of every sbgp of that type. Samples are numbered in decoding order over
// the moov's stts and then the fragments' runs. A sample that no run
// covers belongs to defaultDescriptionIndex (version 2 sgpd; 0: none).
struct SampleGroup {
    FourCC groupingType = 0;
    uint32_t groupingTypeParameter = 0;  // sbgp version 1; 0 otherwise
    uint32_t defaultDescriptionIndex = 0;
    std::vector<SampleGroupEntry> entries;
    std::vector<SampleGroupRun> runs;
};
using SampleGroupList = std::vector<SampleGroup>;

// The subsamples of one sample (subs), in decoding order of the samples.
struct Subsample {
    uint32_t size = 0;
    uint8_t priority = 0;
    bool discardable = false;
    uint32_t codecParameters = 0;
};
struct SampleSubsamples {
    uint64_t sample = 0;  // decoding number, numbered as for sample groups
    uint32_t flags = 0;   // the subs atom's flags (what a subsample is, by codec)
    std::vector<Subsample> subsamples;
};
using SubsampleList = std::vector<SampleSubsamples>;

// How a sample description is protected (sinf): the format it had before
// (frma), the scheme (schm: 'cenc', 'cbc1', 'cens', 'cbcs' and its
// version) and the track's defaults (schi/tenc). No key is involved: this
// is what a host hands to a decryptor with the keys it has.
struct ProtectionScheme {
    FourCC originalFormat = 0;
    FourCC schemeType = 0;
    uint32_t schemeVersion = 0;       // 0x00010000 is 1.0
    std::string schemeUri;            // schm with flag 1
    bool hasTrackEncryption = false;  // a tenc was found; the fields below are its
    uint8_t tencVersion = 0;
    bool isProtected = false;
    uint8_t perSampleIvSize = 0;  // 0, 8 or 16; 0 with a constant IV
    uint8_t kid[16] = {};         // the default key ID
    uint8_t constantIvSize = 0;   // when perSampleIvSize is 0
    uint8_t constantIv[16] = {};
    uint8_t cryptByteBlock = 0;  // tenc version 1: the pattern of cens and cbcs
    uint8_t skipByteBlock = 0;
};

// Clear and protected bytes of one subsample of an encrypted sample, in order.
struct EncryptionSubsample {
    uint16_t clearBytes = 0;
    uint32_t protectedBytes = 0;
};

// What a decryptor needs of one sample: its IV (per sample from senc or
// saiz/saio, or the constant IV), its key ID and pattern (tenc, or the
// sample's 'seig' sample group), and its subsample map (empty: every byte
// of the sample is protected).
struct SampleEncryption {
    uint64_t sample = 0;  // decoding number, numbered as for sample groups
    bool isProtected = false;
    uint8_t ivSize = 0;
    uint8_t iv[16] = {};
    uint8_t kid[16] = {};
    uint8_t cryptByteBlock = 0;
    uint8_t skipByteBlock = 0;
    std::vector<EncryptionSubsample> subsamples;
};
using SampleEncryptionList = std::vector<SampleEncryption>;

// Spatial and stereo video of a visual description. Each part is set when
// its atom is there:
//   st3d (Spherical Video V2): the stereo mode (0 mono, 1 top-bottom,
//     2 left-right, 3 stereo with custom views)
//   sv3d: the metadata source (svhd), the projection (proj: prhd pose and
//     'equi' bounds, 'cbmp' layout and padding, or 'mshp', kept raw)
//   vexu (stereo view information as phones write it for spatial video):
//     eyes/stri (left and right eye views present, views reversed), eyes/
//     hero (hero eye: 0 none, 1 left, 2 right), cams/blin (baseline in
//     micrometres), cmfy/dadj (disparity adjustment, in 1/10000 of the
//     image width), proj/prji (projection kind: 'rect', 'equi', 'hequ',
//     'fish'); the whole atom as raw bytes besides
//   hfov: the horizontal field of view in thousandths of a degree
struct SpatialVideo {
    bool hasStereo3D = false;
    uint8_t stereoMode = 0;
    bool hasSpherical = false;
    std::string metadataSource;
    FourCC projection = 0;  // 'equi', 'cbmp', 'mshp'; 0 without a proj
    int32_t poseYaw = 0;    // 16.16 fixed point degrees
    int32_t posePitch = 0;
    int32_t poseRoll = 0;
    uint32_t equiBounds[4] = {0, 0, 0, 0};  // top, bottom, left, right (0.32 fixed point)
    uint32_t cubemapLayout = 0;
    uint32_t cubemapPadding = 0;
    bool hasViewExtension = false;  // vexu
    bool hasStereoViews = false;    // stri
    bool hasLeftEye = false;
    bool hasRightEye = false;
    bool eyeViewsReversed = false;
    uint8_t heroEye = 0;
    bool hasBaseline = false;
    uint32_t baseline = 0;  // micrometres
    bool hasDisparityAdjustment = false;
    int32_t disparityAdjustment = 0;
    FourCC projectionKind = 0;               // vexu/proj/prji
    const uint8_t* viewExtension = nullptr;  // the vexu payload, inside the parsed bytes
    uint64_t viewExtensionSize = 0;
    bool hasHorizontalFieldOfView = false;
    uint32_t horizontalFieldOfView = 0;  // thousandths of a degree
};

// Dolby Vision configuration (dvcC, dvvC or dvwC).
struct DolbyVisionConfig {
    FourCC type = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint8_t profile = 0;
    uint8_t level = 0;
    bool rpuPresent = false;
    bool elPresent = false;
    bool blPresent = false;
    uint8_t blSignalCompatibilityId = 0;
};

// What a timed metadata track carries, by its description's format (the
// track's samples are in its sample table like any track's):
enum TimedMetadataKind : uint32_t {
    kTimedMetadataNone = 0,   // not a metadata track
    kTimedMetadataCamm = 1,   // 'camm': camera motion metadata (gyroscope, accelerometer, position...)
    kTimedMetadataGoPro = 2,  // 'gpmd': GoPro telemetry (GPMF)
    kTimedMetadataKeyed = 3,  // 'mebx': items named by the keys of the description (GetTimedMetadataKeys)
    kTimedMetadataText = 4,   // 'mett'
    kTimedMetadataXml = 5,    // 'metx'
    kTimedMetadataUri = 6,    // 'urim'
    kTimedMetadataOther = 7,  // another format in a 'meta' (or 'camm') handler
};

// One key of a 'mebx' description: the local ID its samples' items carry,
// and the key's namespace and name ('mdta', "com.apple.quicktime.location.ISO6709").
struct TimedMetadataKey {
    FourCC localId = 0;
    FourCC keyNamespace = 0;
    std::string keyValue;
    bool hasDataType = false;        // dtyp
    uint32_t dataTypeNamespace = 0;  // 0: dataType is a well-known type
    uint32_t dataType = 0;
    std::string locale;  // loca
};
using TimedMetadataKeyList = std::vector<TimedMetadataKey>;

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

    // --- Sample groups and subsamples
    // Every grouping type of the track (sbgp and sgpd in stbl and in the
    // fragments' traf atoms), in order of first appearance. Entry sizes come
    // from a version 1 sgpd, or, in versions 0 and 2, from the decoded
    // types' layouts; entries of other types in those versions are not
    // listed. Entry bytes lie in the parsed bytes.
    virtual int32_t GetSampleGroups(SampleGroupList& outGroups) = 0;
    // The description of sample inSample in grouping type inGroupingType
    // (any parameter): an index from 1 into that group's entries, or 0.
    // Each call reads the groups afresh (linear in their atoms' bytes); a
    // host that wants every sample's walks the runs of GetSampleGroups.
    virtual uint32_t GetSampleGroupDescriptionIndex(FourCC inGroupingType, uint64_t inSample) = 0;
    // Every sample that a subs atom (stbl or traf) describes.
    virtual int32_t GetSubsamples(SubsampleList& outSubsamples) = 0;

    // --- Protection (no keys)
    // The sinf of description inSampleDescriptionIndex ('encv', 'enca'...).
    // kPropertyNotFoundError (output untouched) without one.
    virtual int32_t GetProtectionScheme(int32_t inSampleDescriptionIndex, ProtectionScheme& outScheme) = 0;
    // Every sample that a senc (stbl or traf), or a fragment's saiz/saio and
    // the bytes they point to inside its moof, describes, with the defaults
    // of the first protected description and the 'seig' groups applied.
    // Samples without such a record are not listed. kPropertyNotFoundError
    // (list cleared) when no description of the track is protected.
    virtual int32_t GetSampleEncryption(SampleEncryptionList& outSamples) = 0;

    // --- Spatial video and Dolby Vision
    // The spatial and stereo atoms of description inSampleDescriptionIndex.
    // kPropertyNotFoundError (output untouched) when it has none of them.
    virtual int32_t GetSpatialVideo(int32_t inSampleDescriptionIndex, SpatialVideo& outSpatial) = 0;
    // The first of dvcC, dvvC, dvwC of the description.
    // kPropertyNotFoundError when it has none.
    virtual int32_t GetDolbyVisionConfig(int32_t inSampleDescriptionIndex, DolbyVisionConfig& outConfig) = 0;

    // --- Telemetry and timed metadata
    // The kind of a metadata track, from its first description's format
    // and its handler.
    virtual uint32_t GetTimedMetadataKind() = 0;
    // The keys of a 'mebx' description. kPropertyNotFoundError (list
    // cleared) for a description of another format.
    virtual int32_t GetTimedMetadataKeys(int32_t inSampleDescriptionIndex, TimedMetadataKeyList& outKeys) = 0;

    // A new reference to this interface (count + 1).
    virtual Kiln::InterfaceRef<IQTTrackStructure, IQTTrackStructure> GetReference() = 0;
};

using QTTrackStructureRef = Kiln::InterfaceRef<IQTTrackStructure, IQTTrackStructure>;

}  // namespace QT
