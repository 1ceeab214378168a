// Video track operations. (Filled in by the video work.)
#include "QTTrack.h"

#include "ByteSpan.h"
#include "Contract.h"

namespace QT {

bool QTTrack::GetCleanApertureDimensions(float&, float&) { return false; }
bool QTTrack::GetProductionApertureDimensions(float&, float&) { return false; }
bool QTTrack::GetEncodedPixelsDimensions(float&, float&) { return false; }
FourCC QTTrack::GetVideoDataFormat(int32_t) { return 0; }
int32_t QTTrack::GetVideoWidth(int32_t) { return 0; }
int32_t QTTrack::GetVideoHeight(int32_t) { return 0; }
uint32_t QTTrack::GetVideoDepth(int32_t) { return 0; }
int32_t QTTrack::GetCleanAperture(int32_t, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&,
                                  uint32_t&) {
    return kPropertyNotFoundError;
}
int32_t QTTrack::GetPixelAspectRatio(int32_t, uint32_t&, uint32_t&) { return kPropertyNotFoundError; }
int32_t QTTrack::GetCompressorName(int32_t, UniString&) { return kPropertyNotFoundError; }
int32_t QTTrack::GetVideoQuality(int32_t, uint32_t&, uint32_t&) { return kPropertyNotFoundError; }
int32_t QTTrack::GetFieldHandling(int32_t, uint32_t&, uint32_t&) { return kPropertyNotFoundError; }
int32_t QTTrack::GetVideoFrameIndex(bool, bool, VideoFrameMap&, VideoFrameList&) { return kIncompleteSampleTableError; }
int32_t QTTrack::GetVideoFrameDependencies(VideoFrameDependencyList&) { return kIncompleteSampleTableError; }

}  // namespace QT
