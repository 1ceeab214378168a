// SPDX-License-Identifier: Apache-2.0
#include "Batch.h"

#include "Facts.h"

#include "Host.h"
#include "Http.h"
#include "Memory.h"
#include "MemoryMeter.h"
#include "MoovexAPI.h"
#include "Report.h"
#include "Segments.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace info {

namespace {

// What became of one file, held until it is printed.
struct FileResult {
    std::string path;
    std::optional<int32_t> result;  // empty when Parse threw
    std::string detail;             // why the parse failed
    std::vector<std::string> entries;
    Warnings warnings;
    bool movieComplete = false;                // nothing was thrown while the movie was asked
    std::optional<std::string> failedSummary;  // --summary for a file that did not parse
    Spool body;                                // the movie's JSON (from bodyFrom on), or the text lines
    uint64_t bodyFrom = 0;
    // A run that prints each file as soon as it is examined (one job) keeps
    // only the first megabyte of a file's output: a larger one is rendered
    // again, straight into stdout, when it is printed, from the facts the
    // first making kept (and the movie, for a track whose facts were not
    // kept), rather than held in a temporary file and copied.
    QT::QTMovieRef movie;
    bool remake = false;
    KeptFacts kept;  // what the first making built, for the second
    // A URL: what was fetched, what went wrong with it, and its size.
    std::optional<IoCount> io;
    std::string ioError;
    // A media segment of --init: what it says of itself.
    std::optional<SegmentFacts> segment;
    // --random-access: the points of the file's mfra, or nothing without one.
    bool randomAccessAsked = false;
    std::optional<QT::RandomAccessList> randomAccess;
    std::optional<uint64_t> size;
    uint64_t moovBytes = 0;  // the movie's moov, a block of its own beside what the meter counts

    bool Parsed() const { return result && *result >= 0; }
    bool Failed() const { return !Parsed() || !movieComplete; }
};

// The parse, and why it failed in the library's words (outDetail).
int32_t ParseFile(const std::string& path, const Options& options, QT::QTMovieRef& movie, std::string& outDetail) {
    if (options.async) return ParseWithAsyncReader(path, movie, outDetail);
    auto parser = QT::MakeParser();
    const int32_t result = parser->Parse(Kiln::FromUTF8(path), movie);
    if (result < 0) {
        const QT::MoovexParseDetailRef detail(parser);
        if (detail) outDetail = detail->GetParseDetail();
    }
    return result;
}

// The reason of a failed parse as the message shows it: a directory given
// without -r is told how to be read.
std::string ReasonText(const std::string& detail, const Options& options) {
    if (detail == std::strerror(EISDIR) && !options.recursive) return detail + " (use -r)";
    return detail;
}

// Random access points (an mfra's tfra entries) as a JSON array.
void WriteRandomAccess(const QT::RandomAccessList& inPoints, JsonWriter& json) {
    json.BeginArray();
    for (const QT::RandomAccessPoint& p : inPoints) {
        json.BeginObject();
        json.Key("trackId");
        json.UInt(p.trackId);
        json.Key("time");
        json.UInt(p.time);
        json.Key("moofOffset");
        json.UInt(p.moofOffset);
        json.Key("traf");
        json.UInt(p.trafNumber);
        json.Key("trun");
        json.UInt(p.trunNumber);
        json.Key("sample");
        json.UInt(p.sampleNumber);
        json.EndObject();
    }
    json.EndArray();
}

// "segment" of a media segment's object: what the library read of it.
void WriteSegment(const SegmentFacts& inSegment, JsonWriter& json) {
    const QT::MediaSegmentInfo& i = inSegment.info;
    json.Key("segment");
    json.BeginObject();
    json.Key("position");
    json.UInt(inSegment.position);
    json.Key("size");
    json.UInt(inSegment.size);
    json.Key("type");
    if (i.segmentType) json.String(FourCCString(i.segmentType));
    else json.Null();
    json.Key("fragmentCount");
    json.UInt(i.fragmentCount);
    json.Key("fragmentBytes");
    json.UInt(i.fragmentBytes);
    json.Key("damaged");
    json.Bool(i.damaged);
    json.Key("indexes");
    json.BeginArray();
    for (const QT::SegmentIndex& index : i.indexes) {
        json.BeginObject();
        json.Key("position");
        json.UInt(index.position);
        json.Key("referenceId");
        json.UInt(index.referenceId);
        json.Key("timeScale");
        json.UInt(index.timeScale);
        json.Key("earliestPresentationTime");
        json.UInt(index.earliestPresentationTime);
        json.Key("firstOffset");
        json.UInt(index.firstOffset);
        json.Key("references");
        json.BeginArray();
        for (const QT::SegmentReference& ref : index.references) {
            json.BeginObject();
            json.Key("offset");
            json.UInt(ref.offset);
            json.Key("size");
            json.UInt(ref.size);
            json.Key("earliestTime");
            json.UInt(ref.earliestTime);
            json.Key("duration");
            json.UInt(ref.duration);
            json.Key("referencesIndex");
            json.Bool(ref.referencesIndex);
            json.Key("startsWithSap");
            json.Bool(ref.startsWithSap);
            json.Key("sapType");
            json.UInt(ref.sapType);
            json.Key("sapDeltaTime");
            json.UInt(ref.sapDeltaTime);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.Key("randomAccess");
    WriteRandomAccess(i.randomAccess, json);
    json.EndObject();
}

std::string SegmentLine(const SegmentFacts& inSegment) {
    const QT::MediaSegmentInfo& i = inSegment.info;
    size_t references = 0;
    for (const QT::SegmentIndex& index : i.indexes) references += index.references.size();
    std::string line = "segment at " + std::to_string(inSegment.position) + " (" + std::to_string(inSegment.size) +
                       " bytes" + (i.segmentType ? ", " + FourCCString(i.segmentType) : std::string()) +
                       "): " + std::to_string(i.fragmentCount) + " fragments (" + std::to_string(i.fragmentBytes) +
                       " bytes)";
    if (!i.indexes.empty())
        line += ", " + std::to_string(i.indexes.size()) + " sidx with " + std::to_string(references) + " references";
    if (!i.randomAccess.empty()) line += ", " + std::to_string(i.randomAccess.size()) + " random access points";
    if (i.damaged) line += ", damaged";
    return line;
}

std::string ExceptionText(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return std::string("out of memory (") + e.what() + ")";
    return e.what();
}

// The movie, written into the result's body. The JSON writer is given the
// nesting the movie value has in the printed document (inside the file's
// object, itself inside the array of several files), so its indentation fits
// there; the bytes before the movie value are not printed.
// Returns the number of bytes before the movie value.
uint64_t DescribeMovie(QT::IQTMovie& movie, const Options& options, JsonStyle style, bool inArray,
                       const std::string& path, std::optional<uint64_t> inSize, Sink& sink, Warnings& warnings,
                       bool withReport, KeptFacts* outKeep, const KeptFacts* inReplay) {
    uint64_t bodyFrom = 0;
    JsonWriter json(style, options.AnyJson() ? &sink : nullptr);
    // The second making of a large output goes straight to stdout, its
    // long lists' rows formatted on other threads as well.
    if (inReplay) json.SetRowWorkers(JsonWriter::AvailableRowWorkers());
    // --report writes the page and no text: the page says it all. JSON
    // still goes to stdout when it is asked for as well.
    TextOut text(options.AnyJson() || !options.report.empty() ? nullptr : &sink);
    if (json.Active()) {
        if (inArray) json.BeginArray();
        json.BeginObject();
        json.Key("movie");
        bodyFrom = sink.Tell() + (style == JsonStyle::kPretty ? 2 : 1);  // ": " or ":" before the value
    }
    struct stat st;
    const bool sized = inSize || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    Out out{json, text, warnings, path, inSize ? *inSize : sized ? static_cast<uint64_t>(st.st_size) : 0, sized};
    out.keep = outKeep;
    out.replay = inReplay;
    json.BeginObject();
    if (withReport && !options.report.empty()) {
        ReportPage page(path, out.fileSize, out.fileSizeKnown);
        WriteMovie(movie, options, out, &page);
        std::string error;
        if (!page.Write(options.report, warnings, error))
            throw std::runtime_error("cannot write " + options.report + ": " + error);
    } else {
        WriteMovie(movie, options, out);
    }
    json.EndObject();
    return bodyFrom;
}

// The movie's output made again for a result that kept only its first
// megabyte, into the sink it is printed to, from the facts the first making
// kept: the bytes before the movie value are dropped, and reports and
// warnings are not counted twice.
void RemakeMovie(const FileResult& r, const Options& options, JsonStyle style, bool inArray, Sink& out) {
    FileLog ignored;
    CurrentFile current(ignored, options.async);
    Warnings unused;
    out.Skip(r.bodyFrom);
    DescribeMovie(*r.movie, options, style, inArray, r.path, r.size, out, unused, false, nullptr, &r.kept);
    out.Skip(0);
}

// Parses one file and asks the movie everything. Nothing thrown leaves this
// function: it is logged with the file and the file counts as failed.
// The segments of --init, on the one thread that examines them in order.
thread_local SegmentRun* tSegments = nullptr;

std::unique_ptr<FileResult> ExamineFile(const std::string& path, const Options& options, JsonStyle style, bool inArray,
                                        bool inSequential) {
    ArmMemoryReserve();
    auto r = std::make_unique<FileResult>();
    r->path = path;
    if (inSequential) r->body.DiscardBeyondMemory();
    FileLog log;
    {
        CurrentFile current(log, options.async);
        QT::QTMovieRef movie;
        try {
            if (tSegments) {
                r->result = tSegments->ParseNext(path, movie, r->segment, r->detail);
                if (r->segment) r->size = r->segment->position + r->segment->size;
            } else if (IsUrl(path)) {
                HttpSettings settings;
                settings.timeoutSeconds = options.timeoutSeconds;
                settings.trace = options.ioTrace;
                HttpSource source(path, settings);
                r->result = ParseUrl(source, movie, r->ioError);
                if (!r->Parsed()) r->detail = r->ioError;
                r->io = source.Io();
                if (r->result && *r->result >= 0) r->size = source.Size();
                if (r->Parsed() && !r->ioError.empty())
                    r->warnings.Add("reading the URL failed after the moov: " + r->ioError +
                                    "; the movie is what was read before it");
            } else {
                r->result = ParseFile(path, options, movie, r->detail);
            }
            if (options.randomAccess && !IsUrl(path)) {
                r->randomAccessAsked = true;
                std::string error;
                r->randomAccess = ReadFileRandomAccess(path, error);
                if (!error.empty()) r->warnings.Add("random access: " + error);
            }
            if (r->Parsed() && movie) r->moovBytes = movie->GetMoovSize();
        } catch (const std::exception& e) {
            log.AddException(ExceptionText(e));
        } catch (...) {
            log.AddException("unknown exception");
        }
        if (!r->Parsed()) {
            if (options.summary) r->failedSummary = SummaryBlockHex(false, nullptr);
        } else {
            try {
                {
                    Sink sink(r->body);
                    // The facts kept for a large output: half the memory
                    // the run may hold, the other half left to the making
                    // of a track that does not fit (its lists and the
                    // library's while it makes them).
                    r->kept.bound = options.maxMemory / 2;
                    r->bodyFrom = DescribeMovie(*movie, options, style, inArray, path, r->size, sink, r->warnings, true,
                                                inSequential ? &r->kept : nullptr, nullptr);
                }
                if (r->body.Failed()) throw std::runtime_error("the output could not be held in a temporary file");
                if (r->body.Overflowed()) {
                    r->movie = movie;
                    r->remake = true;
                } else {
                    r->kept = KeptFacts();  // made once: nothing to keep
                }
                r->movieComplete = true;
            } catch (const std::exception& e) {
                log.AddException(ExceptionText(e));
            } catch (...) {
                log.AddException("unknown exception");
            }
        }
    }
    r->entries = log.Entries();
    if (!r->entries.empty()) {
        r->warnings.Add(std::to_string(r->entries.size()) +
                        (r->entries.size() == 1 ? " contract report" : " contract reports") +
                        ": the library's safe answers are shown (see contractViolations)");
    }
    return r;
}

// The failure of a file that could not even be examined (no memory for its
// result): a result of its own, allocated up front where possible.
std::unique_ptr<FileResult> FailedResult(const std::string& path, const std::string& what) {
    auto r = std::make_unique<FileResult>();
    r->path = path;
    r->entries.push_back("exception: " + what);
    return r;
}

// Progress on stderr, when it is a terminal: files done, failed, rate.
class Progress {
public:
    Progress(size_t inTotal, bool inShow) : mTotal(inTotal), mShow(inShow && isatty(STDERR_FILENO)) {}
    void Update(size_t done, size_t failed) {
        if (!mShow) return;
        const auto now = std::chrono::steady_clock::now();
        if (done != mTotal && now - mLast < std::chrono::milliseconds(200)) return;
        mLast = now;
        const double seconds = std::chrono::duration<double>(now - mStart).count();
        std::fprintf(stderr, "\r\033[Kmoovex-info: %zu/%zu files, %zu failed, %.0f files/s", done, mTotal, failed,
                     seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
        mShown = true;
    }
    // Before any other line on stderr.
    void Clear() {
        if (mShown) std::fputs("\r\033[K", stderr);
        mShown = false;
    }

private:
    size_t mTotal;
    bool mShow;
    bool mShown = false;
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point mLast{};
};

// Prints results in order: the JSON document (or lines), the text blocks,
// and the stderr lines of each file.
class Printer {
public:
    Printer(const Options& options, bool inArray, JsonStyle style)
        : mOptions(options), mArray(inArray), mStyle(style), mOut(STDOUT_FILENO) {
        if (options.json) mJson = std::make_unique<JsonWriter>(JsonStyle::kPretty, &mOut);
        if (mArray) mJson->BeginArray();
    }

    void Print(const FileResult& r) {
        for (const std::string& entry : r.entries) {
            if (entry.rfind("exception: ", 0) == 0) Err(r.path, entry);
            else Err(r.path, "contract: " + entry);
        }
        if (!r.Parsed() && !r.ioError.empty()) Err(r.path, r.ioError);
        if (r.io && mOptions.ioTrace)
            Err(r.path, std::to_string(r.io->requests) + " requests, " + std::to_string(r.io->bytes) + " bytes");
        // "kFileOpenError (0xA0800004): No such file or directory": the
        // result code, and why, as the system or the library says it.
        if (r.result && !r.Parsed()) {
            const std::string reason = ReasonText(r.detail, mOptions);
            Err(r.path, ResultCodeName(*r.result) + std::string(" (") + CodeHex(*r.result) + ")" +
                            (reason.empty() ? std::string() : ": " + reason));
        }
        // Warnings are part of the output itself: the JSON's "warnings", or
        // lines at the end of the text block.

        if (mOptions.jsonl) {
            JsonWriter line(JsonStyle::kCompact, &mOut);
            WriteObject(r, line);
            mOut.Put('\n');
        } else if (mJson) {
            WriteObject(r, *mJson);
            if (!mArray) mOut.Put('\n');
        } else if (r.movieComplete && mOptions.report.empty()) {
            if (r.remake) Remake(r);
            else if (!r.body.CopyTo(0, mOut)) Err(r.path, "exception: the output could not be read back");
            TextOut text(&mOut);
            text.Indent();
            for (const std::string& w : r.warnings.Items()) text.Line("warning: " + w);
            if (r.io)
                text.Line("read over HTTP: " + std::to_string(r.io->requests) + " requests, " +
                          std::to_string(r.io->bytes) + " bytes");
            if (r.segment) text.Line(SegmentLine(*r.segment));
            if (r.randomAccessAsked)
                text.Line(r.randomAccess ? "random access points (mfra): " + std::to_string(r.randomAccess->size())
                                         : std::string("random access points: no mfra at the end of the file"));
        }
        // Lines are out as soon as each file is done.
        mOut.Flush();
    }

    void Finish() {
        if (mArray) {
            mJson->EndArray();
            mOut.Put('\n');
        }
        mOut.Flush();
    }

    Progress* progress = nullptr;
    // A file's output was cut short: making it again failed half way.
    bool outputCut = false;

private:
    // Making the output again asks the library the same questions, but memory
    // may run out this time: what was written stays, the file is reported,
    // and the run ends with status 1.
    void Remake(const FileResult& r) {
        try {
            ArmMemoryReserve();
            RemakeMovie(r, mOptions, mStyle, mArray, mOut);
        } catch (const OutputError&) {
            throw;
        } catch (const std::exception& e) {
            mOut.Skip(0);
            outputCut = true;
            Err(r.path, "exception: " + ExceptionText(e) + " (its output is cut short)");
        }
    }

    void Err(const std::string& path, const std::string& line) {
        if (progress) progress->Clear();
        std::fprintf(stderr, "moovex-info: %s: %s\n", Printable(path).c_str(), Printable(line).c_str());
    }

    void WriteObject(const FileResult& r, JsonWriter& json) {
        json.BeginObject();
        json.Key("file");
        json.ByteString(r.path);
        json.Key("result");
        if (r.result) json.String(ResultCodeName(*r.result));
        else json.Null();
        json.Key("code");
        if (r.result) json.Int(*r.result);
        else json.Null();
        json.Key("codeHex");
        if (r.result) json.String(CodeHex(*r.result));
        else json.Null();
        json.Key("detail");
        if (r.result && !r.Parsed()) json.String(ReasonText(r.detail, mOptions));
        else json.Null();
        json.Key("contractViolations");
        json.BeginArray();
        for (const std::string& entry : r.entries) json.String(entry);
        json.EndArray();
        json.Key("warnings");
        json.BeginArray();
        for (const std::string& w : r.warnings.Items()) json.String(w);
        json.EndArray();
        if (r.segment) WriteSegment(*r.segment, json);
        if (r.randomAccessAsked) {
            json.Key("randomAccess");
            if (r.randomAccess) WriteRandomAccess(*r.randomAccess, json);
            else json.Null();
        }
        if (r.io) {
            json.Key("io");
            json.BeginObject();
            json.Key("requests");
            json.UInt(r.io->requests);
            json.Key("bytes");
            json.UInt(r.io->bytes);
            if (!r.ioError.empty()) {
                json.Key("error");
                json.String(r.ioError);
            }
            json.EndObject();
        }
        if (r.failedSummary) {
            json.Key("summary");
            json.String(*r.failedSummary);
        }
        if (r.Parsed()) {
            json.Key("movie");
            if (r.movieComplete) {
                json.Raw("", 0, rapidjson::kObjectType);
                if (r.remake) Remake(r);
                else if (!r.body.CopyTo(r.bodyFrom, mOut))
                    throw std::runtime_error("the output could not be read back");
            } else {
                json.Null();
            }
        }
        json.EndObject();
    }

    const Options& mOptions;
    bool mArray;
    JsonStyle mStyle;
    Sink mOut;
    std::unique_ptr<JsonWriter> mJson;
};

bool HasMovieExtension(const std::string& name) {
    static const char* const kExtensions[] = {".mov", ".mp4", ".m4v", ".m4a", ".3gp"};
    for (const char* ext : kExtensions) {
        const size_t n = std::strlen(ext);
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0) return true;
    }
    return false;
}

void CollectBelow(const std::string& dir, std::vector<std::string>& files, std::vector<std::string>& errors) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        errors.push_back(dir + ": " + std::strerror(errno));
        return;
    }
    std::vector<std::string> subdirectories;
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = prefix + name;
        // lstat: symbolic links are not followed, so a loop of links cannot
        // make the walk endless; a link to a movie file is taken as a file.
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) subdirectories.push_back(path);
        else if (HasMovieExtension(name) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) files.push_back(path);
    }
    closedir(d);  // before descending: one open directory at a time
    for (const std::string& sub : subdirectories) CollectBelow(sub, files, errors);
}

// Keeps the files examined at once within the run's memory bound. A file's
// need is the most its meter held while it was examined, plus its moov
// bytes. A file starts while no other runs, or while what the running files
// hold (each counted at no less than the largest need seen so far) and that
// need once more fit in the bound. Until a first file is done its need is
// not known: files start one at a time. A file larger than the bound still
// runs, alone. Only the waits of a known need are counted: they are the
// ones the bound caused.
class MemoryGate {
public:
    explicit MemoryGate(uint64_t inBound) : mBound(inBound) {}

    // Under the run's lock: whether file inFile (files start in order) may
    // start now. The first time a file is held back, its wait is counted.
    bool MayStart(size_t inFile) {
        if (mRunning.empty()) return Start(inFile);
        if (!mNeedKnown) return false;
        uint64_t held = mLargestNeed;
        for (const MemoryMeter* m : mRunning) held += std::max(m->InUse(), mLargestNeed);
        if (held <= mBound) return Start(inFile);
        if (mHeldFile != inFile) {
            mHeldFile = inFile;
            mHeldSince = std::chrono::steady_clock::now();
            ++mWaits;
        }
        return false;
    }
    void Running(const MemoryMeter* inMeter) { mRunning.push_back(inMeter); }
    void Done(const MemoryMeter* inMeter, uint64_t inMoovBytes) {
        mRunning.erase(std::find(mRunning.begin(), mRunning.end(), inMeter));
        mLargestNeed = std::max(mLargestNeed, inMeter->Peak() + inMoovBytes);
        mNeedKnown = true;
    }

    uint64_t Bound() const { return mBound; }
    size_t Waits() const { return mWaits; }
    double WaitedSeconds() const { return mWaited; }

private:
    bool Start(size_t inFile) {
        if (mHeldFile == inFile) {
            mWaited += std::chrono::duration<double>(std::chrono::steady_clock::now() - mHeldSince).count();
            mHeldFile = SIZE_MAX;
        }
        return true;
    }

    uint64_t mBound;
    std::vector<const MemoryMeter*> mRunning;
    uint64_t mLargestNeed = 0;
    bool mNeedKnown = false;
    size_t mWaits = 0;
    double mWaited = 0;
    size_t mHeldFile = SIZE_MAX;  // the file held back now
    std::chrono::steady_clock::time_point mHeldSince;
};

}  // namespace

std::vector<std::string> MovieFilesBelow(const std::string& inDirectory, std::vector<std::string>& outErrors) {
    std::vector<std::string> files;
    CollectBelow(inDirectory, files, outErrors);
    std::sort(files.begin(), files.end());
    return files;
}

int RunBatch(const Options& options) {
    std::vector<std::string> paths;
    size_t failures = 0;
    size_t unreadableDirectories = 0;  // not files: told apart, and they fail the run
    std::map<std::string, size_t> failuresByResult;
    for (const std::string& file : options.files) {
        struct stat st;
        if (options.recursive && ::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::vector<std::string> errors;
            std::vector<std::string> below = MovieFilesBelow(file, errors);
            for (const std::string& e : errors)
                std::fprintf(stderr, "moovex-info: cannot read %s\n", Printable(e).c_str());
            unreadableDirectories += errors.size();
            paths.insert(paths.end(), below.begin(), below.end());
        } else {
            paths.push_back(file);
        }
    }

    // --init: the initialisation segment first, then the media segments in
    // the order given, examined one after the other (a segment without a
    // tfdt goes on from where the one before it ended).
    std::unique_ptr<SegmentRun> segments;
    if (!options.init.empty()) {
        paths.insert(paths.begin(), options.init);
        segments = std::make_unique<SegmentRun>(options.segmentOffsets);
        tSegments = segments.get();
    }
    struct SegmentsOff {
        ~SegmentsOff() { tSegments = nullptr; }
    } segmentsOff;

    const bool several = paths.size() != 1 || options.recursive;
    const bool inArray = options.json && several;
    const JsonStyle style = options.json ? JsonStyle::kPretty : options.jsonl ? JsonStyle::kCompact : JsonStyle::kNone;
    unsigned jobs = options.jobs;
    if (jobs == 0) jobs = several ? std::max(1u, std::thread::hardware_concurrency()) : 1;
    if (jobs > paths.size()) jobs = static_cast<unsigned>(std::max<size_t>(1, paths.size()));
    if (segments) jobs = 1;

    ContractRouting routing;
    MemoryGate gate(options.maxMemory);
    Progress progress(paths.size(), several);
    size_t done = 0;
    auto account = [&](const FileResult& r) {
        ++done;
        if (r.Failed()) {
            ++failures;
            ++failuresByResult[r.result && !r.Parsed() ? ResultCodeName(*r.result) : "exception"];
        }
        progress.Update(done, failures);
    };

    try {
        Printer printer(options, inArray, style);
        printer.progress = &progress;
        if (jobs <= 1) {
            for (const std::string& path : paths) {
                std::unique_ptr<FileResult> r;
                try {
                    r = ExamineFile(path, options, style, inArray, true);
                } catch (const std::bad_alloc&) {
                    r = FailedResult(path, "out of memory");
                }
                account(*r);
                printer.Print(*r);
            }
        } else {
            // A pool of jobs threads takes the files in order; a file may be
            // taken only while it lies within the window after the next one to
            // print, so at most `window` results are held at any time.
            // A file also waits for memory (MemoryGate): the meters of the
            // running files change without telling, so a waiting job looks
            // again every few milliseconds as well as when a file is done.
            const size_t window = 4 * static_cast<size_t>(jobs);
            // The C library keeps the blocks a thread gave back for that
            // thread's next allocations, and it raises the size from which
            // blocks are mapped on their own as large blocks are freed: each
            // job's thread would go on holding about the most its files ever
            // needed, whatever the bound. Blocks of 1 MiB and more are
            // mapped on their own, and given back when they are freed.
            mallopt(M_MMAP_THRESHOLD, 1 << 20);
            std::vector<std::unique_ptr<FileResult>> slots(window);
            std::mutex mutex;
            std::condition_variable changed;
            size_t next = 0, printed = 0;
            bool stop = false;
            auto worker = [&] {
                for (;;) {
                    size_t i;
                    MemoryMeter meter;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        for (;;) {
                            if (stop || next >= paths.size()) return;
                            if (next >= printed + window) {
                                changed.wait(lock);
                            } else if (!gate.MayStart(next)) {
                                changed.wait_for(lock, std::chrono::milliseconds(5));
                            } else {
                                break;
                            }
                        }
                        i = next++;
                        gate.Running(&meter);
                    }
                    std::unique_ptr<FileResult> r;
                    try {
                        MeteredScope metered(&meter);
                        r = ExamineFile(paths[i], options, style, inArray, false);
                        ReleaseKeptFrameList();
                    } catch (const std::bad_alloc&) {
                        r = FailedResult(paths[i], "out of memory");
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    gate.Done(&meter, r->moovBytes);
                    slots[i % window] = std::move(r);
                    changed.notify_all();
                }
            };
            std::vector<std::thread> threads;
            for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);
            auto stopAll = [&] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    stop = true;
                }
                changed.notify_all();
                for (std::thread& t : threads) t.join();
            };
            try {
                for (; printed < paths.size();) {
                    std::unique_ptr<FileResult> r;
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        changed.wait(lock, [&] { return slots[printed % window] != nullptr; });
                        r = std::move(slots[printed % window]);
                    }
                    account(*r);
                    printer.Print(*r);
                    r.reset();
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        ++printed;
                    }
                    changed.notify_all();
                }
            } catch (...) {
                stopAll();
                throw;
            }
            stopAll();
        }
        printer.Finish();
        if (printer.outputCut) ++failures;
    } catch (const OutputError& e) {
        progress.Clear();
        // A reader that went away (| head) is no news; other errors are said.
        if (e.error != EPIPE)
            std::fprintf(stderr, "moovex-info: cannot write the output: %s\n", std::strerror(e.error));
        return kExitOutputError;
    }

    progress.Clear();
    if (several) {
        std::string line = "moovex-info: " + std::to_string(paths.size()) +
                           (paths.size() == 1 ? " file, " : " files, ") +
                           std::to_string(paths.size() - std::min(failures, paths.size())) + " described, " +
                           std::to_string(failures) + " failed";
        if (!failuresByResult.empty()) {
            line += " (";
            bool first = true;
            for (const auto& [name, count] : failuresByResult) {
                if (count == 0) continue;
                line += (first ? "" : ", ") + name + " " + std::to_string(count);
                first = false;
            }
            line += ")";
        }
        if (unreadableDirectories != 0) {
            line += "; " + std::to_string(unreadableDirectories) +
                    (unreadableDirectories == 1 ? " directory" : " directories") + " could not be read";
        }
        if (gate.Waits() != 0) {
            char waited[160];
            std::snprintf(waited, sizeof waited, "; %zu %s waited for memory (%.1f s in all, bound %llu MiB)",
                          gate.Waits(), gate.Waits() == 1 ? "file" : "files", gate.WaitedSeconds(),
                          static_cast<unsigned long long>(gate.Bound() >> 20));
            line += waited;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    return failures || unreadableDirectories ? kExitFileFailed : kExitSuccess;
}

}  // namespace info
