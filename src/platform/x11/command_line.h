// The Linux command's arguments: it takes none but --help and --version.
#pragma once

#include <optional>
#include <ostream>
#include <span>

namespace tarvick::platform::x11 {

// Answers --help and --version on `out`, and refuses anything else with one
// line on `err`: the exit status when the program ends here, nullopt when it
// is to run.
std::optional<int> AnswerCommandLine(std::span<const char* const> arguments, std::ostream& out, std::ostream& err);

} // namespace tarvick::platform::x11
