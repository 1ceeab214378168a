// SPDX-License-Identifier: Apache-2.0
// IQTMovieFacts and IQTTrackFacts: metadata (Metadata.cpp), codec
// parameters (CodecConfig*.cpp), and here the movie header as people read
// it, the track's geometry and the statistics of its samples.
//
// Layouts (bytes from the payload, the version byte; big-endian):
//   mvhd matrix: 36..71 (version 0), 48..83 (version 1); nine 32-bit
//       values a b u c d v x y w, a b c d x y in 16.16 and u v w in 2.30
//   video description (from its size field): 32 width, 34 height (16 each)
//   clap: width, height, horizontal and vertical offset, each as a 32-bit
//       numerator and denominator
//   pasp: horizontal spacing, vertical spacing (32 each)
#include "QTFacts.h"

#include "CodecConfig.h"
#include "HeaderAtoms.h"
#include "KilnObject.h"
#include "Metadata.h"
#include "MetadataText.h"
#include "QTMovie.h"
#include "QTTrack.h"
#include "QTTrackInfo.h"
#include "SampleDescriptions.h"
#include "SampleTable.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace QT {

namespace {

constexpr double kPi = 3.14159265358979323846;

// ------------------------------------------------------------ The movie

class QTMovieFacts final : public KilnObject<IQTMovieFacts> {
public:
    explicit QTMovieFacts(QTMovie& inMovie) : mMovie(&inMovie), mMovieRef(static_cast<IQTMovie*>(&inMovie)) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IQTMovieFacts) return KilnObject<IQTMovieFacts>::QueryInterface(inIID, outInterface);
        return mMovie->QueryInterface(inIID, outInterface);
    }

    int32_t GetMovieFacts(MovieFacts& outFacts) override {
        const ByteSpan moov = Moov();
        const QTMooVAtom* store = mMovie->GetMooVAtom().get();
        if (!store) return kPropertyNotFoundError;
        const MovieHeaderFields h = ReadMovieHeader(moov, store->GetMovieHeader());
        if (!h.present) return kPropertyNotFoundError;
        MovieFacts facts;
        facts.creationTime = h.creationTime;
        facts.modificationTime = h.modificationTime;
        facts.creationDate = DateFrom1904(h.creationTime);
        facts.modificationDate = DateFrom1904(h.modificationTime);
        facts.preferredRate = static_cast<int32_t>(h.preferredRate) / 65536.0;
        facts.preferredVolume = h.preferredVolume / 256.0;
        facts.nextTrackId = h.nextTrackId;
        facts.durationSeconds = h.timeScale ? static_cast<double>(h.duration) / h.timeScale : 0;
        const ByteSpan payload = AtomPayload(moov.From(store->GetMovieHeader()));
        const ByteSpan matrix = payload.Sub(h.version == 1 ? 48 : 36, 36);
        if (matrix.Size() == 36) {
            TrackGeometry g;
            DecodeMatrix(matrix, g);
            for (int i = 0; i < 9; ++i) facts.matrix[i] = g.matrix[i];
        }
        outFacts = facts;
        return kSuccess;
    }

    int32_t GetMetadata(MetadataItemList& outItems) override {
        outItems = Items();
        return kSuccess;
    }

    int32_t GetTitle(std::string& outTitle) override {
        return FindTitle(Items(), outTitle) ? kSuccess : kPropertyNotFoundError;
    }
    int32_t GetLocation(GeoLocation& outLocation) override {
        return FindLocation(Items(), outLocation) ? kSuccess : kPropertyNotFoundError;
    }
    int32_t GetMakeModel(std::string& outMake, std::string& outModel) override {
        return FindMakeModel(Items(), outMake, outModel) ? kSuccess : kPropertyNotFoundError;
    }
    int32_t GetCreationDate(std::string& outDate) override {
        if (FindCreationDate(Items(), outDate)) return kSuccess;
        MovieFacts facts;
        if (GetMovieFacts(facts) != kSuccess || facts.creationDate.empty()) return kPropertyNotFoundError;
        outDate = facts.creationDate;
        return kSuccess;
    }

private:
    ~QTMovieFacts() override = default;
    friend class KilnObject<IQTMovieFacts>;

    ByteSpan Moov() const {
        const QTMooVAtom* store = mMovie->GetMooVAtom().get();
        return store ? ByteSpan(store->GetMoovData(), store->GetMoovSize()) : ByteSpan();
    }
    // The items, decoded once per companion for the convenience answers (a
    // host asking for the title, the place and the date walks them once).
    const MetadataItemList& Items() const {
        std::call_once(mItemsOnce, [this] { ReadMovieMetadata(Moov(), mItems); });
        return mItems;
    }

    QTMovie* mMovie;
    Kiln::InterfaceRef<IQTMovie, IQTMovie> mMovieRef;  // keeps the movie alive
    mutable std::once_flag mItemsOnce;
    mutable MetadataItemList mItems;
};

}  // namespace

// ------------------------------------------------------------ The track

class QTTrackFacts final : public KilnObject<IQTTrackFacts> {
public:
    explicit QTTrackFacts(QTTrack& inTrack) : mTrack(&inTrack), mTrackRef(static_cast<IQTTrack*>(&inTrack)) {
        mInfo.Attach(QTTrackInfo::CreateReferenced(inTrack));  // adopts the reference it comes with
    }

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IQTTrackFacts) return KilnObject<IQTTrackFacts>::QueryInterface(inIID, outInterface);
        return static_cast<IQTTrack*>(mTrack)->QueryInterface(inIID, outInterface);
    }

    int32_t GetMetadata(MetadataItemList& outItems) override {
        const TrackAtoms& record = mTrack->Record();
        // The trak as the walk found it: atoms may stand before its tkhd,
        // and either header may be in the 64-bit form.
        outItems.clear();
        if (!record.trak) return kSuccess;
        ReadTrackMetadata(mTrack->MoovBytes(), record.trak, static_cast<uint32_t>(mTrack->mTrackIndex), outItems);
        return kSuccess;
    }

    int32_t GetGeometry(TrackGeometry& outGeometry) override {
        const TrackAtoms& record = mTrack->Record();
        const ByteSpan moov = mTrack->MoovBytes();
        const TrackHeaderFields tkhd = ReadTrackHeader(moov, record.tkhd);
        if (!tkhd.present) return kPropertyNotFoundError;
        TrackGeometry g;
        if (tkhd.matrix.Size() == 36) DecodeMatrix(tkhd.matrix, g);
        g.trackWidth = tkhd.width / 65536.0;
        g.trackHeight = tkhd.height / 65536.0;
        if (moov.From(record.hdlr).U32Or(8, 0) == kVideoMediaType) VideoSize(g);
        outGeometry = g;
        return kSuccess;
    }

    int32_t GetCodecParameters(int32_t inIndex, CodecParameters& outParameters) override {
        ExtensionAtomList atoms;
        if (mInfo->GetExtensionAtoms(inIndex, atoms) != kSuccess) return kPropertyNotFoundError;
        const FourCC handler = mTrack->MoovBytes().From(mTrack->Record().hdlr).U32Or(8, 0);
        DecodeCodecParameters(mInfo->GetSampleDescriptionFormat(inIndex), handler, atoms, outParameters);
        return kSuccess;
    }

    int32_t GetStatistics(TrackStatistics& outStatistics) override;

private:
    ~QTTrackFacts() override = default;
    friend class KilnObject<IQTTrackFacts>;

    void VideoSize(TrackGeometry& ioGeometry) {
        if (!mTrack->mMovieAtom) return;
        const ByteSpan description = SampleDescriptionAt(
            mTrack->MoovBytes(), mTrack->mMovieAtom->SampleDescriptionOffsets(mTrack->mTrackIndex), 0);
        if (!description.Has(0, 36)) return;
        ioGeometry.codedWidth = *description.I16(32);
        ioGeometry.codedHeight = *description.I16(34);
        ioGeometry.cleanWidth = ioGeometry.codedWidth;
        ioGeometry.cleanHeight = ioGeometry.codedHeight;
        ExtensionAtom atom;
        if (mInfo->FindExtensionAtom(0, MakeFourCC("clap"), atom) == kSuccess && atom.size >= 16) {
            const ByteSpan clap(atom.data, atom.size);
            const uint32_t wn = *clap.U32(0), wd = *clap.U32(4), hn = *clap.U32(8), hd = *clap.U32(12);
            if (wd != 0 && hd != 0) {
                ioGeometry.cleanWidth = static_cast<double>(wn) / wd;
                ioGeometry.cleanHeight = static_cast<double>(hn) / hd;
            }
        }
        double aspect = 1;
        if (mInfo->FindExtensionAtom(0, MakeFourCC("pasp"), atom) == kSuccess && atom.size >= 8) {
            const ByteSpan pasp(atom.data, atom.size);
            const uint32_t h = *pasp.U32(0), v = *pasp.U32(4);
            if (h != 0 && v != 0) {
                ioGeometry.pixelAspect[0] = h;
                ioGeometry.pixelAspect[1] = v;
                aspect = static_cast<double>(h) / v;
            }
        }
        double w = ioGeometry.cleanWidth * aspect, h = ioGeometry.cleanHeight;
        const double quarter = std::fmod(ioGeometry.rotation, 180.0);
        if (std::fabs(quarter - 90) < 1e-6) std::swap(w, h);
        ioGeometry.displayWidth = w;
        ioGeometry.displayHeight = h;
    }

    QTTrack* mTrack;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> mTrackRef;  // keeps the track alive
    QTTrackInfoRef mInfo;                              // the one sample source and description reader
};

// Statistics over the compact sample table: a run holds samples of one
// size and duration, so every figure is a sum over runs, without a walk of
// the samples one by one.
int32_t QTTrackFacts::GetStatistics(TrackStatistics& outStatistics) {
    TrackStatistics s;
    s.mediaTimeScale = ReadMediaHeader(mTrack->MoovBytes(), mTrack->Record().mdhd).timeScale;
    uint64_t gop = 0;
    bool haveSync = false, durationsSet = false;
    uint32_t constantDuration = 0;
    s.constantFrameRate = true;
    int64_t firstOffset = 0;  // composition offset of the first run
    bool offsetSet = false;
    // Bytes per second of decoding time, for the peak. Samples come in
    // decoding order, so the seconds come one after the other: one counter
    // for the current second. A run (one size, one duration) is added in at
    // most three steps, whatever the seconds it spans: its first second, the
    // fullest of the whole seconds inside it, and its last second. The
    // arithmetic is in doubles, so a lying table cannot overflow it.
    const double ts = s.mediaTimeScale;
    double second = -std::numeric_limits<double>::infinity();
    double secondBytes = 0;
    double endTime = 0;  // decoding time after the last sample
    double peak = 0;
    const bool peakKnown = s.mediaTimeScale != 0;
    auto addToSecond = [&](double inSecond, double inBytes) {
        if (inSecond != second) {
            peak = std::max(peak, secondBytes * 8.0);
            second = inSecond;
            secondBytes = 0;
        }
        secondBytes += inBytes;
    };
    auto secondOf = [&](double inTime) { return inTime < 0 ? -1.0 : std::floor(inTime / ts); };
    auto addRun = [&](const SampleRun& inRun) {
        const double t0 = static_cast<double>(inRun.decodeTime), d = inRun.sampleDuration;
        const double n = static_cast<double>(inRun.sampleCount), size = inRun.sampleSize;
        const double s0 = secondOf(t0);
        if (d == 0 || inRun.sampleCount == 1) return addToSecond(s0, n * size);
        // Samples k with t0 + k d before the end of second s0.
        const double first = std::min(n, std::max(1.0, std::ceil(((s0 + 1) * ts - t0) / d)));
        addToSecond(s0, first * size);
        if (first >= n) return;
        const double next = secondOf(t0 + first * d), last = secondOf(t0 + (n - 1) * d);
        if (last <= next) return addToSecond(next, (n - first) * size);
        const double firstOfLast = std::min(n - 1, std::max(first, std::ceil((last * ts - t0) / d)));
        const double middle = firstOfLast - first;  // samples of the seconds next .. last - 1
        // One whole second holds at most ceil(ts / d) sample starts.
        const double fullest = last - next == 1 ? middle : std::min(middle, std::ceil(ts / d));
        addToSecond(next, fullest * size);
        addToSecond(last, (n - firstOfLast) * size);
    };
    // Every sample but the track's last counts for a constant rate: a run is
    // counted once the next run with samples comes, and the last one only
    // when it holds more than the last sample.
    auto countRate = [&](uint32_t inDuration) {
        if (!durationsSet) {
            constantDuration = inDuration;
            durationsSet = true;
        } else if (inDuration != constantDuration) {
            s.constantFrameRate = false;
        }
    };
    bool held = false;
    uint32_t heldDuration = 0;
    uint64_t heldCount = 0;
    // The runs are read once, as the walk makes them: no list of them is kept.
    const int32_t result = ForEachSampleRun(mTrack->Tables(), [&](const SampleRun& r) {
        if (r.sampleCount == 0) return;
        const uint64_t n = r.sampleCount;
        s.sampleCount += n;
        s.totalBytes += n * r.sampleSize;
        s.totalDuration += n * r.sampleDuration;
        if (s.minSampleDuration == 0 || r.sampleDuration < s.minSampleDuration) s.minSampleDuration = r.sampleDuration;
        if (r.sampleDuration > s.maxSampleDuration) s.maxSampleDuration = r.sampleDuration;
        if (held) countRate(heldDuration);
        held = true;
        heldDuration = r.sampleDuration;
        heldCount = n;
        if (r.isSync) {
            s.syncSampleCount += n;
            if (haveSync && gop > s.maxGop) s.maxGop = static_cast<uint32_t>(std::min<uint64_t>(gop, UINT32_MAX));
            if (n > 1 && s.maxGop < 1) s.maxGop = 1;
            haveSync = true;
            gop = 1;
        } else if (haveSync) {
            gop += n;
        }
        endTime = std::max(endTime, static_cast<double>(r.decodeTime) +
                                        static_cast<double>(n) * static_cast<double>(r.sampleDuration));
        if (peakKnown) addRun(r);
        if (!offsetSet) {
            firstOffset = r.compositionOffset;
            offsetSet = true;
        } else if (r.compositionOffset != firstOffset) {
            s.reordered = true;
        }
    });
    if (held && heldCount > 1) countRate(heldDuration);
    s.complete = result == kSuccess;
    if (haveSync && gop > s.maxGop) s.maxGop = static_cast<uint32_t>(std::min<uint64_t>(gop, UINT32_MAX));
    if (s.sampleCount < 2) s.constantFrameRate = s.sampleCount == 1;
    if (s.mediaTimeScale != 0) {
        s.durationSeconds = static_cast<double>(s.totalDuration) / s.mediaTimeScale;
        if (s.durationSeconds > 0) {
            s.averageBitRate = static_cast<double>(s.totalBytes) * 8 / s.durationSeconds;
            s.averageFrameRate = static_cast<double>(s.sampleCount) / s.durationSeconds;
        }
    }
    if (peakKnown) {
        // The last second may be cut short by the end of the samples: its
        // bits count over the time they fill (a track shorter than a second
        // peaks at its average, not below it).
        const double last = second >= 0 ? (endTime - second * ts) / ts : 1;
        if (last > 0 && last < 1) {
            peak = std::max(peak, secondBytes * 8.0 / last);
            secondBytes = 0;
        }
        addToSecond(std::numeric_limits<double>::infinity(), 0);  // closes the last second
        s.peakBitRate = peak;
    }
    outStatistics = s;
    return s.complete ? kSuccess : kIncompleteSampleTableError;
}

void DecodeMatrix(ByteSpan inMatrix, TrackGeometry& ioGeometry) {
    static constexpr int32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    ioGeometry.identity = true;
    for (int i = 0; i < 9; ++i) {
        const int32_t raw = inMatrix.I32Or(4 * static_cast<uint64_t>(i), kIdentity[i]);
        ioGeometry.rawMatrix[i] = raw;
        ioGeometry.matrix[i] = (i % 3 == 2) ? raw / 1073741824.0 : raw / 65536.0;
        ioGeometry.identity = ioGeometry.identity && raw == kIdentity[i];
    }
    const double a = ioGeometry.matrix[0], b = ioGeometry.matrix[1];
    const double c = ioGeometry.matrix[3], d = ioGeometry.matrix[4];
    const double det = a * d - b * c;
    ioGeometry.mirrored = det < 0;
    // x' = a x + c y, y' = b x + d y with y pointing down: a = cos, b = sin
    // of a clockwise turn; a mirrored matrix is a flip of x, then the turn.
    double angle = ioGeometry.mirrored ? std::atan2(-b, -a) : std::atan2(b, a);
    double degrees = angle * 180 / kPi;
    if (degrees < 0) degrees += 360;
    const double nearest = std::round(degrees);
    if (std::fabs(degrees - nearest) < 1e-6) degrees = nearest;
    if (degrees >= 360) degrees -= 360;
    ioGeometry.rotation = degrees;
    constexpr double kEps = 1e-4;
    ioGeometry.scaled =
        std::fabs(a * a + b * b - 1) > kEps || std::fabs(c * c + d * d - 1) > kEps || std::fabs(a * c + b * d) > kEps;
}

IQTMovieFacts* CreateMovieFacts(QTMovie& inMovie) {
    auto* facts = new QTMovieFacts(inMovie);
    facts->AddRef();
    return facts;
}

IQTTrackFacts* CreateTrackFacts(QTTrack& inTrack) {
    auto* facts = new QTTrackFacts(inTrack);
    facts->AddRef();
    return facts;
}

}  // namespace QT
