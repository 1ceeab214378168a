// SPDX-License-Identifier: Apache-2.0
// The four-character codes the library reads: atom types, sample formats and
// the codes it answers with. One list, so that a code is spelled once.
// The media types (kVideoMediaType and the others) are in QTTypes.h, where
// hosts see them.
#pragma once

#include "QTTypes.h"

namespace QT::fcc {

// Sample tables (stbl children).
inline constexpr FourCC kStsd = MakeFourCC("stsd");
inline constexpr FourCC kStts = MakeFourCC("stts");
inline constexpr FourCC kCtts = MakeFourCC("ctts");
inline constexpr FourCC kStss = MakeFourCC("stss");
inline constexpr FourCC kStps = MakeFourCC("stps");
inline constexpr FourCC kStsc = MakeFourCC("stsc");
inline constexpr FourCC kStsz = MakeFourCC("stsz");
inline constexpr FourCC kStz2 = MakeFourCC("stz2");
inline constexpr FourCC kStco = MakeFourCC("stco");
inline constexpr FourCC kCo64 = MakeFourCC("co64");
inline constexpr FourCC kSdtp = MakeFourCC("sdtp");

// Track and data references.
inline constexpr FourCC kDref = MakeFourCC("dref");
inline constexpr FourCC kAlis = MakeFourCC("alis");
inline constexpr FourCC kUrl = MakeFourCC("url ");
inline constexpr FourCC kAvc1 = MakeFourCC("avc1");
inline constexpr FourCC kCios = MakeFourCC("cios");
inline constexpr FourCC kUnknownReference = MakeFourCC("????");

// Movie fragments.
inline constexpr FourCC kMvex = MakeFourCC("mvex");
inline constexpr FourCC kMehd = MakeFourCC("mehd");
inline constexpr FourCC kTrex = MakeFourCC("trex");
inline constexpr FourCC kMoof = MakeFourCC("moof");
inline constexpr FourCC kTraf = MakeFourCC("traf");
inline constexpr FourCC kTfhd = MakeFourCC("tfhd");
inline constexpr FourCC kTfdt = MakeFourCC("tfdt");
inline constexpr FourCC kTrun = MakeFourCC("trun");
inline constexpr FourCC kMdat = MakeFourCC("mdat");

// Video description extensions.
inline constexpr FourCC kClut = MakeFourCC("clut");
inline constexpr FourCC kCtab = MakeFourCC("ctab");  // how an inline color table is listed
inline constexpr FourCC kClap = MakeFourCC("clap");
inline constexpr FourCC kPasp = MakeFourCC("pasp");
inline constexpr FourCC kFiel = MakeFourCC("fiel");

// Sound description extensions.
inline constexpr FourCC kWave = MakeFourCC("wave");
inline constexpr FourCC kEnda = MakeFourCC("enda");
inline constexpr FourCC kChan = MakeFourCC("chan");

// Timecode and text descriptions.
inline constexpr FourCC kName = MakeFourCC("name");
inline constexpr FourCC kTx3g = MakeFourCC("tx3g");

// Sound data formats, as stored in a description.
inline constexpr FourCC kLpcm = MakeFourCC("lpcm");
inline constexpr FourCC kMp4a = MakeFourCC("mp4a");
inline constexpr FourCC kRaw = MakeFourCC("raw ");
inline constexpr FourCC kTwos = MakeFourCC("twos");
inline constexpr FourCC kSowt = MakeFourCC("sowt");
inline constexpr FourCC kNone = MakeFourCC("NONE");
inline constexpr FourCC kUlaw = MakeFourCC("ulaw");
inline constexpr FourCC kAlaw = MakeFourCC("alaw");
inline constexpr FourCC kIn24 = MakeFourCC("in24");
inline constexpr FourCC kIn32 = MakeFourCC("in32");
inline constexpr FourCC kFl32 = MakeFourCC("fl32");
inline constexpr FourCC kFl64 = MakeFourCC("fl64");
inline constexpr FourCC kIpcm = MakeFourCC("ipcm");  // ISO integer PCM
inline constexpr FourCC kFpcm = MakeFourCC("fpcm");  // ISO float PCM
inline constexpr FourCC kIma4 = MakeFourCC("ima4");
inline constexpr FourCC kMac3 = MakeFourCC("MAC3");
inline constexpr FourCC kMac6 = MakeFourCC("MAC6");
inline constexpr FourCC kAgsm = MakeFourCC("agsm");

// Sample layouts GetAudioFormat answers with (besides some data formats
// above): the little-endian codes are the big-endian ones reversed.
inline constexpr FourCC k16be = MakeFourCC("16be");
inline constexpr FourCC k16le = MakeFourCC("16le");
inline constexpr FourCC k42ni = MakeFourCC("42ni");
inline constexpr FourCC k23ni = MakeFourCC("23ni");
inline constexpr FourCC k23lf = MakeFourCC("23lf");
inline constexpr FourCC k46lf = MakeFourCC("46lf");

}  // namespace QT::fcc
