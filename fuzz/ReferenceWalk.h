// SPDX-License-Identifier: Apache-2.0
// The reference walk: a track's samples written out one record per sample,
// each table expanded on its own straight from the atom bytes (stts, ctts,
// stsc, stsz/stz2, stco/co64, stss, sdtp, and the tfhd/trex/trun of every
// moof after the moov), then every view the track gives derived from those
// records one sample at a time, by its definition. It shares no table view,
// cursor, walk or range computation with the library, so a fault in one of
// those shows up as a difference here. The fuzz targets and the random-table
// test hold the library's answers against it.
//
// It reads only tables that agree with one another. Where they do not (a
// count that covers other samples than the rest, chunks that go backwards,
// an stss out of order, a cut fragment atom, a time scale of 0...), the format
// leaves the reading open and the library's choice is its own: the track is
// marked not comparable and no view is derived.
#pragma once

#include "ByteSpan.h"
#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "QTMooVAtom.h"
#include "QTTypes.h"

#include <cstdint>
#include <vector>

namespace fuzz {

struct ReferenceSample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t duration = 0;
    uint64_t position = 0;   // media position: the durations of every sample before it
    int64_t decodeTime = 0;  // the position for the moov's samples; tfdt's time for a fragment's
    int64_t compositionOffset = 0;
    uint32_t description = 0;  // from 0
    uint32_t chunk = 0;        // the moov's chunk number; UINT32_MAX for a fragment sample
    bool sync = true;
    bool inFile = true;     // offset + size within the file
    bool fragment = false;  // from a trun
};

struct ReferenceTrack {
    bool comparable = false;
    uint32_t refusedAt = 0;  // when not: the line of ReferenceWalk.cpp that refused the reading
    bool isVideo = false;
    bool isSound = false;
    // Sound counted in sample frames: one stts entry of duration 1 and one
    // common stsz size; every moov sample is one frame.
    bool soundFrames = false;
    std::vector<ReferenceSample> samples;  // the moov's, then the fragments'
    uint64_t moovSamples = 0;
    bool chunksBeyond = false;  // the chunks would hold more samples than stts counts
    // Where every walk ends: the first moov sample the movie's frame budget
    // does not grant (a cut file), UINT64_MAX when the track is granted whole.
    uint64_t granted = UINT64_MAX;
    uint64_t fileLength = 0;

    // The presented range.
    bool editListSimple = true;
    bool hasEdit = false;  // exactly one edit
    uint64_t rangeStart = 0;
    uint64_t rangeEnd = 0;
    uint64_t noEditEnd = 0;  // the range of a track shown from 0 for its track duration

    // Frame dependencies and sound descriptions.
    bool hasCtts = false;
    bool hasSdtp = false;
    std::vector<uint8_t> sdtp;  // one flag byte per moov sample, where present
    uint32_t firstSttsDuration = 0;
    uint32_t sttsEntries = 0;
    uint64_t cttsCovered = 0;  // the samples the ctts entries cover
    // Per sample description: its format, version, channels and sample size.
    struct Description {
        uint32_t format = 0;
        uint16_t version = 0;
        int16_t channels = 0;
        int16_t bits = 0;
        uint32_t frameBytes = 0;  // one sound frame's bytes, 0 when the layout does not say
    };
    std::vector<Description> descriptions;
};

// Reads track inIndex of the movie parsed from inFile (the whole file; its
// size is the file's length) into per-sample records. At most inCap samples
// (moov frames included): a track of more is not comparable.
ReferenceTrack ReadReferenceTrack(QT::ByteSpan inFile, const QT::QTMooVAtom& inStore, uint64_t inIndex, uint64_t inCap);

// The views, by definition. Each gives the result code the library answers
// for a comparable track.
int32_t ReferenceFrameList(const ReferenceTrack& inTrack, bool inWholeMedia, QT::VideoFrameList& outList);
uint32_t ReferenceEditSampleCount(const ReferenceTrack& inTrack);
uint64_t ReferenceSampleCount(const ReferenceTrack& inTrack);
// The per-sample table, sound counted in sample frames in packets of up to
// 1024 frames of one chunk. False when the sound layout is not one the walk
// knows (the table is then not compared).
bool ReferenceSampleTable(const ReferenceTrack& inTrack, QT::SampleInfoList& outSamples);
// The audio runs; false when the descriptions are neither all uncompressed
// nor clearly compressed (not compared).
bool ReferenceAudioRuns(const ReferenceTrack& inTrack, int32_t& outResult, QT::AudioChunkMap& outMap);
int32_t ReferenceDependencies(const ReferenceTrack& inTrack, QT::VideoFrameDependencyList& ioList);
QT::TrackCut ReferenceCut(const ReferenceTrack& inTrack);

}  // namespace fuzz
