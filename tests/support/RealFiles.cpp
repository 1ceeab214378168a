// SPDX-License-Identifier: Apache-2.0
#include "RealFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MOOVEX_REAL_FILES_DIR
// The fallback applies only when the build does not define the macro. RealFilesDir creates just
// the last component of this path, so its parent must already exist.
#define MOOVEX_REAL_FILES_DIR "/tmp/moovex-real-files"
#endif

namespace fixture {

namespace {

// stat comes first because a directory can also pass access with X_OK, where the bit means search
// permission. S_ISREG keeps a directory named like a tool from counting as one.
bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Looks a command up as execvp in RunCapture will: a name with a slash is a path and skips PATH,
// any other name is tried in each directory in turn.
bool FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return IsExecutableFile(name);
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        // With "/usr/bin:/bin", the first pass finds the colon at 8 and tries "/usr/bin", then
        // start becomes 9. The second pass finds no colon, tries "/bin" and returns false if that
        // fails too.
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH component, as in "a::b" or after a trailing colon, means the current
        // directory.
        if (IsExecutableFile((dir.empty() ? std::string(".") : dir) + "/" + name)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// A descriptor of -1 marks a pipe that was not opened, so callers must initialise their arrays to
// -1 before the first pipe call.
void CloseBoth(int fds[2]) {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
}

// Reads both pipes until each reaches end of file, so that neither child
// stream can fill up and stall the child.
void DrainPipes(int outFd, int errFd, std::string& out, std::string& err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int remaining = 2;
    char buf[65536];
    while (remaining > 0) {
        // The timeout of -1 waits until a stream has data or is closed. A signal only restarts the
        // wait; another failure ends the loop and keeps what was read so far.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll skips entries with a negative descriptor and sets their revents to 0. Testing
            // for any event, not just POLLIN, matters because a closed pipe may report only
            // POLLHUP, and the read below is what sees the end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file or a real read error retires this stream by setting its descriptor
                // to -1; the caller still owns and closes the descriptor itself. An interrupted
                // read changes nothing and is tried again after the next poll.
                fds[i].fd = -1;
                --remaining;
            }
        }
    }
}

// An empty file counts as absent, so MakeCached makes it again and also treats empty tool output
// as a failure.
bool FileIsThere(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// "name-<hash of the recipe>.ext": a changed recipe makes a new file rather
// than reusing a stale one. The extension stays last, for ffmpeg.
std::string CacheName(const std::string& name, const std::vector<std::string>& ffmpegArgs) {
    std::string recipe;
    // The NUL after each argument keeps the boundaries in the hash: {"ab", "c"} and {"a", "bc"}
    // give different recipes. Only the caller's arguments are hashed, so changing the fixed
    // options that MakeRealFile or MakeGstFile adds leaves existing cached files in use.
    for (const std::string& arg : ffmpegArgs) recipe += arg + '\0';
    char hash[24];
    // A dash, 16 hex digits and the terminator take 18 of the 24 bytes. "clip.mp4" becomes
    // "clip-", the 16 digits, then ".mp4".
    std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>()(recipe));
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + hash;
    return name.substr(0, dot) + hash + name.substr(dot);
}

}  // namespace

// Each name is searched for once per process and the answer kept, so a tool installed or a PATH
// changed later is not noticed. The lock covers the search as well as the map.
bool HaveTool(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(name);
    if (it == known.end()) it = known.emplace(name, FindOnPath(name)).first;
    return it->second;
}

// Runs a program without a shell, so arguments need no quoting, and returns its standard output.
// The status stays -1 when the program could not be started or was ended by a signal; otherwise it
// is the exit code.
std::string RunCapture(const std::vector<std::string>& argv, int* status, std::string* errOut) {
    if (status) *status = -1;
    if (argv.empty()) return std::string();

    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call, and execvp does not
    // modify them. The array is complete before fork, so the child need not build it.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A close-on-exec pipe tells the parent whether exec itself failed.
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    // The calls stop at the first failure, and pipes not reached still hold -1, which CloseBoth
    // skips.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(execPipe);
        return std::string();
    }
    pid_t pid = fork();
    if (pid < 0) {
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(execPipe);
        return std::string();
    }
    if (pid == 0) {
        // With standard input at /dev/null, a tool that reads it gets end of file instead of
        // waiting on the terminal of the test run.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        close(execPipe[0]);
        execvp(args[0], args.data());
        // Reached only when execvp fails. The errno goes to the parent through the pipe, and _exit
        // leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        int e = errno;
        ssize_t ignored = write(execPipe[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    // The parent must drop its write ends before reading. While it held them, DrainPipes would
    // never see end of file, and the read of execPipe would block after a successful exec.
    close(outPipe[1]);
    close(errPipe[1]);
    close(execPipe[1]);

    std::string out, err;
    DrainPipes(outPipe[0], errPipe[0], out, err);
    close(outPipe[0]);
    close(errPipe[0]);

    int execErrno = 0;
    // A successful exec closes the write end, so read returns 0. A failed one delivers a whole
    // int.
    bool execFailed = read(execPipe[0], &execErrno, sizeof execErrno) == static_cast<ssize_t>(sizeof execErrno);
    close(execPipe[0]);

    int wstatus = 0;
    // The child is reaped even when exec failed, so no zombie remains.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    // The child's own 127 after a failed exec is not reported, so a status of 127 comes from the
    // program itself.
    if (status && !execFailed && WIFEXITED(wstatus)) *status = WEXITSTATUS(wstatus);
    if (errOut) *errOut = execFailed ? argv[0] + ": cannot run: " + std::to_string(execErrno) : err;
    return out;
}

std::string RealFilesDir() {
    const std::string dir = MOOVEX_REAL_FILES_DIR;
    // An existing directory is the normal case, including one just made by a test running in
    // parallel.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + dir);
    }
    return dir;
}

namespace {

// Makes a cached file with inWriter's argument vector for a temporary path:
// written under a temporary name ending in the same extension (ffmpeg picks
// the container from it), then renamed, so that tests running in parallel
// never see half a file.
std::string MakeCached(const std::string& name, const std::string& tool, const std::vector<std::string>& recipe,
                       const std::function<std::vector<std::string>(const std::string&)>& inWriter) {
    const std::string dir = RealFilesDir();
    const std::string path = dir + "/" + CacheName(name, recipe);
    // A file found here is returned without running the tool, so a recipe costs one run for as
    // long as its file stays in the directory.
    if (FileIsThere(path)) return path;

    // The process id keeps parallel test processes from writing the same temporary file. It lies
    // in the same directory as the final path, so the rename stays within one file system and
    // replaces the target in one step.
    const std::string temp = dir + "/tmp-" + std::to_string(getpid()) + "-" + CacheName(name, recipe);
    int status = -1;
    std::string err;
    RunCapture(inWriter(temp), &status, &err);
    // An exit code of 0 is not enough: the output must also exist and hold data. The partial file
    // is removed before the throw.
    if (status != 0 || !FileIsThere(temp)) {
        std::remove(temp.c_str());
        throw std::runtime_error(tool + " failed to make " + name + " (status " + std::to_string(status) + "): " + err);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot rename " + temp);
    }
    return path;
}

}  // namespace

std::string MakeRealFile(const std::string& name, const std::vector<std::string>& ffmpegArgs) {
    return MakeCached(name, "ffmpeg", ffmpegArgs, [&](const std::string& temp) {
        // -y lets ffmpeg overwrite a temporary file left by an earlier run with the same process
        // id. The output path goes last because ffmpeg applies options to the file named after
        // them.
        std::vector<std::string> argv = {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin"};
        argv.insert(argv.end(), ffmpegArgs.begin(), ffmpegArgs.end());
        argv.push_back(temp);
        return argv;
    });
}

bool HaveGstElements(const std::vector<std::string>& elements) {
    if (!HaveTool("gst-launch-1.0") || !HaveTool("gst-inspect-1.0")) return false;
    static std::mutex mutex;
    static std::map<std::string, bool> known;
    for (const std::string& element : elements) {
        // The lock is held while gst-inspect runs, so each element is inspected once per process.
        // An inspection that cannot run leaves -1 and counts as a missing element.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = known.find(element);
        if (it == known.end()) {
            int status = -1;
            RunCapture({"gst-inspect-1.0", "--exists", element}, &status);
            it = known.emplace(element, status == 0).first;
        }
        if (!it->second) return false;
    }
    return true;
}

std::string MakeGstFile(const std::string& name, const std::vector<std::string>& pipeline) {
    return MakeCached(name, "gst-launch-1.0", pipeline, [&](const std::string& temp) {
        std::vector<std::string> argv = {"gst-launch-1.0", "-q"};
        argv.insert(argv.end(), pipeline.begin(), pipeline.end());
        // The sink is appended here, so the caller's pipeline must end in an element that can feed
        // a filesink, such as a muxer.
        argv.insert(argv.end(), {"!", "filesink", "location=" + temp});
        return argv;
    });
}

#ifdef MOOVEX_LQT_WRITER_PATH
bool HaveLqtWriter() { return HaveTool(MOOVEX_LQT_WRITER_PATH); }
#else
bool HaveLqtWriter() { return false; }
#endif

std::string MakeLqtFile(const std::string& name, const std::vector<std::string>& writerArgs) {
#ifdef MOOVEX_LQT_WRITER_PATH
    return MakeCached(name, "lqt-write", writerArgs, [&](const std::string& temp) {
        // The writer takes the output path first and its arguments after it, the reverse of the
        // ffmpeg order.
        std::vector<std::string> argv = {MOOVEX_LQT_WRITER_PATH, temp};
        argv.insert(argv.end(), writerArgs.begin(), writerArgs.end());
        return argv;
    });
#else
    throw std::runtime_error("no libquicktime writer to make " + name);
#endif
}

ToolJson RunMoovexInfoJson(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {MOOVEX_INFO_PATH, "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolJson r;
    // A nonzero status is not an error here: as long as the output parses, the caller gets the
    // JSON together with the status and stderr and can test failing runs. Only unparsable output
    // throws.
    std::string out = RunCapture(argv, &r.status, &r.err);
    try {
        r.json = Json::Parse(out);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("moovex-info printed no JSON (") + e.what() + "), status " +
                                 std::to_string(r.status) + ", stderr: " + r.err);
    }
    return r;
}

Json MoovexInfoJson(const std::vector<std::string>& args) { return RunMoovexInfoJson(args).json; }

Json FfprobeJson(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "json"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    std::string err;
    std::string out = RunCapture(argv, &status, &err);
    // Unlike RunMoovexInfoJson, a nonzero status throws, even if some JSON was printed.
    if (status != 0) throw std::runtime_error("ffprobe failed (status " + std::to_string(status) + "): " + err);
    return Json::Parse(out);
}

// Deletes the profile directory first, so each browser run starts without state from the one
// before. The caller appends the action and the page address.
std::vector<std::string> ChromiumArgs(const std::string& profile) {
    RunCapture({"rm", "-rf", profile}, nullptr);
    std::vector<std::string> args = {"chromium",
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-quic",
                                     "--user-data-dir=" + profile};
    // Chromium refuses to run as root with its sandbox on, as is common in containers.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

std::string ArtifactsDir() {
    // With the default directory this resolves to /tmp/artifacts/report, beside the cached files
    // rather than among them.
    const std::string dir = std::string(MOOVEX_REAL_FILES_DIR) + "/../artifacts/report";
    RunCapture({"mkdir", "-p", dir}, nullptr);
    return dir;
}

namespace {

// Run in the page after its own script; it writes what it found into the
// body's data-layout attribute, which --dump-dom shows.
const char kLayoutCheck[] = R"(<script>(function(){
var bad=[];function add(m){if(bad.length<12)bad.push(m);}
function name(e){return e.tagName.toLowerCase()+(e.getAttribute('class')?'.'+e.getAttribute('class'):'');}
var W=document.documentElement.clientWidth;
if(document.documentElement.scrollWidth>W)add('the page scrolls sideways: '+document.documentElement.scrollWidth+' > '+W);
var all=document.body.getElementsByTagName('*');
for(var i=0;i<all.length;i++){var r=all[i].getBoundingClientRect();if(r.width>0&&r.right>W+0.5)add(name(all[i])+' reaches '+Math.round(r.right)+' of '+W);}
function inside(r,p){return r.left>=p.left-1&&r.right<=p.right+1&&r.top>=p.top-1&&r.bottom<=p.bottom+1;}
function meet(a,b){return a.left<b.right&&b.left<a.right&&a.top<b.bottom&&b.top<a.bottom;}
var svgs=document.getElementsByTagName('svg');
for(var s=0;s<svgs.length;s++){var svg=svgs[s],box=svg.getBoundingClientRect(),plot=svg.querySelector('.plot');
 var marks=svg.querySelectorAll('.frame,.key-band,.rate,.run,.edit,.chunk,.moov'),cls=svg.getAttribute('class');
 if(plot){var p=plot.getBoundingClientRect();
  for(var m=0;m<marks.length;m++)if(!inside(marks[m].getBoundingClientRect(),p))add(name(marks[m])+' outside the plot of svg.'+cls);}
 var span=function(sel,lo,hi){var e=svg.querySelectorAll(sel),r=null;for(var i=0;i<e.length;i++){var b=e[i].getBoundingClientRect();
  r=r?[Math.min(r[0],b[lo]),Math.max(r[1],b[hi])]:[b[lo],b[hi]];}return r;};
 var xs=span('.tick','left','right'),ys=span('.grid','top','bottom');
 for(var m=0;m<marks.length;m++){var b=marks[m].getBoundingClientRect();
  if(xs&&(b.left<xs[0]-1||b.right>xs[1]+1))add(name(marks[m])+' beyond the ticks of the x axis of svg.'+cls);
  if(ys&&(b.top<ys[0]-1||b.bottom>ys[1]+1))add(name(marks[m])+' beyond the ticks of the y axis of svg.'+cls);}
 var texts=svg.getElementsByTagName('text');
 for(var t=0;t<texts.length;t++)if(!inside(texts[t].getBoundingClientRect(),box))add('text "'+texts[t].textContent+'" outside svg.'+svg.getAttribute('class'));
 var labels=svg.querySelectorAll('.label'),ticks=svg.querySelectorAll('.tick-label');
 for(var a=0;a<labels.length;a++)for(var b=0;b<ticks.length;b++)if(meet(labels[a].getBoundingClientRect(),ticks[b].getBoundingClientRect()))add('axis title "'+labels[a].textContent+'" meets tick "'+ticks[b].textContent+'"');}
document.body.setAttribute('data-layout',bad.length?bad.join(' | '):'ok');})();</script>)";

// A file that cannot be opened yields an empty string, which ReportLayoutProblems then reports as
// a page without </body>.
std::string SlurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Returns an empty string when the layout is fine, otherwise the problems as text. Chromium runs
// twice: once on a copy with the check script added, to read its verdict from the dumped DOM, and
// once on the untouched page for the screenshot. inName names the profile, the copy and the image,
// so concurrent calls need different names.
std::string ReportLayoutProblems(const std::string& inHtmlPath, const std::string& inName) {
    const std::string dir = ArtifactsDir();
    const std::string checked = dir + "/" + inName + "-checked.html";
    {
        std::string page = SlurpFile(inHtmlPath);
        // The last </body> is used, and the script goes just before it, so the page's elements and
        // its own scripts precede the check.
        const size_t end = page.rfind("</body>");
        if (end == std::string::npos) return "the page has no </body>";
        page.insert(end, kLayoutCheck);
        // The stream closes at the end of this block, which flushes the copy to disk before
        // Chromium opens it.
        std::ofstream out(checked, std::ios::binary | std::ios::trunc);
        out << page;
    }
    std::vector<std::string> dump = ChromiumArgs(dir + "/profile-" + inName);
    dump.insert(dump.end(), {"--window-size=1000,2400", "--dump-dom", "file://" + checked});
    int status = -1;
    std::string err;
    const std::string dom = RunCapture(dump, &status, &err);
    if (status != 0) return "chromium failed: " + err;
    // The dump also contains the injected script, but there the name is followed by a single
    // quote, so this pattern matches only the attribute it set.
    const size_t at = dom.find("data-layout=\"");
    if (at == std::string::npos) return "the check did not run";
    // 13 is the length of the pattern up to and including its opening quote. Quotes inside a
    // message are written as &quot; in the dump, so the next plain quote ends the value.
    const size_t from = at + 13;
    const std::string found = dom.substr(from, dom.find('"', from) - from);

    std::vector<std::string> shot = ChromiumArgs(dir + "/profile-" + inName);
    const std::string png = dir + "/" + inName + ".png";
    // Removing the old image keeps a failed run from leaving an outdated screenshot behind.
    std::remove(png.c_str());
    shot.insert(shot.end(), {"--window-size=1000,2400", "--screenshot=" + png, "file://" + inHtmlPath});
    RunCapture(shot, &status, &err);
    // The null status pointer leaves status holding the screenshot's result for the test below.
    // The image is kept; the earlier returns skip this cleanup and leave the checked page in
    // place.
    RunCapture({"rm", "-rf", dir + "/profile-" + inName, checked}, nullptr);
    if (status != 0) return "chromium could not take the screenshot: " + err;
    return found == "ok" ? std::string() : found;
}

// Groups the packets by stream index, keeping within each stream the order in which ffprobe
// printed them.
std::map<int64_t, std::vector<ProbePacket>> ProbePackets(const std::string& inPath, bool inIgnoreEditList) {
    std::vector<std::string> args;
    // The option applies to the input, so it must come before the path, which is added last.
    if (inIgnoreEditList) args = {"-ignore_editlist", "1"};
    args.insert(args.end(), {"-show_entries", "packet=stream_index,pos,size,dts,pts,flags", inPath});
    const Json probe = FfprobeJson(args);
    std::map<int64_t, std::vector<ProbePacket>> out;
    for (const Json& p : probe["packets"].Items()) {
        ProbePacket packet;
        // ffprobe prints pos and size as JSON strings but the timestamps as numbers, hence the two
        // ways of reading. A packet lacking one of these fields makes the accessor throw.
        packet.pos = std::stoull(p["pos"].AsString());
        packet.size = std::stoull(p["size"].AsString());
        packet.dts = p["dts"].AsInt();
        packet.pts = p["pts"].AsInt();
        const std::string flags = p["flags"].AsString();
        // The flags are letters with underscores for those unset: "K__" is a key packet to be
        // shown, "_D_" a non-key packet that is decoded but discarded.
        packet.key = flags.find('K') != std::string::npos;
        packet.discard = flags.find('D') != std::string::npos;
        out[p["stream_index"].AsInt()].push_back(packet);
    }
    return out;
}

}  // namespace fixture
