// SPDX-License-Identifier: Apache-2.0
// Codec parameters from the configuration atoms of a sample description
// (IQTTrackFacts.h). Each parser is handed the payload of its atom and
// nothing else: it reads only those bytes, through ByteSpan or BitReader,
// and a field the atom is too short for sets CodecParameters::damaged and
// ends that parser with what it read before.
//
// Video:  avcC (and its SPS with the VUI), hvcC (and its SPS), av1C, vpcC,
//         colr, mdcv, clli, btrt
// Sound:  esds (MPEG-4 audio's AudioSpecificConfig, MPEG-4 visual's
//         profile, MP3), dOps, dfLa, dac3, dec3, alac
#pragma once

#include "ByteSpan.h"
#include "IQTTrackFacts.h"
#include "IQTTrackInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace QT {

// Reads bits MSB first from a bounded byte range. A read past the end
// yields 0 bits and marks the reader overrun; callers test Ok() before
// trusting what they read.
class BitReader {
public:
    explicit BitReader(ByteSpan inBytes) noexcept : mBytes(inBytes) {}
    uint32_t Bits(unsigned inCount) noexcept;  // 0..32 bits
    bool Bit() noexcept { return Bits(1) != 0; }
    // Exp-Golomb codes of H.264 and HEVC; codes of more than 31 leading zeros
    // overrun (no conforming stream writes them).
    uint32_t Ue() noexcept;
    int32_t Se() noexcept;
    void Skip(uint64_t inBits) noexcept;
    bool Ok() const noexcept { return !mOverrun; }
    uint64_t BitsLeft() const noexcept {
        return mBytes.Size() * 8 - (mPos < mBytes.Size() * 8 ? mPos : mBytes.Size() * 8);
    }
    uint64_t Position() const noexcept { return mPos; }

private:
    ByteSpan mBytes;
    uint64_t mPos = 0;
    bool mOverrun = false;
};

// The bytes of a NAL unit without its emulation prevention bytes
// (00 00 03 -> 00 00).
std::vector<uint8_t> UnescapeNal(ByteSpan inNal);

void ParseAvcC(ByteSpan inPayload, CodecParameters& ioParameters);
// An H.264 sequence parameter set, NAL header byte included.
bool ParseAvcSps(ByteSpan inNal, CodecParameters& ioParameters);
void ParseHvcC(ByteSpan inPayload, CodecParameters& ioParameters);
bool ParseHevcSps(ByteSpan inNal, CodecParameters& ioParameters);
void ParseAv1C(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseVpcC(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseColr(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseMdcv(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseClli(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseBtrt(ByteSpan inPayload, CodecParameters& ioParameters);

void ParseEsds(ByteSpan inPayload, CodecParameters& ioParameters);
// MPEG-4 audio's AudioSpecificConfig.
bool ParseAudioSpecificConfig(ByteSpan inConfig, CodecParameters& ioParameters);
void ParseDOps(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseDfLa(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseDac3(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseDec3(ByteSpan inPayload, CodecParameters& ioParameters);
void ParseAlac(ByteSpan inPayload, CodecParameters& ioParameters);

// ITU-T H.273 code points by ffmpeg's names ("" for an unknown code).
const char* ColourPrimariesName(int32_t inCode);
const char* TransferName(int32_t inCode);
const char* MatrixName(int32_t inCode);

// The parameters of one description: its format, the handler of its
// track, and its extension atoms (IQTTrackInfo::GetExtensionAtoms). Fills
// the codec string last, from what the atoms gave.
void DecodeCodecParameters(FourCC inFormat, FourCC inHandler, const ExtensionAtomList& inAtoms,
                           CodecParameters& outParameters);

}  // namespace QT
