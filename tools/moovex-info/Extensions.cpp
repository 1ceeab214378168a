// SPDX-License-Identifier: Apache-2.0
// What moovex-info shows from the library's extension interfaces,
// IQTMovieInfo and IQTTrackInfo. Each object is asked with QueryInterface;
// when it does not answer, the members are left out, so the JSON of a
// library without the extensions is that of the specified interfaces.
#include "IQTMovieInfo.h"
#include "IQTTrackInfo.h"
#include "Info.h"

#include <cstdio>
#include <optional>

namespace info {

namespace {

// Seconds since 1904-01-01 00:00:00 UTC (the QuickTime epoch) as ISO 8601,
// "2026-12-23T10:00:00Z". Nullopt for 0 (unset) and for times past the year
// 9999, which ISO 8601's four-digit year cannot hold.
std::optional<std::string> IsoTime(uint64_t inSeconds) {
    if (inSeconds == 0) return std::nullopt;
    // The first term counts from 1970 and the second moves it to 1904: 66 years with 17 leap days
    // are 24107 days, or 2082844800 seconds.
    constexpr uint64_t kLastSecond = 253402300799ull + 2082844800ull;  // 9999-12-31T23:59:59Z
    if (inSeconds > kLastSecond) return std::nullopt;
    const uint64_t days = inSeconds / 86400, secs = inSeconds % 86400;
    // Civil date from days since 1904-01-01 (a day count since 0000-03-01
    // taken apart in 400-year eras, Howard Hinnant's algorithm).
    const int64_t z = static_cast<int64_t>(days) + 695361;  // 1904-01-01 is day 695361 after 0000-03-01
    // The count z is never negative here, so plain division finds the era without rounding down by
    // hand.
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    // Years start on 1 March, which puts the leap day last. For inSeconds below 86400, z is
    // 695361: era 4, doe 110973, yoe 303, doy 306, mp 10, which gives day 1, month 1.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 303 + 1600 + 1 = 1904.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<unsigned long long>(secs / 3600), static_cast<unsigned long long>(secs / 60 % 60),
                  static_cast<unsigned long long>(secs % 60));
    return std::string(text);
}

// Writes the key in both cases, so a missing value shows as null and the set of members stays the
// same.
void OptionalString(JsonWriter& json, const char* key, const std::optional<std::string>& value) {
    json.Key(key);
    if (value) json.String(*value);
    else json.Null();
}

// "avcC"; "wave/esds" for a child of the description's wave atom.
std::string ExtensionName(const QT::ExtensionAtom& atom) {
    const std::string type = FourCCString(atom.type);
    return atom.container ? FourCCString(atom.container) + "/" + type : type;
}

QT::QTTrackInfoRef TrackInfo(QT::IQTTrack& track) { return QT::QTTrackInfoRef(QT::QTTrackRef(&track)); }

// {"offset": 48, "size": 3341, "dts": 0, "cts": 1024, "duration": 512,
//  "key": true, "description": 0, "pts": 0}, written into a buffer.
size_t SampleJson(char* p, const QT::SampleInfo& s, int64_t pts) {
    // Nothing here checks a bound or adds a terminating zero: the caller's buffer must hold up to
    // 94 characters of fixed text plus seven numbers, and the returned length marks the end.
    char* start = p;
    auto put = [&p](const char* text) {
        while (*text) *p++ = *text++;
    };
    auto signedNumber = [&p](int64_t v) {
        if (v < 0) {
            *p++ = '-';
            // Negating after the cast keeps the smallest int64_t defined, whose magnitude does not
            // fit the signed type; -5 becomes 5 by unsigned wraparound.
            p = AppendDecimal(p, 0 - static_cast<uint64_t>(v));
        } else {
            p = AppendDecimal(p, static_cast<uint64_t>(v));
        }
    };
    put("{\"offset\": ");
    p = AppendDecimal(p, s.offset);
    put(", \"size\": ");
    p = AppendDecimal(p, s.size);
    put(", \"dts\": ");
    signedNumber(s.decodeTime);
    put(", \"cts\": ");
    signedNumber(s.compositionTime);
    put(", \"duration\": ");
    p = AppendDecimal(p, s.duration);
    put(s.isSync ? ", \"key\": true" : ", \"key\": false");
    put(", \"description\": ");
    p = AppendDecimal(p, s.descriptionIndex);
    put(", \"pts\": ");
    // The marker value must be tested before formatting, or it would appear as an ordinary time.
    if (pts == QT::kNotPresented) put("null");
    else signedNumber(pts);
    *p++ = '}';
    return static_cast<size_t>(p - start);
}

}  // namespace

// The overloads on movies and tracks only obtain the extension interface and pass its raw pointer
// on; a null pointer is handled by the overload that receives it.
void WriteMovieExtensions(QT::IQTMovie& movie, Out& out) {
    QT::QTMovieInfoRef info{QT::QTMovieRef(&movie)};
    WriteMovieExtensions(info.get(), out);
}

// The temporary reference lives until the end of the full expression, so the pointer from get()
// stays valid for the whole call.
void WriteTrackIdentity(QT::IQTTrack& track, Out& out) { WriteTrackIdentity(TrackInfo(track).get(), out); }

void WriteDescriptionExtensions(QT::IQTTrack& track, int32_t inIndex, const Options& options, Out& out) {
    WriteDescriptionExtensions(TrackInfo(track).get(), inIndex, options, out);
}

void WriteSamples(QT::IQTTrack& track, uint32_t index, Out& out) { WriteSamples(TrackInfo(track).get(), index, out); }

void CheckSamplesPastTheEnd(QT::IQTTrack& track, uint32_t index, Out& out) {
    CheckSamplesPastTheEnd(TrackInfo(track).get(), index, out);
}

void WriteMovieExtensions(QT::IQTMovieInfo* info, Out& out) {
    if (!info) return;
    QT::FragmentInfo fragments;
    // A negative result returns before the first key, so a failed query leaves no partial members
    // behind.
    if (info->GetFragmentInfo(fragments) < 0) return;
    out.json.Key("fragmented");
    out.json.Bool(fragments.fragmented);
    out.json.Key("fragmentCount");
    out.json.UInt(fragments.fragmentCount);
    // Set from the count and not from the flag: a movie that announces fragments but yields none
    // leaves this false.
    out.fragmentsRead = fragments.fragmentCount > 0;
    if (fragments.fragmented) {
        out.text.Line("fragmented: " + std::to_string(fragments.fragmentCount) +
                      (fragments.fragmentCount == 1 ? " fragment" : " fragments") + " read" +
                      (fragments.damaged ? ", the last one damaged" : ""));
    }
    if (fragments.fragmented && fragments.fragmentCount == 0) {
        out.warnings.Add("the movie announces fragments (mvex) but none was read: only the moov's samples are indexed");
    }
    // Tested apart from the fragmented flag, so damage gives a warning even when the text line
    // above was not written.
    if (fragments.damaged) {
        out.warnings.Add("the movie fragments end at a damaged or cut atom after " +
                         std::to_string(fragments.fragmentCount) +
                         " fragments: the samples of any later fragment are not indexed");
    }
}

void WriteTrackIdentity(QT::IQTTrackInfo* info, Out& out) {
    if (!info) return;
    QT::TrackIdentity id;
    if (info->GetTrackIdentity(id) < 0) return;
    QT::UniString name;
    // A failure here costs only the name, which becomes null; the rest of the identity is still
    // written.
    const bool named = info->GetHandlerName(name) >= 0;
    const std::optional<std::string> created = IsoTime(id.creationTime);
    const std::optional<std::string> modified = IsoTime(id.modificationTime);
    // The code may fill its array without a terminating zero, hence the limit of 3 characters; a
    // zero first byte means there is no code.
    const std::optional<std::string> language =
        id.isoLanguage[0] ? std::optional<std::string>(std::string(id.isoLanguage, strnlen(id.isoLanguage, 3)))
                          : std::nullopt;

    JsonWriter& json = out.json;
    json.Key("trackId");
    json.UInt(id.trackId);
    json.Key("alternateGroup");
    json.Int(id.alternateGroup);
    json.Key("layer");
    json.Int(id.layer);
    json.Key("volume");
    // The volume is fixed point with 8 fraction bits: 256 is written as 1.0 and 128 as 0.5.
    json.Double(id.volume / 256.0);
    OptionalString(json, "creationTime", created);
    OptionalString(json, "modificationTime", modified);
    OptionalString(json, "language", language);
    json.Key("macLanguage");
    if (id.macLanguage >= 0) json.Int(id.macLanguage);
    else json.Null();
    json.Key("handlerType");
    json.String(FourCCString(id.handlerType));
    // JSON keeps a name that was read but is empty apart from one that could not be read: ""
    // against null. The text line leaves out both.
    OptionalString(json, "handlerName", named ? std::optional<std::string>(Kiln::ToUTF8(name)) : std::nullopt);

    std::string line = "identity: track ID " + std::to_string(id.trackId) + ", handler " + FourCCString(id.handlerType);
    if (named && !name.empty()) line += " \"" + Kiln::ToUTF8(name) + "\"";
    // The text shows one language and prefers the ISO code, while the JSON carries both.
    if (language) line += ", language " + *language;
    else if (id.macLanguage >= 0) line += ", Macintosh language " + std::to_string(id.macLanguage);
    if (id.alternateGroup) line += ", alternate group " + std::to_string(id.alternateGroup);
    if (created) line += ", created " + *created;
    out.text.Line(line);
}

void WriteDescriptionExtensions(QT::IQTTrackInfo* info, int32_t inIndex, const Options& options, Out& out) {
    if (!info) return;
    QT::ExtensionAtomList atoms;
    // A failed query leaves out the key altogether, whereas a description without extension atoms
    // gets an empty array and no text line.
    if (info->GetExtensionAtoms(inIndex, atoms) < 0) return;
    JsonWriter& json = out.json;
    json.Key("extensions");
    json.BeginArray();
    std::string line;
    for (const QT::ExtensionAtom& atom : atoms) {
        json.BeginObject();
        json.Key("type");
        json.String(FourCCString(atom.type));
        if (atom.container) {
            json.Key("container");
            json.String(FourCCString(atom.container));
        }
        json.Key("size");
        json.UInt(atom.size);
        if (options.extensions) {
            json.Key("data");
            json.String(HexString(atom.data, atom.size));
        }
        json.EndObject();
        // Gathers the one-line summary while the JSON is written, for example "avcC (45 bytes),
        // wave/esds (39 bytes)".
        line += (line.empty() ? "" : ", ") + ExtensionName(atom) + " (" + std::to_string(atom.size) + " bytes)";
    }
    json.EndArray();
    if (!line.empty()) out.text.Line("  extensions: " + line);
    // Asking Active() first avoids building hex strings for text that is not wanted. The second
    // pass puts the dumps below the summary line.
    if (options.extensions && out.text.Active()) {
        for (const QT::ExtensionAtom& atom : atoms)
            out.text.Line("  " + ExtensionName(atom) + ": " + HexString(atom.data, atom.size));
    }
}

void WriteSamples(QT::IQTTrackInfo* info, uint32_t index, Out& out) {
    if (!info) return;
    QT::SampleInfoList samples;
    // The result is reported but does not end the method: whatever samples the call delivered are
    // still listed and checked.
    const int32_t result = info->GetSampleTable(samples);
    QT::PresentationTimeList times;
    const int32_t timesResult = info->GetPresentationTimes(times);
    // Keeps times the same length as samples, since both are read with the same index below. After
    // a failure or a length mismatch every time becomes the marker, shown as null in JSON and "-"
    // in text.
    if (timesResult < 0 || times.size() != samples.size()) times.assign(samples.size(), QT::kNotPresented);

    out.json.Key("sampleTable");
    out.json.String(ResultCodeName(result));
    out.json.Key("presentationTimes");
    out.json.String(ResultCodeName(timesResult));
    out.json.Key("samples");
    out.json.BeginArray();
    out.json.RawItems(samples.size(), [&](size_t i, char* buffer) { return SampleJson(buffer, samples[i], times[i]); });
    out.json.EndArray();

    // Each sample's byte range is checked, then one Report covers the track.
    // CheckSamplesPastTheEnd skips a track index that already has such a warning.
    PastTheEnd pastEnd = out.PastEnd();
    for (size_t i = 0; i < samples.size(); ++i) pastEnd.Check(i, samples[i].offset, samples[i].size);
    pastEnd.Report(out.warnings, "samples", index, samples.size());

    out.text.Line(std::string("samples: ") + ResultCodeName(result) + ", " + std::to_string(samples.size()) +
                  ", presentation times: " + ResultCodeName(timesResult));
    // The JSON and the warnings are complete by now, so returning here only saves formatting the
    // table.
    if (!out.text.Active() || samples.empty()) return;
    out.text.Line("    sample         offset       size          dts          cts          pts  duration  desc");
    for (size_t i = 0; i < samples.size(); ++i) {
        const QT::SampleInfo& s = samples[i];
        char pts[24] = "-";
        if (times[i] != QT::kNotPresented) std::snprintf(pts, sizeof pts, "%lld", static_cast<long long>(times[i]));
        char row[200];
        // Even with every number at its longest a row takes about 160 characters, so it is not cut
        // at 200 and n is its true length.
        const int n = std::snprintf(row, sizeof row, "%10zu %14llu %10u %12lld %12lld %12s %9u %5u  %s", i,
                                    static_cast<unsigned long long>(s.offset), s.size,
                                    static_cast<long long>(s.decodeTime), static_cast<long long>(s.compositionTime),
                                    pts, s.duration, s.descriptionIndex, s.isSync ? "key" : "");
        // A row that is not a key sample ends in the two spaces before the empty last column; they
        // are trimmed by length, which RawLine receives.
        size_t length = static_cast<size_t>(n);
        while (length > 0 && row[length - 1] == ' ') --length;
        out.text.RawLine(row, length);
    }
}

void CheckSamplesPastTheEnd(QT::IQTTrackInfo* info, uint32_t index, Out& out) {
    // Without a known file size there is no end to compare with, and a track already warned about
    // must not be reported twice.
    if (!info || !out.fileSizeKnown || out.warnings.HasPastTheEnd(index)) return;
    // Working on runs keeps the check short: 1000 samples in one run take one CheckRun call
    // instead of 1000 Check calls.
    QT::SampleRunList runs;
    info->GetSampleRuns(runs);  // the runs before a gap in the tables are there too
    PastTheEnd pastEnd = out.PastEnd();
    for (const QT::SampleRun& run : runs)
        pastEnd.CheckRun(run.firstSample, run.offset, run.sampleSize, run.sampleCount);
    // The total comes from the track and not from the runs, which may stop at a gap and add up to
    // fewer samples.
    pastEnd.Report(out.warnings, "samples", index, info->GetSampleCount());
}

}  // namespace info
