// The "audio" object of a sound track: every sound sample description
// (rate, channels, width, sample layout, channel map) and, with
// --audio-runs, the runs of presented PCM samples that GetAudioChunkMap
// gives.
#include "Info.h"

#include <algorithm>

namespace info {

namespace {

// A hostile stsd may declare billions of descriptions; each lookup walks the
// list from its start, so the host stops asking after this many.
constexpr uint32_t kMaxDescriptions = 1024;

std::string Number(uint64_t value) { return std::to_string(value); }

void WriteDescription(QT::IQTTrack& track, int32_t index, JsonWriter& json, TextLines& text) {
    const uint32_t rate = track.GetAudioSampleRate(index);
    const int16_t channels = track.GetAudioChannelCount(index);
    const int16_t bits = track.GetAudioBitsPerSample(index);
    const QT::FourCC format = track.GetAudioFormat(index);
    const QT::FourCC dataFormat = track.GetAudioDataFormat(index);
    const bool pcm = track.IsAudioPCM(index);
    QT::AudioChannelMap channelMap;
    const bool hasChannelMap = track.GetAudioChannelMap(index, channelMap);

    json.BeginObject();
    json.Key("sampleRate");
    json.UInt(rate);
    json.Key("channels");
    json.Int(channels);
    json.Key("bitsPerSample");
    json.Int(bits);
    json.Key("format");
    json.String(FourCCString(format));
    json.Key("dataFormat");
    json.String(FourCCString(dataFormat));
    json.Key("pcm");
    json.Bool(pcm);
    json.Key("channelMap");
    if (hasChannelMap) json.IntArray(std::vector<int64_t>(channelMap.begin(), channelMap.end()));
    else json.Null();
    json.EndObject();

    std::string line = "sound: " + Number(rate) + " Hz, " + std::to_string(channels) + " ch, " + std::to_string(bits) +
                       "-bit, " + FourCCString(format) + " (" + FourCCString(dataFormat) + ")" + (pcm ? ", PCM" : "");
    if (hasChannelMap) {
        line += ", map (L R Ls Rs C LFE)";
        for (int32_t source : channelMap) line += " " + (source < 0 ? std::string("-") : std::to_string(source));
    }
    text.push_back(line);
}

void WriteRuns(QT::IQTTrack& track, JsonWriter& json, TextLines& text) {
    QT::AudioChunkMap runs;
    const int32_t result = track.GetAudioChunkMap(runs);
    json.Key("chunkMap");
    json.String(ResultCodeName(result));
    json.Key("runs");
    json.BeginArray();
    uint64_t samples = 0;
    for (const auto& [key, run] : runs) {
        json.BeginObject();
        json.Key("key");
        json.UInt(key);
        json.Key("count");
        json.UInt(run.sampleCount);
        json.Key("offset");
        json.UInt(run.offset);
        json.EndObject();
        samples += run.sampleCount;
    }
    json.EndArray();
    text.push_back(std::string("sound runs: ") + ResultCodeName(result) + ", " + Number(runs.size()) +
                   (runs.size() == 1 ? " run of " : " runs of ") + Number(samples) +
                   (samples == 1 ? " sample" : " samples"));
}

}  // namespace

void WriteAudioSection(QT::IQTTrack& track, const Options& options, JsonWriter& json, TextLines& text) {
    json.Key("descriptions");
    json.BeginArray();
    const uint32_t count = std::min(track.GetSampleDescriptionCount(), kMaxDescriptions);
    for (uint32_t i = 0; i < count; ++i) WriteDescription(track, static_cast<int32_t>(i), json, text);
    json.EndArray();
    if (options.audioRuns) WriteRuns(track, json, text);
}

}  // namespace info
