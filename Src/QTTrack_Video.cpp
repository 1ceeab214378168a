// SPDX-License-Identifier: Apache-2.0
// Video track operations: aperture dimensions, the fields and extension
// atoms of a video sample description, the frame index and the frame
// dependencies.
//
// Video sample description (bytes from its size field; big-endian):
//    0 size (this field included)      4 data format
//   24 temporal quality (32)          28 spatial quality (32)
//   32 width (signed 16)              34 height (signed 16)
//   50 compressor name length (8)     51..81 compressor name
//   82 depth (16)                     84 color table ID (16; 0: a table follows)
//   86.. the color table of a palette description, then extension atoms,
//        back to back, to the end of the description
// Extension payloads read here:
//   clap 32: width N/D, height N/D, horizontal offset N/D, vertical offset N/D
//   pasp  8: horizontal spacing, vertical spacing
//   fiel  2: field count (1 or 2), field ordering (0, 1, 6, 9 or 14)
// Aperture atoms of tapt (clef, prof, enof; bytes from the size field):
//    8 version and flags   12 width 16.16 (signed)   16 height 16.16 (signed)
//
// A description is read as far as its declared size reaches (cut at the end
// of the moov bytes): a fixed field that lies past it is absent, so the slots
// that return plain values give 0 for it and the others kPropertyNotFoundError.
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "FrameSink.h"
#include "LargeBlock.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <algorithm>
#include <optional>
#include <string>

namespace QT {

namespace {

constexpr const char* kVideoCondition = "GetTrackMediaType() == kVideoMediaType";
constexpr const char* kVideoSource = "QTTrack_Video.cpp";

constexpr uint64_t kCompressorNameField = 31;  // bytes 51..81

// The first extension atom of inType in a description (its declared extent),
// as its payload. Only the first atom of the type counts, whatever its size.
// The scan starts after the fixed part and any color table that follows it
// (VideoExtensionsStart). An atom length below its header's (8, or 16 in the
// 64-bit form) ends the search (it cannot be stepped over). The atom found
// must lie wholly inside the description, so that its payload is never read
// past the description's end.
std::optional<ByteSpan> FindExtension(const ByteSpan& inDescription, FourCC inType) {
    const uint64_t end = inDescription.Size();  // a description of 86 bytes or fewer has no extensions
    uint64_t pos = VideoExtensionsStart(inDescription);
    while (pos < end) {
        const std::optional<AtomHeader> atom = ReadAtomHeader(inDescription, pos);
        if (!atom || atom->length < atom->headerSize) return std::nullopt;
        if (atom->type == inType) {
            if (pos + atom->headerSize < end && atom->length <= end - pos)
                return inDescription.Sub(pos + atom->headerSize, atom->length - atom->headerSize);
            return std::nullopt;
        }
        if (atom->length > end - pos) return std::nullopt;
        pos += atom->length;
    }
    return std::nullopt;
}

// The payload of the first inType extension, only when it is exactly
// inPayloadSize bytes long.
std::optional<ByteSpan> FindExtensionOfSize(const ByteSpan& inDescription, FourCC inType, uint64_t inPayloadSize) {
    auto payload = FindExtension(inDescription, inType);
    if (!payload || payload->Size() != inPayloadSize) return std::nullopt;
    return payload;
}

// Width and height of a clef, prof or enof atom: 16.16 values converted to
// float and scaled by 2^-16 in single precision. An absent atom, or one too
// short to hold both, gives false.
bool ApertureDimensions(const ByteSpan& inMoov, const uint8_t* inAtom, float& outWidth, float& outHeight) {
    if (!inAtom) return false;
    ByteSpan atom = AtomView(inMoov, inAtom).Body();
    auto width = atom.I32(12);
    auto height = atom.I32(16);
    if (!width || !height) return false;
    constexpr float kOneOver65536 = 1.52587890625e-05f;
    outWidth = static_cast<float>(*width) * kOneOver65536;
    outHeight = static_cast<float>(*height) * kOneOver65536;
    return true;
}

bool IsFieldOrdering(uint8_t inValue) {
    return inValue == 0 || inValue == 1 || inValue == 6 || inValue == 9 || inValue == 14;
}

}  // namespace

// ------------------------------------------------------ Aperture dimensions

bool QTTrack::GetCleanApertureDimensions(float& outWidth, float& outHeight) {
    CheckMediaType(kVideoMediaType, kVideoCondition, kVideoSource, 735);
    return ApertureDimensions(MoovBytes(), Record().clef, outWidth, outHeight);
}

bool QTTrack::GetProductionApertureDimensions(float& outWidth, float& outHeight) {
    return ApertureDimensions(MoovBytes(), Record().prof, outWidth, outHeight);
}

bool QTTrack::GetEncodedPixelsDimensions(float& outWidth, float& outHeight) {
    return ApertureDimensions(MoovBytes(), Record().enof, outWidth, outHeight);
}

// ------------------------------------------------------ Sample descriptions

ByteSpan QTTrack::VideoDescriptionBytes(int32_t inSampleDescriptionIndex, int inLine) {
    CheckMediaType(kVideoMediaType, kVideoCondition, kVideoSource, inLine);
    return AtomView(MoovBytes(), GetSampleDescription(Record().stsd, inSampleDescriptionIndex)).Body();
}

FourCC QTTrack::GetVideoDataFormat(int32_t inSampleDescriptionIndex) {
    return VideoDescriptionBytes(inSampleDescriptionIndex, 497).U32Or(4, 0);
}

int32_t QTTrack::GetVideoWidth(int32_t inSampleDescriptionIndex) {
    return VideoDescriptionBytes(inSampleDescriptionIndex, 513).I16Or(32, 0);
}

int32_t QTTrack::GetVideoHeight(int32_t inSampleDescriptionIndex) {
    return VideoDescriptionBytes(inSampleDescriptionIndex, 530).I16Or(34, 0);
}

uint32_t QTTrack::GetVideoDepth(int32_t inSampleDescriptionIndex) {
    return VideoDescriptionBytes(inSampleDescriptionIndex, 547).U16Or(82, 0);
}

int32_t QTTrack::GetCleanAperture(int32_t inSampleDescriptionIndex, uint32_t& outWidthN, uint32_t& outWidthD,
                                  uint32_t& outHeightN, uint32_t& outHeightD, uint32_t& outHorizOffN,
                                  uint32_t& outHorizOffD, uint32_t& outVertOffN, uint32_t& outVertOffD) {
    auto clap = FindExtensionOfSize(VideoDescriptionBytes(inSampleDescriptionIndex, 571), fcc::kClap, 32);
    if (!clap) return kPropertyNotFoundError;
    uint32_t* const out[] = {&outWidthN,    &outWidthD,    &outHeightN,  &outHeightD,
                             &outHorizOffN, &outHorizOffD, &outVertOffN, &outVertOffD};
    for (uint64_t k = 0; k < 8; ++k) *out[k] = *clap->U32(4 * k);
    return kSuccess;
}

int32_t QTTrack::GetPixelAspectRatio(int32_t inSampleDescriptionIndex, uint32_t& outHSpacing, uint32_t& outVSpacing) {
    auto pasp = FindExtensionOfSize(VideoDescriptionBytes(inSampleDescriptionIndex, 602), fcc::kPasp, 8);
    if (!pasp) return kPropertyNotFoundError;
    outHSpacing = *pasp->U32(0);
    outVSpacing = *pasp->U32(4);
    return kSuccess;
}

// The name is a counted string in a 32-byte field (length byte, 31 bytes).
// A length above 31 would run into the depth and the fields after it, so the
// name is cut at the end of its field (and at the description's end); a zero
// byte ends it earlier.
int32_t QTTrack::GetCompressorName(int32_t inSampleDescriptionIndex, UniString& outName) {
    ByteSpan description = VideoDescriptionBytes(inSampleDescriptionIndex, 627);
    auto length = description.U8(50);
    if (!length) return kPropertyNotFoundError;
    ByteSpan bytes = description.Sub(51, std::min<uint64_t>(*length, kCompressorNameField));
    const std::string name(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
    outName = Kiln::MakeString(name.c_str());
    return kSuccess;
}

int32_t QTTrack::GetVideoQuality(int32_t inSampleDescriptionIndex, uint32_t& outTemporal, uint32_t& outSpatial) {
    ByteSpan description = VideoDescriptionBytes(inSampleDescriptionIndex, 656);
    auto temporal = description.U32(24);
    auto spatial = description.U32(28);
    if (!temporal || !spatial) return kPropertyNotFoundError;
    outTemporal = *temporal;
    outSpatial = *spatial;
    return kSuccess;
}

// The field count is written as soon as it is known to be valid, so an
// unknown field ordering fails with the count already written.
int32_t QTTrack::GetFieldHandling(int32_t inSampleDescriptionIndex, uint32_t& outFieldCount,
                                  uint32_t& outFieldOrdering) {
    auto fiel = FindExtensionOfSize(VideoDescriptionBytes(inSampleDescriptionIndex, 679), fcc::kFiel, 2);
    if (!fiel) return kPropertyNotFoundError;
    const uint8_t count = *fiel->U8(0);
    if (count != 1 && count != 2) return kPropertyNotFoundError;
    outFieldCount = count;
    const uint8_t ordering = *fiel->U8(1);
    if (!IsFieldOrdering(ordering)) return kPropertyNotFoundError;
    outFieldOrdering = ordering;
    return kSuccess;
}

// -------------------------------------------------------------- Frame index

// One walk over the track's samples, the moov's tables through the cursor
// (MoovSampleTables::Walk, with the frame index's policy: direct mode, spans
// of one-sample chunks, no composition offsets), cut by the range's one rule.
//
// Bounds on what a table can make the walk do:
// - stsz must give a size for each of the n samples that stts accounts for,
//   else kIncompleteSampleTableError; a listed size count that overruns the
//   atom counts only the sizes inside it.
// - Without direct mode, a track with no stsc entry cannot place any sample:
//   kIncompleteSampleTableError, nothing delivered.
// - The walk ends where the runs end. When they end before the samples do
//   and the samples left over would lie in chunks past the offset table,
//   that chunk is asked for once, so the host hears "entryIdx < mNumEntries";
//   frames without a chunk are not delivered (an offset of 0 would send the
//   host to the file's first bytes). The result stays kSuccess. So a few
//   bytes of stts and a common size cannot make the walk run past the
//   samples that stsc and the chunk table actually place.
// - The list reserves at most one entry per size or chunk entry present in
//   the moov bytes; beyond that it grows as frames are delivered.
// - For the presented range the walk ends at the range's end: the media
//   position only grows, so no later sample is presented. A range taken by
//   composition offsets ends at its last sample in decoding order.
// - Frames that the moov bytes do not list one by one (a common size, and
//   several frames to a chunk) come out of the movie's budget: those of all
//   tracks, at the common size, must lie in the file and fit in its length
//   (FrameBudget.h). A track the budget grants only in part ends where the
//   grant does (kSuccess, as at the end of a cut file's data). Otherwise 20
//   bytes of stts, stsz and stsc declare 2^32 frames in one chunk, and a
//   movie of many such tracks takes hours and terabytes. Listed sizes and
//   direct mode need a table entry in the moov bytes per frame, which bounds
//   them already.
int32_t QTTrack::GetVideoFrameIndex(bool inAsMap, bool inWholeMedia, VideoFrameMap& outMap, VideoFrameList& outList) {
    CheckMediaType(kVideoMediaType, kVideoCondition, kVideoSource, 226);
    if (!inWholeMedia && !IsEditListSimple()) return kUnsupportedEditListError;

    FrameSink sink(inAsMap, outMap, outList);
    FrameWalkEnd end;
    const RangeClip clip = Clip(inWholeMedia);
    const int32_t result = IndexMoovFrames(clip, sink, end);
    // The samples of movie fragments follow those of the moov's tables, when
    // the walk over those reached their end.
    if (result == kSuccess && end.complete) IndexFragmentFrames(clip, sink, end);
    return result;
}

int32_t QTTrack::IndexMoovFrames(const RangeClip& inClip, FrameSink& ioSink, FrameWalkEnd& outEnd) {
    const uint32_t n = GetTotalSampleCount();
    MoovSampleTables tables(Tables());
    if (tables.SizedSamples() < n) return kIncompleteSampleTableError;
    if (n == 0) {
        outEnd.complete = true;
        return kSuccess;
    }
    if (!tables.DirectMode() && !tables.HasChunkRuns()) return kIncompleteSampleTableError;
    if (!mMovieAtom || mMovieAtom->UnlistedFramesGranted(mTrackIndex) == 0) return kIncompleteSampleTableError;

    FrameSink& sink = ioSink;
    sink.Reserve(std::min<uint64_t>(n, tables.TableEntries()));
    // The range's rule in a local copy: stores into the caller's containers
    // could otherwise alias it and force reloads every frame.
    const RangeClip clip = inClip;
    uint64_t position = 0;  // media position of the next sample
    uint64_t reached = 0;   // number of the next sample
    auto frames = [&](const SampleSpan& inSpan) {
        const uint64_t number = inSpan.firstSample;
        const uint64_t duration = inSpan.duration;
        if (inSpan.count == 1) {
            const uint32_t size = inSpan.sizesListed ? tables.SizeOf(inSpan.sizeIndex) : inSpan.commonSize;
            if (clip.Presents(number))
                sink.Deliver(inSpan.offset, clip.Cut(number, position, inSpan.duration), size, inSpan.isSync);
            position += duration;
            reached = number + 1;
            return clip.Open(reached, position);
        }
        // The rule in run form: the samples that start before the range's
        // end, less those before the first presented one; only the first
        // presented sample and one that passes the end are cut.
        const uint64_t open = clip.OpenInRun(number, position, inSpan.count, duration);
        const uint64_t from = clip.First() > number ? std::min(open, clip.First() - number) : 0;
        const uint64_t wholeFrom = from + (open > from && number + from == clip.First() && clip.FirstDuration() != 0);
        uint64_t wholeTo = open;
        if (open != 0 && duration > clip.End() - (position + (open - 1) * duration)) wholeTo = open - 1;
        auto cut = [&](uint64_t inFrom, uint64_t inTo) {
            uint64_t k = inFrom;
            tables.ForEachSample(inSpan, inFrom, inTo, [&](uint64_t inOffset, uint32_t inSize) {
                sink.Deliver(inOffset, clip.Cut(number + k, position + k * duration, inSpan.duration), inSize,
                             inSpan.isSync);
                ++k;
            });
        };
        if (from < wholeFrom) cut(from, wholeFrom);
        if (wholeFrom < wholeTo)
            sink.DeliverEach(inSpan.duration, inSpan.isSync,
                             [&](auto&& inPut) { tables.ForEachSample(inSpan, wholeFrom, wholeTo, inPut); });
        if (std::max(wholeFrom, wholeTo) < open) cut(std::max(wholeFrom, wholeTo), open);
        position += open * duration;
        reached = number + open;
        return open == inSpan.count && clip.Open(reached, position);
    };
    if (clip.Open(0, 0)) tables.Walk<FrameFields>(frames, std::min<uint64_t>(n, clip.Stop()));
    outEnd.complete = reached >= n;
    outEnd.mediaPosition = position;
    return kSuccess;
}

// ----------------------------------------------------- Frame dependencies

namespace {

// sdtp flag bytes with a role in the reference chain.
constexpr uint8_t kIntraFrame = 0x60;          // references nothing; becomes the newest reference
constexpr uint8_t kPredictedFrame = 0x40;      // references the newest reference; becomes it
constexpr uint8_t kBidirectionalFrame = 0x08;  // references the two newest; never a reference

// A difference of display positions, taken modulo 256 into a signed 8-bit field.
int8_t Delta8(uint32_t inTo, uint32_t inFrom) { return static_cast<int8_t>(static_cast<uint8_t>(inTo - inFrom)); }

}  // namespace

// Tables: ctts (sample count, signed; composition offset, signed, media
// time scale); sdtp, one flag byte per sample in decoding order; the first
// stts entry's sample duration, the frame duration that turns composition
// offsets into display positions.
//
// What a table cannot make the walk do:
// - The first stts duration must be there and not 0 (it divides):
//   otherwise kIncompleteSampleTableError, the list untouched. The division
//   is made in 64 bits, so no offset and duration overflow it.
// - sdtp must hold a flag byte for each of the n samples: otherwise
//   kIncompleteSampleTableError, the list untouched. The list then never
//   grows past the flag bytes in the moov bytes.
// - ctts counts past n samples are not walked: the walk ends at sample n.
// - A sample whose display position falls outside the list gets its own
//   sampleFlags and nothing else: no entry is written for its position and
//   it does not enter the reference chain.
int32_t QTTrack::GetVideoFrameDependencies(VideoFrameDependencyList& outDependencies) {
    CheckMediaType(kVideoMediaType, kVideoCondition, kVideoSource, 143);
    const TrackAtoms& record = Record();
    if (!record.sdtp || !record.ctts) return kIncompleteSampleTableError;

    const ByteSpan moov = MoovBytes();
    const TimeToSampleTable stts(moov, record);
    const int64_t frameDuration = stts.Count() ? static_cast<int32_t>(stts.Duration(0)) : 0;
    const uint32_t n = GetTotalSampleCount();
    const SampleDependencyTable flags(moov, record);
    if (frameDuration == 0 || flags.Count() < n) return kIncompleteSampleTableError;

    ReserveForFill(outDependencies, n);  // advised before resize touches the added entries
    outDependencies.resize(n);           // entries kept, added ones zero, extra ones dropped
    const CompositionOffsetTable ctts(moov, record);
    uint32_t newest = 0;    // display position of the newest reference frame
    uint32_t previous = 0;  // and of the one before it
    uint32_t i = 0;         // decoding number
    for (uint32_t e = 0; e < ctts.Count() && i < n; ++e) {
        const int32_t count = ctts.SampleCount(e);
        const int64_t shift = ctts.Offset(e) / frameDuration;  // truncated toward zero
        for (int32_t k = 0; k < count && i < n; ++k, ++i) {
            const uint8_t flag = flags.Flags(i);
            outDependencies[i].sampleFlags = flag;
            const int64_t position = int64_t{i} + shift;
            if (position < 0 || position >= int64_t{n}) continue;
            const uint32_t d = static_cast<uint32_t>(position);
            VideoFrameDependency& shown = outDependencies[d];
            shown.decodeDelta = Delta8(i, d);
            if (flag == kBidirectionalFrame) {
                shown.referenceDelta1 = Delta8(previous, d);
                shown.referenceDelta2 = Delta8(newest, d);
            } else if (flag == kPredictedFrame) {
                if (newest < d) {
                    previous = newest;
                    newest = d;
                }
                shown.referenceDelta1 = Delta8(previous, d);
                shown.referenceDelta2 = 0;
            } else if (flag == kIntraFrame) {
                shown.referenceDelta1 = 0;
                shown.referenceDelta2 = 0;
                if (newest < d) {
                    previous = i == 0 ? d : newest;
                    newest = d;
                }
            }
        }
    }
    return kSuccess;
}

}  // namespace QT
