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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace QT {

Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser() { return Moovex::Create(); }

Moovex::Moovex() = default;
Moovex::~Moovex() = default;

Kiln::InterfaceRef<IMoovex, IMoovex> Moovex::Create() {
    Kiln::InterfaceRef<IMoovex, IMoovex> creation(new Moovex());
    return QueryRef<IMoovex>(creation.get());
}

std::string FileOpenDetail(const std::string& inPath) {
    if (inPath.empty()) return "no path given";
    struct stat st;
    if (::stat(inPath.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // It is a file after all: the open itself was refused.
    const int fd = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "the file could not be opened";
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
    mDetail.clear();

    if (file.Create(inPath, Kiln::kFileAccessRead, Kiln::kFileShareRead, Kiln::kFileOpenExisting,
                    Kiln::kFileAttributeNormal, false) < 0) {
        mDetail = FileOpenDetail(Kiln::ToUTF8(inPath));
        return kFileOpenError;
    }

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
    mDetail = walk.Detail();
    if (result == kSuccess) {
        walk.Publish(*movie);
        outMovie = QueryRef<IQTMovie>(movieRef.get());
    }
    file.Close();
    return result;
}

}  // namespace QT
