// SPDX-License-Identifier: Apache-2.0
// moovex-info: the library's own host. It parses movie files through
// QT::MakeParser exactly as a media host does, asks every question the
// movie and track interfaces answer, and prints the answers for people
// (text) or for scripts (--json, --jsonl; documented in docs/moovex-info.md).
//
// A run examines its files on a pool of threads (one parser per file) and
// prints them in the order given. Each file's output is held in a Spool
// until its turn, and at most a window of files is held at once, so a run
// over hundreds of thousands of files costs the memory of a few.
#include "Batch.h"
#include "Host.h"
#include "MoovexAPI.h"
#include "MoovexVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

namespace info {
namespace {

// Turns the command line into one Options value and hands it to RunBatch, whose result is the
// process's exit status. main first settles what has to hold before any file is opened: SIGPIPE
// ignored, descriptor 1 open, and a memory bound fitted to the machine. ParseArguments then fills
// the Options and returns a Command, which decides whether main prints the help or version,
// reports one line on stderr, or starts the batch. Help and version text goes out through
// WriteStdout, so a failed write there has the same exit status as a closed stdout.
const char kUsage[] =
    "usage: moovex-info [options] FILE...\n"
    "\n"
    "Parses QuickTime (.mov) and MP4 movie files with moovex and prints what the library sees:\n"
    "text for people, or JSON for scripts. Every data option adds its data to both.\n"
    "FILE may be an http:// or https:// URL, read with range requests.\n"
    "\n"
    "  --json          one JSON document: an object for one FILE, an array for several\n"
    "  --jsonl         JSON Lines: one compact object per FILE, written as each is done\n"
    "  --frames        add each video track's frame list\n"
    "  --frame-map     add each video track's frame map\n"
    "  --whole-media   with --frames/--frame-map: the whole media, not the presented range\n"
    "  --dependencies  add each video track's frame dependencies\n"
    "  --audio-runs    add each sound track's runs of audio samples\n"
    "  --user-data     add user data payloads as hex\n"
    "  --samples       add each track's sample table (when the library has it)\n"
    "  --extensions    add sample description extension atoms as hex (when the library has them)\n"
    "  --summary       add the 16-byte summary block a host would write (hex)\n"
    "  --async         parse through ParseAsync instead of Parse\n"
    "  -r, --recursive a directory FILE stands for the movie files below it, sorted\n"
    "                  (.mov .mp4 .m4v .m4a .3gp)\n"
    "  --jobs N        examine up to N files at once (default: the processors, for several)\n"
    "  --max-memory M  with --jobs: start a file only while the files being examined and\n"
    "                  the largest need so far fit in M MiB (or M with K, M, G; default:\n"
    "                  1 GiB, or half the physical memory when that is less)\n"
    "  --report HTML   write a self-contained HTML page with pictures of the movie (one FILE),\n"
    "                  and nothing on stdout unless --json or --jsonl is given too\n"
    "  --io            URLs: print each range request and the bytes it fetched on stderr\n"
    "  --timeout S     URLs: seconds a connection may take to open or a transfer may stall\n"
    "                  (default 30; a request ends after ten times this in all)\n"
    "  --init INIT     the FILEs are media segments that follow the initialisation\n"
    "                  segment INIT, parsed one by one, in order; their offsets count\n"
    "                  from the first byte of INIT followed by the segments\n"
    "  --segment-offsets  with --init: offsets count from each segment's first byte\n"
    "  --random-access the random access points of the mfra at the end of each FILE,\n"
    "                  read on their own (through the mfro) without the moofs\n"
    "  --version       print the tool's and the library's version\n"
    "  -h, --help      show this help\n"
    "\n"
    "An option's value may follow it or an '=': --jobs 4, --jobs=4.\n"
    "\n"
    "Exit status: 0 when every FILE parsed, 1 when any failed, 2 for a usage error,\n"
    "3 when the output could not be written (a closed pipe, a full disk).\n";

// The error string that ParseArguments fills has a meaning only with kUsageError, and main prints
// it only then.
enum class Command { kRun, kHelp, kVersion, kUsageError };

// Options may come before, between or after the files; "--" ends them. An
// option that takes a value has it in the next argument or after '='
// ("--jobs 4", "--jobs=4").
Command ParseArguments(int argc, char** argv, Options& options, std::string& error) {
    // Pairs an option's spelling with a pointer to the bool member it sets, so one loop can set a
    // member of whichever Options object was passed in.
    struct Flag {
        const char* name;
        bool Options::*member;
    };
    // Both the test for a known name and the loop that sets the member read this table, so a new
    // plain switch needs only a row here and a bool in Options. Two spellings may share a member,
    // as -r and --recursive do.
    static const Flag kFlags[] = {
        {"--json", &Options::json},
        {"--jsonl", &Options::jsonl},
        {"--frames", &Options::frames},
        {"--frame-map", &Options::frameMap},
        {"--whole-media", &Options::wholeMedia},
        {"--dependencies", &Options::dependencies},
        {"--audio-runs", &Options::audioRuns},
        {"--user-data", &Options::userData},
        {"--samples", &Options::samples},
        {"--extensions", &Options::extensions},
        {"--async", &Options::async},
        {"--summary", &Options::summary},
        {"-r", &Options::recursive},
        {"--io", &Options::ioTrace},
        {"--recursive", &Options::recursive},
        {"--segment-offsets", &Options::segmentOffsets},
        {"--random-access", &Options::randomAccess},
    };
    bool optionsEnded = false;
    Command command = Command::kRun;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" and an empty argument are shorter than two characters and count as files.
        // After "--" everything does: "-- --json" names a file called "--json".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only arguments that begin with "--" are split, and at the first '=', so
        // "--report=a=b.html" gives the value "a=b.html". "-r=x" stays whole and is refused as
        // unknown. Without an '=', equals is npos and name is the whole argument.
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        if (name == "--jobs" || name == "--report" || name == "--timeout" || name == "--max-memory" ||
            name == "--init") {
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, so "--report --json" writes
                // to a file named "--json" and does not turn JSON on. The increment keeps the loop
                // from reading the value again as an argument of its own.
                value = argv[++i];
            } else {
                error = "option '" + name + "' needs a value";
                return Command::kUsageError;
            }
            if (name == "--init") {
                // An empty init means "not given" in the checks at the end, so an empty value is
                // refused here; otherwise "--init=" would be dropped without a word.
                if (value.empty()) {
                    error = "option '--init' needs a file name";
                    return Command::kUsageError;
                }
                options.init = value;
                continue;
            }
            if (name == "--report") {
                // As with init, an empty report stands for no report, so it cannot be accepted as
                // a name.
                if (value.empty()) {
                    error = "option '--report' needs a file name";
                    return Command::kUsageError;
                }
                options.report = value;
                continue;
            }
            char* end = nullptr;
            // The strtoul family sets errno on overflow but does not clear it on success, so a
            // value left by an earlier call would make a good number look bad.
            errno = 0;
            if (name == "--max-memory") {
                const unsigned long long amount = std::strtoull(value.c_str(), &end, 10);
                unsigned shift = 20;  // MiB without a suffix
                // The suffix counts only when it is the last character. "2G" moves end past the G
                // and gives 2 << 30 = 2147483648 bytes; "64" keeps the MiB shift and gives
                // 67108864. In "64MB" a B follows the M, so end stays where it is and the leftover
                // text makes the value an error.
                if (end && *end && !end[1]) {
                    switch (*end) {
                        case 'K':
                        case 'k':
                            shift = 10;
                            ++end;
                            break;
                        case 'M':
                        case 'm':
                            shift = 20;
                            ++end;
                            break;
                        case 'G':
                        case 'g':
                            shift = 30;
                            ++end;
                            break;
                        default: break;
                    }
                }
                const uint64_t bytes = amount < (uint64_t{1} << 44) ? amount << shift : 0;
                // The limits apply to bytes, after the suffix: "16384K" is exactly 16 MiB and
                // passes, while "512K" is too small.
                if (value.empty() || *end || errno || value[0] == '-' || bytes < (uint64_t{16} << 20) ||
                    bytes > (uint64_t{1} << 50)) {
                    error = "--max-memory needs a size from 16 MiB to 1 PiB (MiB, or with K, M or G), not '" +
                            Printable(value) + "'";
                    return Command::kUsageError;
                }
                options.maxMemory = bytes;
                continue;
            }
            if (name == "--timeout") {
                const unsigned long seconds = std::strtoul(value.c_str(), &end, 10);
                // The empty test is needed because strtoul reads nothing from "" and leaves end at
                // the terminator, which looks like a complete number. The minus test is needed
                // because strtoul accepts "-5" and returns it negated as an unsigned value.
                if (value.empty() || *end || errno || seconds == 0 || seconds > 3600 || value[0] == '-') {
                    error = "--timeout needs a number of seconds from 1 to 3600, not '" + Printable(value) + "'";
                    return Command::kUsageError;
                }
                options.timeoutSeconds = static_cast<unsigned>(seconds);
                continue;
            }
            // --jobs is the one name left of the five, so it needs no test; another option with a
            // value needs its own branch above this line.
            const unsigned long jobs = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || jobs == 0 || jobs > 1024 || value[0] == '-') {
                error = "--jobs needs a number from 1 to 1024, not '" + Printable(value) + "'";
                return Command::kUsageError;
            }
            options.jobs = static_cast<unsigned>(jobs);
            continue;
        }
        // The name without its '=' part is looked up first, so that "--json=1" is told it takes no
        // value, while "--foo=1" is reported as unknown.
        bool known = false;
        for (const Flag& flag : kFlags) known = known || name == flag.name;
        known = known || name == "-h" || name == "--help" || name == "--version";
        if (known && equals != std::string::npos) {
            error = "option '" + name + "' takes no value";
            return Command::kUsageError;
        }
        if (!known) {
            error = "unknown option '" + Printable(arg) + "'";
            return Command::kUsageError;
        }
        // Help returns at once and later arguments are not looked at, but an error before it wins:
        // "--help --foo" prints the help, "--foo --help" is a usage error.
        if (arg == "-h" || arg == "--help") return Command::kHelp;
        if (arg == "--version") {
            // Unlike help, the version waits for the rest of the arguments, so "--version --foo"
            // is still an error and "--version --help" prints the help.
            command = Command::kVersion;
            continue;
        }
        for (const Flag& flag : kFlags)
            if (arg == flag.name) options.*flag.member = true;
    }
    // Returning before the checks below lets --version work without a FILE.
    if (command == Command::kVersion) return command;
    // These checks concern combinations, so they run only after the whole command line is read;
    // options may come in any order.
    if (options.json && options.jsonl) {
        error = "--json and --jsonl exclude each other";
        return Command::kUsageError;
    }
    if (options.files.empty()) {
        error = "no FILE given";
        return Command::kUsageError;
    }
    // -r is refused even with a single FILE, because a directory can stand for many movies.
    if (!options.report.empty() && (options.files.size() != 1 || options.recursive)) {
        error = "--report takes exactly one FILE";
        return Command::kUsageError;
    }
    if (!options.init.empty() && (options.recursive || !options.report.empty() || options.async)) {
        error = "--init takes segment files, without -r, --report or --async";
        return Command::kUsageError;
    }
    if (options.segmentOffsets && options.init.empty()) {
        error = "--segment-offsets needs --init";
        return Command::kUsageError;
    }
    return Command::kRun;
}

// Writes all of text to stdout; false on a write error.
bool WriteStdout(const std::string& text) {
    // An OutputError from writing or flushing becomes false here, so main can choose the exit
    // status and no exception leaves it.
    try {
        Sink out(STDOUT_FILENO);
        out.Write(text);
        out.Flush();
        return true;
    } catch (const OutputError&) {
        return false;
    }
}

}  // namespace
}  // namespace info

int main(int argc, char** argv) {
    // A closed pipe is a write error (EPIPE) that ends the run with its own
    // status, not a signal that kills it mid-line.
    std::signal(SIGPIPE, SIG_IGN);
    // With stdout closed, the next file the run opens would become
    // descriptor 1 and receive the output: refuse to run instead.
    const bool stdoutOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    if (!stdoutOpen) {
        // open returns the lowest free descriptor, and this one is left open until the process
        // exits.
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);  // holds descriptor 1
        (void)null;
        std::fputs("moovex-info: standard output is closed\n", stderr);
        return info::kExitOutputError;
    }

    info::Options options;
    // The default memory bound of a batch: 1 GiB, or half the physical
    // memory where that is less.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot give, and the default then stays. With 262144 pages
    // of 4096 bytes, 1 GiB in all, the bound becomes 512 MiB. This comes before ParseArguments so
    // that --max-memory replaces the result and is not itself cut to half the memory.
    if (pages > 0 && pageSize > 0)
        options.maxMemory = std::min(options.maxMemory, static_cast<uint64_t>(pages) * pageSize / 2);
    std::string error;
    switch (info::ParseArguments(argc, argv, options, error)) {
        case info::Command::kHelp: return info::WriteStdout(info::kUsage) ? 0 : info::kExitOutputError;
        case info::Command::kVersion:
            return info::WriteStdout(std::string("moovex-info ") + MOOVEX_VERSION_STRING + " (libmoovex " +
                                     QT::GetLibraryVersion() + ")\n")
                       ? 0
                       : info::kExitOutputError;
        case info::Command::kUsageError:
            // One line: what was wrong, and where to read more.
            std::fprintf(stderr, "moovex-info: %s (try 'moovex-info --help')\n", error.c_str());
            return info::kExitUsage;
        case info::Command::kRun: break;
    }
    return info::RunBatch(options);
}
