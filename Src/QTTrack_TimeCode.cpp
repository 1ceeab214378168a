// SPDX-License-Identifier: Apache-2.0
// Timecode track operations: the timecode sample description, the location
// of the first timecode sample, and the decoding of its bytes. The track
// reads no file data: the host reads the sample where it is told to.
//
// Timecode sample description (atom bytes, from the size field; big-endian):
//    0 size   4 data format ('tmcd')   8..15 reserved, data reference index
//   16..19 reserved
//   20..23 flags; bit 0 drop frame
//   24..27 time scale, u32
//   28..31 frame duration, u32 (time-scale units per frame)
//   32     number of frames, u8      33 reserved
//   34..37 source-name atom size     38..41 its type, 'name'
//   42..45 text length and language (not read)
//   46..   the name's text: atom size - 12 bytes
// The fields are read inside the entry's declared size (cut at the end of
// its stsd atom); a field a short entry does not hold reads as 0.
//
// Timecode sample: 4 bytes, a big-endian signed frame number.
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"

#include <string>

namespace QT {

namespace {

constexpr uint64_t kNameAtomOffset = 34;
constexpr uint32_t kNameHeaderSize = 12;  // size, type, text length, language

// The source name. Only a 'name' atom that lies wholly inside the entry,
// with its 12-byte header, gives a name: an entry too short for the header
// (35 to 45 bytes), a size below 12, or a text that would run past the
// entry's end leaves the name empty. The text ends at its first zero byte,
// if it holds one.
UniString SourceName(ByteSpan inEntry) {
    if (!inEntry.Has(kNameAtomOffset, kNameHeaderSize)) return UniString();
    if (inEntry.U32Or(kNameAtomOffset + 4, 0) != fcc::kName) return UniString();
    const uint32_t size = inEntry.U32Or(kNameAtomOffset, 0);
    if (size <= kNameHeaderSize || !inEntry.Has(kNameAtomOffset, size)) return UniString();
    const ByteSpan text = inEntry.Sub(kNameAtomOffset + kNameHeaderSize, size - kNameHeaderSize);
    // One byte longer than the text, zero-terminated.
    const std::string terminated(reinterpret_cast<const char*>(text.Data()), text.Size());
    return Kiln::MakeString(terminated.c_str());
}

}  // namespace

int32_t QTTrack::GetTimecodeDescription(TimecodeInfo& outInfo, UniString& outSourceName) {
    outSourceName.clear();
    const uint8_t* stsd = Record().stsd;
    const uint8_t* description = GetSampleDescription(stsd, 0);
    if (!description) return kSuccess;
    // The entry as declared, cut at the end of its stsd atom.
    const ByteSpan entry = AtomView(AtomView(MoovBytes(), stsd).Body(), description).Body();
    outInfo.frameDuration = entry.U32Or(28, 0);
    outInfo.timeScale = entry.U32Or(24, 0);
    outInfo.numberOfFrames = entry.U8Or(32, 0);
    outInfo.dropFrame = (entry.U32Or(20, 0) & 1) != 0;
    outSourceName = SourceName(entry);
    return kSuccess;
}

// The location is that of sample 0, taken to be the first sample of chunk 0.
int32_t QTTrack::GetTimecodeSampleLocation(uint64_t& outOffset, uint32_t& outSize) {
    CheckMediaType(kTimecodeMediaType, "GetTrackMediaType() == kTimecodeMediaType", "QTTrack_TimeCode.cpp", 91);
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    // With no constant size and no size listed inside the atom the size is
    // 0: there is no sample to read.
    outSize = SampleSizeTable(moov, record).SizeOf(0);
    outOffset = ChunkOffsetTable(moov, record).GetChunkOffset(0);
    return kSuccess;
}

// inReserved is part of the slot's signature and is not read. The sample is
// owned by value and goes when the call returns.
int32_t QTTrack::ParseTimecodeSample(BinaryData inSample, uint32_t /*inReserved*/, int32_t& outFrameNumber) {
    if (inSample.IsEmpty() || inSample.Size() != 4) return kFailure;
    outFrameNumber = ByteSpan(inSample.Data(), inSample.Size()).I32Or(0, 0);
    return kSuccess;
}

}  // namespace QT
