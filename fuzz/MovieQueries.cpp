// SPDX-License-Identifier: Apache-2.0
#include "MovieQueries.h"

#include "IQTMovieFacts.h"
#include "IQTMovieInfo.h"
#include "IQTMovieStructure.h"
#include "IQTTrack.h"
#include "IQTTrackCut.h"
#include "IQTTrackFacts.h"
#include "IQTTrackInfo.h"
#include "IQTTrackSampleColumns.h"
#include "IQTTrackSampleTimes.h"
#include "IQTTrackStructure.h"
#include "MetadataText.h"

#include <algorithm>
#include <set>
#include <vector>

namespace fuzz {

namespace {

using QT::FourCC;
using QT::MakeFourCC;

// Runs one call. In the throwing mode a contract violation ends just that
// call; in the returning mode no call may throw one.
template <class F>
void Call(ContractMode inMode, F&& inCall) {
    // Other exception types, such as std::bad_alloc, are not caught here and leave through the
    // caller. Locals a lambda has assigned before it throws keep their new values, so callers
    // preset a result to QT::kFailure and read that value afterwards as "the call threw".
    try {
        inCall();
    } catch (const tessel::ContractViolation&) {
        // Broken is called directly instead of through FUZZ_EXPECT, so this check also runs when
        // CheckResults() is false.
        if (inMode != ContractMode::kThrowing)
            Broken("a contract violation thrown with a returning handler", __FILE__, __LINE__);
    }
}

// Tests a result code against the short list a call may return. A code outside the list counts as
// a broken promise even if it is a valid error of some other call.
bool IsOneOf(int32_t inResult, std::initializer_list<int32_t> inAllowed) {
    return std::find(inAllowed.begin(), inAllowed.end(), inResult) != inAllowed.end();
}

// Output parameters are preset to this value before a call. If the call then reports failure and
// the value has changed, the library wrote to an output it should have left alone.
constexpr uint32_t kSentinel = 0xA5A5A5A5u;
// 65536 entries. FrameIndex skips the map shape above this many frames, and TrackInfo stops before
// its per-sample comparisons above sixteen times as many samples, 1048576.
constexpr size_t kLargeIndex = 1u << 16;
const QT::UniString kSentinelText = u"untouched";

// Compares the address and the length, not the bytes, so an equal copy stored elsewhere counts as
// different. Callers assign a marker to the output first and rely on that assignment sharing the
// marker's block; an output that is still the same block was not replaced.
bool SameBlock(const QT::BinaryData& a, const QT::BinaryData& b) {
    return a.Data() == b.Data() && a.Size() == b.Size();
}

bool IsUtf8(const std::string& inText) {
    return QT::IsValidUtf8(QT::ByteSpan(reinterpret_cast<const uint8_t*>(inText.data()), inText.size()));
}

// Every string of every item is valid UTF-8, and every value lies in the
// parsed bytes: the moov's (inSize), which for a media segment's movie are
// those of its initialisation segment, not the segment's.
void CheckMetadata(const QT::MetadataItemList& inItems, size_t inSize) {
    uint64_t bytes = 0;
    for (const QT::MetadataItem& item : inItems) {
        for (const std::string* text : {&item.key, &item.path, &item.text, &item.language, &item.encoding,
                                        &item.location.name, &item.location.body, &item.location.notes})
            FUZZ_EXPECT(IsUtf8(*text));
        bytes += item.size;
        FUZZ_EXPECT(item.size <= inSize);
    }
    // Each item has to account for at least four bytes, with room for one item more. With inSize
    // 100 the limit is 26 items, since 26 * 4 = 104 and 100 + 4 = 104; a 27th would fail. This
    // catches a list that grows out of proportion to the parsed bytes.
    FUZZ_EXPECT(inItems.size() * 4 <= inSize + 4);
    (void)bytes;
}

// Puts every question of the harness to one track. Run drives the methods in order, and each
// compares the answers with one another, with preset outputs or with the input size, since no
// expected values exist for a random input. The object owns neither the track nor the bytes, so
// both must outlive it; QueryMovie builds it as a temporary and runs it while it still holds the
// track reference.
class TrackQueries {
public:
    TrackQueries(QT::IQTTrack& inTrack, ContractMode inMode, const uint8_t* inBytes, size_t inSize, uint64_t inMoovSize)
        : mTrack(inTrack), mMode(inMode), mBytes(inBytes), mSize(inSize), mMoovSize(inMoovSize) {}

    // General has to come first: it records mType, mSimple and mHasSdtpAndCtts, which the later
    // methods use to decide which answers to demand. Run before it, they would judge the track by
    // the members' initial values.
    void Run() {
        General();
        Apertures();
        // This call is not wrapped in a Call of its own. A contract violation thrown here would
        // reach the Call around Run in QueryMovie and end the queries of the whole track.
        const int32_t count = static_cast<int32_t>(mTrack.GetSampleDescriptionCount());
        // Picks the indexes at the edges: a negative one, the first two, the last and the first
        // past the end. The set merges duplicates, so a count of 1 gives -1, 0, 1 and a count of 5
        // gives -1, 0, 1, 4, 5.
        std::set<int32_t> indices{-1, 0, 1, count};
        if (count > 1) indices.insert(count - 1);
        for (int32_t i : indices) {
            VideoDescription(i, count);
            SoundDescription(i);
        }
        FrameIndex();
        FrameDependencies();
        ChunkMap();
        Timecode();
        UserData();
        TrackInfo(indices);
        TrackStructure(indices);
        TrackFacts(indices);
    }

private:
    // Asks for the track-wide properties, each in its own Call so that a violation in one does not
    // skip the rest. Many results are dropped on purpose: those calls are made just to run the
    // code under the sanitizers.
    void General() {
        Call(mMode, [&] {
            const FourCC type = mTrack.GetTrackMediaType();
            FUZZ_EXPECT(type == QT::kVideoMediaType || type == QT::kAudioMediaType || type == QT::kTimecodeMediaType ||
                        type == QT::kTextMediaType || type == QT::kUnknownMediaType);
            // Stored after the check and inside the Call, so mType stays 0 if the getter throws.
            // VideoDescription then does not take the track for a video track.
            mType = type;
        });
        Call(mMode, [&] {
            QT::QTRect r;
            // The nonzero start values show that GetTrackBounds really writes both fields; with
            // zeros in place, a getter that did nothing would pass.
            r.left = r.top = 7;
            mTrack.GetTrackBounds(r);
            FUZZ_EXPECT(r.left == 0 && r.top == 0);
        });
        Call(mMode, [&] { (void)mTrack.IsTrackEnabled(); });
        Call(mMode, [&] { (void)mTrack.GetTrackDuration(); });
        Call(mMode, [&] { (void)mTrack.GetMediaTimeScale(); });
        Call(mMode, [&] { (void)mTrack.GetEditDuration(); });
        Call(mMode, [&] {
            // The cache must not change the answer.
            const uint32_t first = mTrack.GetEditSampleCount();
            FUZZ_EXPECT(mTrack.GetEditSampleCount() == first);
        });
        Call(mMode, [&] { (void)mTrack.GetTrackDurationInMediaTimeScale(); });
        // Kept for FrameIndex and ChunkMap, which demand kUnsupportedEditListError from a track
        // whose edit list is not simple.
        Call(mMode, [&] { mSimple = mTrack.IsEditListSimple(); });
        Call(mMode, [&] {
            // A track whose edit list is not simple is edited.
            if (!mTrack.IsEditListSimple()) FUZZ_EXPECT(mTrack.IsTrackEdited());
        });
        Call(mMode, [&] { mHasSdtpAndCtts = mTrack.HasSdtpAndCtts(); });
        Call(mMode, [&] { (void)mTrack.HasEarlierDisplayTimesAllowed(); });
        Call(mMode, [&] {
            const bool selfContained = mTrack.IsSelfContained();
            if (mTrack.GetDataReferenceType() == MakeFourCC("????")) FUZZ_EXPECT(!selfContained);
        });
        Call(mMode, [&] { (void)mTrack.IsMatrixIdentity(); });
        Call(mMode, [&] {
            auto again = mTrack.GetReference();
            FUZZ_EXPECT(again.get() == &mTrack);
        });
        Call(mMode, [&] {
            // A non-null start value, which is never dereferenced, proves that a refused query
            // sets the output to null and does not merely leave it as it was.
            void* out = reinterpret_cast<void*>(1);
            FUZZ_EXPECT(mTrack.QueryInterface(QT::IID_IQTMovie, &out) == Kiln::kNoInterfaceError && !out);
        });
    }

    // Runs the same check on three getters of one signature through a pointer to member. A getter
    // that returns false must leave both floats alone. The presets are negative and exactly
    // representable in binary, so comparing them with == is reliable; on success nothing is
    // demanded of the values.
    void Apertures() {
        using Getter = bool (QT::IQTTrack::*)(float&, float&);
        for (Getter g : {&QT::IQTTrack::GetCleanApertureDimensions, &QT::IQTTrack::GetProductionApertureDimensions,
                         &QT::IQTTrack::GetEncodedPixelsDimensions}) {
            Call(mMode, [&] {
                float w = -1.5f, h = -2.5f;
                if (!(mTrack.*g)(w, h)) FUZZ_EXPECT(w == -1.5f && h == -2.5f);
            });
        }
    }

    void VideoDescription(int32_t i, int32_t inCount) {
        // A negative index yields nothing, and raises nothing on a video track
        // (unless the count itself is negative, so that -1 is not below it).
        const uint64_t before = ContractModeScope::Reports();
        // The four getters share one Call, so in the throwing mode the first violation skips the
        // remaining ones and the checks for this index.
        Call(mMode, [&] {
            const FourCC format = mTrack.GetVideoDataFormat(i);
            const int32_t width = mTrack.GetVideoWidth(i);
            const int32_t height = mTrack.GetVideoHeight(i);
            const uint32_t depth = mTrack.GetVideoDepth(i);
            if (i < 0) FUZZ_EXPECT(format == 0 && width == 0 && height == 0 && depth == 0);
            // The limits are those of a signed 16-bit number for width and height and of an
            // unsigned one for the depth, although the getters return 32-bit types. They hold for
            // every index, including those out of range.
            FUZZ_EXPECT(width >= -32768 && width <= 32767 && height >= -32768 && height <= 32767);
            FUZZ_EXPECT(depth <= 0xFFFF);
        });
        // Reports are compared only in the returning mode, where the installed handler counts
        // them. A track of another media type is left out, because asking it for video properties
        // may itself be reported.
        if (i < 0 && inCount >= 0 && mType == QT::kVideoMediaType && mMode == ContractMode::kReturning)
            FUZZ_EXPECT(ContractModeScope::Reports() == before);

        Call(mMode, [&] {
            // The eight outputs are all or nothing: any result but success must leave every one at
            // the sentinel, so a getter that fails halfway through its fields is caught.
            uint32_t v[8];
            std::fill(v, v + 8, kSentinel);
            const int32_t r = mTrack.GetCleanAperture(i, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(std::all_of(v, v + 8, [](uint32_t x) { return x == kSentinel; }));
            if (i < 0) FUZZ_EXPECT(r == QT::kPropertyNotFoundError);
        });
        Call(mMode, [&] {
            uint32_t h = kSentinel, v = kSentinel;
            const int32_t r = mTrack.GetPixelAspectRatio(i, h, v);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(h == kSentinel && v == kSentinel);
        });
        Call(mMode, [&] {
            QT::UniString name = kSentinelText;
            const int32_t r = mTrack.GetCompressorName(i, name);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(name == kSentinelText);
        });
        Call(mMode, [&] {
            uint32_t t = kSentinel, s = kSentinel;
            const int32_t r = mTrack.GetVideoQuality(i, t, s);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(t == kSentinel && s == kSentinel);
        });
        Call(mMode, [&] {
            // Unlike the other getters, a failure here may leave a partial answer: count can
            // already hold 1 or 2 while ordering must still be the sentinel. On success both must
            // come from their fixed sets, so a count of 2 with an ordering of 9 passes and one
            // with an ordering of 3 does not.
            uint32_t count = kSentinel, ordering = kSentinel;
            const int32_t r = mTrack.GetFieldHandling(i, count, ordering);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r == QT::kSuccess) {
                FUZZ_EXPECT(count == 1 || count == 2);
                FUZZ_EXPECT(IsOneOf(static_cast<int32_t>(ordering), {0, 1, 6, 9, 14}));
            } else {
                FUZZ_EXPECT(ordering == kSentinel);
                FUZZ_EXPECT(count == kSentinel || count == 1 || count == 2);
            }
        });
    }

    // Asks for the sound properties whatever the media type is. Only a negative index has
    // prescribed answers, zeros and 'unkn'; for other indexes the formats and the channel map are
    // checked for range and consistency.
    void SoundDescription(int32_t i) {
        Call(mMode, [&] {
            const uint32_t rate = mTrack.GetAudioSampleRate(i);
            const int16_t channels = mTrack.GetAudioChannelCount(i);
            const int16_t bits = mTrack.GetAudioBitsPerSample(i);
            const FourCC dataFormat = mTrack.GetAudioDataFormat(i);
            if (i < 0) FUZZ_EXPECT(rate == 0 && channels == 0 && bits == 0 && dataFormat == 0);
        });
        Call(mMode, [&] {
            // The codes GetAudioFormat may answer with; any other value fails the check. Twelve of
            // them must be reported as PCM, and the last two, 'mp4a' and 'unkn', must not. A code
            // added to the library's answers has to be added here, and to the comparison below if
            // it is not PCM.
            static const FourCC kFormats[] = {
                MakeFourCC("twos"), MakeFourCC("16be"), MakeFourCC("16le"), MakeFourCC("in24"), MakeFourCC("42ni"),
                MakeFourCC("in32"), MakeFourCC("23ni"), MakeFourCC("fl32"), MakeFourCC("23lf"), MakeFourCC("fl64"),
                MakeFourCC("46lf"), MakeFourCC("raw "), MakeFourCC("mp4a"), MakeFourCC("unkn")};
            const FourCC format = mTrack.GetAudioFormat(i);
            FUZZ_EXPECT(std::find(std::begin(kFormats), std::end(kFormats), format) != std::end(kFormats));
            const bool pcm = mTrack.IsAudioPCM(i);
            FUZZ_EXPECT(pcm == (format != MakeFourCC("mp4a") && format != MakeFourCC("unkn")));
            if (i < 0) FUZZ_EXPECT(format == MakeFourCC("unkn"));
        });
        Call(mMode, [&] {
            // One entry of 42 marks the map as untouched, as 42 lies outside the -1 to 5 range of
            // real entries. Success must replace it with exactly six entries; failure must leave
            // this single one.
            QT::AudioChannelMap map{42};
            if (mTrack.GetAudioChannelMap(i, map)) {
                FUZZ_EXPECT(map.size() == 6);
                for (int32_t c : map) FUZZ_EXPECT(c >= -1 && c <= 5);
            } else {
                FUZZ_EXPECT(map.size() == 1 && map[0] == 42);
            }
        });
    }

    // The two shapes deliver the same frames: under each output time the
    // map holds the first frame of the list that starts there.
    static bool SameFrames(const QT::VideoFrameList& inList, const QT::VideoFrameMap& inMap) {
        // Rebuilds the map from the list by adding up durations. Durations of 10, 0 and 20 put the
        // frames at 0, 10 and 10: the third finds time 10 taken and is dropped, so three list
        // entries match a map of two.
        QT::VideoFrameMap expected;
        uint32_t t = 0;
        for (const QT::VideoFrameInfo& f : inList) {
            expected.emplace(t, f);  // a key already there keeps its frame
            t += f.duration;         // output times wrap at 2^32
        }
        // The sizes must be compared first, because the std::equal call below gets no end for the
        // second range and would read past a shorter inMap.
        if (expected.size() != inMap.size()) return false;
        return std::equal(expected.begin(), expected.end(), inMap.begin(), [](const auto& a, const auto& b) {
            return a.first == b.first && a.second.offset == b.second.offset && a.second.duration == b.second.duration &&
                   a.second.size == b.second.size && a.second.isKeyFrame == b.second.isKeyFrame;
        });
    }

    // Asks for the frame index four ways: the presented frames or the whole media, each as a list
    // and as a map. The list comes first, since its frames are kept in delivered and the map is
    // judged against them.
    void FrameIndex() {
        for (bool wholeMedia : {false, true}) {
            QT::VideoFrameList delivered;
            bool listed = false;
            for (bool asMap : {false, true}) {
                // The map shape runs the same walk as the list; in the
                // throwing mode the list alone reaches every report, and an
                // index at the library's frame bound stays well inside the
                // time limit.
                if (asMap && mMode == ContractMode::kThrowing) continue;
                // An index of many frames costs seconds under the sanitizers:
                // the map of it is asked for only while it is small.
                if (asMap && delivered.size() > kLargeIndex) continue;
                // If the list call throws, listed stays false and the map is not compared. The
                // contents are moved out before the checks because list itself lives no longer
                // than this lambda.
                Call(mMode, [&] {
                    QT::VideoFrameMap map;
                    QT::VideoFrameList list;
                    const int32_t r = mTrack.GetVideoFrameIndex(asMap, wholeMedia, map, list);
                    if (!asMap) {
                        delivered.swap(list);
                        listed = true;
                    } else if (listed) {
                        FUZZ_EXPECT(SameFrames(delivered, map));
                    }
                    // Both arms give a temporary, for the list shape a copy of delivered, and the
                    // reference extends its life to the end of the lambda. In the map shape it is
                    // empty, so the failure check below then bears on the map and not on the
                    // earlier list.
                    const QT::VideoFrameList& shown = asMap ? QT::VideoFrameList() : delivered;
                    if (!asMap) FUZZ_EXPECT(map.empty());
                    FUZZ_EXPECT(
                        IsOneOf(r, {QT::kSuccess, QT::kUnsupportedEditListError, QT::kIncompleteSampleTableError}));
                    // Refusing an edit list that is not simple is required, not just allowed, when
                    // the presented frames are asked for. The whole media is exempt because the
                    // edit list plays no part in it.
                    if (!mSimple && !wholeMedia) FUZZ_EXPECT(r == QT::kUnsupportedEditListError);
                    // The other container is never touched; on failure neither is.
                    if (asMap) FUZZ_EXPECT(list.empty());
                    if (r != QT::kSuccess) FUZZ_EXPECT(map.empty() && shown.empty());
                    // Output times start at 0.
                    if (!map.empty()) FUZZ_EXPECT(map.begin()->first == 0);
                });
            }
        }
    }

    void FrameDependencies() {
        // Tries an empty list and one that already holds ten entries. A failing call must keep the
        // number of entries it was given, neither clearing the list nor adding to it.
        for (size_t prefilled : {size_t(0), size_t(10)}) {
            Call(mMode, [&] {
                QT::VideoFrameDependencyList list(prefilled);
                for (auto& d : list) d.sampleFlags = 0xBEEF;
                const int32_t r = mTrack.GetVideoFrameDependencies(list);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kIncompleteSampleTableError}));
                // A track without both tables must be refused with this one code. mHasSdtpAndCtts
                // comes from General, so this also ties HasSdtpAndCtts to the call that depends on
                // it.
                if (!mHasSdtpAndCtts) FUZZ_EXPECT(r == QT::kIncompleteSampleTableError);
                if (r != QT::kSuccess) FUZZ_EXPECT(list.size() == prefilled);
            });
        }
    }

    void ChunkMap() {
        Call(mMode, [&] {
            QT::AudioChunkMap map;
            const int32_t r = mTrack.GetAudioChunkMap(map);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kUnsupportedEditListError, QT::kUnsupportedAudioFormatError}));
            // The edit list decides before the format does: a track with an edit list that is not
            // simple must answer with this error even if its audio format is unsupported as well.
            if (!mSimple) FUZZ_EXPECT(r == QT::kUnsupportedEditListError);
            if (r != QT::kSuccess) FUZZ_EXPECT(map.empty());
            // A run without samples would be an entry that describes nothing, so each run in the
            // map needs a nonzero count.
            for (const auto& run : map) FUZZ_EXPECT(run.second.sampleCount != 0);
        });
    }

    void Timecode() {
        Call(mMode, [&] {
            QT::TimecodeInfo info;
            QT::UniString name = kSentinelText;
            // Success is demanded whatever the media type. In the throwing mode a violation raised
            // while this condition is evaluated ends the Call before the result is compared.
            FUZZ_EXPECT(mTrack.GetTimecodeDescription(info, name) == QT::kSuccess);
            FUZZ_EXPECT(name != kSentinelText);  // the name is always set (empty at least)
        });
        Call(mMode, [&] {
            uint64_t offset = 0;
            uint32_t size = 0;
            FUZZ_EXPECT(mTrack.GetTimecodeSampleLocation(offset, size) == QT::kSuccess);
        });
        // Samples of 0 (empty), 3, 4 and 5 bytes, taken from the input.
        for (size_t n : {size_t(0), size_t(3), size_t(4), size_t(5)}) {
            if (n > mSize) continue;
            // Only a sample of exactly four bytes parses, as a big-endian signed number: the bytes
            // 00 00 01 2C give frame 300, and a first byte of 80 or more gives a negative frame.
            // The other lengths must fail and leave the preset frame alone. Lengths beyond the
            // input were skipped above, as mBytes would be read past its end.
            Call(mMode, [&] {
                QT::BinaryData sample = n ? QT::BinaryData(mBytes, n) : QT::BinaryData();
                int32_t frame = 0x5A5A5A5A;
                const int32_t r = mTrack.ParseTimecodeSample(sample, 0, frame);
                if (n == 4 && !sample.IsEmpty()) {
                    FUZZ_EXPECT(r == QT::kSuccess);
                    const uint32_t be = (uint32_t(mBytes[0]) << 24) | (uint32_t(mBytes[1]) << 16) |
                                        (uint32_t(mBytes[2]) << 8) | mBytes[3];
                    FUZZ_EXPECT(frame == static_cast<int32_t>(be));
                } else {
                    FUZZ_EXPECT(r == QT::kFailure && frame == 0x5A5A5A5A);
                }
            });
        }
    }

    // The per-sample table written into columns: GetSampleTable's result and
    // entries, inside the room it asked for, and nothing written past it.
    // The table and its times from one walk: GetSampleTable's and
    // GetPresentationTimes's answers, entry for entry.
    void SampleTimes(const QT::SampleInfoList& inSamples, int32_t inTableResult,
                     const QT::PresentationTimeList& inTimes, int32_t inTimesResult) {
        if (inTableResult == QT::kFailure || inTimesResult == QT::kFailure) return;  // a call that threw
        Call(mMode, [&] {
            // The reference is built for another interface of the same track and stays empty if
            // the track does not offer it, hence the test before it is used.
            const QT::QTTrackSampleTimesRef both(mTrack.GetReference());
            FUZZ_EXPECT(both);
            if (!both) return;
            // Both lists start with entries that do not belong to the track, and the times with a
            // recognisable 7. The call must replace them; appending would make the sizes differ
            // from those of the separate calls.
            QT::SampleInfoList samples(3);
            QT::PresentationTimeList times(2, 7);
            int32_t timesResult = QT::kFailure;
            FUZZ_EXPECT(both->GetSampleTableAndTimes(samples, times, timesResult) == inTableResult);
            FUZZ_EXPECT(timesResult == inTimesResult && times == inTimes && samples.size() == inSamples.size());
            // Bounded by both lists because a size mismatch does not abort when result checks are
            // off, and indexing by one size alone could then leave the other list.
            for (size_t i = 0; i < samples.size() && i < inSamples.size(); ++i) {
                const QT::SampleInfo &a = samples[i], &b = inSamples[i];
                FUZZ_EXPECT(a.offset == b.offset && a.decodeTime == b.decodeTime &&
                            a.compositionTime == b.compositionTime && a.size == b.size && a.duration == b.duration &&
                            a.descriptionIndex == b.descriptionIndex && a.isSync == b.isSync);
            }
        });
    }

    // Checks the column form of the sample table against inSamples, first in arrays supplied here
    // and then in the library's own table. The order is fixed: GetSampleCapacity tells how much
    // room to provide, and FillSampleColumns then writes into it.
    void SampleColumns(const QT::SampleInfoList& inSamples, int32_t inTableResult) {
        QT::QTTrackSampleColumnsRef columns;
        Call(mMode, [&] {
            void* out = nullptr;
            FUZZ_EXPECT(mTrack.QueryInterface(QT::IID_IQTTrackSampleColumns, &out) == QT::kSuccess && out);
            columns.Attach(static_cast<QT::IQTTrackSampleColumns*>(out));
        });
        // Empty if the query threw, and also when result checks are off: FUZZ_EXPECT then does not
        // evaluate its condition, so the query inside it is not made and out stays null.
        if (!columns) return;
        uint64_t capacity = 0;
        int32_t result = QT::kFailure;
        Call(mMode, [&] { result = columns->GetSampleCapacity(capacity); });
        // Without a capacity there is nothing to fill. The only accepted reason is an incomplete
        // table, and GetSampleTable must then have given the same code and no samples.
        if (result != QT::kSuccess) {
            FUZZ_EXPECT(result == QT::kIncompleteSampleTableError && inTableResult == result && inSamples.empty());
            return;
        }
        FUZZ_EXPECT(capacity >= inSamples.size());
        // The table bounds the room (checked above against the runs); one
        // guard entry after it must keep its bytes.
        if (capacity > inSamples.size() + 4096) capacity = inSamples.size() + 4096;
        // One entry more than the room announced to FillSampleColumns. For 10 samples and a
        // claimed capacity of 1000000 the room was cut to 4106, so n is 4107 and the guard sits at
        // index 4106.
        const size_t n = static_cast<size_t>(capacity) + 1;
        std::vector<uint64_t> offsets(n, kSentinel);
        std::vector<int64_t> decode(n), composition(n);
        std::vector<uint32_t> sizes(n), durations(n), descriptions(n);
        std::vector<uint8_t> sync(n, 7);
        QT::SampleColumnTargets t;
        // The second number of each target equals the byte width of the vector's element type, 8,
        // 4 or 1. The two must be changed together: a wider step than the element would carry the
        // writes past the end of the vector.
        t.offset = {offsets.data(), 8};
        t.decodeTime = {decode.data(), 8};
        t.compositionTime = {composition.data(), 8};
        t.size = {sizes.data(), 4};
        t.duration = {durations.data(), 4};
        t.descriptionIndex = {descriptions.data(), 4};
        t.isSync = {sync.data(), 1};
        uint64_t count = 0;
        Call(mMode, [&] { result = columns->FillSampleColumns(t, n - 1, count); });
        if (result == QT::kSampleStorageTooSmallError) return;  // the room was cut above
        // The count must agree for an incomplete table too: the samples placed before the gap are
        // part of the answer, and both forms have to stop at the same one.
        FUZZ_EXPECT(result == inTableResult && count == inSamples.size());
        // The guard entry is tested in two columns, the ones filled with a recognisable value
        // beforehand; the other vectors start at zero.
        FUZZ_EXPECT(offsets[n - 1] == kSentinel && sync[n - 1] == 7);
        for (size_t i = 0; i < inSamples.size() && i < count; ++i) {
            const QT::SampleInfo& s = inSamples[i];
            FUZZ_EXPECT(offsets[i] == s.offset && sizes[i] == s.size && decode[i] == s.decodeTime &&
                        composition[i] == s.compositionTime && durations[i] == s.duration &&
                        descriptions[i] == s.descriptionIndex && sync[i] == (s.isSync ? 1 : 0));
        }
        // The library's own columns: the same entries.
        QT::SampleColumnTable table;
        // Here the library provides the storage, so no capacity or guard is involved; only the
        // result, the count and the entries are compared.
        Call(mMode, [&] { result = columns->GetSampleColumnTable(table); });
        FUZZ_EXPECT(result == inTableResult && table.count == inSamples.size());
        for (size_t i = 0; i < inSamples.size() && i < table.count; ++i) {
            const QT::SampleInfo& s = inSamples[i];
            FUZZ_EXPECT(table.offset[i] == s.offset && table.size[i] == s.size && table.decodeTime[i] == s.decodeTime &&
                        table.compositionTime[i] == s.compositionTime && table.duration[i] == s.duration &&
                        table.descriptionIndex[i] == s.descriptionIndex && table.isSync[i] == (s.isSync ? 1 : 0));
        }
    }

    void UserData() {
        // Searches for ordinary types and for the type 0. A find must give either a block with
        // bytes or one that calls itself empty; a miss must leave the marker block in place.
        for (FourCC type : {MakeFourCC("name"), MakeFourCC("auth"), MakeFourCC("\xA9nam"), FourCC(0)}) {
            Call(mMode, [&] {
                QT::BinaryData marker("x", 1);
                QT::BinaryData out = marker;
                if (mTrack.FindUserData(type, out)) FUZZ_EXPECT(out.Size() != 0 || out.IsEmpty());
                else FUZZ_EXPECT(SameBlock(out, marker));
            });
        }
    }

    // The extension interface: its companion's identity and counts, the
    // sample table in both forms (which must agree; fuzz_parse also holds it
    // against the frame index), the timeline, and the extension atoms.
    void TrackInfo(const std::set<int32_t>& inIndices) {
        QT::QTTrackInfoRef info;
        Call(mMode, [&] {
            void* out = nullptr;
            FUZZ_EXPECT(mTrack.QueryInterface(QT::IID_IQTTrackInfo, &out) == QT::kSuccess && out);
            info.Attach(static_cast<QT::IQTTrackInfo*>(out));
            // Goes back from the companion to the track and expects the very same pointer, so both
            // interfaces belong to one object. The query hands out a counted reference, which is
            // released by hand; without that the track would leak on every input.
            void* back = nullptr;
            FUZZ_EXPECT(info->QueryInterface(QT::IID_IQTTrack, &back) == QT::kSuccess && back == &mTrack);
            if (back) static_cast<QT::IQTTrack*>(back)->Release();
        });
        if (!info) return;
        Call(mMode, [&] {
            QT::TrackIdentity id;
            // A track whose identity cannot be found must leave the structure alone, which the
            // sentinel in trackId shows.
            id.trackId = kSentinel;
            const int32_t r = info->GetTrackIdentity(id);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(id.trackId == kSentinel);
            // A Macintosh code and an ISO code exclude each other.
            if (r == QT::kSuccess && id.macLanguage >= 0) FUZZ_EXPECT(id.isoLanguage[0] == 0 && id.language < 0x400);
        });
        Call(mMode, [&] {
            QT::UniString name = kSentinelText;
            const int32_t r = info->GetHandlerName(name);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            if (r != QT::kSuccess) FUZZ_EXPECT(name == kSentinelText);
        });

        uint64_t count = 0;
        QT::SampleRunList runs;
        int32_t runsResult = QT::kFailure;
        Call(mMode, [&] { count = info->GetSampleCount(); });
        Call(mMode, [&] {
            runsResult = info->GetSampleRuns(runs);
            FUZZ_EXPECT(IsOneOf(runsResult, {QT::kSuccess, QT::kIncompleteSampleTableError}));
        });
        // Running total of the samples seen so far. Runs must follow each other without gap or
        // overlap: with runs of 5 and 3 samples the second has to start at sample 5, and spread
        // ends at 8.
        uint64_t spread = 0;
        for (const QT::SampleRun& run : runs) {
            FUZZ_EXPECT(run.firstSample == spread && run.sampleCount != 0);
            spread += run.sampleCount;
        }
        // The count is of the samples the walks give: where the runs place
        // every sample, exactly theirs (in a cut file, those before the
        // first whose data, without a table entry of its own, runs past the
        // file's end, where every view ends alike).
        if (runsResult == QT::kSuccess) FUZZ_EXPECT(spread == count);
        else FUZZ_EXPECT(spread <= count);
        // The cut: the samples of the runs whose data passes the file's end,
        // then those past the walk's end, and the first of them.
        Call(mMode, [&] {
            QT::TrackCut cut;
            FUZZ_EXPECT(QT::QTTrackCutRef(mTrack.GetReference())->GetTrackCut(cut) == QT::kSuccess);
            uint64_t outside = 0, first = UINT64_MAX;
            for (const QT::SampleRun& run : runs) {
                if (cut.fileLength == 0) break;
                const uint64_t end = cut.fileLength;
                // Works out how many samples of the run fit in the file. With a file of 1000
                // bytes, an offset of 900, a size of 30 and 5 samples, 100 / 30 gives 3 inside and
                // 2 outside. The first branch keeps end - run.offset from wrapping below zero, and
                // the second avoids dividing by a zero size, since empty samples need no room.
                const uint64_t inFile = run.offset > end ? 0
                                        : run.sampleSize == 0
                                            ? run.sampleCount
                                            : std::min<uint64_t>(run.sampleCount, (end - run.offset) / run.sampleSize);
                // Remembers the first run that does not fit entirely. In the example above, a run
                // starting at sample 20 makes sample 23 the first one outside.
                if (inFile < run.sampleCount && first == UINT64_MAX) first = run.firstSample + inFile;
                outside += run.sampleCount - inFile;
            }
            FUZZ_EXPECT(cut.cut == (cut.samplesOutside != 0) && cut.samplesOutside >= outside);
            if (cut.fileLength == 0) FUZZ_EXPECT(!cut.cut);
            // The library may count more samples outside than the runs show; the excess are
            // samples the walk did not reach. If no run was cut, the first of them is the one
            // right after the last run, whose number is spread.
            const bool pastTheWalk = cut.samplesOutside > outside;
            if (cut.cut) FUZZ_EXPECT(cut.firstSampleOutside == (first != UINT64_MAX ? first : spread));
            if (pastTheWalk) FUZZ_EXPECT(runsResult == QT::kSuccess);
        });
        // A per-sample table of millions of samples costs seconds under the
        // sanitizers; its bound is a unit test's business.
        if (spread > 16 * kLargeIndex) return;

        // The return above ends the whole method, so for a track of more than 1048576 samples the
        // column, time and extension atom checks below are skipped as well.
        QT::SampleInfoList samples;
        int32_t tableResult = QT::kFailure;
        Call(mMode, [&] {
            // Three stale entries go in, so the comparison below notices a call that appends to
            // the list instead of replacing it.
            samples.resize(3);
            tableResult = info->GetSampleTable(samples);
            FUZZ_EXPECT(IsOneOf(tableResult, {QT::kSuccess, QT::kIncompleteSampleTableError}));
        });
        // Entries are compared when both calls ended alike and give the same number of samples.
        // Otherwise a successful table is a contradiction and is reported below, even when result
        // checks are off. An incomplete table of a different length is let through here.
        if (tableResult == runsResult && samples.size() == spread) {
            size_t i = 0;
            for (const QT::SampleRun& run : runs)
                for (uint32_t k = 0; k < run.sampleCount; ++k, ++i) {
                    const QT::SampleInfo& s = samples[i];
                    // Derives each sample from its run: for a run at offset 1000 with size 200,
                    // duration 10 and decode time 50, the sample with k = 2 lies at 1400 and
                    // decodes at 70. Widening k first keeps the products from wrapping at 32 bits,
                    // and the time is added as unsigned because signed overflow is undefined.
                    FUZZ_EXPECT(s.offset == run.offset + uint64_t{k} * run.sampleSize && s.size == run.sampleSize &&
                                s.duration == run.sampleDuration && s.isSync == run.isSync &&
                                s.descriptionIndex == run.descriptionIndex &&
                                s.decodeTime == static_cast<int64_t>(static_cast<uint64_t>(run.decodeTime) +
                                                                     uint64_t{k} * run.sampleDuration));
                }
        } else if (tableResult == QT::kSuccess) {
            Broken("the per-sample table and the runs disagree", __FILE__, __LINE__);
        }
        SampleColumns(samples, tableResult);
        QT::PresentationTimeList times(2, 7);
        int32_t timesResult = QT::kFailure;
        Call(mMode, [&] {
            times.assign(2, 7);
            // An edit list the call cannot apply must clear the stale times. In the other cases
            // there is one time per sample and the result is that of GetSampleTable, so an
            // incomplete table gives its partial times here too.
            timesResult = info->GetPresentationTimes(times);
            const int32_t r = timesResult;
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kIncompleteSampleTableError, QT::kUnsupportedEditListError}));
            if (r == QT::kUnsupportedEditListError) FUZZ_EXPECT(times.empty());
            else FUZZ_EXPECT(times.size() == samples.size() && r == tableResult);
        });
        SampleTimes(samples, tableResult, times, timesResult);

        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::ExtensionAtomList atoms(1);
                // Unlike most queries on a description index, this one must not report an index
                // out of range: it answers kPropertyNotFoundError, clears the list and gives 0 as
                // the format.
                const uint64_t before = ContractModeScope::Reports();
                const int32_t r = info->GetExtensionAtoms(i, atoms);
                FUZZ_EXPECT(ContractModeScope::Reports() == before);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(atoms.empty() && info->GetSampleDescriptionFormat(i) == 0);
                for (const QT::ExtensionAtom& a : atoms) {
                    // Every view lies inside the bytes handed to the parser's store.
                    FUZZ_EXPECT(a.data != nullptr || a.size == 0);
                    // Reads the first and last byte so that a sanitizer can trap a view that
                    // reaches outside its storage. The size test keeps a.size - 1 from wrapping
                    // for an empty atom.
                    if (a.size) (void)(a.data[0] + a.data[a.size - 1]);
                    QT::ExtensionAtom found;
                    // Only the type is compared, not the position or the bytes, because a
                    // description may hold several atoms of one type and the search returns one of
                    // them.
                    FUZZ_EXPECT(info->FindExtensionAtom(i, a.type, found) == QT::kSuccess && found.type == a.type);
                }
            });
        }
    }

    // The structure extension: references, timed text, sample groups, subsamples,
    // protection, spatial video, Dolby Vision, timed metadata. Nothing it answers
    // may report a contract violation; every string lies in the parsed bytes.
    void TrackStructure(const std::set<int32_t>& inIndices) {
        QT::QTTrackStructureRef structure;
        Call(mMode, [&] {
            void* out = nullptr;
            FUZZ_EXPECT(mTrack.QueryInterface(QT::IID_IQTTrackStructure, &out) == QT::kSuccess && out);
            structure.Attach(static_cast<QT::IQTTrackStructure*>(out));
            void* back = nullptr;
            FUZZ_EXPECT(structure->QueryInterface(QT::IID_IQTTrack, &back) == QT::kSuccess && back == &mTrack);
            if (back) static_cast<QT::IQTTrack*>(back)->Release();
        });
        if (!structure) return;
        // Taken once for all the calls below and compared at the end of the method. The comparison
        // has an effect in the returning mode, where the handler counts; in the throwing mode a
        // violation has already ended its own Call.
        const uint64_t before = ContractModeScope::Reports();
        Call(mMode, [&] {
            QT::TrackReferenceList refs(1);
            FUZZ_EXPECT(structure->GetTrackReferences(refs) == QT::kSuccess);
            uint64_t ids = 0;
            for (const QT::TrackReference& r : refs) ids += r.trackIds.size();
            // Four bytes for each track ID and eight for the header of each reference atom must
            // fit in the input. Two references with three IDs in all need 3 * 4 + 2 * 8 = 28
            // bytes, so a smaller input cannot have produced them.
            FUZZ_EXPECT(ids * 4 + refs.size() * 8 <= mSize);
        });
        Call(mMode, [&] { FUZZ_EXPECT(structure->GetTimedTextKind() <= QT::kTimedTextChapter); });
        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::TimedTextDescription text;
                // A failed call must leave the description as it was, which the sentinel in format
                // shows. The three lengths are added up, so together they may not exceed the input
                // either.
                text.format = kSentinel;
                const int32_t r = structure->GetTimedTextDescription(i, text);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(text.format == kSentinel);
                FUZZ_EXPECT(text.config.size() + text.label.size() + text.fontName.size() <= mSize);
            });
        }
        Call(mMode, [&] {
            QT::SampleGroupList groups(1);
            FUZZ_EXPECT(structure->GetSampleGroups(groups) == QT::kSuccess);
            uint64_t items = 0;
            for (const QT::SampleGroup& g : groups) {
                items += g.entries.size() + g.runs.size();
                for (const QT::SampleGroupEntry& e : g.entries)
                    if (e.size) (void)(e.data[0] + e.data[e.size - 1]);
                // Each lookup reads the groups afresh: a few runs suffice.
                for (size_t k = 0; k < g.runs.size() && k < 4; ++k)
                    (void)structure->GetSampleGroupDescriptionIndex(g.groupingType, g.runs[k].firstSample);
                // With more than eight groups the loop stops after the first, because the lookups
                // above are repeated for each group. The total below then covers that group alone.
                if (groups.size() > 8) break;
            }
            // Every entry and run costs bytes of its atom (fragments' copies included).
            FUZZ_EXPECT(items <= mSize);
            (void)structure->GetSampleGroupDescriptionIndex(MakeFourCC("roll"), UINT64_MAX);
        });
        Call(mMode, [&] {
            QT::SubsampleList subs(1);
            FUZZ_EXPECT(structure->GetSubsamples(subs) == QT::kSuccess);
            uint64_t items = 0;
            // Each sample entry counts as one item besides its subsamples, so a long list of
            // samples without subsamples is bounded by the input size as well.
            for (const QT::SampleSubsamples& s : subs) items += 1 + s.subsamples.size();
            FUZZ_EXPECT(items <= mSize);
        });
        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::ProtectionScheme scheme;
                scheme.schemeType = kSentinel;
                const int32_t r = structure->GetProtectionScheme(i, scheme);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(scheme.schemeType == kSentinel);
                // Checked after a failure too, when the sizes are those the structure was created
                // with. Sixteen bytes is the length of an AES block and so the longest
                // initialisation vector expected.
                FUZZ_EXPECT(scheme.perSampleIvSize <= 16 && scheme.constantIvSize <= 16);
            });
        }
        Call(mMode, [&] {
            QT::SampleEncryptionList samples(1);
            const int32_t r = structure->GetSampleEncryption(samples);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            // A list output is cleared on failure, whereas the single structures above must be
            // left untouched. The entry put in beforehand makes the difference visible.
            if (r != QT::kSuccess) FUZZ_EXPECT(samples.empty());
            uint64_t items = 0;
            for (const QT::SampleEncryption& e : samples) {
                FUZZ_EXPECT(e.ivSize <= 16);
                items += e.subsamples.size();
            }
            // Every subsample costs 6 bytes of a senc or of kept auxiliary information.
            FUZZ_EXPECT(items * 6 <= mSize);
        });
        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::SpatialVideo v;
                // A marker value for an untouched structure. The view extension bytes are read
                // below at both ends for the sanitizer, as the extension atoms are in TrackInfo.
                v.stereoMode = 0xEE;
                const int32_t r = structure->GetSpatialVideo(i, v);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(v.stereoMode == 0xEE);
                if (v.viewExtensionSize) (void)(v.viewExtension[0] + v.viewExtension[v.viewExtensionSize - 1]);
                FUZZ_EXPECT(v.metadataSource.size() <= mSize && v.viewExtensionSize <= mSize);
                QT::DolbyVisionConfig dv;
                FUZZ_EXPECT(
                    IsOneOf(structure->GetDolbyVisionConfig(i, dv), {QT::kSuccess, QT::kPropertyNotFoundError}));
                // The bounds are those of a 7-bit profile and a 6-bit level. They are tested
                // whatever the call returned, so a failed call may not leave larger values behind
                // either.
                FUZZ_EXPECT(dv.profile < 128 && dv.level < 64);
            });
        }
        Call(mMode, [&] { FUZZ_EXPECT(structure->GetTimedMetadataKind() <= QT::kTimedMetadataOther); });
        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::TimedMetadataKeyList keys(1);
                const int32_t r = structure->GetTimedMetadataKeys(i, keys);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(keys.empty());
                // Charges eight bytes of input to each key, so 100 bytes of input allow at most 12
                // keys.
                FUZZ_EXPECT(keys.size() * 8 <= mSize);
            });
        }
        FUZZ_EXPECT(ContractModeScope::Reports() == before);
    }

    // The facts extension: metadata, geometry, codec parameters, statistics.
    // Nothing it answers may report a contract violation; every string is
    // valid UTF-8 and every view lies in the parsed bytes.
    void TrackFacts(const std::set<int32_t>& inIndices) {
        QT::QTTrackFactsRef facts;
        Call(mMode, [&] {
            void* out = nullptr;
            FUZZ_EXPECT(mTrack.QueryInterface(QT::IID_IQTTrackFacts, &out) == QT::kSuccess && out);
            facts.Attach(static_cast<QT::IQTTrackFacts*>(out));
            void* back = nullptr;
            FUZZ_EXPECT(facts->QueryInterface(QT::IID_IQTTrack, &back) == QT::kSuccess && back == &mTrack);
            if (back) static_cast<QT::IQTTrack*>(back)->Release();
        });
        if (!facts) return;
        const uint64_t before = ContractModeScope::Reports();
        Call(mMode, [&] {
            QT::MetadataItemList items(1);
            FUZZ_EXPECT(facts->GetMetadata(items) == QT::kSuccess);
            // The limit is the size of the moov and not that of the input, because metadata values
            // lie in the parsed moov bytes, which can come from somewhere other than this input.
            CheckMetadata(items, mMoovSize);
        });
        Call(mMode, [&] {
            QT::TrackGeometry g;
            const int32_t r = facts->GetGeometry(g);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
            // A rotation must lie from 0 up to but not including 360, so a full turn has to come
            // back as 0. Written as negated comparisons, the check would let a NaN through.
            FUZZ_EXPECT(!(g.rotation < 0) && !(g.rotation >= 360));
        });
        for (int32_t i : inIndices) {
            Call(mMode, [&] {
                QT::CodecParameters p;
                p.format = kSentinel;
                const int32_t r = facts->GetCodecParameters(i, p);
                FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kPropertyNotFoundError}));
                if (r != QT::kSuccess) FUZZ_EXPECT(p.format == kSentinel);
                // The addresses are gathered so that each text goes through the same check without
                // being copied. These strings are tested even if the call found nothing.
                for (const std::string* text : {&p.codecString, &p.codecName, &p.profileName, &p.levelName,
                                                &p.colour.primariesName, &p.colour.transferName})
                    FUZZ_EXPECT(IsUtf8(*text));
                FUZZ_EXPECT(p.colour.iccSize <= mSize);
            });
        }
        Call(mMode, [&] {
            QT::TrackStatistics s;
            const int32_t r = facts->GetStatistics(s);
            FUZZ_EXPECT(IsOneOf(r, {QT::kSuccess, QT::kIncompleteSampleTableError}));
            // Holds for an incomplete table as well, where both numbers cover just the samples
            // that could be counted. The complete flag must then be false, in step with the result
            // code.
            FUZZ_EXPECT(s.syncSampleCount <= s.sampleCount);
            FUZZ_EXPECT(s.complete == (r == QT::kSuccess));
        });
        FUZZ_EXPECT(ContractModeScope::Reports() == before);
    }

    // Plain references and pointers: nothing here keeps the track or the input alive.
    QT::IQTTrack& mTrack;
    ContractMode mMode;
    const uint8_t* mBytes;
    size_t mSize;
    uint64_t mMoovSize;  // the parsed bytes that facts lie in
    FourCC mType = 0;
    // Starts as true so that if IsEditListSimple throws, FrameIndex and ChunkMap do not demand an
    // edit list error they have no evidence for.
    bool mSimple = true;
    bool mHasSdtpAndCtts = false;
};

void QueryUserData(QT::IQTMovie& inMovie, ContractMode inMode) {
    uint32_t count = 0;
    Call(inMode, [&] { count = inMovie.GetUserDataCount(); });
    // Each type once: a list of many items of one type would otherwise cost
    // a search of the whole list per item.
    std::set<FourCC> types{MakeFourCC("name"), MakeFourCC("auth"), FourCC(0)};
    // Runs one step past the last item on purpose. The call with i == count must leave both the
    // block and the type as they were; the calls before it collect the types to search for below.
    for (uint32_t i = 0; i <= count; ++i) {
        Call(inMode, [&] {
            QT::BinaryData marker("x", 1);
            QT::BinaryData data = marker;
            uint32_t type = kSentinel;
            inMovie.GetUserData(i, data, type);
            if (i == count) {
                FUZZ_EXPECT(SameBlock(data, marker) && type == kSentinel);
            } else {
                types.insert(type);
            }
        });
    }
    // Types 'name', 'auth' and 0 are searched for even if the movie lists none of them, so the
    // miss is exercised too: it must leave the marker in place.
    for (FourCC type : types) {
        Call(inMode, [&] {
            QT::BinaryData marker("x", 1);
            QT::BinaryData out = marker;
            if (!inMovie.FindUserData(type, out)) FUZZ_EXPECT(SameBlock(out, marker));
        });
    }
}

// The fuzz input as the file a chapter title is read from; each read must
// stay within a title's bound.
class InputReader final : public QT::MediaDataReader {
public:
    InputReader(const uint8_t* inBytes, size_t inSize) : mBytes(inBytes), mSize(inSize) {}
    // Copies what the input holds at the offset and reports how much that was. A read that crosses
    // the end is short but succeeds: with 100 bytes, an offset of 90 and a count of 50 it delivers
    // 10. The offset test has to come before the subtraction, which would otherwise wrap to a huge
    // length.
    int32_t Read(uint64_t inOffset, uint32_t inCount, uint8_t* outBytes, uint32_t& outRead) override {
        FUZZ_EXPECT(inCount <= QT::kMaxChapterTitleBytes);
        if (inOffset >= mSize) return QT::kFailure;
        const uint64_t n = std::min<uint64_t>(inCount, mSize - inOffset);
        std::copy(mBytes + inOffset, mBytes + inOffset + n, outBytes);
        outRead = static_cast<uint32_t>(n);
        return QT::kSuccess;
    }

private:
    const uint8_t* mBytes;
    size_t mSize;
};

// IQTMovieStructure: the chapters, their titles read from the input, and
// the pssh atoms.
void QueryMovieStructure(QT::IQTMovie& inMovie, ContractMode inMode, const uint8_t* inBytes, size_t inSize) {
    const uint64_t before = ContractModeScope::Reports();
    Call(inMode, [&] {
        QT::QTMovieStructureRef structure(inMovie.GetReference());
        FUZZ_EXPECT(static_cast<bool>(structure));
        if (!structure) return;
        // Converts back to the movie and expects the same pointer, so the companion interface
        // belongs to this movie object and not to a copy.
        Kiln::InterfaceRef<QT::IQTMovie, QT::IQTMovie> back(structure);
        FUZZ_EXPECT(back.get() == &inMovie);
        QT::ChapterList chapters;
        FUZZ_EXPECT(structure->GetChapters(chapters) == QT::kSuccess);
        // A list that names no source for its chapters may not contain any.
        FUZZ_EXPECT(chapters.source != QT::kChaptersNone || chapters.chapters.empty());
        // Titles of a few chapters: a list of millions is a long file's own.
        if (chapters.chapters.size() > 64) chapters.chapters.resize(64);
        InputReader reader(inBytes, inSize);
        const int32_t r = structure->ReadChapterTitles(chapters, reader);
        // A failure is acceptable here, as the chapter offsets come from the input and may point
        // past its end, where InputReader refuses to read.
        FUZZ_EXPECT(r == QT::kSuccess || r == QT::kFailure);
        // The limit is three times what one read may deliver, which leaves room for text that
        // grows when it is converted to UTF-8.
        for (const QT::Chapter& c : chapters.chapters) FUZZ_EXPECT(c.title.size() <= 3 * QT::kMaxChapterTitleBytes);
        QT::ProtectionSystemList systems(1);
        FUZZ_EXPECT(structure->GetProtectionSystems(systems) == QT::kSuccess);
        for (const QT::ProtectionSystem& p : systems) {
            // The atom must lie entirely within the moov, measured from the start of the moov and
            // not of the file.
            FUZZ_EXPECT(p.moovOffset + p.size <= inMovie.GetMoovSize());
            if (p.size) (void)(p.data[0] + p.data[p.size - 1]);
        }
    });
    FUZZ_EXPECT(ContractModeScope::Reports() == before);
}

}  // namespace

// Entry point for one parsed movie: header values first, then user data, the companion interfaces
// and finally each track. The movie and inBytes are only borrowed and must stay valid throughout.
// ContractModeScope for inMode should already be in force, as Call judges a thrown violation by
// inMode alone.
void QueryMovie(QT::IQTMovie& inMovie, ContractMode inMode, const uint8_t* inBytes, size_t inSize) {
    Call(inMode, [&] { (void)inMovie.GetTimeScale(); });
    Call(inMode, [&] { (void)inMovie.GetDuration(); });
    Call(inMode, [&] { (void)inMovie.GetPosterTime(); });
    // 0x8000000 is 134217728 bytes, or 128 MiB, the most a parsed moov may hold. The same bound
    // applies to the fragment bytes below.
    Call(inMode, [&] { FUZZ_EXPECT(inMovie.GetMoovSize() <= 0x8000000); });
    Call(inMode, [&] {
        QT::QTRect r;
        inMovie.GetBounds(r);
        // The rectangle must contain the origin: left and top may not be positive, right and
        // bottom not negative. An empty rectangle of zeros passes.
        FUZZ_EXPECT(r.left <= 0 && r.top <= 0 && r.right >= 0 && r.bottom >= 0);
    });
    Call(inMode, [&] {
        auto again = inMovie.GetReference();
        FUZZ_EXPECT(again.get() == &inMovie);
        void* out = reinterpret_cast<void*>(1);
        FUZZ_EXPECT(inMovie.QueryInterface(QT::IID_IQTTrack, &out) == Kiln::kNoInterfaceError && !out);
    });
    QueryUserData(inMovie, inMode);
    Call(inMode, [&] {
        // IQTMovieInfo beside IQTMovie: the header by its version, and what
        // the parse found of fragments, which never passes the moof limit.
        QT::QTMovieInfoRef info(inMovie.GetReference());
        FUZZ_EXPECT(static_cast<bool>(info));
        if (!info) return;
        QT::MovieHeaderInfo header;
        // The sentinel shows whether a movie without a usable header left the structure alone.
        header.timeScale = kSentinel;
        const int32_t got = info->GetMovieHeader(header);
        FUZZ_EXPECT(got == QT::kSuccess || (got == QT::kPropertyNotFoundError && header.timeScale == kSentinel));
        QT::FragmentInfo fragments;
        FUZZ_EXPECT(info->GetFragmentInfo(fragments) == QT::kSuccess);
        // The flags must fit together: a movie that is not fragmented has no fragments and no
        // damage, and one that hit the limit counts as damaged, since its fragments were not all
        // taken in.
        FUZZ_EXPECT(fragments.fragmented || (fragments.fragmentCount == 0 && !fragments.damaged));
        FUZZ_EXPECT(fragments.fragmentBytes <= 0x8000000);
        FUZZ_EXPECT(!fragments.limitReached || fragments.damaged);
        // Fragment bytes are read from the input itself, so they cannot exceed its size.
        FUZZ_EXPECT(fragments.fragmentBytes <= inSize);
        Kiln::InterfaceRef<QT::IQTMovie, QT::IQTMovie> back(info);
        FUZZ_EXPECT(back.get() == &inMovie);
    });
    QueryMovieStructure(inMovie, inMode, inBytes, inSize);
    Call(inMode, [&] {
        // IQTMovieFacts: the header as dates, the metadata and its
        // convenience answers; no contract report, valid UTF-8 throughout.
        const uint64_t before = ContractModeScope::Reports();
        QT::QTMovieFactsRef facts(inMovie.GetReference());
        FUZZ_EXPECT(static_cast<bool>(facts));
        if (!facts) return;
        QT::MovieFacts header;
        FUZZ_EXPECT(IsOneOf(facts->GetMovieFacts(header), {QT::kSuccess, QT::kPropertyNotFoundError}));
        FUZZ_EXPECT(IsUtf8(header.creationDate) && IsUtf8(header.modificationDate));
        QT::MetadataItemList items;
        FUZZ_EXPECT(facts->GetMetadata(items) == QT::kSuccess);
        CheckMetadata(items, inMovie.GetMoovSize());
        // The "x" marks the title as untouched: a movie without one must leave the string as it
        // was instead of clearing it.
        std::string title = "x", make, model, date = "x";
        if (facts->GetTitle(title) == QT::kSuccess) FUZZ_EXPECT(IsUtf8(title));
        else FUZZ_EXPECT(title == "x");
        if (facts->GetMakeModel(make, model) == QT::kSuccess) FUZZ_EXPECT(IsUtf8(make) && IsUtf8(model));
        if (facts->GetCreationDate(date) == QT::kSuccess) FUZZ_EXPECT(IsUtf8(date));
        QT::GeoLocation place;
        if (facts->GetLocation(place) == QT::kSuccess)
            FUZZ_EXPECT(place.valid && place.latitude >= -90 && place.latitude <= 90);
        Kiln::InterfaceRef<QT::IQTMovie, QT::IQTMovie> back(facts);
        FUZZ_EXPECT(back.get() == &inMovie);
        FUZZ_EXPECT(ContractModeScope::Reports() == before);
    });

    uint32_t tracks = 0;
    Call(inMode, [&] { tracks = inMovie.GetTrackCount(); });
    // Goes one index past the last track on purpose. If GetTrackCount throws, tracks stays 0 and
    // the loop still makes that one call.
    for (uint32_t i = 0; i <= tracks; ++i) {
        Call(inMode, [&] {
            // This reference keeps the track alive while TrackQueries works on it through a plain
            // reference. The Call around it also catches violations raised in Run outside its own
            // Calls; in the throwing mode they end this track and the loop goes on with the next.
            Kiln::InterfaceRef<QT::IQTTrack, QT::IQTTrack> track = inMovie.GetTrack(i);
            if (i == tracks) {
                // Past the list: the contract, then no track.
                FUZZ_EXPECT(!track);
                return;
            }
            FUZZ_EXPECT(static_cast<bool>(track));
            TrackQueries(*track, inMode, inBytes, inSize, inMovie.GetMoovSize()).Run();
        });
    }
}

}  // namespace fuzz
