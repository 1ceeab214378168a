// SPDX-License-Identifier: Apache-2.0
// The parser object, the exported factory and the synchronous parse.
//
// A movie file is a sequence of top-level atoms; only their headers are read
// until the moov atom is met, which is then read whole, in one read, into the
// store. Every later answer comes from those bytes.
#include "Moovex.h"

#include "AtomIndex.h"
#include "MoovexAPI.h"
#include "MovieFragments.h"
#include "QTMovie.h"

#include <array>
#include <memory>

namespace QT {

Kiln::InterfaceRef<IMoovex, IMoovex> MakeParser() { return Moovex::Create(); }

Moovex::Moovex() = default;
Moovex::~Moovex() = default;

Kiln::InterfaceRef<IMoovex, IMoovex> Moovex::Create() {
    Kiln::InterfaceRef<IMoovex, IMoovex> creation(new Moovex());
    return QueryRef<IMoovex>(creation.get());
}

void Moovex::BeginParse() {
    mFileSize = 0;
    mReadPosition = 0;
    mPhase = kSearchingHeaders;
    mMoovSize = 0;
    mMoovEnd = 0;
    std::vector<uint8_t>().swap(mHeader);
    mHeaderStart = 0;
    mHeaderBytes = 0;
    mHeaderRequested = 0;
    mMovieHeader = nullptr;
    mFragmentWalk.reset();
    mFragmentIndexer.reset();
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
        result = IndexMovie();
        if (result == kSuccess) {
            if (mFragmentWalk) ReadFragments(file);
            PublishParse(*movie);
            outMovie = QueryRef<IQTMovie>(movieRef.get());
        }
    }
    file.Close();
    return result;
}

namespace {

// Headers are read in blocks: one read serves every header that lies in the
// block, so a file of many small atoms costs a read per 64 KiB rather than
// one (or two) per atom. What the walk accepts and refuses is that of the
// header-by-header walk: a header counts as read only when all its bytes
// came, and a block that ends inside a header is read again from that
// header's first byte.
constexpr uint32_t kHeaderBlockSize = 64 * 1024;

class HeaderBlock {
public:
    // The inNeed bytes at inPosition (and any after them in the block), or
    // an empty view when the file could not be read there or ends before
    // them.
    ByteSpan Fetch(Kiln::File& ioFile, uint64_t inPosition, uint32_t inNeed) {
        if (!Holds(inPosition, inNeed)) {
            mBytes = 0;
            if (inPosition > static_cast<uint64_t>(INT64_MAX)) return ByteSpan();
            if (ioFile.SetFilePointer(static_cast<int64_t>(inPosition), Kiln::kFileBegin) < 0) return ByteSpan();
            uint32_t got = 0;
            if (ioFile.Read(mBlock.data(), kHeaderBlockSize, got) < 0) return ByteSpan();
            mStart = inPosition;
            mBytes = got;
            if (!Holds(inPosition, inNeed)) return ByteSpan();
        }
        return ByteSpan(mBlock.data(), mBytes).Sub(inPosition - mStart);
    }

private:
    bool Holds(uint64_t inPosition, uint32_t inNeed) const noexcept {
        return inPosition >= mStart && inPosition - mStart <= mBytes && mBytes - (inPosition - mStart) >= inNeed;
    }

    std::array<uint8_t, kHeaderBlockSize> mBlock;
    uint64_t mStart = 0;
    uint64_t mBytes = 0;
};

}  // namespace

// The top-level walk: header by header until moov. A size of 0 (or a 64-bit
// size of 0) runs to the end of the file; a size of 1 means a 64-bit size
// follows; sizes 2 to 7 are malformed.
bool Moovex::ReadMovieAtom(Kiln::File& ioFile) {
    auto block = std::make_unique<HeaderBlock>();
    uint64_t p = 0;
    for (;;) {
        const ByteSpan h = block->Fetch(ioFile, p, 8);
        if (h.Empty()) return false;
        const uint32_t s = *h.U32(0);
        const uint32_t type = *h.U32(4);

        uint64_t length;
        if (s == 0) {
            if (p >= mFileSize) return false;
            length = mFileSize - p;
        } else if (s == 1) {
            const ByteSpan large = block->Fetch(ioFile, p + 8, 8);
            if (large.Empty()) return false;
            length = *large.U64(0);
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

        if (type != MakeFourCC("moov")) {
            if (p < mFileSize) {
                p += length;
                continue;
            }
            return false;
        }

        if (length < 9 || length > kMaxMoovSize) return false;
        // A moov that reaches past the end of the file can only end in a
        // short read: refuse it before sizing the buffer, so that a file of a
        // few bytes cannot make the parse allocate (and zero) 128 MB.
        if (p <= mFileSize && length > mFileSize - p) return false;
        block.reset();
        mStore->ResizeMoovData(static_cast<uint32_t>(length), false);  // the read fills it
        uint8_t* bytes = mStore->GetMoovData();
        if (!bytes) return false;
        if (ioFile.SetFilePointer(static_cast<int64_t>(p), Kiln::kFileBegin) < 0) {
            mStore->ZeroMoovDataFrom(0);
            return false;
        }
        mMoovSize = static_cast<uint32_t>(length);
        mMoovEnd = p + length;
        uint32_t got = 0;
        const bool read = ioFile.Read(bytes, mMoovSize, got) >= 0;
        mStore->ZeroMoovDataFrom(read ? got : 0);
        return read && got == mMoovSize;
    }
}

// The fragments after the moov, read through the same walk the asynchronous
// parse drives; a read that fails ends the walk as damage.
void Moovex::ReadFragments(Kiln::File& ioFile) {
    FragmentWalk& walk = *mFragmentWalk;
    while (std::optional<FragmentWalk::Read> read = walk.Next()) {
        uint32_t got = 0;
        const bool ok = read->position <= static_cast<uint64_t>(INT64_MAX) &&
                        ioFile.SetFilePointer(static_cast<int64_t>(read->position), Kiln::kFileBegin) >= 0 &&
                        ioFile.Read(read->buffer, read->count, got) >= 0;
        walk.Deliver(ok, got);
    }
}

int32_t Moovex::IndexMovie() {
    ByteSpan moov(mStore->GetMoovData(), mMoovSize);
    mMovieHeader = FindMovieHeader(moov);
    if (!mMovieHeader || !IndexTracks(moov, mTrackList)) return kInvalidMovieError;
    ReadMovieUserData(moov, mMovieUserDataList);
    // A moov with an mvex announces fragments after it: the walk goes on
    // from the moov's end. Without one the parse has read all it reads.
    if (HasMovieExtends(moov)) {
        mFragmentIndexer = std::make_unique<FragmentIndexer>(moov, mTrackList, mFileSize);
        mFragmentWalk = std::make_unique<FragmentWalk>(*mFragmentIndexer, mMoovEnd, mFileSize);
    }
    return kSuccess;
}

void Moovex::PublishParse(QTMovie& inMovie) {
    if (mFragmentWalk) mStore->SetFragmentInfo(mFragmentWalk->Info());
    mFragmentWalk.reset();
    mFragmentIndexer.reset();
    // The fragment samples (often millions) move to the store rather than
    // being copied twice; the parser's records keep everything else.
    std::vector<FragmentSampleList> samples(mTrackList.size());
    for (size_t t = 0; t < samples.size(); ++t) samples[t].swap(mTrackList[t].fragments);
    TrackList tracks = mTrackList;
    for (size_t t = 0; t < samples.size(); ++t) tracks[t].fragments.swap(samples[t]);
    UserDataList userData = mMovieUserDataList;
    mStore->SetParseResults(mMovieHeader, tracks, userData);
    mStore->SetFileLength(mFileSize);  // the budget of frames without table entries
    inMovie.SetMooVAtom(mStore);
}

int32_t Moovex::FinishParse(QTMovie& inMovie) {
    const int32_t result = IndexMovie();
    if (result == kSuccess) PublishParse(inMovie);
    return result;
}

}  // namespace QT
