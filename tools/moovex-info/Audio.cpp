// SPDX-License-Identifier: Apache-2.0
// The "audio" object of a sound track: every sound sample description
// (rate, channels, width, sample layout, channel map) and, with
// --audio-runs, the runs of presented PCM samples that GetAudioChunkMap
// gives.
#include "Info.h"

#include <algorithm>
#include <cstdio>

namespace info {

namespace {

// A hostile stsd may declare billions of descriptions; the host stops asking
// after this many.
constexpr uint32_t kMaxDescriptions = 1024;

std::string Number(uint64_t value) { return std::to_string(value); }

void WriteDescription(QT::IQTTrack& track, int32_t index, const Options& options, Out& out) {
    const uint32_t rate = track.GetAudioSampleRate(index);
    const int16_t channels = track.GetAudioChannelCount(index);
    const int16_t bits = track.GetAudioBitsPerSample(index);
    const QT::FourCC format = track.GetAudioFormat(index);
    const QT::FourCC dataFormat = track.GetAudioDataFormat(index);
    const bool pcm = track.IsAudioPCM(index);
    QT::AudioChannelMap channelMap;
    const bool hasChannelMap = track.GetAudioChannelMap(index, channelMap);

    JsonWriter& json = out.json;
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
    if (hasChannelMap) json.IntArray(channelMap.begin(), channelMap.end());
    else json.Null();

    std::string line = "sound: " + Number(rate) + " Hz, " + std::to_string(channels) + " ch, " + std::to_string(bits) +
                       "-bit, " + FourCCString(format) + " (" + FourCCString(dataFormat) + ")" + (pcm ? ", PCM" : "");
    if (hasChannelMap) {
        line += ", map (L R Ls Rs C LFE)";
        for (int32_t source : channelMap) line += " " + (source < 0 ? std::string("-") : std::to_string(source));
    }
    out.text.Line(line);
    WriteDescriptionExtensions(track, index, options, out);  // its lines below the description's
    json.EndObject();
}

// Bytes of one PCM sample frame of the first description, for the check
// against the end of the file; 0 when it is not known.
uint64_t FrameBytes(QT::IQTTrack& track) {
    if (track.GetSampleDescriptionCount() == 0 || !track.IsAudioPCM(0)) return 0;
    const int64_t channels = track.GetAudioChannelCount(0);
    const int64_t bits = track.GetAudioBitsPerSample(0);
    if (channels <= 0 || bits <= 0) return 0;
    return static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8);
}

void WriteRuns(QT::IQTTrack& track, uint32_t trackIndex, Out& out) {
    // The chunk map reads the layout of description 0: a track without
    // descriptions is not asked, which would make the library report a
    // description index the host chose.
    if (track.GetSampleDescriptionCount() == 0) {
        out.json.Key("chunkMap");
        out.json.Null();
        out.json.Key("runs");
        out.json.Null();
        out.text.Line("sound runs: none (no sample description)");
        return;
    }
    QT::AudioChunkMap runs;
    const int32_t result = track.GetAudioChunkMap(runs);
    const uint64_t frameBytes = FrameBytes(track);
    JsonWriter& json = out.json;
    json.Key("chunkMap");
    json.String(ResultCodeName(result));
    json.Key("runs");
    json.BeginArray();
    uint64_t samples = 0;
    PastTheEnd pastEnd = out.PastEnd();
    uint64_t number = 0;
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
        const uint64_t bytes =
            frameBytes && run.sampleCount > UINT64_MAX / frameBytes ? UINT64_MAX : frameBytes * run.sampleCount;
        pastEnd.Check(number++, run.offset, bytes);
    }
    json.EndArray();
    pastEnd.Report(out.warnings, "sound runs", trackIndex, runs.size());
    out.text.Line(std::string("sound runs: ") + ResultCodeName(result) + ", " + Number(runs.size()) +
                  (runs.size() == 1 ? " run of " : " runs of ") + Number(samples) +
                  (samples == 1 ? " sample" : " samples"));
    if (!out.text.Active() || runs.empty()) return;
    out.text.Line("       run     first sample    samples         offset");
    number = 0;
    for (const auto& [key, run] : runs) {
        char row[120];
        const int n =
            std::snprintf(row, sizeof row, "%10llu %16llu %10llu %14llu", static_cast<unsigned long long>(number++),
                          static_cast<unsigned long long>(key), static_cast<unsigned long long>(run.sampleCount),
                          static_cast<unsigned long long>(run.offset));
        out.text.RawLine(row, static_cast<size_t>(n));
    }
}

}  // namespace

void WriteAudioSection(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out) {
    out.json.Key("descriptions");
    out.json.BeginArray();
    const uint32_t count = std::min(track.GetSampleDescriptionCount(), kMaxDescriptions);
    if (count == 0) out.text.Line("sound: no sample description");
    for (uint32_t i = 0; i < count; ++i) WriteDescription(track, static_cast<int32_t>(i), options, out);
    out.json.EndArray();
    if (options.audioRuns) WriteRuns(track, index, out);
}

}  // namespace info
