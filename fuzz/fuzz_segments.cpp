// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: segmented movies (IMoovexSegments). The input's file
// bytes are cut in two: an initialisation segment, and media segments
// after it, each parsed on its own at its place in the stream or at 0. The
// segments' movies are queried; the sidx, mfra and tfra readers see
// whatever the bytes hold. The file's bytes, whole, are also read as an
// mfra.
//
// Input: 8 control bytes (as fuzz_async's, so its seeds serve here too),
// then the file's bytes.
//   0..1  where the initialisation segment ends: (byte0 << 8 | byte1) * 16
//         bytes into the file, or at the end of the moov when 0
//   2     number of media segments the rest is cut into (1 + byte % 8)
//   3     bit 0: offsets within each segment (position 0)
//   4..7  unused
#include "FuzzSupport.h"
#include "IMoovexSegments.h"
#include "MoovexAPI.h"
#include "MovieQueries.h"

#include <algorithm>

namespace {

// The end of the top-level moov, or 0 when the walk finds none.
uint64_t MoovEnd(const uint8_t* inData, uint64_t inSize) {
    for (uint64_t p = 0; p + 8 <= inSize;) {
        uint64_t length = (uint64_t{inData[p]} << 24) | (uint64_t{inData[p + 1]} << 16) |
                          (uint64_t{inData[p + 2]} << 8) | inData[p + 3];
        const bool moov = inData[p + 4] == 'm' && inData[p + 5] == 'o' && inData[p + 6] == 'o' && inData[p + 7] == 'v';
        if (length < 8 || length > inSize - p) return 0;
        if (moov) return p + length;
        p += length;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    constexpr size_t kControlBytes = 8;
    if (inSize < kControlBytes) return 0;
    const uint8_t* file = inData + kControlBytes;
    const uint64_t size = inSize - kControlBytes;
    fuzz::ContractModeScope contracts(fuzz::ContractMode::kReturning);

    uint64_t initEnd = (uint64_t{inData[0]} << 8 | inData[1]) * 16;
    if (initEnd == 0) initEnd = MoovEnd(file, size);
    initEnd = std::min(initEnd, size);
    const uint64_t count = 1 + inData[2] % 8;
    const bool withinSegment = inData[3] & 1;

    QT::MoovexSegmentsRef segments(QT::MakeParser());
    FUZZ_EXPECT(segments);
    QT::QTMovieRef init;
    QT::MediaSegmentInfo info;
    QT::QTMovieRef movie;
    // Before an initialisation segment there is nothing to go on from.
    FUZZ_EXPECT(segments->ParseMediaSegment(file, size, 0, info, movie) == QT::kNotAvailableError);
    if (segments->ParseInitSegment(file, initEnd, init) == QT::kSuccess) {
        fuzz::QueryMovie(*init, fuzz::ContractMode::kReturning, file, size);
        const uint64_t rest = size - initEnd;
        for (uint64_t s = 0; s < count; ++s) {
            const uint64_t from = initEnd + rest * s / count, to = initEnd + rest * (s + 1) / count;
            QT::MediaSegmentInfo segmentInfo;
            QT::QTMovieRef segment;
            const int32_t result =
                segments->ParseMediaSegment(file + from, to - from, withinSegment ? 0 : from, segmentInfo, segment);
            FUZZ_EXPECT(result == QT::kSuccess);
            if (result == QT::kSuccess) {
                FUZZ_EXPECT(segment);
                // References follow one another: their offsets never wrap.
                for (const QT::SegmentIndex& index : segmentInfo.indexes)
                    for (size_t r = 1; r < index.references.size(); ++r)
                        FUZZ_EXPECT(index.references[r].offset >= index.references[r - 1].offset);
                fuzz::QueryMovie(*segment, fuzz::ContractMode::kReturning, file + from, to - from);
            }
        }
    }
    QT::RandomAccessList points;
    segments->ReadRandomAccess(file, size, points);
    FUZZ_EXPECT(points.size() <= size / 11);  // an entry takes at least 11 bytes
    return 0;
}
