// SPDX-License-Identifier: Apache-2.0
// The movie interface: movie header fields, track count, user data, the
// bounding rectangle of all tracks, and track objects made on demand.
#include "QTMovie.h"

#include "ByteSpan.h"
#include "Contract.h"
#include "HeaderAtoms.h"
#include "QTFacts.h"
#include "QTMovieStructure.h"
#include "QTTrack.h"

#include <algorithm>

namespace QT {

Kiln::InterfaceRef<IQTMovie, IQTMovie> QTMovie::Create(QTMovie** outObject) {
    auto* movie = new QTMovie();
    if (outObject) *outObject = movie;
    return Kiln::InterfaceRef<IQTMovie, IQTMovie>(movie);
}

// mvhd, read by its version (HeaderAtoms.h): version 1 has a 64-bit
// duration, which saturates at 0xFFFFFFFF in the 32-bit slot. A field that
// would lie beyond the moov bytes reads as 0.
MovieHeaderFields QTMovie::MovieHeader() const {
    const QTMooVAtom* store = mMovieAtom.get();
    if (!store) return MovieHeaderFields();
    return ReadMovieHeader(ByteSpan(store->GetMoovData(), store->GetMoovSize()), store->GetMovieHeader());
}

uint32_t QTMovie::GetTimeScale() { return MovieHeader().timeScale; }
// The movie's duration: mvhd's, except in a fragmented movie, where the
// header covers at most the moov's own samples (0 for an "empty moov"): there
// it is the largest of mvhd's, mehd's and the longest track's samples, how
// long each track's samples last (TrackAtoms::samplesDuration) converted to
// the movie time scale and rounded up so that the movie covers them. The header's own field stays
// readable through IQTMovieInfo::GetMovieHeader.
uint64_t QTMovie::MovieDuration() const {
    const QTMooVAtom* store = mMovieAtom.get();
    const MovieHeaderFields header = MovieHeader();
    if (!store || !store->GetFragmentInfo().fragmented) return header.duration;
    uint64_t duration = std::max(header.duration, store->GetFragmentInfo().fragmentDuration);
    const ByteSpan moov(store->GetMoovData(), store->GetMoovSize());
    for (uint32_t t = 0; t < store->GetTrackCount(); ++t) {
        const TrackAtoms& record = store->GetTrackAtoms(t);
        const uint32_t mediaScale = ReadMediaHeader(moov, record.mdhd).timeScale;
        duration = std::max(duration, CoveringTime(record.samplesDuration, mediaScale, header.timeScale));
    }
    return duration;
}

uint32_t QTMovie::GetDuration() { return SaturateTo32(MovieDuration()); }
uint32_t QTMovie::GetPosterTime() { return MovieHeader().posterTime; }

uint32_t QTMovie::GetTrackCount() { return mMovieAtom ? mMovieAtom->GetTrackCount() : 0; }
uint64_t QTMovie::GetMoovSize() { return mMovieAtom ? mMovieAtom->GetMoovSize() : 0; }
uint32_t QTMovie::GetUserDataCount() { return mMovieAtom ? mMovieAtom->GetUserDataCount() : 0; }

void QTMovie::GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) {
    if (mMovieAtom) {
        mMovieAtom->GetUserData(inIndex, outData, outType);
    } else {
        // A movie without a store (never handed out by a parse) has no items.
        CheckContract(false, "inIndex < GetUserDataCount()", "QTMovie.cpp", __LINE__);
    }
}

bool QTMovie::FindUserData(uint32_t inType, BinaryData& outData) {
    return mMovieAtom && mMovieAtom->FindUserData(inType, outData);
}

void QTMovie::GetBounds(QTRect& outBounds) {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    for (uint32_t i = 0; i < GetTrackCount(); ++i) {
        QTRect r;
        Kiln::InterfaceRef<IQTTrack, IQTTrack> track = GetTrack(i);
        track->GetTrackBounds(r);  // an empty reference throws NullInterfaceException
        left = std::min(left, r.left);
        top = std::min(top, r.top);
        right = std::max(right, r.right);
        bottom = std::max(bottom, r.bottom);
    }
    outBounds.left = left;
    outBounds.top = top;
    outBounds.right = right;
    outBounds.bottom = bottom;
}

Kiln::InterfaceRef<IQTTrack, IQTTrack> QTMovie::GetTrack(uint64_t inWhichTrack) {
    // Past the track list there is no record to build a track over: when the
    // report hands control back, the result is an empty reference.
    if (!CheckContract(inWhichTrack < GetTrackCount(), "inWhichTrack < GetTrackCount()", "QTMovie.cpp", __LINE__))
        return Kiln::InterfaceRef<IQTTrack, IQTTrack>();

    QTTrack* track = nullptr;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> local = QTTrack::Create(&track);
    if (!track) throw Kiln::NullInterfaceException();
    const uint32_t movieTimeScale = GetTimeScale();
    track->Attach(inWhichTrack, mMovieAtom, movieTimeScale);
    return QueryRef<IQTTrack>(local.get());
}

// ------------------------------------------------------------ IQTMovieInfo

namespace {

// IQTMovieInfo for one movie. The movie keeps its single interface; asking
// it for IQTMovieInfo makes one of these, which holds a reference to the
// movie, so the movie lives at least as long. Asked for IQTMovie or for the
// base interface it answers with the movie itself, so that every interface
// of the movie leads back to one object.
class QTMovieInfo final : public KilnObject<IQTMovieInfo> {
public:
    explicit QTMovieInfo(QTMovie* inMovie) : mMovie(inMovie) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IQTMovieInfo) return KilnObject<IQTMovieInfo>::QueryInterface(inIID, outInterface);
        return mMovie->QueryInterface(inIID, outInterface);
    }

    int32_t GetMovieHeader(MovieHeaderInfo& outHeader) override { return mMovie->GetMovieHeaderInfo(outHeader); }
    int32_t GetFragmentInfo(FragmentInfo& outInfo) override {
        mMovie->GetFragmentInfo(outInfo);
        return kSuccess;
    }

private:
    ~QTMovieInfo() override = default;
    friend class KilnObject<IQTMovieInfo>;

    QTMovie* mMovie;
    Kiln::InterfaceRef<IQTMovie, IQTMovie> mMovieRef{static_cast<IQTMovie*>(mMovie)};  // keeps the movie alive
};

}  // namespace

int32_t QTMovie::QueryInterface(const Kiln::GUID& inIID, void** outInterface) {
    if (outInterface && inIID == IID_IQTMovieInfo) {
        auto* info = new QTMovieInfo(this);
        info->AddRef();  // the caller's reference
        *outInterface = static_cast<IQTMovieInfo*>(info);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTMovieStructure) {
        *outInterface = CreateMovieStructure(this);
        return kSuccess;
    }
    if (outInterface && inIID == IID_IQTMovieFacts) {
        *outInterface = CreateMovieFacts(*this);
        return kSuccess;
    }
    return KilnObject<IQTMovie>::QueryInterface(inIID, outInterface);
}

int32_t QTMovie::GetMovieHeaderInfo(MovieHeaderInfo& outHeader) const {
    const QTMooVAtom* store = mMovieAtom.get();
    if (!store) return kPropertyNotFoundError;
    const MovieHeaderFields h =
        ReadMovieHeader(ByteSpan(store->GetMoovData(), store->GetMoovSize()), store->GetMovieHeader());
    if (!h.present) return kPropertyNotFoundError;
    outHeader.version = h.version;
    outHeader.creationTime = h.creationTime;
    outHeader.modificationTime = h.modificationTime;
    outHeader.timeScale = h.timeScale;
    outHeader.duration = h.duration;
    outHeader.preferredRate = h.preferredRate;
    outHeader.preferredVolume = h.preferredVolume;
    outHeader.posterTime = h.posterTime;
    outHeader.nextTrackId = h.nextTrackId;
    return kSuccess;
}

void QTMovie::GetFragmentInfo(FragmentInfo& outInfo) const {
    outInfo = mMovieAtom ? mMovieAtom->GetFragmentInfo() : FragmentInfo();
}

}  // namespace QT
