// SPDX-License-Identifier: Apache-2.0
// --report: one self-contained HTML page (inline SVG, no script from
// anywhere else, no network) with pictures of the movie's structure, drawn
// from the same answers the text and JSON give:
//   - per video track, frame sizes over decoding time with key frames
//     marked, and the bit rate per second;
//   - the GOP pattern of the first frames in display order: key frames,
//     frames shown out of decoding order (from the composition times of
//     the sample table), and the others;
//   - where each track's data lies in the file, and where the moov sits;
//   - the runs of a sound track; the timecode start; the edit shape.
// Every mark carries a class ("frame", "key", "gop-key", "gop-reordered",
// "gop-other", "chunk", "run"), and a small inline script counts them into
// the page title, so a test can check the pictures in a real browser.
#include "Report.h"

#include "IQTTrackFacts.h"

#include "IQTTrackInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace info {

namespace {

// Marks of one kind are thinned to this many: a movie of a million frames
// makes a page of the same size as one of a few thousand.
constexpr size_t kMaxMarks = 4000;
constexpr size_t kGopFrames = 240;

template <class T>
double D(T v) {
    return static_cast<double>(v);
}

std::string Html(const std::string& text) {
    const std::string printable = Printable(text);
    std::string out;
    for (char c : printable) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A "nice" step for about n ticks over [0, max].
double TickStep(double max, int n) {
    if (max <= 0) return 1;
    const double raw = max / n;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    return 10 * p;
}

std::string Bytes(double v) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    while (v >= 1000 && u < 4) v /= 1000, ++u;
    return Num(v) + " " + units[u];
}

// A chart: a plot area with an x axis (ticks and a label) and a y axis.
class Chart {
public:
    static constexpr double kWidth = 900, kLeft = 70, kRight = 20, kTop = 20, kBottom = 40;

    Chart(const std::string& cls, double xMax, double yMax, const std::string& xLabel, const std::string& yLabel,
          std::string (*yFormat)(double), double height = 220)
        : kHeight(height), mXMax(xMax > 0 ? xMax : 1), mYMax(yMax > 0 ? yMax : 1) {
        mSvg = "<svg class=\"" + cls + "\" width=\"" + Num(kWidth) + "\" height=\"" + Num(kHeight) +
               "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">";
        const double step = TickStep(mXMax, 10);
        for (double x = 0; x <= mXMax + 1e-9; x += step) {
            mSvg += "<line class=\"tick\" x1=\"" + Num(X(x)) + "\" x2=\"" + Num(X(x)) + "\" y1=\"" + Num(Y(0)) +
                    "\" y2=\"" + Num(Y(0) + 5) + "\"/><text x=\"" + Num(X(x)) + "\" y=\"" + Num(Y(0) + 17) +
                    "\" text-anchor=\"middle\">" + Num(x) + "</text>";
        }
        const double yStep = TickStep(mYMax, 4);
        for (double y = 0; y <= mYMax + 1e-9; y += yStep) {
            mSvg += "<line class=\"grid\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kWidth - kRight) + "\" y1=\"" +
                    Num(Y(y)) + "\" y2=\"" + Num(Y(y)) + "\"/><text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(Y(y) + 4) +
                    "\" text-anchor=\"end\">" + Html(yFormat(y)) + "</text>";
        }
        mSvg += "<text class=\"label\" x=\"" + Num(kLeft + (kWidth - kLeft - kRight) / 2) + "\" y=\"" +
                Num(kHeight - 5) + "\" text-anchor=\"middle\">" + Html(xLabel) + "</text>";
        if (!yLabel.empty())
            mSvg += "<text class=\"label\" x=\"12\" y=\"" + Num(kTop + 60) + "\" transform=\"rotate(-90 12 " +
                    Num(kTop + 60) + ")\" text-anchor=\"middle\">" + Html(yLabel) + "</text>";
        mSvg += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kWidth - kRight) + "\" y1=\"" + Num(Y(0)) +
                "\" y2=\"" + Num(Y(0)) + "\"/>";
    }
    double X(double x) const { return kLeft + (kWidth - kLeft - kRight) * std::min(x, mXMax) / mXMax; }
    double Y(double y) const { return kTop + (kHeight - kTop - kBottom) * (1 - std::min(y, mYMax) / mYMax); }
    void Add(const std::string& element) { mSvg += element; }
    std::string Done() { return mSvg + "</svg>"; }

private:
    const double kHeight;
    double mXMax, mYMax;
    std::string mSvg;
};

std::string BytesLabel(double v) { return Bytes(v); }
std::string KbitLabel(double v) { return Num(v) + " kbit/s"; }

struct Range {
    uint64_t offset, size;
};

// The contiguous byte ranges of a track's pieces (frames, runs), added in
// order: a piece that follows the last one in the file extends it. Past
// kMaxChunks ranges, neighbours are joined two by two (the picture is 750
// pixels wide), so a track of millions of scattered frames costs no more.
class ChunkStrip {
public:
    static constexpr size_t kMaxChunks = 2 * kMaxMarks;
    void Add(uint64_t offset, uint64_t size) {
        if (size == 0) return;
        mFirst = std::min(mFirst, offset);
        mLast = std::max(mLast, offset + size);
        if (!mChunks.empty() && mChunks.back().offset + mChunks.back().size == offset) {
            mChunks.back().size += size;
            return;
        }
        if (mChunks.size() == kMaxChunks) {
            for (size_t i = 0; i < kMaxChunks / 2; ++i) {
                const Range& a = mChunks[2 * i];
                const Range& b = mChunks[2 * i + 1];
                const uint64_t begin = std::min(a.offset, b.offset);
                const uint64_t end = std::max(a.offset + a.size, b.offset + b.size);
                mChunks[i] = {begin, end - begin};
            }
            mChunks.resize(kMaxChunks / 2);
        }
        mChunks.push_back({offset, size});
    }
    const std::vector<Range>& Chunks() const { return mChunks; }
    uint64_t First() const { return mFirst; }
    uint64_t Last() const { return mLast; }

private:
    std::vector<Range> mChunks;
    uint64_t mFirst = UINT64_MAX, mLast = 0;
};

std::string FrameCharts(QT::IQTTrack& track, const QT::VideoFrameList& frames) {
    const double scale = track.GetMediaTimeScale() > 0 ? track.GetMediaTimeScale() : 1;
    uint64_t total = 0, maxSize = 1;
    for (const auto& f : frames) total += f.duration, maxSize = std::max<uint64_t>(maxSize, f.size);
    const double seconds = D(total) / scale;
    // Frame sizes over decoding time; key frames in their own colour.
    Chart sizes("frames", seconds, static_cast<double>(maxSize), "decoding time (s)", "frame size", BytesLabel);
    const size_t stride = frames.size() > kMaxMarks ? (frames.size() + kMaxMarks - 1) / kMaxMarks : 1;
    uint64_t t = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        const bool drawn = i % stride == 0 || f.isKeyFrame;
        if (drawn) {
            const double x = sizes.X(D(t) / scale), y = sizes.Y(static_cast<double>(f.size));
            sizes.Add("<line class=\"frame" + std::string(f.isKeyFrame ? " key" : "") + "\" x1=\"" + Num(x) +
                      "\" x2=\"" + Num(x) + "\" y1=\"" + Num(sizes.Y(0)) + "\" y2=\"" + Num(y) + "\"/>");
        }
        t += f.duration;
    }
    // Bit rate: the bytes of each second of decoding time, or of each bin of
    // several seconds for a long movie (at most 2000 bins).
    const double bin = std::max(1.0, std::ceil(seconds / 2000));
    std::map<uint64_t, uint64_t> perBin;
    t = 0;
    for (const auto& f : frames) {
        perBin[static_cast<uint64_t>(D(t) / scale / bin)] += f.size;
        t += f.duration;
    }
    auto kbits = [bin](uint64_t bytes) { return D(bytes) * 8 / 1000.0 / bin; };
    double maxRate = 1;
    for (const auto& [b, bytes] : perBin) maxRate = std::max(maxRate, kbits(bytes));
    Chart rate("bitrate", std::max(seconds, 1.0), maxRate, "decoding time (s)", "bit rate", KbitLabel);
    std::string points;
    for (const auto& [b, bytes] : perBin) {
        points += Num(rate.X(D(b) * bin)) + "," + Num(rate.Y(kbits(bytes))) + " ";
        points += Num(rate.X(D(b + 1) * bin)) + "," + Num(rate.Y(kbits(bytes))) + " ";
    }
    rate.Add("<polyline class=\"rate\" points=\"" + points + "\"/>");
    return "<h3>Frame sizes</h3>" + sizes.Done() + "<h3>Bit rate" +
           std::string(bin > 1 ? " (mean over " + Num(bin) + " s)" : " per second") + "</h3>" + rate.Done();
}

// Decoding positions (in frames) of the first frames in display order, -1
// where not known, and their key flags. The display order is the composition
// times' of the track's sample table (IQTTrackInfo). Without it, the frame
// map's order, which is the decoding order (its keys add up durations), so
// that nothing shows as reordered.
void DisplayOrder(QT::IQTTrack& track, const QT::VideoFrameList& frames, std::vector<int64_t>& order,
                  std::vector<bool>& keys) {
    // Frames shown among the first kGopFrames are decoded among the first
    // few hundred.
    std::map<uint64_t, size_t> decodedAt;
    for (size_t i = 0; i < frames.size() && i < 4 * kGopFrames; ++i) decodedAt.emplace(frames[i].offset, i);
    QT::QTTrackInfoRef info{QT::QTTrackRef(&track)};
    QT::SampleInfoList samples;
    if (info && info->GetSampleTable(samples) >= 0) {
        std::vector<std::pair<int64_t, size_t>> shown;  // composition time, decoding position
        for (const QT::SampleInfo& s : samples) {
            const auto found = decodedAt.find(s.offset);
            if (found != decodedAt.end()) shown.emplace_back(s.compositionTime, found->second);
        }
        std::sort(shown.begin(), shown.end());
        for (size_t i = 0; i < shown.size() && i < kGopFrames; ++i) {
            order.push_back(static_cast<int64_t>(shown[i].second));
            keys.push_back(frames[shown[i].second].isKeyFrame);
        }
        return;
    }
    QT::VideoFrameMap map;
    QT::VideoFrameList unusedList;
    track.GetVideoFrameIndex(true, false, map, unusedList);
    for (const auto& [time, frame] : map) {
        if (order.size() == kGopFrames) break;
        const auto found = decodedAt.find(frame.offset);
        order.push_back(found == decodedAt.end() ? -1 : static_cast<int64_t>(found->second));
        keys.push_back(frame.isKeyFrame);
    }
}

// The first frames in display order: a square each. A frame is reordered (a
// B-frame) when a frame decoded before it is displayed after it.
std::string GopPattern(QT::IQTTrack& track, const QT::VideoFrameList& frames) {
    std::vector<int64_t> order;  // decoding position per display position, -1 when not known
    std::vector<bool> keys;
    DisplayOrder(track, frames, order, keys);
    const size_t n = order.size();
    std::vector<bool> reordered(n, false);
    int64_t laterMin = INT64_MAX;
    for (size_t i = n; i-- > 0;) {
        if (order[i] < 0) continue;
        reordered[i] = laterMin < order[i];
        laterMin = std::min(laterMin, order[i]);
    }
    std::string svg = "<svg class=\"gop\" width=\"900\" height=\"" + Num(D(30 + 14 * ((n + 59) / 60))) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">";
    std::string pattern;
    for (size_t i = 0; i < n; ++i) {
        const char* cls = keys[i] ? "gop-key" : reordered[i] ? "gop-reordered" : "gop-other";
        pattern += keys[i] ? 'I' : reordered[i] ? 'B' : 'P';
        svg += "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(10 + 14.0 * D(i % 60)) + "\" y=\"" +
               Num(6 + 14.0 * D(i / 60)) + "\" width=\"12\" height=\"12\"><title>display " + std::to_string(i) +
               (order[i] >= 0 ? ", decoded " + std::to_string(order[i]) : std::string()) + "</title></rect>";
    }
    svg += "</svg>";
    return "<h3>GOP pattern (first " + std::to_string(n) + " frames, display order)</h3>" + svg +
           "<p class=\"legend\"><span class=\"sw sw-key\"></span> key <span class=\"sw sw-reordered\"></span> "
           "shown before a frame decoded earlier (B) <span class=\"sw sw-other\"></span> other (P)</p><p><code>" +
           pattern + "</code></p>";
}

}  // namespace

// The table at the top: per track what people look for first, from the
// library's facts (codec string, size, rates, GOP, reordering, sound), and
// for the movie whether its moov comes before the media data.
std::string SummaryTable(QT::IQTMovie& movie, const std::string& inWhere) {
    std::string rows;
    for (uint32_t i = 0; i < movie.GetTrackCount(); ++i) {
        QT::QTTrackRef track = movie.GetTrack(i);
        const QT::QTTrackFactsRef facts(track);
        if (!facts) continue;
        const QT::FourCC type = track->GetTrackMediaType();
        QT::CodecParameters codec;
        const bool described = track->GetSampleDescriptionCount() > 0 && facts->GetCodecParameters(0, codec) >= 0;
        QT::TrackStatistics stats;
        facts->GetStatistics(stats);
        QT::TrackGeometry geometry;
        const bool placed = facts->GetGeometry(geometry) >= 0;
        std::string name = described ? (codec.codecString.empty() ? codec.codecName : codec.codecString) : "";
        if (described && !codec.profileName.empty()) name += " (" + codec.profileName + ")";
        std::string size, picture, sound;
        if (type == QT::kVideoMediaType && placed && geometry.displayWidth > 0) {
            size = Num(geometry.displayWidth) + "\u00d7" + Num(geometry.displayHeight);
            if (geometry.codedWidth != geometry.displayWidth || geometry.codedHeight != geometry.displayHeight)
                size += " (coded " + std::to_string(geometry.codedWidth) + "\u00d7" +
                        std::to_string(geometry.codedHeight) + ")";
            picture = Num(stats.averageFrameRate) + (stats.constantFrameRate ? " fps" : " fps (variable)");
        }
        if (type == QT::kAudioMediaType && described) {
            const int32_t channels = codec.outputChannels > 0 ? codec.outputChannels : track->GetAudioChannelCount(0);
            const uint32_t rate = codec.outputSampleRate ? codec.outputSampleRate : track->GetAudioSampleRate(0);
            sound = std::to_string(channels) + " ch, " + std::to_string(rate) + " Hz";
        }
        const std::string gop = type == QT::kVideoMediaType ? std::to_string(stats.maxGop) : "";
        const std::string reordered = type == QT::kVideoMediaType ? (stats.reordered ? "yes" : "no") : "";
        const std::string rotation = placed && !geometry.identity
                                         ? Num(geometry.rotation) + "\u00b0" + (geometry.mirrored ? ", mirrored" : "")
                                         : "";
        const std::string cells[] = {std::to_string(i) + " " + Html(FourCCString(type)),
                                     Html(name),
                                     size,
                                     Html(picture),
                                     Num(stats.durationSeconds) + " s",
                                     Num(stats.averageBitRate / 1000) + " kbit/s",
                                     gop,
                                     reordered,
                                     Html(sound),
                                     rotation};
        rows += "<tr>";
        for (const std::string& cell : cells) {
            rows += "<td>";
            rows += cell;
            rows += "</td>";
        }
        rows += "</tr>";
    }
    std::string table =
        "<table class=\"summary\"><tr><th>track</th><th>codec</th><th>size</th><th>frame rate</th>"
        "<th>duration</th><th>bit rate</th><th>longest GOP</th><th>B-frames</th><th>sound</th><th>rotation</th></tr>";
    table += rows;
    table += "</table><p>moov ";
    table += Html(inWhere);
    table += "</p>";
    return table;
}

bool WriteReport(QT::IQTMovie& movie, const Out& out, const std::string& inHtmlPath, std::string& outError) {
    const uint32_t timeScale = movie.GetTimeScale();
    const uint32_t trackCount = movie.GetTrackCount();
    std::string body;
    struct Placement {
        std::string label;
        std::vector<Range> chunks;
        bool audio;
    };
    std::vector<Placement> placements;
    uint64_t firstMedia = UINT64_MAX, lastMedia = 0;

    for (uint32_t i = 0; i < trackCount; ++i) {
        QT::QTTrackRef track = movie.GetTrack(i);
        const QT::FourCC type = track->GetTrackMediaType();
        const int32_t mediaScale = track->GetMediaTimeScale();
        std::string section = "<section><h2>Track " + std::to_string(i) + ": " + Html(FourCCString(type)) + "</h2>";
        section += "<p>" +
                   std::string(track->IsTrackEdited() ? (track->IsEditListSimple() ? "one edit" : "edit list")
                                                      : "not edited") +
                   ": presents " + Num(timeScale ? D(track->GetEditDuration()) / double(timeScale) : 0) + " s of " +
                   Num(mediaScale > 0 ? D(track->GetTrackDurationInMediaTimeScale()) / double(mediaScale) : 0) +
                   " s of media, " + std::to_string(track->GetEditSampleCount()) + " samples</p>";
        // The presented range against the movie's duration.
        const double movieSeconds = timeScale ? movie.GetDuration() / double(timeScale) : 0;
        const double presented = timeScale ? D(track->GetEditDuration()) / double(timeScale) : 0;
        Chart edit(
            "edits", std::max(movieSeconds, presented), 1, "movie time (s)", "", [](double) { return std::string(); },
            90);
        edit.Add("<rect class=\"edit\" x=\"" + Num(edit.X(0)) + "\" y=\"" + Num(edit.Y(0.8)) + "\" width=\"" +
                 Num(edit.X(presented) - edit.X(0)) + "\" height=\"" + Num(edit.Y(0.2) - edit.Y(0.8)) + "\"/>");
        section += "<h3>Presented range</h3>" + edit.Done();

        ChunkStrip strip;
        if (type == QT::kVideoMediaType) {
            QT::VideoFrameMap unusedMap;
            QT::VideoFrameList frames;
            const int32_t result = track->GetVideoFrameIndex(false, false, unusedMap, frames);
            section += "<p>frame index: " + std::string(ResultCodeName(result)) + ", " + std::to_string(frames.size()) +
                       " frames</p>";
            if (!frames.empty()) section += FrameCharts(*track, frames) + GopPattern(*track, frames);
            for (const auto& f : frames) strip.Add(f.offset, f.size);
        } else if (type == QT::kAudioMediaType) {
            QT::AudioChunkMap runs;
            const bool described = track->GetSampleDescriptionCount() > 0;
            // Not asked without a description (see the text's sound runs).
            const int32_t result = described ? track->GetAudioChunkMap(runs) : QT::kPropertyNotFoundError;
            const uint64_t frameBytes =
                described ? static_cast<uint64_t>(std::max<int>(0, track->GetAudioChannelCount(0))) *
                                static_cast<uint64_t>(std::max<int>(0, track->GetAudioBitsPerSample(0)) / 8)
                          : 0;
            section += "<p>sound runs: " + std::string(ResultCodeName(result)) + ", " + std::to_string(runs.size()) +
                       " runs</p>";
            uint64_t maxCount = 1, lastKey = 0;
            for (const auto& [key, run] : runs) maxCount = std::max(maxCount, run.sampleCount), lastKey = key;
            Chart chart("runs", static_cast<double>(lastKey + 1), static_cast<double>(maxCount), "first sample",
                        "samples in run", [](double v) { return Num(v); });
            size_t n = 0;
            const size_t stride = runs.size() > kMaxMarks ? (runs.size() + kMaxMarks - 1) / kMaxMarks : 1;
            for (const auto& [key, run] : runs) {
                if (n++ % stride == 0) {
                    const double x = chart.X(static_cast<double>(key));
                    chart.Add("<line class=\"run\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" +
                              Num(chart.Y(0)) + "\" y2=\"" + Num(chart.Y(static_cast<double>(run.sampleCount))) +
                              "\"/>");
                }
                strip.Add(run.offset, frameBytes * run.sampleCount);
            }
            if (!runs.empty()) section += "<h3>Sound runs</h3>" + chart.Done();
        } else if (type == QT::kTimecodeMediaType) {
            QT::TimecodeInfo tc;
            Kiln::UniString name;
            track->GetTimecodeDescription(tc, name);
            uint64_t offset = 0;
            uint32_t size = 0;
            track->GetTimecodeSampleLocation(offset, size);
            const std::optional<std::string> start = TimecodeStart(*track, out.path);
            section += "<p class=\"timecode\">timecode starts at " + Html(start ? *start : "(unreadable)") + ", " +
                       std::to_string(tc.numberOfFrames) + (tc.dropFrame ? " fps drop-frame" : " fps") +
                       ", sample at byte " + std::to_string(offset) + "</p>";
            strip.Add(offset, size);
        }
        firstMedia = std::min(firstMedia, strip.First());
        lastMedia = std::max(lastMedia, strip.Last());
        placements.push_back(
            {"track " + std::to_string(i) + " " + FourCCString(type), strip.Chunks(), type == QT::kAudioMediaType});
        body += section + "</section>";
    }

    // Where the data lies in the file. The library gives the moov's size,
    // not its place; the moov lies in the part of the file the media data
    // leaves free, so the page says which part that can be.
    const uint64_t fileSize = out.fileSizeKnown ? out.fileSize : lastMedia;
    const uint64_t moovSize = movie.GetMoovSize();
    std::string where;
    double moovAt = -1;
    if (firstMedia == UINT64_MAX) {
        where = "no media data";
    } else if (firstMedia >= moovSize) {
        where = "before the media data (fast start)";
        moovAt = static_cast<double>(firstMedia - moovSize);
    } else if (fileSize >= lastMedia + moovSize) {
        where = "after the media data (not fast start)";
        moovAt = static_cast<double>(fileSize - moovSize);
    } else {
        where = "between pieces of media data";
    }
    const double fileMax = static_cast<double>(std::max<uint64_t>(fileSize, 1));
    const double rowHeight = 18;
    const size_t rows = placements.size() + 1;
    std::string svg = "<svg class=\"placement\" width=\"900\" height=\"" + Num(40 + rowHeight * D(rows)) +
                      "\" xmlns=\"http://www.w3.org/2000/svg\">";
    auto fx = [&](double offset) { return 130 + 750 * std::min(offset, fileMax) / fileMax; };
    svg += "<text x=\"4\" y=\"14\">moov</text>";
    if (moovAt >= 0) {
        svg += "<rect class=\"moov\" x=\"" + Num(fx(moovAt)) + "\" y=\"2\" width=\"" +
               Num(std::max(2.0, fx(moovAt + D(moovSize)) - fx(moovAt))) + "\" height=\"14\"/>";
    }
    for (size_t r = 0; r < placements.size(); ++r) {
        const double y = 2 + rowHeight * D(r + 1);
        svg += "<text x=\"4\" y=\"" + Num(y + 12) + "\">" + Html(placements[r].label) + "</text>";
        const auto& chunks = placements[r].chunks;
        const size_t stride = chunks.size() > kMaxMarks ? (chunks.size() + kMaxMarks - 1) / kMaxMarks : 1;
        for (size_t c = 0; c < chunks.size(); c += stride) {
            svg += "<rect class=\"chunk" + std::string(placements[r].audio ? " audio" : "") + "\" x=\"" +
                   Num(fx(static_cast<double>(chunks[c].offset))) + "\" y=\"" + Num(y) + "\" width=\"" +
                   Num(std::max(1.0, fx(static_cast<double>(chunks[c].offset + chunks[c].size)) -
                                         fx(static_cast<double>(chunks[c].offset)))) +
                   "\" height=\"14\"/>";
        }
    }
    const double axisY = 10 + rowHeight * D(rows);
    svg += "<line class=\"axis\" x1=\"130\" x2=\"880\" y1=\"" + Num(axisY) + "\" y2=\"" + Num(axisY) + "\"/>";
    const double step = TickStep(fileMax, 6);
    for (double v = 0; v <= fileMax + 1e-9; v += step) {
        svg += "<text x=\"" + Num(fx(v)) + "\" y=\"" + Num(axisY + 16) + "\" text-anchor=\"middle\">" + Html(Bytes(v)) +
               "</text>";
    }
    svg += "</svg>";

    std::string html =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>moovex-info report</title><style>"
        "body{font:14px sans-serif;margin:20px;color:#222}svg{display:block;margin:4px 0 12px}"
        "table.summary{border-collapse:collapse}.summary td,.summary th{border:1px solid #ccc;padding:2px 6px}"
        "svg text{font:11px sans-serif;fill:#444}.axis,.tick{stroke:#444}.grid{stroke:#ddd}"
        ".frame{stroke:#4a7bd0;stroke-width:1}.frame.key{stroke:#d04a4a;stroke-width:2}"
        ".rate{fill:none;stroke:#2a8a4a;stroke-width:1.5}.run{stroke:#8a5ad0}.edit{fill:#9ab}"
        ".gop-key{fill:#d04a4a}.gop-reordered{fill:#4a7bd0}.gop-other{fill:#bbb}"
        ".chunk{fill:#4a7bd0}.chunk.audio{fill:#8a5ad0}.moov{fill:#e0a030}"
        ".sw{display:inline-block;width:10px;height:10px}.sw-key{background:#d04a4a}"
        ".sw-reordered{background:#4a7bd0}.sw-other{background:#bbb}</style></head><body>"
        "<h1>" +
        Html(out.path) + "</h1><p>" + Num(timeScale ? movie.GetDuration() / double(timeScale) : 0) + " s, " +
        std::to_string(trackCount) + " tracks, moov " + std::to_string(moovSize) + " bytes, " + Html(where) + "</p>" +
        SummaryTable(movie, where) + "<h2>Where the data lies in the file</h2>" + svg + body +
        "<script>(function(){var k=['frame','key','gop-key','gop-reordered','gop-other','chunk','run'];"
        "var s=[];for(var i=0;i<k.length;i++){s.push(k[i]+'='+document.getElementsByClassName(k[i]).length);}"
        "document.title='marks '+s.join(' ');})();</script></body></html>\n";

    std::ofstream file(inHtmlPath, std::ios::binary | std::ios::trunc);
    if (!file) {
        outError = "cannot open it";
        return false;
    }
    file << html;
    file.close();
    if (!file) {
        outError = "write error";
        return false;
    }
    return true;
}

}  // namespace info
