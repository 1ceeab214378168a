// SPDX-License-Identifier: Apache-2.0
// The writers of the facts interfaces' facts: metadata, the movie header as
// dates, geometry, codec parameters and statistics, as JSON (documented in
// docs/moovex-info.md) and as lines for a person.
#include "Facts.h"

#include <cmath>
#include <cstdio>

namespace info {

namespace {

// The same names serve WriteMetadata's "kind" member and ValueText's fallback, so changing one
// changes both the JSON and the printed lines. The switch has no default label, which lets a
// compiler warn when the enumeration gains a kind that is not named here.
const char* KindName(QT::MetadataKind inKind) {
    switch (inKind) {
        case QT::MetadataKind::kText: return "text";
        case QT::MetadataKind::kInteger: return "integer";
        case QT::MetadataKind::kFloat: return "float";
        case QT::MetadataKind::kPair: return "pair";
        case QT::MetadataKind::kJpeg: return "jpeg";
        case QT::MetadataKind::kPng: return "png";
        case QT::MetadataKind::kBmp: return "bmp";
        case QT::MetadataKind::kBinary: return "bytes";
        case QT::MetadataKind::kLocation: return "location";
        case QT::MetadataKind::kXmp: return "xmp";
    }
    // Reached for a value that matches no case. It is reported like kBinary, and it keeps the
    // function from running off its end without a result.
    return "bytes";
}

// Decides whether an item gets the "text" and "encoding" members. A text or XMP item has them even
// when its text is empty; a location has them just when it carries a string beside its
// coordinates.
bool HasText(const QT::MetadataItem& item) {
    return item.kind == QT::MetadataKind::kText || item.kind == QT::MetadataKind::kXmp ||
           (item.kind == QT::MetadataKind::kLocation && !item.text.empty());
}

// The key is written either way, so a reader can tell a missing value (null) from one that is
// present but empty (""). TextOrNull, in contrast, makes null of an empty string.
void OptionalText(JsonWriter& json, const char* key, const std::optional<std::string>& value) {
    json.Key(key);
    if (value) json.String(*value);
    else json.Null();
}

// A value, or null where the library says it is not known (-1, or 0).
void IntOrNull(JsonWriter& json, const char* key, int64_t value, int64_t unknown = -1) {
    // The key goes out before the test, so the member is present in both cases. The number lambda
    // in RenderCodecJson leaves out the whole member instead.
    json.Key(key);
    if (value == unknown) json.Null();
    else json.Int(value);
}

// For strings where empty stands for not known: "" becomes null, and the member itself stays.
void TextOrNull(JsonWriter& json, const char* key, const std::string& value) {
    json.Key(key);
    if (value.empty()) json.Null();
    else json.String(value);
}

// Serves both a metadata item's own location and the movie's single one, so the two objects have
// the same shape. The altitude follows hasAltitude and not its value: a place at 0 m is written as
// 0, one without an altitude as null.
void WriteLocation(const QT::GeoLocation& place, JsonWriter& json) {
    json.BeginObject();
    json.Key("latitude");
    json.Double(place.latitude);
    json.Key("longitude");
    json.Double(place.longitude);
    json.Key("altitude");
    if (place.hasAltitude) json.Double(place.altitude);
    else json.Null();
    // These members come as a group. With a name, a role of -1 and no body, the object gets the
    // name, "role" as null and "body" as "". A role of 0 is a real role and is enough to bring in
    // the group.
    if (!place.name.empty() || place.role >= 0 || !place.body.empty()) {
        json.Key("name");
        json.String(place.name);
        IntOrNull(json, "role", place.role);
        json.Key("body");
        json.String(place.body);
        json.Key("notes");
        json.String(place.notes);
    }
    json.EndObject();
}

// Writes the key as well as the array, so an object must be open in json; an empty list gives [].
// The items that MetadataLines passes over because they have a userDataIndex are listed here too.
void WriteMetadata(const QT::MetadataItemList& items, const Options& options, JsonWriter& json) {
    json.Key("metadata");
    json.BeginArray();
    for (const QT::MetadataItem& item : items) {
        json.BeginObject();
        json.Key("key");
        json.String(item.key);
        json.Key("path");
        json.String(item.path);
        json.Key("kind");
        json.String(KindName(item.kind));
        json.Key("size");
        json.UInt(item.size);
        if (HasText(item)) {
            json.Key("text");
            json.String(item.text);
            json.Key("encoding");
            json.String(item.encoding);
            // Written just when true, so a missing member means false.
            if (item.textReplaced) {
                json.Key("textReplaced");
                json.Bool(true);
            }
        }
        TextOrNull(json, "language", item.language);
        IntOrNull(json, "macLanguage", item.macLanguage);
        // A dataType of 0 is left out, except for an item whose path contains "/ilst/", where 0 is
        // written out like the other types.
        if (item.dataType != 0 || item.path.find("/ilst/") != std::string::npos) {
            json.Key("dataType");
            json.UInt(item.dataType);
        }
        // A pair keeps its first number in the same field as a plain integer. The pair 3 of 12
        // gives "integer": 3 here and "total": 12 below.
        if (item.kind == QT::MetadataKind::kInteger || item.kind == QT::MetadataKind::kPair) {
            json.Key("integer");
            json.Int(item.integer);
        }
        if (item.kind == QT::MetadataKind::kPair) {
            json.Key("total");
            json.Int(item.total);
        }
        if (item.kind == QT::MetadataKind::kFloat) {
            json.Key("number");
            json.Double(item.number);
        }
        if (item.kind == QT::MetadataKind::kLocation) {
            json.Key("location");
            WriteLocation(item.location, json);
        }
        // The bytes are written as hex just on request. The "size" member above is there without
        // the option, so a reader still learns how much data the item has.
        if (options.userData) {
            json.Key("data");
            json.String(HexString(item.data, item.size));
        }
        json.EndObject();
    }
    json.EndArray();
}

// The parameter is a reference to an array of exactly nine, so a bare pointer or an array of
// another length does not compile and the loop needs no count. The values go out flat, in the
// order they are stored.
void WriteMatrix(const double (&m)[9], JsonWriter& json) {
    json.BeginArray();
    for (double v : m) json.Double(v);
    json.EndArray();
}

}  // namespace

// Adds members to an object that the caller has opened and will close. Without facts no key is
// written at all; with facts, a part that could not be found has its key with null. A reader can
// thus tell "not examined" from "examined, not there".
void RenderMovieDescriptionJson(const std::optional<MovieDescriptionFacts>& facts, const Options& options,
                                JsonWriter& json) {
    if (!facts) return;
    json.Key("header");
    if (facts->header) {
        const QT::MovieFacts& h = *facts->header;
        json.BeginObject();
        TextOrNull(json, "creationTime", h.creationDate);
        TextOrNull(json, "modificationTime", h.modificationDate);
        json.Key("preferredRate");
        json.Double(h.preferredRate);
        json.Key("preferredVolume");
        json.Double(h.preferredVolume);
        json.Key("nextTrackId");
        json.UInt(h.nextTrackId);
        json.Key("durationSeconds");
        json.Double(h.durationSeconds);
        json.Key("matrix");
        WriteMatrix(h.matrix, json);
        json.EndObject();
    } else {
        json.Null();
    }
    OptionalText(json, "title", facts->title);
    OptionalText(json, "make", facts->make);
    OptionalText(json, "model", facts->model);
    OptionalText(json, "creationDate", facts->creationDate);
    // The movie's one chosen place. Items of kind kLocation in the metadata list carry their own
    // "location" object besides.
    json.Key("location");
    if (facts->location) WriteLocation(*facts->location, json);
    else json.Null();
    WriteMetadata(facts->metadata, options, json);
}

// Follows the same contract as the movie's renderer: an open object is needed, and no facts means
// no members. Missing geometry becomes null, while the statistics object is written whatever its
// result was.
void RenderTrackDescriptionJson(const std::optional<TrackDescriptionFacts>& facts, const Options& options,
                                JsonWriter& json) {
    if (!facts) return;
    WriteMetadata(facts->metadata, options, json);
    json.Key("geometry");
    if (facts->geometry) {
        const QT::TrackGeometry& g = *facts->geometry;
        json.BeginObject();
        json.Key("matrix");
        WriteMatrix(g.matrix, json);
        json.Key("rotation");
        json.Double(g.rotation);
        json.Key("mirrored");
        json.Bool(g.mirrored);
        json.Key("scaled");
        json.Bool(g.scaled);
        json.Key("trackWidth");
        json.Double(g.trackWidth);
        json.Key("trackHeight");
        json.Double(g.trackHeight);
        json.Key("codedWidth");
        json.Int(g.codedWidth);
        json.Key("codedHeight");
        json.Int(g.codedHeight);
        json.Key("cleanWidth");
        json.Double(g.cleanWidth);
        json.Key("cleanHeight");
        json.Double(g.cleanHeight);
        json.Key("pixelAspect");
        json.IntArray({g.pixelAspect[0], g.pixelAspect[1]});
        json.Key("displayWidth");
        json.Double(g.displayWidth);
        json.Key("displayHeight");
        json.Double(g.displayHeight);
        json.EndObject();
    } else {
        json.Null();
    }
    // The figures are written even when the track has no samples, where the text form prints no
    // rates line. "result" comes first so that zeros can be read together with the outcome that
    // produced them.
    const QT::TrackStatistics& s = facts->statistics;
    json.Key("statistics");
    json.BeginObject();
    json.Key("result");
    json.String(ResultCodeName(facts->statisticsResult));
    json.Key("sampleCount");
    json.UInt(s.sampleCount);
    json.Key("syncSampleCount");
    json.UInt(s.syncSampleCount);
    json.Key("totalBytes");
    json.UInt(s.totalBytes);
    json.Key("durationSeconds");
    json.Double(s.durationSeconds);
    json.Key("averageBitRate");
    json.Double(s.averageBitRate);
    json.Key("peakBitRate");
    json.Double(s.peakBitRate);
    json.Key("averageFrameRate");
    json.Double(s.averageFrameRate);
    json.Key("constantFrameRate");
    json.Bool(s.constantFrameRate);
    json.Key("minSampleDuration");
    json.UInt(s.minSampleDuration);
    json.Key("maxSampleDuration");
    json.UInt(s.maxSampleDuration);
    json.Key("maxGop");
    json.UInt(s.maxGop);
    json.Key("reordered");
    json.Bool(s.reordered);
    json.EndObject();
}

// The codec object holds only what the atoms give: a member the library
// does not know (-1, 0, "") is left out.
void RenderCodecJson(const std::optional<QT::CodecParameters>& facts, JsonWriter& json) {
    // Returns before the "codec" key is written, since a key without a value would break the JSON.
    if (!facts) return;
    const QT::CodecParameters& p = *facts;
    // These lambdas write into whichever object is open at the call. Key and value are skipped
    // together, so leaving out a member keeps the object well formed.
    auto text = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        json.Key(key);
        json.String(value);
    };
    // With the default, -1 is left out and 0 is a value: a profile of 0 is written. Fields for
    // which 0 means not known pass 0 as the last argument, as sampleRate does below. A new field
    // must be given the mark that its own type uses.
    auto number = [&](const char* key, int64_t value, int64_t unknown = -1) {
        if (value == unknown) return;
        json.Key(key);
        json.Int(value);
    };
    auto flag = [&](const char* key, bool value) {
        if (!value) return;
        json.Key(key);
        json.Bool(true);
    };
    json.Key("codec");
    json.BeginObject();
    text("codecString", p.codecString);
    text("codecName", p.codecName);
    // The code is tested before it is turned into a string, because text can leave out just an
    // empty string and not a code of zero.
    if (p.configuration) text("configuration", FourCCString(p.configuration));
    flag("damaged", p.damaged);
    number("profile", p.profile);
    text("profileName", p.profileName);
    number("level", p.level);
    text("levelName", p.levelName);
    number("tier", p.tier);
    text("chromaFormat", p.chromaFormatName);
    number("bitDepthLuma", p.bitDepthLuma);
    number("bitDepthChroma", p.bitDepthChroma);
    number("codedWidth", p.codedWidth);
    number("codedHeight", p.codedHeight);
    // Both halves are needed; with either one 0 there is no ratio to state, and the member is left
    // out.
    if (p.sarWidth && p.sarHeight) {
        json.Key("sampleAspectRatio");
        json.IntArray({p.sarWidth, p.sarHeight});
    }
    if (p.vuiFrameRate > 0) {
        json.Key("vuiFrameRate");
        json.Double(p.vuiFrameRate);
    }
    // From here to EndObject the lambdas fill the nested colour object, so a call moved past that
    // end would land in the codec object instead.
    if (p.colour.present) {
        json.Key("colour");
        json.BeginObject();
        json.Key("source");
        json.String(FourCCString(p.colour.source));
        number("primaries", p.colour.primaries);
        number("transfer", p.colour.transfer);
        number("matrix", p.colour.matrix);
        // A three-way value: negative is not known and leaves the member out, 0 is written as
        // false and 1 as true.
        if (p.colour.fullRange >= 0) {
            json.Key("fullRange");
            json.Bool(p.colour.fullRange == 1);
        }
        text("primariesName", p.colour.primariesName);
        text("transferName", p.colour.transferName);
        text("matrixName", p.colour.matrixName);
        // Just the profile's size is given; its bytes are not part of the output.
        if (p.colour.icc) {
            json.Key("iccSize");
            json.UInt(p.colour.iccSize);
        }
        json.EndObject();
    }
    if (p.masteringDisplay.present) {
        const QT::MasteringDisplay& m = p.masteringDisplay;
        json.Key("masteringDisplay");
        json.BeginObject();
        // Each name is paired with a pointer to the first of its two coordinates, so one loop
        // writes all the points as [x, y]. The pointers refer to m, which stays in place for the
        // whole block.
        const std::pair<const char*, const double*> points[] = {
            {"red", m.red}, {"green", m.green}, {"blue", m.blue}, {"whitePoint", m.whitePoint}};
        for (const auto& [name, xy] : points) {
            json.Key(name);
            json.BeginArray();
            json.Double(xy[0]);
            json.Double(xy[1]);
            json.EndArray();
        }
        json.Key("maxLuminance");
        json.Double(m.maxLuminance);
        json.Key("minLuminance");
        json.Double(m.minLuminance);
        json.EndObject();
    }
    // The array has no names inside, so its order is the contract: maximum content level first,
    // frame average second.
    if (p.contentLightLevel.present) {
        json.Key("contentLightLevel");
        json.IntArray({p.contentLightLevel.maxContentLightLevel, p.contentLightLevel.maxFrameAverageLightLevel});
    }
    number("objectTypeIndication", p.objectTypeIndication);
    number("audioObjectType", p.audioObjectType);
    flag("sbr", p.sbr);
    flag("ps", p.ps);
    number("channelConfiguration", p.channelConfiguration);
    number("sampleRate", p.sampleRate, 0);
    number("outputSampleRate", p.outputSampleRate, 0);
    number("channels", p.channels);
    number("outputChannels", p.outputChannels);
    flag("lfe", p.lfe);
    number("bitsPerSample", p.bitsPerSample);
    number("framesPerPacket", p.framesPerPacket, 0);
    number("preSkip", p.preSkip);
    number("channelMappingFamily", p.channelMappingFamily);
    // number takes a signed 64-bit value, hence the cast; a total of 0 is left out as not known.
    number("totalSamples", static_cast<int64_t>(p.totalSamples), 0);
    number("maxBitrate", p.maxBitrate, 0);
    number("avgBitrate", p.avgBitrate, 0);
    number("bufferSize", p.bufferSize, 0);
    json.EndObject();
}

// ------------------------------------------------------------------ Text

namespace {

// The format must take exactly one double. "%g" keeps six significant digits and drops trailing
// zeros: 90.0 gives "90" and 29.97003 gives "29.97". A result longer than the buffer is cut off,
// not written past its end.
std::string Number(double v, const char* format = "%g") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The value as it stands after "key = " in a metadata line. Kinds without a case of their own, XMP
// among them, show their name and size, for example "jpeg, 5120 bytes"; XMP text can be long and
// is left to the JSON.
std::string ValueText(const QT::MetadataItem& item) {
    switch (item.kind) {
        case QT::MetadataKind::kText: return "\"" + item.text + "\"";
        case QT::MetadataKind::kInteger: return std::to_string(item.integer);
        case QT::MetadataKind::kPair: return std::to_string(item.integer) + " of " + std::to_string(item.total);
        case QT::MetadataKind::kFloat: return Number(item.number);
        // The braces give s its own scope; without them the jump to default would cross its
        // initialization, which C++ does not allow.
        case QT::MetadataKind::kLocation: {
            // Coordinates need fixed decimals: the default "%g" would shorten 10.757933 to 10.7579
            // and move the place by metres.
            std::string s = Number(item.location.latitude, "%.6f") + ", " + Number(item.location.longitude, "%.6f");
            if (item.location.hasAltitude) s += ", " + Number(item.location.altitude) + " m";
            if (!item.location.name.empty()) s += " \"" + item.location.name + "\"";
            return s;
        }
        default: return std::string(KindName(item.kind)) + ", " + std::to_string(item.size) + " bytes";
    }
}

// The items that are not udta items (those have their "user data" lines).
void MetadataLines(const QT::MetadataItemList& items, TextOut& text) {
    for (const QT::MetadataItem& item : items) {
        if (item.userDataIndex >= 0) continue;
        std::string line = "metadata: " + item.key + " = " + ValueText(item);
        // A language string wins over the numeric Macintosh code. The number is shown just when
        // there is no string, the code is 0 or more and the item has no data type; code 0 is a
        // language too and is printed.
        if (!item.language.empty()) line += " (" + item.language + ")";
        else if (item.macLanguage >= 0 && item.dataType == 0)
            line += " (Macintosh language " + std::to_string(item.macLanguage) + ")";
        text.Line(line);
    }
}

// Decimal units: 2500000 gives "2.50 Mb/s" and 128000 gives "128.0 kb/s". The unit is chosen
// before rounding, so 999960 stays in the lower one and prints as "1000.0 kb/s".
std::string Rate(double bitsPerSecond) {
    if (bitsPerSecond >= 1e6) return Number(bitsPerSecond / 1e6, "%.2f") + " Mb/s";
    return Number(bitsPerSecond / 1e3, "%.1f") + " kb/s";
}

}  // namespace

// Where the JSON writes null for a missing part, the text has no line for it.
void RenderMovieDescriptionText(const std::optional<MovieDescriptionFacts>& facts, TextOut& text) {
    if (!facts) return;
    if (facts->header) {
        const QT::MovieFacts& h = *facts->header;
        // Each date brings its own leading space and trailing comma, so the line reads well with
        // both, one or neither: without dates it begins "header: rate 1, volume 1".
        std::string line = "header:";
        if (!h.creationDate.empty()) line += " created " + h.creationDate + ",";
        if (!h.modificationDate.empty()) line += " modified " + h.modificationDate + ",";
        line += " rate " + Number(h.preferredRate) + ", volume " + Number(h.preferredVolume) + ", next track ID " +
                std::to_string(h.nextTrackId);
        text.Line(line);
    }
    if (facts->title) text.Line("title: \"" + *facts->title + "\"");
    // One line serves both fields. The space is added just when both are present, so a make A and
    // a model B give "A B", and a model alone gives "B" with no gap before it.
    if (facts->make || facts->model)
        text.Line("made with: " + facts->make.value_or("") + (facts->make && facts->model ? " " : "") +
                  facts->model.value_or(""));
    if (facts->creationDate) text.Line("creation date: " + *facts->creationDate);
    if (facts->location) {
        std::string line = "location: " + Number(facts->location->latitude, "%.6f") + ", " +
                           Number(facts->location->longitude, "%.6f");
        if (facts->location->hasAltitude) line += ", " + Number(facts->location->altitude) + " m";
        text.Line(line);
    }
    MetadataLines(facts->metadata, text);
}

void RenderTrackDescriptionText(const std::optional<TrackDescriptionFacts>& facts, TextOut& text) {
    if (!facts) return;
    MetadataLines(facts->metadata, text);
    // An identity matrix is the ordinary case and gets no line, though the JSON still has its
    // geometry.
    if (facts->geometry && !facts->geometry->identity) {
        const QT::TrackGeometry& g = *facts->geometry;
        // The rotation is stated even when it is 0, so a track that is just scaled reads "rotated
        // 0 degrees clockwise, scaled".
        std::string line = "geometry: rotated " + Number(g.rotation) + " degrees clockwise";
        if (g.mirrored) line += ", mirrored";
        if (g.scaled) line += ", scaled";
        if (g.displayWidth > 0) line += ", shown " + Number(g.displayWidth) + "x" + Number(g.displayHeight);
        text.Line(line);
    }
    const QT::TrackStatistics& s = facts->statistics;
    // Without samples the rates would be meaningless zeros. This leaves the function, so a line
    // that should also appear for an empty track has to be added above it.
    if (s.sampleCount == 0) return;
    std::string line = "rates: " + Rate(s.averageBitRate) + " average";
    if (s.peakBitRate > 0) line += ", " + Rate(s.peakBitRate) + " in the fullest second";
    line += ", " + Number(s.averageFrameRate, "%.3f") + " samples/s" +
            (s.constantFrameRate ? " (constant)" : " (variable)");
    // A longest GOP of 1 means no picture depends on a run of others, so there is nothing to
    // report.
    if (s.maxGop > 1) line += ", longest GOP " + std::to_string(s.maxGop);
    if (s.reordered) line += ", reordered (B-frames)";
    // The figures before this are still printed; the note tells the reader that the table behind
    // them was not whole.
    if (!s.complete) line += ", sample table incomplete";
    text.Line(line);
}

void RenderCodecText(const std::optional<QT::CodecParameters>& facts, TextOut& text) {
    // A codec with neither string nor name gives no lines at all, so its colour, mastering and
    // light level lines go too. RenderCodecJson has no such test and still writes its object.
    if (!facts || (facts->codecString.empty() && facts->codecName.empty())) return;
    const QT::CodecParameters& p = *facts;
    // The codec string leads and the name follows in parentheses; when there is no string, the
    // name takes its place and is not repeated. The leading spaces set the line below the one it
    // belongs to.
    std::string line = "  codec: " + (p.codecString.empty() ? p.codecName : p.codecString);
    if (!p.codecString.empty() && !p.codecName.empty()) line += " (" + p.codecName + ")";
    if (!p.profileName.empty()) line += ", " + p.profileName;
    if (!p.levelName.empty()) line += " level " + p.levelName;
    if (!p.chromaFormatName.empty()) line += ", " + p.chromaFormatName;
    if (p.bitDepthLuma > 0) line += " " + std::to_string(p.bitDepthLuma) + "-bit";
    if (p.codedWidth > 0) line += ", coded " + std::to_string(p.codedWidth) + "x" + std::to_string(p.codedHeight);
    // 0 or more counts as known here, matching the -1 mark in the JSON. The decoded count is added
    // when it differs and is above 0: channels 1 and outputChannels 2 give "1 ch (2 out)", while
    // an outputChannels of -1 adds nothing.
    if (p.channels >= 0) {
        line += ", " + std::to_string(p.channels) + " ch";
        if (p.outputChannels != p.channels && p.outputChannels > 0)
            line += " (" + std::to_string(p.outputChannels) + " out)";
    }
    // For rates the mark for not known is 0. A sampleRate of 24000 with an outputSampleRate of
    // 48000 gives "24000 Hz (48000 out)"; equal rates are printed once.
    if (p.sampleRate) {
        line += ", " + std::to_string(p.sampleRate) + " Hz";
        if (p.outputSampleRate != p.sampleRate && p.outputSampleRate)
            line += " (" + std::to_string(p.outputSampleRate) + " out)";
    }
    if (p.sbr) line += ", SBR";
    if (p.ps) line += ", PS";
    // "stated" keeps this figure apart from the average in the "rates:" line, which comes from the
    // track's statistics.
    if (p.avgBitrate) line += ", " + Rate(p.avgBitrate) + " stated";
    if (p.damaged) line += ", configuration damaged";
    text.Line(line);
    if (p.colour.present) {
        std::string colour = "  colour: " + FourCCString(p.colour.source);
        // With an ICC profile its size takes the place of the three codes and the range.
        if (p.colour.icc) {
            colour += " ICC profile, " + std::to_string(p.colour.iccSize) + " bytes";
        } else {
            // A code without a name is shown as its number, so all three places stay filled: an
            // unnamed transfer 13 between two named values reads "name/13/name".
            auto name = [](const std::string& n, int32_t code) { return n.empty() ? std::to_string(code) : n; };
            colour += " " + name(p.colour.primariesName, p.colour.primaries) + "/" +
                      name(p.colour.transferName, p.colour.transfer) + "/" + name(p.colour.matrixName, p.colour.matrix);
            if (p.colour.fullRange >= 0) colour += p.colour.fullRange ? ", full range" : ", limited range";
        }
        text.Line(colour);
    }
    // Just the luminance range is printed, for example "0.005 to 1000 cd/m2"; the colour points
    // are in the JSON.
    if (p.masteringDisplay.present)
        text.Line("  mastering display: " + Number(p.masteringDisplay.minLuminance) + " to " +
                  Number(p.masteringDisplay.maxLuminance) + " cd/m2");
    if (p.contentLightLevel.present)
        text.Line("  content light level: max " + std::to_string(p.contentLightLevel.maxContentLightLevel) +
                  ", frame average " + std::to_string(p.contentLightLevel.maxFrameAverageLightLevel) + " cd/m2");
}

}  // namespace info
