// SPDX-License-Identifier: Apache-2.0
// --report: one self-contained HTML page (inline SVG, no script from
// anywhere else, no network) with pictures of the movie's structure, drawn
// from the file's facts, as the text and the JSON are:
//   - per video track, frame sizes over decoding time with key frames
//     marked, and the bit rate;
//   - the GOP pattern of the first frames in display order: key frames,
//     frames shown before one decoded earlier (from the composition times
//     of the sample table), and the others;
//   - where each track's data lies in the file (from its sample table), and
//     where the movie header sits;
//   - the runs of uncompressed sound; the timecode start; the presented
//     range.
// The page is for people: it says what it shows in words, never in the
// library's result-code names.
//
// Every mark carries a class ("frame", "key", "key-band", "gop-key",
// "gop-reordered", "gop-other", "chunk", "run"), and a small inline script
// counts them into the page title, so a test can check the pictures in a
// real browser. Each chart's plot area is a rect of class "plot": every mark
// lies inside it, which the browser test checks too.
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace info {

namespace {

// Marks of one kind are thinned to at most this many: a movie of a million
// frames makes a page of the same size as one of a few thousand. Past it, a
// chart shows the tallest frame of each of kBins columns, and key frames as
// a band whose shade is their density.
constexpr size_t kMaxMarks = 4000;
constexpr size_t kBins = 1000;
constexpr size_t kGopFrames = 240;
constexpr size_t kGopRow = 60;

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

// The axis's end: the first tick at or past the largest value, so that
// nothing plotted lies beyond the last tick.
double AxisEnd(double max, double step) { return std::max(step, step * std::ceil(max / step - 1e-9)); }

std::string Bytes(double v) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int u = 0;
    while (v >= 1000 && u < 4) v /= 1000, ++u;
    return Num(v) + " " + units[u];
}

std::string Plain(double v) { return Num(v); }

std::string MediaName(QT::FourCC type) {
    switch (type) {
        case QT::kVideoMediaType: return "video";
        case QT::kAudioMediaType: return "sound";
        case QT::kTimecodeMediaType: return "timecode";
        default: return FourCCString(type);
    }
}

// Why a list is missing, in words.
std::string Reason(int32_t code) {
    switch (code) {
        case QT::kUnsupportedEditListError: return "its edit list is more than one edit at normal speed";
        case QT::kIncompleteSampleTableError: return "its sample table is incomplete";
        case QT::kUnsupportedAudioFormatError: return "its sound is not stored as uncompressed samples";
        case QT::kPropertyNotFoundError: return "it has no usable sample description";
        default: return "the file does not allow it";
    }
}

// A chart: a plot area with an x axis (ticks and a title below) and a y axis
// (ticks and a title turned along it). The axis titles carry the units; the
// tick labels are short, so they never reach the y axis's title.
class Chart {
public:
    static constexpr double kWidth = 900, kLeft = 84, kRight = 24, kTop = 16, kBottom = 42;

    Chart(const std::string& cls, double xMax, double yMax, const std::string& xTitle, const std::string& yTitle,
          std::string (*yFormat)(double), double height = 220)
        : mHeight(height) {
        const double xStep = TickStep(xMax > 0 ? xMax : 1, 10);
        const double yStep = TickStep(yMax > 0 ? yMax : 1, 4);
        mXMax = AxisEnd(xMax, xStep);
        mYMax = AxisEnd(yMax, yStep);
        mSvg = "<svg class=\"chart " + cls + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(mHeight) + "\" width=\"" +
               Num(kWidth) + "\" height=\"" + Num(mHeight) + "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\">";
        mSvg += "<rect class=\"plot\" x=\"" + Num(kLeft) + "\" y=\"" + Num(kTop) + "\" width=\"" +
                Num(kWidth - kLeft - kRight) + "\" height=\"" + Num(mHeight - kTop - kBottom) + "\"/>";
        for (double x = 0; x <= mXMax * (1 + 1e-9); x += xStep) {
            mSvg += "<line class=\"tick\" x1=\"" + Num(X(x)) + "\" x2=\"" + Num(X(x)) + "\" y1=\"" + Num(Y(0)) +
                    "\" y2=\"" + Num(Y(0) + 5) + "\"/><text class=\"tick-label\" x=\"" + Num(X(x)) + "\" y=\"" +
                    Num(Y(0) + 17) + "\" text-anchor=\"middle\">" + Num(x) + "</text>";
        }
        if (yFormat) {
            for (double y = 0; y <= mYMax * (1 + 1e-9); y += yStep) {
                mSvg += "<line class=\"grid\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kWidth - kRight) + "\" y1=\"" +
                        Num(Y(y)) + "\" y2=\"" + Num(Y(y)) + "\"/><text class=\"tick-label\" x=\"" + Num(kLeft - 6) +
                        "\" y=\"" + Num(Y(y) + 4) + "\" text-anchor=\"end\">" + Html(yFormat(y)) + "</text>";
            }
        }
        mSvg += "<text class=\"label\" x=\"" + Num(kLeft + (kWidth - kLeft - kRight) / 2) + "\" y=\"" +
                Num(mHeight - 6) + "\" text-anchor=\"middle\">" + Html(xTitle) + "</text>";
        if (!yTitle.empty()) {
            const double middle = kTop + (mHeight - kTop - kBottom) / 2;
            mSvg += "<text class=\"label\" x=\"14\" y=\"" + Num(middle) + "\" transform=\"rotate(-90 14 " +
                    Num(middle) + ")\" text-anchor=\"middle\">" + Html(yTitle) + "</text>";
        }
        mSvg += "<line class=\"axis\" x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kWidth - kRight) + "\" y1=\"" + Num(Y(0)) +
                "\" y2=\"" + Num(Y(0)) + "\"/>";
    }
    // Values are not clamped: the axes are made to hold every value, and
    // the browser test checks that they do.
    double X(double x) const { return kLeft + (kWidth - kLeft - kRight) * x / mXMax; }
    double Y(double y) const { return kTop + (mHeight - kTop - kBottom) * (1 - y / mYMax); }
    double Top() const { return kTop; }
    void Add(const std::string& element) { mSvg += element; }
    std::string Done() { return mSvg + "</svg>"; }

private:
    double mHeight;
    double mXMax = 1, mYMax = 1;
    std::string mSvg;
};

std::string Bar(const char* cls, double x, double y0, double y1, const std::string& title = std::string()) {
    std::string s = "<line class=\"" + std::string(cls) + "\" x1=\"" + Num(x) + "\" x2=\"" + Num(x) + "\" y1=\"" +
                    Num(y0) + "\" y2=\"" + Num(y1) + "\"";
    return title.empty() ? s + "/>" : s + "><title>" + Html(title) + "</title></line>";
}

using Range = ReportPage::Range;

// The contiguous byte ranges of a track's pieces (samples), added in order:
// a piece that follows the last one in the file extends it. Past kMaxChunks
// ranges, neighbours are joined two by two (the picture is 750 pixels wide),
// so a track of millions of scattered samples costs no more.
class ChunkStrip {
public:
    static constexpr size_t kMaxChunks = 2 * kMaxMarks;
    void Add(uint64_t offset, uint64_t size) {
        if (size == 0) return;
        const uint64_t end = offset + std::min(size, UINT64_MAX - offset);
        mFirst = std::min(mFirst, offset);
        mLast = std::max(mLast, end);
        if (!mChunks.empty() && mChunks.back().offset + mChunks.back().size == offset) {
            mChunks.back().size += end - offset;
            return;
        }
        if (mChunks.size() == kMaxChunks) Halve(mChunks);
        mChunks.push_back({offset, end - offset});
    }
    // Neighbours joined two by two.
    static void Halve(std::vector<Range>& chunks) {
        const size_t half = chunks.size() / 2;
        for (size_t i = 0; i < half; ++i) {
            const Range& a = chunks[2 * i];
            const Range& b = chunks[2 * i + 1];
            const uint64_t begin = std::min(a.offset, b.offset);
            const uint64_t end = std::max(a.offset + a.size, b.offset + b.size);
            chunks[i] = {begin, end - begin};
        }
        if (chunks.size() % 2) chunks[half] = chunks.back();
        chunks.resize(half + chunks.size() % 2);
    }
    std::vector<Range>& Chunks() { return mChunks; }
    uint64_t First() const { return mFirst; }
    uint64_t Last() const { return mLast; }

private:
    std::vector<Range> mChunks;
    uint64_t mFirst = UINT64_MAX, mLast = 0;
};

std::string FrameCharts(const TrackFacts& track, const QT::VideoFrameList& frames) {
    const double scale = track.mediaTimeScale > 0 ? track.mediaTimeScale : 1;
    uint64_t total = 0, maxSize = 1, keys = 0;
    for (const auto& f : frames)
        total += f.duration, maxSize = std::max<uint64_t>(maxSize, f.size), keys += f.isKeyFrame;
    const double seconds = D(total) / scale;
    // Frame sizes over decoding time; key frames in their own colour.
    Chart sizes("frames", seconds, D(maxSize), "decoding time (s)", "frame size", Bytes);
    if (frames.size() <= kMaxMarks) {
        uint64_t t = 0;
        for (const auto& f : frames) {
            sizes.Add(Bar(f.isKeyFrame ? "frame key" : "frame", sizes.X(D(t) / scale), sizes.Y(0), sizes.Y(D(f.size))));
            t += f.duration;
        }
    } else {
        // The tallest frame of each column, and the key frames: each of them
        // while they are few enough, otherwise as a band along the top of
        // the plot, darker where they are denser.
        std::vector<uint64_t> tallest(kBins, 0), keyCount(kBins, 0);
        std::vector<double> keyAt;
        uint64_t t = 0;
        for (const auto& f : frames) {
            const double at = D(t) / scale;
            const size_t bin = std::min(kBins - 1, static_cast<size_t>(at / std::max(seconds, 1e-9) * D(kBins)));
            tallest[bin] = std::max<uint64_t>(tallest[bin], f.size);
            if (f.isKeyFrame) {
                ++keyCount[bin];
                if (keys <= kMaxMarks) keyAt.push_back(at), keyAt.push_back(D(f.size));
            }
            t += f.duration;
        }
        for (size_t b = 0; b < kBins; ++b) {
            if (tallest[b] == 0) continue;
            sizes.Add(Bar("frame", sizes.X(seconds * D(b) / D(kBins)), sizes.Y(0), sizes.Y(D(tallest[b]))));
        }
        if (keys <= kMaxMarks) {
            for (size_t i = 0; i < keyAt.size(); i += 2)
                sizes.Add(Bar("frame key", sizes.X(keyAt[i]), sizes.Y(0), sizes.Y(keyAt[i + 1])));
        } else {
            const uint64_t densest = *std::max_element(keyCount.begin(), keyCount.end());
            const double width = (sizes.X(seconds) - sizes.X(0)) / D(kBins);
            for (size_t b = 0; b < kBins; ++b) {
                if (keyCount[b] == 0) continue;
                sizes.Add("<rect class=\"key-band\" x=\"" + Num(sizes.X(seconds * D(b) / D(kBins))) + "\" y=\"" +
                          Num(sizes.Top()) + "\" width=\"" + Num(std::max(width, 0.5)) + "\" height=\"8\" opacity=\"" +
                          Num(0.25 + 0.75 * D(keyCount[b]) / D(densest)) + "\"><title>" + std::to_string(keyCount[b]) +
                          " key frames</title></rect>");
            }
        }
    }
    // Bit rate: the bytes of each second of decoding time, or of each bin of
    // several seconds for a long movie (at most 2000 bins).
    const double bin = std::max(1.0, std::ceil(seconds / 2000));
    std::vector<uint64_t> perBin;
    uint64_t t = 0;
    for (const auto& f : frames) {
        const size_t b = static_cast<size_t>(D(t) / scale / bin);
        if (b >= perBin.size()) perBin.resize(b + 1, 0);
        perBin[b] += f.size;
        t += f.duration;
    }
    auto kbits = [bin](uint64_t bytes) { return D(bytes) * 8 / 1000.0 / bin; };
    double maxRate = 0;
    for (uint64_t bytes : perBin) maxRate = std::max(maxRate, kbits(bytes));
    Chart rate("bitrate", D(perBin.size()) * bin, maxRate, "decoding time (s)", "bit rate (kbit/s)", Plain);
    std::string points;
    for (size_t b = 0; b < perBin.size(); ++b) {
        points += Num(rate.X(D(b) * bin)) + "," + Num(rate.Y(kbits(perBin[b]))) + " ";
        points += Num(rate.X(D(b + 1) * bin)) + "," + Num(rate.Y(kbits(perBin[b]))) + " ";
    }
    rate.Add("<polyline class=\"rate\" points=\"" + points + "\"/>");
    return "<h3>Frame sizes</h3>" + sizes.Done() + "<h3>Bit rate" +
           std::string(bin > 1 ? " (mean over " + Num(bin) + " s)" : " per second") + "</h3>" + rate.Done();
}

// The first frames in display order: a square each. A frame is shown
// before one decoded earlier (a B-frame) when a frame decoded before it is
// displayed after it. The display order is the composition times' of the
// track's sample table; without one, the decoding order.
std::string GopPattern(const TrackFacts& track, const QT::VideoFrameList& frames) {
    std::vector<int64_t> order;  // decoding position per display position
    std::vector<bool> keys;
    const SampleFacts* samples = track.samples && track.samples->result >= 0 ? &*track.samples : nullptr;
    if (samples) {
        // Frames shown among the first kGopFrames are decoded among the first
        // few hundred.
        std::vector<std::pair<uint64_t, size_t>> decodedAt;  // offset, decoding position
        for (size_t i = 0; i < frames.size() && i < 4 * kGopFrames; ++i) decodedAt.emplace_back(frames[i].offset, i);
        std::sort(decodedAt.begin(), decodedAt.end());
        std::vector<std::pair<int64_t, size_t>> shown;  // composition time, decoding position
        for (const QT::SampleInfo& s : samples->samples) {
            const auto found =
                std::lower_bound(decodedAt.begin(), decodedAt.end(), std::make_pair(s.offset, size_t{0}));
            if (found != decodedAt.end() && found->first == s.offset)
                shown.emplace_back(s.compositionTime, found->second);
        }
        std::sort(shown.begin(), shown.end());
        for (size_t i = 0; i < shown.size() && i < kGopFrames; ++i) {
            order.push_back(static_cast<int64_t>(shown[i].second));
            keys.push_back(frames[shown[i].second].isKeyFrame);
        }
    } else {
        for (size_t i = 0; i < frames.size() && i < kGopFrames; ++i) {
            order.push_back(static_cast<int64_t>(i));
            keys.push_back(frames[i].isKeyFrame);
        }
    }
    const size_t n = order.size();
    std::vector<bool> reordered(n, false);
    int64_t laterMin = INT64_MAX;
    for (size_t i = n; i-- > 0;) {
        reordered[i] = laterMin < order[i];
        laterMin = std::min(laterMin, order[i]);
    }
    const size_t rows = (n + kGopRow - 1) / kGopRow;
    const double height = D(12 + 14 * rows);
    std::string svg = "<svg class=\"gop\" viewBox=\"0 0 900 " + Num(height) + "\" width=\"900\" height=\"" +
                      Num(height) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    std::string pattern;
    for (size_t i = 0; i < n; ++i) {
        const char* cls = keys[i] ? "gop-key" : reordered[i] ? "gop-reordered" : "gop-other";
        if (i > 0 && i % kGopRow == 0) pattern += "<br>";
        pattern += keys[i] ? 'I' : reordered[i] ? 'B' : 'P';
        svg += "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(10 + 14.0 * D(i % kGopRow)) + "\" y=\"" +
               Num(6 + 14.0 * D(i / kGopRow)) + "\" width=\"12\" height=\"12\"><title>shown " + std::to_string(i + 1) +
               ", decoded " + std::to_string(order[i] + 1) + "</title></rect>";
    }
    svg += "</svg>";
    return "<h3>Frame types (first " + std::to_string(n) + " frames, in display order)</h3>" + svg +
           "<p class=\"legend\"><span class=\"sw sw-key\"></span> key frame (I) <span class=\"sw "
           "sw-reordered\"></span> "
           "shown before a frame decoded earlier (B) <span class=\"sw sw-other\"></span> other (P)</p>"
           "<p class=\"pattern\"><code>" +
           pattern + "</code></p>";
}

std::string RunsChart(const AudioRunFacts& runs) {
    uint64_t maxCount = 1, lastKey = 0;
    for (const auto& [key, run] : runs.runs) maxCount = std::max(maxCount, run.sampleCount), lastKey = key;
    Chart chart("runs", D(lastKey) + 1, D(maxCount), "first sample of the run", "samples in the run", Plain);
    if (runs.runs.size() <= kMaxMarks) {
        for (const auto& [key, run] : runs.runs)
            chart.Add(Bar("run", chart.X(D(key)), chart.Y(0), chart.Y(D(run.sampleCount))));
    } else {
        // The longest run of each column.
        std::vector<uint64_t> longest(kBins, 0);
        for (const auto& [key, run] : runs.runs) {
            const size_t b = std::min(kBins - 1, static_cast<size_t>(D(key) / (D(lastKey) + 1) * D(kBins)));
            longest[b] = std::max(longest[b], run.sampleCount);
        }
        for (size_t b = 0; b < kBins; ++b) {
            if (longest[b] == 0) continue;
            chart.Add(Bar("run", chart.X((D(lastKey) + 1) * D(b) / D(kBins)), chart.Y(0), chart.Y(D(longest[b]))));
        }
    }
    return "<h3>Runs of uncompressed sound</h3>" + chart.Done();
}

std::string SecondsText(double seconds) { return Num(seconds) + " s"; }

}  // namespace

Options ReportPage::FactsOptions(const Options& inOptions) {
    Options options = inOptions;
    options.frames = true;
    options.samples = true;
    options.audioRuns = true;
    return options;
}

namespace {

// A row of the summary table: what people look for first in a track, from
// the library's facts (codec string, size, rates, GOP, reordering, sound,
// rotation).
std::string SummaryRow(const TrackFacts& t) {
    const std::optional<QT::CodecParameters>* codec = nullptr;
    if (t.video && !t.video->descriptions.empty()) codec = &t.video->descriptions[0].codec;
    if (t.audio && !t.audio->descriptions.empty()) codec = &t.audio->descriptions[0].codec;
    std::string name;
    if (codec && *codec) {
        const QT::CodecParameters& c = **codec;
        name = c.codecString.empty() ? c.codecName : c.codecString;
        if (!c.profileName.empty()) name += " (" + c.profileName + ")";
    }
    std::string size, rate, duration, bits, gop, reordered, sound, rotation;
    if (t.described) {
        const QT::TrackStatistics& s = t.described->statistics;
        duration = SecondsText(s.durationSeconds);
        bits = Num(s.averageBitRate / 1000) + " kbit/s";
        if (t.video) {
            rate = Num(s.averageFrameRate) + (s.constantFrameRate ? " fps" : " fps (variable)");
            gop = std::to_string(s.maxGop);
            reordered = s.reordered ? "yes" : "no";
        }
        if (const auto& g = t.described->geometry) {
            if (t.video && g->displayWidth > 0) {
                size = Num(g->displayWidth) + "\u00d7" + Num(g->displayHeight);
                if (g->codedWidth != g->displayWidth || g->codedHeight != g->displayHeight)
                    size +=
                        " (coded " + std::to_string(g->codedWidth) + "\u00d7" + std::to_string(g->codedHeight) + ")";
            }
            if (!g->identity) rotation = Num(g->rotation) + "\u00b0" + (g->mirrored ? ", mirrored" : "");
        }
    }
    if (t.audio && !t.audio->descriptions.empty()) {
        const AudioDescriptionFacts& d = t.audio->descriptions[0];
        int32_t channels = d.channels;
        uint32_t hertz = d.sampleRate;
        if (d.codec && d.codec->outputChannels > 0) channels = d.codec->outputChannels;
        if (d.codec && d.codec->outputSampleRate) hertz = d.codec->outputSampleRate;
        sound = std::to_string(channels) + " ch, " + std::to_string(hertz) + " Hz";
    }
    const std::string cells[] = {std::to_string(t.index) + " " + Html(MediaName(t.mediaType)),
                                 Html(name),
                                 size,
                                 Html(rate),
                                 duration,
                                 bits,
                                 gop,
                                 reordered,
                                 Html(sound),
                                 rotation};
    std::string row = "<tr>";
    for (const std::string& cell : cells) {
        row += "<td>";
        row += cell;
        row += "</td>";
    }
    row += "</tr>";
    return row;
}

}  // namespace

ReportPage::ReportPage(const std::string& inPath, uint64_t inFileSize, bool inFileSizeKnown)
    : mPath(inPath), mFileSize(inFileSize), mFileSizeKnown(inFileSizeKnown) {}

void ReportPage::Movie(const MovieFacts& facts) { mMovie = facts; }

void ReportPage::Track(const TrackFacts& t) {
    mSummaryRows += SummaryRow(t);
    const uint32_t timeScale = mMovie.timeScale;
    std::string section = "<section><h2>Track " + std::to_string(t.index) + ": " + Html(MediaName(t.mediaType));
    if (t.video && !t.video->descriptions.empty()) {
        const VideoDescriptionFacts& d = t.video->descriptions[0];
        section += " (" + Html(FourCCString(d.dataFormat)) + ", " + std::to_string(d.width) + "\u00d7" +
                   std::to_string(d.height) + ")";
    } else if (t.audio && !t.audio->descriptions.empty()) {
        const AudioDescriptionFacts& d = t.audio->descriptions[0];
        section += " (" + Html(FourCCString(d.dataFormat)) + ", " + std::to_string(d.sampleRate) + " Hz, " +
                   std::to_string(d.channels) + (d.channels == 1 ? " channel)" : " channels)");
    }
    if (!t.enabled) section += ", disabled";
    section += "</h2>";
    const double presented = timeScale ? D(t.editDuration) / timeScale : 0;
    const double media = t.mediaTimeScale > 0 ? D(t.mediaDuration) / t.mediaTimeScale : 0;
    section +=
        "<p>" +
        std::string(t.edited ? (t.editListSimple ? "One edit" : "An edit list of several edits") : "No edit list") +
        ": " + SecondsText(presented) + " shown of " + SecondsText(media) + " of media, " +
        std::to_string(t.editSampleCount) + (t.editSampleCount == 1 ? " sample" : " samples") + ".</p>";
    // The presented range against the movie's duration.
    const double movieSeconds = timeScale ? D(mMovie.duration) / timeScale : 0;
    Chart edit("edits", std::max(movieSeconds, presented), 1, "movie time (s)", "", nullptr, 90);
    edit.Add("<rect class=\"edit\" x=\"" + Num(edit.X(0)) + "\" y=\"" + Num(edit.Y(0.8)) + "\" width=\"" +
             Num(edit.X(presented) - edit.X(0)) + "\" height=\"" + Num(edit.Y(0.2) - edit.Y(0.8)) + "\"/>");
    section += "<h3>Presented range</h3>" + edit.Done();

    ChunkStrip strip;
    const bool sampled = t.samples && !t.samples->samples.empty();
    if (sampled) {
        for (const QT::SampleInfo& s : t.samples->samples) strip.Add(s.offset, s.size);
    }
    if (t.video) {
        const VideoFacts& v = *t.video;
        const QT::VideoFrameList empty;
        const QT::VideoFrameList& frames = v.frames ? *v.frames : empty;
        if (v.frameIndex < 0) {
            section += "<p>The frames cannot be listed: " + Html(Reason(v.frameIndex)) + ".</p>";
        } else {
            section += "<p>" + std::to_string(v.frameCount) + " frames, " + std::to_string(v.keyFrameCount) +
                       (v.keyFrameCount == 1 ? " key frame" : " key frames");
            if (v.framesDuration > 0 && t.mediaTimeScale > 0)
                section += ", " + Num(D(v.frameCount) * t.mediaTimeScale / D(v.framesDuration)) + " frames per second";
            section += ".</p>";
        }
        if (!frames.empty()) section += FrameCharts(t, frames) + GopPattern(t, frames);
        if (!sampled)
            for (const auto& f : frames) strip.Add(f.offset, f.size);
    } else if (t.audio) {
        const AudioFacts& a = *t.audio;
        const bool pcm = !a.descriptions.empty() && a.descriptions[0].pcm;
        const size_t samples = t.samples ? t.samples->samples.size() : 0;
        if (a.descriptions.empty()) {
            section += "<p>The sound has no sample description.</p>";
        } else if (!pcm) {
            section += "<p>Compressed sound (" + Html(FourCCString(a.descriptions[0].dataFormat)) +
                       "): " + std::to_string(samples) + (samples == 1 ? " packet" : " packets") +
                       " in the sample table.</p>";
        } else if (a.runs && a.runs->result && *a.runs->result >= 0) {
            section += "<p>Uncompressed sound: " + std::to_string(a.runs->runs.size()) +
                       (a.runs->runs.size() == 1 ? " run of " : " runs of ") + std::to_string(a.runs->sampleCount) +
                       " samples.</p>";
            if (!a.runs->runs.empty()) section += RunsChart(*a.runs);
        } else if (a.runs && a.runs->result) {
            section += "<p>The runs of sound cannot be listed: " + Html(Reason(*a.runs->result)) + ".</p>";
        }
        if (!sampled && pcm && a.runs) {
            const uint64_t frameBytes = static_cast<uint64_t>(std::max<int>(0, a.descriptions[0].channels)) *
                                        static_cast<uint64_t>(std::max<int>(0, a.descriptions[0].bitsPerSample) / 8);
            for (const auto& [key, run] : a.runs->runs) strip.Add(run.offset, frameBytes * run.sampleCount);
        }
    } else if (t.timecode) {
        const TimecodeFacts& tc = *t.timecode;
        section += "<p class=\"timecode\">The timecode starts at " + Html(tc.timecode ? *tc.timecode : "(unreadable)") +
                   ", " + std::to_string(tc.info.numberOfFrames) +
                   (tc.info.dropFrame ? " frames per second, drop-frame" : " frames per second") +
                   "; its sample lies at byte " + std::to_string(tc.sampleOffset) + ".</p>";
        if (!sampled) strip.Add(tc.sampleOffset, tc.sampleSize);
    }
    mFirstMedia = std::min(mFirstMedia, strip.First());
    mLastMedia = std::max(mLastMedia, strip.Last());
    std::vector<Range>& chunks = strip.Chunks();
    while (chunks.size() > kMaxMarks) ChunkStrip::Halve(chunks);
    mPlacements.push_back({"track " + std::to_string(t.index) + " (" + MediaName(t.mediaType) + ")", std::move(chunks),
                           t.mediaType == QT::kAudioMediaType});
    mBody += section + "</section>";
}

std::string ReportPage::SummaryTable(const char* inFastStart) const {
    std::string table =
        "<table class=\"summary\"><tr><th>track</th><th>codec</th><th>size</th><th>frame rate</th>"
        "<th>duration</th><th>bit rate</th><th>longest GOP</th><th>B-frames</th><th>sound</th><th>rotation</th></tr>";
    table += mSummaryRows;
    table += "</table><p class=\"fast-start\">fast start: ";
    table += inFastStart;
    table += "</p>";
    return table;
}

std::string ReportPage::Page(const Warnings& warnings) const {
    // Where the data lies in the file. The library gives the movie header's
    // size, not its place; it lies in the part of the file the media data
    // leaves free, so the page says which part that can be.
    const uint64_t fileSize = mFileSizeKnown ? mFileSize : mLastMedia;
    const uint64_t moovSize = mMovie.moovSize;
    std::string where;
    const char* fastStart = "no media data";
    double moovAt = -1;
    if (mFirstMedia == UINT64_MAX) {
        where = "The file holds no media data the tracks point to.";
    } else if (mFirstMedia >= moovSize) {
        where = "The movie header (" + Bytes(D(moovSize)) +
                ") comes before the media data, so playback can start before the whole file has arrived.";
        fastStart = "yes";
        moovAt = D(mFirstMedia - moovSize);
    } else if (fileSize >= mLastMedia + moovSize) {
        where = "The movie header (" + Bytes(D(moovSize)) +
                ") comes after the media data, so a player must reach the end of the file before it can start.";
        fastStart = "no";
        moovAt = D(fileSize - moovSize);
    } else {
        where = "The movie header (" + Bytes(D(moovSize)) + ") lies between pieces of media data.";
        fastStart = "no";
    }
    const double extent = std::max({D(fileSize), D(mLastMedia), moovAt + D(moovSize), 1.0});
    const double step = TickStep(extent, 6);
    const double fileMax = AxisEnd(extent, step);
    const double rowHeight = 18, left = 130, width = 740;
    const size_t rows = mPlacements.size() + 1;
    const double height = 44 + rowHeight * D(rows);
    std::string svg = "<svg class=\"placement\" viewBox=\"0 0 900 " + Num(height) + "\" width=\"900\" height=\"" +
                      Num(height) + "\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<rect class=\"plot\" x=\"" + Num(left) + "\" y=\"0\" width=\"" + Num(width) + "\" height=\"" +
           Num(rowHeight * D(rows) + 2) + "\"/>";
    auto fx = [&](double offset) { return left + width * offset / fileMax; };
    svg += "<text x=\"4\" y=\"14\">movie header</text>";
    if (moovAt >= 0) {
        svg += "<rect class=\"moov\" x=\"" + Num(fx(moovAt)) + "\" y=\"2\" width=\"" +
               Num(std::max(1.0, fx(moovAt + D(moovSize)) - fx(moovAt))) + "\" height=\"14\"/>";
    }
    for (size_t r = 0; r < mPlacements.size(); ++r) {
        const double y = 2 + rowHeight * D(r + 1);
        svg += "<text x=\"4\" y=\"" + Num(y + 12) + "\">" + Html(mPlacements[r].label) + "</text>";
        for (const Range& c : mPlacements[r].chunks) {
            // A sliver of at least a pixel, drawn back from the axis's end
            // when it would pass it.
            const double x0 = fx(D(c.offset));
            const double w = std::max(1.0, fx(D(c.offset) + D(c.size)) - x0);
            svg += "<rect class=\"chunk" + std::string(mPlacements[r].audio ? " audio" : "") + "\" x=\"" +
                   Num(std::min(x0, left + width - w)) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
                   "\" height=\"14\"/>";
        }
    }
    const double axisY = 4 + rowHeight * D(rows);
    svg += "<line class=\"axis\" x1=\"" + Num(left) + "\" x2=\"" + Num(left + width) + "\" y1=\"" + Num(axisY) +
           "\" y2=\"" + Num(axisY) + "\"/>";
    for (double v = 0; v <= fileMax * (1 + 1e-9); v += step) {
        svg += "<line class=\"tick\" x1=\"" + Num(fx(v)) + "\" x2=\"" + Num(fx(v)) + "\" y1=\"" + Num(axisY) +
               "\" y2=\"" + Num(axisY + 4) + "\"/>";
        svg += "<text class=\"tick-label\" x=\"" + Num(fx(v)) + "\" y=\"" + Num(axisY + 16) +
               "\" text-anchor=\"middle\">" + Html(Bytes(v)) + "</text>";
    }
    svg += "<text class=\"label\" x=\"" + Num(left + width / 2) + "\" y=\"" + Num(height - 4) +
           "\" text-anchor=\"middle\">position in the file</text></svg>";

    std::string notes;
    if (!warnings.Items().empty()) {
        notes = "<h2>Worth knowing</h2><ul class=\"warnings\">";
        for (const std::string& w : warnings.Items()) notes += "<li>" + Html(w) + "</li>";
        notes += "</ul>";
    }
    const double seconds = mMovie.timeScale ? D(mMovie.duration) / mMovie.timeScale : 0;
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>moovex-info report</title><style>"
           "body{font:14px sans-serif;margin:20px;color:#222;max-width:940px}"
           "table.summary{border-collapse:collapse}.summary td,.summary th{border:1px solid #ccc;padding:2px 6px}"
           "svg{display:block;margin:4px 0 12px;max-width:100%;height:auto}"
           "svg text{font:11px sans-serif;fill:#444}.axis,.tick{stroke:#444}.grid{stroke:#ddd}.plot{fill:none}"
           ".frame{stroke:#4a7bd0;stroke-width:1}.frame.key{stroke:#d04a4a;stroke-width:2}.key-band{fill:#d04a4a}"
           ".rate{fill:none;stroke:#2a8a4a;stroke-width:1.5}.run{stroke:#8a5ad0}.edit{fill:#9ab}"
           ".gop-key{fill:#d04a4a}.gop-reordered{fill:#4a7bd0}.gop-other{fill:#bbb}"
           ".chunk{fill:#4a7bd0}.chunk.audio{fill:#8a5ad0}.moov{fill:#e0a030}"
           ".pattern code{overflow-wrap:anywhere;word-break:break-all}h1{overflow-wrap:anywhere}"
           ".sw{display:inline-block;width:10px;height:10px}.sw-key{background:#d04a4a}"
           ".sw-reordered{background:#4a7bd0}.sw-other{background:#bbb}</style></head><body>"
           "<h1>" +
           Html(mPath) + "</h1><p>" + SecondsText(seconds) + ", " + std::to_string(mMovie.trackCount) +
           (mMovie.trackCount == 1 ? " track" : " tracks") + ". " + Html(where) + "</p>" + SummaryTable(fastStart) +
           notes + "<h2>Where the data lies in the file</h2>" + svg + mBody +
           "<script>(function(){var k=['frame','key','key-band','gop-key','gop-reordered','gop-other','chunk','run'];"
           "var s=[];for(var i=0;i<k.length;i++){s.push(k[i]+'='+document.getElementsByClassName(k[i]).length);}"
           "document.title='marks '+s.join(' ');})();</script></body></html>\n";
}

bool ReportPage::Write(const std::string& inHtmlPath, const Warnings& warnings, std::string& outError) const {
    std::ofstream file(inHtmlPath, std::ios::binary | std::ios::trunc);
    if (!file) {
        outError = "cannot open it";
        return false;
    }
    file << Page(warnings);
    file.close();
    if (!file) {
        outError = "write error";
        return false;
    }
    return true;
}

}  // namespace info
