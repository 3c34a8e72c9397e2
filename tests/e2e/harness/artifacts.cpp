/*
 * Puts pictures, texts and files from a test run into one folder per test and process. Each Keep
 * function asks ArtifactFolder for that folder, which creates it on demand, and returns an empty
 * string if there is none. KeepOnFailure puts its copy off until its destructor, when the test's
 * outcome is known. LookKeeper combines the two: pictures are written at once, the program's
 * stderr when the keeper goes.
 */
#include "harness/artifacts.h"

#include "harness/picture_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tarvick::e2e {

namespace fs = std::filesystem;

namespace {

// Only works out the path and leaves the disk alone, so Where() can name a folder that may never
// be made. Label Aim.Hits in process 4321 gives Aim.Hits-4321.
fs::path FolderFor(const std::string& label)
{
    const char* dir = std::getenv("TARVICK_E2E_ARTIFACTS");
    if (!dir || !*dir)
        return {};
    return fs::path(dir) / (label + "-" + std::to_string(getpid()));
}

fs::path Made(const fs::path& folder)
{
    if (!folder.empty())
        fs::create_directories(folder);
    return folder;
}

} // namespace

std::string CurrentTestLabel()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string label = test ? std::string(test->test_suite_name()) + "." + test->name() : "harness";
    // Parameterised tests have slashes in their names, which would nest folders: Sizes/Aim.Hits/0
    // becomes Sizes_Aim.Hits_0.
    std::replace(label.begin(), label.end(), '/', '_');
    return label;
}

fs::path ArtifactFolder()
{
    return Made(FolderFor(CurrentTestLabel()));
}

std::string KeepPicture(const std::string& name, const RgbImage& image)
{
    fs::path folder = ArtifactFolder();
    if (folder.empty())
        return {};
    fs::path file = folder / (name + ".png");
    WritePng(image, file);
    return file.string();
}

std::string KeepText(const std::string& name, const std::string& text)
{
    fs::path folder = ArtifactFolder();
    if (folder.empty())
        return {};
    fs::path file = folder / name;
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file.string();
}

std::string KeepFile(const std::string& name, const fs::path& file)
{
    fs::path folder = ArtifactFolder();
    if (folder.empty())
        return {};
    fs::copy_file(file, folder / name, fs::copy_options::overwrite_existing);
    return (folder / name).string();
}

std::string PictureNote(const std::string& kept)
{
    return kept.empty() ? "" : " (picture: " + kept + ")";
}

KeepOnFailure::KeepOnFailure(std::string name, fs::path file)
    : name_(std::move(name))
    , file_(std::move(file))
{
}

KeepOnFailure::~KeepOnFailure()
{
    // With an error_code, exists returns false instead of throwing; an exception leaving this
    // destructor would end the process.
    std::error_code error;
    // A test that throws has not failed yet while its locals unwind.
    bool failing = testing::Test::HasFailure() || std::uncaught_exceptions() > 0;
    if (!failing || !fs::exists(file_, error))
        return;
    try {
        KeepFile(name_, file_);
    } catch (const std::exception& failure) {
        std::cerr << "could not keep " << file_ << ": " << failure.what() << "\n";
    }
}

std::string KeepOnFailure::Where() const
{
    fs::path folder = FolderFor(CurrentTestLabel());
    return folder.empty() ? "" : (folder / name_).string();
}

LookKeeper::LookKeeper(fs::path programStderr)
    : programStderr_("program.err", std::move(programStderr))
{
}

void LookKeeper::KeepIfFault(ScreenReading& reading, const RgbImage& shot, const RgbImage& background)
{
    // Enough to see what went wrong, not a whole watch of them.
    constexpr int KeptFaults = 10;
    // The count goes up before the name is built, so pictures run from fault-1 to fault-10; an
    // eleventh fault leaves `reading` as it was.
    if (reading.kind == ScreenReading::Kind::Fault && faultsKept_ < KeptFaults)
        Keep("fault-" + std::to_string(++faultsKept_), shot, background, &reading);
}

std::string LookKeeper::Keep(const std::string& name, const RgbImage& shot, const RgbImage& background,
    ScreenReading* reading)
{
    std::string kept = KeepPicture(name, shot);
    if (kept.empty())
        return kept;
    // The background is written along with the first picture kept; later calls skip it, whatever
    // background they pass.
    if (!backgroundKept_)
        KeepPicture("background", background);
    backgroundKept_ = true;
    // The stderr copy does not exist yet: Where() gives the path it will get when programStderr_
    // is destroyed.
    if (reading)
        reading->kept = kept + ", over background.png; the program's stderr, if the test fails: "
            + programStderr_.Where();
    return kept;
}

} // namespace tarvick::e2e
