// SPDX-License-Identifier: Apache-2.0
#include "UserDataText.h"

#include "ByteSpan.h"
#include "Info.h"

namespace info {

namespace {

constexpr uint32_t kMeta = 0x6D657461;  // 'meta'
constexpr uint32_t kHdlr = 0x68646C72;  // 'hdlr'
constexpr uint32_t kIlst = 0x696C7374;  // 'ilst'
constexpr uint32_t kData = 0x64617461;  // 'data'
constexpr uint32_t kName = 0x6E616D65;  // 'name'

bool IsUtf8(const uint8_t* s, uint64_t n) {
    const std::string bytes(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
    return Kiln::ToUTF8(Kiln::FromUTF8(bytes)) == bytes;
}

// Text bytes as UTF-8: UTF-16 after a byte order mark, UTF-8 when they are
// valid UTF-8, otherwise each byte as the code point of its value.
std::string TextOf(QT::ByteSpan bytes) {
    const uint8_t* s = bytes.Data();
    const uint64_t n = bytes.Size();
    if (n >= 2 && ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE))) {
        const bool big = s[0] == 0xFE;
        Kiln::UniString units;
        for (uint64_t i = 2; i + 1 < n; i += 2)
            units.push_back(static_cast<char16_t>(big ? (s[i] << 8) | s[i + 1] : (s[i + 1] << 8) | s[i]));
        return Kiln::ToUTF8(units);
    }
    if (IsUtf8(s, n)) return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(n));
    Kiln::UniString units;
    for (uint64_t i = 0; i < n; ++i) units.push_back(s[i]);
    return Kiln::ToUTF8(units);
}

// The 16-bit language of a text item: a Macintosh language code below
// 0x400, else three 5-bit letters (ISO 639-2/T) offset by 0x60.
std::string LanguageOf(uint16_t code) {
    if (code < 0x400) return "mac " + std::to_string(code);
    std::string out;
    for (int shift = 10; shift >= 0; shift -= 5) out.push_back(static_cast<char>(((code >> shift) & 0x1F) + 0x60));
    return out;
}

// meta: [version/flags (ISO files only)] then atoms: hdlr, ilst, ...; ilst
// holds one atom per item, each holding 'data' atoms:
//   size(4) 'data'(4) type indicator(4) locale(4) value...
// Type indicator 1 is UTF-8 text, 2 UTF-16.
void DecodeMeta(QT::ByteSpan meta, std::vector<UserDataText>& out) {
    uint64_t at = meta.U32Or(4, 0) == kHdlr ? 0 : 4;
    while (meta.Has(at, 8)) {
        const uint64_t size = meta.U32Or(at, 0);
        if (size < 8 || !meta.Has(at, size)) return;
        if (meta.U32Or(at + 4, 0) == kIlst) {
            QT::ByteSpan ilst = meta.Sub(at + 8, size - 8);
            for (uint64_t item = 0; ilst.Has(item, 8);) {
                const uint64_t itemSize = ilst.U32Or(item, 0);
                if (itemSize < 8 || !ilst.Has(item, itemSize)) return;
                const uint32_t itemType = ilst.U32Or(item + 4, 0);
                QT::ByteSpan children = ilst.Sub(item + 8, itemSize - 8);
                for (uint64_t child = 0; children.Has(child, 16);) {
                    const uint64_t childSize = children.U32Or(child, 0);
                    if (childSize < 16 || !children.Has(child, childSize)) break;
                    const uint32_t indicator = children.U32Or(child + 8, 0) & 0xFFFFFF;
                    if (children.U32Or(child + 4, 0) == kData && (indicator == 1 || indicator == 2)) {
                        QT::ByteSpan value = children.Sub(child + 16, childSize - 16);
                        std::string text;
                        if (indicator == 2) {
                            Kiln::UniString units;
                            for (uint64_t i = 0; value.Has(i, 2); i += 2) units.push_back(value.U16Or(i, 0));
                            text = Kiln::ToUTF8(units);
                        } else {
                            text = TextOf(value);
                        }
                        out.push_back({FourCCString(itemType), text, ""});
                    }
                    child += childSize;
                }
                item += itemSize;
            }
        }
        at += size;
    }
}

}  // namespace

std::vector<UserDataText> DecodeUserDataText(uint32_t inType, const uint8_t* inData, uint64_t inSize) {
    std::vector<UserDataText> out;
    const QT::ByteSpan payload(inData, inSize);
    if (payload.Empty()) return out;
    if (inType == kMeta) {
        DecodeMeta(payload, out);
    } else if ((inType >> 24) == 0xA9) {
        // The first string of an international text item; the item must
        // hold it whole.
        const auto length = payload.U16(0);
        const auto language = payload.U16(2);
        if (length && language && payload.Has(4, *length)) {
            out.push_back({FourCCString(inType), TextOf(payload.Sub(4, *length)), LanguageOf(*language)});
        }
    } else if (inType == kName) {
        out.push_back({FourCCString(inType), TextOf(payload), ""});
    }
    return out;
}

}  // namespace info
