// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the synchronous parse of arbitrary file bytes through the
// real Parse path (a memory-backed file opened by path), then every query a
// host can make of the movie and its tracks: once with a contract handler
// that returns, once with none (violations throw and are caught here).
#include "FuzzSupport.h"
#include "IQTTrackCut.h"
#include "IQTTrackInfo.h"
#include "Moovex.h"
#include "MoovexAPI.h"
#include "MovieQueries.h"
#include "QTTrack.h"
#include "ReferenceFrameIndex.h"
#include "ReferenceWalk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

bool SameFrame(const QT::VideoFrameInfo& a, const QT::VideoFrameInfo& b) {
    return a.offset == b.offset && a.duration == b.duration && a.size == b.size && a.isKeyFrame == b.isKeyFrame;
}

// Every track's frame index, both ranges, against the plain walk.
void CheckFrameIndexes(QT::IMoovex& inParser, QT::IQTMovie& inMovie) {
    const QT::QTMooVAtom& store = *static_cast<QT::Moovex&>(inParser).GetStore().get();
    for (uint32_t i = 0; i < inMovie.GetTrackCount(); ++i) {
        auto track = inMovie.GetTrack(i);
        for (bool wholeMedia : {false, true}) {
            QT::VideoFrameMap unused;
            QT::VideoFrameList list, expected;
            const int32_t r = track->GetVideoFrameIndex(false, wholeMedia, unused, list);
            const int32_t expectedResult =
                fuzz::ReferenceFrameIndex(static_cast<QT::QTTrack&>(*track), store, i, wholeMedia, expected);
            FUZZ_EXPECT(r == expectedResult);
            FUZZ_EXPECT(list.size() == expected.size() &&
                        std::equal(list.begin(), list.end(), expected.begin(), SameFrame));
        }
    }
}

// Every view of every track against the reference walk, which reads the
// tables on its own from the atom bytes: where it reads a track (its tables
// agree with one another), each view the library gives equals the one it
// derives sample by sample. Tracks of many samples cost seconds under the
// sanitizers and are left to the unit tests.
void CheckAgainstTheReference(QT::IMoovex& inParser, QT::IQTMovie& inMovie, const uint8_t* inData, size_t inSize) {
    const QT::QTMooVAtom& store = *static_cast<QT::Moovex&>(inParser).GetStore().get();
    const QT::ByteSpan file(inData, inSize);
    auto sameTable = [](const QT::SampleInfoList& a, const QT::SampleInfoList& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.offset == y.offset && x.size == y.size && x.decodeTime == y.decodeTime &&
                          x.compositionTime == y.compositionTime && x.duration == y.duration &&
                          x.descriptionIndex == y.descriptionIndex && x.isSync == y.isSync;
               });
    };
    for (uint32_t i = 0; i < inMovie.GetTrackCount(); ++i) {
        const fuzz::ReferenceTrack reference = fuzz::ReadReferenceTrack(file, store, i, 1u << 16);
        if (!reference.comparable) continue;
        auto track = inMovie.GetTrack(i);
        QT::QTTrackInfoRef info(track);
        QT::SampleInfoList expected, samples;
        if (fuzz::ReferenceSampleTable(reference, expected)) {
            FUZZ_EXPECT(info->GetSampleTable(samples) == QT::kSuccess && sameTable(samples, expected));
            QT::SampleRunList runs;
            FUZZ_EXPECT(info->GetSampleRuns(runs) == QT::kSuccess);
            QT::SampleInfoList spread;
            for (const QT::SampleRun& r : runs)
                for (uint32_t k = 0; k < r.sampleCount && spread.size() <= expected.size(); ++k) {
                    QT::SampleInfo& s = spread.emplace_back();
                    s.offset = r.offset + uint64_t{k} * r.sampleSize;
                    s.size = r.sampleSize;
                    s.decodeTime =
                        static_cast<int64_t>(static_cast<uint64_t>(r.decodeTime) + uint64_t{k} * r.sampleDuration);
                    s.compositionTime = static_cast<int64_t>(static_cast<uint64_t>(s.decodeTime) +
                                                             static_cast<uint64_t>(r.compositionOffset));
                    s.duration = r.sampleDuration;
                    s.descriptionIndex = r.descriptionIndex;
                    s.isSync = r.isSync;
                }
            FUZZ_EXPECT(sameTable(spread, expected));
            FUZZ_EXPECT(info->GetSampleCount() == fuzz::ReferenceSampleCount(reference));
            QT::TrackCut cut;
            const QT::TrackCut expectedCut = fuzz::ReferenceCut(reference);
            FUZZ_EXPECT(QT::QTTrackCutRef(track)->GetTrackCut(cut) == QT::kSuccess);
            FUZZ_EXPECT(cut.cut == expectedCut.cut && cut.fileLength == expectedCut.fileLength &&
                        cut.firstSampleOutside == expectedCut.firstSampleOutside &&
                        cut.samplesOutside == expectedCut.samplesOutside);
        }
        FUZZ_EXPECT(track->GetEditSampleCount() == fuzz::ReferenceEditSampleCount(reference));
        if (reference.isSound) {
            int32_t expectedResult = 0;
            QT::AudioChunkMap map, expectedMap;
            if (fuzz::ReferenceAudioRuns(reference, expectedResult, expectedMap)) {
                FUZZ_EXPECT(track->GetAudioChunkMap(map) == expectedResult);
                FUZZ_EXPECT(map.size() == expectedMap.size() &&
                            std::equal(map.begin(), map.end(), expectedMap.begin(), [](const auto& a, const auto& b) {
                                return a.first == b.first && a.second.sampleCount == b.second.sampleCount &&
                                       a.second.offset == b.second.offset;
                            }));
            }
        }
        if (!reference.isVideo) continue;
        for (bool wholeMedia : {false, true}) {
            QT::VideoFrameMap unused;
            QT::VideoFrameList list, expectedList;
            const int32_t expectedResult = fuzz::ReferenceFrameList(reference, wholeMedia, expectedList);
            FUZZ_EXPECT(track->GetVideoFrameIndex(false, wholeMedia, unused, list) == expectedResult);
            FUZZ_EXPECT(list.size() == expectedList.size() &&
                        std::equal(list.begin(), list.end(), expectedList.begin(), SameFrame));
        }
        QT::VideoFrameDependencyList dependencies, expectedDependencies;
        FUZZ_EXPECT(track->GetVideoFrameDependencies(dependencies) ==
                    fuzz::ReferenceDependencies(reference, expectedDependencies));
        FUZZ_EXPECT(dependencies.size() == expectedDependencies.size() &&
                    std::equal(dependencies.begin(), dependencies.end(), expectedDependencies.begin(),
                               [](const auto& a, const auto& b) {
                                   return a.decodeDelta == b.decodeDelta && a.referenceDelta1 == b.referenceDelta1 &&
                                          a.referenceDelta2 == b.referenceDelta2 && a.sampleFlags == b.sampleFlags;
                               }));
    }
}

// Every video track's sample table against its whole-media frame index:
// the two walk the same tables, so where both answer, each frame is the
// sample of its number. Two rules of the frame index differ on purpose: an
// stss without entries marks sample 0 there (and no sample in the table),
// and a track with a common size, one stsc entry and as many chunks as
// samples has sample i in chunk i there whatever samples-per-chunk says (the
// table follows stsc).
void CheckSampleTables(QT::IMoovex& inParser, QT::IQTMovie& inMovie) {
    const QT::QTMooVAtom& store = *static_cast<QT::Moovex&>(inParser).GetStore().get();
    const QT::ByteSpan moov(store.GetMoovData(), store.GetMoovSize());
    for (uint32_t i = 0; i < inMovie.GetTrackCount(); ++i) {
        auto track = inMovie.GetTrack(i);
        if (track->GetTrackMediaType() != QT::kVideoMediaType) continue;
        QT::QTTrackInfoRef info(track);
        QT::SampleInfoList samples;
        QT::VideoFrameMap unused;
        QT::VideoFrameList frames;
        if (info->GetSampleTable(samples) != QT::kSuccess) continue;
        if (track->GetVideoFrameIndex(false, true, unused, frames) != QT::kSuccess) continue;
        const QT::TrackAtoms& record = store.GetTrackAtoms(i);
        const QT::ChunkOffsetTable chunks(moov, record);
        const QT::SampleToChunkTable stsc(moov, record);
        // Direct mode is a property of the moov's own tables: its samples,
        // not those of the fragments after them, are counted against the chunks.
        const size_t moovSampleCount =
            samples.size() >= record.fragments.size() ? samples.size() - record.fragments.size() : 0;
        const bool directMode = QT::SampleSizeTable(moov, record).CommonSize() != 0 && stsc.Count() == 1 &&
                                chunks.NumEntries() == moovSampleCount;
        const bool offsetsComparable = !directMode || stsc.SamplesPerChunk(0) == 1;
        size_t common = std::min(frames.size(), samples.size());
        // A fragment sample whose data lies outside the file is a sample of
        // the table but no frame: the two are compared up to the first one.
        if (samples.size() >= record.fragments.size()) {
            const size_t moovSamples = samples.size() - record.fragments.size();
            size_t j = 0;
            for (const QT::FragmentSample& f : record.fragments) {
                if (!f.inFile) {
                    common = std::min(common, moovSamples + j);
                    break;
                }
                ++j;
            }
        }
        for (size_t k = 0; k < common; ++k) {
            FUZZ_EXPECT(frames[k].size == samples[k].size && frames[k].duration == samples[k].duration);
            FUZZ_EXPECT(frames[k].isKeyFrame == samples[k].isSync || (k == 0 && !samples[k].isSync));
            if (offsetsComparable) FUZZ_EXPECT(frames[k].offset == samples[k].offset);
        }
    }
}

// The views of one source agree with one another, on every track:
// - the runs, spread sample by sample, are the per-sample table;
// - the frame map holds the list's frames under their output times (the
//   first of each time);
// - where every sample of the track was delivered as a frame, the presented
//   list holds GetEditSampleCount frames: the count and the frame index cut
//   by the one rule;
// - the audio runs follow one another key by key.
void CheckViewsAgree(QT::IMoovex& inParser, QT::IQTMovie& inMovie) {
    const QT::QTMooVAtom& inStore = *static_cast<QT::Moovex&>(inParser).GetStore().get();
    for (uint32_t i = 0; i < inMovie.GetTrackCount(); ++i) {
        auto track = inMovie.GetTrack(i);
        QT::QTTrackInfoRef info(track);
        QT::SampleInfoList samples;
        QT::SampleRunList runs;
        if (info->GetSampleTable(samples) == QT::kSuccess && info->GetSampleRuns(runs) == QT::kSuccess) {
            size_t k = 0;
            bool same = true;
            for (const QT::SampleRun& r : runs) {
                for (uint32_t j = 0; j < r.sampleCount && same; ++j, ++k) {
                    same = k < samples.size();
                    if (!same) break;
                    const QT::SampleInfo& e = samples[k];
                    same = e.offset == r.offset + uint64_t{j} * r.sampleSize && e.size == r.sampleSize &&
                           e.duration == r.sampleDuration && e.isSync == r.isSync &&
                           e.descriptionIndex == r.descriptionIndex &&
                           e.decodeTime == static_cast<int64_t>(static_cast<uint64_t>(r.decodeTime) +
                                                                uint64_t{j} * r.sampleDuration);
                }
                if (!same) break;
            }
            FUZZ_EXPECT(same && k == samples.size());
        }
        if (track->GetTrackMediaType() == QT::kVideoMediaType) {
            for (bool wholeMedia : {false, true}) {
                QT::VideoFrameMap map, expected, unusedMap;
                QT::VideoFrameList list, unusedList;
                const int32_t listResult = track->GetVideoFrameIndex(false, wholeMedia, unusedMap, list);
                FUZZ_EXPECT(track->GetVideoFrameIndex(true, wholeMedia, map, unusedList) == listResult);
                uint32_t time = 0;  // output times wrap at 2^32, as the map's keys do
                for (const QT::VideoFrameInfo& f : list) {
                    expected.emplace(time, f);
                    time += f.duration;
                }
                FUZZ_EXPECT(map.size() == expected.size() &&
                            std::equal(map.begin(), map.end(), expected.begin(), [](const auto& a, const auto& b) {
                                return a.first == b.first && SameFrame(a.second, b.second);
                            }));
            }
            QT::VideoFrameMap unused;
            QT::VideoFrameList whole, presented;
            const uint64_t all = uint64_t{static_cast<QT::QTTrack&>(*track).GetTotalSampleCount()} +
                                 inStore.GetTrackAtoms(i).fragments.size();
            if (track->IsEditListSimple() && track->GetVideoFrameIndex(false, true, unused, whole) == QT::kSuccess &&
                whole.size() == all && track->GetVideoFrameIndex(false, false, unused, presented) == QT::kSuccess)
                FUZZ_EXPECT(static_cast<uint32_t>(presented.size()) == track->GetEditSampleCount());
        }
        if (track->GetTrackMediaType() == QT::kAudioMediaType) {
            QT::AudioChunkMap audio;
            if (track->GetAudioChunkMap(audio) == QT::kSuccess) {
                uint64_t next = 0;
                bool follow = true;
                for (const auto& [key, run] : audio) {
                    // Fragment samples outside the file keep their place in the keys.
                    follow = follow && key >= next && run.sampleCount != 0;
                    next = key + run.sampleCount;
                }
                FUZZ_EXPECT(follow);
            }
        }
    }
}

void ParseAndQuery(fuzz::MemoryFile& inFile, fuzz::ContractMode inMode, const uint8_t* inData, size_t inSize) {
    fuzz::ContractModeScope scope(inMode);
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    const int32_t result = parser->Parse(inFile.Path(), movie);
    FUZZ_EXPECT(result == QT::kSuccess || result == QT::kInvalidMovieError);
    FUZZ_EXPECT((result == QT::kSuccess) == static_cast<bool>(movie));
    if (!movie) return;
    // A second parse on the same parser starts afresh: the same movie again,
    // with nothing of the first parse mixed in.
    QT::QTMovieRef again;
    FUZZ_EXPECT(parser->Parse(inFile.Path(), again) == QT::kSuccess);
    if (again) {
        FUZZ_EXPECT(again->GetTrackCount() == movie->GetTrackCount());
        FUZZ_EXPECT(again->GetUserDataCount() == movie->GetUserDataCount());
        FUZZ_EXPECT(again->GetMoovSize() == movie->GetMoovSize());
    }
    if (inMode == fuzz::ContractMode::kReturning) {
        CheckFrameIndexes(*parser, *movie);
        CheckAgainstTheReference(*parser, *movie, inData, inSize);
        CheckSampleTables(*parser, *movie);
        CheckViewsAgree(*parser, *movie);
    }
    // Release the parser first: the movie must keep its store alive alone.
    parser.Reset();
    fuzz::QueryMovie(*movie, inMode, inData, inSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    static fuzz::MemoryFile file;
    file.Write(inData, inSize);
    ParseAndQuery(file, fuzz::ContractMode::kReturning, inData, inSize);
    // The throwing run also has a memory recycler that supplies nothing, so
    // user data and timecode samples come back as empty BinaryData.
    tessel::utility::MemoryRecycler::SetFailAllocations(true);
    ParseAndQuery(file, fuzz::ContractMode::kThrowing, inData, inSize);
    tessel::utility::MemoryRecycler::SetFailAllocations(false);
    return 0;
}
