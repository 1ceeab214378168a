// SPDX-License-Identifier: Apache-2.0
// Chapters: the chapter track that a 'chap' track reference names, or a
// Nero 'chpl' item in the movie's udta.
//
//   chpl payload: 0 version (8), 1..3 flags; version 1: 4 reserved bytes;
//                 then a chapter count (8) and per chapter its start (64,
//                 in 100 ns units), a title length (8) and the title (UTF-8)
//   a text sample (the title, in the chapter track's media data): a text
//                 length (16), then the text: UTF-8, or UTF-16 after the byte
//                 order mark FE FF (or FF FE); atoms (styles...) after it
#include "QTMovieStructure.h"

#include "AtomChildren.h"
#include "HeaderAtoms.h"
#include "IQTTrack.h"
#include "IQTTrackInfo.h"
#include "QTMovie.h"

#include <algorithm>

namespace QT {

namespace {

constexpr uint32_t kNeroTimeScale = 10000000;

// Appends code point inCode as UTF-8.
void AppendUtf8(uint32_t inCode, std::string& ioText) {
    if (inCode < 0x80) {
        ioText.push_back(static_cast<char>(inCode));
    } else if (inCode < 0x800) {
        ioText.push_back(static_cast<char>(0xC0 | (inCode >> 6)));
        ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    } else if (inCode < 0x10000) {
        ioText.push_back(static_cast<char>(0xE0 | (inCode >> 12)));
        ioText.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    } else {
        ioText.push_back(static_cast<char>(0xF0 | (inCode >> 18)));
        ioText.push_back(static_cast<char>(0x80 | ((inCode >> 12) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | ((inCode >> 6) & 0x3F)));
        ioText.push_back(static_cast<char>(0x80 | (inCode & 0x3F)));
    }
}

std::string Utf16ToUtf8(ByteSpan inText, bool inBigEndian) {
    std::string out;
    for (uint64_t i = 0; i + 1 < inText.Size(); i += 2) {
        const uint16_t raw = *inText.U16(i);
        uint32_t unit = inBigEndian ? raw : static_cast<uint16_t>((raw >> 8) | (raw << 8));
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < inText.Size()) {
            const uint16_t raw2 = *inText.U16(i + 2);
            const uint32_t low = inBigEndian ? raw2 : static_cast<uint16_t>((raw2 >> 8) | (raw2 << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
        AppendUtf8(unit, out);
    }
    return out;
}

// The record whose tkhd track ID is inId (not inSelf); the track count when
// there is none.
uint64_t TrackWithId(const QTMooVAtom& inStore, ByteSpan inMoov, uint32_t inId, uint64_t inSelf) {
    const uint64_t count = inStore.GetTrackCount();
    if (inId == 0) return count;
    for (uint64_t i = 0; i < count; ++i)
        if (i != inSelf && ReadTrackHeader(inMoov, inStore.GetTrackAtoms(i).tkhd).trackId == inId) return i;
    return count;
}

// The chapter track: the first ID of the first track with a 'chap'
// reference that names another track of the movie.
uint64_t ChapterTrack(const QTMooVAtom& inStore, ByteSpan inMoov) {
    const uint64_t count = inStore.GetTrackCount();
    for (uint64_t i = 0; i < count; ++i) {
        const ByteSpan tref = FindChild(TrakAtom(inMoov, inStore.GetTrackAtoms(i)), MakeFourCC("tref"));
        uint64_t found = count;
        ForEachChild(tref, 8, [&](FourCC inType, ByteSpan inChild) {
            if (inType != MakeFourCC("chap")) return true;
            for (uint64_t k = 8; k + 4 <= inChild.Size() && found == count; k += 4)
                found = TrackWithId(inStore, inMoov, *inChild.U32(k), i);
            return found == count;
        });
        if (found < count) return found;
    }
    return count;
}

bool ReadTrackChapters(QTMovie& inMovie, const QTMooVAtom& inStore, ByteSpan inMoov, ChapterList& outList) {
    const uint64_t index = ChapterTrack(inStore, inMoov);
    if (index >= inStore.GetTrackCount()) return false;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> track = inMovie.GetTrack(index);
    QTTrackInfoRef info(track);
    if (!info) return false;
    SampleInfoList samples;
    PresentationTimeList times;
    // The samples the table can deliver (a table cut short gives those
    // before the gap); the presentation times place them on the timeline.
    (void)info->GetSampleTable(samples);
    if (info->GetPresentationTimes(times) != kSuccess || times.size() != samples.size()) times.clear();
    const TrackAtoms& record = inStore.GetTrackAtoms(index);
    outList.source = kChaptersTrack;
    outList.timeScale = ReadMediaHeader(inMoov, record.mdhd).timeScale;
    outList.trackId = ReadTrackHeader(inMoov, record.tkhd).trackId;
    outList.chapters.reserve(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const SampleInfo& s = samples[i];
        if (!times.empty() && times[i] == kNotPresented) continue;
        Chapter c;
        c.start = times.empty() ? s.decodeTime : times[i];
        c.duration = s.duration;
        c.titleOffset = s.offset;
        c.titleSize = s.size;
        outList.chapters.push_back(std::move(c));
    }
    std::stable_sort(outList.chapters.begin(), outList.chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    return true;
}

}  // namespace

std::string DecodeTextSample(ByteSpan inSample) {
    const uint16_t length = inSample.U16Or(0, 0);
    const ByteSpan text = inSample.Sub(2, length);
    if (text.Has(0, 2) && *text.U16(0) == 0xFEFF) return Utf16ToUtf8(text.Sub(2), true);
    if (text.Has(0, 2) && *text.U16(0) == 0xFFFE) return Utf16ToUtf8(text.Sub(2), false);
    if (text.Empty()) return std::string();
    return std::string(text.Data(), text.Data() + text.Size());
}

bool ReadNeroChapters(ByteSpan inChpl, uint64_t inMovieDuration, ChapterList& outList) {
    const uint8_t version = inChpl.U8Or(0, 0);
    uint64_t pos = version == 1 ? 8 : 4;
    const auto count = inChpl.U8(pos);
    if (!count) return false;
    ++pos;
    outList.source = kChaptersNero;
    outList.timeScale = kNeroTimeScale;
    outList.trackId = 0;
    outList.chapters.clear();
    for (uint8_t i = 0; i < *count && inChpl.Has(pos, 9); ++i) {
        Chapter c;
        c.start = static_cast<int64_t>(std::min<uint64_t>(*inChpl.U64(pos), INT64_MAX));
        const uint8_t length = *inChpl.U8(pos + 8);
        const ByteSpan title = inChpl.Sub(pos + 9, length);
        if (!title.Empty()) c.title.assign(title.Data(), title.Data() + title.Size());
        pos += 9 + uint64_t{length};
        outList.chapters.push_back(std::move(c));
    }
    std::stable_sort(outList.chapters.begin(), outList.chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start < b.start; });
    // Each lasts to the next one's start; the last to the end of the movie.
    for (size_t i = 0; i < outList.chapters.size(); ++i) {
        const int64_t end = i + 1 < outList.chapters.size()
                                ? outList.chapters[i + 1].start
                                : static_cast<int64_t>(std::min<uint64_t>(inMovieDuration, INT64_MAX));
        outList.chapters[i].duration = end > outList.chapters[i].start ? end - outList.chapters[i].start : 0;
    }
    return true;
}

int32_t ReadChapters(QTMovie& inMovie, ChapterList& outList) {
    outList = ChapterList();
    const QTMooVAtomRef& storeRef = inMovie.GetMooVAtom();
    if (!storeRef) return kSuccess;
    const QTMooVAtom& store = *storeRef.get();
    const ByteSpan moov(store.GetMoovData(), store.GetMoovSize());
    if (ReadTrackChapters(inMovie, store, moov, outList)) return kSuccess;
    BinaryData chpl;
    if (!store.FindUserData(MakeFourCC("chpl"), chpl)) return kSuccess;
    // The movie's duration in 100 ns units, for the last chapter's end.
    const MovieHeaderFields header = ReadMovieHeader(moov, store.GetMovieHeader());
    const uint64_t duration =
        header.timeScale == 0
            ? 0
            : static_cast<uint64_t>(static_cast<long double>(header.duration) * kNeroTimeScale / header.timeScale);
    ChapterList nero;
    if (ReadNeroChapters(ByteSpan(chpl.Data(), chpl.Size()), duration, nero)) outList = std::move(nero);
    return kSuccess;
}

int32_t ReadChapterTitles(ChapterList& ioList, MediaDataReader& inReader) {
    if (ioList.source != kChaptersTrack) return kSuccess;
    std::vector<uint8_t> buffer;
    for (Chapter& c : ioList.chapters) {
        const uint32_t want = std::min(c.titleSize, kMaxChapterTitleBytes);
        if (want < 2) continue;
        buffer.resize(want);
        uint32_t read = 0;
        const int32_t result = inReader.Read(c.titleOffset, want, buffer.data(), read);
        if (result < 0) return result;
        c.title = DecodeTextSample(ByteSpan(buffer.data(), std::min(read, want)));
    }
    return kSuccess;
}

}  // namespace QT
