// SPDX-License-Identifier: Apache-2.0
// Segmented movies: the parser's segment interface (IMoovexSegments)
// behind a handle, which keeps the last segment's index and random access
// points for the caller to read.
#include "CallGuard.h"
#include "Handles.h"
#include "IMoovexSegments.h"

#include <cstring>

using namespace moovex_capi;

// Gives C callers segmented movies through a handle that owns a parser and the segment interface
// asked of it. Making the handle parses the init segment, which has to succeed before any media
// segment can be given. Each successful media segment parse replaces the two lists kept here, and
// the indexed getters read from those lists until the next one. Movies go out as handles of their
// own and are not tied to this one. A random access table can also be read without a handle, by a
// parser that lives for one call.
struct moovex_segments {
    QT::MoovexRef parser;
    QT::MoovexSegmentsRef segments;
    std::vector<moovex_segment_reference> references;  // of the last segment parsed
    QT::RandomAccessList randomAccess;
};

namespace {

// The info reference is made from handle->movie and not from inMovie, which has been moved from by
// then. Swapping the two assignments would ask an empty reference.
std::unique_ptr<moovex_movie> MovieHandle(QT::QTMovieRef inMovie) {
    auto handle = std::make_unique<moovex_movie>();
    handle->movie = std::move(inMovie);
    handle->info = QT::QTMovieInfoRef(handle->movie);
    return handle;
}

moovex_random_access_point PointOf(const QT::RandomAccessPoint& p) {
    moovex_random_access_point out{};
    out.time = p.time;
    out.moof_offset = p.moofOffset;
    out.track_id = p.trackId;
    out.traf_number = p.trafNumber;
    out.trun_number = p.trunNumber;
    out.sample_number = p.sampleNumber;
    return out;
}

}  // namespace

extern "C" {

moovex_status moovex_segments_new(const void* inInit, uint64_t inInitSize, moovex_segments** outSegments,
                                  moovex_movie** outInit) {
    // A null init pointer passes only with size 0; the parser then decides what an empty init
    // segment means.
    if (!inInit && inInitSize != 0) return MOOVEX_ERR_ARGUMENT;
    // Held outside the lambda so that the caller's outInit is written only once the whole call has
    // succeeded.
    std::unique_ptr<moovex_movie> init;
    const moovex_status status = GuardedHandle(outSegments, [&](std::unique_ptr<moovex_segments>& made) {
        auto s = std::make_unique<moovex_segments>();
        s->parser = QT::MakeParser();
        s->segments = QT::MoovexSegmentsRef(s->parser);
        if (!s->segments) return MOOVEX_ERR_UNSUPPORTED;
        QT::QTMovieRef movie;
        const int32_t result = s->segments->ParseInitSegment(inInit, inInitSize, movie);
        if (result != QT::kSuccess) return FromResult(result);
        if (outInit) init = MovieHandle(std::move(movie));
        // Set last: on each earlier return the local handle is destroyed, and its parser
        // references go with it.
        made = std::move(s);
        return MOOVEX_OK;
    });
    // outInit is optional and stays untouched on failure. On success release() passes ownership to
    // the caller.
    if (status == MOOVEX_OK && outInit) *outInit = init.release();
    return status;
}

moovex_status moovex_segments_parse(moovex_segments* inSegments, const void* inData, uint64_t inSize,
                                    uint64_t inPosition, moovex_movie** outSegment, moovex_segment_info* outInfo) {
    if (!inSegments || (!inData && inSize != 0)) return MOOVEX_ERR_ARGUMENT;
    moovex_segment_info info{};
    const moovex_status status = GuardedHandle(outSegment, [&](std::unique_ptr<moovex_movie>& made) {
        QT::MediaSegmentInfo got;
        QT::QTMovieRef movie;
        const int32_t result = inSegments->segments->ParseMediaSegment(inData, inSize, inPosition, got, movie);
        // kFailure is reported as a bad argument here, ahead of the general mapping that the other
        // results go through.
        if (result == QT::kFailure) return MOOVEX_ERR_ARGUMENT;
        if (result != QT::kSuccess) return FromResult(result);
        // The stored lists change only after the parse has succeeded, so a failed call leaves the
        // previous segment's entries readable. Without the clear, new references would be added
        // behind the old ones.
        inSegments->references.clear();
        // Flattens all indexes into one list. Two indexes with 3 and 2 references give entries 0
        // to 4, and each entry repeats the time scale and reference id of its own index.
        for (const QT::SegmentIndex& index : got.indexes) {
            for (const QT::SegmentReference& r : index.references) {
                moovex_segment_reference c{};
                c.offset = r.offset;
                c.earliest_time = r.earliestTime;
                c.size = r.size;
                c.duration = r.duration;
                c.time_scale = index.timeScale;
                c.reference_id = index.referenceId;
                c.sap_delta_time = r.sapDeltaTime;
                c.references_index = r.referencesIndex;
                c.starts_with_sap = r.startsWithSap;
                c.sap_type = r.sapType;
                inSegments->references.push_back(c);
            }
        }
        inSegments->randomAccess = std::move(got.randomAccess);
        info.fragment_bytes = got.fragmentBytes;
        info.fragment_count = got.fragmentCount;
        info.segment_type = got.segmentType;
        // Both counts come from the stored lists, so they are the exclusive upper limits for the
        // indexes the two getters accept.
        info.reference_count = static_cast<uint32_t>(inSegments->references.size());
        info.random_access_count = static_cast<uint32_t>(inSegments->randomAccess.size());
        info.damaged = got.damaged;
        made = MovieHandle(std::move(movie));
        return MOOVEX_OK;
    });
    // The info is gathered in a local and copied out only on success, so a failed call leaves the
    // caller's struct as it was.
    if (status == MOOVEX_OK && outInfo) *outInfo = info;
    return status;
}

moovex_status moovex_segments_reference(const moovex_segments* inSegments, uint32_t inIndex,
                                        moovex_segment_reference* out) {
    // Before the first successful media segment parse the list is empty, so every index is refused
    // here.
    if (!inSegments || !out || inIndex >= inSegments->references.size()) return MOOVEX_ERR_ARGUMENT;
    *out = inSegments->references[inIndex];
    return MOOVEX_OK;
}

moovex_status moovex_segments_random_access(const moovex_segments* inSegments, uint32_t inIndex,
                                            moovex_random_access_point* out) {
    if (!inSegments || !out || inIndex >= inSegments->randomAccess.size()) return MOOVEX_ERR_ARGUMENT;
    *out = PointOf(inSegments->randomAccess[inIndex]);
    return MOOVEX_OK;
}

void moovex_segments_free(moovex_segments* inSegments) { delete inSegments; }

moovex_status moovex_read_random_access(const void* inMfra, uint64_t inSize, moovex_random_access_point* outPoints,
                                        uint64_t inCapacity, uint64_t* outCount) {
    if ((!inMfra && inSize != 0) || (!outPoints && inCapacity != 0) || !outCount) return MOOVEX_ERR_ARGUMENT;
    return Guarded([&] {
        QT::MoovexSegmentsRef segments{QT::MakeParser()};
        if (!segments) return MOOVEX_ERR_UNSUPPORTED;
        QT::RandomAccessList points;
        // Any failure to read becomes the one invalid movie status, and outCount is not written.
        if (segments->ReadRandomAccess(inMfra, inSize, points) != QT::kSuccess) return MOOVEX_ERR_INVALID_MOVIE;
        *outCount = points.size();
        // With 10 points and capacity 4, four are written, outCount is 10 and the status is buffer
        // too small. A null buffer with capacity 0 therefore asks for the count.
        for (uint64_t i = 0; i < points.size() && i < inCapacity; ++i) outPoints[i] = PointOf(points[i]);
        return points.size() > inCapacity ? MOOVEX_ERR_BUFFER_TOO_SMALL : MOOVEX_OK;
    });
}

}  // extern "C"
