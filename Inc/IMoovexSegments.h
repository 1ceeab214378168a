// SPDX-License-Identifier: Apache-2.0
// IMoovexSegments: segmented movies (DASH, HLS with fragmented MP4, CMAF).
// An initialisation segment (ftyp and a moov with an mvex) is parsed once;
// then each media segment (styp, sidx, moof and mdat pairs...) on its own,
// without the bytes of the others, giving a movie whose tracks hold that
// segment's samples (IQTTrackInfo's sample table, the frame index...), with
// offsets counted from the segment's first byte or from wherever the host
// says the segment lies in the stream (its position in the concatenated
// file: then the samples are those of the concatenated file). The parser
// answers it: MoovexSegmentsRef(parser). The IMoovex slots are unchanged.
//
//   QT::MoovexSegmentsRef segments(parser);
//   QT::QTMovieRef init, segment;
//   segments->ParseInitSegment(initBytes, initSize, init);
//   QT::MediaSegmentInfo info;
//   segments->ParseMediaSegment(bytes, size, position, info, segment);
//
// A segment without a tfdt in a track fragment continues that track's
// decode time from where the segment parsed before it ended. The segment
// index (sidx) and the random access points of an mfra (tfra) are read
// where they are present; ReadRandomAccess reads an mfra on its own, the
// bytes a host finds at the end of a fragmented file from its mfro, so
// that its random access points are known without walking its moofs.
// Not for use from several threads at once.
#pragma once

#include "IQTMovie.h"
#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>
#include <vector>

namespace QT {

// {9391EC0C-2B92-41A7-A8CC-49D64921D090}
inline constexpr Kiln::GUID IID_IMoovexSegments = {
    0x9391EC0C, 0x2B92, 0x41A7, {0xA8, 0xCC, 0x49, 0xD6, 0x49, 0x21, 0xD0, 0x90}};

// One reference of a segment index (sidx).
struct SegmentReference {
    bool referencesIndex = false;  // reference_type: the bytes are another sidx, not media
    uint32_t size = 0;             // referenced_size, bytes
    uint64_t offset = 0;           // where the referenced bytes start (counted as the segment's offsets)
    uint64_t earliestTime = 0;     // its earliest presentation time (timescale units)
    uint32_t duration = 0;         // subsegment_duration (timescale units)
    bool startsWithSap = false;
    uint8_t sapType = 0;  // 0 to 7
    uint32_t sapDeltaTime = 0;
};

// A segment index (sidx).
struct SegmentIndex {
    uint64_t position = 0;  // of the sidx atom (counted as the segment's offsets)
    uint32_t referenceId = 0;
    uint32_t timeScale = 0;
    uint64_t earliestPresentationTime = 0;
    uint64_t firstOffset = 0;  // from the byte after the sidx to the first reference
    std::vector<SegmentReference> references;
};

// A random access point of an mfra's tfra.
struct RandomAccessPoint {
    uint32_t trackId = 0;
    uint64_t time = 0;          // decode time, the track's media time scale
    uint64_t moofOffset = 0;    // of the moof that holds the sample, as stored
    uint32_t trafNumber = 0;    // from 1
    uint32_t trunNumber = 0;    // from 1
    uint32_t sampleNumber = 0;  // from 1
};
using RandomAccessList = std::vector<RandomAccessPoint>;

// What a media segment holds besides its samples.
struct MediaSegmentInfo {
    uint32_t fragmentCount = 0;         // moof atoms read
    uint64_t fragmentBytes = 0;         // their bytes
    bool damaged = false;               // a moof or an atom that lies: the walk stopped there (earlier moofs kept)
    uint32_t segmentType = 0;           // the styp's major brand, 0 without one
    std::vector<SegmentIndex> indexes;  // every sidx, in order
    RandomAccessList randomAccess;      // the tfra entries of an mfra in the segment
};

struct IMoovexSegments : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IMoovexSegments; }

    // The initialisation segment, inSize bytes at inData (the bytes need not
    // outlive the call). Parsed as ParseAsync parses a file, with its codes;
    // on kSuccess outMovie is the initialisation segment's own movie, whose
    // tracks the media segments' movies have, and it is kept for them. A
    // parse without an mvex is refused with kInvalidMovieError: no segment
    // can follow it.
    virtual int32_t ParseInitSegment(const void* inData, uint64_t inSize,
                                     Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) = 0;
    // One media segment, inSize bytes at inData, whose first byte lies at
    // inPosition (0: offsets within the segment). kSuccess with the
    // segment's movie and info (a segment that lies from some moof on keeps
    // the moofs before it, with damaged set); kNotAvailableError without an
    // initialisation segment; kFailure for null data with a size or a
    // position past 2^63. The bytes need not outlive the call.
    virtual int32_t ParseMediaSegment(const void* inData, uint64_t inSize, uint64_t inPosition,
                                      MediaSegmentInfo& outInfo,
                                      Kiln::InterfaceRef<IQTMovie, IQTMovie>& outSegment) = 0;
    // The random access points of an mfra atom (its whole bytes, from its
    // size field). kSuccess, or kInvalidMovieError for bytes that are no
    // mfra (the entries of the tfras read before the fault are kept).
    virtual int32_t ReadRandomAccess(const void* inMfra, uint64_t inSize, RandomAccessList& outPoints) = 0;
    // A new reference to this interface, as every interface of the family has.
    virtual Kiln::InterfaceRef<IMoovexSegments, IMoovexSegments> GetReference() = 0;
};

using MoovexSegmentsRef = Kiln::InterfaceRef<IMoovexSegments, IMoovexSegments>;

}  // namespace QT
