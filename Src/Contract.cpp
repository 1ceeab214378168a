// SPDX-License-Identifier: Apache-2.0
#include "Contract.h"

#include "tessel.h"

#include <csignal>

namespace QT {

// The dialog call must come first, because ThrowError takes the condition, file and line from what
// it recorded on this thread; the trap needs both debug calls to return true.
void ReportContractViolation(const char* inCondition, const char* inFile, int inLine) {
    if (tessel::debug::BreakAfterContractDialog(inCondition, inFile, inLine) && tessel::debug::IsDebuggerAttached())
        std::raise(SIGTRAP);
    tessel::config::ReplacementValue v1, v2, v3, v4;
    tessel::config::ThrowError(
        0, "$$$/tessel/utility/Error/Contract/InputContractViolation=An input contract violation has occurred!", 105,
        25, true, v1, v2, v3, v4);
}

}  // namespace QT
