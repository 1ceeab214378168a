// SPDX-License-Identifier: Apache-2.0
// The JSON writer of a file's facts (documented in docs/moovex-info.md).
// The long lists (frames, frame maps, samples) are written by hand into a
// buffer per entry: they may hold millions of entries.
#include "Decimal.h"
#include "Facts.h"

#include <algorithm>
#include <cstring>

namespace info {

namespace {

// The four numbers carry no names, so their order (left, top, right, bottom) is what a reader of
// the JSON relies on. RectText in the text writer prints the same order.
void WriteRect(JsonWriter& json, const QT::QTRect& r) { json.IntArray({r.left, r.top, r.right, r.bottom}); }

// The key is written even without a value, so a reader can tell a missing string (null) from one
// that was found empty ("").
void OptionalString(JsonWriter& json, const char* key, const std::optional<std::string>& value) {
    json.Key(key);
    if (value) json.String(*value);
    else json.Null();
}

// A present pair becomes an array of two integers, first then second. A missing one becomes null,
// so the key is there in both cases.
void OptionalPair(JsonWriter& json, const char* key, const std::optional<Pair>& value) {
    json.Key(key);
    if (value) json.IntArray({value->first, value->second});
    else json.Null();
}

// Built item by item with Double rather than through IntArray, so that a fractional width or
// height keeps its fraction.
void OptionalDimensions(JsonWriter& json, const char* key, const std::optional<Dimensions>& value) {
    json.Key(key);
    if (!value) return json.Null();
    json.BeginArray();
    json.Double(value->first);
    json.Double(value->second);
    json.EndArray();
}

// An item takes one of three shapes: a single text gives "text", a list of texts gives a
// "metadata" array, and an item without texts gives only its type and size. The key before the
// array is the caller's to write, which lets the movie and the tracks share this function.
void WriteUserData(const std::vector<UserDataFact>& items, const Options& options, JsonWriter& json) {
    json.BeginArray();
    for (const UserDataFact& item : items) {
        json.BeginObject();
        json.Key("type");
        json.String(FourCCString(item.type));
        json.Key("size");
        json.UInt(item.data.Size());
        // The single flag promises at least one entry in texts, since texts[0] is read directly.
        // Code that fills a UserDataFact must keep the two in step.
        if (item.single) {
            json.Key("text");
            json.String(item.texts[0].text);
            // An item without a language leaves the key out; it does not write null as
            // OptionalString would.
            if (!item.texts[0].language.empty()) {
                json.Key("language");
                json.String(item.texts[0].language);
            }
        } else if (!item.texts.empty()) {
            json.Key("metadata");
            json.BeginArray();
            for (const UserDataText& t : item.texts) {
                json.BeginObject();
                json.Key("type");
                json.String(t.type);
                json.Key("text");
                json.String(t.text);
                json.EndObject();
            }
            json.EndArray();
        }
        // The size above is written in any case, so without the option a reader still learns how
        // many bytes the item holds.
        if (options.userData) {
            json.Key("data");
            json.String(HexString(item.data.Data(), item.data.Size()));
        }
        json.EndObject();
    }
    json.EndArray();
}

// Text of a known length, copied in one move.
template <size_t N>
char* Put(char* p, const char (&text)[N]) {
    // N counts the literal's closing zero, which must not reach the output, so N - 1 bytes are
    // copied. For ", \"key\": true}" N is 15 and 14 bytes are written.
    std::memcpy(p, text, N - 1);
    // Returning the next free byte lets calls nest: AppendDecimal(Put(p, name), value) writes the
    // name first and the number right behind it.
    return p + N - 1;
}

// {"offset": 48, "size": 3341, "duration": 512, "key": true}, with "time"
// first for a map entry.
size_t FrameJson(char* p, const QT::VideoFrameInfo& frame, const uint64_t* time) {
    // Nothing here checks for room, so the caller's buffer must hold the longest entry. With a
    // time, the fixed text alone takes up to 60 bytes (9 + 12 + 10 + 14 + 15), and the digits of
    // four numbers come on top. Count again when a field is added.
    char* const start = p;
    // The opening brace is part of the first key's literal, so "offset" needs two forms: one that
    // follows "time" and one that opens the object.
    if (time) {
        p = AppendDecimal(Put(p, "{\"time\": "), *time);
        p = Put(p, ", \"offset\": ");
    } else {
        p = Put(p, "{\"offset\": ");
    }
    p = AppendDecimal(p, frame.offset);
    p = AppendDecimal(Put(p, ", \"size\": "), frame.size);
    p = AppendDecimal(Put(p, ", \"duration\": "), frame.duration);
    p = frame.isKeyFrame ? Put(p, ", \"key\": true}") : Put(p, ", \"key\": false}");
    // The entry has no closing zero; this length is the only thing that tells the writer where it
    // ends.
    return static_cast<size_t>(p - start);
}

// {"offset": 48, "size": 3341, "dts": 0, "cts": 1024, "duration": 512,
//  "key": true, "description": 0, "pts": 0}
size_t SampleJson(char* p, const QT::SampleInfo& s, int64_t pts) {
    // Works like FrameJson, with the same need for room in the buffer. The decode and composition
    // times go through the signed variant because they can be below zero. The presentation time
    // comes as a separate argument, as it is held in a list of its own beside the samples.
    char* const start = p;
    p = AppendDecimal(Put(p, "{\"offset\": "), s.offset);
    p = AppendDecimal(Put(p, ", \"size\": "), s.size);
    p = AppendSignedDecimal(Put(p, ", \"dts\": "), s.decodeTime);
    p = AppendSignedDecimal(Put(p, ", \"cts\": "), s.compositionTime);
    p = AppendDecimal(Put(p, ", \"duration\": "), s.duration);
    p = s.isSync ? Put(p, ", \"key\": true") : Put(p, ", \"key\": false");
    p = AppendDecimal(Put(p, ", \"description\": "), s.descriptionIndex);
    // kNotPresented is a marker and not a time. Written as a number it would look like a real pts,
    // so it becomes null. The closing brace is added after the choice, as both branches need it.
    p = pts == QT::kNotPresented ? Put(p, ", \"pts\": null") : AppendSignedDecimal(Put(p, ", \"pts\": "), pts);
    *p++ = '}';
    return static_cast<size_t>(p - start);
}

// Writes keys into an object that the caller has opened and will close. The descriptions and the
// counts are written in any case; the frames, the frame map and the dependencies need both their
// option and their data, and otherwise their keys are left out.
void WriteVideo(const VideoFacts& v, const Options& options, JsonWriter& json) {
    OptionalDimensions(json, "cleanApertureDimensions", v.cleanAperture);
    OptionalDimensions(json, "productionApertureDimensions", v.productionAperture);
    OptionalDimensions(json, "encodedPixelsDimensions", v.encodedPixels);
    json.Key("descriptions");
    json.BeginArray();
    for (const VideoDescriptionFacts& d : v.descriptions) {
        json.BeginObject();
        json.Key("dataFormat");
        json.String(FourCCString(d.dataFormat));
        json.Key("width");
        json.Int(d.width);
        json.Key("height");
        json.Int(d.height);
        json.Key("depth");
        json.UInt(d.depth);
        OptionalString(json, "compressorName", d.compressorName);
        OptionalPair(json, "quality", d.quality);
        // This is the description's own array of integers, not the pair of dimensions written
        // above the descriptions. All its elements go out here, while the text writer shows the
        // first four.
        json.Key("cleanAperture");
        if (d.cleanAperture) json.IntArray(d.cleanAperture->begin(), d.cleanAperture->end());
        else json.Null();
        OptionalPair(json, "pixelAspectRatio", d.pixelAspectRatio);
        OptionalPair(json, "fieldHandling", d.fieldHandling);
        RenderExtensionsJson(d.extensions, options, json);
        RenderCodecJson(d.codec, json);
        json.EndObject();
    }
    json.EndArray();
    // Despite the key's name the value is a result code's name. The three numbers after it are
    // written whatever the result, so a reader should look at this one first.
    json.Key("frameIndex");
    json.String(ResultCodeName(v.frameIndex));
    json.Key("frameCount");
    json.UInt(v.frameCount);
    json.Key("keyFrameCount");
    json.UInt(v.keyFrameCount);
    json.Key("framesDuration");
    json.UInt(v.framesDuration);
    if (options.frames && v.frames) {
        const QT::VideoFrameList& frames = *v.frames;
        json.Key("frames");
        json.BeginArray();
        // The row is found by its index, so the lambda keeps no state between calls, unlike the
        // one for the frame map below.
        json.RawRows(frames.size(), [&](size_t i, char* buffer) { return FrameJson(buffer, frames[i], nullptr); });
        json.EndArray();
    }
    if (options.frameMap && v.frameMapIndex) {
        // The map's entries are written whatever this result says, so a failure shows here and not
        // as a null list.
        json.Key("frameMapIndex");
        json.String(ResultCodeName(*v.frameMapIndex));
        json.Key("frameMap");
        json.BeginArray();
        // The map is walked with one iterator kept outside the lambda, and the index is ignored.
        // That is right only while RawItems calls the lambda once for each entry, from first to
        // last.
        auto entry = v.frameMap.begin();
        json.RawItems(v.frameMap.size(), [&](size_t, char* buffer) {
            // FrameJson takes the time by pointer, null meaning none, so the key is copied to a
            // local that has an address of the right type.
            const uint64_t at = entry->first;
            const size_t length = FrameJson(buffer, entry->second, &at);
            // Must come after FrameJson, which still reads the entry the iterator stands on.
            ++entry;
            return length;
        });
        json.EndArray();
    }
    if (options.dependencies && v.dependenciesResult) {
        json.Key("dependencies");
        json.String(ResultCodeName(*v.dependenciesResult));
        json.Key("dependencyList");
        // A failed read gives null and a good one an array, so an empty array means that the list
        // was read and holds nothing.
        if (*v.dependenciesResult != QT::kSuccess) {
            json.Null();
        } else {
            json.BeginArray();
            // Each dependency is a bare array of four numbers: decode delta, first reference
            // delta, second reference delta, flags. The text writer's columns follow the same
            // order.
            for (const QT::VideoFrameDependency& d : v.dependencies)
                json.IntArray({d.decodeDelta, d.referenceDelta1, d.referenceDelta2, d.sampleFlags});
            json.EndArray();
        }
    }
}

void WriteAudio(const AudioFacts& a, const Options& options, JsonWriter& json) {
    json.Key("descriptions");
    json.BeginArray();
    for (const AudioDescriptionFacts& d : a.descriptions) {
        json.BeginObject();
        json.Key("sampleRate");
        json.UInt(d.sampleRate);
        json.Key("channels");
        json.Int(d.channels);
        json.Key("bitsPerSample");
        json.Int(d.bitsPerSample);
        json.Key("format");
        json.String(FourCCString(d.format));
        json.Key("dataFormat");
        json.String(FourCCString(d.dataFormat));
        json.Key("pcm");
        json.Bool(d.pcm);
        json.Key("channelMap");
        if (d.channelMap) json.IntArray(d.channelMap->begin(), d.channelMap->end());
        else json.Null();
        RenderExtensionsJson(d.extensions, options, json);
        RenderCodecJson(d.codec, json);
        json.EndObject();
    }
    json.EndArray();
    // The runs have three states. Not asked for or not gathered: neither key is written. Gathered
    // without a result: "chunkMap" and "runs" are both null. With a result: its name and the
    // array, which may be empty.
    if (!options.audioRuns || !a.runs) return;
    json.Key("chunkMap");
    if (!a.runs->result) {
        json.Null();
        json.Key("runs");
        json.Null();
        return;
    }
    json.String(ResultCodeName(*a.runs->result));
    json.Key("runs");
    json.BeginArray();
    for (const auto& [key, run] : a.runs->runs) {
        json.BeginObject();
        // The map's key is the number of the run's first sample, as the text writer's heading
        // calls it.
        json.Key("key");
        json.UInt(key);
        json.Key("count");
        json.UInt(run.sampleCount);
        json.Key("offset");
        json.UInt(run.offset);
        json.EndObject();
    }
    json.EndArray();
}

void WriteTimecode(const TimecodeFacts& t, JsonWriter& json) {
    json.Key("dropFrame");
    json.Bool(t.info.dropFrame);
    json.Key("timeScale");
    json.UInt(t.info.timeScale);
    json.Key("frameDuration");
    json.UInt(t.info.frameDuration);
    json.Key("numberOfFrames");
    json.UInt(t.info.numberOfFrames);
    json.Key("sourceName");
    json.String(t.sourceName);
    json.Key("sampleOffset");
    json.UInt(t.sampleOffset);
    json.Key("sampleSize");
    json.UInt(t.sampleSize);
    json.Key("frameNumber");
    // Frame number 0 is a real value, so the test is for presence and not for zero.
    if (t.frameNumber) json.Int(*t.frameNumber);
    else json.Null();
    OptionalString(json, "timecode", t.timecode);
}

}  // namespace

// Without facts no key is written at all. With them all five are, even when "fragmented" is false,
// whereas the text writer then prints no line.
void RenderFragmentsJson(const std::optional<QT::FragmentInfo>& facts, JsonWriter& json) {
    if (!facts) return;
    json.Key("fragmented");
    json.Bool(facts->fragmented);
    json.Key("fragmentCount");
    json.UInt(facts->fragmentCount);
    json.Key("fragmentBytes");
    json.UInt(facts->fragmentBytes);
    json.Key("fragmentsDamaged");
    json.Bool(facts->damaged);
    json.Key("fragmentLimitReached");
    json.Bool(facts->limitReached);
}

void RenderIdentityJson(const std::optional<IdentityFacts>& facts, JsonWriter& json) {
    if (!facts) return;
    const QT::TrackIdentity& id = facts->id;
    json.Key("trackId");
    json.UInt(id.trackId);
    json.Key("alternateGroup");
    json.Int(id.alternateGroup);
    json.Key("layer");
    json.Int(id.layer);
    json.Key("volume");
    // The volume is fixed point with 8 bits of fraction: 256 becomes 1.0 and 128 becomes 0.5. The
    // divisor is a double so that the fraction survives.
    json.Double(id.volume / 256.0);
    OptionalString(json, "creationTime", facts->creationTime);
    OptionalString(json, "modificationTime", facts->modificationTime);
    OptionalString(json, "language", facts->language);
    json.Key("macLanguage");
    // A negative number stands for no Macintosh language. 0 is a language code like the others and
    // is written as such.
    if (id.macLanguage >= 0) json.Int(id.macLanguage);
    else json.Null();
    json.Key("handlerType");
    json.String(FourCCString(id.handlerType));
    OptionalString(json, "handlerName", facts->handlerName);
}

// A missing list leaves out the key, while an empty one gives an empty array. Video and audio
// descriptions both use this, inside the object of the description.
void RenderExtensionsJson(const std::optional<QT::ExtensionAtomList>& facts, const Options& options, JsonWriter& json) {
    if (!facts) return;
    json.Key("extensions");
    json.BeginArray();
    for (const QT::ExtensionAtom& atom : *facts) {
        json.BeginObject();
        json.Key("type");
        json.String(FourCCString(atom.type));
        // A container of 0 means that the atom lies directly in the description, and the key is
        // then left out.
        if (atom.container) {
            json.Key("container");
            json.String(FourCCString(atom.container));
        }
        json.Key("size");
        json.UInt(atom.size);
        if (options.extensions) {
            json.Key("data");
            json.String(HexString(atom.data, atom.size));
        }
        json.EndObject();
    }
    json.EndArray();
}

void RenderSamplesJson(const std::optional<SampleFacts>& facts, JsonWriter& json) {
    if (!facts) return;
    json.Key("sampleTable");
    json.String(ResultCodeName(facts->result));
    json.Key("presentationTimes");
    json.String(ResultCodeName(facts->timesResult));
    json.Key("samples");
    json.BeginArray();
    // The samples and times lists run in parallel: times[i] belongs to samples[i], so times must
    // be at least as long as samples.
    json.RawRows(facts->samples.size(),
                 [&](size_t i, char* buffer) { return SampleJson(buffer, facts->samples[i], facts->times[i]); });
    json.EndArray();
}

// Adds its keys to an object the caller has opened, unlike RenderTrackJson, which opens and closes
// its own.
void RenderMovieJson(const MovieFacts& facts, const Options& options, JsonWriter& json) {
    json.Key("timeScale");
    json.UInt(facts.timeScale);
    json.Key("duration");
    json.UInt(facts.duration);
    json.Key("posterTime");
    json.UInt(facts.posterTime);
    json.Key("moovSize");
    json.UInt(facts.moovSize);
    json.Key("bounds");
    WriteRect(json, facts.bounds);
    json.Key("userData");
    WriteUserData(facts.userData, options, json);
    RenderFragmentsJson(facts.fragments, json);
    RenderMovieDescriptionJson(facts.described, options, json);
    if (facts.summary) {
        json.Key("summary");
        json.String(*facts.summary);
    }
    RenderMovieStructureJson(facts.structure, options, json);
}

void RenderTrackJson(const TrackFacts& t, const Options& options, JsonWriter& json) {
    // Leaving before BeginObject keeps the output balanced and saves the work of rendering a track
    // that would not be kept.
    if (!json.Active()) return;
    json.BeginObject();
    json.Key("index");
    json.UInt(t.index);
    json.Key("mediaType");
    json.String(FourCCString(t.mediaType));
    RenderTextKindJson(t.structure, json);
    json.Key("enabled");
    json.Bool(t.enabled);
    json.Key("bounds");
    WriteRect(json, t.bounds);
    json.Key("duration");
    json.UInt(t.duration);
    json.Key("mediaTimeScale");
    json.Int(t.mediaTimeScale);
    json.Key("durationInMediaTimeScale");
    json.UInt(t.mediaDuration);
    json.Key("editDuration");
    json.UInt(t.editDuration);
    json.Key("editSampleCount");
    json.UInt(t.editSampleCount);
    json.Key("editListSimple");
    json.Bool(t.editListSimple);
    json.Key("edited");
    json.Bool(t.edited);
    json.Key("sampleDescriptionCount");
    json.UInt(t.sampleDescriptionCount);
    json.Key("selfContained");
    json.Bool(t.selfContained);
    json.Key("dataReferenceType");
    json.String(FourCCString(t.dataReferenceType));
    json.Key("matrixIdentity");
    json.Bool(t.matrixIdentity);
    json.Key("hasSdtpAndCtts");
    json.Bool(t.hasSdtpAndCtts);
    json.Key("earlierDisplayTimesAllowed");
    json.Bool(t.earlierDisplayTimesAllowed);
    json.Key("userData");
    WriteUserData(t.userData, options, json);
    RenderIdentityJson(t.identity, json);
    RenderTrackStructureJson(t.structure, options, json);
    RenderTrackDescriptionJson(t.described, options, json);
    // At most one of the three blocks is written, the first that is set in the order video, audio,
    // timecode.
    if (t.video) {
        json.Key("video");
        json.BeginObject();
        WriteVideo(*t.video, options, json);
        json.EndObject();
    } else if (t.audio) {
        json.Key("audio");
        json.BeginObject();
        WriteAudio(*t.audio, options, json);
        json.EndObject();
    } else if (t.timecode) {
        json.Key("timecode");
        json.BeginObject();
        WriteTimecode(*t.timecode, json);
        json.EndObject();
    }
    // Comes last inside the track's object, so the short facts precede a list that may be very
    // long.
    if (options.samples) RenderSamplesJson(t.samples, json);
    json.EndObject();
}

}  // namespace info
