// The Debian package as built by tarvick_deb: its files, its control data,
// no maintainer scripts, a clean removal, lintian's verdict, the licence and
// history, the hardened program, the AppStream metainfo, and the program it
// installs.
#include "harness/temp_dir.h"
#include "packaging_support.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

namespace tarvick::packaging {
namespace {

// Fixed at compile time through a macro. SetUp checks that the file exists before a test body uses
// it.
const fs::path DebFile { TARVICK_DEB_FILE };

// Asks dpkg-deb for a single field, which it prints without the field's name. Only line ends at
// the very end are dropped, so that callers can compare with plain text; those inside a value
// stay, and the check of the description needs them.
std::string Field(const std::string& name)
{
    RunResult field = RunTool({ "dpkg-deb", "-f", DebFile.string(), name });
    EXPECT_TRUE(Succeeded(field));
    std::string value = field.out;
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// Each test gets a temporary folder and a freshly unpacked tree of its own. Unpacking with -x
// neither installs anything nor touches dpkg's database, so it needs no root.
class DebianPackage : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a package that was not
        // built gives this one message rather than a trail of later ones.
        ASSERT_TRUE(fs::exists(DebFile)) << DebFile << " is missing: build the target tarvick_deb";
        ASSERT_TRUE(Succeeded(RunTool({ "dpkg-deb", "-x", DebFile.string(), root_.string() })));
    }

    fs::path Entry() const { return root_ / ("usr/share/applications/" + AppId + ".desktop"); }

    e2e::TempDir temp_ { "tarvick-deb" };
    // Must stay below temp_: members are initialised in the order of their declaration, and this
    // one is made from it.
    fs::path root_ = temp_.Sub("root");
};

TEST_F(DebianPackage, HoldsExactlyTheProgramSoundsEntryIconsAndManualUnderUsr)
{
    // The sets are compared whole, so a file too many fails just as a missing one does.
    EXPECT_EQ(FilesUnder(root_), ExpectedLayout("usr/"));
    RunResult kind = RunTool({ "file", "-b", (root_ / "usr/games/tarvick").string() });
    ASSERT_TRUE(Succeeded(kind));
    EXPECT_NE(kind.out.find("ELF"), std::string::npos) << kind.out;
    // The longer phrase is searched for because "stripped" alone occurs in both of the tool's
    // verdicts.
    EXPECT_EQ(kind.out.find("not stripped"), std::string::npos) << kind.out;
}

TEST_F(DebianPackage, ControlNamesTheGameItsVersionAndItsLibraries)
{
    EXPECT_EQ(Field("Package"), "tarvick");
    EXPECT_EQ(Field("Version"), TARVICK_PROJECT_VERSION);
    EXPECT_EQ(Field("Section"), "games");
    EXPECT_NE(Field("Maintainer"), "");
    std::string depends = Field("Depends");
    // A search within the text, since an entry of Depends may carry a version condition after the
    // library's name.
    for (const char* library : { "libc6", "libstdc++6", "libx11-6", "libsdl2-2.0-0" })
        EXPECT_NE(depends.find(library), std::string::npos) << library << " missing from " << depends;
    std::string description = Field("Description");
    // The short description is the first line, so the index of the first line end is also its
    // length: 0 means it is empty, and up to 80 characters are accepted.
    size_t newline = description.find('\n');
    ASSERT_NE(newline, std::string::npos) << "no long description: " << description;
    EXPECT_GT(newline, 0u) << "no short description";
    EXPECT_LE(newline, 80u) << "short description too long";
}

TEST_F(DebianPackage, HasNoMaintainerScripts)
{
    fs::path control = temp_.Sub("control");
    ASSERT_TRUE(Succeeded(RunTool({ "dpkg-deb", "-e", DebFile.string(), control.string() })));
    // Scripts such as postinst or prerm would be unpacked beside the control file, so comparing
    // the whole set rules them out without naming them.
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
    // Opening the stream is what creates each file; both stay empty, which to dpkg means that no
    // package is installed or known.
    for (const char* file : { "status", "available" })
        std::ofstream(admin / file).flush();
    // With --root, dpkg keeps both its database and the installed files below the test's folder.
    // Dependencies are forced because the empty database has none of the libraries, and scripts
    // would be run without chroot because the folder holds no shell.
    auto dpkg = [&](std::vector<std::string> args) {
        std::vector<std::string> argv { "dpkg", "--root=" + system.string(), "--log=/dev/null",
            "--force-depends", "--force-script-chrootless" };
        argv.insert(argv.end(), args.begin(), args.end());
        return RunTool(argv, 60s);
    };
    // The database's own files change with an install and outlast a purge, so they are left out.
    // Calling rfind with position 0 can match only at the start, which makes it a prefix test.
    auto outsideDatabase = [&] {
        std::set<std::string> files;
        for (const std::string& file : FilesUnder(system))
            if (file.rfind("var/lib/dpkg/", 0) != 0)
                files.insert(file);
        return files;
    };

    ASSERT_TRUE(Succeeded(dpkg({ "--install", DebFile.string() })));
    EXPECT_EQ(outsideDatabase(), ExpectedLayout("usr/"));
    // A purge goes further than a removal: it also deletes configuration files and the package's
    // remaining record.
    ASSERT_TRUE(Succeeded(dpkg({ "--purge", "tarvick" })));
    EXPECT_EQ(outsideDatabase(), std::set<std::string> {});
    // The sets above hold files only, so an empty folder would slip past them and is looked for
    // here.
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
    // The validator can print warnings and still exit with status 0, so silence is demanded as
    // well.
    EXPECT_EQ(validate.out + validate.err, "");
}

TEST_F(DebianPackage, InstalledManualRendersWithoutWarnings)
{
    // With -l the page is read from the given file instead of being looked up among the system's
    // manuals. The fixed width keeps line breaks, and so the text searched below, independent of
    // the terminal.
    RunResult man = RunTool({ "man", "--warnings", "-l", (root_ / "usr/share/man/man6/tarvick.6.gz").string() }, 30s,
        { { "MANWIDTH", "80" } });
    EXPECT_TRUE(Succeeded(man));
    EXPECT_EQ(man.err, "");
    EXPECT_NE(man.out.find("/usr/share/tarvick/mous.wav"), std::string::npos) << man.out;
}

// Lines of a tool's output that start with one of `tags` ("E: ", "W: "...).
std::string LinesTagged(const std::string& output, std::initializer_list<std::string_view> tags)
{
    std::istringstream in(output);
    std::string found;
    // A line is added once for each tag it starts with. The tags passed in this file differ in
    // their first letter, so no line is added twice.
    for (std::string line; std::getline(in, line);)
        for (std::string_view tag : tags)
            if (line.starts_with(tag))
                found += line + '\n';
    return found;
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings)
{
    // The options ask for the informational and pedantic tags too, and a limit of 0 lifts the cap
    // on repeated tags. Those extra notes are printed at the end but do not fail the test.
    RunResult lintian = RunTool({ "lintian", "--pedantic", "-I", "--tag-display-limit", "0", DebFile.string() }, 120s);
    EXPECT_TRUE(Succeeded(lintian));
    EXPECT_EQ(LinesTagged(lintian.out + lintian.err, { "E: ", "W: " }), "") << lintian.out << lintian.err;
    std::cout << lintian.out; // its notes (I:, P:), for the record
}

// The licence paragraphs of a text: from the first "Permission" on, each line
// trimmed, blank lines kept as paragraph breaks.
std::string LicenceText(std::istream& in, bool debianStanza)
{
    std::string text;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line.find("Permission is hereby granted") == std::string::npos)
            continue;
        // In a Debian stanza the lines that continue a field begin with a space, so the first one
        // that does not, blank or a new field, ends the text. A plain licence file has no such
        // rule and is read to its end.
        if (debianStanza && inside && (line.empty() || line[0] != ' '))
            break;
        inside = true;
        size_t first = line.find_first_not_of(' ');
        line = first == std::string::npos ? "" : line.substr(first);
        // A stanza cannot contain a truly blank line and writes " ." instead. Turning it back
        // makes both forms equal: " a", " .", " b" and "a", "", "b" both give "a\n\nb\n".
        if (debianStanza && line == ".")
            line = "";
        text += line + '\n';
    }
    // Blank lines at the end of either source are dropped down to one line end, so they cannot
    // make the two texts differ.
    while (text.ends_with("\n\n"))
        text.pop_back();
    return text;
}

TEST_F(DebianPackage, CopyrightIsMachineReadableCoversEveryFileAndQuotesTheLicence)
{
    std::ifstream copyright(root_ / "usr/share/doc/tarvick/copyright");
    std::string whole((std::istreambuf_iterator<char>(copyright)), {});
    EXPECT_TRUE(whole.starts_with("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")) << whole;
    EXPECT_NE(whole.find("\nFiles: *\nCopyright: 2026 The Tarvick developers\nLicense: Expat\n"), std::string::npos)
        << whole;

    std::ifstream licence(SourceDir / "LICENSE");
    // The space after the line end matters: it picks the paragraph where the licence's text
    // follows the name, not the one that merely names the licence for the files.
    std::istringstream stanza(whole.substr(whole.find("\nLicense: Expat\n ")));
    std::string expected = LicenceText(licence, false);
    // Two empty texts would compare equal below, so the expected one must have content first.
    ASSERT_NE(expected, "");
    EXPECT_EQ(LicenceText(stanza, true), expected);
}

TEST_F(DebianPackage, ChangelogIsDebiansFormatAndItsLatestEntryIsThisVersion)
{
    fs::path changelog = temp_.Sub("changelog") / "changelog";
    // The shell receives the paths as $0 and $1 rather than pasted into the script, so spaces or
    // signs in them need no escaping.
    RunResult unpacked = RunTool({ "sh", "-c", "gzip -dc \"$0\" > \"$1\"",
        (root_ / "usr/share/doc/tarvick/changelog.gz").string(), changelog.string() });
    ASSERT_TRUE(Succeeded(unpacked));
    // Without further options the tool reports on the topmost entry only, which is the latest.
    // Complaints about the format go to stderr, hence the check that it is empty.
    RunResult parsed = RunTool({ "dpkg-parsechangelog", "-l", changelog.string(), "-S", "Version" });
    ASSERT_TRUE(Succeeded(parsed));
    EXPECT_EQ(parsed.out, std::string(TARVICK_PROJECT_VERSION) + "\n");
    EXPECT_EQ(parsed.err, "");
}

TEST_F(DebianPackage, ProgramIsBuiltHardened)
{
    std::string program = (root_ / "usr/games/tarvick").string();
    RunResult elf = RunTool({ "readelf", "--wide", "--file-header", "--program-headers", "--dynamic", "--dyn-syms", program });
    ASSERT_TRUE(Succeeded(elf));
    EXPECT_NE(elf.out.find("DYN (Position-Independent Executable file)"), std::string::npos) << "not PIE";
    EXPECT_NE(elf.out.find("GNU_RELRO"), std::string::npos) << "no RELRO";
    // NOW has every symbol resolved at start-up, after which the loader can make the whole RELRO
    // part read-only.
    EXPECT_NE(elf.out.find("Flags: NOW PIE"), std::string::npos) << "binds lazily";
    // The protector's failure handler is an imported symbol only if some function was compiled
    // with the check.
    EXPECT_NE(elf.out.find("__stack_chk_fail"), std::string::npos) << "no stack protector";

    // Fortifying leaves no mark on a program whose calls all have sizes
    // the compiler checks itself, so the build's own commands are read.
    std::string commands = e2e::ReadFile(BuildDir / "compile_commands.json");
    for (const char* source : { "src/platform/x11/main.cpp", "src/platform/wave/wave.cpp", "src/app/form1.cpp" }) {
        // The closing quote is part of the search, so the whole path has to match.
        size_t at = commands.find(std::string("\"file\": \"") + (SourceDir / source).string() + "\"");
        ASSERT_NE(at, std::string::npos) << source;
        // The entry is cut out as text, from its opening brace to the "file" key. This relies on
        // CMake writing the command before the file.
        size_t entryStart = commands.rfind('{', at);
        std::string entry = commands.substr(entryStart, at - entryStart);
        EXPECT_NE(entry.find("-D_FORTIFY_SOURCE=2"), std::string::npos) << source << " is not fortified: " << entry;
        // The match begins at the space, so the level is three characters on: '2' in " -O2". A '0'
        // there is refused, as fortifying works only in optimised code.
        size_t optimise = entry.find(" -O");
        EXPECT_TRUE(optimise != std::string::npos && entry[optimise + 3] != '0')
            << source << " is not optimised, so not fortified: " << entry;
    }
}

TEST_F(DebianPackage, AppStreamMetainfoValidatesAndLaunchesTheDesktopEntry)
{
    fs::path metainfo = root_ / ("usr/share/metainfo/" + AppId + ".metainfo.xml");
    RunResult validate = RunTool({ "appstreamcli", "validate", "--no-net", "--pedantic", "--explain", metainfo.string() });
    EXPECT_TRUE(Succeeded(validate));
    // Stricter than the lintian test: informational and pedantic remarks fail here too. With
    // --no-net the links in the metainfo are not fetched.
    EXPECT_EQ(LinesTagged(validate.out, { "E: ", "W: ", "I: ", "P: " }), "") << validate.out;
    // The tree check looks at the metainfo together with the files installed around it, such as
    // the desktop entry it refers to.
    RunResult tree = RunTool({ "appstreamcli", "validate-tree", "--no-net", "--pedantic", root_.string() });
    EXPECT_TRUE(Succeeded(tree));
    EXPECT_EQ(LinesTagged(tree.out, { "E: ", "W: ", "I: ", "P: " }), "") << tree.out;

    std::string xml = e2e::ReadFile(metainfo);
    EXPECT_NE(xml.find("<id>" + AppId + "</id>"), std::string::npos);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" + AppId + ".desktop</launchable>"), std::string::npos);
    EXPECT_TRUE(fs::exists(Entry()));
    EXPECT_NE(xml.find("<content_rating type=\"oars-1.1\">"), std::string::npos);
    EXPECT_NE(xml.find("<release version=\"" TARVICK_PROJECT_VERSION "\""), std::string::npos)
        << "the latest release is not this version";
    for (const char* picture : { "docs/insect.png", "docs/splat.png" }) {
        Size size = PngSize(SourceDir / picture);
        // Measured from the picture itself. For one of 400 × 300 the tag must end in width="400"
        // height="300">, with the attributes in this order.
        std::string image = "width=\"" + std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) + "\">";
        size_t at = xml.find(std::string(picture) + "</image>");
        ASSERT_NE(at, std::string::npos) << picture;
        // Searching backwards from the picture's name finds the tag that opens this very image,
        // not that of another screenshot.
        size_t tag = xml.rfind("<image", at);
        EXPECT_NE(xml.substr(tag, at - tag).find(image), std::string::npos) << picture << " is not " << image;
    }
}

TEST_F(DebianPackage, ProgramFliesAndFindsItsSoundsAsItsDesktopEntryStartsIt)
{
    // The entry names absolute paths under /usr while the files lie below root_, so the folder is
    // passed along.
    EXPECT_TRUE(FliesAsItsDesktopEntryStartsIt(Entry(), root_));
}

} // namespace
} // namespace tarvick::packaging
