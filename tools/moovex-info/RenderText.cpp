// SPDX-License-Identifier: Apache-2.0
// The text writer of a file's facts: lines for a person. It shows only what
// the JSON holds (in other words and units), and shows a list only when the
// option that adds it to the JSON was given.
#include "Facts.h"

#include <cstdio>

namespace info {

namespace {

std::string RectText(const QT::QTRect& r) {
    // The longest result is 52 characters, four numbers of 11 and 8 of punctuation, so 96 bytes
    // leave room to spare.
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%d, %d, %d, %d)", r.left, r.top, r.right, r.bottom);
    return buf;
}

// "2.000 s"; a duration in a time scale of 0 has no length in seconds.
std::string SecondsText(uint64_t duration, int64_t timeScale) {
    // The scale is signed, so this test also catches a negative one, not just the division by
    // zero. For a good scale, 1200 at 600 gives "2.000 s".
    if (timeScale <= 0) return "? s";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(duration) / static_cast<double>(timeScale));
    return buf;
}

// "1 track", "3 tracks".
std::string Count(uint64_t n, const char* noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// A line each: its type, its text when it holds text, its size, and with
// --user-data its bytes.
void UserDataLines(const std::vector<UserDataFact>& items, const Options& options, TextOut& text) {
    // A single text goes on the item's own line, between its type and its size. Several texts get
    // a further indented line each, after the item's line. An item without texts shows just its
    // type and size.
    for (const UserDataFact& item : items) {
        std::string line = "user data: " + FourCCString(item.type);
        // As in the JSON writer, single promises that texts[0] exists.
        if (item.single) {
            line += " \"" + item.texts[0].text + "\"";
            if (!item.texts[0].language.empty()) line += " (" + item.texts[0].language + ")";
        }
        line += ", " + Count(item.data.Size(), "byte");
        // The bytes come last on the line because they can be long; the type, text and size stay
        // readable at its start.
        if (options.userData) line += ": " + HexString(item.data.Data(), item.data.Size());
        text.Line(line);
        if (!item.single) {
            for (const UserDataText& t : item.texts) text.Line("  " + t.type + " \"" + t.text + "\"");
        }
    }
}

// "one edit", "edit list", or "not edited": the shape of the edit list as
// far as the interface tells it.
const char* EditShapeText(const TrackFacts& t) {
    // The edited flag is tested first, so editListSimple counts only for a track that has edits.
    if (!t.edited) return "not edited";
    return t.editListSimple ? "simple edit" : "complex edit list";
}

// "avcC", or "wave/esds" for a child of the description's wave atom.
std::string ExtensionName(const QT::ExtensionAtom& atom) {
    const std::string type = FourCCString(atom.type);
    // A container of 0 means that the atom lies directly in the description, so its type stands
    // alone.
    return atom.container ? FourCCString(atom.container) + "/" + type : type;
}

// Prints one line that names all atoms with their sizes and, with the option, a second set of
// lines with each atom's bytes. A missing list and an empty one look the same here: no line. The
// JSON tells them apart.
void ExtensionLines(const std::optional<QT::ExtensionAtomList>& atoms, const Options& options, TextOut& text) {
    if (!atoms) return;
    std::string line;
    // The separator goes before every name but the first, which is known by the line still being
    // empty. This also lets the test below skip the line when there were no atoms.
    for (const QT::ExtensionAtom& atom : *atoms)
        line += (line.empty() ? "" : ", ") + ExtensionName(atom) + " (" + std::to_string(atom.size) + " bytes)";
    if (!line.empty()) text.Line("  extensions: " + line);
    if (options.extensions) {
        for (const QT::ExtensionAtom& atom : *atoms)
            text.Line("  " + ExtensionName(atom) + ": " + HexString(atom.data, atom.size));
    }
}

// Shows a choice of the identity facts: layer, volume and modification time are left to the JSON.
// Optional parts are dropped when they are missing.
void IdentityLine(const std::optional<IdentityFacts>& facts, TextOut& text) {
    if (!facts) return;
    const QT::TrackIdentity& id = facts->id;
    std::string line = "identity: track ID " + std::to_string(id.trackId) + ", handler " + FourCCString(id.handlerType);
    if (facts->handlerName && !facts->handlerName->empty()) line += " \"" + *facts->handlerName + "\"";
    // The Macintosh code is a fallback, shown only when no language string was found, and then
    // only if it is not negative.
    if (facts->language) line += ", language " + *facts->language;
    else if (id.macLanguage >= 0) line += ", Macintosh language " + std::to_string(id.macLanguage);
    // Group 0 is not mentioned here, though the JSON writes it as a number.
    if (id.alternateGroup) line += ", alternate group " + std::to_string(id.alternateGroup);
    if (facts->creationTime) line += ", created " + *facts->creationTime;
    text.Line(line);
}

// The result starts with a comma because it is appended to the video summary: ", clean aperture
// 704x480". An empty string adds nothing, so the caller needs no test.
std::string DimensionsText(const char* name, const std::optional<Dimensions>& d) {
    if (!d) return "";
    char buf[96];
    // %g drops needless zeros, so 704.0 prints as 704 and 704.5 stays 704.5. It keeps six
    // significant digits, so the JSON may show more of a long fraction.
    std::snprintf(buf, sizeof buf, ", %s %gx%g", name, static_cast<double>(d->first), static_cast<double>(d->second));
    return buf;
}

// A null time chooses the row without the time column. The widths in the formats match the
// headings printed by VideoLines, so a change to one needs the same change to the other. A number
// wider than its column pushes the rest of the row to the right and is not cut.
void FrameRow(TextOut& text, uint64_t number, const QT::VideoFrameInfo& frame, const uint64_t* time) {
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
    // For a frame that is not a key frame the last column is empty, and the blanks before it were
    // cut by lowering n. The buffer still holds them, so the length must be passed along.
    text.RawLine(row, static_cast<size_t>(n));
}

// Describes the track by its first description only; VideoLines lists all of them afterwards.
std::string VideoSummary(const TrackFacts& t, const VideoFacts& v) {
    std::string line = "video:";
    if (v.described && !v.descriptions.empty()) {
        const VideoDescriptionFacts& d = v.descriptions[0];
        line += " " + FourCCString(d.dataFormat) + " " + std::to_string(d.width) + "x" + std::to_string(d.height) + ",";
    } else {
        line += " no sample description,";
    }
    // Without a good frame index the counts and the rate would mean nothing, so the line ends with
    // the reason instead.
    if (v.frameIndex != QT::kSuccess) return line + " frame index: " + ResultCodeName(v.frameIndex);
    line += " " + std::to_string(v.frameCount) + " frames (" + std::to_string(v.keyFrameCount) + " key)";
    // The rate is frames times scale over duration: 300 frames lasting 300300 at 30000 per second
    // give 29.970 fps. Without a duration and a scale above zero there is no rate to show. The
    // product is formed in double, so large counts cannot overflow an integer.
    if (v.framesDuration > 0 && t.mediaTimeScale > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.3f fps",
                      static_cast<double>(v.frameCount) * t.mediaTimeScale / static_cast<double>(v.framesDuration));
        line += rate;
    }
    return line;
}

// Prints the summary, then a line per description with its extensions and codec, then the lists
// that were asked for. When the output stops being active inside a list, the whole function
// returns, since the later lists would be dropped too.
void VideoLines(const TrackFacts& t, const VideoFacts& v, const Options& options, TextOut& text) {
    text.Line(VideoSummary(t, v) + DimensionsText("clean aperture", v.cleanAperture) +
              DimensionsText("production aperture", v.productionAperture) +
              DimensionsText("encoded pixels", v.encodedPixels));
    // Descriptions are numbered from 0, the position they have in the JSON array.
    for (size_t k = 0; k < v.descriptions.size(); ++k) {
        const VideoDescriptionFacts& d = v.descriptions[k];
        std::string line = "description " + std::to_string(k) + ": " + FourCCString(d.dataFormat) + " " +
                           std::to_string(d.width) + "x" + std::to_string(d.height) + ", depth " +
                           std::to_string(d.depth);
        if (d.compressorName && !d.compressorName->empty()) line += ", compressor \"" + *d.compressorName + "\"";
        if (d.quality)
            line += ", quality " + std::to_string(d.quality->first) + "/" + std::to_string(d.quality->second);
        if (d.pixelAspectRatio)
            line += ", pixel aspect " + std::to_string(d.pixelAspectRatio->first) + ":" +
                    std::to_string(d.pixelAspectRatio->second);
        // Only the first number, the count of fields, is shown; the second is left to the JSON.
        if (d.fieldHandling)
            line +=
                ", " + std::to_string(d.fieldHandling->first) + (d.fieldHandling->first == 1 ? " field" : " fields");
        // The first four integers are two fractions, width then height, so 704, 1, 480, 1 prints
        // as "704/1x480/1". The elements after them appear only in the JSON.
        if (d.cleanAperture) {
            const auto& c = *d.cleanAperture;
            line += ", clean aperture " + std::to_string(c[0]) + "/" + std::to_string(c[1]) + "x" +
                    std::to_string(c[2]) + "/" + std::to_string(c[3]);
        }
        text.Line(line);
        ExtensionLines(d.extensions, options, text);
        RenderCodecText(d.codec, text);
    }
    if (options.frames && v.frames) {
        text.Line("frames (decoding order):");
        text.Line("     frame         offset       size  duration");
        // Numbers count from 0 in decoding order. The frame map below counts anew in order of
        // time, so one frame can have different numbers in the two lists.
        uint64_t number = 0;
        for (const QT::VideoFrameInfo& frame : *v.frames) {
            if (!text.Active()) return;  // a held output's first megabyte is full: the rest is dropped
            FrameRow(text, number++, frame, nullptr);
        }
    }
    if (options.frameMap && v.frameMapIndex) {
        text.Line(std::string("frame map (presentation order): ") + ResultCodeName(*v.frameMapIndex));
        text.Line("     frame           time         offset       size  duration");
        uint64_t number = 0;
        for (const auto& [time, frame] : v.frameMap) {
            if (!text.Active()) return;
            // FrameRow wants the address of a uint64_t, and a local copy provides one.
            const uint64_t at = time;
            FrameRow(text, number++, frame, &at);
        }
    }
    if (options.dependencies && v.dependenciesResult) {
        text.Line(std::string("dependencies: ") + ResultCodeName(*v.dependenciesResult));
        // Returning is enough because this is the last block. A list added after it would be
        // skipped whenever the dependencies fail, so it would need an else branch here instead.
        if (*v.dependenciesResult != QT::kSuccess) return;
        text.Line("  position  decode-delta  reference-1  reference-2  flags");
        uint64_t position = 0;
        for (const QT::VideoFrameDependency& d : v.dependencies) {
            if (!text.Active()) return;
            char row[120];
            // The casts make each argument the exact type its format expects, since printf
            // converts nothing by itself. The flags are in hexadecimal here and in decimal in the
            // JSON: 16 there is 0x10 here.
            const int n = std::snprintf(row, sizeof row, "%10llu %13d %12d %12d  0x%02x",
                                        static_cast<unsigned long long>(position++), static_cast<int>(d.decodeDelta),
                                        static_cast<int>(d.referenceDelta1), static_cast<int>(d.referenceDelta2),
                                        static_cast<unsigned>(d.sampleFlags));
            text.RawLine(row, static_cast<size_t>(n));
        }
    }
}

void AudioLines(const AudioFacts& a, const Options& options, TextOut& text) {
    if (a.descriptions.empty()) text.Line("sound: no sample description");
    for (const AudioDescriptionFacts& d : a.descriptions) {
        std::string line = "sound: " + std::to_string(d.sampleRate) + " Hz, " + std::to_string(d.channels) + " ch, " +
                           std::to_string(d.bitsPerSample) + "-bit, " + FourCCString(d.format) + " (" +
                           FourCCString(d.dataFormat) + ")" + (d.pcm ? ", PCM" : "");
        // The sources are listed in the order the label names. A negative source prints as a dash,
        // so 0, 1 and four times -1 read "0 1 - - - -". The JSON keeps the numbers.
        if (d.channelMap) {
            line += ", map (L R Ls Rs C LFE)";
            for (int32_t source : *d.channelMap) line += " " + (source < 0 ? std::string("-") : std::to_string(source));
        }
        text.Line(line);
        ExtensionLines(d.extensions, options, text);
        RenderCodecText(d.codec, text);
    }
    if (!options.audioRuns || !a.runs) return;
    // A missing result is not a failure: no run list was made at all. The JSON writes null for
    // both keys in this case.
    if (!a.runs->result) return text.Line("sound runs: none (no sample description)");
    const QT::AudioChunkMap& runs = a.runs->runs;
    // The total is taken from the facts and not summed from the rows, so it can be printed ahead
    // of them.
    const uint64_t samples = a.runs->sampleCount;
    text.Line(std::string("sound runs: ") + ResultCodeName(*a.runs->result) + ", " + std::to_string(runs.size()) +
              (runs.size() == 1 ? " run of " : " runs of ") + std::to_string(samples) +
              (samples == 1 ? " sample" : " samples"));
    // With no runs the heading would stand over nothing.
    if (runs.empty()) return;
    text.Line("       run     first sample    samples         offset");
    uint64_t number = 0;
    // The key is the run's first sample. The first column just counts the rows from 0.
    for (const auto& [key, run] : runs) {
        if (!text.Active()) return;
        char row[120];
        const int n =
            std::snprintf(row, sizeof row, "%10llu %16llu %10llu %14llu", static_cast<unsigned long long>(number++),
                          static_cast<unsigned long long>(key), static_cast<unsigned long long>(run.sampleCount),
                          static_cast<unsigned long long>(run.offset));
        text.RawLine(row, static_cast<size_t>(n));
    }
}

void TimecodeLines(const TimecodeFacts& t, TextOut& text) {
    // An unread timecode still gets a line, because the rate and the source name after it are
    // known without it.
    std::string line = "timecode: " + (t.timecode ? *t.timecode : std::string("unreadable"));
    if (t.frameNumber) line += " (frame " + std::to_string(*t.frameNumber) + ")";
    // This is the whole number of frames counted per second, so a drop-frame track counting 30
    // reads "30 fps drop-frame".
    line += ", " + std::to_string(t.info.numberOfFrames) + (t.info.dropFrame ? " fps drop-frame" : " fps");
    if (!t.sourceName.empty()) line += ", source \"" + t.sourceName + "\"";
    text.Line(line);
}

void SampleLines(const SampleFacts& s, TextOut& text) {
    // Both results are shown even when the list is empty, so the reader can see why no rows
    // follow.
    text.Line(std::string("samples: ") + ResultCodeName(s.result) + ", " + std::to_string(s.samples.size()) +
              ", presentation times: " + ResultCodeName(s.timesResult));
    if (s.samples.empty()) return;
    text.Line("    sample         offset       size          dts          cts          pts  duration  desc");
    for (size_t i = 0; i < s.samples.size(); ++i) {
        if (!text.Active()) return;
        const QT::SampleInfo& x = s.samples[i];
        // The presentation time is formatted on its own so that one row format serves both cases:
        // a number, or a dash for a sample that is not presented. 24 bytes hold any 64-bit number,
        // which takes at most 20 characters and the closing zero.
        char pts[24] = "-";
        if (s.times[i] != QT::kNotPresented) std::snprintf(pts, sizeof pts, "%lld", static_cast<long long>(s.times[i]));
        char row[200];
        const int n = std::snprintf(row, sizeof row, "%10zu %14llu %10u %12lld %12lld %12s %9u %5u  %s", i,
                                    static_cast<unsigned long long>(x.offset), x.size,
                                    static_cast<long long>(x.decodeTime), static_cast<long long>(x.compositionTime),
                                    pts, x.duration, x.descriptionIndex, x.isSync ? "key" : "");
        // Rows without "key" end in blanks. They are cut through the length alone, as in FrameRow,
        // so RawLine must be given the length.
        size_t length = static_cast<size_t>(n);
        while (length > 0 && row[length - 1] == ' ') --length;
        text.RawLine(row, length);
    }
}

}  // namespace

void RenderMovieText(const MovieFacts& m, const Options& options, const std::string& path, TextOut& text) {
    // Returning before Indent keeps the levels paired: each Indent below has its Outdent, so the
    // next caller starts at the level it expects.
    if (!text.Active()) return;
    text.Line(path + ": " + SecondsText(m.duration, m.timeScale) + " (" + std::to_string(m.duration) + " at " +
              std::to_string(m.timeScale) + "/s), " + Count(m.trackCount, "track") + ", bounds " + RectText(m.bounds) +
              ", moov " + std::to_string(m.moovSize) + " bytes");
    text.Indent();
    RenderMovieDescriptionText(m.described, text);
    UserDataLines(m.userData, options, text);
    // A file that is not fragmented gets no line, though the JSON states it with false and its
    // counts.
    if (m.fragments && m.fragments->fragmented) {
        const QT::FragmentInfo& f = *m.fragments;
        // If both flags are set, only the limit is named as the reason for stopping. The JSON
        // shows the two separately.
        text.Line("fragmented: " + std::to_string(f.fragmentCount) +
                  (f.fragmentCount == 1 ? " fragment" : " fragments") + " read (" + std::to_string(f.fragmentBytes) +
                  " bytes of moof)" +
                  (f.limitReached ? ", stopped at the limit on moof bytes"
                   : f.damaged    ? ", stopped at a damaged or cut atom"
                                  : ""));
    }
    if (m.summary) text.Line("summary block: " + *m.summary);
    RenderMovieStructureText(m.structure, text);
    text.Outdent();
}

void RenderTrackText(const TrackFacts& t, const Options& options, TextOut& text) {
    if (!text.Active()) return;
    // The track's line sits one level below the movie's line, and its details one level below
    // that, hence the two Indent calls and two Outdent calls.
    text.Indent();
    // The two durations use different scales: the edit duration is in the movie's, the media
    // duration in the track's own. So 1200 at 600 and 96000 at 48000 both read "2.000 s", and
    // swapping the scales would give wrong seconds.
    text.Line("track " + std::to_string(t.index) + ": " + FourCCString(t.mediaType) + TextKindSuffix(t.structure) +
              (t.enabled ? "" : " (disabled)") + ", " + SecondsText(t.editDuration, t.movieTimeScale) +
              " presented of " + SecondsText(t.mediaDuration, t.mediaTimeScale) + " media at " +
              std::to_string(t.mediaTimeScale) + "/s, " + Count(t.editSampleCount, "sample") + ", " + EditShapeText(t));
    text.Indent();
    UserDataLines(t.userData, options, text);
    IdentityLine(t.identity, text);
    RenderTrackStructureText(t.structure, options, text);
    RenderTrackDescriptionText(t.described, text);
    if (t.video) VideoLines(t, *t.video, options, text);
    if (t.audio) AudioLines(*t.audio, options, text);
    if (t.timecode) TimecodeLines(*t.timecode, text);
    // The samples come last, as in the JSON. The option alone is not enough: the track must also
    // have had its samples gathered.
    if (options.samples && t.samples) SampleLines(*t.samples, text);
    text.Outdent();
    text.Outdent();
}

}  // namespace info
