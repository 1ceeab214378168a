// SPDX-License-Identifier: Apache-2.0
// QTMovie: the movie object, a read-only view of one movie atom store.
#pragma once

#include "IQTMovie.h"
#include "IQTMovieInfo.h"
#include "KilnObject.h"
#include "QTMooVAtom.h"

namespace QT {

struct MovieHeaderFields;

class QTMovie final : public KilnObject<IQTMovie> {
public:
    // A new movie with one reference, held by the result.
    static Kiln::InterfaceRef<IQTMovie, IQTMovie> Create(QTMovie** outObject = nullptr);

    // Makes the movie one more owner of the store.
    void SetMooVAtom(const QTMooVAtomRef& inStore) { mMovieAtom = inStore; }
    const QTMooVAtomRef& GetMooVAtom() const { return mMovieAtom; }

    void GetBounds(QTRect& outBounds) override;
    Kiln::InterfaceRef<IQTTrack, IQTTrack> GetTrack(uint64_t inWhichTrack) override;
    uint32_t GetTimeScale() override;
    uint32_t GetDuration() override;
    uint32_t GetTrackCount() override;
    uint32_t GetPosterTime() override;
    uint64_t GetMoovSize() override;
    uint32_t GetUserDataCount() override;
    void GetUserData(uint32_t inIndex, BinaryData& outData, uint32_t& outType) override;
    bool FindUserData(uint32_t inType, BinaryData& outData) override;

    // IQTMovie and IQTMovieInfo (answered by a small object that holds a
    // reference to this movie), besides what every object answers.
    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override;

    // The operations of IQTMovieInfo.
    int32_t GetMovieHeaderInfo(MovieHeaderInfo& outHeader) const;
    void GetFragmentInfo(FragmentInfo& outInfo) const;

private:
    QTMovie() = default;
    ~QTMovie() override = default;
    friend class KilnObject<IQTMovie>;

    // The movie header's fields, read by its version.
    MovieHeaderFields MovieHeader() const;
    uint64_t MovieDuration() const;

    QTMooVAtomRef mMovieAtom;
};

}  // namespace QT
