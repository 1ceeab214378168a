// SPDX-License-Identifier: Apache-2.0
#include "Metadata.h"

#include "MetadataText.h"
#include "QTTypes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace QT {

namespace {

constexpr FourCC kUdta = MakeFourCC("udta");
constexpr FourCC kMeta = MakeFourCC("meta");
constexpr FourCC kHdlr = MakeFourCC("hdlr");
constexpr FourCC kKeys = MakeFourCC("keys");
constexpr FourCC kIlst = MakeFourCC("ilst");
constexpr FourCC kData = MakeFourCC("data");
constexpr FourCC kMean = MakeFourCC("mean");
constexpr FourCC kName = MakeFourCC("name");
constexpr FourCC kUuid = MakeFourCC("uuid");
constexpr FourCC kXmp = MakeFourCC("XMP_");
constexpr FourCC kLoci = MakeFourCC("loci");
constexpr FourCC kYrrc = MakeFourCC("yrrc");
constexpr FourCC kAlbm = MakeFourCC("albm");
constexpr FourCC kMdta = MakeFourCC("mdta");
constexpr FourCC kTrkn = MakeFourCC("trkn");
constexpr FourCC kDisk = MakeFourCC("disk");
constexpr FourCC kGnre = MakeFourCC("gnre");
// An ilst item of this type has no key of its own; IlstItem() builds one from its mean and name
// children.
constexpr FourCC kFreeForm = MakeFourCC("----");
// Given as a number because '©' is the single byte 0xA9 in an atom type but two bytes in UTF-8
// text.
constexpr FourCC kCopyrightXyz = 0xA978797A;  // '©xyz'

// Uuid() compares the first 16 bytes of a uuid atom's payload with these and adds no item for any
// other id.
constexpr uint8_t kXmpUuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                  0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// 3GPP items holding one string (after version/flags and a language).
bool Is3gppString(FourCC inType) {
    // gnre is a string only as a direct udta item. Inside an ilst the same type goes through
    // Value(), which can read two bytes as an integer.
    static constexpr FourCC kTypes[] = {MakeFourCC("titl"),
                                        MakeFourCC("auth"),
                                        MakeFourCC("dscp"),
                                        MakeFourCC("perf"),
                                        MakeFourCC("gnre"),
                                        MakeFourCC("cprt"),
                                        kAlbm};
    for (FourCC t : kTypes)
        if (t == inType) return true;
    return false;
}

// The children of a container, each handed to inVisit(type, payload). An
// atom of size 1 has a 64-bit size after its type. The walk ends at a size
// of 0 (the closing zero some writers put at the end of a udta), a size
// below the header, and an atom that runs past the container: what lies
// past a lying size is not read.
template <class Visit>
void ForEachChild(ByteSpan inRegion, Visit&& inVisit) {
    uint64_t pos = 0;
    while (inRegion.Has(pos, 8)) {
        uint64_t size = *inRegion.U32(pos);
        const FourCC type = *inRegion.U32(pos + 4);
        uint64_t header = 8;
        if (size == 1) {
            // The 64-bit size takes bytes 8 to 15, so the header must be whole before it is read.
            if (!inRegion.Has(pos, 16)) return;
            size = *inRegion.U64(pos + 8);
            header = 16;
        }
        // Compared by subtraction, since pos + size could wrap with a 64-bit size. What passes is
        // at least 8, so pos moves forward each turn and the loop ends.
        if (size < header || size > inRegion.Size() - pos) return;
        inVisit(type, inRegion.Sub(pos + header, size - header));
        pos += size;
    }
}

// Walks one moov or trak payload and appends what it finds to mItems. Container() picks the udta,
// meta and uuid children; their handlers create items through Add() and then fill in kind, text
// and language. An item that cannot be decoded stays in the list with its bytes only. Items point
// into the moov bytes rather than copy them, so those bytes must outlive the list.
class Walker {
public:
    Walker(ByteSpan inMoov, MetadataItemList& outItems) : mMoov(inMoov), mItems(outItems) {}

    // The children of a moov or trak atom's payload.
    void Container(ByteSpan inPayload, const std::string& inPath) {
        ForEachChild(inPayload, [&](FourCC inType, ByteSpan inChild) {
            // Udta() leaves the index of its last item behind; without this reset a meta or uuid
            // atom that follows a udta would carry that index.
            mUserDataIndex = -1;
            if (inType == kUdta) Udta(inChild, inPath + "/udta");
            else if (inType == kMeta) Meta(inChild, inPath + "/meta");
            else if (inType == kUuid) Uuid(inChild, inPath);
        });
    }

private:
    // Returns the list's last element. Callers finish filling it in before the next Add(), which
    // may move the elements.
    MetadataItem& Add(const std::string& inKey, const std::string& inPath, FourCC inType, ByteSpan inValue) {
        MetadataItem item;
        item.key = inKey;
        item.path = inPath;
        item.atomType = inType;
        item.data = inValue.Data();
        item.size = inValue.Size();
        // 0 stands for an offset that is not known: a real value lies past the moov atom's own
        // header, so its offset is never 0.
        item.moovOffset = mMoov.OffsetOf(inValue.Data()).value_or(0);
        item.userDataIndex = mUserDataIndex;
        mItems.push_back(std::move(item));
        return mItems.back();
    }

    // The kind becomes kText even when the text is empty; FindByKeys() passes over such items.
    static void SetText(MetadataItem& ioItem, DecodedText inText) {
        ioItem.kind = MetadataKind::kText;
        ioItem.text = std::move(inText.text);
        ioItem.textReplaced = inText.replaced;
        ioItem.encoding = std::move(inText.encoding);
    }

    // A text that is an ISO 6709 place becomes a location (keeping the text).
    static void MaybeLocation(MetadataItem& ioItem) {
        // Value() may have made the item an integer or an image, or left it as bytes; only decoded
        // text is parsed.
        if (ioItem.kind != MetadataKind::kText) return;
        GeoLocation place;
        if (ParseIso6709(ioItem.text, place)) {
            ioItem.kind = MetadataKind::kLocation;
            ioItem.location = place;
        }
    }

    void Udta(ByteSpan inPayload, const std::string& inPath) {
        ForEachChild(inPayload, [&](FourCC inType, ByteSpan inItem) {
            // Counts each child of the udta, whether it yields no item, one or several. A third
            // child holding two strings gives two items, both with index 2.
            mUserDataIndex = mUserDataCount++;
            const std::string path = inPath + "/" + FourCCText(inType);
            if (inType == kMeta) {
                Meta(inItem, path);
            } else if (inType == kUuid) {
                // Gets the udta's path, not the item's, because Uuid() appends "/uuid" itself.
                Uuid(inItem, inPath);
            } else if ((inType >> 24) == 0xA9) {
                QuickTimeText(inType, inItem, path);
            } else if (Is3gppString(inType)) {
                ThreeGppString(inType, inItem, path);
            } else if (inType == kYrrc) {
                // Added before the length check, so an item too short for its number is still
                // listed with its bytes.
                MetadataItem& item = Add(FourCCText(inType), path, inType, inItem);
                if (inItem.Has(4, 2)) {
                    item.kind = MetadataKind::kInteger;
                    // The number follows four bytes of version and flags: 00 00 00 00 07 E8 gives
                    // 2024.
                    item.integer = *inItem.U16(4);
                }
            } else if (inType == kLoci) {
                Loci(inItem, path);
            } else if (inType == kXmp) {
                Xmp(Add("XMP_", path, inType, inItem));
            } else if (inType == kName) {
                // A QuickTime 'name' item is the bytes of the name: UTF-8,
                // or, from an older writer, Mac Roman.
                MetadataItem& item = Add("name", path, inType, inItem);
                // UTF-8 is tested first: ASCII reads the same either way, and Mac Roman bytes from
                // 0x80 up seldom happen to form valid UTF-8.
                SetText(item, IsValidUtf8(inItem) ? DecodeUtf8(inItem, true) : DecodeMacText(inItem, 0));
            } else {
                Add(FourCCText(inType), path, inType, inItem);  // bytes only
            }
        });
    }

    // Strings back to back, each with its own language: one item each.
    void QuickTimeText(FourCC inType, ByteSpan inPayload, const std::string& inPath) {
        // Some writers put an ilst-style 'data' atom in the item instead.
        if (inPayload.U32Or(4, 0) == kData) {
            // The key is the same one a plain string of this type gets, so the Find functions see
            // both forms alike.
            IlstItem(inType, FourCCText(inType), 0, inPayload, inPath);
            return;
        }
        // Each string is a 16-bit length, a 16-bit language and the bytes. For 00 02 00 00 'H' 'i'
        // the length is 2, the language 0, and the next string would start at 6.
        uint64_t pos = 0;
        bool any = false;
        while (inPayload.Has(pos, 4)) {
            const uint16_t length = *inPayload.U16(pos);
            const uint16_t language = *inPayload.U16(pos + 2);
            // A length that runs past the item ends the loop; the strings read before it are kept.
            if (!inPayload.Has(pos + 4, length)) break;
            const ByteSpan bytes = inPayload.Sub(pos + 4, length);
            MetadataItem& item = Add(FourCCText(inType), inPath, inType, bytes);
            // Smaller values are Macintosh language codes. A packed code holds three letters of 5
            // bits, each counted from 1, so its first letter alone makes it at least 1 << 10 =
            // 0x400; "eng" is 0x15C7.
            if (language < 0x400) {
                item.macLanguage = language;
                SetText(item, DecodeMacText(bytes, language));
            } else {
                item.language = PackedLanguage(language);
                SetText(item, DecodeUnicodeText(bytes, false));
            }
            // Limited to this type, so that a title or comment that happens to look like
            // coordinates stays text.
            if (inType == kCopyrightXyz) MaybeLocation(item);
            any = true;
            pos += 4 + uint64_t{length};
        }
        // No whole string was found: the payload is listed as it is, so the item does not vanish.
        if (!any) Add(FourCCText(inType), inPath, inType, inPayload);
    }

    // A 3GPP string: UTF-8, or UTF-16 after a byte order mark, to a zero.
    // outEnd: the byte after the string's terminator (or the region's end).
    static DecodedText ThreeGppText(ByteSpan inRegion, uint64_t inFrom, uint64_t& outEnd) {
        // outEnd lets a caller read on behind the string: the album's track number, or the next
        // field of a loci item.
        const ByteSpan rest = inRegion.Sub(inFrom);
        const bool utf16 = rest.Size() >= 2 && rest.Data()[0] == 0xFE && rest.Data()[1] == 0xFF;
        uint64_t n = 0;
        if (utf16) {
            // Steps over the byte order mark, then goes by pairs: a single zero byte is part of a
            // character (00 41 is 'A'), and only a zero pair ends the string.
            n = 2;
            while (rest.Has(n, 2) && (rest.Data()[n] | rest.Data()[n + 1]) != 0) n += 2;
            // FE FF 00 41 00 00 stops at n = 4 and ends at inFrom + 6. Without a zero pair the
            // string takes the rest of the region, an odd last byte included.
            outEnd = inFrom + (rest.Has(n, 2) ? n + 2 : rest.Size());
            return DecodeUtf16(rest.Sub(0, n));
        }
        while (n < rest.Size() && rest.Data()[n] != 0) ++n;
        // "Hi" and its zero, read from 6, give n = 2 and an end of 9. Without a zero there is no
        // terminator to step over.
        outEnd = inFrom + (n < rest.Size() ? n + 1 : n);
        return DecodeUtf8(rest.Sub(0, n));
    }

    void ThreeGppString(FourCC inType, ByteSpan inPayload, const std::string& inPath) {
        // The item's bytes start at the string, after four bytes of version and flags and two of
        // language.
        MetadataItem& item = Add(FourCCText(inType), inPath, inType, inPayload.Sub(6));
        if (!inPayload.Has(0, 6)) return;  // bytes only
        item.language = PackedLanguage(*inPayload.U16(4));
        uint64_t end = 0;
        SetText(item, ThreeGppText(inPayload, 6, end));
        // The track number is an optional byte after the title's terminator. The item stays a text
        // and carries the number in integer beside it.
        if (inType == kAlbm && inPayload.Has(end, 1)) item.integer = *inPayload.U8(end);  // track number
    }

    void Loci(ByteSpan inPayload, const std::string& inPath) {
        // Unlike the string items, this one keeps the whole payload as its bytes, version, flags
        // and language included.
        MetadataItem& item = Add("loci", inPath, kLoci, inPayload);
        if (!inPayload.Has(0, 6)) return;
        item.language = PackedLanguage(*inPayload.U16(4));
        uint64_t at = 0;
        GeoLocation place;
        place.name = ThreeGppText(inPayload, 6, at).text;
        // One byte of role and three times four bytes of coordinates. A shorter item keeps its
        // language and bytes but does not become a location.
        if (!inPayload.Has(at, 13)) return;  // role and three coordinates
        place.role = *inPayload.U8(at);
        // Coordinates are signed 16.16 fixed point: 0x000C8000 is 819200, and 819200 / 65536 =
        // 12.5. Longitude comes first here, the reverse of ISO 6709 text.
        place.longitude = *inPayload.I32(at + 1) / 65536.0;
        place.latitude = *inPayload.I32(at + 5) / 65536.0;
        place.altitude = *inPayload.I32(at + 9) / 65536.0;
        place.hasAltitude = true;
        at += 13;
        // at is both the start, passed by value, and the end that is written back, so the second
        // call begins where the first string ended.
        place.body = ThreeGppText(inPayload, at, at).text;
        place.notes = ThreeGppText(inPayload, at, at).text;
        // Coordinates out of range are still stored; the flag is what makes FindLocation() refuse
        // them.
        place.valid = std::fabs(place.latitude) <= 90 && std::fabs(place.longitude) <= 180;
        item.kind = MetadataKind::kLocation;
        item.location = std::move(place);
        // Read from item.location because place has just been moved from.
        item.text = item.location.name;
    }

    void Uuid(ByteSpan inPayload, const std::string& inPath) {
        if (!inPayload.Has(0, 16) || std::memcmp(inPayload.Data(), kXmpUuid, 16) != 0) return;
        // The item's bytes are the packet alone, without the 16 bytes of the id.
        Xmp(Add("XMP", inPath + "/uuid", kUuid, inPayload.Sub(16)));
    }

    static void Xmp(MetadataItem& ioItem) {
        // Set before the text is looked at, so a packet that is not UTF-8 is still reported as
        // XMP, with its bytes and no text.
        ioItem.kind = MetadataKind::kXmp;
        const ByteSpan bytes(ioItem.data, ioItem.size);
        // The packet as text only when it is UTF-8 throughout.
        if (IsValidUtf8(bytes)) {
            ioItem.text = DecodeUtf8(bytes, true).text;
            ioItem.encoding = "utf-8";
        }
    }

    // meta: QuickTime's starts with its atoms, ISO's with version/flags.
    void Meta(ByteSpan inPayload, const std::string& inPath) {
        // With no version and flags, the first atom's type is at byte 4. In ISO's form bytes 4 to
        // 7 hold that atom's size and its type is at 8, so the test fails and four bytes are
        // skipped.
        const uint64_t start = inPayload.U32Or(4, 0) == kHdlr ? 0 : 4;
        const ByteSpan atoms = inPayload.Sub(start);
        FourCC handler = 0;
        std::vector<std::pair<FourCC, std::string>> keys;
        bool haveKeys = false;
        // A first pass gathers the handler and the keys, the second reads the values. This way an
        // ilst that stands before its keys atom still gets its names.
        ForEachChild(atoms, [&](FourCC inType, ByteSpan inChild) {
            // The handler type follows version and flags and one more 4-byte field.
            if (inType == kHdlr) handler = inChild.U32Or(8, 0);
            if (inType == kKeys) {
                haveKeys = true;
                // A key entry is laid out like an atom (size, namespace in place of the type,
                // name), so ForEachChild() can read the list after the 8 bytes of version, flags
                // and count.
                const uint32_t count = inChild.U32Or(4, 0);
                // Each key is at least 8 bytes: the count is bounded by the atom.
                ForEachChild(inChild.Sub(8), [&](FourCC inNamespace, ByteSpan inName) {
                    if (keys.size() < count) keys.emplace_back(inNamespace, DecodeUtf8(inName, true).text);
                });
            }
        });
        // In this form an item's type is a number into the keys list, not a four-character code.
        const bool byKeyIndex = handler == kMdta || haveKeys;
        ForEachChild(atoms, [&](FourCC inType, ByteSpan inChild) {
            if (inType == kIlst) {
                ForEachChild(inChild, [&](FourCC inItemType, ByteSpan inItem) {
                    std::string key;
                    FourCC ns = 0;
                    if (byKeyIndex) {
                        // Indices start at 1. With three keys, type 2 takes keys[1], while type 7
                        // has no key and is named "key#7" with namespace 0.
                        if (inItemType >= 1 && inItemType <= keys.size()) {
                            ns = keys[inItemType - 1].first;
                            key = keys[inItemType - 1].second;
                        } else {
                            key = "key#" + std::to_string(inItemType);
                        }
                    } else {
                        key = FourCCText(inItemType);
                    }
                    IlstItem(inItemType, key, ns, inItem, inPath + "/ilst/" + key);
                });
            } else if (inType == kXmp) {
                Xmp(Add("XMP_", inPath + "/XMP_", inType, inChild));
            }
        });
    }

    // Adds one item per data child, all under the same key, so an item with two pictures gives two
    // entries. The key is taken by value because the free form replaces it.
    void IlstItem(FourCC inType, std::string inKey, FourCC inNamespace, ByteSpan inItem, const std::string& inPath) {
        if (inType == kFreeForm) {
            std::string mean, name;
            ForEachChild(inItem, [&](FourCC inChild, ByteSpan inBytes) {
                if (inChild == kMean) mean = DecodeUtf8(inBytes.Sub(4), true).text;
                if (inChild == kName) name = DecodeUtf8(inBytes.Sub(4), true).text;
            });
            // A mean of "m" and a name of "n" give "----:m:n"; a missing one leaves its place
            // empty. The path was built by the caller and keeps the plain "----".
            inKey = "----:" + mean + ":" + name;
        }
        bool any = false;
        ForEachChild(inItem, [&](FourCC inChild, ByteSpan inData) {
            if (inChild != kData) return;
            any = true;
            // A data atom holds 4 bytes of type, 2 of country and 2 of language before the value;
            // the item's bytes are the value alone.
            MetadataItem& item = Add(inKey, inPath, inType, inData.Sub(8));
            item.keyNamespace = inNamespace;
            if (!inData.Has(0, 8)) return;
            // The well-known type is the low 24 bits; the top byte is left out.
            item.dataType = *inData.U32(0) & 0xFFFFFF;
            item.country = *inData.U16(4);
            const uint16_t language = *inData.U16(6);
            // The same split as in QuickTimeText(); 0 sets neither language field.
            if (language >= 0x400) item.language = PackedLanguage(language);
            else if (language != 0) item.macLanguage = language;
            Value(item, inData.Sub(8));
            // The suffix is 16 characters long. The size test comes first because size() - 16
            // would wrap for a shorter key.
            const bool iso6709Key = inKey.size() >= 16 && inKey.compare(inKey.size() - 16, 16, "location.ISO6709") == 0;
            // Comes after Value(), since the location is parsed from the text decoded there.
            if (inType == kCopyrightXyz || iso6709Key || inKey == "location") MaybeLocation(item);
        });
        // Without a data child the item is listed with all its bytes, under its key and namespace.
        if (!any) Add(inKey, inPath, inType, inItem).keyNamespace = inNamespace;
    }

    // Signed or unsigned big-endian integers of 1 to 8 bytes.
    static bool Integer(MetadataItem& ioItem, ByteSpan inValue, bool inSigned) {
        const uint64_t n = inValue.Size();
        // Any other length leaves the item as bytes only; Value() ignores the result.
        if (n < 1 || n > 8) return false;
        uint64_t v = 0;
        for (uint64_t i = 0; i < n; ++i) v = (v << 8) | inValue.Data()[i];
        // Fills the bytes above the value with the sign: FF FE reads as 0xFFFE and becomes -2.
        // Eight bytes need no filling, and a shift by 64 would be undefined.
        if (inSigned && n < 8 && (inValue.Data()[0] & 0x80)) v |= ~uint64_t{0} << (8 * n);
        ioItem.kind = MetadataKind::kInteger;
        ioItem.integer = static_cast<int64_t>(v);
        return true;
    }

    // The value of a 'data' atom by its well-known type.
    static void Value(MetadataItem& ioItem, ByteSpan inValue) {
        // The kind is set only when the value fits its type; a wrong length or a type not listed
        // leaves the item as bytes only.
        switch (ioItem.dataType) {
            case 1:
            case 4: SetText(ioItem, DecodeUtf8(inValue)); return;
            case 2:
            case 5: SetText(ioItem, DecodeUtf16(inValue)); return;
            case 3: SetText(ioItem, DecodeWithIconv(inValue, "SHIFT_JIS", "shift_jis")); return;
            case 13: ioItem.kind = MetadataKind::kJpeg; return;
            case 14: ioItem.kind = MetadataKind::kPng; return;
            case 27: ioItem.kind = MetadataKind::kBmp; return;
            case 21: Integer(ioItem, inValue, true); return;
            case 22: Integer(ioItem, inValue, false); return;
            case 65:
            case 66:
            case 67:
            case 74: Integer(ioItem, inValue, true); return;
            case 75:
            case 76:
            case 77:
            case 78: Integer(ioItem, inValue, false); return;
            case 23:
                if (inValue.Size() == 4) {
                    const uint32_t bits = *inValue.U32(0);
                    float f;
                    // The bits are already in host order, so they are copied as they are:
                    // 0x3FC00000 becomes 1.5. memcpy avoids reading an integer through a float
                    // pointer.
                    std::memcpy(&f, &bits, 4);
                    ioItem.kind = MetadataKind::kFloat;
                    ioItem.number = f;
                }
                return;
            case 24:
                if (inValue.Size() == 8) {
                    const uint64_t bits = *inValue.U64(0);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    ioItem.kind = MetadataKind::kFloat;
                    ioItem.number = d;
                }
                return;
            // Type 0 does not say what the value is, so the item's own type decides, and after it
            // the value's first bytes.
            case 0: break;
            default: return;  // bytes only
        }
        // Implicit types, by the item.
        if ((ioItem.atomType == kTrkn || ioItem.atomType == kDisk) && inValue.Has(0, 6)) {
            // The first two bytes are passed over: 00 00 00 03 00 0C is number 3 of 12.
            ioItem.kind = MetadataKind::kPair;
            ioItem.integer = *inValue.U16(2);
            ioItem.total = *inValue.U16(4);
        } else if (ioItem.atomType == kGnre && inValue.Size() == 2) {
            ioItem.kind = MetadataKind::kInteger;
            ioItem.integer = *inValue.U16(0);
        } else if (inValue.Has(0, 2) && inValue.Data()[0] == 0xFF && inValue.Data()[1] == 0xD8) {
            ioItem.kind = MetadataKind::kJpeg;
        } else if (inValue.Has(0, 4) && *inValue.U32(0) == 0x89504E47) {
            ioItem.kind = MetadataKind::kPng;
        }
    }

    // Kept to turn an item's pointer into its offset.
    ByteSpan mMoov;
    MetadataItemList& mItems;
    int32_t mUserDataIndex = -1;  // of the udta item being read
    // Runs on through every udta of one walk, so indices do not repeat when a container has more
    // than one.
    int32_t mUserDataCount = 0;   // udta items met so far
};

// One signed ISO 6709 number at ioPos: its sign, the digits before the
// point and the value read as those digits; false when there is none.
bool Iso6709Number(const std::string& inText, size_t& ioPos, int& outIntegerDigits, double& outValue) {
    // The sign is required, as it is also what separates one number from the next. In
    // "+48.8577+002.295/" the first call gives 48.8577 with 2 digits and moves ioPos from 0 to 8.
    // On failure ioPos stays put.
    if (ioPos >= inText.size() || (inText[ioPos] != '+' && inText[ioPos] != '-')) return false;
    const bool negative = inText[ioPos] == '-';
    size_t p = ioPos + 1;
    const size_t digitsStart = p;
    while (p < inText.size() && inText[p] >= '0' && inText[p] <= '9') ++p;
    // Leading zeros count: "002" has 3 digits though its value is 2, and Iso6709Degrees() tells
    // the forms apart by that count.
    outIntegerDigits = static_cast<int>(p - digitsStart);
    if (outIntegerDigits == 0) return false;
    if (p < inText.size() && inText[p] == '.') {
        ++p;
        while (p < inText.size() && inText[p] >= '0' && inText[p] <= '9') ++p;
    }
    const std::string number = inText.substr(digitsStart, p - digitsStart);
    outValue = std::strtod(number.c_str(), nullptr);
    if (negative) outValue = -outValue;
    ioPos = p;
    return true;
}

// Degrees from D...D(.D), D...DMM(.M) or D...DMMSS(.S) by the count of
// integer digits (inDegreeDigits: 2 for latitude, 3 for longitude).
bool Iso6709Degrees(double inValue, int inDigits, int inDegreeDigits, double& outDegrees) {
    // Splits the magnitude, because floor() of a negative number would round away from zero; the
    // sign is put back at the end.
    const double a = std::fabs(inValue);
    double d;
    if (inDigits == inDegreeDigits) {
        d = a;
    } else if (inDigits == inDegreeDigits + 2) {
        // +4851.5 has 4 digits: 48 degrees and 51.5 minutes, or about 48.8583.
        const double deg = std::floor(a / 100);
        const double min = a - deg * 100;
        if (min >= 60) return false;
        d = deg + min / 60;
    } else if (inDigits == inDegreeDigits + 4) {
        // +0021740 has 7 digits, for longitude 3 + 4: 2 degrees, 17 minutes and 40 seconds, or
        // about 2.2944.
        const double deg = std::floor(a / 10000);
        const double min = std::floor((a - deg * 10000) / 100);
        const double sec = a - deg * 10000 - min * 100;
        if (min >= 60 || sec >= 60) return false;
        d = deg + min / 60 + sec / 3600;
    } else {
        return false;
    }
    outDegrees = inValue < 0 ? -d : d;
    return true;
}

}  // namespace

std::string FourCCText(uint32_t inCode) {
    std::string text;
    // Each byte is taken as a code point, so 0xA9 becomes the two UTF-8 bytes C2 A9. The lookup
    // keys further down are spelled to match.
    for (int shift = 24; shift >= 0; shift -= 8) AppendUtf8((inCode >> shift) & 0xFF, text);
    return text;
}

bool ParseIso6709(const std::string& inText, GeoLocation& outLocation) {
    size_t pos = 0;
    int latDigits = 0, lonDigits = 0, altDigits = 0;
    double lat = 0, lon = 0, alt = 0;
    // Latitude must be read first, as each call starts where the one before stopped. outLocation
    // is written only once every check has passed.
    if (!Iso6709Number(inText, pos, latDigits, lat) || !Iso6709Number(inText, pos, lonDigits, lon)) return false;
    // The altitude is optional. Without one pos stays behind the longitude, where the next check
    // looks, and alt stays 0.
    const bool hasAltitude = Iso6709Number(inText, pos, altDigits, alt);
    // What may follow: a coordinate reference system and the closing '/'.
    if (pos < inText.size() && inText[pos] != '/' && inText.compare(pos, 3, "CRS") != 0) return false;
    GeoLocation place;
    if (!Iso6709Degrees(lat, latDigits, 2, place.latitude) || !Iso6709Degrees(lon, lonDigits, 3, place.longitude))
        return false;
    if (std::fabs(place.latitude) > 90 || std::fabs(place.longitude) > 180) return false;
    place.valid = true;
    place.hasAltitude = hasAltitude;
    place.altitude = alt;
    outLocation = place;
    return true;
}

ByteSpan AtomPayload(ByteSpan inAtom) {
    uint64_t size = inAtom.U32Or(0, 0);
    uint64_t header = 8;
    if (size == 1) {
        size = inAtom.U64Or(8, 0);
        header = 16;
    } else if (size == 0) {
        size = inAtom.Size();
    }
    // Also catches a 64-bit size that could not be read, which arrives here as 0.
    if (size < header || !inAtom.Has(0, header)) return ByteSpan();
    return inAtom.Sub(header, size - header);
}

void ReadMovieMetadata(ByteSpan inMoov, MetadataItemList& outItems) {
    outItems.clear();
    // inMoov is the whole atom with its header: the walk gets the payload, and offsets count from
    // the atom's first byte.
    Walker(inMoov, outItems).Container(AtomPayload(inMoov), "moov");
}

void ReadTrackMetadata(ByteSpan inMoov, const uint8_t* inTrak, uint32_t inTrackIndex, MetadataItemList& outItems) {
    outItems.clear();
    const ByteSpan trak = inMoov.From(inTrak);
    // Anything but a trak leaves the list empty, since it was cleared above.
    if (trak.U32Or(4, 0) != MakeFourCC("trak")) return;
    // Each call has a Walker of its own, so udta indices start at 0 again for every track.
    Walker(inMoov, outItems).Container(AtomPayload(trak), "moov/trak[" + std::to_string(inTrackIndex) + "]");
}

namespace {

// Keys of QuickTime text items: '©' (0xA9) in UTF-8, then the code.
constexpr char kNameKey[] = "\xC2\xA9nam";
constexpr char kMakeKey[] = "\xC2\xA9mak";
constexpr char kModelKey[] = "\xC2\xA9mod";
constexpr char kPlaceKey[] = "\xC2\xA9xyz";
// Spelled out by character because 'd' and 'a' are hex digits: in a string literal the escape \xA9
// would swallow them.
constexpr char kDayKey[] = {'\xC2', '\xA9', 'd', 'a', 'y', '\0'};

const MetadataItem* FindByKeys(const MetadataItemList& inItems, std::initializer_list<const char*> inKeys,
                               MetadataKind inKind) {
    // Keys go from most to least preferred. The outer loop is over keys, so an item with an
    // earlier key wins wherever it stands in the list; among equal keys the first item wins. The
    // result points into inItems.
    for (const char* key : inKeys)
        for (const MetadataItem& item : inItems)
            if (item.key == key && item.kind == inKind && !(inKind == MetadataKind::kText && item.text.empty()))
                return &item;
    return nullptr;
}

}  // namespace

bool FindTitle(const MetadataItemList& inItems, std::string& outTitle) {
    const MetadataItem* item =
        FindByKeys(inItems, {kNameKey, "titl", "com.apple.quicktime.title", "title", "name"}, MetadataKind::kText);
    if (!item) return false;
    outTitle = item->text;
    return true;
}

bool FindLocation(const MetadataItemList& inItems, GeoLocation& outLocation) {
    const MetadataItem* item = FindByKeys(
        inItems, {"com.apple.quicktime.location.ISO6709", kPlaceKey, "location", "loci"}, MetadataKind::kLocation);
    // Only a loci item can be a location that is not valid: the others become one after
    // ParseIso6709() has accepted their text.
    if (!item || !item->location.valid) return false;
    outLocation = item->location;
    return true;
}

bool FindMakeModel(const MetadataItemList& inItems, std::string& outMake, std::string& outModel) {
    // Make and model are looked up apart, so they may come from different kinds of keys; one that
    // is missing comes back empty.
    const MetadataItem* make = FindByKeys(inItems, {"com.apple.quicktime.make", "make", kMakeKey}, MetadataKind::kText);
    const MetadataItem* model =
        FindByKeys(inItems, {"com.apple.quicktime.model", "model", kModelKey}, MetadataKind::kText);
    if (!make && !model) return false;
    outMake = make ? make->text : std::string();
    outModel = model ? model->text : std::string();
    return true;
}

bool FindCreationDate(const MetadataItemList& inItems, std::string& outDate) {
    if (const MetadataItem* item = FindByKeys(
            inItems, {"com.apple.quicktime.creationdate", "creation_time", kDayKey, "date"}, MetadataKind::kText)) {
        outDate = item->text;
        return true;
    }
    // A separate lookup, because yrrc holds an integer. It is used only when no date text was
    // found, and gives just that number, such as "2024".
    if (const MetadataItem* year = FindByKeys(inItems, {"yrrc"}, MetadataKind::kInteger)) {
        outDate = std::to_string(year->integer);
        return true;
    }
    return false;
}

}  // namespace QT
