// SPDX-License-Identifier: Apache-2.0
// The "timecode" object of a timecode track. Here moovex-info does what a
// host does: the library says where the first timecode sample lies, the host
// reads those bytes from the file itself and hands them back to the library
// to decode.
#include "Info.h"
#include "TimecodeFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace info {

namespace {

// A timecode sample is 4 bytes; a location that claims more than this is
// not read (the decoding would refuse it anyway).
constexpr uint32_t kMaxSampleBytes = 64;

// Exactly the inSize bytes at inOffset of the file, or as many of them as
// the file holds; empty when nothing can be read.
QT::BinaryData ReadSample(const std::string& inPath, uint64_t inOffset, uint32_t inSize) {
    if (inSize == 0 || inSize > kMaxSampleBytes) return QT::BinaryData();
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

}  // namespace

std::optional<std::string> TimecodeStart(QT::IQTTrack& track, const std::string& inPath) {
    QT::TimecodeInfo info;
    Kiln::UniString name;
    track.GetTimecodeDescription(info, name);
    uint64_t offset = 0;
    uint32_t size = 0;
    track.GetTimecodeSampleLocation(offset, size);
    int32_t frame = 0;
    if (track.ParseTimecodeSample(ReadSample(inPath, offset, size), 0, frame) < 0) return std::nullopt;
    return FormatTimecode(frame, info.numberOfFrames, info.dropFrame);
}

void WriteTimecodeSection(QT::IQTTrack& track, uint32_t index, const Options&, Out& out) {
    JsonWriter& json = out.json;
    QT::TimecodeInfo info;
    Kiln::UniString name;
    track.GetTimecodeDescription(info, name);
    uint64_t offset = 0;
    uint32_t size = 0;
    track.GetTimecodeSampleLocation(offset, size);

    std::optional<int32_t> frameNumber;
    int32_t frame = 0;
    if (track.ParseTimecodeSample(ReadSample(out.path, offset, size), 0, frame) >= 0) frameNumber = frame;
    const std::optional<std::string> timecode =
        frameNumber ? FormatTimecode(*frameNumber, info.numberOfFrames, info.dropFrame) : std::nullopt;
    const std::string sourceName = Kiln::ToUTF8(name);

    json.Key("dropFrame");
    json.Bool(info.dropFrame);
    json.Key("timeScale");
    json.UInt(info.timeScale);
    json.Key("frameDuration");
    json.UInt(info.frameDuration);
    json.Key("numberOfFrames");
    json.UInt(info.numberOfFrames);
    json.Key("sourceName");
    json.String(sourceName);
    json.Key("sampleOffset");
    json.UInt(offset);
    json.Key("sampleSize");
    json.UInt(size);
    json.Key("frameNumber");
    if (frameNumber) json.Int(*frameNumber);
    else json.Null();
    json.Key("timecode");
    if (timecode) json.String(*timecode);
    else json.Null();

    std::string line = "timecode: " + (timecode ? *timecode : std::string("unreadable"));
    if (frameNumber) line += " (frame " + std::to_string(*frameNumber) + ")";
    line += ", " + std::to_string(info.numberOfFrames) + (info.dropFrame ? " fps drop-frame" : " fps");
    if (!sourceName.empty()) line += ", source \"" + sourceName + "\"";
    out.text.Line(line);
    PastTheEnd pastEnd = out.PastEnd();
    if (size > 0) pastEnd.Check(0, offset, size);
    pastEnd.Report(out.warnings, "timecode samples", index, 1);
}

}  // namespace info
