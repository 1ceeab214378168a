// SPDX-License-Identifier: Apache-2.0
// The chapters of a movie in the C interface, over IQTMovieStructure; a
// chapter track's titles are read through the caller's moovex_reader.
#include "CallGuard.h"
#include "Handles.h"
#include "IQTMovieStructure.h"

using namespace moovex_capi;

namespace {

// The caller's reader as the library's media data reader.
class CallbackReader final : public QT::MediaDataReader {
public:
    explicit CallbackReader(const moovex_reader& inReader) : mReader(inReader) {}
    // Requests are cut at the end of the data: with size 100, an offset of 90 and a count of 20
    // ask the callback for 10 bytes. An offset equal to the size asks for 0.
    int32_t Read(uint64_t inOffset, uint32_t inCount, uint8_t* outBytes, uint32_t& outRead) override {
        // Past the end the unsigned subtraction below would wrap to a huge remainder.
        if (inOffset > mReader.size) return QT::kFailure;
        const uint64_t left = mReader.size - inOffset;
        const uint32_t count = left < inCount ? static_cast<uint32_t>(left) : inCount;
        uint32_t read = 0;
        // A callback claiming more bytes than it was asked for counts as failed. A shorter read is
        // passed on as it is, and outRead is written only on success.
        if (mReader.read(mReader.user, inOffset, outBytes, count, &read) != 0 || read > count) return QT::kFailure;
        outRead = read;
        return QT::kSuccess;
    }

private:
    // A reference, not a copy: the caller's moovex_reader has to outlive this object.
    const moovex_reader& mReader;
};

moovex_status Chapters(const moovex_movie& inMovie, QT::ChapterList& outList) {
    QT::QTMovieStructureRef structure(inMovie.movie);
    if (!structure) return MOOVEX_ERR_UNSUPPORTED;
    return FromResult(structure->GetChapters(outList));
}

}  // namespace

extern "C" {

moovex_status moovex_movie_chapters_info(const moovex_movie* inMovie, moovex_chapters_info* outInfo) {
    // Argument errors found before Guarded leave the thread's previous error detail in place.
    if (!inMovie || !inMovie->movie) return MOOVEX_ERR_ARGUMENT;
    return GuardedOut(outInfo, [&](moovex_chapters_info& info) {
        QT::ChapterList list;
        const moovex_status status = Chapters(*inMovie, list);
        if (status != MOOVEX_OK) return status;
        info.source = list.source;
        info.time_scale = list.timeScale;
        info.track_id = list.trackId;
        info.count = static_cast<uint32_t>(list.chapters.size());
        return MOOVEX_OK;
    });
}

moovex_status moovex_movie_chapter(const moovex_movie* inMovie, size_t inIndex, const moovex_reader* inReader,
                                   moovex_chapter* outChapter, char* outTitle, size_t inCapacity, size_t* outLength) {
    if (!inMovie || !inMovie->movie || !outChapter || (!outTitle && inCapacity != 0)) return MOOVEX_ERR_ARGUMENT;
    if (inReader && !inReader->read) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        // The list is built anew on each call, so walking n chapters builds it n times.
        QT::ChapterList list;
        moovex_status status = Chapters(*inMovie, list);
        if (status != MOOVEX_OK) return status;
        if (inIndex >= list.chapters.size()) return MOOVEX_ERR_ARGUMENT;
        // The copy keeps the list's source, track and time scale but holds just the requested
        // chapter, so ReadChapterTitles is not given the others.
        QT::ChapterList one = list;
        one.chapters.assign(1, list.chapters[inIndex]);
        if (inReader && one.source == QT::kChaptersTrack) {
            // No null test is needed, because Chapters succeeded above with the same query on the
            // same movie.
            QT::QTMovieStructureRef structure(inMovie->movie);
            CallbackReader reader(*inReader);
            if (structure->ReadChapterTitles(one, reader) != QT::kSuccess) return MOOVEX_ERR_IO;
        }
        const QT::Chapter& c = one.chapters[0];
        moovex_chapter chapter{};
        chapter.start = c.start;
        chapter.duration = c.duration;
        chapter.title_offset = c.titleOffset;
        chapter.title_size = c.titleSize;
        *outChapter = chapter;
        // A null title buffer asks for the chapter alone and is a success. Capacity 0 with a
        // non-null buffer goes on to CopyString and gets MOOVEX_ERR_BUFFER_TOO_SMALL, though
        // *outChapter is already filled.
        if (inCapacity == 0 && !outTitle) {
            if (outLength) *outLength = c.title.size();
            return MOOVEX_OK;
        }
        return CopyString(c.title, outTitle, inCapacity, outLength);
    });
}

}  // extern "C"
