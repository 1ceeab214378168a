// SPDX-License-Identifier: Apache-2.0
// The facts of one file: everything moovex-info asks the library, asked
// once, in one place. The writers (RenderJson.cpp, RenderText.cpp and the
// report) only render these; none of them asks the library a question of
// its own, so the text never knows more than the JSON.
//
// A movie's facts are built in two steps so that a movie of many large
// tracks costs the memory of one: the movie's own facts, then each track's
// facts, built, rendered and dropped in turn.
#pragma once

#include "IQTMovieFacts.h"
#include "IQTTrackFacts.h"
#include "Info.h"
#include "StructureFacts.h"
#include "UserDataText.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace info {

using Pair = std::pair<uint32_t, uint32_t>;
using Dimensions = std::pair<float, float>;

struct UserDataFact {
    QT::FourCC type = 0;
    QT::BinaryData data;
    std::vector<UserDataText> texts;
    // The payload is one text item of the item's own type: it is shown as
    // the item's "text"; otherwise the texts are listed as "metadata".
    bool single = false;
};

// What the facts interfaces (IQTMovieFacts, IQTTrackFacts) decode: the
// metadata, the header as dates, the geometry, the codec parameters and the
// statistics of the samples. Empty when the object does not answer them.
struct MovieDescriptionFacts {
    std::optional<QT::MovieFacts> header;
    QT::MetadataItemList metadata;
    std::optional<std::string> title, make, model, creationDate;
    std::optional<QT::GeoLocation> location;
};

struct TrackDescriptionFacts {
    QT::MetadataItemList metadata;
    std::optional<QT::TrackGeometry> geometry;
    int32_t statisticsResult = 0;
    QT::TrackStatistics statistics;
};

struct MovieFacts {
    uint32_t timeScale = 0;
    uint32_t duration = 0;
    uint32_t posterTime = 0;
    uint64_t moovSize = 0;
    QT::QTRect bounds;
    uint32_t trackCount = 0;
    std::vector<UserDataFact> userData;
    std::optional<QT::FragmentInfo> fragments;       // when the movie answers IQTMovieInfo
    std::optional<std::string> summary;              // --summary: the block as hex
    std::optional<MovieDescriptionFacts> described;  // when the movie answers IQTMovieFacts
    std::optional<MovieStructureFacts> structure;    // when the movie answers IQTMovieStructure
};

struct IdentityFacts {
    QT::TrackIdentity id;
    std::optional<std::string> handlerName;
    std::optional<std::string> creationTime, modificationTime;  // ISO 8601
    std::optional<std::string> language;                        // ISO 639-2/T
};

struct VideoDescriptionFacts {
    QT::FourCC dataFormat = 0;
    int32_t width = 0, height = 0;
    uint32_t depth = 0;
    std::optional<std::string> compressorName;
    std::optional<Pair> quality;  // temporal, spatial
    std::optional<std::array<uint32_t, 8>> cleanAperture;
    std::optional<Pair> pixelAspectRatio;
    std::optional<Pair> fieldHandling;                // count, ordering
    std::optional<QT::ExtensionAtomList> extensions;  // when the track answers IQTTrackInfo
    std::optional<QT::CodecParameters> codec;         // when the track answers IQTTrackFacts
};

struct VideoFacts {
    std::optional<Dimensions> cleanAperture, productionAperture, encodedPixels;
    std::vector<VideoDescriptionFacts> descriptions;
    bool described = false;  // the track declares at least one description
    int32_t frameIndex = 0;  // result of GetVideoFrameIndex (list form)
    uint64_t frameCount = 0, keyFrameCount = 0, framesDuration = 0;
    // --frames: the list, kept for the life of the facts (it is the
    // builder's list of this thread, reused for the next track).
    const QT::VideoFrameList* frames = nullptr;
    // --frame-map
    std::optional<int32_t> frameMapIndex;
    QT::VideoFrameMap frameMap;
    // --dependencies
    std::optional<int32_t> dependenciesResult;
    QT::VideoFrameDependencyList dependencies;
};

struct AudioDescriptionFacts {
    uint32_t sampleRate = 0;
    int16_t channels = 0, bitsPerSample = 0;
    QT::FourCC format = 0, dataFormat = 0;
    bool pcm = false;
    std::optional<QT::AudioChannelMap> channelMap;
    std::optional<QT::ExtensionAtomList> extensions;
    std::optional<QT::CodecParameters> codec;
};

struct AudioRunFacts {
    // Null result: the track has no description, so the runs were not asked.
    std::optional<int32_t> result;
    QT::AudioChunkMap runs;
    uint64_t sampleCount = 0;
};

struct AudioFacts {
    std::vector<AudioDescriptionFacts> descriptions;
    std::optional<AudioRunFacts> runs;  // --audio-runs
};

struct TimecodeFacts {
    QT::TimecodeInfo info;
    std::string sourceName;
    uint64_t sampleOffset = 0;
    uint32_t sampleSize = 0;
    std::optional<int32_t> frameNumber;
    std::optional<std::string> timecode;
};

struct SampleFacts {
    int32_t result = 0, timesResult = 0;
    QT::SampleInfoList samples;
    QT::PresentationTimeList times;  // as many as samples (kNotPresented where unknown)
};

struct TrackFacts {
    uint32_t index = 0;
    uint32_t movieTimeScale = 0;  // the movie's, for the presented duration in seconds
    QT::FourCC mediaType = 0;
    bool enabled = false;
    QT::QTRect bounds;
    uint32_t duration = 0;
    int32_t mediaTimeScale = 0;
    uint64_t mediaDuration = 0, editDuration = 0;
    uint32_t editSampleCount = 0;
    bool editListSimple = false, edited = false;
    uint32_t sampleDescriptionCount = 0;
    bool selfContained = false;
    QT::FourCC dataReferenceType = 0;
    bool matrixIdentity = false, hasSdtpAndCtts = false, earlierDisplayTimesAllowed = false;
    std::vector<UserDataFact> userData;
    std::optional<IdentityFacts> identity;  // when the track answers IQTTrackInfo
    std::optional<VideoFacts> video;
    std::optional<AudioFacts> audio;
    std::optional<TimecodeFacts> timecode;
    std::optional<SampleFacts> samples;              // --samples
    std::optional<TrackDescriptionFacts> described;  // when the track answers IQTTrackFacts
    std::optional<TrackStructureFacts> structure;    // when the track answers IQTTrackStructure
};

// A file whose output is too large to hold while it waits (one job prints
// each file as soon as it is examined, and holds only its first megabyte)
// is rendered twice from facts made once: the first making gathers the
// warnings printed before the movie and keeps the facts it built, and the
// second renders those where the output is printed. A track's facts are
// kept while the long lists of the tracks kept fit in the bound, so that a
// movie of many large tracks does not hold them all at once; a track past
// it is made again when it is printed, taking these small answers of the
// first making as they are (walks over every sample went into them). The
// second making writes no warnings (the first one's are printed), so what
// is asked only for them is not asked again either.
struct KeptTrackFacts {
    int32_t statisticsResult = 0;
    QT::TrackStatistics statistics;
    // A video track's frame list, when the list itself is not written.
    bool frameCounts = false;
    int32_t frameIndex = 0;
    uint64_t frameCount = 0, keyFrameCount = 0, framesDuration = 0;
};
struct KeptTrack {
    TrackFacts facts;
    QT::VideoFrameList frames;  // --frames: the list facts.video->frames shows
};
struct KeptFacts {
    uint64_t bound = 0;  // bytes of long lists the kept tracks may hold
    uint64_t bytes = 0;  // and what they hold
    std::optional<MovieFacts> movie;
    std::vector<KeptTrackFacts> tracks;
    std::vector<std::unique_ptr<KeptTrack>> whole;  // by index; null: made again

    // The small answers of track inIndex; null for a track the first making
    // did not reach.
    const KeptTrackFacts* Replayed(uint32_t inIndex) const {
        return inIndex < tracks.size() ? &tracks[inIndex] : nullptr;
    }
    KeptTrackFacts* Recorded(uint32_t inIndex) {
        if (tracks.size() <= inIndex) tracks.resize(inIndex + 1);
        return &tracks[inIndex];
    }
    // The whole facts of track inIndex, or null.
    const TrackFacts* Whole(uint32_t inIndex) const {
        return inIndex < whole.size() && whole[inIndex] ? &whole[inIndex]->facts : nullptr;
    }
    // Keeps ioFacts (taken) when its long lists fit in what is left of the
    // bound; otherwise leaves them.
    void Keep(TrackFacts& ioFacts);
};

// The builders. They add what a person should know to out.warnings.
MovieFacts BuildMovieFacts(QT::IQTMovie& movie, const Options& options, Out& out);
TrackFacts BuildTrackFacts(QT::IQTTrack& track, uint32_t index, uint32_t movieTimeScale, const Options& options,
                           Out& out);
// The media sections (MediaFacts.cpp).
VideoFacts BuildVideoFacts(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out);
// Gives back the frame list this thread keeps from one track to the next
// (a batch's job does so after each file, so that no job goes on holding the
// largest list it ever made).
void ReleaseKeptFrameList();
// Takes this thread's frame list (the one a VideoFacts of --frames shows),
// for facts that outlive the next track's.
QT::VideoFrameList TakeKeptFrameList();
AudioFacts BuildAudioFacts(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out);
TimecodeFacts BuildTimecodeFacts(QT::IQTTrack& track, uint32_t index, Out& out);
// The facts of the extension interfaces (ExtensionFacts.cpp), each empty
// when the object does not answer the interface (a null pointer), so the
// JSON of a library without the extensions is that of the specified
// interfaces.
std::optional<QT::FragmentInfo> BuildFragmentFacts(QT::IQTMovieInfo* info, Out& out);
std::optional<IdentityFacts> BuildIdentityFacts(QT::IQTTrackInfo* info);
std::optional<QT::ExtensionAtomList> BuildExtensionFacts(QT::IQTTrackInfo* info, int32_t inDescription);
// --samples; warns about samples past the end of the file.
std::optional<SampleFacts> BuildSampleFacts(QT::IQTTrackInfo* info, uint32_t index, Out& out);
// Warns about the track's samples that lie past the end of the file, from
// the compact form of its sample table, unless a list already did.
void CheckSamplesPastTheEnd(QT::IQTTrackInfo* info, uint32_t index, Out& out);
// The track's IQTTrackInfo, or an empty reference.
QT::QTTrackInfoRef TrackInfoOf(QT::IQTTrack& track);
// The facts interfaces (DescribedFacts.cpp), each empty when the object does
// not answer them.
std::optional<MovieDescriptionFacts> BuildMovieDescription(QT::IQTMovie& movie);
// inKept: the statistics of the first making of a large output, taken as
// they are (null: asked).
std::optional<TrackDescriptionFacts> BuildTrackDescription(QT::IQTTrackFacts* facts,
                                                           const KeptTrackFacts* inKept = nullptr);
std::optional<QT::CodecParameters> BuildCodecFacts(QT::IQTTrackFacts* facts, int32_t inDescription);
QT::QTTrackFactsRef TrackFactsOf(QT::IQTTrack& track);
// The texts the library decoded from each udta item, by the item's index
// (a QuickTime text item's strings, a udta meta's ilst texts).
std::vector<std::vector<UserDataText>> UserDataTexts(const QT::MetadataItemList& items);
// The index of the first non-empty udta item of inType under inPathPrefix
// ("moov/trak[0]/udta/"), or -1.
int32_t FirstUserDataIndexOfType(const QT::MetadataItemList& items, const std::string& inPathPrefix, QT::FourCC inType);

// The writers. JSON: the members of the "movie" object up to (not
// including) "tracks", and one track's object. Text: the lines.
void RenderMovieJson(const MovieFacts& facts, const Options& options, JsonWriter& json);
void RenderTrackJson(const TrackFacts& facts, const Options& options, JsonWriter& json);
void RenderMovieText(const MovieFacts& facts, const Options& options, const std::string& path, TextOut& text);
void RenderTrackText(const TrackFacts& facts, const Options& options, TextOut& text);
// Pieces of those, for the members of the extension interfaces: each writes
// nothing for an empty fact.
void RenderFragmentsJson(const std::optional<QT::FragmentInfo>& facts, JsonWriter& json);
void RenderIdentityJson(const std::optional<IdentityFacts>& facts, JsonWriter& json);
void RenderExtensionsJson(const std::optional<QT::ExtensionAtomList>& facts, const Options& options, JsonWriter& json);
void RenderSamplesJson(const std::optional<SampleFacts>& facts, JsonWriter& json);
// The facts interfaces (RenderDescribed.cpp).
void RenderMovieDescriptionJson(const std::optional<MovieDescriptionFacts>& facts, const Options& options,
                                JsonWriter& json);
void RenderTrackDescriptionJson(const std::optional<TrackDescriptionFacts>& facts, const Options& options,
                                JsonWriter& json);
void RenderCodecJson(const std::optional<QT::CodecParameters>& facts, JsonWriter& json);
void RenderMovieDescriptionText(const std::optional<MovieDescriptionFacts>& facts, TextOut& text);
void RenderTrackDescriptionText(const std::optional<TrackDescriptionFacts>& facts, TextOut& text);
void RenderCodecText(const std::optional<QT::CodecParameters>& facts, TextOut& text);

}  // namespace info
