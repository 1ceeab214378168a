// SPDX-License-Identifier: Apache-2.0
// The examples of the documentation, run as written. In README.md,
// docs/moovex-info.md and docs/c-api.md an indented block whose first line
// begins with "$ " is a session: each "$ " line is a command, run with
// /bin/sh from a directory that looks like the top of the source tree
// (samples/, build/ and the C example as host.c), with the built tools on
// the PATH; the lines after it, up to the next command, are what it prints
// (stdout and stderr). A last line "..." stands for whatever follows.
#include "RealFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace fixture;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Command {
    std::string line;
    std::vector<std::string> output;
};

// The sessions of a Markdown text, each a list of commands.
std::vector<std::vector<Command>> Sessions(const std::string& markdown) {
    std::vector<std::vector<Command>> sessions;
    std::istringstream in(markdown);
    bool inSession = false, fenced = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) fenced = !fenced;
        const bool indented = !fenced && line.rfind("    ", 0) == 0;
        if (!indented) {
            if (!line.empty()) inSession = false;
            else if (inSession) sessions.back().back().output.emplace_back();
            continue;
        }
        const std::string text = line.substr(4);
        if (text.rfind("$ ", 0) == 0) {
            if (!inSession) sessions.emplace_back();
            inSession = true;
            sessions.back().push_back({text.substr(2), {}});
        } else if (inSession) {
            sessions.back().back().output.push_back(text);
        }
    }
    // A blank line inside a session's output belongs to it only when more
    // output follows; trailing ones are the gap to the next block.
    for (auto& session : sessions)
        for (Command& c : session)
            while (!c.output.empty() && c.output.back().empty()) c.output.pop_back();
    return sessions;
}

// The first fenced ```c block.
std::string CExample(const std::string& markdown) {
    const size_t start = markdown.find("```c\n");
    if (start == std::string::npos) return {};
    const size_t end = markdown.find("```\n", start + 5);
    return markdown.substr(start + 5, end - start - 5);
}

class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/moovex-docs-XXXXXX";
        if (mkdtemp(name)) mPath = name;
        const std::string build = std::string(MOOVEX_REAL_FILES_DIR) + "/..";
        RunCapture({"ln", "-s", build, mPath + "/build"}, nullptr);
        RunCapture({"ln", "-s", std::string(MOOVEX_SOURCE_DIR) + "/samples", mPath + "/samples"}, nullptr);
    }
    ~Workspace() { RunCapture({"rm", "-rf", mPath}, nullptr); }
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

void RunSessions(const std::string& document, const Workspace& work) {
    const std::string markdown = ReadText(std::string(MOOVEX_SOURCE_DIR) + "/" + document);
    ASSERT_FALSE(markdown.empty()) << document;
    std::ofstream(work.Path() + "/host.c") << CExample(ReadText(std::string(MOOVEX_SOURCE_DIR) + "/docs/c-api.md"));
    const std::string path = work.Path() + "/build:" + work.Path() + "/build/tests:/usr/bin:/bin";
    for (const auto& session : Sessions(markdown)) {
        for (const Command& c : session) {
            SCOPED_TRACE(document + ": $ " + c.line);
            if (c.line.find("jq ") != std::string::npos && !HaveTool("jq")) continue;
            // A sanitized library links only into a sanitized program.
            if (c.line.rfind("cc ", 0) == 0 && (!HaveTool("cc") || kSanitized)) break;
            const std::string program = c.line.substr(0, c.line.find(' '));
            if (program.find('/') != std::string::npos && program.rfind("./", 0) != 0 &&
                access((work.Path() + "/" + program).c_str(), X_OK) != 0)
                break;  // a program this build does not make
            int status = -1;
            const std::string out =
                RunCapture({"/bin/sh", "-c", "cd \"$0\" && PATH=\"$1\" && export PATH && { " + c.line + "; } 2>&1",
                            work.Path(), path},
                           &status);
            std::vector<std::string> lines;
            std::istringstream in(out);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            std::vector<std::string> expected = c.output;
            if (!expected.empty() && expected.back() == "...") {
                expected.pop_back();
                if (lines.size() > expected.size()) lines.resize(expected.size());
            }
            EXPECT_EQ(lines, expected);
        }
    }
}

}  // namespace

TEST(Docs, SessionsFindCommandsAndTheirOutput) {
    const auto sessions = Sessions("text\n\n    $ a --x\n    one\n\n    two\n\n    $ b\n\nmore\n\n    not a session\n");
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(sessions[0].size(), 2u);
    EXPECT_EQ(sessions[0][0].line, "a --x");
    EXPECT_EQ(sessions[0][0].output, (std::vector<std::string>{"one", "", "two"}));
    EXPECT_TRUE(sessions[0][1].output.empty());
}

TEST(Docs, ExamplesPrintWhatTheDocumentationSays) {
    const Workspace work;
    for (const char* document : {"docs/moovex-info.md", "docs/c-api.md", "README.md"}) RunSessions(document, work);
}
