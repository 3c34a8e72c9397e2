// `cmake --install` into a prefix of the test's own: exactly the expected
// files, a desktop entry for that prefix which validates, a manual that
// renders cleanly, and a program that flies when started as the entry says.
#include "harness/temp_dir.h"
#include "packaging_support.h"

namespace tarvick::packaging {
namespace {

struct Prefix {
    const char* label;
    const char* folder; // under the test's temp folder
};
void PrintTo(const Prefix& prefix, std::ostream* out) { *out << '"' << prefix.folder << '"'; }

// Every test installs afresh into its own temporary folder, once for each prefix, so no test sees
// what another left. A failed install stops the test before its body.
class CmakeInstall : public testing::TestWithParam<Prefix> {
protected:
    void SetUp() override
    {
        RunResult install = RunTool({ TARVICK_CMAKE_COMMAND, "--install", BuildDir.string(), "--prefix", prefix_.string() }, 120s);
        ASSERT_TRUE(Succeeded(install));
    }

    fs::path Entry() const { return prefix_ / ("share/applications/" + AppId + ".desktop"); }

    e2e::TempDir temp_ { "tarvick-install" };
    // Made from temp_, so it must be declared after it. The folder may be nested, as in the second
    // prefix.
    fs::path prefix_ = temp_.Path() / GetParam().folder;
};

TEST_P(CmakeInstall, GivesExactlyTheProgramSoundsEntryIconsAndManual)
{
    // The prefix itself takes the place of usr, so nothing is put in front of the expected names.
    EXPECT_EQ(FilesUnder(prefix_), ExpectedLayout(""));

    fs::path program = prefix_ / "games/tarvick";
    EXPECT_NE((fs::status(program).permissions() & fs::perms::owner_exec), fs::perms::none);
    RunResult kind = RunTool({ "file", "-b", program.string() });
    ASSERT_TRUE(Succeeded(kind));
    EXPECT_NE(kind.out.find("ELF"), std::string::npos) << kind.out;

    // Byte for byte the same as in the build folder, so installing must not alter them.
    for (const char* sound : { "mous.wav", "prrr.wav" })
        EXPECT_EQ(e2e::ReadFile(prefix_ / "share/tarvick" / sound), e2e::ReadFile(BuildDir / sound)) << sound;
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        std::string side = std::to_string(size);
        EXPECT_EQ(PngSize(prefix_ / ("share/icons/hicolor/" + side + "x" + side + "/apps/tarvick.png")), (Size { size, size }));
    }
}

TEST_P(CmakeInstall, DesktopEntryStartsThisPrefixsProgramInItsSoundFolder)
{
    DesktopEntry entry = ReadDesktopEntry(Entry());
    // Comparing with a list of one shows that the quoting holds: a path with spaces must come back
    // as a single argument, its % and $ restored.
    EXPECT_EQ(ExecArguments(entry["Exec"]), std::vector<std::string> { (prefix_ / "games/tarvick").string() });
    // Path is a plain string value, so only its escapes are undone; the quoting rules of Exec do
    // not apply to it.
    EXPECT_EQ(Unescaped(entry["Path"]), (prefix_ / "share/tarvick").string());
    RunResult validate = RunTool({ "desktop-file-validate", Entry().string() });
    EXPECT_TRUE(Succeeded(validate));
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST_P(CmakeInstall, ProgramFliesAndFindsItsSoundsAsItsDesktopEntryStartsIt)
{
    // No root is passed, because this entry already names the prefix where the files really are.
    EXPECT_TRUE(FliesAsItsDesktopEntryStartsIt(Entry(), {}));
}

INSTANTIATE_TEST_SUITE_P(Prefixes, CmakeInstall,
    testing::Values(Prefix { "Plain", "usr" },
        // Exec needs quoting here, and % doubling; Path does not.
        Prefix { "SpacesAndSigns", "my games/50% off $now" }),
    [](const testing::TestParamInfo<Prefix>& info) { return std::string(info.param.label); });

TEST(ManualPage, RendersWithoutWarnings)
{
    fs::path page = SourceDir / "packaging/tarvick.6";
    RunResult man = RunTool({ "man", "--warnings", "-l", page.string() }, 30s, { { "MANWIDTH", "80" } });
    EXPECT_TRUE(Succeeded(man));
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("EXIT STATUS"), std::string::npos) << man.out;

    // A second look by the formatter itself: -ww turns on all its warnings and -z suppresses the
    // pages, so stderr is all that matters.
    RunResult groff = RunTool({ "groff", "-man", "-ww", "-z", page.string() }, 30s);
    EXPECT_TRUE(Succeeded(groff));
    EXPECT_EQ(groff.err, "");
}

TEST(ManualPage, NameLineIsFoundForWhatis)
{
    RunResult lexgrog = RunTool({ "lexgrog", (SourceDir / "packaging/tarvick.6").string() }, 30s);
    ASSERT_TRUE(Succeeded(lexgrog));
    // lexgrog prints the name and description it parsed in quotes. Including the opening quote in
    // the search makes sure that the name begins with the program's.
    EXPECT_NE(lexgrog.out.find("\"tarvick - "), std::string::npos) << lexgrog.out;
}

TEST(MakePictures, ScriptWritesBothPicturesIntoTheFolderGiven)
{
    e2e::TempDir temp("tarvick-pictures");
    // Only named, not created, so the script has to make the folder itself.
    fs::path out = temp.Path() / "pictures";
    RunResult script = RunTool({ (SourceDir / "scripts/make-pictures").string(), "-B", BuildDir.string(), out.string() }, 100s);
    ASSERT_TRUE(Succeeded(script));
    // The whole set is compared, so leftovers of the script's work in the folder would fail too.
    EXPECT_EQ(FilesUnder(out), (std::set<std::string> { "insect.png", "splat.png" }));
    EXPECT_EQ(PngSize(out / "insect.png"), (Size { 400, 300 }));
    EXPECT_EQ(PngSize(out / "splat.png"), (Size { 400, 300 }));
}

} // namespace
} // namespace tarvick::packaging
