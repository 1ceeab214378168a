// SPDX-License-Identifier: Apache-2.0
// The facts of the media sections: a video track's apertures, descriptions,
// frame index, frame map and dependencies; a sound track's descriptions and
// runs of PCM samples; a timecode track's description and first sample.
//
// For the timecode moovex-info does what a host does: the library says where
// the first timecode sample lies, the host reads those bytes from the file
// itself and hands them back to the library to decode.
#include "Facts.h"
#include "TimecodeFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace info {

namespace {

// A hostile stsd may declare billions of descriptions; the host stops asking
// sound tracks after this many.
constexpr uint32_t kMaxAudioDescriptions = 1024;

// A timecode sample is 4 bytes; a location that claims more than this is
// not read (the decoding would refuse it anyway).
constexpr uint32_t kMaxTimecodeSampleBytes = 64;

std::optional<Dimensions> DimensionsOf(bool found, float width, float height) {
    if (!found) return std::nullopt;
    return Dimensions(width, height);
}

// Descriptions are listed up to the count stsd declares, ending at the first
// index the library finds no description for (a count that overruns the
// atom would otherwise list billions of empty entries).
std::vector<VideoDescriptionFacts> VideoDescriptions(QT::IQTTrack& track, const QT::QTTrackInfoRef& info) {
    std::vector<VideoDescriptionFacts> list;
    const QT::QTTrackFactsRef described = TrackFactsOf(track);
    const uint32_t count = track.GetSampleDescriptionCount();
    for (uint32_t k = 0; k < count && k <= INT32_MAX; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        VideoDescriptionFacts d;
        uint32_t temporal = 0, spatial = 0;
        if (track.GetVideoQuality(i, temporal, spatial) == QT::kSuccess) d.quality = Pair(temporal, spatial);
        d.dataFormat = track.GetVideoDataFormat(i);
        if (!d.quality && d.dataFormat == 0) break;
        d.width = track.GetVideoWidth(i);
        d.height = track.GetVideoHeight(i);
        d.depth = track.GetVideoDepth(i);
        QT::UniString name;
        if (track.GetCompressorName(i, name) == QT::kSuccess) d.compressorName = Kiln::ToUTF8(name);
        std::array<uint32_t, 8> c = {};
        if (track.GetCleanAperture(i, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]) == QT::kSuccess)
            d.cleanAperture = c;
        uint32_t h = 0, v = 0;
        if (track.GetPixelAspectRatio(i, h, v) == QT::kSuccess) d.pixelAspectRatio = Pair(h, v);
        uint32_t fieldCount = 0, ordering = 0;
        if (track.GetFieldHandling(i, fieldCount, ordering) == QT::kSuccess)
            d.fieldHandling = Pair(fieldCount, ordering);
        d.extensions = BuildExtensionFacts(info.get(), i);
        d.codec = BuildCodecFacts(described.get(), i);
        list.push_back(std::move(d));
    }
    return list;
}

// Bytes of one PCM sample frame of the first description, for the check
// against the end of the file; 0 when it is not known.
uint64_t FrameBytes(const AudioFacts& facts) {
    if (facts.descriptions.empty() || !facts.descriptions[0].pcm) return 0;
    const int64_t channels = facts.descriptions[0].channels;
    const int64_t bits = facts.descriptions[0].bitsPerSample;
    if (channels <= 0 || bits <= 0) return 0;
    return static_cast<uint64_t>(channels) * static_cast<uint64_t>(bits / 8);
}

// Exactly the inSize bytes at inOffset of the file, or as many of them as
// the file holds; empty when nothing can be read.
QT::BinaryData ReadSample(const std::string& inPath, uint64_t inOffset, uint32_t inSize) {
    if (inSize == 0 || inSize > kMaxTimecodeSampleBytes) return QT::BinaryData();
    if (inOffset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - inSize) return QT::BinaryData();
    const int fd = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QT::BinaryData();
    std::vector<uint8_t> bytes(inSize);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(inOffset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // error, or the file ends inside the sample
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == 0 ? QT::BinaryData() : QT::BinaryData(bytes.data(), done);
}

// The list's memory is kept for the next track: the library refills a list
// in place, so a list of millions of frames is not faulted in anew each
// time. Facts kept for a large output take the list with them
// (TakeKeptFrameList).
thread_local QT::VideoFrameList tFrames;

}  // namespace

void ReleaseKeptFrameList() { QT::VideoFrameList().swap(tFrames); }

QT::VideoFrameList TakeKeptFrameList() { return std::exchange(tFrames, QT::VideoFrameList()); }

VideoFacts BuildVideoFacts(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out) {
    VideoFacts facts;
    float w = 0, h = 0;
    bool found = track.GetCleanApertureDimensions(w, h);
    facts.cleanAperture = DimensionsOf(found, w, h);
    found = track.GetProductionApertureDimensions(w, h);
    facts.productionAperture = DimensionsOf(found, w, h);
    found = track.GetEncodedPixelsDimensions(w, h);
    facts.encodedPixels = DimensionsOf(found, w, h);

    QT::VideoFrameList& frames = tFrames;
    frames.clear();  // the library appends to the list it is given
    // A track made again for a large output takes the counts of the first
    // making, unless the list itself is written.
    const KeptTrackFacts* replayed = out.replay ? out.replay->Replayed(index) : nullptr;
    if (replayed && replayed->frameCounts && !options.frames) {
        facts.frameIndex = replayed->frameIndex;
        facts.frameCount = replayed->frameCount;
        facts.keyFrameCount = replayed->keyFrameCount;
        facts.framesDuration = replayed->framesDuration;
    } else {
        QT::VideoFrameMap unusedMap;
        facts.frameIndex = track.GetVideoFrameIndex(false, options.wholeMedia, unusedMap, frames);
        PastTheEnd pastEnd = out.PastEnd();
        uint64_t number = 0;
        for (const QT::VideoFrameInfo& frame : frames) {
            pastEnd.Check(number++, frame.offset, frame.size);
            facts.keyFrameCount += frame.isKeyFrame;
            facts.framesDuration += frame.duration;
        }
        facts.frameCount = frames.size();
        pastEnd.Report(out.warnings, "frames", index, frames.size());
        if (KeptTrackFacts* kept = out.keep ? out.keep->Recorded(index) : nullptr) {
            kept->frameCounts = true;
            kept->frameIndex = facts.frameIndex;
            kept->frameCount = facts.frameCount;
            kept->keyFrameCount = facts.keyFrameCount;
            kept->framesDuration = facts.framesDuration;
        }
    }
    facts.described = track.GetSampleDescriptionCount() > 0;
    facts.descriptions = VideoDescriptions(track, TrackInfoOf(track));

    if (options.frames) facts.frames = &frames;
    else if (options.frameMap) QT::VideoFrameList().swap(frames);  // one list at a time: the map is next
    if (options.frameMap) {
        QT::VideoFrameList unusedList;
        facts.frameMapIndex = track.GetVideoFrameIndex(true, options.wholeMedia, facts.frameMap, unusedList);
    }
    if (options.dependencies) facts.dependenciesResult = track.GetVideoFrameDependencies(facts.dependencies);
    return facts;
}

AudioFacts BuildAudioFacts(QT::IQTTrack& track, uint32_t index, const Options& options, Out& out) {
    AudioFacts facts;
    const QT::QTTrackInfoRef info = TrackInfoOf(track);
    const QT::QTTrackFactsRef described = TrackFactsOf(track);
    const uint32_t count = std::min(track.GetSampleDescriptionCount(), kMaxAudioDescriptions);
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t i = static_cast<int32_t>(k);
        AudioDescriptionFacts d;
        d.sampleRate = track.GetAudioSampleRate(i);
        d.channels = track.GetAudioChannelCount(i);
        d.bitsPerSample = track.GetAudioBitsPerSample(i);
        d.format = track.GetAudioFormat(i);
        d.dataFormat = track.GetAudioDataFormat(i);
        d.pcm = track.IsAudioPCM(i);
        QT::AudioChannelMap map;
        if (track.GetAudioChannelMap(i, map)) d.channelMap = std::move(map);
        d.extensions = BuildExtensionFacts(info.get(), i);
        d.codec = BuildCodecFacts(described.get(), i);
        facts.descriptions.push_back(std::move(d));
    }
    if (!options.audioRuns) return facts;
    AudioRunFacts& runs = facts.runs.emplace();
    // The chunk map reads the layout of description 0: a track without
    // descriptions is not asked, which would make the library report a
    // description index the host chose.
    if (track.GetSampleDescriptionCount() == 0) return facts;
    runs.result = track.GetAudioChunkMap(runs.runs);
    const uint64_t frameBytes = FrameBytes(facts);
    PastTheEnd pastEnd = out.PastEnd();
    uint64_t number = 0;
    for (const auto& [key, run] : runs.runs) {
        runs.sampleCount += run.sampleCount;
        const uint64_t bytes =
            frameBytes && run.sampleCount > UINT64_MAX / frameBytes ? UINT64_MAX : frameBytes * run.sampleCount;
        pastEnd.Check(number++, run.offset, bytes);
    }
    pastEnd.Report(out.warnings, "sound runs", index, runs.runs.size());
    return facts;
}

TimecodeFacts BuildTimecodeFacts(QT::IQTTrack& track, uint32_t index, Out& out) {
    TimecodeFacts facts;
    Kiln::UniString name;
    track.GetTimecodeDescription(facts.info, name);
    facts.sourceName = Kiln::ToUTF8(name);
    track.GetTimecodeSampleLocation(facts.sampleOffset, facts.sampleSize);
    int32_t frame = 0;
    if (track.ParseTimecodeSample(ReadSample(out.path, facts.sampleOffset, facts.sampleSize), 0, frame) >= 0) {
        facts.frameNumber = frame;
        facts.timecode = FormatTimecode(frame, facts.info.numberOfFrames, facts.info.dropFrame);
    }
    PastTheEnd pastEnd = out.PastEnd();
    if (facts.sampleSize > 0) pastEnd.Check(0, facts.sampleOffset, facts.sampleSize);
    pastEnd.Report(out.warnings, "timecode samples", index, 1);
    return facts;
}

std::optional<std::string> TimecodeStart(QT::IQTTrack& track, const std::string& inPath) {
    QT::TimecodeInfo tc;
    Kiln::UniString name;
    track.GetTimecodeDescription(tc, name);
    uint64_t offset = 0;
    uint32_t size = 0;
    track.GetTimecodeSampleLocation(offset, size);
    int32_t frame = 0;
    if (track.ParseTimecodeSample(ReadSample(inPath, offset, size), 0, frame) < 0) return std::nullopt;
    return FormatTimecode(frame, tc.numberOfFrames, tc.dropFrame);
}

}  // namespace info
