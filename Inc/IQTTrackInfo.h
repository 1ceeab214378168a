// SPDX-License-Identifier: Apache-2.0
// IQTTrackInfo: what a decoder needs from a track beyond IQTTrack. Every
// track object answers it: ask the track with QueryInterface(IID_IQTTrackInfo)
// (or hold it through QTTrackInfoRef, which does that for you). The track's
// IQTTrack slots are unchanged; a host that knows only IQTTrack sees no
// difference.
//
// It answers for every media type (video, sound compressed or not,
// timecode, text, others) from the same parsed bytes the track reads: the
// sample table of every sample in decoding order (samples of movie fragments
// included, after the moov's own), the compact run form of the same table,
// the presentation time of each sample after the edit list, the extension
// atoms of each sample description (codec configuration) as bounded views,
// and the track's identity (tkhd, mdhd and hdlr fields of either version).
//
// Each query hands out a new companion object that holds a reference to its
// track: the track (and the parsed bytes) live as long as the companion
// does, and the companion's QueryInterface answers IID_IQTTrack and
// IID_KilnUnknown with the track itself, so both share one identity.
//
// Reference-counted and read-only like IQTTrack: one object may be used from
// several threads at once. Views (ExtensionAtom::data) point into the parsed
// bytes and stay valid while this interface, the track, or any object sharing
// the parse is referenced. Out arguments are written only on success, except
// the lists, which are cleared and refilled. Sample description indexes count
// from 0, as in IQTTrack; an index at or past the count is
// kPropertyNotFoundError here (no contract report).
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>
#include <vector>

namespace QT {

// {4520BA8E-5001-46D2-8736-55DFD5363340}
inline constexpr Kiln::GUID IID_IQTTrackInfo = {
    0x4520BA8E, 0x5001, 0x46D2, {0x87, 0x36, 0x55, 0xDF, 0xD5, 0x36, 0x33, 0x40}};

// One sample, in decoding order. Times are in the media time scale.
struct SampleInfo {
    uint64_t offset = 0;            // absolute file offset of the sample's first byte
    int64_t decodeTime = 0;         // sum of the earlier stts (or fragment) durations, from 0
    int64_t compositionTime = 0;    // decodeTime + composition offset (ctts or trun); decodeTime without one
    uint32_t size = 0;              // bytes
    uint32_t duration = 0;          // stts (or fragment) duration
    uint32_t descriptionIndex = 0;  // sample description, from 0
    bool isSync = false;            // stss (every sample without one) or the fragment's sample flags
};
using SampleInfoList = std::vector<SampleInfo>;

// The compact form: consecutive samples of one chunk (or one fragment run)
// that share size, duration, composition offset, sync flag and description.
// Sample k of the run (0 <= k < sampleCount) lies at offset + k * sampleSize
// and decodes at decodeTime + k * sampleDuration.
struct SampleRun {
    uint64_t firstSample = 0;       // decoding number of the run's first sample, from 0
    uint64_t offset = 0;            // file offset of the first sample
    int64_t decodeTime = 0;         // of the first sample
    int64_t compositionOffset = 0;  // compositionTime - decodeTime, the same for every sample of the run
    uint32_t sampleCount = 0;
    uint32_t sampleSize = 0;
    uint32_t sampleDuration = 0;
    uint32_t descriptionIndex = 0;
    bool isSync = false;
};
using SampleRunList = std::vector<SampleRun>;

// GetPresentationTimes: the entry of a sample that no edit presents.
inline constexpr int64_t kNotPresented = INT64_MIN;
// One entry per sample, in decoding order: the sample's presentation time on
// the track's timeline in the media time scale, or kNotPresented.
using PresentationTimeList = std::vector<int64_t>;

// An extension atom of a sample description, seen in place: an atom that
// follows the description's fixed fields (video: avcC, hvcC, vpcC, av1C,
// glbl, colr, pasp, btrt, fiel, clap...; sound: esds, dOps, dfLa, alac, chan,
// wave...), or a child of a sound description's 'wave' atom (frma, esds...).
//
// One entry is not an atom: the color table of palette video (1, 2, 4 or 8
// bits per pixel with color table ID 0), which the description holds inline
// after its fixed fields. It is listed first, as type 'ctab', and its payload
// is the table itself in the layout of a 'ctab' atom's payload: seed (32),
// flags (16), size (16, the number of entries - 1), then 8-byte entries
// (value, red, green, blue, 16 bits each). Its descriptionOffset is the
// table's first byte (86): no atom header precedes it.
struct ExtensionAtom {
    FourCC type = 0;
    FourCC container = 0;            // 0 for a child of the description, 'wave' for a child of its wave atom
    const uint8_t* data = nullptr;   // first payload byte (after the 8-byte header), inside the parsed bytes
    uint64_t size = 0;               // payload bytes, cut at the end of the description
    uint64_t descriptionOffset = 0;  // atom's first byte counted from the description's first byte
};
using ExtensionAtomList = std::vector<ExtensionAtom>;

// tkhd, mdhd and hdlr, read by their version. Times are seconds since
// 1904-01-01 as stored (0 when unset).
struct TrackIdentity {
    uint32_t trackId = 0;
    int16_t alternateGroup = 0;
    int16_t layer = 0;
    int16_t volume = 0;              // 8.8 fixed point (0x0100 is 1.0)
    uint32_t flags = 0;              // tkhd flags (bit 0 enabled, 1 in movie, 2 in preview)
    uint64_t creationTime = 0;       // tkhd
    uint64_t modificationTime = 0;   // tkhd
    uint64_t duration = 0;           // tkhd, movie time scale, 64 bits
    uint64_t mediaCreationTime = 0;  // mdhd
    uint64_t mediaModificationTime = 0;
    uint64_t mediaDuration = 0;          // mdhd, media time scale, 64 bits
    uint32_t mediaTimeScale = 0;         // mdhd
    uint16_t language = 0;               // mdhd language field as stored
    char isoLanguage[4] = {0, 0, 0, 0};  // packed ISO 639-2/T code ("eng"); empty below 0x400 and unless a..z
    int32_t macLanguage = -1;            // the Macintosh language code when language < 0x400, else -1
    FourCC handlerType = 0;              // hdlr component subtype ('vide', 'soun', 'tmcd', 'text', 'sbtl', ...)
    FourCC handlerManufacturer = 0;      // hdlr component manufacturer (often 0)
};

struct IQTTrackInfo : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTTrackInfo; }

    // --- Identity
    // kSuccess; kPropertyNotFoundError (output untouched) without a tkhd.
    virtual int32_t GetTrackIdentity(TrackIdentity& outIdentity) = 0;
    // The hdlr component name: a Pascal string (QuickTime) or a zero-ended
    // string (ISO files), decoded as UTF-8 or bytewise as Kiln::MakeString
    // does. kPropertyNotFoundError without a hdlr; an empty name is kSuccess.
    virtual int32_t GetHandlerName(UniString& outName) = 0;

    // --- Sample table
    // Number of samples (moov and fragments), as GetSampleTable lists them.
    //
    // Sound counted in sample frames (one stts entry of duration 1, one stsz
    // size) is listed as the packets a demuxer hands out, never frame by
    // frame: each chunk's frames in packets of up to 1024 frames, in file
    // order and never across a chunk (the last packet of a chunk holds what
    // is left). Each packet is one SampleInfo: offset and size are its bytes
    // (frames times the frame's bytes from the sound description), duration
    // is its frame count (a frame lasts one tick), decodeTime the number of
    // its first frame, isSync true. Formats of several frames to a packet
    // (IMA 4:1: 64 frames, 34 bytes a channel; MACE; GSM) come packet by
    // packet, each the unit its decoder takes. A format the library has no
    // frame size for keeps stsz's size, one entry per frame. The frame by
    // frame detail is IQTTrack::GetAudioChunkMap's.
    virtual uint64_t GetSampleCount() = 0;
    // Fills the list with every sample in decoding order (sound counted in
    // sample frames in packets, see GetSampleCount). kSuccess, or
    // kIncompleteSampleTableError: fewer sizes or chunks than samples (the
    // samples before the gap are delivered, fragment samples not), or a
    // track whose samples are not listed one by one (a common size, many
    // samples to a chunk) and would spread into more than 2^22 entries
    // (nothing delivered; GetSampleRuns answers for it). Long PCM is listed
    // in packets of 1024 frames, so it stays far below that.
    virtual int32_t GetSampleTable(SampleInfoList& outSamples) = 0;
    // The same table as runs (see SampleRun): as many runs as chunks and
    // table entries at most, so every track is answered. kSuccess, or
    // kIncompleteSampleTableError as above (the runs before the gap).
    virtual int32_t GetSampleRuns(SampleRunList& outRuns) = 0;

    // --- Presentation timeline
    // The edit list applied as the format defines it: one entry per sample of
    // GetSampleTable. Empty edits (media time -1) shift the later segments;
    // several segments, and segments starting inside a sample, are followed.
    // A sample is presented when its composition interval (composition time
    // plus duration) overlaps a segment's media; the sample showing when a
    // segment starts, begun before it, gets a time before the segment's
    // start (a host trims it). A sample presented by more than one segment
    // gets its first presentation time. Without an edit list every sample is
    // presented at its composition time. kUnsupportedEditListError (list
    // cleared) when an edit that presents media has a rate other than 1;
    // otherwise the result of GetSampleTable, with one entry per sample it
    // delivers.
    virtual int32_t GetPresentationTimes(PresentationTimeList& outTimes) = 0;

    // --- Codec configuration
    // The data format of any description ('avc1', 'mp4a', 'tmcd', 'text'...);
    // 0 without it.
    virtual FourCC GetSampleDescriptionFormat(int32_t inSampleDescriptionIndex) = 0;
    // Every extension atom of the description in file order, the children of
    // a 'wave' atom right after the wave atom itself. kPropertyNotFoundError
    // without the description.
    virtual int32_t GetExtensionAtoms(int32_t inSampleDescriptionIndex, ExtensionAtomList& outAtoms) = 0;
    // The first extension atom of inType (a child of the description first,
    // then a child of its 'wave'). kPropertyNotFoundError when there is none.
    virtual int32_t FindExtensionAtom(int32_t inSampleDescriptionIndex, FourCC inType, ExtensionAtom& outAtom) = 0;

    // A new reference to this interface (count + 1), last as in the other
    // interfaces.
    virtual Kiln::InterfaceRef<IQTTrackInfo, IQTTrackInfo> GetReference() = 0;
};

// How hosts hold the extension: QTTrackInfoRef info(track) queries the track.
using QTTrackInfoRef = Kiln::InterfaceRef<IQTTrackInfo, IQTTrackInfo>;

}  // namespace QT
