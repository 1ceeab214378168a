// SPDX-License-Identifier: Apache-2.0
// The facts that come from the library's extension interfaces, IQTMovieInfo
// and IQTTrackInfo. Each object is asked with QueryInterface; when it does
// not answer, the fact is empty and the writers leave its members out.
#include "Facts.h"

#include "IQTTrackCut.h"
#include "IQTTrackSampleTimes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace info {

namespace {

// Seconds since 1904-01-01 00:00:00 UTC (the QuickTime epoch) as ISO 8601,
// "2026-12-23T10:00:00Z". Nullopt for 0 (unset) and for times past the year
// 9999, which ISO 8601's four-digit year cannot hold.
std::optional<std::string> IsoTime(uint64_t inSeconds) {
    if (inSeconds == 0) return std::nullopt;
    constexpr uint64_t kLastSecond = 253402300799ull + 2082844800ull;  // 9999-12-31T23:59:59Z
    if (inSeconds > kLastSecond) return std::nullopt;
    const uint64_t days = inSeconds / 86400, secs = inSeconds % 86400;
    // Civil date from days since 1904-01-01 (a day count since 0000-03-01
    // taken apart in 400-year eras, Howard Hinnant's algorithm).
    const int64_t z = static_cast<int64_t>(days) + 695361;  // 1904-01-01 is day 695361 after 0000-03-01
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs / 60 % 60),
                  static_cast<unsigned long long>(secs % 60));
    return std::string(text);
}

}  // namespace

QT::QTTrackInfoRef TrackInfoOf(QT::IQTTrack& track) { return QT::QTTrackInfoRef(QT::QTTrackRef(&track)); }

std::optional<QT::FragmentInfo> BuildFragmentFacts(QT::IQTMovieInfo* info, Out& out) {
    if (!info) return std::nullopt;
    QT::FragmentInfo fragments;
    if (info->GetFragmentInfo(fragments) < 0) return std::nullopt;
    out.fragmentsRead = fragments.fragmentCount > 0;
    if (fragments.fragmented && fragments.fragmentCount == 0) {
        out.warnings.Add("the movie announces fragments (mvex) but none was read: only the moov's samples are indexed");
    }
    if (fragments.limitReached) {
        out.warnings.Add("the walk over the movie fragments stopped at the limit of " +
                         std::to_string(QT::kMaxFragmentBytes) + " bytes of moof atoms, after " +
                         std::to_string(fragments.fragmentCount) + " fragments (" +
                         std::to_string(fragments.fragmentBytes) +
                         " bytes of moof): the samples of any later fragment are not indexed");
    } else if (fragments.damaged) {
        out.warnings.Add("the movie fragments end at a damaged or cut atom after " +
                         std::to_string(fragments.fragmentCount) +
                         " fragments: the samples of any later fragment are not indexed");
    }
    return fragments;
}

std::optional<IdentityFacts> BuildIdentityFacts(QT::IQTTrackInfo* info) {
    if (!info) return std::nullopt;
    IdentityFacts facts;
    if (info->GetTrackIdentity(facts.id) < 0) return std::nullopt;
    QT::UniString name;
    if (info->GetHandlerName(name) >= 0) facts.handlerName = Kiln::ToUTF8(name);
    facts.creationTime = IsoTime(facts.id.creationTime);
    facts.modificationTime = IsoTime(facts.id.modificationTime);
    if (facts.id.isoLanguage[0]) facts.language = std::string(facts.id.isoLanguage, strnlen(facts.id.isoLanguage, 3));
    return facts;
}

std::optional<QT::ExtensionAtomList> BuildExtensionFacts(QT::IQTTrackInfo* info, int32_t inDescription) {
    if (!info) return std::nullopt;
    QT::ExtensionAtomList atoms;
    if (info->GetExtensionAtoms(inDescription, atoms) < 0) return std::nullopt;
    return atoms;
}

std::optional<SampleFacts> BuildSampleFacts(QT::IQTTrackInfo* info, uint32_t index, Out& out) {
    if (!info) return std::nullopt;
    SampleFacts facts;
    // The table and its times from one walk where the track answers it.
    if (QT::QTTrackSampleTimesRef both(info->GetReference()); both) {
        facts.result = both->GetSampleTableAndTimes(facts.samples, facts.times, facts.timesResult);
    } else {
        facts.result = info->GetSampleTable(facts.samples);
        facts.timesResult = info->GetPresentationTimes(facts.times);
    }
    if (facts.timesResult < 0 || facts.times.size() != facts.samples.size())
        facts.times.assign(facts.samples.size(), QT::kNotPresented);
    PastTheEnd pastEnd = out.PastEnd();
    for (size_t i = 0; i < facts.samples.size(); ++i) pastEnd.Check(i, facts.samples[i].offset, facts.samples[i].size);
    pastEnd.Report(out.warnings, "samples", index, facts.samples.size());
    return facts;
}

// The library says whether the file was cut inside the track's data, the
// same for every view (the lists of a cut track end where its frames
// without table entries of their own leave the file).
void CheckSamplesPastTheEnd(QT::IQTTrackInfo* info, uint32_t index, Out& out) {
    if (!info || !out.fileSizeKnown || out.warnings.HasPastTheEnd(index)) return;
    QT::QTTrackCutRef cutRef(info->GetReference());
    QT::TrackCut cut;
    if (!cutRef || cutRef->GetTrackCut(cut) != QT::kSuccess || !cut.cut) return;
    // The samples listed: a track whose walks end at the cut counts those
    // before it, and the ones outside follow them.
    const uint64_t listed = std::max(info->GetSampleCount(), cut.firstSampleOutside + cut.samplesOutside);
    out.warnings.AddPastTheEnd(
        index, std::to_string(cut.samplesOutside) + " of " + std::to_string(listed) + " samples of track " +
                   std::to_string(index) + " lie past the end of the file (" + std::to_string(cut.fileLength) +
                   " bytes), from number " + std::to_string(cut.firstSampleOutside) + ": the file was cut");
}

}  // namespace info
