// SPDX-License-Identifier: Apache-2.0
// The structure extensions' facts and their JSON and text. Per-sample
// lists (sample group runs, subsamples, sample encryption) are written with
// --samples; their counts always.
#include "StructureFacts.h"

#include "Json.h"
#include "Text.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace info {

namespace {

// Chapter titles read from the file as a host reads them: pread, a title
// at a time.
class FileReader final : public QT::MediaDataReader {
public:
    // Opens the file once for the life of the reader. A failed open leaves mFd negative instead of
    // throwing; Open() reports it and Read answers kFailure.
    explicit FileReader(const std::string& inPath) : mFd(open(inPath.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileReader() override {
        if (mFd >= 0) close(mFd);
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    bool Open() const { return mFd >= 0; }
    int32_t Read(uint64_t inOffset, uint32_t inCount, uint8_t* outBytes, uint32_t& outRead) override {
        // pread takes a signed offset, so a range whose end would pass INT64_MAX is refused before
        // the cast. Taking inCount from the limit, rather than adding it to inOffset, keeps the
        // test itself from wrapping.
        if (mFd < 0 || inOffset > static_cast<uint64_t>(INT64_MAX) - inCount) return QT::kFailure;
        uint32_t done = 0;
        // pread may return fewer bytes than asked for, so the loop goes on from where the last
        // call stopped. A call interrupted by a signal is simply made again.
        while (done < inCount) {
            const ssize_t n = pread(mFd, outBytes + done, inCount - done, static_cast<off_t>(inOffset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return QT::kFailure;
            // Zero is the end of the file, and a short read still succeeds: asking for 100 bytes
            // when 30 remain gives kSuccess with outRead 30. The caller must therefore look at
            // outRead as well as the result. On failure outRead is left as it was.
            if (n == 0) break;
            done += static_cast<uint32_t>(n);
        }
        outRead = done;
        return QT::kSuccess;
    }

private:
    int mFd;
};

// Null stands for any kind without a name here, and callers rely on it: the JSON writes null and
// the text leaves the suffix out. A new kind needs a case here to show up in either.
const char* KindName(uint32_t inKind) {
    switch (inKind) {
        case QT::kTimedTextSubtitle: return "subtitle";
        case QT::kTimedTextCaption: return "caption";
        case QT::kTimedTextChapter: return "chapter";
        default: return nullptr;
    }
}

// Works as KindName does. With a null result the text output prints no metadata line at all, while
// the JSON still writes its key with null.
const char* MetadataKindName(uint32_t inKind) {
    switch (inKind) {
        case QT::kTimedMetadataCamm: return "camm";
        case QT::kTimedMetadataGoPro: return "gopro";
        case QT::kTimedMetadataKeyed: return "keyed";
        case QT::kTimedMetadataText: return "text";
        case QT::kTimedMetadataXml: return "xml";
        case QT::kTimedMetadataUri: return "uri";
        case QT::kTimedMetadataOther: return "other";
        default: return nullptr;
    }
}

// Writes the key list of one sample description; PerDescription calls it for each description that
// has one. An empty list gives an empty array, which differs from the null of a description
// without a list.
void WriteKeys(const QT::TimedMetadataKeyList& inKeys, JsonWriter& json) {
    json.BeginArray();
    for (const QT::TimedMetadataKey& k : inKeys) {
        json.BeginObject();
        json.Key("localId");
        json.UInt(k.localId);
        json.Key("namespace");
        json.String(FourCCString(k.keyNamespace));
        json.Key("key");
        json.ByteString(k.keyValue);
        json.Key("dataType");
        // A type number has meaning only within its namespace, so it is written for namespace 0
        // alone. A type from another namespace gives null, just as a missing one does, and the two
        // cannot be told apart in the output.
        if (k.hasDataType && k.dataTypeNamespace == 0) json.UInt(k.dataType);
        else json.Null();
        json.Key("locale");
        if (k.locale.empty()) json.Null();
        else json.ByteString(k.locale);
        json.EndObject();
    }
    json.EndArray();
}

// Unlike KindName this never returns null, so RenderMovieStructureText can build a std::string
// from the result without a test.
const char* SourceName(uint32_t inSource) {
    switch (inSource) {
        case QT::kChaptersTrack: return "track";
        case QT::kChaptersNero: return "nero";
        default: return "none";
    }
}

// Braces at the call forbid narrowing, so a field whose type does not fit int64_t fails to compile
// instead of changing its value.
void Numbers(JsonWriter& json, std::initializer_list<int64_t> inValues) {
    json.BeginArray();
    for (int64_t v : inValues) json.Int(v);
    json.EndArray();
}

// Empty text drops the key altogether instead of writing null or "". Whoever reads the JSON must
// take a missing key as empty.
void OptionalText(JsonWriter& json, const char* inKey, const std::string& inText) {
    if (inText.empty()) return;
    json.Key(inKey);
    json.ByteString(inText);
}

void WriteTimedText(const QT::TimedTextDescription& t, JsonWriter& json) {
    json.BeginObject();
    json.Key("format");
    json.String(FourCCString(t.format));
    // The display, style and font fields are written for these two formats only. For any other
    // format they are left out, so that unset values are not mistaken for something the file says.
    const bool styled = t.format == QT::MakeFourCC("tx3g") || t.format == QT::MakeFourCC("text");
    if (styled) {
        json.Key("displayFlags");
        json.UInt(t.displayFlags);
        json.Key("justification");
        Numbers(json, {t.horizontalJustification, t.verticalJustification});
        json.Key("backgroundColor");
        Numbers(json, {t.backgroundColor[0], t.backgroundColor[1], t.backgroundColor[2], t.backgroundColor[3]});
        json.Key("defaultTextBox");
        Numbers(json, {t.defaultTextBox[0], t.defaultTextBox[1], t.defaultTextBox[2], t.defaultTextBox[3]});
        json.Key("style");
        json.BeginObject();
        json.Key("startChar");
        json.UInt(t.startChar);
        json.Key("endChar");
        json.UInt(t.endChar);
        json.Key("fontId");
        json.UInt(t.fontId);
        json.Key("faceStyle");
        json.UInt(t.faceStyle);
        json.Key("fontSize");
        json.UInt(t.fontSize);
        json.Key("textColor");
        Numbers(json, {t.textColor[0], t.textColor[1], t.textColor[2], t.textColor[3]});
        json.EndObject();
        json.Key("fontName");
        json.ByteString(t.fontName);
    }
    OptionalText(json, "config", t.config);
    OptionalText(json, "label", t.label);
    OptionalText(json, "schemaLocation", t.schemaLocation);
    OptionalText(json, "mimeTypes", t.mimeTypes);
    json.EndObject();
}

// The grouping type belongs to the group and not to the entry, so it is passed in to choose which
// decoded fields to write. The size is written in every case.
void WriteEntry(QT::FourCC inType, const QT::SampleGroupEntry& e, JsonWriter& json) {
    json.BeginObject();
    json.Key("size");
    json.UInt(e.size);
    if (e.decoded) {
        switch (inType) {
            // Both types share the one field. It goes out as a signed number, so a negative
            // distance keeps its sign.
            case QT::MakeFourCC("roll"):
            case QT::MakeFourCC("prol"):
                json.Key("rollDistance");
                json.Int(e.rollDistance);
                break;
            case QT::MakeFourCC("sync"):
                json.Key("nalUnitType");
                json.UInt(e.nalUnitType);
                break;
            case QT::MakeFourCC("rap "):
                json.Key("leadingSamplesKnown");
                json.Bool(e.leadingSamplesKnown);
                json.Key("leadingSamples");
                json.UInt(e.leadingSamples);
                break;
            case QT::MakeFourCC("alst"):
                json.Key("rollCount");
                json.UInt(e.rollCount);
                json.Key("firstOutputSample");
                json.UInt(e.firstOutputSample);
                json.Key("sampleOffsets");
                json.BeginArray();
                for (uint32_t o : e.sampleOffsets) json.UInt(o);
                json.EndArray();
                break;
            // A decoded entry of a type without a case here shows its size and nothing else. When
            // the library learns to decode another type, add a case, or its content drops out of
            // the JSON: the raw bytes are written for undecoded entries only.
            default: break;
        }
    } else {
        json.Key("data");
        // Null data gives an empty string here, whatever the size says, since HexString tests the
        // pointer first.
        json.String(HexString(e.data, e.size));
    }
    json.EndObject();
}

void WriteScheme(const QT::ProtectionScheme& p, JsonWriter& json) {
    json.BeginObject();
    json.Key("originalFormat");
    json.String(FourCCString(p.originalFormat));
    json.Key("schemeType");
    json.String(FourCCString(p.schemeType));
    json.Key("schemeVersion");
    json.UInt(p.schemeVersion);
    OptionalText(json, "schemeUri", p.schemeUri);
    json.Key("trackEncryption");
    // The scheme may be known without its track encryption defaults. Null then keeps a reader from
    // taking a zero key ID or IV size as read from the file.
    if (!p.hasTrackEncryption) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("isProtected");
        json.Bool(p.isProtected);
        json.Key("perSampleIvSize");
        json.UInt(p.perSampleIvSize);
        json.Key("kid");
        // A key ID is 16 bytes, so this is 32 hex digits without dashes.
        json.String(HexString(p.kid, 16));
        json.Key("constantIv");
        // A size of 0 means there is no constant IV, and null says so more clearly than an empty
        // string.
        if (p.constantIvSize) json.String(HexString(p.constantIv, p.constantIvSize));
        else json.Null();
        json.Key("cryptByteBlock");
        json.UInt(p.cryptByteBlock);
        json.Key("skipByteBlock");
        json.UInt(p.skipByteBlock);
        json.EndObject();
    }
    json.EndObject();
}

// Turns signed 16.16 fixed point into a number: -5898240 / 65536 = -90.0. A double holds every
// int32_t exactly and the divisor is a power of two, so nothing is rounded.
double Fixed1616(int32_t inValue) { return inValue / 65536.0; }

// Each part is optional and has its own flag. Null marks a part that is absent, which a plain 0
// could not do: stereo mode 0 is a real value, named "mono" in the text output.
void WriteSpatial(const QT::SpatialVideo& v, JsonWriter& json) {
    json.BeginObject();
    json.Key("stereoMode");  // st3d
    if (v.hasStereo3D) json.UInt(v.stereoMode);
    else json.Null();
    json.Key("spherical");  // sv3d
    if (!v.hasSpherical) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("metadataSource");
        json.ByteString(v.metadataSource);
        json.Key("projection");
        // The spherical part can be present while its projection is 0. That gives null here, and
        // the text output then falls back to the word "spherical".
        if (v.projection) json.String(FourCCString(v.projection));
        else json.Null();
        json.Key("pose");  // yaw, pitch, roll in degrees
        json.BeginArray();
        json.Double(Fixed1616(v.poseYaw));
        json.Double(Fixed1616(v.posePitch));
        json.Double(Fixed1616(v.poseRoll));
        json.EndArray();
        // Bounds and cubemap fields are written just for the projection they belong to. Any other
        // projection gets neither, so a reader should look at "projection" before expecting them.
        if (v.projection == QT::MakeFourCC("equi")) {
            json.Key("bounds");  // top, bottom, left, right (0.32 fixed point)
            json.BeginArray();
            for (uint32_t b : v.equiBounds) json.UInt(b);
            json.EndArray();
        } else if (v.projection == QT::MakeFourCC("cbmp")) {
            json.Key("cubemapLayout");
            json.UInt(v.cubemapLayout);
            json.Key("cubemapPadding");
            json.UInt(v.cubemapPadding);
        }
        json.EndObject();
    }
    json.Key("viewExtension");  // vexu
    if (!v.hasViewExtension) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("leftEye");
        json.Bool(v.hasLeftEye);
        json.Key("rightEye");
        json.Bool(v.hasRightEye);
        json.Key("eyeViewsReversed");
        json.Bool(v.eyeViewsReversed);
        json.Key("heroEye");
        json.UInt(v.heroEye);
        json.Key("baseline");
        // The flag is tested and not the value, so a baseline of 0 that the file does give is
        // written as 0. The same holds for the disparity adjustment below.
        if (v.hasBaseline) json.UInt(v.baseline);
        else json.Null();
        json.Key("disparityAdjustment");
        if (v.hasDisparityAdjustment) json.Int(v.disparityAdjustment);
        else json.Null();
        json.Key("projectionKind");
        if (v.projectionKind) json.String(FourCCString(v.projectionKind));
        else json.Null();
        json.Key("size");
        json.UInt(v.viewExtensionSize);
        json.EndObject();
    }
    json.Key("horizontalFieldOfView");  // hfov, thousandths of a degree
    if (v.hasHorizontalFieldOfView) json.UInt(v.horizontalFieldOfView);
    else json.Null();
    json.EndObject();
}

void WriteDolbyVision(const QT::DolbyVisionConfig& d, JsonWriter& json) {
    json.BeginObject();
    json.Key("type");
    json.String(FourCCString(d.type));
    json.Key("version");
    json.BeginArray();
    json.UInt(d.versionMajor);
    json.UInt(d.versionMinor);
    json.EndArray();
    json.Key("profile");
    json.UInt(d.profile);
    json.Key("level");
    json.UInt(d.level);
    json.Key("rpuPresent");
    json.Bool(d.rpuPresent);
    json.Key("elPresent");
    json.Bool(d.elPresent);
    json.Key("blPresent");
    json.Bool(d.blPresent);
    json.Key("blSignalCompatibilityId");
    json.UInt(d.blSignalCompatibilityId);
    json.EndObject();
}

// The list has one slot per sample description. If every slot is empty the key is left out;
// otherwise empty slots become null so that positions still match description indexes: {empty, X}
// gives [null, X]. inWrite is called once per filled slot, so it must bear repeated calls.
template <class T, class Write>
void PerDescription(JsonWriter& json, const char* inKey, const std::vector<std::optional<T>>& inList, Write&& inWrite) {
    bool any = false;
    for (const auto& x : inList) any = any || x.has_value();
    if (!any) return;
    json.Key(inKey);
    json.BeginArray();
    for (const auto& x : inList) {
        if (x) inWrite(*x, json);
        else json.Null();
    }
    json.EndArray();
}

// A zero time scale gives "?" instead of a division by zero. Otherwise the value is shown to the
// millisecond: 1500 at a scale of 600 gives "2.500".
std::string Seconds(int64_t inValue, uint32_t inScale) {
    if (inScale == 0) return "?";
    char s[40];
    std::snprintf(s, sizeof s, "%.3f", static_cast<double>(inValue) / inScale);
    return s;
}

}  // namespace

// Collects everything up front, so the JSON and text writers read the same facts and neither asks
// the library again. Nothing is returned when the track offers no structure interface, and the
// writers then leave the whole part out. Calls whose result is discarded are not reported; their
// lists hold whatever the call left.
std::optional<TrackStructureFacts> BuildTrackStructureFacts(QT::IQTTrack& track) {
    QT::QTTrackStructureRef structure{QT::QTTrackRef(&track)};
    if (!structure) return std::nullopt;
    TrackStructureFacts f;
    f.textKind = structure->GetTimedTextKind();
    (void)structure->GetTrackReferences(f.references);
    const int32_t count = static_cast<int32_t>(track.GetSampleDescriptionCount());
    // A track that is not timed text keeps this list empty, so the text writer's loop over it
    // prints nothing.
    if (f.textKind != QT::kTimedTextNone) {
        for (int32_t i = 0; i < count; ++i) {
            QT::TimedTextDescription t;
            // A description that fails still gets a slot, so that slot i always belongs to
            // description i. The condition is evaluated before either branch, so t has been filled
            // by the time it is moved from.
            f.timedText.push_back(structure->GetTimedTextDescription(i, t) == QT::kSuccess
                                      ? std::optional<QT::TimedTextDescription>(std::move(t))
                                      : std::nullopt);
        }
    }
    (void)structure->GetSampleGroups(f.sampleGroups);
    (void)structure->GetSubsamples(f.subsamples);
    // Schemes gather in a local list because only the end of the loop tells whether the track is
    // protected at all. A track with one clear and one protected description ends up with {empty,
    // scheme}.
    bool protectedTrack = false;
    std::vector<std::optional<QT::ProtectionScheme>> schemes;
    for (int32_t i = 0; i < count; ++i) {
        QT::ProtectionScheme p;
        const bool found = structure->GetProtectionScheme(i, p) == QT::kSuccess;
        protectedTrack = protectedTrack || found;
        schemes.push_back(found ? std::optional<QT::ProtectionScheme>(std::move(p)) : std::nullopt);
    }
    f.metadataKind = structure->GetTimedMetadataKind();
    if (f.metadataKind != QT::kTimedMetadataNone) {
        for (int32_t i = 0; i < count; ++i) {
            QT::TimedMetadataKeyList keys;
            f.metadataKeys.push_back(structure->GetTimedMetadataKeys(i, keys) == QT::kSuccess
                                         ? std::optional<QT::TimedMetadataKeyList>(std::move(keys))
                                         : std::nullopt);
        }
    }
    // Spatial and Dolby Vision data are asked for on video tracks alone. Other tracks keep both
    // lists empty, and PerDescription then writes no key for them.
    if (track.GetTrackMediaType() == QT::kVideoMediaType) {
        for (int32_t i = 0; i < count; ++i) {
            // Declared inside the loop so that each description starts from fresh values, with
            // nothing carried over from the one before.
            QT::SpatialVideo v;
            QT::DolbyVisionConfig d;
            f.spatial.push_back(structure->GetSpatialVideo(i, v) == QT::kSuccess ? std::optional<QT::SpatialVideo>(v)
                                                                                 : std::nullopt);
            f.dolbyVision.push_back(structure->GetDolbyVisionConfig(i, d) == QT::kSuccess
                                        ? std::optional<QT::DolbyVisionConfig>(d)
                                        : std::nullopt);
        }
    }
    // Without a single scheme both fields stay unset: the JSON then writes "protection" as null
    // and leaves the encrypted sample count out. An empty protection list therefore means an
    // unprotected track, not one whose descriptions have no scheme slot by slot.
    if (protectedTrack) {
        f.protection = std::move(schemes);
        QT::SampleEncryptionList samples;
        (void)structure->GetSampleEncryption(samples);
        f.encryption = std::move(samples);
    }
    return f;
}

// inPath must name the file the movie was parsed from, since the chapter titles are read from it
// at offsets the movie gives. Only the titles need the file; the rest comes from the parsed movie.
std::optional<MovieStructureFacts> BuildMovieStructureFacts(QT::IQTMovie& movie, const std::string& inPath, Out& out) {
    QT::QTMovieStructureRef structure{QT::QTMovieRef(&movie)};
    if (!structure) return std::nullopt;
    MovieStructureFacts f;
    (void)structure->GetChapters(f.chapters);
    // Chapters from another source, or an empty list, need no title reads, so the file is not
    // opened for them. The reader lives in this block and closes the file as soon as the titles
    // are done.
    if (f.chapters.source == QT::kChaptersTrack && !f.chapters.chapters.empty()) {
        FileReader reader(inPath);
        // The open test comes first, so an unreadable file never reaches the library. Failure of
        // either kind adds a warning and no more: the chapters stay in the facts with their times.
        if (!reader.Open() || structure->ReadChapterTitles(f.chapters, reader) != QT::kSuccess)
            out.warnings.Add("the chapter titles could not be read from the file");
    }
    (void)structure->GetProtectionSystems(f.systems);
    return f;
}

// Gives three distinct results: no key when there are no structure facts, null when the track has
// no named text kind, and the name otherwise.
void RenderTextKindJson(const std::optional<TrackStructureFacts>& facts, JsonWriter& json) {
    if (!facts) return;
    json.Key("textKind");
    if (const char* name = KindName(facts->textKind)) json.String(name);
    else json.Null();
}

// The leading space is part of the suffix, as in " (chapter)", so a caller can append the result
// to a line without testing whether it is empty.
std::string TextKindSuffix(const std::optional<TrackStructureFacts>& facts) {
    const char* name = facts ? KindName(facts->textKind) : nullptr;
    return name ? std::string(" (") + name + ")" : std::string();
}

// Writes keys into the object the caller has open; it neither begins nor ends one, so it must be
// called between the two.
void RenderTrackStructureJson(const std::optional<TrackStructureFacts>& facts, const Options& options,
                              JsonWriter& json) {
    if (!facts || !json.Active()) return;
    const TrackStructureFacts& f = *facts;
    json.Key("references");
    json.BeginArray();
    for (const QT::TrackReference& r : f.references) {
        json.BeginObject();
        json.Key("type");
        json.String(FourCCString(r.type));
        json.Key("trackIds");
        json.BeginArray();
        for (uint32_t id : r.trackIds) json.UInt(id);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    // Tests the same condition under which the list was filled, so a timed text track has the key
    // even if every description failed, with null for each.
    if (f.textKind != QT::kTimedTextNone) {
        json.Key("timedText");
        json.BeginArray();
        for (const auto& t : f.timedText) {
            if (t) WriteTimedText(*t, json);
            else json.Null();
        }
        json.EndArray();
    }
    json.Key("sampleGroups");
    json.BeginArray();
    for (const QT::SampleGroup& g : f.sampleGroups) {
        json.BeginObject();
        json.Key("groupingType");
        json.String(FourCCString(g.groupingType));
        json.Key("parameter");
        json.UInt(g.groupingTypeParameter);
        json.Key("defaultDescriptionIndex");
        json.UInt(g.defaultDescriptionIndex);
        json.Key("entries");
        json.BeginArray();
        for (const QT::SampleGroupEntry& e : g.entries) WriteEntry(g.groupingType, e, json);
        json.EndArray();
        json.Key("runCount");
        // The number of runs, not of samples: one run that covers 500 samples counts as 1. It is
        // written without --samples too, so the size of the omitted list can still be seen.
        json.UInt(g.runs.size());
        if (options.samples) {
            json.Key("runs");  // [first sample, sample count, description index]
            json.BeginArray();
            for (const QT::SampleGroupRun& r : g.runs) {
                json.BeginArray();
                json.UInt(r.firstSample);
                json.UInt(r.sampleCount);
                json.UInt(r.descriptionIndex);
                json.EndArray();
            }
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("subsampleCount");  // samples a subs atom describes
    // Counts samples and not their parts: two samples of three subsamples each give 2.
    json.UInt(f.subsamples.size());
    if (options.samples) {
        json.Key("subsamples");  // per sample: [size, priority, discardable, codec parameters] each
        json.BeginArray();
        for (const QT::SampleSubsamples& s : f.subsamples) {
            json.BeginObject();
            json.Key("sample");
            json.UInt(s.sample);
            json.Key("flags");
            json.UInt(s.flags);
            json.Key("subsamples");
            json.BeginArray();
            for (const QT::Subsample& x : s.subsamples) {
                json.BeginArray();
                json.UInt(x.size);
                json.UInt(x.priority);
                json.Bool(x.discardable);
                json.UInt(x.codecParameters);
                json.EndArray();
            }
            json.EndArray();
            json.EndObject();
        }
        json.EndArray();
    }
    json.Key("protection");
    // When the list is not empty at least one description has a scheme, and null inside the array
    // marks the clear ones. Null in place of the array means that no description is protected.
    if (f.protection.empty()) {
        json.Null();
    } else {
        json.BeginArray();
        for (const auto& p : f.protection) {
            if (p) WriteScheme(*p, json);
            else json.Null();
        }
        json.EndArray();
    }
    json.Key("timedMetadataKind");
    if (const char* name = MetadataKindName(f.metadataKind)) json.String(name);
    else json.Null();
    // These three keys appear only if some description has a value, unlike "protection" above,
    // which is written as null when there is nothing.
    PerDescription(json, "timedMetadataKeys", f.metadataKeys, WriteKeys);
    PerDescription(json, "spatialVideo", f.spatial, WriteSpatial);
    PerDescription(json, "dolbyVision", f.dolbyVision, WriteDolbyVision);
    // Set for protected tracks alone. A count of 0 is therefore possible and differs from a
    // missing key: the track has a scheme, but no per-sample entries were obtained.
    if (f.encryption) {
        json.Key("encryptedSampleCount");
        json.UInt(f.encryption->size());
        if (options.samples) {
            json.Key("sampleEncryption");
            json.BeginArray();
            for (const QT::SampleEncryption& e : *f.encryption) {
                json.BeginObject();
                json.Key("sample");
                json.UInt(e.sample);
                json.Key("iv");
                // A sample without an IV of its own has size 0 and gives an empty string here, not
                // null.
                json.String(HexString(e.iv, e.ivSize));
                json.Key("kid");
                json.String(HexString(e.kid, 16));
                json.Key("subsamples");  // [clear bytes, protected bytes]
                json.BeginArray();
                for (const QT::EncryptionSubsample& s : e.subsamples) {
                    json.BeginArray();
                    json.UInt(s.clearBytes);
                    json.UInt(s.protectedBytes);
                    json.EndArray();
                }
                json.EndArray();
                json.EndObject();
            }
            json.EndArray();
        }
    }
}

// Prints a line for what is present and stays silent about the rest, where the JSON often writes
// null. Description numbers count from 0, as in the JSON arrays.
void RenderTrackStructureText(const std::optional<TrackStructureFacts>& facts, const Options& options, TextOut& text) {
    if (!facts || !text.Active()) return;
    const TrackStructureFacts& f = *facts;
    for (const QT::TrackReference& r : f.references) {
        std::string line = "references " + FourCCString(r.type) + ":";
        for (uint32_t id : r.trackIds) line += " " + std::to_string(id);
        text.Line(line);
    }
    for (size_t i = 0; i < f.timedText.size(); ++i) {
        // Skipped slots still advance i, so the printed number is the real description index: if
        // only the second description was read, the line says "text description 1".
        if (!f.timedText[i]) continue;
        const QT::TimedTextDescription& t = *f.timedText[i];
        std::string line = "text description " + std::to_string(i) + ": " + FourCCString(t.format);
        if (!t.fontName.empty()) line += ", font \"" + t.fontName + "\"";
        if (t.fontSize) line += " " + std::to_string(t.fontSize) + " pt";
        // The configuration can be long or binary, so the text gives just its length; the JSON
        // carries the content.
        if (!t.config.empty()) line += ", config " + std::to_string(t.config.size()) + " bytes";
        if (!t.label.empty()) line += ", label \"" + t.label + "\"";
        text.Line(line);
    }
    for (const QT::SampleGroup& g : f.sampleGroups) {
        std::string line = "sample group " + FourCCString(g.groupingType) + ": " + std::to_string(g.entries.size()) +
                           (g.entries.size() == 1 ? " entry" : " entries");
        // Shows the distance of the first entry alone, even when the group has several. The test
        // for an empty list must stay first, since entries[0] is read right after it.
        if (!g.entries.empty() && g.entries[0].decoded &&
            (g.groupingType == QT::MakeFourCC("roll") || g.groupingType == QT::MakeFourCC("prol")))
            line += " (roll distance " + std::to_string(g.entries[0].rollDistance) + ")";
        line += ", " + std::to_string(g.runs.size()) + (g.runs.size() == 1 ? " run" : " runs");
        text.Line(line);
        // The range printed is inclusive, hence the - 1: a run that starts at sample 10 and covers
        // 5 samples reads "samples 10..14".
        if (options.samples)
            for (const QT::SampleGroupRun& r : g.runs)
                text.Line("  samples " + std::to_string(r.firstSample) + ".." +
                          std::to_string(r.firstSample + r.sampleCount - 1) + ": entry " +
                          std::to_string(r.descriptionIndex));
    }
    if (!f.subsamples.empty()) text.Line("subsamples: " + std::to_string(f.subsamples.size()) + " samples");
    for (size_t i = 0; i < f.protection.size(); ++i) {
        if (!f.protection[i]) continue;
        const QT::ProtectionScheme& p = *f.protection[i];
        std::string line = "protected description " + std::to_string(i) + ": " + FourCCString(p.schemeType) + " of " +
                           FourCCString(p.originalFormat);
        // A per-sample IV size of 0 is printed as "constant IV", and a size of 8 as "8-byte IVs".
        // Without track encryption defaults the line ends after the formats.
        if (p.hasTrackEncryption)
            line += ", KID " + HexString(p.kid, 16) + ", " +
                    (p.perSampleIvSize ? std::to_string(p.perSampleIvSize) + "-byte IVs" : std::string("constant IV"));
        text.Line(line);
    }
    if (f.encryption) text.Line("encrypted samples: " + std::to_string(f.encryption->size()));
    // Declaring the name in the condition limits it to this line and skips kinds that have none.
    if (const char* name = MetadataKindName(f.metadataKind)) text.Line(std::string("timed metadata: ") + name);
    for (size_t i = 0; i < f.metadataKeys.size(); ++i) {
        // The keys of all descriptions are printed one after another without the description's
        // number; the JSON keeps them apart.
        if (!f.metadataKeys[i]) continue;
        for (const QT::TimedMetadataKey& k : *f.metadataKeys[i])
            text.Line("metadata key " + std::to_string(k.localId) + ": " + FourCCString(k.keyNamespace) + " " +
                      k.keyValue);
    }
    // Indexed by stereoMode, so the order of the names must follow the mode numbers. The bound of
    // 4 used below is the length of this table; change both together.
    static const char* const kStereo[] = {"mono", "top-bottom", "left-right", "stereo (custom views)"};
    for (size_t i = 0; i < f.spatial.size(); ++i) {
        if (!f.spatial[i]) continue;
        const QT::SpatialVideo& v = *f.spatial[i];
        std::string line = "spatial description " + std::to_string(i) + ":";
        // Modes past the table print "stereo mode ?" instead of reading beyond it. The number
        // itself is found in the JSON.
        if (v.hasStereo3D) line += std::string(" ") + (v.stereoMode < 4 ? kStereo[v.stereoMode] : "stereo mode ?");
        if (v.hasSpherical) line += ", " + (v.projection ? FourCCString(v.projection) : std::string("spherical"));
        if (v.hasViewExtension)
            line += std::string(", stereo views") + (v.hasLeftEye ? " left" : "") + (v.hasRightEye ? " right" : "") +
                    (v.hasBaseline ? ", baseline " + std::to_string(v.baseline) + " um" : std::string());
        // The value is in thousandths of a degree and is cut, not rounded, to one decimal. For
        // 71591 the whole part is 71, the rest is 591, and 591 / 100 = 5, which gives "71.5
        // degrees".
        if (v.hasHorizontalFieldOfView)
            line += ", field of view " + std::to_string(v.horizontalFieldOfView / 1000) + "." +
                    std::to_string(v.horizontalFieldOfView % 1000 / 100) + " degrees";
        text.Line(line);
    }
    for (size_t i = 0; i < f.dolbyVision.size(); ++i) {
        if (!f.dolbyVision[i]) continue;
        const QT::DolbyVisionConfig& d = *f.dolbyVision[i];
        // The three layer flags print a word when set and nothing when clear, so a line without ",
        // EL" means that the flag is off.
        text.Line("Dolby Vision description " + std::to_string(i) + ": profile " + std::to_string(d.profile) +
                  ", level " + std::to_string(d.level) + (d.rpuPresent ? ", RPU" : "") + (d.elPresent ? ", EL" : "") +
                  (d.blPresent ? ", BL" : "") + ", compatibility " + std::to_string(d.blSignalCompatibilityId));
    }
}

// Like its track counterpart, adds keys to an object the caller has already begun.
void RenderMovieStructureJson(const std::optional<MovieStructureFacts>& facts, const Options& options,
                              JsonWriter& json) {
    if (!facts || !json.Active()) return;
    const MovieStructureFacts& f = *facts;
    json.Key("chapters");
    // Null means the movie has no chapter source. A source whose list is empty still gives an
    // object, with an empty "list".
    if (f.chapters.source == QT::kChaptersNone) {
        json.Null();
    } else {
        json.BeginObject();
        json.Key("source");
        json.String(SourceName(f.chapters.source));
        json.Key("timeScale");
        json.UInt(f.chapters.timeScale);
        json.Key("trackId");
        // Only chapters kept in a track have a track ID to name; others get null, so that an unset
        // number is not taken for an ID.
        if (f.chapters.source == QT::kChaptersTrack) json.UInt(f.chapters.trackId);
        else json.Null();
        json.Key("list");
        json.BeginArray();
        for (const QT::Chapter& c : f.chapters.chapters) {
            json.BeginObject();
            json.Key("start");
            // Start and duration are raw counts in units of "timeScale", left undivided so that no
            // precision is lost. The text output is the one that turns them into seconds.
            json.Int(c.start);
            json.Key("duration");
            json.Int(c.duration);
            json.Key("title");
            json.ByteString(c.title);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.Key("protectionSystems");
    json.BeginArray();
    for (const QT::ProtectionSystem& p : f.systems) {
        json.BeginObject();
        json.Key("systemId");
        json.String(HexString(p.systemId, 16));
        json.Key("version");
        json.UInt(p.version);
        json.Key("kids");
        json.BeginArray();
        for (const auto& kid : p.kids) json.String(HexString(kid.data(), 16));
        json.EndArray();
        json.Key("dataSize");
        // The size is written in every case and the bytes only when user data was asked for, so a
        // reader can tell omitted data from empty data.
        json.UInt(p.size);
        if (options.userData) {
            json.Key("data");
            json.String(HexString(p.data, p.size));
        }
        json.EndObject();
    }
    json.EndArray();
}

// Takes no options, since it shows the protection data by length and never prints its bytes.
void RenderMovieStructureText(const std::optional<MovieStructureFacts>& facts, TextOut& text) {
    if (!facts || !text.Active()) return;
    const MovieStructureFacts& f = *facts;
    // At a time scale of 600, a chapter with start 1500 and duration 600 prints as "2.500 s +1.000
    // s" followed by its title. A scale of 0 shows "?" for both times, but the title still
    // appears.
    if (f.chapters.source != QT::kChaptersNone) {
        text.Line("chapters (" + std::string(SourceName(f.chapters.source)) +
                  "): " + std::to_string(f.chapters.chapters.size()));
        for (const QT::Chapter& c : f.chapters.chapters)
            text.Line("  " + Seconds(c.start, f.chapters.timeScale) + " s +" +
                      Seconds(c.duration, f.chapters.timeScale) + " s  " + c.title);
    }
    for (const QT::ProtectionSystem& p : f.systems)
        text.Line("protection system " + HexString(p.systemId, 16) + ": " + std::to_string(p.kids.size()) + " KIDs, " +
                  std::to_string(p.size) + " bytes of data");
}

}  // namespace info
