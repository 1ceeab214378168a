// SPDX-License-Identifier: Apache-2.0
// Kiln::File over POSIX file descriptors.
#include "Kiln.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kiln {

namespace {
// Reads a regular file through a position kept in the object, not in the descriptor. Create sets
// both, SetFilePointer changes only the stored number, and Read hands it to pread and advances it
// by the bytes delivered. While no file is open, mFd is -1: reads and pointer calls fail, the size
// is 0, and Close succeeds.
constexpr KilnResult kOk = 0;
constexpr KilnResult kFileError = static_cast<KilnResult>(0x800A0001u);
}  // namespace

File::File() = default;

File::~File() { Close(); }

KilnResult File::Create(const UniString& inPath, FileAccessFlags inAccess, FileShareModeFlags inShare,
                        FileCreateDispositionFlags inDisposition, FileAttributesFlags inAttributes, bool /*inFlag*/) {
    // Only "open an existing file for reading" is offered: moovex never
    // creates or writes files.
    if (inAccess != kFileAccessRead || inShare != kFileShareRead || inDisposition != kFileOpenExisting ||
        inAttributes != kFileAttributeNormal)
        return kFileError;
    // Refused flags return before this point and leave an already open file alone; from here on a
    // failure leaves the object closed.
    Close();
    std::string path = ToUTF8(inPath);
    if (path.empty()) return kFileError;
    int fd;
    do {
        // O_NONBLOCK: opening a FIFO or a device must not wait for a writer;
        // only regular files are accepted below, and reads use pread.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kFileError;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kFileError;
    }
    mFd = fd;
    mPosition = 0;
    return kOk;
}

uint64_t File::SizeOnDisk() const {
    struct stat st;
    if (mFd < 0 || ::fstat(mFd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

KilnResult File::SizeOnDisk(const UniString& inPath, uint64_t& outSize) {
    struct stat st;
    std::string path = ToUTF8(inPath);
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return kFileError;
    outSize = static_cast<uint64_t>(st.st_size);
    return kOk;
}

KilnResult File::SetFilePointer(int64_t inOffset, FilePointerMoveMethod inMethod) {
    // The offset is not checked against the file size: a position past the end is accepted, and
    // Read then returns kOk with 0 bytes.
    if (mFd < 0 || inMethod != kFileBegin || inOffset < 0) return kFileError;
    mPosition = inOffset;
    return kOk;
}

KilnResult File::GetFilePointer(int64_t& outOffset) const {
    if (mFd < 0) return kFileError;
    outOffset = mPosition;
    return kOk;
}

KilnResult File::Read(void* outBuffer, uint32_t inCount, uint32_t& outRead) {
    outRead = 0;
    if (mFd < 0 || (outBuffer == nullptr && inCount != 0)) return kFileError;
    auto* dst = static_cast<unsigned char*>(outBuffer);
    uint32_t done = 0;
    while (done < inCount) {
        ssize_t n = ::pread(mFd, dst + done, inCount - done, static_cast<off_t>(mPosition));
        if (n < 0) {
            if (errno == EINTR) continue;
            // mPosition has already moved past these bytes, so the count and the position still
            // agree after a failure.
            outRead = done;
            return kFileError;
        }
        if (n == 0) break;  // end of file
        done += static_cast<uint32_t>(n);
        mPosition += n;
    }
    // With kOk, a count below inCount means the end of the file was reached.
    outRead = done;
    return kOk;
}

KilnResult File::Close() {
    if (mFd < 0) return kOk;
    int rc = ::close(mFd);
    // Forgotten even when close reports an error, so that the destructor cannot close a descriptor
    // number that may since have been reused.
    mFd = -1;
    mPosition = 0;
    return rc == 0 ? kOk : kFileError;
}

}  // namespace Kiln
