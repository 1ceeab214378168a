// SPDX-License-Identifier: Apache-2.0
// IMoovex: the parser. Obtain one with QT::MakeParser (MoovexAPI.h); one
// parser object serves one parse. A parser is not for concurrent use: call
// one operation at a time. The movie it produces may go to other threads.
#pragma once

#include "IQTMovie.h"
#include "Kiln.h"

#include <boost/function.hpp>

// The host suites of the asynchronous parse (the host's own function tables;
// moovex calls only the reader's RequestRead, and needs the other two to be
// present).
struct ThreadedWorkSuite;
struct AsyncFileReaderSuite;
struct StringSuite;

namespace QT {

// The parser interface shares its identifier with IQTMovie.
inline constexpr Kiln::GUID IID_IMoovex = IID_IQTMovie;

// Receives the result of an asynchronous parse and the movie (non-empty even
// on failure, but then without a store). The reference is valid during the
// call only: copy it to keep the movie.
using QTParseAsyncCompletionFunction = boost::function<void(int32_t, Kiln::InterfaceRef<IQTMovie, IQTMovie>&)>;

struct IMoovex : public Kiln::KilnUnknown {
    // The identifier InterfaceRef<IMoovex, IMoovex> queries for.
    static const Kiln::GUID& GetIID() { return IID_IMoovex; }

    // Parses the file synchronously on the calling thread. Returns kSuccess,
    // kFileOpenError or kInvalidMovieError (every refusal, a read that fails
    // included, whatever the cause); outMovie is assigned on success only.
    // inPath is UTF-16. Reads the top-level atom headers, then the whole moov
    // atom (at most 0x8000000 bytes) once, then in a fragmented movie each
    // moof; no media data. Accepts and refuses the same files as ParseAsync.
    virtual int32_t Parse(UniString inPath, Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) = 0;
    // Parses through the host's asynchronous reader; always returns kSuccess,
    // and the outcome reaches inCompletion exactly once. inFileHandle names
    // the file, already open, to the reader; inPath gives its size. Reads are
    // requested one at a time; the completion runs on the thread on which
    // the reader completes the last read (or on this thread, before
    // ParseAsync returns, when the parse ends at once). The reader holds only
    // the parser's address: keep a reference to the parser until inCompletion
    // has been called. All four pointers/functions must be non-null and
    // non-empty (contract "inThreadedWorkSuite != NULL && ..."). A refused
    // request or a failed read, whichever read it is (a fragment's too),
    // ends the parse with the reader's status (kFailure for a positive one);
    // a moov above the limit gives kMovieAtomTooLargeError, a buffer that
    // cannot be had kOutOfMemoryError, every other refusal kInvalidMovieError.
    virtual int32_t ParseAsync(UniString inPath, uint64_t inFileHandle, ThreadedWorkSuite* inThreadedWorkSuite,
                               AsyncFileReaderSuite* inAsyncFileReaderSuite, StringSuite* inStringSuite,
                               QTParseAsyncCompletionFunction& inQTParseAsyncCompletionFunction) = 0;
    // A new reference to this parser (count + 1).
    virtual Kiln::InterfaceRef<IMoovex, IMoovex> GetReference() = 0;
};

// How hosts hold a parser.

using MoovexRef = Kiln::InterfaceRef<IMoovex, IMoovex>;

}  // namespace QT
