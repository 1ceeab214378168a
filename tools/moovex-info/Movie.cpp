// SPDX-License-Identifier: Apache-2.0
// The movie object and the general fields of every track: what a host asks
// of IQTMovie and of the media-independent part of IQTTrack. The media
// sections are asked only of tracks of their own type, so the host never
// violates a media-type contract itself.
#include "Host.h"
#include "UserDataText.h"

#include <cstdio>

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

void WriteRect(JsonWriter& json, const QT::QTRect& r) { json.IntArray({r.left, r.top, r.right, r.bottom}); }

std::string RectText(const QT::QTRect& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%d, %d, %d, %d)", r.left, r.top, r.right, r.bottom);
    return buf;
}

// "2.000 s"; a duration in a time scale of 0 has no length in seconds.
std::string SecondsText(uint64_t duration, int64_t timeScale) {
    if (timeScale <= 0) return "? s";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(duration) / static_cast<double>(timeScale));
    return buf;
}

// "1 track", "3 tracks".
std::string Count(uint64_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

struct UserDataItem {
    QT::FourCC type;
    QT::BinaryData data;
};

// The items as JSON, and a line each in the text: its type, its text when it
// holds text, its size, and with --user-data its bytes.
void WriteUserData(const std::vector<UserDataItem>& items, const Options& options, Out& out) {
    JsonWriter& json = out.json;
    json.BeginArray();
    for (const UserDataItem& item : items) {
        const std::vector<UserDataText> texts = DecodeUserDataText(item.type, item.data.Data(), item.data.Size());
        json.BeginObject();
        json.Key("type");
        json.String(FourCCString(item.type));
        json.Key("size");
        json.UInt(item.data.Size());
        const bool single = texts.size() == 1 && texts[0].type == FourCCString(item.type);
        if (single) {
            json.Key("text");
            json.String(texts[0].text);
            if (!texts[0].language.empty()) {
                json.Key("language");
                json.String(texts[0].language);
            }
        } else if (!texts.empty()) {
            json.Key("metadata");
            json.BeginArray();
            for (const UserDataText& t : texts) {
                json.BeginObject();
                json.Key("type");
                json.String(t.type);
                json.Key("text");
                json.String(t.text);
                json.EndObject();
            }
            json.EndArray();
        }
        if (options.userData) {
            json.Key("data");
            json.String(HexString(item.data.Data(), item.data.Size()));
        }
        json.EndObject();

        if (!out.text.Active()) continue;
        std::string line = "user data: " + FourCCString(item.type);
        if (single) {
            line += " \"" + texts[0].text + "\"";
            if (!texts[0].language.empty()) line += " (" + texts[0].language + ")";
        }
        line += ", " + Count(item.data.Size(), "byte");
        if (options.userData) line += ": " + HexString(item.data.Data(), item.data.Size());
        out.text.Line(line);
        if (!single) {
            for (const UserDataText& t : texts) out.text.Line("  " + t.type + " \"" + t.text + "\"");
        }
    }
    json.EndArray();
}

std::vector<UserDataItem> MovieUserData(QT::IQTMovie& movie) {
    std::vector<UserDataItem> items;
    const uint32_t count = movie.GetUserDataCount();
    for (uint32_t i = 0; i < count; ++i) {
        UserDataItem item{0, {}};
        movie.GetUserData(i, item.data, item.type);
        items.push_back(item);
    }
    return items;
}

std::vector<UserDataItem> TrackUserData(QT::IQTTrack& track) {
    std::vector<UserDataItem> items;
    for (const char* type : kTrackUserDataTypes) {
        UserDataItem item{FourCCOf(type), {}};
        if (track.FindUserData(item.type, item.data)) items.push_back(item);
    }
    return items;
}

// "one edit", "edit list", or "not edited": the shape of the edit list as
// far as the interface tells it.
const char* EditShapeText(QT::IQTTrack& track) {
    if (!track.IsTrackEdited()) return "not edited";
    return track.IsEditListSimple() ? "simple edit" : "complex edit list";
}

void WriteMediaSection(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out) {
    auto section = [&out](const char* name, auto&& writeMembers) {
        out.json.Key(name);
        out.json.BeginObject();
        writeMembers();
        out.json.EndObject();
    };
    const QT::FourCC type = track.GetTrackMediaType();
    if (type == QT::kVideoMediaType) {
        section("video", [&] { WriteVideoSection(track, index, options, out); });
    } else if (type == QT::kAudioMediaType) {
        section("audio", [&] { WriteAudioSection(track, index, options, out); });
    } else if (type == QT::kTimecodeMediaType) {
        section("timecode", [&] { WriteTimecodeSection(track, index, options, out); });
    }
}

// One track's object and its lines: a heading line, then the section's.
void WriteTrack(QT::IQTTrack& track, uint32_t index, uint32_t movieTimeScale, const Options& options, Out& out) {
    const QT::FourCC type = track.GetTrackMediaType();
    const bool enabled = track.IsTrackEnabled();
    QT::QTRect bounds;
    track.GetTrackBounds(bounds);
    const uint32_t duration = track.GetTrackDuration();
    const int32_t mediaTimeScale = track.GetMediaTimeScale();
    const uint64_t mediaDuration = track.GetTrackDurationInMediaTimeScale();
    const uint64_t editDuration = track.GetEditDuration();
    const uint32_t editSampleCount = track.GetEditSampleCount();
    const std::vector<UserDataItem> userData = TrackUserData(track);

    out.text.Line("track " + std::to_string(index) + ": " + FourCCString(type) + (enabled ? "" : " (disabled)") + ", " +
                  SecondsText(editDuration, movieTimeScale) + " presented of " +
                  SecondsText(mediaDuration, mediaTimeScale) + " media at " + std::to_string(mediaTimeScale) + "/s, " +
                  Count(editSampleCount, "sample") + ", " + EditShapeText(track));
    out.text.Indent();

    JsonWriter& json = out.json;
    json.BeginObject();
    json.Key("index");
    json.UInt(index);
    json.Key("mediaType");
    json.String(FourCCString(type));
    json.Key("enabled");
    json.Bool(enabled);
    json.Key("bounds");
    WriteRect(json, bounds);
    json.Key("duration");
    json.UInt(duration);
    json.Key("mediaTimeScale");
    json.Int(mediaTimeScale);
    json.Key("durationInMediaTimeScale");
    json.UInt(mediaDuration);
    json.Key("editDuration");
    json.UInt(editDuration);
    json.Key("editSampleCount");
    json.UInt(editSampleCount);
    json.Key("editListSimple");
    json.Bool(track.IsEditListSimple());
    json.Key("edited");
    json.Bool(track.IsTrackEdited());
    json.Key("sampleDescriptionCount");
    json.UInt(track.GetSampleDescriptionCount());
    json.Key("selfContained");
    json.Bool(track.IsSelfContained());
    json.Key("dataReferenceType");
    json.String(FourCCString(track.GetDataReferenceType()));
    json.Key("matrixIdentity");
    json.Bool(track.IsMatrixIdentity());
    json.Key("hasSdtpAndCtts");
    json.Bool(track.HasSdtpAndCtts());
    json.Key("earlierDisplayTimesAllowed");
    json.Bool(track.HasEarlierDisplayTimesAllowed());
    json.Key("userData");
    WriteUserData(userData, options, out);
    WriteTrackIdentity(track, out);
    WriteMediaSection(track, index, options, out);
    if (options.samples) WriteSamples(track, index, out);
    // A cut file shows in the lists the track was asked for; what they do
    // not cover is checked over the whole sample table: every track but
    // video, whose frame list was checked in full unless fragment samples
    // outside the file were left out of it. (A second list as long as the
    // frame list is not made for nothing: it would double the memory.)
    if (type != QT::kVideoMediaType || out.fragmentsRead) CheckSamplesPastTheEnd(track, index, out);
    json.EndObject();
    out.text.Outdent();
}

}  // namespace

void WriteMovie(QT::IQTMovie& movie, const Options& options, Out& out) {
    const uint32_t timeScale = movie.GetTimeScale();
    const uint32_t duration = movie.GetDuration();
    const uint32_t trackCount = movie.GetTrackCount();
    const uint64_t moovSize = movie.GetMoovSize();
    QT::QTRect bounds;
    movie.GetBounds(bounds);
    const std::vector<UserDataItem> userData = MovieUserData(movie);

    out.text.Line(out.path + ": " + SecondsText(duration, timeScale) + " (" + std::to_string(duration) + " at " +
                  std::to_string(timeScale) + "/s), " + Count(trackCount, "track") + ", bounds " + RectText(bounds) +
                  ", moov " + std::to_string(moovSize) + " bytes");
    out.text.Indent();

    JsonWriter& json = out.json;
    json.Key("timeScale");
    json.UInt(timeScale);
    json.Key("duration");
    json.UInt(duration);
    json.Key("posterTime");
    json.UInt(movie.GetPosterTime());
    json.Key("moovSize");
    json.UInt(moovSize);
    json.Key("bounds");
    WriteRect(json, bounds);
    json.Key("userData");
    WriteUserData(userData, options, out);
    WriteMovieExtensions(movie, out);
    if (options.summary) {
        const std::string summary = SummaryBlockHex(true, &movie);
        json.Key("summary");
        json.String(summary);
        out.text.Line("summary block: " + summary);
    }

    json.Key("tracks");
    json.BeginArray();
    for (uint32_t i = 0; i < trackCount; ++i) {
        QT::QTTrackRef track = movie.GetTrack(i);
        WriteTrack(*track, i, timeScale, options, out);
    }
    json.EndArray();
    out.text.Outdent();
}

}  // namespace info
