// SPDX-License-Identifier: Apache-2.0
// What the opaque handles of the C interface hold: references to the C++
// objects, and for tables the entries, computed once.
#pragma once

#include "MoovexAPI.h"
#include "moovex.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct moovex_movie {
    QT::QTMovieRef movie;
    QT::QTMovieInfoRef info;  // empty when the movie does not answer IQTMovieInfo
};

struct moovex_track {
    QT::QTTrackRef track;
    QT::QTTrackInfoRef info;  // empty when the track does not answer IQTTrackInfo
    uint32_t mediaType = 0;
    uint32_t descriptionCount = 0;
    uint64_t moovSize = 0;  // of the movie the track came from
};

namespace moovex_capi {

// The entries of a table, of one of the C structs (or int64_t).
class TableEntries {
public:
    virtual ~TableEntries() = default;
    virtual const void* Data() const noexcept = 0;
};

template <class T>
class TypedEntries final : public TableEntries {
public:
    explicit TypedEntries(std::vector<T> inEntries) : mEntries(std::move(inEntries)) {}
    const void* Data() const noexcept override { return mEntries.empty() ? nullptr : mEntries.data(); }

private:
    std::vector<T> mEntries;
};

// Copies inText into a fixed char field of a C struct, NUL-terminated and
// cut at a character boundary, so the field stays valid UTF-8.
template <size_t N>
void CopyField(const std::string& inText, char (&outField)[N]) {
    size_t n = inText.size() < N ? inText.size() : N - 1;
    if (n < inText.size())
        while (n > 0 && (static_cast<unsigned char>(inText[n]) & 0xC0) == 0x80) --n;
    std::memcpy(outField, inText.data(), n);
    outField[n] = '\0';
}

}  // namespace moovex_capi

struct moovex_table {
    int32_t kind = 0;
    size_t entrySize = 0;
    uint64_t count = 0;
    std::unique_ptr<moovex_capi::TableEntries> entries;

    template <class T>
    static std::unique_ptr<moovex_table> Make(int32_t inKind, std::vector<T> inEntries) {
        auto table = std::make_unique<moovex_table>();
        table->kind = inKind;
        table->entrySize = sizeof(T);
        table->count = inEntries.size();
        table->entries = std::make_unique<moovex_capi::TypedEntries<T>>(std::move(inEntries));
        return table;
    }
};
