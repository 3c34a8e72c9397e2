/*
 * Turns the first argument into an exit status: 0 for help or version, 1 when that text could not
 * be written, 2 for anything unknown. With no arguments there is no status, and the program is to
 * run.
 */
#include "platform/x11/command_line.h"

#include <string_view>

namespace tarvick::platform::x11 {

namespace {

constexpr std::string_view Synopsis = "tarvick [--help | --version]";

constexpr std::string_view Help =
    "An insect flies about the desktop until the pointer squashes it.\n"
    "Start it in the folder of its sounds, mous.wav and prrr.wav\n"
    "(/usr/share/tarvick when installed). It ends when it is squashed,\n"
    "when the session ends, or on SIGTERM, SIGINT or SIGHUP.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "See tarvick(6).\n";

// The text went nowhere (a full disk, a closed pipe): say so, as a command
// whose output is its result must.
int Written(std::ostream& out, std::ostream& err)
{
    // A stream that failed at an earlier << stays failed, so this one test covers the whole text.
    if (out.flush())
        return 0;
    err << "tarvick: cannot write to standard output" << std::endl;
    return 1;
}

} // namespace

std::optional<int> AnswerCommandLine(std::span<const char* const> arguments, std::ostream& out, std::ostream& err)
{
    // The span must leave out the program's own name, or it would be refused as an unknown
    // argument.
    if (arguments.empty())
        return std::nullopt;
    // Later arguments are not looked at: `--help x` prints the help and gives 0.
    std::string_view first = arguments.front();
    if (first == "--help") {
        out << "Usage: " << Synopsis << '\n' << Help;
        return Written(out, err);
    }
    if (first == "--version") {
        out << "tarvick " << TARVICK_VERSION << '\n';
        return Written(out, err);
    }
    err << "tarvick: unknown argument '" << first << "'; usage: " << Synopsis << std::endl;
    return 2;
}

} // namespace tarvick::platform::x11
