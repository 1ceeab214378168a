// SPDX-License-Identifier: Apache-2.0
// Sound track operations: the sound sample description in its two layouts,
// its 'wave'/'enda' and 'chan' extensions, and the map of presented runs of
// uncompressed samples.
//
// Sound sample description (atom bytes, from the size field; big-endian):
//    0 size   4 data format   8..15 reserved, data reference index
//   16..23 version, revision, vendor (the version is not read: the layout is
//          recognised by the markers of version 2, in brackets below)
//              versions 0 and 1                       version 2
//   24..25     channels, i16                          [3]
//   26..27     sample size in bits, i16               [16]
//   28..29     compression ID                         [-2]
//   30..31     packet size                            [0]
//   32..35     sample rate, u16.16                    [0x00010000]
//   36..51     v1: samples per packet, bytes per      36 struct size, 40 rate
//              packet, frame and sample (u32 each)    (IEEE double), 48 channels
//   52..55     first extension atom                   [0x7F000000]
//   56..59                                            bits per channel
//   60..63                                            flags: 1 float, 2 big-endian,
//                                                     4 signed integer
//   64..71                                            bytes/packet, frames/packet
//   extensions after the entry's own fields: 36 (version 0), 52 (version 1),
//   72 (version 2), by the version at 16..17 unless the markers show version 2
//
// Extension atoms: 'wave', a container whose child 'enda' holds at bytes 8..9
// a value that is not 0 for little-endian samples; 'chan', an
// AudioChannelLayout: 8 version and flags, 12 layout tag, 16 channel bitmap,
// 20 number of channel descriptions, 24.. descriptions of 20 bytes whose
// first 4 bytes are the channel label.
//
// Every field is read inside the entry's (or atom's) declared size, itself
// cut at the end of the stsd atom (or the enclosing atom): a field that a
// short entry does not hold reads as 0, so a truncated description reports
// zeros, never the bytes of the atom that follows it.
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace QT {

namespace {

const char* const kAudioCondition = "GetTrackMediaType() == kAudioMediaType";
const char* const kAudioFile = "QTTrack_Audio.cpp";

using namespace fcc;

constexpr uint32_t kV2FlagFloat = 1;
constexpr uint32_t kV2FlagBigEndian = 2;
constexpr uint32_t kV2FlagSignedInteger = 4;

// The first atom of type inType among the atoms that lie back to back in
// inRegion from inFrom to its end; an absent view when there is none. The
// walk ends, finding nothing, at an atom whose header or declared extent
// does not lie inside the region, or whose length is below its header's (0
// included): past such an atom nothing can be located. Atoms in the 64-bit
// form are stepped over by their 64-bit length. A found atom's view ends
// where the region ends.
AtomView FindAtomIn(ByteSpan inRegion, uint64_t inFrom, FourCC inType) {
    uint64_t pos = inFrom;
    while (inRegion.Has(pos, 8)) {
        const std::optional<AtomHeader> atom = ReadAtomHeader(inRegion, pos);
        if (!atom || atom->length < atom->headerSize || !inRegion.Has(pos, atom->length)) return AtomView();
        if (atom->type == inType) return AtomView(inRegion, inRegion.PointerAt(pos));
        pos += atom->length;
    }
    return AtomView();
}

// The first child of inAtom of type inType: its children run from its byte 8
// to its declared end.
AtomView FindChildAtom(const AtomView& inAtom, FourCC inType) { return FindAtomIn(inAtom.Body(), 8, inType); }

// Maps of the accepted fixed channel layouts, in the output order L, R, Ls,
// Rs, C, LFE: each entry is the source channel that carries the position.
using FixedMap = std::array<int32_t, 6>;
constexpr FixedMap kOrderLRCLfeLsRs = {0, 1, 4, 5, 2, 3};  // MPEG_5_1_A, and the bitmap 0x3F
constexpr FixedMap kOrderLRLsRsCLfe = {0, 1, 2, 3, 4, 5};  // MPEG_5_1_B
constexpr FixedMap kOrderLCRLsRsLfe = {0, 2, 3, 4, 1, 5};  // MPEG_5_1_C
constexpr FixedMap kOrderCLRLsRsLfe = {1, 2, 3, 4, 0, 5};  // MPEG_5_1_D

constexpr uint32_t kLayoutUseDescriptions = 0;
constexpr uint32_t kLayoutUseBitmap = 0x00010000;
constexpr uint32_t kBitmapFiveOne = 0x3F;  // L R C LFE Ls Rs

const FixedMap* FixedChannelMap(uint32_t inTag, uint32_t inBitmap) {
    switch (inTag) {
        case 0x00790006: return &kOrderLRCLfeLsRs;
        case 0x007A0006: return &kOrderLRLsRsCLfe;
        case 0x007B0006: return &kOrderLCRLsRsLfe;
        case 0x007C0006: return &kOrderCLRLsRsLfe;
        case kLayoutUseBitmap: return inBitmap == kBitmapFiveOne ? &kOrderLRCLfeLsRs : nullptr;
        default: return nullptr;
    }
}

// Output position of a channel label (1 L, 2 R, 3 C, 4 LFE, 5 Ls, 6 Rs), or
// -1 for a label the map has no place for.
int OutputPosition(uint32_t inLabel) {
    switch (inLabel) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 4;
        case 4: return 5;
        case 5: return 2;
        case 6: return 3;
        default: return -1;
    }
}

}  // namespace

// One sound sample description, read in the layout its markers show.
class SoundDescriptionView {
public:
    explicit SoundDescriptionView(const AtomView& inEntry)
        : mIsV2(IsSoundDescriptionV2(inEntry.Body())), mEntry(inEntry) {}

    FourCC DataFormat() const { return Fields().U32Or(4, 0); }

    // Whole hertz. Version 2 truncates its double toward zero; a rate that is
    // not a finite number, or whose whole part does not fit in 32 bits,
    // gives 0, "no usable rate".
    uint32_t SampleRate() const {
        if (!mIsV2) return Fields().U16Or(32, 0);
        const uint64_t bits = Fields().U64Or(40, 0);
        double rate;
        std::memcpy(&rate, &bits, sizeof rate);
        if (!std::isfinite(rate) || rate <= -1.0 || rate >= 4294967296.0) return 0;
        return static_cast<uint32_t>(rate);
    }

    // Version 2's 32-bit count is cut to its low 16 bits.
    int16_t ChannelCount() const {
        if (mIsV2) return static_cast<int16_t>(Fields().U32Or(48, 0) & 0xFFFF);
        return Fields().I16Or(24, 0);
    }

    // A version-0/1 sample size of 16 stands for "see the format" in the
    // wider PCM formats; version 2's 32-bit width is cut to its low 16 bits.
    int16_t BitsPerSample() const {
        if (mIsV2) return static_cast<int16_t>(Fields().U32Or(56, 0) & 0xFFFF);
        const int16_t sampleSize = Fields().I16Or(26, 0);
        if (sampleSize != 16) return sampleSize;
        switch (Format()) {
            case kFl32:
            case kIn32:
            case k23lf:
            case k23ni: return 32;
            case kIn24:
            case k42ni: return 24;
            case kFl64:
            case k46lf: return 64;
            default: return 16;
        }
    }

    FourCC Format() const { return mIsV2 ? FormatV2() : FormatV1(); }

    // Writes the six-entry map of an accepted 'chan' layout; false, with the
    // list untouched, otherwise.
    bool ChannelMap(AudioChannelMap& outMap) const {
        const AtomView chan = FindSoundExtension(kChan);
        if (!chan.Present()) return false;
        const ByteSpan layout = chan.Body();
        const uint32_t tag = layout.U32Or(12, 0);
        if (tag == kLayoutUseDescriptions) return DescribedChannelMap(chan, outMap);
        const FixedMap* fixed = FixedChannelMap(tag, layout.U32Or(16, 0));
        if (!fixed) return false;
        outMap.assign(fixed->begin(), fixed->end());
        return true;
    }

private:
    ByteSpan Fields() const { return mEntry.Body(); }

    // The extension atom of type inType: the atoms after the entry's own
    // fields (36, 52 or 72 by its version) to its end. An entry of a version
    // whose fields are not known has none.
    AtomView FindSoundExtension(FourCC inType) const {
        const uint64_t start = SoundExtensionsStart(Fields());
        return start == 0 ? AtomView() : FindAtomIn(Fields(), start, inType);
    }

    // 'enda' inside 'wave' with a value other than 0 at its bytes 8..9. An
    // 'enda' too short to hold the value counts as big-endian (the default).
    bool IsLittleEndian() const {
        const AtomView enda = FindChildAtom(FindSoundExtension(kWave), kEnda);
        return enda.Present() && enda.Body().U16Or(8, 0) != 0;
    }

    FourCC FormatV1() const {
        switch (const FourCC data = DataFormat()) {
            case kMp4a: return data;
            // Unsigned 8-bit samples; a sample size of 16 is signed 16-bit
            // big-endian, as libquicktime writes it beside DV and as
            // decoders read it.
            case kRaw: return Fields().I16Or(26, 0) == 16 ? k16be : kRaw;
            case kTwos:
            case kSowt:
                // Signed integers of the entry's sample size, big-endian
                // (twos) or little-endian (sowt); writers store 24- and 32-bit
                // samples this way too, whose layout is that of in24/in32.
                switch (Fields().I16Or(26, 0)) {
                    case 8: return kTwos;
                    case 24: return data == kTwos ? kIn24 : k42ni;
                    case 32: return data == kTwos ? kIn32 : k23ni;
                    default: return data == kTwos ? k16be : k16le;
                }
            case kIn24: return IsLittleEndian() ? k42ni : kIn24;
            case kIn32: return IsLittleEndian() ? k23ni : kIn32;
            case k23ni: return k23ni;
            case kFl32: return IsLittleEndian() ? k23lf : kFl32;
            case kFl64: return IsLittleEndian() ? k46lf : kFl64;
            default: return kUnknownMediaType;
        }
    }

    FourCC FormatV2() const {
        const FourCC data = DataFormat();
        if (data == kMp4a) return kMp4a;
        if (data != kLpcm) return kUnknownMediaType;
        const uint32_t flags = Fields().U32Or(60, 0);
        const bool isFloat = (flags & kV2FlagFloat) != 0;
        const bool bigEndian = (flags & kV2FlagBigEndian) != 0;
        if (isFloat && (flags & kV2FlagSignedInteger) != 0) return kUnknownMediaType;
        switch (Fields().U32Or(56, 0)) {
            case 8: return kTwos;
            case 16: return isFloat ? kUnknownMediaType : (bigEndian ? k16be : k16le);
            case 24: return isFloat ? kUnknownMediaType : (bigEndian ? kIn24 : k42ni);
            case 32: return isFloat ? (bigEndian ? kFl32 : k23lf) : (bigEndian ? kIn32 : k23ni);
            case 64: return isFloat ? (bigEndian ? kFl64 : k46lf) : kUnknownMediaType;
            default: return kUnknownMediaType;
        }
    }

    // The UseChannelDescriptions layout: exactly six descriptions, all six
    // inside the atom (a list cut short by the atom's size is not a layout
    // we accept). Each label puts its description's number at its position;
    // a later description of the same label wins.
    static bool DescribedChannelMap(const AtomView& inChan, AudioChannelMap& outMap) {
        // Descriptions: count at 20, entries of 20 bytes from 24.
        const AtomTable descriptions(inChan, 20, 24, 20);
        if (descriptions.DeclaredCount() != 6 || descriptions.Count() != 6) return false;
        outMap.assign(6, -1);
        for (uint32_t i = 0; i < 6; ++i) {
            const int position = OutputPosition(descriptions.U32(i, 0));
            if (position >= 0) outMap[static_cast<size_t>(position)] = static_cast<int32_t>(i);
        }
        return true;
    }

    bool mIsV2;
    AtomView mEntry;
};

// The entry is seen inside its stsd atom: a size that runs past the atom's
// end is cut there.
SoundDescriptionView QTTrack::SoundDescriptionAt(int32_t inSampleDescriptionIndex) {
    const uint8_t* stsd = Record().stsd;
    const ByteSpan descriptions = AtomView(MoovBytes(), stsd).Body();
    return SoundDescriptionView(AtomView(descriptions, GetSampleDescription(stsd, inSampleDescriptionIndex)));
}

uint32_t QTTrack::GetAudioSampleRate(int32_t inSampleDescriptionIndex) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 155);
    return SoundDescriptionAt(inSampleDescriptionIndex).SampleRate();
}

int16_t QTTrack::GetAudioChannelCount(int32_t inSampleDescriptionIndex) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 178);
    return SoundDescriptionAt(inSampleDescriptionIndex).ChannelCount();
}

int16_t QTTrack::GetAudioBitsPerSample(int32_t inSampleDescriptionIndex) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 201);
    return SoundDescriptionAt(inSampleDescriptionIndex).BitsPerSample();
}

FourCC QTTrack::GetAudioFormat(int32_t inSampleDescriptionIndex) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 227);
    return SoundDescriptionAt(inSampleDescriptionIndex).Format();
}

// Relies on GetAudioFormat's media-type check.
bool QTTrack::IsAudioPCM(int32_t inSampleDescriptionIndex) {
    const FourCC format = GetAudioFormat(inSampleDescriptionIndex);
    return format != kMp4a && format != kUnknownMediaType;
}

FourCC QTTrack::GetAudioDataFormat(int32_t inSampleDescriptionIndex) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 267);
    return SoundDescriptionAt(inSampleDescriptionIndex).DataFormat();
}

bool QTTrack::GetAudioChannelMap(int32_t inSampleDescriptionIndex, AudioChannelMap& outMap) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 288);
    return SoundDescriptionAt(inSampleDescriptionIndex).ChannelMap(outMap);
}

// One look per change of description along stsc and the fragment samples,
// each lookup through the store's offsets: bounded by the table entries.
bool QTTrack::UsesOnlyPcmDescriptions() {
    const uint64_t count = mMovieAtom ? mMovieAtom->SampleDescriptionOffsets(mTrackIndex).size() : 0;
    uint64_t checked = UINT64_MAX;
    auto isPcm = [&](uint64_t inIndex) {
        if (inIndex == checked) return true;
        checked = inIndex;
        if (inIndex >= count) return true;  // no such description: the frame size of description 0 stands
        const SoundDescriptionView view = SoundDescriptionAt(static_cast<int32_t>(inIndex));
        const FourCC data = view.DataFormat();
        const FourCC format = view.Format();
        return (format != kMp4a && format != kUnknownMediaType) || data == kIpcm || data == kFpcm;
    };
    if (!isPcm(0)) return false;
    const SampleToChunkTable stsc(MoovBytes(), Record());
    for (uint32_t e = 0; e < stsc.Count(); ++e) {
        const uint32_t number = stsc.DescriptionNumber(e);
        if (!isPcm(number ? number - 1 : 0)) return false;
    }
    bool pcm = true;
    WalkFragmentSamples(Record().fragments, 0, [&](const SampleSpan& inSpan) {
        pcm = isPcm(inSpan.descriptionIndex);
        return pcm;  // the first that is not ends the walk
    });
    return pcm;
}

int32_t QTTrack::GetAudioChunkMap(AudioChunkMap& outMap) {
    CheckMediaType(kAudioMediaType, kAudioCondition, kAudioFile, 39);
    if (!IsEditListSimple()) return kUnsupportedEditListError;

    const int16_t channels = GetAudioChannelCount(0);
    const int16_t bits = GetAudioBitsPerSample(0);
    if (channels < 1 || bits < 8 || bits > 64) return kUnsupportedAudioFormatError;
    const uint64_t bytesPerFrame = static_cast<uint64_t>(bits / 8) * static_cast<uint64_t>(channels);
    // Runs of frames of one size exist only for uncompressed sound: every
    // description the samples use (by stsc, or by the fragments) must be PCM,
    // by GetAudioFormat's layouts or as the ISO formats of integer and float
    // PCM ('ipcm', 'fpcm'). Compressed sound (AAC, ALAC...) has packets of
    // varying bytes, which would be taken for frames here.
    if (!UsesOnlyPcmDescriptions()) return kUnsupportedAudioFormatError;

    // A constant sample duration: one stts entry, declared and present.
    const TrackAtoms& record = Record();
    const ByteSpan moov = MoovBytes();
    // A fragmented track may have all its samples in fragments: no entry.
    const TimeToSampleTable stts(moov, record);
    const bool onlyFragments = stts.DeclaredCount() == 0 && !record.fragments.empty();
    if (!onlyFragments && (stts.DeclaredCount() != 1 || stts.Count() != 1)) return kUnsupportedAudioFormatError;
    // The range in sample frames: a PCM frame lasts one tick, so its media
    // times are frame numbers. The walk places the frames chunk by chunk
    // (and ends where a track the movie's budget grants in part is cut);
    // every chunk that holds presented frames adds one run, its presented
    // frames from the first presented byte, keyed by the position of its
    // first among the presented frames. Runs go in under rising keys at the
    // map's end; a key the caller's map already holds keeps its run.
    const uint64_t first = Range().mediaStart;
    const uint64_t end = Range().End();
    MoovSampleTables tables(Tables());
    uint64_t key = 0;
    uint64_t chunkFirst = 0;  // the first frame of the last span's chunk, and its offset
    uint64_t chunkOffset = 0;
    bool chunkRun = false;          // the chunk's run was put in (or the caller's kept)
    AudioChunkRun* last = nullptr;  // the chunk's run, when it was put in here
    tables.Walk<PlacementFields>([&](const SampleSpan& inSpan) {
        if (inSpan.startsChunk) {
            chunkFirst = inSpan.sizeIndex;
            chunkOffset = inSpan.offset;
            chunkRun = false;
            last = nullptr;
        }
        const uint64_t from = std::max(inSpan.sizeIndex, first);
        const uint64_t to = std::min(inSpan.sizeIndex + inSpan.count, end);
        if (from < to) {
            if (last) {
                last->sampleCount += to - from;
            } else if (!chunkRun) {
                const size_t before = outMap.size();
                auto at = outMap.emplace_hint(
                    outMap.end(), key, AudioChunkRun{to - from, chunkOffset + (from - chunkFirst) * bytesPerFrame});
                last = outMap.size() != before ? &at->second : nullptr;
                chunkRun = true;
            }
            key += to - from;
        }
        return inSpan.sizeIndex + inSpan.count < end;
    });
    if (tables.EndsAtTheGrant()) return kSuccess;
    // The fragments' runs are keyed on from the presented frames of the
    // moov's table; a fragment sample holds whole frames, each one sound
    // sample. Samples outside the file add no run but keep their place in
    // the count.
    const uint64_t moovFrames = onlyFragments ? 0 : stts.SampleCount(0);
    key = std::min(moovFrames, end) > first ? std::min(moovFrames, end) - first : 0;
    uint64_t position = moovFrames;
    WalkFragmentSamples(Record().fragments, tables.DeclaredSamples(), [&](const SampleSpan& inSpan) {
        for (uint32_t k = 0; k < inSpan.count && position <= end; ++k) {
            const uint64_t frames = inSpan.commonSize / bytesPerFrame;
            const uint64_t from = std::max(position, first);
            const uint64_t to = std::min(position + frames, end);
            if (from < to) {
                const uint64_t offset =
                    inSpan.offset + uint64_t{k} * inSpan.commonSize + (from - position) * bytesPerFrame;
                if (inSpan.inFile) outMap.emplace_hint(outMap.end(), key, AudioChunkRun{to - from, offset});
                key += to - from;
            }
            position += frames;
        }
    });
    return kSuccess;
}

}  // namespace QT
