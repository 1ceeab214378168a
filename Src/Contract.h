// SPDX-License-Identifier: Apache-2.0
// Reporting a violated argument or index condition through the host's
// contract check service. The report may hand control back (a host's handler
// may return), so every caller states what it does next.
#pragma once

namespace QT {

// Reports inCondition (its source text), with the source file and line that
// identify the check to the host.
void ReportContractViolation(const char* inCondition, const char* inFile, int inLine);

// Checks a condition; reports it when false. Returns the condition, so that a
// caller can take its safe path when control comes back.
inline bool CheckContract(bool inHolds, const char* inCondition, const char* inFile, int inLine) {
    if (!inHolds) ReportContractViolation(inCondition, inFile, inLine);
    return inHolds;
}

}  // namespace QT
