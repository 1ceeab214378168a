// SPDX-License-Identifier: Apache-2.0
// A movie atom store filled by hand instead of by a parse: the moov bytes are
// copied into a store of exactly their size, and the test sets the record
// pointers itself. Used for records the parser would never accept (an atom
// that ends at the last moov byte, a missing dinf) and for watching the
// track's caches, whose moov bytes a test may change between calls.
//
//   HandStore store(W().bytes(Tkhd(100)).bytes(Mdhd(600, 100)));
//   TrackAtoms record;
//   record.tkhd = store.Payload(0);        // tkhd, mdhd, hdlr: payload
//   record.mdhd = store.Payload(92);
//   QTTrack* track = nullptr;
//   auto ref = store.AttachTrack(record, 600, &track);
#pragma once

#include "AtomWriter.h"
#include "QTMooVAtom.h"
#include "QTMovie.h"
#include "QTTrack.h"

#include <cstring>
#include <string>

namespace fixture {

class HandStore {
public:
    explicit HandStore(const Bytes& inMoov) {
        mStore.Reset(new QT::QTMooVAtom());
        mStore->ResizeMoovData(static_cast<uint32_t>(inMoov.size()));
        if (!inMoov.empty()) std::memcpy(mStore->GetMoovData(), inMoov.data(), inMoov.size());
    }

    const QT::QTMooVAtomRef& Ref() const { return mStore; }
    // Byte inOffset of the moov bytes (an atom's first byte, its size field).
    const uint8_t* At(size_t inOffset) const { return mStore->GetMoovData() + inOffset; }
    // The payload of the atom at inOffset (its first byte + 8).
    const uint8_t* Payload(size_t inOffset) const { return At(inOffset + 8); }
    // Writable moov bytes, for a test that changes them between two calls.
    uint8_t* Mutable(size_t inOffset) { return mStore->GetMoovData() + inOffset; }
    void Put32(size_t inOffset, uint32_t inValue) {
        const Bytes b = W().u32(inValue);
        std::memcpy(Mutable(inOffset), b.data(), b.size());
    }

    // Hands the records (and the movie header) to the store.
    void Finish(const uint8_t* inMovieHeader, QT::TrackList inTracks, QT::UserDataList inUserData = {}) {
        mStore->SetParseResults(inMovieHeader, inTracks, inUserData);
    }

    // Finishes the store with one record and attaches a track to it, as the
    // movie's GetTrack does.
    QT::QTTrackRef AttachTrack(const QT::TrackAtoms& inRecord, uint32_t inMovieTimeScale,
                               QT::QTTrack** outTrack = nullptr) {
        Finish(nullptr, {inRecord});
        QT::QTTrack* track = nullptr;
        QT::QTTrackRef ref = QT::QTTrack::Create(&track);
        track->Attach(0, mStore, inMovieTimeScale);
        if (outTrack) *outTrack = track;
        return ref;
    }

private:
    QT::QTMooVAtomRef mStore;
};

// The object behind a track or movie reference handed out by moovex.
inline QT::QTTrack* AsTrack(const QT::QTTrackRef& inTrack) { return static_cast<QT::QTTrack*>(inTrack.get()); }
inline QT::QTMovie* AsMovie(const QT::QTMovieRef& inMovie) { return static_cast<QT::QTMovie*>(inMovie.get()); }
// Record inIndex of a parsed movie's store.
inline const QT::TrackAtoms& RecordOf(const QT::QTMovieRef& inMovie, uint64_t inIndex = 0) {
    return AsMovie(inMovie)->GetMooVAtom()->GetTrackAtoms(inIndex);
}

// Offset of the first atom of type inType inside inBytes (its size field),
// found by its type; npos when absent.
inline size_t OffsetOfAtom(const Bytes& inBytes, const char* inType, size_t inFrom = 0) {
    const std::string haystack(inBytes.begin(), inBytes.end());
    const size_t at = haystack.find(std::string(inType, 4), inFrom + 4);
    return at == std::string::npos ? std::string::npos : at - 4;
}

// A copy of inBytes with inPatch written over it at inOffset.
inline Bytes Patched(Bytes inBytes, size_t inOffset, const Bytes& inPatch) {
    std::memcpy(inBytes.data() + inOffset, inPatch.data(), inPatch.size());
    return inBytes;
}

}  // namespace fixture
