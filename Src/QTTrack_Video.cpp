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
#include "SampleTableCursors.h"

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

bool QTTrack::FindVideoExtension(const uint8_t* inDescription, FourCC inType, const uint8_t*& outPayload,
                                 uint32_t& outPayloadSize) {
    if (!inDescription) return false;
    auto payload = FindExtension(AtomView(MoovBytes(), inDescription).Body(), inType);
    if (!payload) return false;
    outPayload = payload->Data();
    outPayloadSize = static_cast<uint32_t>(payload->Size());
    return true;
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

namespace {}  // namespace

// One pass over the sample tables, a cursor per table. In direct mode (one
// common size, one stsc entry, one chunk per sample) sample i is chunk i.
// Otherwise the runs of stsc place each sample after the previous one of
// its chunk.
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
//   movie of many such tracks takes hours and terabytes. Listed sizes and direct mode need a table entry in the
//   moov bytes per frame, which bounds them already.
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
    FrameSink& sink = ioSink;
    const uint32_t n = GetTotalSampleCount();
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    const ChunkOffsetTable chunks(moov, record);
    const SampleSizeTable sizes(moov, record);
    if (sizes.SampleCount() < n) return kIncompleteSampleTableError;

    ChunkRunCursor runs(SampleToChunkTable(moov, record), chunks);
    const bool direct = sizes.CommonSize() != 0 && runs.EntryCount() == 1 && chunks.NumEntries() == n;
    SyncSampleCursor keys(SyncSampleTable(moov, record));
    TimeToSampleCursor durations(TimeToSampleTable(moov, record));
    // The range's rule (RangeClip), in locals: stores into the caller's
    // containers could otherwise alias the members and force reloads every
    // sample. A range taken by composition offsets is a span of decoding
    // numbers whose frames are presented whole: no time ends it, the span's
    // end does. The whole media is the rule with nothing cut.
    const RangeClip clip = inClip;
    const uint64_t rangeEnd = clip.End();
    // A track the movie's budget grants only in part (a cut file) ends
    // where the grant does, as a walk ends at the end of the file's data.
    const uint64_t granted = mMovieAtom ? mMovieAtom->UnlistedFramesGranted(mTrackIndex) : 0;
    const uint32_t stop = static_cast<uint32_t>(std::min({uint64_t{n}, clip.Stop(), granted}));

    if (n == 0) {
        outEnd.complete = true;
        return kSuccess;
    }
    if (!direct && runs.EntryCount() == 0) return kIncompleteSampleTableError;
    if (granted == 0) return kIncompleteSampleTableError;

    sink.Reserve(std::min<uint64_t>(n, std::max(sizes.ListedCount(), chunks.NumEntries())));
    const uint64_t firstSample = clip.First();
    // Chunk by chunk, and inside a chunk sample by sample: a sample's offset
    // is the previous sample's plus its size (a 64-bit sum, so a chunk above
    // 4 GiB keeps its offsets), and no size is read twice.
    uint64_t mediaPosition = 0;
    uint32_t i = 0;
    while (i < stop) {
        if (!clip.Open(i, mediaPosition)) break;
        uint64_t offset = 0;
        uint32_t samplesInChunk = 1;
        if (direct) {
            offset = chunks.GetChunkOffset(i);
        } else if (!runs.NextChunk(offset, samplesInChunk)) {
            if (runs.PastChunkTable()) chunks.GetChunkOffset(chunks.NumEntries());
            break;
        }
        const uint32_t chunkEnd = static_cast<uint32_t>(std::min<uint64_t>(stop, uint64_t(i) + samplesInChunk));
        for (; i < chunkEnd; ++i) {
            if (!clip.Open(i, mediaPosition)) break;
            const bool key = keys.IsKey(i);
            const uint32_t size = sizes.SizeOf(i);
            const uint32_t duration = durations.DurationOf(i);
            if (clip.Presents(i)) sink.Deliver(offset, clip.Cut(i, mediaPosition, duration), size, key);
            offset += size;
            mediaPosition += duration;

            // The samples after i that share its stts entry, are no key
            // frames (or all are) and lie wholly inside the range differ only
            // in size and offset: a tight loop delivers them, either inside
            // i's chunk or, for one-sample chunks, across the chunks after it.
            const bool inChunk = chunkEnd > uint64_t(i) + 1;
            uint64_t runEnd = inChunk ? chunkEnd : direct ? stop : uint64_t(i) + 1 + runs.OneSampleChunksAfterCurrent();
            runEnd = std::min<uint64_t>(runEnd, stop);
            if (runEnd <= uint64_t(i) + 1) continue;
            runEnd = std::min(runEnd, durations.SameDurationUntil(i));
            if (!keys.AllKeys()) runEnd = std::min(runEnd, keys.NoKeyUntil(i));
            // The rule in run form: the run stops before the first presented
            // frame (which may be cut) and at the last frame wholly inside the range.
            bool deliver = true;
            if (i < firstSample) {
                runEnd = std::min<uint64_t>(runEnd, firstSample);
                deliver = false;
            }
            if (mediaPosition >= rangeEnd) continue;
            if (duration != 0) {
                const uint64_t room = (rangeEnd - mediaPosition) / duration;  // frames wholly inside
                if (room < runEnd - i - 1) runEnd = uint64_t(i) + 1 + room;
            }
            const bool runKey = keys.AllKeys();
            for (uint32_t k = i + 1; k < runEnd; ++k) {
                const uint32_t runSize = sizes.SizeOf(k);
                if (!inChunk) offset = direct ? chunks.GetChunkOffset(k) : runs.TakeChunk();
                if (deliver) sink.Deliver(offset, duration, runSize, runKey);
                offset += runSize;
                mediaPosition += duration;
            }
            if (runEnd > uint64_t(i) + 1) i = static_cast<uint32_t>(runEnd - 1);
        }
    }
    outEnd.complete = i >= n;
    outEnd.mediaPosition = mediaPosition;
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
