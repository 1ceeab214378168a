// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: moovex against libavformat on generated movies.
//
// The input is not a file but a recipe: FuzzedDataProvider turns it into one
// video track whose sample tables agree with one another (stts, stsz, stsc,
// stco/co64, stss), laid out in an mdat, followed by a list of structure-
// aware mutations (split a run, move chunks, 64-bit offsets, atoms between
// the tables, moov before or after the media, ...). libFuzzer's byte
// mutations of the recipe are thus mutations of the movie's structure, and
// every input is a movie both parsers can read.
//
// Where both accept the file and its tables are consistent (the mutations
// applied keep them so), the whole-media frame list of moovex (offset, size,
// key flag per frame, decoding order) must equal libavformat's index of the
// stream (read with ignore_editlist, so both list every sample). The
// mutations that the format lets the two read differently are listed in
// kKnownDifferences: an input that uses one of them is parsed by both (for
// memory safety) but not compared. Any other difference aborts.
#include "AtomWriter.h"
#include "FuzzSupport.h"
#include "IMoovex.h"
#include "IQTTrack.h"
#include "MoovexAPI.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

using namespace fixture;

namespace {

// ---- The recipe

struct Run {
    uint32_t firstChunk;  // from 1
    uint32_t perChunk;
    uint32_t description = 1;
};

struct Movie {
    std::vector<uint32_t> sizes;  // per sample
    bool commonSize = false;      // all sizes equal, written as stsz's common size
    std::vector<SttsEntry> stts;
    std::vector<Run> runs;
    std::vector<uint32_t> chunkSamples;  // samples of each chunk
    std::vector<uint64_t> chunkOffsets;
    bool co64 = false;
    bool hasStss = false;
    std::vector<uint32_t> stss;  // sample numbers from 1
    bool moovFirst = true;
    bool freeInStbl = false;
    bool secondDescription = false;
    uint64_t offsetShift = 0;
    bool editList = false;
    bool ctts = false;
    uint64_t mediaStart = 0;  // file offset of the mdat payload
    uint64_t mediaBytes = 0;
};

// Mutations. The ones marked as known differences are the reading of the
// format where the two parsers part, each by the format's own rules; the
// ones marked inconsistent break the agreement of the tables, where each
// parser may place samples its own way.
enum Mutation : uint8_t {
    kSplitRun,            // one stsc run becomes two of the same per-chunk count
    kShuffleChunks,       // chunks lie in the mdat in another order
    kGapsBetweenChunks,   // unused bytes between chunks
    kUse64BitOffsets,     // co64 instead of stco
    kFreeInStbl,          // a free atom among the sample tables
    kMoovLast,            // the media first, then the moov
    kExtraChunks,         // inconsistent: chunk offsets past the last sample's chunk
    kHighOffsets,         // co64 offsets above 4 GiB (past the file: neither reads media)
    kEditList,            // an edit list (both list the whole media regardless)
    kCompositionOffsets,  // a ctts table (no part in the frame list)
    kEmptyStss,           // known: an stss without entries
    kOtherDescription,    // known: a run of samples of the second description
    kSttsShort,           // inconsistent: stts accounts for fewer samples than stsz
    kZeroPerChunk,        // inconsistent: a run of 0 samples per chunk
    kUnsortedStss,        // inconsistent: sync samples out of order
    kMutationCount
};

struct KnownDifference {
    Mutation mutation;
    const char* why;
};
// The format allows these to be read two ways; both readings are kept.
const KnownDifference kKnownDifferences[] = {
    {kEmptyStss,
     "an stss without entries: moovex marks sample 0 as the one key frame (the table is consumed from "
     "its first entry, none of which is there); libavformat takes the missing entries for 'all key'"},
    {kOtherDescription,
     "samples of a second sample description: libavformat keeps only the samples of the "
     "description its stream was made from; moovex lists every sample of the track"},
};
// Extra chunks make the runs place more samples than stsz and stts hold; with
// one stsc entry and as many chunks as samples moovex then reads a chunk per
// sample (its direct mode), libavformat the runs' samples-per-chunk.
const Mutation kInconsistent[] = {kSttsShort, kZeroPerChunk, kUnsortedStss, kExtraChunks};

bool IsIn(Mutation inMutation, const std::vector<Mutation>& inApplied) {
    return std::find(inApplied.begin(), inApplied.end(), inMutation) != inApplied.end();
}

// The consistent base movie: n samples in chunks of runs, laid out back to
// back (chunk offsets are fixed once the moov's size is known).
Movie Generate(FuzzedDataProvider& ioInput) {
    Movie m;
    const uint32_t n = ioInput.ConsumeIntegralInRange<uint32_t>(1, 1500);
    m.commonSize = ioInput.ConsumeBool();
    if (m.commonSize) {
        m.sizes.assign(n, ioInput.ConsumeIntegralInRange<uint32_t>(1, 700));
    } else {
        for (uint32_t i = 0; i < n; ++i) m.sizes.push_back(ioInput.ConsumeIntegralInRange<uint32_t>(0, 1024));
    }
    for (uint32_t left = n; left > 0;) {
        const uint32_t count = std::min(left, ioInput.ConsumeIntegralInRange<uint32_t>(1, 400));
        m.stts.push_back({count, ioInput.ConsumeIntegralInRange<uint32_t>(0, 3000)});
        left -= count;
    }
    for (uint32_t left = n; left > 0;) {
        uint32_t perChunk = ioInput.ConsumeIntegralInRange<uint32_t>(1, 64);
        uint32_t chunks = ioInput.ConsumeIntegralInRange<uint32_t>(1, 16);
        if (uint64_t(perChunk) * chunks > left) {
            chunks = left / perChunk;
            if (chunks == 0) {  // the rest in one chunk of its own run
                perChunk = left;
                chunks = 1;
            }
        }
        m.runs.push_back({static_cast<uint32_t>(m.chunkSamples.size() + 1), perChunk});
        for (uint32_t c = 0; c < chunks; ++c) m.chunkSamples.push_back(perChunk);
        left -= perChunk * chunks;
    }
    m.hasStss = ioInput.ConsumeBool();
    if (m.hasStss) {
        for (uint32_t i = 1; i <= n; ++i)
            if (i == 1 || ioInput.ConsumeIntegralInRange<uint8_t>(0, 15) == 0) m.stss.push_back(i);
    }
    return m;
}

std::vector<Mutation> Mutate(FuzzedDataProvider& ioInput, Movie& ioMovie, std::vector<uint32_t>& outChunkOrder,
                             uint32_t& outGapSeed, uint32_t& outExtraChunks) {
    std::vector<Mutation> applied;
    outChunkOrder.resize(ioMovie.chunkSamples.size());
    std::iota(outChunkOrder.begin(), outChunkOrder.end(), 0u);
    const int count = ioInput.ConsumeIntegralInRange<int>(0, 4);
    for (int k = 0; k < count; ++k) {
        const auto mutation = static_cast<Mutation>(ioInput.ConsumeIntegralInRange<int>(0, kMutationCount - 1));
        applied.push_back(mutation);
        switch (mutation) {
            case kSplitRun: {
                // A run of several chunks becomes two entries with the same count.
                for (size_t r = 0; r < ioMovie.runs.size(); ++r) {
                    const uint32_t end = r + 1 < ioMovie.runs.size() ? ioMovie.runs[r + 1].firstChunk
                                                                     : uint32_t(ioMovie.chunkSamples.size() + 1);
                    if (end - ioMovie.runs[r].firstChunk >= 2) {
                        Run second = ioMovie.runs[r];
                        second.firstChunk += 1;
                        ioMovie.runs.insert(ioMovie.runs.begin() + r + 1, second);
                        break;
                    }
                }
                break;
            }
            case kShuffleChunks:
                for (size_t i = outChunkOrder.size(); i > 1; --i)
                    std::swap(outChunkOrder[i - 1], outChunkOrder[ioInput.ConsumeIntegralInRange<size_t>(0, i - 1)]);
                break;
            case kGapsBetweenChunks: outGapSeed = ioInput.ConsumeIntegralInRange<uint32_t>(1, 255); break;
            case kUse64BitOffsets: ioMovie.co64 = true; break;
            case kFreeInStbl: ioMovie.freeInStbl = true; break;
            case kMoovLast: ioMovie.moovFirst = false; break;
            case kExtraChunks: outExtraChunks = ioInput.ConsumeIntegralInRange<uint32_t>(1, 8); break;
            case kHighOffsets:
                ioMovie.co64 = true;
                ioMovie.offsetShift = (1ull << 32) + ioInput.ConsumeIntegral<uint16_t>();
                break;
            case kEditList: ioMovie.editList = true; break;
            case kCompositionOffsets: ioMovie.ctts = true; break;
            case kEmptyStss:
                ioMovie.hasStss = true;
                ioMovie.stss.clear();
                break;
            case kOtherDescription:
                ioMovie.secondDescription = true;
                ioMovie.runs.back().description = 2;
                break;
            case kSttsShort:
                if (ioMovie.stts.back().count > 0) --ioMovie.stts.back().count;
                break;
            case kZeroPerChunk: ioMovie.runs.front().perChunk = 0; break;
            case kUnsortedStss:
                ioMovie.hasStss = true;
                ioMovie.stss.insert(ioMovie.stss.begin(), static_cast<uint32_t>(ioMovie.sizes.size()));
                break;
            case kMutationCount: break;
        }
    }
    return applied;
}

// Lays the chunks out in the mdat (in outChunkOrder, with gaps) from
// inMediaStart and fills in the chunk offsets.
void LayOut(Movie& ioMovie, uint64_t inMediaStart, const std::vector<uint32_t>& inOrder, uint32_t inGapSeed,
            uint32_t inExtraChunks) {
    std::vector<uint64_t> chunkBytes(ioMovie.chunkSamples.size(), 0);
    size_t sample = 0;
    for (size_t c = 0; c < ioMovie.chunkSamples.size(); ++c)
        for (uint32_t s = 0; s < ioMovie.chunkSamples[c]; ++s) chunkBytes[c] += ioMovie.sizes[sample++];
    ioMovie.chunkOffsets.assign(ioMovie.chunkSamples.size() + inExtraChunks, 0);
    uint64_t at = inMediaStart;
    for (size_t k = 0; k < inOrder.size(); ++k) {
        const uint32_t c = inOrder[k];
        ioMovie.chunkOffsets[c] = at;
        at += chunkBytes[c] + (inGapSeed ? (inGapSeed * (k + 1)) % 97 : 0);
    }
    for (uint32_t e = 0; e < inExtraChunks; ++e) ioMovie.chunkOffsets[inOrder.size() + e] = at + e;
    ioMovie.mediaStart = inMediaStart;
    ioMovie.mediaBytes = at - inMediaStart + inExtraChunks;
}

Bytes MoovOf(const Movie& inMovie) {
    const uint32_t n = static_cast<uint32_t>(inMovie.sizes.size());
    uint64_t duration = 0;
    for (const SttsEntry& e : inMovie.stts) duration += uint64_t(e.count) * e.duration;
    const uint32_t duration32 = static_cast<uint32_t>(std::min<uint64_t>(duration, 0xFFFFFFFFu));
    TrackParts p;
    p.tkhd = Tkhd(duration32, 64, 48);
    p.mdhd = Mdhd(600, duration32);
    std::vector<Bytes> descriptions = {VideoDescription("jpeg", 64, 48)};
    if (inMovie.secondDescription) descriptions.push_back(VideoDescription("jpeg", 32, 24));
    std::vector<StscEntry> stsc;
    for (const Run& r : inMovie.runs) stsc.push_back({r.firstChunk, r.perChunk, r.description});
    std::vector<uint32_t> offsets32;
    std::vector<uint64_t> offsets64;
    for (uint64_t o : inMovie.chunkOffsets) {
        offsets64.push_back(o + inMovie.offsetShift);
        offsets32.push_back(static_cast<uint32_t>(o));
    }
    if (inMovie.editList) p.edts = Edts({{duration32 / 2, duration32 / 4}});
    p.stbl = {Stsd(descriptions), Stts(inMovie.stts)};
    if (inMovie.ctts) p.stbl.push_back(Ctts({{static_cast<int32_t>(n), 100}}));
    if (inMovie.hasStss) p.stbl.push_back(Stss(inMovie.stss));
    if (inMovie.freeInStbl) p.stbl.push_back(Atom("free", W().zeros(12)));
    p.stbl.push_back(Stsc(stsc));
    p.stbl.push_back(inMovie.commonSize ? StszCommon(inMovie.sizes[0], n) : StszList(inMovie.sizes));
    p.stbl.push_back(inMovie.co64 ? Co64(offsets64) : Stco(offsets32));
    return Moov({Trak(p)}, {}, 600, duration32);
}

// The file: ftyp, then moov and mdat in either order. The moov's size does
// not depend on the offsets' values, so it is built twice: once to learn
// where the media starts, once with the offsets.
Bytes Build(Movie& ioMovie, const std::vector<uint32_t>& inOrder, uint32_t inGapSeed, uint32_t inExtraChunks) {
    const Bytes ftyp = Atom("ftyp", W().fourcc("qt  ").u32(0).fourcc("qt  "));
    LayOut(ioMovie, 0, inOrder, inGapSeed, inExtraChunks);
    const uint64_t moovSize = MoovOf(ioMovie).size();
    const uint64_t mediaStart = ftyp.size() + 8 + (ioMovie.moovFirst ? moovSize : 0);
    LayOut(ioMovie, mediaStart, inOrder, inGapSeed, inExtraChunks);
    const Bytes moov = MoovOf(ioMovie);
    const Bytes mdatHeader = W().u32(static_cast<uint32_t>(8 + ioMovie.mediaBytes)).fourcc("mdat");
    Bytes file = ftyp;
    if (ioMovie.moovFirst) file.insert(file.end(), moov.begin(), moov.end());
    file.insert(file.end(), mdatHeader.begin(), mdatHeader.end());
    file.resize(file.size() + ioMovie.mediaBytes, 0);
    if (!ioMovie.moovFirst) file.insert(file.end(), moov.begin(), moov.end());
    return file;
}

// ---- The two readers

struct Frame {
    uint64_t offset;
    uint32_t size;
    bool key;
    bool operator==(const Frame& o) const { return offset == o.offset && size == o.size && key == o.key; }
};

bool MoovexFrames(fuzz::MemoryFile& ioFile, const Bytes& inFile, std::vector<Frame>& outFrames) {
    ioFile.Write(inFile.data(), inFile.size());
    fuzz::ContractModeScope scope(fuzz::ContractMode::kReturning);
    auto parser = QT::MakeParser();
    QT::QTMovieRef movie;
    if (parser->Parse(ioFile.Path(), movie) != QT::kSuccess || movie->GetTrackCount() != 1) return false;
    QT::VideoFrameMap map;
    QT::VideoFrameList list;
    if (movie->GetTrack(0)->GetVideoFrameIndex(false, true, map, list) != QT::kSuccess) return false;
    for (const QT::VideoFrameInfo& f : list) outFrames.push_back({f.offset, f.size, f.isKeyFrame});
    return true;
}

struct MemoryReader {
    const Bytes* file;
    uint64_t pos = 0;
};

int ReadPacket(void* inOpaque, uint8_t* outBuffer, int inSize) {
    auto* r = static_cast<MemoryReader*>(inOpaque);
    if (r->pos >= r->file->size()) return AVERROR_EOF;
    const size_t n = std::min<uint64_t>(static_cast<uint64_t>(inSize), r->file->size() - r->pos);
    std::memcpy(outBuffer, r->file->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

int64_t Seek(void* inOpaque, int64_t inOffset, int inWhence) {
    auto* r = static_cast<MemoryReader*>(inOpaque);
    const int64_t size = static_cast<int64_t>(r->file->size());
    switch (inWhence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: break;
        case SEEK_CUR: inOffset += static_cast<int64_t>(r->pos); break;
        case SEEK_END: inOffset += size; break;
        default: return -1;
    }
    if (inOffset < 0) return -1;
    r->pos = static_cast<uint64_t>(inOffset);
    return inOffset;
}

bool LibavformatFrames(const Bytes& inFile, std::vector<Frame>& outFrames) {
    MemoryReader reader{&inFile};
    constexpr int kBufferSize = 1 << 14;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &reader, ReadPacket, nullptr, Seek);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    bool ok = avformat_open_input(&format, nullptr, av_find_input_format("mov"), &options) == 0;
    av_dict_free(&options);
    if (ok && format->nb_streams == 1 && format->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
        AVStream* stream = format->streams[0];
        const int entries = avformat_index_get_entries_count(stream);
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* e = avformat_index_get_entry(stream, i);
            outFrames.push_back(
                {static_cast<uint64_t>(e->pos), static_cast<uint32_t>(e->size), (e->flags & AVINDEX_KEYFRAME) != 0});
        }
    } else {
        ok = false;
    }
    if (format) avformat_close_input(&format);  // frees the context, not the custom I/O
    av_freep(&io->buffer);
    avio_context_free(&io);
    return ok;
}

void Report(const char* inWhat, const std::vector<Frame>& inOurs, const std::vector<Frame>& inTheirs) {
    std::fprintf(stderr, "fuzz_differential: %s (moovex %zu frames, libavformat %zu)\n", inWhat, inOurs.size(),
                 inTheirs.size());
    const size_t n = std::min(inOurs.size(), inTheirs.size());
    for (size_t i = 0; i < n; ++i) {
        if (inOurs[i] == inTheirs[i]) continue;
        std::fprintf(stderr, "  frame %zu: moovex (%llu, %u, %d), libavformat (%llu, %u, %d)\n", i,
                     static_cast<unsigned long long>(inOurs[i].offset), inOurs[i].size, inOurs[i].key,
                     static_cast<unsigned long long>(inTheirs[i].offset), inTheirs[i].size, inTheirs[i].key);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
    static fuzz::MemoryFile file;
    FuzzedDataProvider input(inData, inSize);
    Movie movie = Generate(input);
    std::vector<uint32_t> order;
    uint32_t gapSeed = 0, extraChunks = 0;
    const std::vector<Mutation> applied = Mutate(input, movie, order, gapSeed, extraChunks);
    const Bytes bytes = Build(movie, order, gapSeed, extraChunks);

    std::vector<Frame> ours, theirs;
    const bool weAccept = MoovexFrames(file, bytes, ours);
    const bool theyAccept = LibavformatFrames(bytes, theirs);
    if (!weAccept || !theyAccept) return 0;
    for (Mutation m : kInconsistent)
        if (IsIn(m, applied)) return 0;
    for (const KnownDifference& d : kKnownDifferences)
        if (IsIn(d.mutation, applied)) return 0;
    if (ours.size() != theirs.size() || !std::equal(ours.begin(), ours.end(), theirs.begin())) {
        Report("the frame lists differ", ours, theirs);
        // MOOVEX_DIFF_DUMP=path writes the generated movie there, for a look
        // with other tools.
        if (const char* path = std::getenv("MOOVEX_DIFF_DUMP")) {
            if (FILE* out = std::fopen(path, "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fclose(out);
            }
        }
        std::abort();
    }
    return 0;
}
