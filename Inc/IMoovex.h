// IMoovex: the parser. Obtain one with QT::MakeParser (MoovexAPI.h); one
// parser object serves one parse.
#pragma once

#include "IQTMovie.h"
#include "Kiln.h"

#include <boost/function.hpp>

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
    static const Kiln::GUID& GetIID() { return IID_IMoovex; }

    // Parses the file synchronously on the calling thread. Returns kSuccess,
    // kFileOpenError or kInvalidMovieError; outMovie is assigned on success
    // only.
    virtual int32_t Parse(UniString inPath, Kiln::InterfaceRef<IQTMovie, IQTMovie>& outMovie) = 0;
    // Parses through the host's asynchronous reader; always returns kSuccess,
    // and the outcome reaches inCompletion exactly once.
    virtual int32_t ParseAsync(UniString inPath, uint64_t inFileHandle, ThreadedWorkSuite* inThreadedWorkSuite,
                               AsyncFileReaderSuite* inAsyncFileReaderSuite, StringSuite* inStringSuite,
                               QTParseAsyncCompletionFunction& inQTParseAsyncCompletionFunction) = 0;
    virtual Kiln::InterfaceRef<IMoovex, IMoovex> GetReference() = 0;
};

using MoovexRef = Kiln::InterfaceRef<IMoovex, IMoovex>;

}  // namespace QT
