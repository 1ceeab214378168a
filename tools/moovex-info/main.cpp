// moovex-info: the library's own host. It parses movie files through
// QT::MakeParser exactly as a media host does, asks every question the
// movie and track interfaces answer, and prints the answers for people
// (text) or for scripts (--json, documented in docs/moovex-info.md).
#include "Host.h"
#include "MoovexAPI.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace info {
namespace {

const char kUsage[] =
    "usage: moovex-info [options] FILE...\n"
    "\n"
    "Parses QuickTime movie files with moovex and prints what the library sees.\n"
    "\n"
    "  --json          one JSON document: an object for one FILE, an array for several\n"
    "  --frames        add each video track's frame list\n"
    "  --frame-map     add each video track's frame map\n"
    "  --whole-media   with --frames/--frame-map: the whole media, not the presented range\n"
    "  --dependencies  add each video track's frame dependencies\n"
    "  --audio-runs    add each sound track's runs of audio samples\n"
    "  --user-data     add user data payloads as hex\n"
    "  --async         parse through ParseAsync instead of Parse\n"
    "  --summary       add the 16-byte summary block a host would write (hex)\n"
    "  -h, --help      show this help\n"
    "\n"
    "Exit status: 0 when every FILE parsed, 1 when any failed, 2 for a usage error.\n";

enum class Command { kRun, kHelp, kUsageError };

// Options may come before, between or after the files; "--" ends them.
Command ParseArguments(int argc, char** argv, Options& options, std::string& error) {
    struct Flag {
        const char* name;
        bool Options::*member;
    };
    static const Flag kFlags[] = {
        {"--json", &Options::json},
        {"--frames", &Options::frames},
        {"--frame-map", &Options::frameMap},
        {"--whole-media", &Options::wholeMedia},
        {"--dependencies", &Options::dependencies},
        {"--audio-runs", &Options::audioRuns},
        {"--user-data", &Options::userData},
        {"--async", &Options::async},
        {"--summary", &Options::summary},
    };
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") return Command::kHelp;
        bool known = false;
        for (const Flag& flag : kFlags) {
            if (arg == flag.name) {
                options.*flag.member = true;
                known = true;
            }
        }
        if (!known) {
            error = "unknown option '" + arg + "'";
            return Command::kUsageError;
        }
    }
    if (options.files.empty()) {
        error = "no FILE given";
        return Command::kUsageError;
    }
    return Command::kRun;
}

// JSON text written by a writer of its own, made to sit `depth` levels deep
// in another document: every line after the first is indented further.
std::string Nested(std::string text, size_t depth) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::string indent = "\n" + std::string(2 * depth, ' ');
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += indent;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// What became of one file.
struct FileReport {
    std::string path;
    std::optional<int32_t> result;             // empty when Parse threw
    std::vector<std::string> entries;          // contract reports and exceptions
    std::optional<std::string> movie;          // the movie object's JSON, when the parse succeeded
    bool movieComplete = false;                // nothing was thrown while the movie was asked
    std::optional<std::string> failedSummary;  // --summary for a file that did not parse
    TextLines text;

    bool Parsed() const { return result && *result >= 0; }
    bool Failed() const { return !Parsed() || !movieComplete; }
};

// The file's object. The contract reports come first in it but are known
// only once the movie has been asked, so the movie is written by its own
// writer and placed last.
std::string FileJson(const FileReport& report) {
    JsonWriter json;
    json.BeginObject();
    json.Key("file");
    json.String(Kiln::ToUTF8(Kiln::FromUTF8(report.path)));  // valid UTF-8 whatever the bytes
    json.Key("result");
    if (report.result) {
        json.String(ResultCodeName(*report.result));
    } else {
        json.Null();
    }
    json.Key("code");
    if (report.result) {
        json.Int(*report.result);
    } else {
        json.Null();
    }
    json.Key("contractViolations");
    json.BeginArray();
    for (const std::string& entry : report.entries) json.String(entry);
    json.EndArray();
    if (report.failedSummary) {
        json.Key("summary");
        json.String(*report.failedSummary);
    }
    if (report.Parsed()) {
        json.Key("movie");
        json.Null();  // stands for the movie text below
    }
    json.EndObject();

    std::string out = json.Text();
    const std::string placeholder = "null\n}\n";
    if (report.Parsed() && report.movieComplete && report.movie && out.size() >= placeholder.size()) {
        out.replace(out.size() - placeholder.size(), placeholder.size(), Nested(*report.movie, 1) + "\n}\n");
    }
    return out;
}

int32_t ParseFile(const std::string& path, const Options& options, QT::QTMovieRef& movie) {
    if (options.async) return ParseWithAsyncReader(path, movie);
    auto parser = QT::MakeParser();
    return parser->Parse(Kiln::FromUTF8(path), movie);
}

// Parses one file and asks the movie everything. Nothing the library throws
// leaves this function: it is logged with the file and the file counts as
// failed.
FileReport ExamineFile(const std::string& path, const Options& options, ContractLog& log) {
    FileReport report;
    report.path = path;
    log.Begin(path);
    QT::QTMovieRef movie;
    try {
        report.result = ParseFile(path, options, movie);
    } catch (const std::exception& e) {
        log.AddException(e.what());
    } catch (...) {
        log.AddException("unknown exception");
    }
    if (!report.Parsed()) {
        if (report.result) {
            std::fprintf(stderr, "moovex-info: %s: %s (0x%08X)\n", path.c_str(), ResultCodeName(*report.result),
                         static_cast<unsigned>(*report.result));
        }
        if (options.summary) report.failedSummary = SummaryBlockHex(false, nullptr);
    } else {
        try {
            JsonWriter json;
            json.BeginObject();
            WriteMovie(*movie, path, options, json, report.text);
            json.EndObject();
            report.movie = json.Text();
            report.movieComplete = true;
        } catch (const std::exception& e) {
            log.AddException(e.what());
        } catch (...) {
            log.AddException("unknown exception");
        }
    }
    report.entries = log.Entries();
    return report;
}

void PrintText(const FileReport& report) {
    if (report.text.empty()) return;
    std::printf("%s: %s\n", report.path.c_str(), report.text.front().c_str());
    for (size_t i = 1; i < report.text.size(); ++i) std::printf("  %s\n", report.text[i].c_str());
}

int Run(const Options& options) {
    ContractLog log;
    const bool several = options.files.size() > 1;
    bool anyFailed = false;
    if (options.json && several) std::fputs("[", stdout);
    for (size_t i = 0; i < options.files.size(); ++i) {
        const FileReport report = ExamineFile(options.files[i], options, log);
        anyFailed = anyFailed || report.Failed();
        if (!options.json) {
            PrintText(report);
        } else if (several) {
            std::printf("%s\n  %s", i ? "," : "", Nested(FileJson(report), 1).c_str());
        } else {
            std::fputs(FileJson(report).c_str(), stdout);
        }
        std::fflush(stdout);
    }
    if (options.json && several) std::fputs("\n]\n", stdout);
    return anyFailed ? 1 : 0;
}

}  // namespace
}  // namespace info

int main(int argc, char** argv) {
    info::Options options;
    std::string error;
    switch (info::ParseArguments(argc, argv, options, error)) {
        case info::Command::kHelp: std::fputs(info::kUsage, stdout); return 0;
        case info::Command::kUsageError:
            std::fprintf(stderr, "moovex-info: %s\n%s", error.c_str(), info::kUsage);
            return 2;
        case info::Command::kRun: break;
    }
    return info::Run(options);
}
