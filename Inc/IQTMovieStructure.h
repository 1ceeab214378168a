// SPDX-License-Identifier: Apache-2.0
// IQTMovieStructure: what a movie's atoms say across its tracks, beyond
// IQTMovie and IQTMovieInfo: its chapters, and the DRM systems (pssh) of a
// protected movie. The movie object answers it:
// QTMovieStructureRef structure(movie) queries the movie for it. Like
// IQTMovieInfo it is a small companion that holds a reference to the movie
// and answers IID_IQTMovie and IID_KilnUnknown with the movie itself.
// Read-only; safe from several threads.
//
// Chapter titles of a chapter track are media data: the samples of that
// track. They are read only when the host asks, through a reader the host
// hands in (the parse kept no file open), each read bounded by its sample's
// size and by kMaxChapterTitleBytes.
#pragma once

#include "Kiln.h"
#include "QTTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace QT {

// {6F7C77C8-17EB-4700-BB6C-E3CF77A2BBAB}
inline constexpr Kiln::GUID IID_IQTMovieStructure = {
    0x6F7C77C8, 0x17EB, 0x4700, {0xBB, 0x6C, 0xE3, 0xCF, 0x77, 0xA2, 0xBB, 0xAB}};

// Where a movie's chapters come from.
enum ChapterSource : uint32_t {
    kChaptersNone = 0,
    kChaptersTrack = 1,  // a text track that another track names with a 'chap' reference
    kChaptersNero = 2,   // a 'chpl' item in the movie's udta
};

// The most bytes of a chapter title sample that are read (a longer title is
// cut there).
inline constexpr uint32_t kMaxChapterTitleBytes = 4096;

struct Chapter {
    int64_t start = 0;         // ChapterList::timeScale units from the movie's start
    int64_t duration = 0;      // to the next chapter's start (the last: to the end of its track, or the movie)
    std::string title;         // UTF-8; from chpl at once, from a chapter track after ReadChapterTitles
    uint64_t titleOffset = 0;  // chapter track: the file offset of the title sample
    uint32_t titleSize = 0;    // and its size (0 for chpl)
};

struct ChapterList {
    uint32_t source = kChaptersNone;  // ChapterSource
    uint32_t timeScale = 0;           // the chapter track's media time scale; 10000000 for chpl
    uint32_t trackId = 0;             // the chapter track (kChaptersTrack)
    std::vector<Chapter> chapters;
};

// The host's reader of media data: inCount bytes at file offset inOffset
// into outBytes; outRead receives how many were read. kSuccess, or a
// failure code that ends the read.
class MediaDataReader {
public:
    virtual ~MediaDataReader() = default;
    virtual int32_t Read(uint64_t inOffset, uint32_t inCount, uint8_t* outBytes, uint32_t& outRead) = 0;
};

// A pssh atom of the moov: which DRM system it is for, the key IDs it
// names (version 1) and its data, seen in place.
struct ProtectionSystem {
    uint8_t systemId[16] = {};
    uint8_t version = 0;
    std::vector<std::array<uint8_t, 16>> kids;
    const uint8_t* data = nullptr;  // inside the parsed bytes
    uint64_t size = 0;
    uint64_t moovOffset = 0;  // of data, from the moov atom's first byte
};
using ProtectionSystemList = std::vector<ProtectionSystem>;

struct IQTMovieStructure : public Kiln::KilnUnknown {
    static const Kiln::GUID& GetIID() { return IID_IQTMovieStructure; }

    // --- Chapters
    // The movie's chapters in time order: those of its chapter track when a
    // track names one with a 'chap' reference (the first such track, its
    // first ID that is a track of the movie), else those of a Nero 'chpl'
    // item. Titles of a chapter track stay empty (see ReadChapterTitles).
    // kSuccess, with source kChaptersNone and no chapters for a movie
    // without any.
    virtual int32_t GetChapters(ChapterList& outChapters) = 0;
    // Reads the title of every chapter of a chapter track list through
    // inReader: a text sample (a 16-bit length, then UTF-8, or UTF-16 after
    // a byte order mark). kSuccess, or the reader's failure (the titles
    // read before it are kept). A list of another source is left as it is.
    virtual int32_t ReadChapterTitles(ChapterList& ioChapters, MediaDataReader& inReader) = 0;

    // --- Protection
    // Every pssh among the moov's children, in file order (a pssh inside a
    // moof is not kept by the parse). Always kSuccess.
    virtual int32_t GetProtectionSystems(ProtectionSystemList& outSystems) = 0;

    // A new reference to this interface (count + 1).
    virtual Kiln::InterfaceRef<IQTMovieStructure, IQTMovieStructure> GetReference() = 0;
};

using QTMovieStructureRef = Kiln::InterfaceRef<IQTMovieStructure, IQTMovieStructure>;

}  // namespace QT
