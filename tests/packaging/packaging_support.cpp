/*
 * Helpers that run programs and check what an install leaves on disk. The longest path starts from
 * a desktop entry: it is parsed to raw values, Exec is unescaped and split, program and folder are
 * moved under a root, and the program is started on a desktop of its own and watched. An entry
 * that can't be opened or a file that isn't a PNG throws, while the checks return a gtest result
 * that carries the reason.
 */
#include "packaging_support.h"

#include "harness/desktop.h"
#include "harness/temp_dir.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::packaging {

std::string RunResult::Describe() const
{
    return status.Describe() + "\nstdout:\n" + out + "\nstderr:\n" + err;
}

RunResult RunTool(const std::vector<std::string>& argv, milliseconds timeout, const EnvChanges& env, const fs::path& cwd)
{
    e2e::TempDir temp("tarvick-run");
    e2e::Command command;
    command.argv = argv;
    command.cwd = cwd;
    command.env = env;
    command.stdoutFile = temp.Path() / "out";
    command.stderrFile = temp.Path() / "err";
    e2e::ChildProcess child(command);
    RunResult result;
    result.status = child.WaitFor(timeout);
    if (!result.status.Ended())
        result.status = child.Stop();
    result.out = child.Stdout();
    result.err = child.Stderr();
    return result;
}

testing::AssertionResult Succeeded(const RunResult& result)
{
    if (result.status.ExitedWith(0))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << result.Describe();
}

std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // is_directory() follows links, so a link to a directory would be dropped without the
        // second test. The iterator doesn't enter such a link, so it is listed as one entry.
        if (!entry.is_directory() || entry.is_symlink())
            files.insert(entry.path().lexically_relative(root).generic_string());
    }
    return files;
}

std::set<std::string> ExpectedLayout(const std::string& prefix)
{
    std::set<std::string> files {
        "games/tarvick",
        "share/applications/" + AppId + ".desktop",
        "share/doc/tarvick/changelog.gz",
        "share/doc/tarvick/copyright",
        "share/man/man6/tarvick.6.gz",
        "share/metainfo/" + AppId + ".metainfo.xml",
        "share/tarvick/mous.wav",
        "share/tarvick/prrr.wav",
    };
    for (int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        std::string side = std::to_string(size);
        files.insert("share/icons/hicolor/" + side + "x" + side + "/apps/tarvick.png");
    }
    std::set<std::string> prefixed;
    for (const std::string& file : files)
        prefixed.insert(prefix + file);
    // The prefix is joined as plain text, so it has to bring its own slash: "usr/" gives
    // usr/games/tarvick.
    return prefixed;
}

DesktopEntry ReadDesktopEntry(const fs::path& file)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    DesktopEntry entry;
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A later group header turns this off again, so keys of the same name in other groups
            // don't overwrite the entry's.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        size_t equals = line.find('=');
        if (inGroup && equals != std::string::npos)
            entry[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return entry;
}

std::string Unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Covers the doubled backslash; for an unknown escape it drops the backslash and keeps the
        // character.
        default: out += next; break;
        }
    }
    return out;
}

std::vector<std::string> ExecArguments(const std::string& value)
{
    // Two layers of escaping are undone in turn, the string value's first and then the quoting's.
    // Inside quotes, four backslashes in the file become two here and one in the argument.
    std::string line = Unescaped(value);
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size())
                    ++i;
                argument += line[i];
            }
            ++i; // the closing quote
        } else {
            for (; i < line.size() && line[i] != ' '; ++i)
                argument += line[i];
        }
        size_t percent = 0;
        // percent++ steps past the '%' just written, so it isn't paired with the next one: %%%%
        // becomes %%, not %. Field codes such as %f stay as they are.
        while ((percent = argument.find("%%", percent)) != std::string::npos)
            argument.replace(percent++, 2, "%");
        arguments.push_back(argument);
    }
    return arguments;
}

Size PngSize(const fs::path& file)
{
    std::string bytes = e2e::ReadFile(file);
    const std::string signature = "\x89PNG\r\n\x1a\n";
    // 24 bytes reach the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then 4 each for width and height.
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0)
        throw std::runtime_error(file.string() + " is not a PNG file");
    // PNG numbers are big-endian. The uint8_t cast keeps bytes from 0x80 up from turning negative
    // where char is signed; 00 00 01 00 gives 256.
    auto word = [&](size_t at) {
        return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8
            | int(uint8_t(bytes[at + 3]));
    };
    return { word(16), word(20) };
}

fs::path Under(const fs::path& root, const fs::path& path)
{
    // relative_path() drops the leading slash, as joining an absolute path would discard root.
    // With root /tmp/a, /usr/games becomes /tmp/a/usr/games.
    return root.empty() ? path : root / path.relative_path();
}

testing::AssertionResult FliesAsItsDesktopEntryStartsIt(const fs::path& entryFile, const fs::path& root)
{
    DesktopEntry entry = ReadDesktopEntry(entryFile);
    std::vector<std::string> exec = ExecArguments(entry["Exec"]);
    // A missing Exec key reads as an empty string, splits into no arguments and fails here too.
    // Only the first argument is run below, so any others would be lost.
    if (exec.size() != 1)
        return testing::AssertionFailure() << "Exec is not the program alone: " << entry["Exec"];
    fs::path program = Under(root, exec.front());
    fs::path folder = Under(root, Unescaped(entry["Path"]));

    e2e::DesktopOptions options;
    options.width = 640;
    options.height = 480;
    e2e::Desktop desktop(options);
    e2e::Command command = desktop.ProgramCommand({ program.string() });
    command.cwd = folder;
    e2e::ChildProcess tarvick(command);

    // It shows within 1.5 s; the bound is for a machine loaded by the
    // tests beside it.
    std::vector<e2e::Look> looks = desktop.Watch(15s, 20ms, [](const e2e::Look& look) {
        return look.reading.kind != e2e::ScreenReading::Kind::Background;
    });
    if (looks.empty() || looks.back().reading.kind != e2e::ScreenReading::Kind::Insect) {
        return testing::AssertionFailure() << "no insect on the screen; "
                                           << (looks.empty() ? "no look" : looks.back().reading.Describe())
                                           << "\nstderr: " << tarvick.Stderr() << "\nthe program:\n"
                                           << e2e::ThreadStates(tarvick.Pid(), "  thread ");
    }
    // Counted from the program's start, not from the first look, so this returns at once if the
    // insect took longer than that to show.
    std::this_thread::sleep_until(tarvick.StartedAt() + 1s);
    if (!tarvick.Running())
        return testing::AssertionFailure() << "ended within 1 s: " << tarvick.Poll()->Describe()
                                           << "\nstderr: " << tarvick.Stderr();
    e2e::ExitStatus status = tarvick.Stop();
    if (!status.ExitedWith(0))
        return testing::AssertionFailure() << "SIGTERM ended it with " << status.Describe();
    // Read after the stop, so that messages written while shutting down count too.
    if (!tarvick.Stderr().empty())
        return testing::AssertionFailure() << "stderr: " << tarvick.Stderr();
    return testing::AssertionSuccess();
}

} // namespace tarvick::packaging
