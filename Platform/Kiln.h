// SPDX-License-Identifier: Apache-2.0
// The host foundation library services that moovex calls: the interface base,
// interface references, exceptions, files, the small-count allocator and the
// byte-string conversion. This is moovex's own small implementation of those
// services over POSIX, built as libmoovex-platform.so; a host that embeds
// moovex supplies the same calls (the same declarations, the same ABI) from
// its own foundation library instead. The interface base and InterfaceRef
// are header-only and are what a host uses to hold moovex's objects.
#pragma once

#include "PlatformExport.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace Kiln {

// Strings handed to and from the host are strings of 16-bit units (UTF-16).
using UniString = std::u16string;

// A 16-byte interface identifier in the usual little-endian GUID layout.
// Identifiers are compared as 16 bytes.
struct GUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// {4F9CB3F7-C5DF-4F33-B5A5-784CDF9C3FB9}
inline constexpr GUID IID_KilnUnknown = {0x4F9CB3F7, 0xC5DF, 0x4F33, {0xB5, 0xA5, 0x78, 0x4C, 0xDF, 0x9C, 0x3F, 0xB9}};

// Base of every exception the foundation library raises.
class KILN_API Exception : public std::exception {
public:
    Exception();
    ~Exception() override;
    // A fixed description.
    const char* what() const noexcept override;
};

// Raised when an operation is called through an empty InterfaceRef.
class KILN_API NullInterfaceException : public Exception {
public:
    ~NullInterfaceException() override;
    // "A NULL interface pointer has been dereferenced."
    const char* what() const noexcept override;
};

// Reference-counted interface base. The count starts at 0; whoever creates an
// object adds the first reference at once. Slot order: AddRef, Release,
// destructor, QueryInterface, then the interface's own operations.
struct KilnUnknown {
    static const GUID& GetIID() { return IID_KilnUnknown; }

    // Adds one reference (atomic; any thread).
    virtual void AddRef() = 0;
    // Drops one reference (atomic; any thread); the object destroys itself
    // when the count reaches 0. Do not touch it after your last Release.
    virtual void Release() = 0;
    // Objects are destroyed only by their last Release, never by delete.
    virtual ~KilnUnknown() {}
    // Stores the object's address in *outInterface with a new reference and
    // returns 0 when it answers inIID (its own interface or IID_KilnUnknown);
    // otherwise stores null and returns kNoInterfaceError.
    virtual int32_t QueryInterface(const GUID& inIID, void** outInterface) = 0;

protected:
    KilnUnknown() = default;
    KilnUnknown(const KilnUnknown&) = delete;
    KilnUnknown& operator=(const KilnUnknown&) = delete;

    // The reference count; a new object starts at 0.
    std::atomic<int32_t> mRefCount{0};
};

// Result code of a query for an identifier that the object does not answer.
inline constexpr int32_t kNoInterfaceError = static_cast<int32_t>(0xA00A0001u);

// A value type holding one interface pointer (8 bytes); null is the empty
// reference. `I` must provide a static GetIID(). The second parameter names the
// interface through which the pointer is held; moovex always uses <I, I>.
// Copying adds a reference, destruction releases one; a moved-from reference
// is empty. One InterfaceRef object is not for concurrent use, but copies of
// it may live on different threads.
template <class I, class Held = I>
class InterfaceRef {
public:
    // The empty reference.
    InterfaceRef() noexcept = default;

    // Adopts `p` with a reference of its own (AddRef when not null).
    explicit InterfaceRef(I* p) noexcept : mPtr(p) {
        if (mPtr) mPtr->AddRef();
    }

    // Shares the object (AddRef when not empty).
    InterfaceRef(const InterfaceRef& other) noexcept : mPtr(other.mPtr) {
        if (mPtr) mPtr->AddRef();
    }

    // Takes other's reference; other becomes empty.
    InterfaceRef(InterfaceRef&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }

    // Construction from a reference to another interface asks the object for
    // interface I; a failed query leaves this reference empty.
    template <class J, class H>
    explicit InterfaceRef(const InterfaceRef<J, H>& other) noexcept {
        if (J* p = other.get()) {
            void* out = nullptr;
            if (p->QueryInterface(I::GetIID(), &out) >= 0) mPtr = static_cast<I*>(out);
        }
    }

    // Releases the reference held, if any.
    ~InterfaceRef() {
        if (mPtr) mPtr->Release();
    }

    // Add the new reference, exchange, then release the old one, so that
    // self-assignment leaves the count unchanged.
    InterfaceRef& operator=(const InterfaceRef& other) noexcept {
        InterfaceRef tmp(other);
        std::swap(mPtr, tmp.mPtr);
        return *this;
    }

    // Takes other's reference and releases the one held before.
    InterfaceRef& operator=(InterfaceRef&& other) noexcept {
        InterfaceRef tmp(std::move(other));
        std::swap(mPtr, tmp.mPtr);
        return *this;
    }

    // Takes over a pointer that already carries a reference for us (the out
    // pointer of a successful QueryInterface), releasing what was held.
    void Attach(I* alreadyReferenced) noexcept {
        InterfaceRef tmp;
        tmp.mPtr = alreadyReferenced;
        std::swap(mPtr, tmp.mPtr);
    }

    // Releases the reference held; the reference becomes empty.
    void Reset() noexcept { InterfaceRef().Swap(*this); }
    // Exchanges the pointers; no count changes.
    void Swap(InterfaceRef& other) noexcept { std::swap(mPtr, other.mPtr); }

    // Member access through an empty reference throws NullInterfaceException.
    I* operator->() const {
        if (!mPtr) throw NullInterfaceException();
        return mPtr;
    }
    I& operator*() const { return *operator->(); }

    // The pointer without a reference of its own (null when empty): valid
    // only while this reference holds it.
    I* get() const noexcept { return mPtr; }
    // True when not empty.
    explicit operator bool() const noexcept { return mPtr != nullptr; }
    bool IsEmpty() const noexcept { return mPtr == nullptr; }

private:
    I* mPtr = nullptr;
};

// Result of the foundation library's operations: negative is failure.
using KilnResult = int32_t;

// The flag values of File::Create; moovex uses exactly these.
enum FileAccessFlags : uint32_t { kFileAccessRead = 1 };
enum FileShareModeFlags : uint32_t { kFileShareRead = 1 };
enum FileCreateDispositionFlags : uint32_t { kFileOpenExisting = 8 };
enum FileAttributesFlags : uint32_t { kFileAttributeNormal = 1 };
// Origin of File::SetFilePointer: the start of the file.
enum FilePointerMoveMethod : uint32_t { kFileBegin = 0 };

// A file opened by path. The flag values that moovex passes (1, 1, 8, 1) open
// an existing file read-only; every other combination is refused. Every
// operation that returns a result reports failure with a negative value.
class KILN_API File {
public:
    // A file object with no file open; the destructor closes what is open.
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens inPath (UTF-16); negative when it cannot be opened.
    KilnResult Create(const UniString& inPath, FileAccessFlags inAccess, FileShareModeFlags inShare,
                      FileCreateDispositionFlags inDisposition, FileAttributesFlags inAttributes, bool inFlag);
    // Size of the open file in bytes; 0 when no file is open.
    uint64_t SizeOnDisk() const;
    // Size of a file by its path.
    static KilnResult SizeOnDisk(const UniString& inPath, uint64_t& outSize);
    // Moves the file pointer to inOffset bytes from the start.
    KilnResult SetFilePointer(int64_t inOffset, FilePointerMoveMethod inMethod);
    // The file pointer, in bytes from the start.
    KilnResult GetFilePointer(int64_t& outOffset) const;
    // Reads up to inCount bytes (at most 0x8000000 in one call is what callers
    // rely on; any count works) at the file pointer and advances it. Short
    // reads of the system are retried until the count or the end of the file.
    KilnResult Read(void* outBuffer, uint32_t inCount, uint32_t& outRead);
    // Closes the file (also done by the destructor).
    KilnResult Close();

private:
    int mFd = -1;
    int64_t mPosition = 0;
};

// Allocator for small shared counts.
class KILN_API Allocator {
public:
    // A block of inSize bytes, or null.
    static void* Allocate(size_t inSize);
    // Gives back a block from Allocate, with its size.
    static void Dispose(void* inBlock, size_t inSize);
};

// Converts a zero-terminated byte string to 16-bit units. Bytes that form
// valid UTF-8 are decoded as UTF-8 (characters above U+FFFF become surrogate
// pairs); any other byte string is taken as Latin-1: each byte becomes the
// code point of the same value. A null pointer gives an empty string.
KILN_API UniString MakeString(const char* inBytes);

// UTF-8 and UTF-16 for paths and names. A path on Linux is any string of
// bytes, so the conversion carries the bytes that are not UTF-8 through
// UTF-16 as lone low surrogates: each such byte B (always 0x80..0xFF) becomes
// U+DC00 + B (U+DC80..U+DCFF) in FromUTF8, and ToUTF8 turns each unpaired
// U+DC80..U+DCFF back into its byte. ToUTF8(FromUTF8(s)) == s for every byte
// string s, so a file name reaches the operating system as it was given.

// UTF-16 to UTF-8. Unpaired U+DC80..U+DCFF become the bytes they escape;
// every other unpaired surrogate becomes U+FFFD.
KILN_API std::string ToUTF8(const UniString& inString);
// UTF-8 to UTF-16; each byte that starts no valid UTF-8 sequence becomes the
// escape U+DC00 + byte.
KILN_API UniString FromUTF8(const std::string& inString);

}  // namespace Kiln
