// SPDX-License-Identifier: Apache-2.0
// IQTMovieFacts: what people look for in a movie, decoded from the moov
// bytes: its metadata (titles, authors, dates, locations, covers, phone
// keys) and its header as dates and real numbers. The movie object answers
// it: QTMovieFactsRef facts(movie) queries the movie for it. IQTMovie and
// IQTMovieInfo are unchanged.
//
// Metadata is every item the movie's moov holds, in file order:
//   - QuickTime user data text items ('©nam', '©xyz', ...) in moov/udta,
//     one item per string of the item, each with its language;
//   - a 'meta' atom with an 'mdta' handler, 'keys' and 'ilst' (phones and
//     cameras: com.apple.quicktime.make, ...location.ISO6709, ...);
//   - iTunes-style 'ilst' items ('©nam', '©ART', 'trkn', 'covr', '----');
//   - 3GPP items ('titl', 'auth', 'dscp', 'perf', 'gnre', 'cprt', 'albm',
//     'yrrc', 'loci');
//   - XMP ('XMP_' in udta, or the XMP 'uuid' atom) as a byte range.
// Text is always valid UTF-8: Macintosh-language text is converted from its
// script's encoding, UTF-16 is converted, and bytes that are not valid in
// their encoding become U+FFFD (and set textReplaced); no invalid byte is
// ever copied through.
//
// Reference-counted and read-only; safe from several threads. Views
// (MetadataItem::data) point into the parsed bytes and stay valid while
// this interface or any object sharing the parse is referenced.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace QT {

// {88D62702-8A51-4C6E-8824-4B9E905394F9}
inline constexpr Kiln::GUID IID_IQTMovieFacts = {
    0x88D62702, 0x8A51, 0x4C6E, {0x88, 0x24, 0x4B, 0x9E, 0x90, 0x53, 0x94, 0xF9}};

// What a metadata value is.
enum class MetadataKind : uint32_t {
    kText = 1,      // text (UTF-8)
    kInteger = 2,   // signed or unsigned integer (integer)
    kFloat = 3,     // real number (number)
    kPair = 4,      // number and total ('trkn', 'disk'): integer, total
    kJpeg = 5,      // a JPEG picture: data/size
    kPng = 6,       // a PNG picture
    kBmp = 7,       // a BMP picture
    kBinary = 8,    // other bytes: data/size
    kLocation = 9,  // a place ('loci', ISO 6709 text): location (and text for ISO 6709)
    kXmp = 10,      // an XMP packet: data/size (and text when it is UTF-8)
};

// A place on a body. ISO 6709 text ("+37.3349-122.0090+010.000/") and the
// 3GPP 'loci' item decode to this; degrees north and east, metres.
struct GeoLocation {
    bool valid = false;
    double latitude = 0;
    double longitude = 0;
    bool hasAltitude = false;
    double altitude = 0;
    // 'loci' only:
    std::string name;   // the place's name
    int32_t role = -1;  // 0 shooting, 1 real, 2 fictional; -1 when not given
    std::string body;   // astronomical body ("earth")
    std::string notes;  // additional notes
};

struct MetadataItem {
    // The key as a user knows it: the item's four-character type as UTF-8
    // ("©nam", "titl", "covr"; byte 0xA9 is '©'), the key name of an mdta
    // item ("com.apple.quicktime.make"), "----:MEAN:NAME" for an iTunes
    // free-form item.
    std::string key;
    // Where it was found, from the moov: "moov/udta/©nam",
    // "moov/meta/ilst/com.apple.quicktime.make", "moov/trak[1]/udta/meta/ilst/©nam".
    std::string path;
    FourCC atomType = 0;      // the item atom's type (for an mdta item: its key index as stored)
    FourCC keyNamespace = 0;  // an mdta key's namespace ('mdta'), 0 otherwise
    MetadataKind kind = MetadataKind::kBinary;
    uint32_t dataType = 0;  // the well-known type of an ilst 'data' atom (1 UTF-8, 13 JPEG, 21 integer...), 0 otherwise
    std::string text;       // kText, kXmp (when UTF-8), kLocation from ISO 6709 (the string); always valid UTF-8
    bool textReplaced = false;  // bytes not valid in their encoding were replaced by U+FFFD
    std::string encoding;       // what the text was decoded from: "utf-8", "utf-16", "mac-roman", "shift_jis"...
    // The language: a packed ISO 639-2/T code ("eng"), "" when none or
    // Macintosh; macLanguage is the Macintosh language code (0 English...)
    // when the item gives one, else -1.
    std::string language;
    int32_t macLanguage = -1;
    uint16_t country = 0;  // ilst 'data' locale country, 0 for none
    int64_t integer = 0;   // kInteger, kPair (number); also the year of 'yrrc', the genre of 'gnre' data type 0
    int64_t total = 0;     // kPair
    double number = 0;     // kFloat
    GeoLocation location;  // kLocation
    const uint8_t* data = nullptr;  // the value's bytes inside the parsed bytes (every kind)
    uint64_t size = 0;
    uint64_t moovOffset = 0;  // offset of data from the moov atom's first byte
    // The position, among the udta items of its movie or track (counted over
    // the container's udta atoms in order, as IQTMovie::GetUserData and the
    // track's user data list count them), of the udta item this item comes
    // from (an ilst item inside a udta 'meta': that meta's); -1 outside a udta.
    int32_t userDataIndex = -1;
};
using MetadataItemList = std::vector<MetadataItem>;

// The movie header, read by its version and rendered as people read it.
struct MovieFacts {
    uint64_t creationTime = 0;  // seconds since 1904-01-01, as stored
    uint64_t modificationTime = 0;
    std::string creationDate;  // "2026-12-23T10:00:00Z"; "" when the time is 0
    std::string modificationDate;
    double preferredRate = 0;    // 1.0 normal
    double preferredVolume = 0;  // 1.0 full
    uint32_t nextTrackId = 0;
    double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // mvhd matrix a b u c d v x y w as real numbers
    double durationSeconds = 0;
};

struct IQTMovieFacts : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTMovieFacts; }

    // kSuccess; kPropertyNotFoundError (output untouched) without an mvhd.
    virtual int32_t GetMovieFacts(MovieFacts& outFacts) = 0;
    // Every movie-level item (moov/udta, moov/meta, moov/udta/meta, XMP), in
    // file order. Always kSuccess; the list is cleared and refilled.
    virtual int32_t GetMetadata(MetadataItemList& outItems) = 0;

    // Convenience accessors over GetMetadata, in this order of preference.
    // Each is kSuccess, or kPropertyNotFoundError with its output untouched.
    // Title: '©nam', 'titl', title/com.apple.quicktime.title, 'name'.
    virtual int32_t GetTitle(std::string& outTitle) = 0;
    // Location: com.apple.quicktime.location.ISO6709, '©xyz', 'loci'.
    virtual int32_t GetLocation(GeoLocation& outLocation) = 0;
    // Make and model: com.apple.quicktime.make/model, '©mak'/'©mod'; either
    // may be empty (not both).
    virtual int32_t GetMakeModel(std::string& outMake, std::string& outModel) = 0;
    // When it was made, as written: com.apple.quicktime.creationdate,
    // '©day', 'yrrc', else the mvhd creation time as an ISO 8601 date.
    virtual int32_t GetCreationDate(std::string& outDate) = 0;

    virtual Kiln::InterfaceRef<IQTMovieFacts, IQTMovieFacts> GetReference() = 0;
};

using QTMovieFactsRef = Kiln::InterfaceRef<IQTMovieFacts, IQTMovieFacts>;

}  // namespace QT
