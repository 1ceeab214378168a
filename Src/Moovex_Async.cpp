// The asynchronous parse. (Filled in by the asynchronous parse work.)
#include "Moovex.h"

namespace QT {

int32_t Moovex::ParseAsync(UniString, uint64_t, ThreadedWorkSuite*, AsyncFileReaderSuite*, StringSuite*,
                           QTParseAsyncCompletionFunction&) {
    return kSuccess;
}

}  // namespace QT
