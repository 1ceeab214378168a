// The parser object, the exported factory and the synchronous parse.
//
// A movie file is a sequence of top-level atoms; only their headers are read
// until the moov atom is met, which is then read whole, in one read, into the
// store. Every later answer comes from those bytes.
#include "Moovex.h"

#include "AtomIndex.h"
#include "MoovexAPI.h"
#include "QTMovie.h"

namespace QT {

Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser() { return Moovex::Create(); }

Kiln::InterfaceRef<IMoovex, IMoovex> Moovex::Create() {
    Kiln::InterfaceRef<IMoovex, IMoovex> creation(new Moovex());
    return QueryRef<IMoovex>(creation.get());
}

void Moovex::BeginParse() {
    mFileSize = 0;
    mReadPosition = 0;
    mPhase = kSearchingHeaders;
    mMoovSize = 0;
    mMovieHeader = nullptr;
    TrackList().swap(mTrackList);
    UserDataList().swap(mMovieUserDataList);
}

int32_t Moovex::Parse(UniString inPath, Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) {
    BeginParse();
    Kiln::File file;
    QTMovie* movie = nullptr;
    Kiln::InterfaceRef<IQTMovie, IQTMovie> movieRef = QTMovie::Create(&movie);
    mStore.Reset(new QTMooVAtom());

    if (file.Create(inPath, Kiln::kFileAccessRead, Kiln::kFileShareRead, Kiln::kFileOpenExisting,
                    Kiln::kFileAttributeNormal, false) < 0)
        return kFileOpenError;

    int32_t result = kInvalidMovieError;
    mFileSize = file.SizeOnDisk();
    if (mFileSize >= 8 && ReadMovieAtom(file)) {
        result = FinishParse(*movie);
        if (result == kSuccess) outMovie = QueryRef<IQTMovie>(movieRef.get());
    }
    file.Close();
    return result;
}

// The top-level walk: header by header until moov. A size of 0 (or a 64-bit
// size of 0) runs to the end of the file; a size of 1 means a 64-bit size
// follows; sizes 2 to 7 are malformed.
bool Moovex::ReadMovieAtom(Kiln::File& ioFile) {
    if (ioFile.SetFilePointer(0, Kiln::kFileBegin) < 0) return false;
    for (;;) {
        int64_t pos = 0;
        if (ioFile.GetFilePointer(pos) < 0 || pos < 0) return false;
        const uint64_t p = static_cast<uint64_t>(pos);

        uint8_t header[8];
        uint32_t got = 0;
        if (ioFile.Read(header, 8, got) < 0 || got < 8) return false;
        ByteSpan h(header, 8);
        const uint32_t s = *h.U32(0);
        const uint32_t type = *h.U32(4);

        uint64_t length;
        if (s == 0) {
            if (p >= mFileSize) return false;
            length = mFileSize - p;
        } else if (s == 1) {
            uint8_t large[8];
            if (ioFile.Read(large, 8, got) < 0 || got < 8) return false;
            length = *ByteSpan(large, 8).U64(0);
            if (length == 0) {
                if (p >= mFileSize) return false;
                length = mFileSize - p;
            }
        } else if (s < 8) {
            return false;
        } else {
            length = s;
        }

        if (length > UINT64_MAX - p) return false;  // the sum never wraps
        if (length > static_cast<uint64_t>(INT64_MAX) - p) return false;
        if (ioFile.SetFilePointer(static_cast<int64_t>(p + length), Kiln::kFileBegin) < 0) return false;

        if (type != MakeFourCC("moov")) {
            if (p < mFileSize) continue;
            return false;
        }

        if (length < 9 || length > kMaxMoovSize) return false;
        // A moov that reaches past the end of the file can only end in a
        // short read: refuse it before sizing the buffer, so that a file of a
        // few bytes cannot make the parse allocate (and zero) 128 MB.
        if (p <= mFileSize && length > mFileSize - p) return false;
        mStore->ResizeMoovData(static_cast<uint32_t>(length), false);  // the read fills it
        uint8_t* bytes = mStore->GetMoovData();
        if (!bytes) return false;
        if (ioFile.SetFilePointer(static_cast<int64_t>(p), Kiln::kFileBegin) < 0) {
            mStore->ZeroMoovDataFrom(0);
            return false;
        }
        mMoovSize = static_cast<uint32_t>(length);
        const bool read = ioFile.Read(bytes, mMoovSize, got) >= 0;
        mStore->ZeroMoovDataFrom(read ? got : 0);
        return read && got == mMoovSize;
    }
}

int32_t Moovex::FinishParse(QTMovie& inMovie) {
    ByteSpan moov(mStore->GetMoovData(), mMoovSize);
    mMovieHeader = FindMovieHeader(moov);
    if (!mMovieHeader || !IndexTracks(moov, mTrackList)) return kInvalidMovieError;
    ReadMovieUserData(moov, mMovieUserDataList);

    TrackList tracks = mTrackList;
    UserDataList userData = mMovieUserDataList;
    mStore->SetParseResults(mMovieHeader, tracks, userData);
    mStore->SetFileLength(mFileSize);  // the budget of frames without table entries
    inMovie.SetMooVAtom(mStore);
    return kSuccess;
}

}  // namespace QT
