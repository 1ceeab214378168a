// SPDX-License-Identifier: Apache-2.0
// Result codes, four-character codes and the value types that the movie and
// track interfaces exchange with a host.
#pragma once

#include "Kiln.h"

#include <cstdint>
#include <map>
#include <vector>

namespace QT {

// Strings to and from the host (paths, names): UTF-16 code units.
using UniString = Kiln::UniString;

// Result codes: 0 is success, every failure is negative; test the sign. The
// library's own failures use the HRESULT layout with facility 0x080.
// An asynchronous parse also passes on a failure status of the host's own
// reader: a negative status unchanged, a positive one (a failure too, since
// only 0 is success) as kFailure, so that a host testing the sign sees it.
inline constexpr int32_t kSuccess = 0;
// Plain failure: a summary block too old for the field; a timecode sample
// that is not 4 bytes.
inline constexpr int32_t kFailure = -1;
// QueryInterface: the object does not answer the identifier.
inline constexpr int32_t kNoInterfaceError = Kiln::kNoInterfaceError;  // 0xA00A0001
// The summary block is too old to hold the frame rate.
inline constexpr int32_t kNotAvailableError = static_cast<int32_t>(0xA00F0001u);
// Not a usable movie: too short, no readable moov atom, a bad atom size, no
// mvhd, no usable track, or a short read.
inline constexpr int32_t kInvalidMovieError = static_cast<int32_t>(0xA0800001u);
// Asynchronous parse: no buffer for the moov atom.
inline constexpr int32_t kOutOfMemoryError = static_cast<int32_t>(0xA0800002u);
// Asynchronous parse: the moov atom is larger than 0x8000000 bytes.
inline constexpr int32_t kMovieAtomTooLargeError = static_cast<int32_t>(0xA0800003u);
// The movie file cannot be opened.
inline constexpr int32_t kFileOpenError = static_cast<int32_t>(0xA0800004u);
// The edit list is neither empty nor one edit at rate 1.0.
inline constexpr int32_t kUnsupportedEditListError = static_cast<int32_t>(0xA0800005u);
// An audio layout the chunk map does not handle.
inline constexpr int32_t kUnsupportedAudioFormatError = static_cast<int32_t>(0xA0800006u);
// A sample table the operation needs is missing or too short.
inline constexpr int32_t kIncompleteSampleTableError = static_cast<int32_t>(0xA0800007u);
// The sample description or extension asked for is absent or unusable.
inline constexpr int32_t kPropertyNotFoundError = static_cast<int32_t>(0xA0800008u);

// Four-character code: the first character is the most significant byte
// ('vide' = 0x76696465).
using FourCC = uint32_t;
// MakeFourCC("vide") == 0x76696465, usable in constant expressions.
constexpr FourCC MakeFourCC(const char (&s)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// What IQTTrack::GetTrackMediaType reports ('unkn' for every other handler).
inline constexpr FourCC kVideoMediaType = MakeFourCC("vide");
inline constexpr FourCC kAudioMediaType = MakeFourCC("soun");
inline constexpr FourCC kTimecodeMediaType = MakeFourCC("tmcd");
inline constexpr FourCC kTextMediaType = MakeFourCC("text");
inline constexpr FourCC kUnknownMediaType = MakeFourCC("unkn");

// A rectangle: left, top, right, bottom.
struct QTRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One delivered video frame: where its bytes lie in the file. The host
// reads size bytes at offset itself.
struct VideoFrameInfo {
    uint64_t offset = 0;    // absolute file offset of the frame's first byte
    uint32_t duration = 0;  // media time scale, cut to the presented range
    uint32_t size = 0;      // bytes
    bool isKeyFrame = false;
};

// Frames keyed by output time (media time scale, from 0, wrapping at 2^32).
using VideoFrameMap = std::map<uint32_t, VideoFrameInfo>;
// Frames in decoding order.
using VideoFrameList = std::vector<VideoFrameInfo>;

// One entry per display position of a reordered video track.
struct VideoFrameDependency {
    int8_t decodeDelta = 0;      // decoding number of the frame shown here minus this position
    int8_t referenceDelta1 = 0;  // display distance to the first reference frame, 0 for none
    int8_t referenceDelta2 = 0;  // display distance to the second reference frame, 0 for none
    uint16_t sampleFlags = 0;    // sdtp flag byte of the sample decoded at this index
};
using VideoFrameDependencyList = std::vector<VideoFrameDependency>;

// A run of uncompressed audio samples that lie back to back in the file:
// sampleCount x bytes-per-frame bytes from offset, where bytes-per-frame is
// (bits per sample / 8) x channels of sample description 0.
struct AudioChunkRun {
    uint64_t sampleCount = 0;  // sample frames (one sample of every channel)
    uint64_t offset = 0;       // file offset of the run's first byte
};
// Runs keyed by the position of their first sample among the presented samples.
using AudioChunkMap = std::map<uint64_t, AudioChunkRun>;

// Output positions of the channel map: L, R, Ls, Rs, C, LFE; each entry is
// the source channel (from 0) that carries it, -1 for none.
using AudioChannelMap = std::vector<int32_t>;

// The timecode track's sample description.
struct TimecodeInfo {
    bool dropFrame = false;      // drop-frame counting (29.97 fps style)
    uint32_t timeScale = 0;      // units per second
    uint32_t frameDuration = 0;  // units per frame
    uint8_t numberOfFrames = 0;  // frames per second, rounded (e.g. 30)
};

}  // namespace QT
