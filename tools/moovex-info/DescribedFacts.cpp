// SPDX-License-Identifier: Apache-2.0
// The facts of IQTMovieFacts and IQTTrackFacts: the library decodes, the
// tool asks once and keeps the answers for the writers.
#include "Facts.h"

namespace info {

// Returns nullopt when the movie does not offer the facts interface. Otherwise each optional
// member is set only if its own getter succeeds, so one failed getter leaves the others intact.
std::optional<MovieDescriptionFacts> BuildMovieDescription(QT::IQTMovie& movie) {
    const QT::QTMovieFactsRef facts{QT::QTMovieRef(&movie)};
    if (!facts) return std::nullopt;
    MovieDescriptionFacts d;
    QT::MovieFacts header;
    if (facts->GetMovieFacts(header) == QT::kSuccess) d.header = header;
    facts->GetMetadata(d.metadata);
    std::string text, model;
    if (facts->GetTitle(text) == QT::kSuccess) d.title = text;
    // One call fills both strings, and either may come back empty; an empty one stays unset rather
    // than becoming an empty fact.
    if (facts->GetMakeModel(text, model) == QT::kSuccess) {
        if (!text.empty()) d.make = text;
        if (!model.empty()) d.model = model;
    }
    if (facts->GetCreationDate(text) == QT::kSuccess) d.creationDate = text;
    QT::GeoLocation place;
    if (facts->GetLocation(place) == QT::kSuccess) d.location = place;
    return d;
}

QT::QTTrackFactsRef TrackFactsOf(QT::IQTTrack& track) { return QT::QTTrackFactsRef(QT::QTTrackRef(&track)); }

// With inKept, the statistics and their result code are copied from an earlier making of the
// output instead of asking GetStatistics again; metadata and geometry are asked for each time.
std::optional<TrackDescriptionFacts> BuildTrackDescription(QT::IQTTrackFacts* facts, const KeptTrackFacts* inKept) {
    if (!facts) return std::nullopt;
    TrackDescriptionFacts d;
    facts->GetMetadata(d.metadata);
    QT::TrackGeometry geometry;
    if (facts->GetGeometry(geometry) == QT::kSuccess) d.geometry = geometry;
    if (inKept) {
        d.statisticsResult = inKept->statisticsResult;
        d.statistics = inKept->statistics;
    } else {
        d.statisticsResult = facts->GetStatistics(d.statistics);
    }
    return d;
}

std::optional<QT::CodecParameters> BuildCodecFacts(QT::IQTTrackFacts* facts, int32_t inDescription) {
    if (!facts) return std::nullopt;
    QT::CodecParameters parameters;
    if (facts->GetCodecParameters(inDescription, parameters) != QT::kSuccess) return std::nullopt;
    return parameters;
}

namespace {

UserDataText TextOf(const QT::MetadataItem& item) {
    UserDataText t;
    t.type = item.key;
    t.text = item.text;
    // A language string wins over the Macintosh code, which is used only with data type 0: code 11
    // and no string gives "mac 11".
    if (!item.language.empty()) t.language = item.language;
    else if (item.macLanguage >= 0 && item.dataType == 0) t.language = "mac " + std::to_string(item.macLanguage);
    return t;
}

bool HoldsText(const QT::MetadataItem& item) {
    return item.kind == QT::MetadataKind::kText ||
           (item.kind == QT::MetadataKind::kLocation && item.location.name.empty() && !item.text.empty());
}

}  // namespace

// The outer index is the item's userDataIndex, so MovieUserData can pair entry i with user data
// item i. Texts at indexes 0 and 3 give four entries, 1 and 2 empty. Items after the last one with
// text have no entry, so callers must check the size.
std::vector<std::vector<UserDataText>> UserDataTexts(const QT::MetadataItemList& items) {
    std::vector<std::vector<UserDataText>> texts;
    for (const QT::MetadataItem& item : items) {
        if (item.userDataIndex < 0 || !HoldsText(item)) continue;
        const size_t at = static_cast<size_t>(item.userDataIndex);
        if (texts.size() <= at) texts.resize(at + 1);
        texts[at].push_back(TextOf(item));
    }
    return texts;
}

// Returns -1 when nothing matches. inPathPrefix must end in '/', as the type is appended directly.
int32_t FirstUserDataIndexOfType(const QT::MetadataItemList& items, const std::string& inPathPrefix,
                                 QT::FourCC inType) {
    const std::string path = inPathPrefix + FourCCString(inType);
    // The first udta item of the type whose payload is not empty: the one
    // FindUserData hands out.
    for (const QT::MetadataItem& item : items) {
        if (item.userDataIndex < 0 || item.path.compare(0, path.size(), path) != 0) continue;
        // The type must end the path or be followed by '/': "udta/name" and "udta/name/x" match,
        // "udta/names" does not.
        if (item.path.size() != path.size() && item.path[path.size()] != '/') continue;
        if (item.kind == QT::MetadataKind::kBinary && item.size == 0) continue;
        return item.userDataIndex;
    }
    return -1;
}

}  // namespace info
