// What the packaging tests share: running a tool, listing an installed tree,
// reading a desktop entry and a PNG header, and running the installed
// program the way its desktop entry starts it.
#pragma once

#include "harness/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvick::packaging {

using namespace std::chrono_literals;
using e2e::EnvChanges;
using e2e::milliseconds;
namespace fs = std::filesystem;

inline const fs::path SourceDir { TARVICK_SOURCE_DIR };
inline const fs::path BuildDir { TARVICK_BUILD_DIR };

struct RunResult {
    e2e::ExitStatus status;
    std::string out;
    std::string err;
    std::string Describe() const;
};

// Runs `argv` to its end, at most `timeout`, its output kept.
RunResult RunTool(const std::vector<std::string>& argv, milliseconds timeout = 60s,
    const EnvChanges& env = {}, const fs::path& cwd = {});
testing::AssertionResult Succeeded(const RunResult& result);

// Every file and link under `root`, relative to it, '/'-separated.
std::set<std::string> FilesUnder(const fs::path& root);

// The name software centres know it by, and its desktop entry and AppStream
// metainfo by.
inline const std::string AppId = "io.github.tarvick.tarvick";

// What an install puts under its prefix, each path behind `prefix` ("" or
// "usr/").
std::set<std::string> ExpectedLayout(const std::string& prefix);

// The [Desktop Entry] group: raw values by key.
using DesktopEntry = std::map<std::string, std::string>;
DesktopEntry ReadDesktopEntry(const fs::path& file);
// A string value with its escapes (\s \n \t \r \\) resolved.
std::string Unescaped(const std::string& value);
// The command line of an Exec value, split and unquoted.
std::vector<std::string> ExecArguments(const std::string& value);

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
// Width and height from a PNG file's header; throws unless it is one.
Size PngSize(const fs::path& file);

// `path` as found under `root`, which stands for / (an empty root is /).
fs::path Under(const fs::path& root, const fs::path& path);

// The entry's program, run in the entry's folder (both moved under `root`),
// on a private X server and sound server: the insect shows on the screen,
// nothing is written on stderr, it is still running after 1 s, and SIGTERM
// ends it with status 0.
testing::AssertionResult FliesAsItsDesktopEntryStartsIt(const fs::path& entryFile, const fs::path& root);

} // namespace tarvick::packaging
