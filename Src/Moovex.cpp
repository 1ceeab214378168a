// SPDX-License-Identifier: Apache-2.0
// The parser object, the exported factory and the synchronous parse.
//
// A movie file is a sequence of top-level atoms; only their headers are read
// until the moov atom is met, which is then read whole, in one read, into the
// store (TopLevelWalk). Every later answer comes from those bytes. Here the
// walk's reads are carried out at once, on the calling thread.
#include "Moovex.h"

#include "IncrementalParse.h"
#include "SegmentSequence.h"

#include "MoovexAPI.h"
#include "QTMovie.h"

#include <memory>

namespace QT {

Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser() { return Moovex::Create(); }

Moovex::Moovex() = default;
Moovex::~Moovex() = default;

Kiln::InterfaceRef<IMoovex, IMoovex> Moovex::Create() {
    Kiln::InterfaceRef<IMoovex, IMoovex> creation(new Moovex());
    return QueryRef<IMoovex>(creation.get());
}

void Moovex::BeginParse(uint64_t inFileSize, RefusalCodes inCodes) {
    mWalk = std::make_unique<TopLevelWalk>(mStore, inFileSize, inCodes);
}

const TrackList& Moovex::GetTrackList() const {
    static const TrackList kNone;
    return mWalk ? mWalk->Tracks() : kNone;
}

int32_t Moovex::Parse(UniString inPath, Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) {
    Kiln::File file;
    QTMovie* movie = nullptr;
    Kiln::InterfaceRef<IQTMovie, IQTMovie> movieRef = QTMovie::Create(&movie);
    mStore.Reset(new QTMooVAtom());
    mWalk.reset();

    if (file.Create(inPath, Kiln::kFileAccessRead, Kiln::kFileShareRead, Kiln::kFileOpenExisting,
                    Kiln::kFileAttributeNormal, false) < 0)
        return kFileOpenError;

    // Every refusal, whatever its cause, is kInvalidMovieError here.
    BeginParse(file.SizeOnDisk(), RefusalCodes::kInvalidMovie);
    TopLevelWalk& walk = *mWalk;
    while (std::optional<TopLevelWalk::Read> read = walk.Next()) {
        uint32_t got = 0;
        const bool ok = read->position <= static_cast<uint64_t>(INT64_MAX) &&
                        file.SetFilePointer(static_cast<int64_t>(read->position), Kiln::kFileBegin) >= 0 &&
                        file.Read(read->buffer, read->count, got) >= 0;
        walk.Deliver(ok ? kSuccess : kFailure, ok ? got : 0);
    }
    const int32_t result = walk.Result();
    if (result == kSuccess) {
        walk.Publish(*movie);
        outMovie = QueryRef<IQTMovie>(movieRef.get());
    }
    file.Close();
    return result;
}

}  // namespace QT
