// SPDX-License-Identifier: Apache-2.0
// The metadata of a movie and of its tracks, decoded from the moov bytes
// into MetadataItem lists (IQTMovieFacts.h): QuickTime user data text,
// 'meta' atoms (mdta keys + ilst, iTunes ilst), 3GPP items, 'loci', XMP.
//
// Layouts (bytes from the payload; big-endian):
//   QuickTime text item ('©xxx' in udta): strings back to back, each
//       0 length (16), 2 language (16: Macintosh code below 0x400, else
//       packed ISO 639-2/T), 4 text
//   meta: [version/flags (ISO files; QuickTime's has none)] then atoms:
//       hdlr (8: handler type 'mdta', 'mdir'), keys, ilst
//   keys: 0 version/flags, 4 count, 8 entries: size (32), namespace, name
//   ilst: one atom per item, typed by its key index (mdta, from 1) or by
//       its four-character code (iTunes); inside it 'data' atoms:
//       0 type indicator (byte 0 set, 1..3 well-known type), 4 locale
//       (country 16, language 16), 8 value; and for '----' 'mean' and
//       'name' (each: 4 version/flags, then the text)
//   3GPP string item (titl, auth, dscp, perf, gnre, cprt, albm):
//       0 version/flags, 4 pad bit + packed language (16), 6 text (UTF-8,
//       or UTF-16 after a byte order mark), ending at a zero; albm may add
//       a track number byte
//   yrrc: 0 version/flags, 4 year (16)
//   loci: 0 version/flags, 4 language, 6 name (as above), then role (8),
//       longitude, latitude, altitude (32 each, signed 16.16), astronomical
//       body, additional notes (strings as above)
//   XMP: 'XMP_' in udta, or a 'uuid' atom of BE7ACFCB-97A9-42E8-9C71-999491E3AFAC
#pragma once

#include "ByteSpan.h"
#include "IQTMovieFacts.h"

#include <cstdint>
#include <string>

namespace QT {

// The movie's items: the children of the moov atom (inMoov: the moov
// bytes, from its size field) that are udta, meta or an XMP uuid.
void ReadMovieMetadata(ByteSpan inMoov, MetadataItemList& outItems);
// A track's items: the udta and meta children of the trak atom at inTrak
// (its first byte, in either header form); inTrackIndex names it in the
// paths ("moov/trak[0]/udta/...").
void ReadTrackMetadata(ByteSpan inMoov, const uint8_t* inTrak, uint32_t inTrackIndex, MetadataItemList& outItems);

// ISO 6709 text: "+DD.DDDD+DDD.DDDD[+AAA.AAA][CRS...]/", the degrees also
// as DDMM.MM / DDDMM.MM or DDMMSS.S / DDDMMSS.S. False (output untouched)
// for anything else, or a latitude past 90° or a longitude past 180°.
bool ParseIso6709(const std::string& inText, GeoLocation& outLocation);

// The payload of the atom at the start of inAtom, in any size form (a size
// of 1: a 64-bit size after the type; 0: to the end of the bytes), cut at
// the end of the bytes; empty when there is no header.
ByteSpan AtomPayload(ByteSpan inAtom);

// A four-character code as UTF-8, each byte the code point of its value.
std::string FourCCText(uint32_t inCode);

// The convenience answers over a list (the movie's items).
bool FindTitle(const MetadataItemList& inItems, std::string& outTitle);
bool FindLocation(const MetadataItemList& inItems, GeoLocation& outLocation);
bool FindMakeModel(const MetadataItemList& inItems, std::string& outMake, std::string& outModel);
bool FindCreationDate(const MetadataItemList& inItems, std::string& outDate);

}  // namespace QT
