// SPDX-License-Identifier: Apache-2.0
// The movie's IQTMovieStructure companion: holds a reference to the movie,
// answers the movie's other interfaces through it, and forwards each query
// to its reader.
#include "QTMovieStructure.h"

#include "KilnObject.h"
#include "QTMovie.h"

namespace QT {

namespace {

class QTMovieStructure final : public KilnObject<IQTMovieStructure> {
public:
    explicit QTMovieStructure(QTMovie* inMovie) : mMovie(inMovie) {}

    int32_t QueryInterface(const Kiln::GUID& inIID, void** outInterface) override {
        if (inIID == IID_IQTMovieStructure) return KilnObject<IQTMovieStructure>::QueryInterface(inIID, outInterface);
        return mMovie->QueryInterface(inIID, outInterface);
    }

    int32_t GetChapters(ChapterList& outChapters) override { return ReadChapters(*mMovie, outChapters); }
    int32_t ReadChapterTitles(ChapterList& ioChapters, MediaDataReader& inReader) override {
        return QT::ReadChapterTitles(ioChapters, inReader);
    }

    int32_t GetProtectionSystems(ProtectionSystemList& outSystems) override {
        outSystems.clear();
        const QTMooVAtomRef& store = mMovie->GetMooVAtom();
        if (store) ReadProtectionSystems(ByteSpan(store->GetMoovData(), store->GetMoovSize()), outSystems);
        return kSuccess;
    }

private:
    ~QTMovieStructure() override = default;
    friend class KilnObject<IQTMovieStructure>;

    QTMovie* mMovie;
    Kiln::InterfaceRef<IQTMovie, IQTMovie> mMovieRef{static_cast<IQTMovie*>(mMovie)};  // keeps the movie alive
};

}  // namespace

IQTMovieStructure* CreateMovieStructure(QTMovie* inMovie) {
    auto* structure = new QTMovieStructure(inMovie);
    structure->AddRef();  // the caller's reference
    return structure;
}

}  // namespace QT
