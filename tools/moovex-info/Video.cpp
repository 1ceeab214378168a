// The "video" section of a track: aperture dimensions, every sample
// description, the frame index (with --frames / --frame-map the frames
// themselves) and, with --dependencies, the frame dependencies.
#include "Info.h"

#include <cstdio>
#include <string>

namespace info {

namespace {

void WriteDimensions(JsonWriter& json, const char* key, bool found, float width, float height) {
    json.Key(key);
    if (!found) {
        json.Null();
        return;
    }
    json.BeginArray();
    json.Double(width);
    json.Double(height);
    json.EndArray();
}

void WritePairOrNull(JsonWriter& json, const char* key, bool found, uint32_t first, uint32_t second) {
    json.Key(key);
    if (found) json.IntArray({first, second});
    else json.Null();
}

// Descriptions are listed up to the count stsd declares, ending at the first
// index the library finds no description for (a count that overruns the
// atom would otherwise list billions of empty entries).
void WriteDescriptions(QT::IQTTrack& track, JsonWriter& json) {
    json.Key("descriptions");
    json.BeginArray();
    const uint32_t count = track.GetSampleDescriptionCount();
    for (uint32_t k = 0; k < count && k <= INT32_MAX; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        uint32_t temporal = 0, spatial = 0;
        const bool quality = track.GetVideoQuality(i, temporal, spatial) == QT::kSuccess;
        const QT::FourCC format = track.GetVideoDataFormat(i);
        if (!quality && format == 0) break;

        json.BeginObject();
        json.Key("dataFormat");
        json.String(FourCCString(format));
        json.Key("width");
        json.Int(track.GetVideoWidth(i));
        json.Key("height");
        json.Int(track.GetVideoHeight(i));
        json.Key("depth");
        json.UInt(track.GetVideoDepth(i));
        QT::UniString name;
        json.Key("compressorName");
        if (track.GetCompressorName(i, name) == QT::kSuccess) json.String(Kiln::ToUTF8(name));
        else json.Null();
        WritePairOrNull(json, "quality", quality, temporal, spatial);

        uint32_t c[8] = {};
        json.Key("cleanAperture");
        if (track.GetCleanAperture(i, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]) == QT::kSuccess)
            json.IntArray({c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]});
        else json.Null();
        uint32_t h = 0, v = 0;
        const bool aspect = track.GetPixelAspectRatio(i, h, v) == QT::kSuccess;
        WritePairOrNull(json, "pixelAspectRatio", aspect, h, v);
        uint32_t fieldCount = 0, ordering = 0;
        const bool fields = track.GetFieldHandling(i, fieldCount, ordering) == QT::kSuccess;
        WritePairOrNull(json, "fieldHandling", fields, fieldCount, ordering);
        json.EndObject();
    }
    json.EndArray();
}

void WriteFrameMembers(JsonWriter& json, const QT::VideoFrameInfo& frame) {
    json.Key("offset");
    json.UInt(frame.offset);
    json.Key("size");
    json.UInt(frame.size);
    json.Key("duration");
    json.UInt(frame.duration);
    json.Key("key");
    json.Bool(frame.isKeyFrame);
}

void WriteDependencies(QT::IQTTrack& track, JsonWriter& json) {
    QT::VideoFrameDependencyList dependencies;
    const int32_t result = track.GetVideoFrameDependencies(dependencies);
    json.Key("dependencies");
    json.String(ResultCodeName(result));
    json.Key("dependencyList");
    if (result != QT::kSuccess) {
        json.Null();
        return;
    }
    json.BeginArray();
    for (const QT::VideoFrameDependency& d : dependencies)
        json.IntArray({d.decodeDelta, d.referenceDelta1, d.referenceDelta2, d.sampleFlags});
    json.EndArray();
}

std::string TextSummary(QT::IQTTrack& track, int32_t indexResult, const QT::VideoFrameList& frames) {
    std::string line = "video: " + FourCCString(track.GetVideoDataFormat(0)) + " " +
                       std::to_string(track.GetVideoWidth(0)) + "x" + std::to_string(track.GetVideoHeight(0));
    if (indexResult != QT::kSuccess) return line + ", frame index: " + ResultCodeName(indexResult);
    uint64_t keys = 0, duration = 0;
    for (const QT::VideoFrameInfo& f : frames) {
        keys += f.isKeyFrame;
        duration += f.duration;
    }
    line += ", " + std::to_string(frames.size()) + " frames (" + std::to_string(keys) + " key)";
    const int32_t scale = track.GetMediaTimeScale();
    if (duration > 0 && scale > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.3f fps",
                      static_cast<double>(frames.size()) * scale / static_cast<double>(duration));
        line += rate;
    }
    return line;
}

}  // namespace

void WriteVideoSection(QT::IQTTrack& track, const Options& options, JsonWriter& json, TextLines& text) {
    float w = 0, h = 0;
    bool found = track.GetCleanApertureDimensions(w, h);
    WriteDimensions(json, "cleanApertureDimensions", found, w, h);
    found = track.GetProductionApertureDimensions(w, h);
    WriteDimensions(json, "productionApertureDimensions", found, w, h);
    found = track.GetEncodedPixelsDimensions(w, h);
    WriteDimensions(json, "encodedPixelsDimensions", found, w, h);
    WriteDescriptions(track, json);

    QT::VideoFrameMap unusedMap;
    QT::VideoFrameList frames;
    const int32_t indexResult = track.GetVideoFrameIndex(false, options.wholeMedia, unusedMap, frames);
    json.Key("frameIndex");
    json.String(ResultCodeName(indexResult));
    if (options.frames) {
        json.Key("frames");
        json.BeginArray();
        for (const QT::VideoFrameInfo& frame : frames) {
            json.BeginObject();
            WriteFrameMembers(json, frame);
            json.EndObject();
        }
        json.EndArray();
    }
    if (options.frameMap) {
        QT::VideoFrameMap map;
        QT::VideoFrameList unusedList;
        track.GetVideoFrameIndex(true, options.wholeMedia, map, unusedList);
        json.Key("frameMap");
        json.BeginArray();
        for (const auto& [time, frame] : map) {
            json.BeginObject();
            json.Key("time");
            json.UInt(time);
            WriteFrameMembers(json, frame);
            json.EndObject();
        }
        json.EndArray();
    }
    if (options.dependencies) WriteDependencies(track, json);

    text.push_back(TextSummary(track, indexResult, frames));
}

}  // namespace info
