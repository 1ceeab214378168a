// SPDX-License-Identifier: Apache-2.0
// Names of the library's result codes and hex dumps of payloads, shared by
// every part of moovex-info.
#include "Info.h"

#include "QTTypes.h"

#include <algorithm>
#include <cstdio>

namespace info {

// Searches a small table of the library's constants, so the pointer returned is a string literal
// that stays valid for the whole run and must not be freed. A code outside the table gives
// "unknown" rather than null.
const char* ResultCodeName(int32_t code) {
    struct Named {
        int32_t code;
        const char* name;
    };
    static const Named kNames[] = {
        {QT::kSuccess, "kSuccess"},
        {QT::kFailure, "kFailure"},
        {QT::kNoInterfaceError, "kNoInterfaceError"},
        {QT::kNotAvailableError, "kNotAvailableError"},
        {QT::kInvalidMovieError, "kInvalidMovieError"},
        {QT::kOutOfMemoryError, "kOutOfMemoryError"},
        {QT::kMovieAtomTooLargeError, "kMovieAtomTooLargeError"},
        {QT::kFileOpenError, "kFileOpenError"},
        {QT::kUnsupportedEditListError, "kUnsupportedEditListError"},
        {QT::kUnsupportedAudioFormatError, "kUnsupportedAudioFormatError"},
        {QT::kIncompleteSampleTableError, "kIncompleteSampleTableError"},
        {QT::kPropertyNotFoundError, "kPropertyNotFoundError"},
    };
    for (const Named& n : kNames) {
        if (n.code == code) return n.name;
    }
    return "unknown";
}

std::string CodeHex(int32_t code) {
    // "0x", eight digits and the terminator take 11 characters. The cast prints a negative code as
    // its bit pattern: -1 becomes 0xFFFFFFFF.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

std::string HexString(const uint8_t* data, uint64_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    if (!data) return out;
    out.reserve(static_cast<size_t>(2 * size));
    for (uint64_t i = 0; i < size; ++i) {
        // High half first, so the byte 0x4F becomes "4f".
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0xF]);
    }
    return out;
}

}  // namespace info

namespace info {

void PastTheEnd::CheckRun(uint64_t inFirstIndex, uint64_t inOffset, uint64_t inSize, uint64_t inCount) {
    if (!mKnown || inCount == 0) return;
    // Items that end within the file come first: as many as fit after inOffset.
    uint64_t inside = 0;
    // With a file of 100 bytes, offset 40 and five items of 20, (100 - 40) / 20 = 3 fit and two
    // are counted as past the end. The offset test keeps the subtraction from wrapping, and the
    // size test avoids a division by zero.
    if (inOffset <= mFileSize) inside = inSize == 0 ? inCount : std::min(inCount, (mFileSize - inOffset) / inSize);
    if (inside == inCount) return;
    // Set by the first run that crosses the end, so runs must come in index order for this to be
    // the lowest number.
    if (mCount == 0) mFirst = inFirstIndex + inside;
    mCount += inCount - inside;
}

void PastTheEnd::Report(Warnings& outWarnings, const std::string& inWhat, uint32_t inTrack, uint64_t inTotal) const {
    if (mCount == 0) return;
    outWarnings.AddPastTheEnd(inTrack, std::to_string(mCount) + " of " + std::to_string(inTotal) + " " + inWhat +
                                           " of track " + std::to_string(inTrack) + " lie past the end of the file (" +
                                           std::to_string(mFileSize) + " bytes), from number " +
                                           std::to_string(mFirst) + ": the file was cut");
}

}  // namespace info
