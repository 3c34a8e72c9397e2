// The Linux command's conventions, on the built program: --help and
// --version answer on stdout with status 0, anything else is refused with one
// line on stderr and status 2, and neither starts the insect. DISPLAY is
// unset, so a program that started would say so and end with status 1.
#include "packaging_support.h"

namespace tarvick::packaging {
namespace {

const std::string Program = TARVICK_BINARY;
const std::string Synopsis = "tarvick [--help | --version]";

struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    std::string out; // stdout whole, or how it begins where `outGoesOn`
    std::string err;
    bool outGoesOn = false;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class CommandLine : public testing::TestWithParam<Case> { };

TEST_P(CommandLine, AnswersOrRefusesWithoutStarting)
{
    const Case& c = GetParam();
    std::vector<std::string> argv { Program };
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    RunResult run = RunTool(argv, 10s, { { "DISPLAY", std::nullopt }, { "SESSION_MANAGER", std::nullopt } });
    EXPECT_TRUE(run.status.ExitedWith(c.status)) << run.Describe();
    EXPECT_EQ(c.outGoesOn ? run.out.substr(0, c.out.size()) : run.out, c.out) << run.out;
    EXPECT_EQ(run.err, c.err);
}

const std::string Refused = "; usage: " + Synopsis + "\n";

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine,
    testing::Values(
        Case { "Help", { "--help" }, 0, "Usage: " + Synopsis + "\n", "", true },
        Case { "HelpBeforeAnOperand", { "--help", "now" }, 0, "Usage: " + Synopsis + "\n", "", true },
        Case { "Version", { "--version" }, 0, std::string("tarvick ") + TARVICK_PROJECT_VERSION + "\n", "" },
        Case { "UnknownOption", { "--fullscreen" }, 2, "", "tarvick: unknown argument '--fullscreen'" + Refused },
        Case { "ShortOption", { "-h" }, 2, "", "tarvick: unknown argument '-h'" + Refused },
        Case { "Operand", { "anything" }, 2, "", "tarvick: unknown argument 'anything'" + Refused },
        Case { "OperandBeforeHelp", { "now", "--help" }, 2, "", "tarvick: unknown argument 'now'" + Refused },
        Case { "EmptyArgument", { "" }, 2, "", "tarvick: unknown argument ''" + Refused }),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(CommandLine, HelpThatCannotBeWrittenIsAFailure)
{
    RunResult run = RunTool({ "sh", "-c", "exec \"$0\" --help > /dev/full", Program }, 10s, { { "DISPLAY", std::nullopt } });
    EXPECT_TRUE(run.status.ExitedWith(1)) << run.Describe();
    EXPECT_EQ(run.err, "tarvick: cannot write to standard output\n");
}

} // namespace
} // namespace tarvick::packaging
