// SPDX-License-Identifier: Apache-2.0
// The facts of the movie object and the general facts of every track: what
// a host asks of IQTMovie and of the media-independent part of IQTTrack.
// The media sections are asked only of tracks of their own type, so the host
// never violates a media-type contract itself.
#include "Facts.h"
#include "Host.h"
#include "Report.h"

#include <algorithm>
#include <memory>

namespace info {

namespace {

// Track user data cannot be enumerated through IQTTrack: FindUserData is the
// only operation, and it yields the first non-empty item of a given type.
// The host therefore asks for these common types, in this order, and lists
// the ones it finds.
const char* const kTrackUserDataTypes[] = {
    "name",
    "\xA9nam",
    "\xA9"
    "cmt",
    "\xA9"
    "cpy",
    "\xA9"
    "day",
    "\xA9"
    "des",
    "\xA9inf",
    "\xA9swr",
    "\xA9too",
    "\xA9"
    "enc",
    "\xA9"
    "ART",
    "\xA9"
    "aut",
    "\xA9req",
    "kind",
    "hnti",
    "hinf",
    "tagc",
    "ptv ",
    "AllF",
    "SelO",
};

QT::FourCC FourCCOf(const char* s) {
    QT::FourCC code = 0;
    for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(s[i]);
    return code;
}

// An item, with the texts the library decoded from it.
UserDataFact UserDataOf(QT::FourCC type, const QT::BinaryData& data, std::vector<UserDataText> texts) {
    UserDataFact item;
    item.type = type;
    item.data = data;
    item.texts = std::move(texts);
    item.single = item.texts.size() == 1 && item.texts[0].type == FourCCString(type);
    return item;
}

std::vector<UserDataFact> MovieUserData(QT::IQTMovie& movie, const QT::MetadataItemList* decoded) {
    std::vector<UserDataFact> items;
    std::vector<std::vector<UserDataText>> texts;
    if (decoded) texts = UserDataTexts(*decoded);
    const uint32_t count = movie.GetUserDataCount();
    for (uint32_t i = 0; i < count; ++i) {
        QT::FourCC type = 0;
        QT::BinaryData data;
        movie.GetUserData(i, data, type);
        items.push_back(UserDataOf(type, data, i < texts.size() ? std::move(texts[i]) : std::vector<UserDataText>()));
    }
    return items;
}

std::vector<UserDataFact> TrackUserData(QT::IQTTrack& track, uint32_t index, const QT::MetadataItemList* decoded) {
    std::vector<UserDataFact> items;
    const std::string prefix = "moov/trak[" + std::to_string(index) + "]/udta/";
    std::vector<std::vector<UserDataText>> texts;
    if (decoded) texts = UserDataTexts(*decoded);
    for (const char* name : kTrackUserDataTypes) {
        const QT::FourCC type = FourCCOf(name);
        QT::BinaryData data;
        if (!track.FindUserData(type, data)) continue;
        const int32_t at = decoded ? FirstUserDataIndexOfType(*decoded, prefix, type) : -1;
        const bool found = at >= 0 && static_cast<size_t>(at) < texts.size();
        items.push_back(UserDataOf(type, data, found ? texts[static_cast<size_t>(at)] : std::vector<UserDataText>()));
    }
    return items;
}

}  // namespace

MovieFacts BuildMovieFacts(QT::IQTMovie& movie, const Options& options, Out& out) {
    MovieFacts facts;
    facts.timeScale = movie.GetTimeScale();
    facts.duration = movie.GetDuration();
    facts.posterTime = movie.GetPosterTime();
    facts.trackCount = movie.GetTrackCount();
    facts.moovSize = movie.GetMoovSize();
    movie.GetBounds(facts.bounds);
    facts.described = BuildMovieDescription(movie);
    facts.userData = MovieUserData(movie, facts.described ? &facts.described->metadata : nullptr);
    QT::QTMovieInfoRef info{QT::QTMovieRef(&movie)};
    facts.fragments = BuildFragmentFacts(info.get(), out);
    if (options.summary) facts.summary = SummaryBlockHex(true, &movie);
    facts.structure = BuildMovieStructureFacts(movie, out.path, out);
    return facts;
}

TrackFacts BuildTrackFacts(QT::IQTTrack& track, uint32_t index, uint32_t movieTimeScale, const Options& options,
                           Out& out) {
    TrackFacts facts;
    facts.index = index;
    facts.movieTimeScale = movieTimeScale;
    facts.mediaType = track.GetTrackMediaType();
    facts.enabled = track.IsTrackEnabled();
    track.GetTrackBounds(facts.bounds);
    facts.duration = track.GetTrackDuration();
    facts.mediaTimeScale = track.GetMediaTimeScale();
    facts.mediaDuration = track.GetTrackDurationInMediaTimeScale();
    facts.editDuration = track.GetEditDuration();
    facts.editSampleCount = track.GetEditSampleCount();
    facts.editListSimple = track.IsEditListSimple();
    facts.edited = track.IsTrackEdited();
    facts.sampleDescriptionCount = track.GetSampleDescriptionCount();
    facts.selfContained = track.IsSelfContained();
    facts.dataReferenceType = track.GetDataReferenceType();
    facts.matrixIdentity = track.IsMatrixIdentity();
    facts.hasSdtpAndCtts = track.HasSdtpAndCtts();
    facts.earlierDisplayTimesAllowed = track.HasEarlierDisplayTimesAllowed();
    const KeptTrackFacts* replayed = out.replay ? out.replay->Replayed(index) : nullptr;
    const QT::QTTrackFactsRef described = TrackFactsOf(track);
    facts.described = BuildTrackDescription(described.get(), replayed);
    if (KeptTrackFacts* kept = out.keep ? out.keep->Recorded(index) : nullptr; kept && facts.described) {
        kept->statisticsResult = facts.described->statisticsResult;
        kept->statistics = facts.described->statistics;
    }
    facts.userData = TrackUserData(track, index, facts.described ? &facts.described->metadata : nullptr);
    const QT::QTTrackInfoRef info = TrackInfoOf(track);
    facts.identity = BuildIdentityFacts(info.get());
    facts.structure = BuildTrackStructureFacts(track);
    if (facts.mediaType == QT::kVideoMediaType) {
        facts.video = BuildVideoFacts(track, index, options, out);
    } else if (facts.mediaType == QT::kAudioMediaType) {
        facts.audio = BuildAudioFacts(track, index, options, out);
    } else if (facts.mediaType == QT::kTimecodeMediaType) {
        facts.timecode = BuildTimecodeFacts(track, index, out);
    }
    if (options.samples) facts.samples = BuildSampleFacts(info.get(), index, out);
    // A cut file shows in the lists the track was asked for; what they do
    // not cover is checked over the whole sample table: every track but
    // video, whose frame list was checked in full unless fragment samples
    // outside the file were left out of it. (A second list as long as the
    // frame list is not made for nothing: it would double the memory.)
    if ((facts.mediaType != QT::kVideoMediaType || out.fragmentsRead) && !replayed)
        CheckSamplesPastTheEnd(info.get(), index, out);
    return facts;
}

namespace {

// A red-black tree's node beside its value: three links and the colour.
constexpr uint64_t kMapNodeBytes = 32;

// The bytes of a track's long lists, those that grow with its samples.
uint64_t LongListBytes(const TrackFacts& t) {
    uint64_t bytes = 0;
    if (t.samples)
        bytes += t.samples->samples.capacity() * sizeof(QT::SampleInfo) + t.samples->times.capacity() * sizeof(int64_t);
    if (t.video) {
        if (t.video->frames) bytes += t.video->frames->capacity() * sizeof(QT::VideoFrameInfo);
        bytes += t.video->frameMap.size() * (sizeof(QT::VideoFrameMap::value_type) + kMapNodeBytes);
        bytes += t.video->dependencies.capacity() * sizeof(QT::VideoFrameDependency);
    }
    if (t.audio && t.audio->runs)
        bytes += t.audio->runs->runs.size() * (sizeof(QT::AudioChunkMap::value_type) + kMapNodeBytes);
    return bytes;
}

}  // namespace

void KeptFacts::Keep(TrackFacts& ioFacts) {
    const uint64_t need = LongListBytes(ioFacts);
    if (need > bound - std::min(bound, bytes)) return;
    bytes += need;
    auto kept = std::make_unique<KeptTrack>();
    kept->facts = std::move(ioFacts);
    if (kept->facts.video && kept->facts.video->frames) {
        kept->frames = TakeKeptFrameList();
        kept->facts.video->frames = &kept->frames;
    }
    const uint32_t index = kept->facts.index;
    if (whole.size() <= index) whole.resize(index + 1);
    whole[index] = std::move(kept);
}

void WriteMovie(QT::IQTMovie& movie, const Options& options, Out& out, ReportPage* inPage) {
    const Options factsOptions = inPage ? ReportPage::FactsOptions(options) : options;
    // The second making of a large output renders the first one's facts.
    std::optional<MovieFacts> built;
    if (!out.replay || !out.replay->movie) built = BuildMovieFacts(movie, factsOptions, out);
    const MovieFacts& facts = built ? *built : *out.replay->movie;
    out.fragmentsRead = facts.fragments && facts.fragments->fragmentCount > 0;
    RenderMovieJson(facts, options, out.json);
    RenderMovieText(facts, options, out.path, out.text);
    if (inPage) inPage->Movie(facts);
    out.json.Key("tracks");
    out.json.BeginArray();
    for (uint32_t i = 0; i < facts.trackCount; ++i) {
        if (const TrackFacts* kept = out.replay ? out.replay->Whole(i) : nullptr) {
            RenderTrackJson(*kept, options, out.json);
            RenderTrackText(*kept, options, out.text);
            continue;
        }
        QT::QTTrackRef track = movie.GetTrack(i);
        TrackFacts trackFacts = BuildTrackFacts(*track, i, facts.timeScale, factsOptions, out);
        RenderTrackJson(trackFacts, options, out.json);
        RenderTrackText(trackFacts, options, out.text);
        if (inPage) inPage->Track(trackFacts);
        if (out.keep) out.keep->Keep(trackFacts);
    }
    out.json.EndArray();
    if (out.keep && built) out.keep->movie = std::move(*built);
}

}  // namespace info
