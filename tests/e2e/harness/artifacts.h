// What a failing test keeps for looking at afterwards (the picture of a
// look, the program's stderr, a recording), in a folder of the running
// test's own under the one TARVICK_E2E_ARTIFACTS names: the build's, set for
// every test binary by its CMake declaration. Without it nothing is kept.
#pragma once

#include "harness/screen_analysis.h"

#include <filesystem>
#include <string>

namespace tarvick::e2e {

// gtest's name of the running test, fit for a folder name; "harness"
// outside a test.
std::string CurrentTestLabel();

// The running test's folder, made at first use: the test's label and this
// process's id, so that runs of one test stay apart. Empty without
// TARVICK_E2E_ARTIFACTS.
std::filesystem::path ArtifactFolder();

// Each keeps something in that folder as `name` (a picture as `name`.png)
// and returns the path, for the failure's message; "" when nothing is kept.
std::string KeepPicture(const std::string& name, const RgbImage& image);
std::string KeepText(const std::string& name, const std::string& text);
std::string KeepFile(const std::string& name, const std::filesystem::path& file);

// Where a look's picture went, as a message's last words: " (picture: ...)",
// or "" when nothing was kept.
std::string PictureNote(const std::string& kept);

// Keeps `file` as `name` when it goes, if the running test has failed by
// then or is unwinding from a throw: for what a program writes until it
// ends (its stderr, a server's log), kept whole.
class KeepOnFailure {
public:
    KeepOnFailure(std::string name, std::filesystem::path file);
    ~KeepOnFailure();
    KeepOnFailure(const KeepOnFailure&) = delete;
    KeepOnFailure& operator=(const KeepOnFailure&) = delete;

    // Where the file will be kept, for a failure's message; "" without a
    // folder.
    std::string Where() const;

private:
    std::string name_;
    std::filesystem::path file_;
};

// The looks of one screen that a test judges: the snapshots of the first
// few that show a fault are kept, with the background they are read
// against, and the program's stderr if the test fails; each such look's
// reading says where (in its Describe).
class LookKeeper {
public:
    explicit LookKeeper(std::filesystem::path programStderr);

    // Keeps `shot` if `reading` is a fault.
    void KeepIfFault(ScreenReading& reading, const RgbImage& shot, const RgbImage& background);
    // Keeps `shot` as `name` whatever it shows, noted in `reading` if given;
    // returns where, or "".
    std::string Keep(const std::string& name, const RgbImage& shot, const RgbImage& background,
        ScreenReading* reading = nullptr);

private:
    KeepOnFailure programStderr_;
    bool backgroundKept_ = false;
    int faultsKept_ = 0;
};

} // namespace tarvick::e2e
