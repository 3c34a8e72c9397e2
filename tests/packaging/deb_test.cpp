// The Debian package as built by tarvick_deb: its files, its control data,
// no maintainer scripts, a clean removal, and the program it installs.
#include "harness/temp_dir.h"
#include "packaging_support.h"

#include <fstream>
#include <unistd.h>

namespace tarvick::packaging {
namespace {

const fs::path DebFile { TARVICK_DEB_FILE };

std::string Field(const std::string& name)
{
    RunResult field = RunTool({ "dpkg-deb", "-f", DebFile.string(), name });
    EXPECT_TRUE(Succeeded(field));
    std::string value = field.out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

class DebianPackage : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(DebFile)) << DebFile << " is missing: build the target tarvick_deb";
        ASSERT_TRUE(Succeeded(RunTool({ "dpkg-deb", "-x", DebFile.string(), root_.string() })));
    }

    fs::path Entry() const { return root_ / "usr/share/applications/tarvick.desktop"; }

    e2e::TempDir temp_ { "tarvick-deb" };
    fs::path root_ = temp_.Sub("root");
};

TEST_F(DebianPackage, HoldsExactlyTheProgramSoundsEntryIconsAndManualUnderUsr)
{
    EXPECT_EQ(FilesUnder(root_), ExpectedLayout("usr/"));
    RunResult kind = RunTool({ "file", "-b", (root_ / "usr/games/tarvick").string() });
    ASSERT_TRUE(Succeeded(kind));
    EXPECT_NE(kind.out.find("ELF"), std::string::npos) << kind.out;
    EXPECT_EQ(kind.out.find("not stripped"), std::string::npos) << kind.out;
}

TEST_F(DebianPackage, ControlNamesTheGameItsVersionAndItsLibraries)
{
    EXPECT_EQ(Field("Package"), "tarvick");
    EXPECT_EQ(Field("Version"), TARVICK_PROJECT_VERSION);
    EXPECT_EQ(Field("Section"), "games");
    EXPECT_NE(Field("Maintainer"), "");
    std::string depends = Field("Depends");
    for (const char* library : { "libc6", "libstdc++6", "libx11-6", "libsdl2-2.0-0" })
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
    std::string description = Field("Description");
    size_t newline = description.find('\n');
    ASSERT_NE(newline, std::string::npos) << "no long description: " << description;
    EXPECT_GT(newline, 0u) << "no short description";
    EXPECT_LE(newline, 80u) << "short description too long";
}

TEST_F(DebianPackage, HasNoMaintainerScripts)
{
    fs::path control = temp_.Sub("control");
    ASSERT_TRUE(Succeeded(RunTool({ "dpkg-deb", "-e", DebFile.string(), control.string() })));
    EXPECT_EQ(FilesUnder(control), (std::set<std::string> { "control", "md5sums" }));
}

TEST_F(DebianPackage, RemovingItLeavesNothingBehind)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dpkg installs only as root, even into a root of its own";
    // An empty system of the test's own: dpkg's database and nothing else.
    fs::path system = temp_.Sub("system");
    fs::path admin = system / "var/lib/dpkg";
    for (const char* folder : { "info", "updates", "triggers" })
        fs::create_directories(admin / folder);
    for (const char* file : { "status", "available" })
        std::ofstream(admin / file).flush();
    auto dpkg = [&](std::vector<std::string> args) {
        std::vector<std::string> argv { "dpkg", "--root=" + system.string(), "--log=/dev/null",
            "--force-depends", "--force-script-chrootless" };
        argv.insert(argv.end(), args.begin(), args.end());
        return RunTool(argv, 60s);
    };
    auto outsideDatabase = [&] {
        std::set<std::string> files;
        for (const std::string& file : FilesUnder(system))
            if (file.rfind("var/lib/dpkg/", 0) != 0)
                files.insert(file);
        return files;
    };

    ASSERT_TRUE(Succeeded(dpkg({ "--install", DebFile.string() })));
    EXPECT_EQ(outsideDatabase(), ExpectedLayout("usr/"));
    ASSERT_TRUE(Succeeded(dpkg({ "--purge", "tarvick" })));
    EXPECT_EQ(outsideDatabase(), std::set<std::string> {});
    EXPECT_FALSE(fs::exists(system / "usr")) << "folders left behind";
}

TEST_F(DebianPackage, DesktopEntryValidatesAndStartsTheGameInItsSoundFolder)
{
    DesktopEntry entry = ReadDesktopEntry(Entry());
    EXPECT_EQ(entry["Exec"], "/usr/games/tarvick");
    EXPECT_EQ(entry["Path"], "/usr/share/tarvick");
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "Tarvick");
    EXPECT_EQ(entry["Icon"], "tarvick");
    EXPECT_EQ(entry["Terminal"], "false");
    EXPECT_NE(entry["Comment"], "");
    EXPECT_NE(entry["Categories"].find("Game;"), std::string::npos);
    EXPECT_EQ(entry.count("StartupNotify"), 0u) << "it has no window to notify with";
    RunResult validate = RunTool({ "desktop-file-validate", Entry().string() });
    EXPECT_TRUE(Succeeded(validate));
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST_F(DebianPackage, InstalledManualRendersWithoutWarnings)
{
    RunResult man = RunTool({ "man", "--warnings", "-l", (root_ / "usr/share/man/man6/tarvick.6.gz").string() }, 30s,
        { { "MANWIDTH", "80" } });
    EXPECT_TRUE(Succeeded(man));
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("/usr/share/tarvick/mous.wav"), std::string::npos) << man.out;
}

TEST_F(DebianPackage, ProgramFliesAndFindsItsSoundsAsItsDesktopEntryStartsIt)
{
    EXPECT_TRUE(FliesAsItsDesktopEntryStartsIt(Entry(), root_));
}

} // namespace
} // namespace tarvick::packaging
