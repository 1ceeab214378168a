// SPDX-License-Identifier: Apache-2.0
// The "video" section of a track: aperture dimensions, every sample
// description, the frame index (with --frames / --frame-map the frames
// themselves) and, with --dependencies, the frame dependencies.
#include "Info.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace info {

namespace {

// Writes one video track's section to JSON and text in the same pass. WriteVideoSection asks the
// track for its apertures and its frame list, and that one list feeds the summary line, the
// past-the-end check and the optional frame rows. The frame map and the dependencies are fetched
// by their own writers, only when asked for. A JSON key is written before the value is known to
// exist, so a missing answer must still be followed by null.
void WriteDimensions(Out& out, const char* key, bool found, float width, float height) {
    out.json.Key(key);
    if (!found) return out.json.Null();
    out.json.BeginArray();
    out.json.Double(width);
    out.json.Double(height);
    out.json.EndArray();
}

// A pair the library did not report becomes null, which a script can tell from a reported pair of
// zeros.
void WritePairOrNull(JsonWriter& json, const char* key, bool found, uint32_t first, uint32_t second) {
    json.Key(key);
    if (found) json.IntArray({first, second});
    else json.Null();
}

// The result begins with a comma so that the caller can append several in a row; dimensions not
// found add nothing. %g drops needless zeros, so 1920 by 1080 prints as 1920x1080.
std::string DimensionsText(const char* name, bool found, float width, float height) {
    if (!found) return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, ", %s %gx%g", name, static_cast<double>(width), static_cast<double>(height));
    return buf;
}

// Descriptions are listed up to the count stsd declares, ending at the first
// index the library finds no description for (a count that overruns the
// atom would otherwise list billions of empty entries).
void WriteDescriptions(QT::IQTTrack& track, const Options& options, Out& out) {
    JsonWriter& json = out.json;
    json.Key("descriptions");
    json.BeginArray();
    const uint32_t count = track.GetSampleDescriptionCount();
    // The library takes a signed index, so the INT32_MAX bound keeps the cast below from turning
    // negative when the declared count is larger.
    for (uint32_t k = 0; k < count && k <= INT32_MAX; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        uint32_t temporal = 0, spatial = 0;
        const bool quality = track.GetVideoQuality(i, temporal, spatial) == QT::kSuccess;
        const QT::FourCC format = track.GetVideoDataFormat(i);
        // Both answers must be missing to end the list: a description with format 0 whose quality
        // can be read is still written.
        if (!quality && format == 0) break;
        const int32_t width = track.GetVideoWidth(i);
        const int32_t height = track.GetVideoHeight(i);
        const uint32_t depth = track.GetVideoDepth(i);
        QT::UniString name;
        const bool named = track.GetCompressorName(i, name) == QT::kSuccess;
        const std::string compressor = named ? Kiln::ToUTF8(name) : std::string();
        uint32_t c[8] = {};
        const bool aperture = track.GetCleanAperture(i, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]) == QT::kSuccess;
        uint32_t h = 0, v = 0;
        const bool aspect = track.GetPixelAspectRatio(i, h, v) == QT::kSuccess;
        uint32_t fieldCount = 0, ordering = 0;
        const bool fields = track.GetFieldHandling(i, fieldCount, ordering) == QT::kSuccess;

        json.BeginObject();
        json.Key("dataFormat");
        json.String(FourCCString(format));
        json.Key("width");
        json.Int(width);
        json.Key("height");
        json.Int(height);
        json.Key("depth");
        json.UInt(depth);
        json.Key("compressorName");
        // A name that was found but is empty stays an empty string in JSON, while a name not found
        // is null; the text line leaves out both.
        if (named) json.String(compressor);
        else json.Null();
        WritePairOrNull(json, "quality", quality, temporal, spatial);
        json.Key("cleanAperture");
        if (aperture) json.IntArray(std::begin(c), std::end(c));
        else json.Null();
        WritePairOrNull(json, "pixelAspectRatio", aspect, h, v);
        WritePairOrNull(json, "fieldHandling", fields, fieldCount, ordering);

        std::string line = "description " + std::to_string(k) + ": " + FourCCString(format) + " " +
                           std::to_string(width) + "x" + std::to_string(height) + ", depth " + std::to_string(depth);
        if (!compressor.empty()) line += ", compressor \"" + compressor + "\"";
        if (quality) line += ", quality " + std::to_string(temporal) + "/" + std::to_string(spatial);
        if (aspect) line += ", pixel aspect " + std::to_string(h) + ":" + std::to_string(v);
        if (fields) line += ", " + std::to_string(fieldCount) + (fieldCount == 1 ? " field" : " fields");
        // JSON carries all eight values in the library's order; the text shows only the first
        // four, as two fractions.
        if (aperture) {
            line += ", clean aperture " + std::to_string(c[0]) + "/" + std::to_string(c[1]) + "x" +
                    std::to_string(c[2]) + "/" + std::to_string(c[3]);
        }
        out.text.Line(line);
        // This has to run before EndObject, while the JSON writer is still inside this
        // description's object.
        WriteDescriptionExtensions(track, i, options, out);  // its lines below the description's
        json.EndObject();
    }
    json.EndArray();
}

// {"offset": 48, "size": 3341, "duration": 512, "key": true}, with "time"
// first for a map entry. Written by hand into a buffer: a frame list may
// hold millions of these.
size_t FrameJson(char* p, const QT::VideoFrameInfo& frame, const uint64_t* time) {
    // No buffer size is passed in, so the caller must provide room for the longest entry: 60
    // characters of fixed text with a time, plus up to 20 digits each for time and offset and 10
    // each for size and duration, 120 in all. A new field raises that number.
    char* start = p;
    // length is the label's character count without the closing zero, so a changed label needs a
    // changed number: the quoted word offset with its colon and space is 10.
    auto field = [&p](const char* name, size_t length, uint64_t value) {
        p = AppendDecimal(std::copy(name, name + length, p), value);
    };
    *p++ = '{';
    if (time) {
        field("\"time\": ", 8, *time);
        field(", \"offset\": ", 12, frame.offset);
    } else {
        field("\"offset\": ", 10, frame.offset);
    }
    field(", \"size\": ", 10, frame.size);
    field(", \"duration\": ", 14, frame.duration);
    static const char kTrue[] = ", \"key\": true}";
    static const char kFalse[] = ", \"key\": false}";
    // sizeof counts the array's closing zero, hence the - 1. The entry is delimited by the
    // returned length, not by a zero.
    p = frame.isKeyFrame ? std::copy(kTrue, kTrue + sizeof kTrue - 1, p)
                         : std::copy(kFalse, kFalse + sizeof kFalse - 1, p);
    return static_cast<size_t>(p - start);
}

// Lays out one row under the headings printed by WriteFrameList and WriteFrameMap, so the widths
// here and the spacing there must change together. A null time leaves out the time column.
void FrameRow(TextOut& text, uint64_t number, const QT::VideoFrameInfo& frame, const uint64_t* time) {
    // The longest row, with three 20-digit numbers, two of 10 digits, the spaces and the key mark,
    // is 89 characters, so n stays within the buffer.
    char row[160];
    int n;
    if (time) {
        n = std::snprintf(row, sizeof row, "%10llu %14llu %14llu %10u %9u  %s", static_cast<unsigned long long>(number),
                          static_cast<unsigned long long>(*time), static_cast<unsigned long long>(frame.offset),
                          frame.size, frame.duration, frame.isKeyFrame ? "key" : "");
    } else {
        n = std::snprintf(row, sizeof row, "%10llu %14llu %10u %9u  %s", static_cast<unsigned long long>(number),
                          static_cast<unsigned long long>(frame.offset), frame.size, frame.duration,
                          frame.isKeyFrame ? "key" : "");
    }
    while (n > 0 && row[n - 1] == ' ') --n;
    // A frame that is no key frame leaves two spaces at the end of its row; they were trimmed by
    // lowering n, so the length must be passed along.
    text.RawLine(row, static_cast<size_t>(n));
}

void WriteFrameList(const QT::VideoFrameList& frames, Out& out) {
    out.json.Key("frames");
    out.json.BeginArray();
    out.json.RawItems(frames.size(), [&](size_t i, char* buffer) { return FrameJson(buffer, frames[i], nullptr); });
    out.json.EndArray();
    // Without this test every frame would be formatted just for RawLine to drop it.
    if (!out.text.Active()) return;
    out.text.Line("frames (decoding order):");
    out.text.Line("     frame         offset       size  duration");
    uint64_t number = 0;
    for (const QT::VideoFrameInfo& frame : frames) FrameRow(out.text, number++, frame, nullptr);
}

void WriteFrameMap(QT::IQTTrack& track, const Options& options, Out& out) {
    QT::VideoFrameMap map;
    QT::VideoFrameList unusedList;
    const int32_t result = track.GetVideoFrameIndex(true, options.wholeMedia, map, unusedList);
    out.json.Key("frameMap");
    out.json.BeginArray();
    // The lambda steps this iterator and ignores the index it is given, so it relies on RawItems
    // asking for each entry once and in order.
    auto entry = map.begin();
    out.json.RawItems(map.size(), [&](size_t, char* buffer) {
        const uint64_t at = entry->first;
        const size_t length = FrameJson(buffer, entry->second, &at);
        ++entry;
        return length;
    });
    out.json.EndArray();
    if (!out.text.Active()) return;
    out.text.Line(std::string("frame map (presentation order): ") + ResultCodeName(result));
    out.text.Line("     frame           time         offset       size  duration");
    uint64_t number = 0;
    for (const auto& [time, frame] : map) {
        const uint64_t at = time;
        FrameRow(out.text, number++, frame, &at);
    }
}

// On failure JSON gets the result's name and a null list; success without entries gives an empty
// array instead.
void WriteDependencies(QT::IQTTrack& track, Out& out) {
    QT::VideoFrameDependencyList dependencies;
    const int32_t result = track.GetVideoFrameDependencies(dependencies);
    out.json.Key("dependencies");
    out.json.String(ResultCodeName(result));
    out.json.Key("dependencyList");
    out.text.Line(std::string("dependencies: ") + ResultCodeName(result));
    if (result != QT::kSuccess) return out.json.Null();
    out.json.BeginArray();
    for (const QT::VideoFrameDependency& d : dependencies)
        out.json.IntArray({d.decodeDelta, d.referenceDelta1, d.referenceDelta2, d.sampleFlags});
    out.json.EndArray();
    if (!out.text.Active()) return;
    out.text.Line("  position  decode-delta  reference-1  reference-2  flags");
    uint64_t position = 0;
    for (const QT::VideoFrameDependency& d : dependencies) {
        char row[120];
        const int n =
            std::snprintf(row, sizeof row, "%10llu %13d %12d %12d  0x%02x", static_cast<unsigned long long>(position++),
                          static_cast<int>(d.decodeDelta), static_cast<int>(d.referenceDelta1),
                          static_cast<int>(d.referenceDelta2), static_cast<unsigned>(d.sampleFlags));
        out.text.RawLine(row, static_cast<size_t>(n));
    }
}

std::string TextSummary(QT::IQTTrack& track, int32_t indexResult, const QT::VideoFrameList& frames) {
    std::string line = "video:";
    // A track without descriptions is not asked about description 0: that
    // would be a contract violation of the host's own making.
    if (track.GetSampleDescriptionCount() > 0) {
        line += " " + FourCCString(track.GetVideoDataFormat(0)) + " " + std::to_string(track.GetVideoWidth(0)) + "x" +
                std::to_string(track.GetVideoHeight(0)) + ",";
    } else {
        line += " no sample description,";
    }
    // After a failed index no frame count or rate is given, only the reason.
    if (indexResult != QT::kSuccess) return line + " frame index: " + ResultCodeName(indexResult);
    uint64_t keys = 0, duration = 0;
    for (const QT::VideoFrameInfo& f : frames) {
        keys += f.isKeyFrame;
        duration += f.duration;
    }
    line += " " + std::to_string(frames.size()) + " frames (" + std::to_string(keys) + " key)";
    const int32_t scale = track.GetMediaTimeScale();
    // The rate is an average over the listed frames: 100 frames of 512 units at a time scale of
    // 12800 give 100 * 12800 / 51200 = 25.000 fps. It is left out when the total duration or the
    // scale would make it meaningless.
    if (duration > 0 && scale > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.3f fps",
                      static_cast<double>(frames.size()) * scale / static_cast<double>(duration));
        line += rate;
    }
    return line;
}

}  // namespace

// Expects the JSON writer to be inside an open object, since it writes keys and leaves closing to
// the caller. The aperture texts are gathered first because they end the summary line, which needs
// the frame index and heads the section.
void WriteVideoSection(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out) {
    float w = 0, h = 0;
    std::string apertures;
    bool found = track.GetCleanApertureDimensions(w, h);
    WriteDimensions(out, "cleanApertureDimensions", found, w, h);
    apertures += DimensionsText("clean aperture", found, w, h);
    found = track.GetProductionApertureDimensions(w, h);
    WriteDimensions(out, "productionApertureDimensions", found, w, h);
    apertures += DimensionsText("production aperture", found, w, h);
    found = track.GetEncodedPixelsDimensions(w, h);
    WriteDimensions(out, "encodedPixelsDimensions", found, w, h);
    apertures += DimensionsText("encoded pixels", found, w, h);

    // The list's memory is kept for the next track (and for the second
    // making of a large output): the library refills a list in place, so a
    // list of millions of frames is not faulted in anew each time.
    static thread_local QT::VideoFrameList tFrames;
    // Each thread has its own list, so files examined at the same time do not share frames and
    // need no lock.
    QT::VideoFrameList& frames = tFrames;
    frames.clear();  // the library appends to the list it is given
    QT::VideoFrameMap unusedMap;
    const int32_t indexResult = track.GetVideoFrameIndex(false, options.wholeMedia, unusedMap, frames);
    out.text.Line(TextSummary(track, indexResult, frames) + apertures);
    WriteDescriptions(track, options, out);

    PastTheEnd pastEnd = out.PastEnd();
    uint64_t number = 0;
    // The check covers the whole list even when --frames is off, and counts from 0 like the rows
    // of the frame list.
    for (const QT::VideoFrameInfo& frame : frames) pastEnd.Check(number++, frame.offset, frame.size);
    pastEnd.Report(out.warnings, "frames", index, frames.size());

    out.json.Key("frameIndex");
    out.json.String(ResultCodeName(indexResult));
    if (options.frames) WriteFrameList(frames, out);
    // This must stay after the last use of frames, which it empties. Swapping with a temporary
    // gives the memory back, where clear alone would keep it.
    if (options.frameMap) QT::VideoFrameList().swap(frames);  // one list at a time: the map is next
    if (options.frameMap) WriteFrameMap(track, options, out);
    if (options.dependencies) WriteDependencies(track, out);
}

}  // namespace info
