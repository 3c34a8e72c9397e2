// Slips of a wave file's writer that leave its sound whole, for a file
// libsndfile refused: a pad byte left out after a chunk of odd length, the
// format chunk after the data, a second format chunk, a data chunk that
// claims more than the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvick::platform::wave {

// The file laid out again as its writer meant it (its first format chunk,
// then its data chunk), or nullopt if it has none of these slips. Throws
// "cannot load <file>: ..." with what is plainly wrong: no format or no
// data chunk, or a chunk before the data that claims more than the file
// holds.
std::optional<std::vector<uint8_t>> MendSlips(const std::string& file, std::span<const uint8_t> bytes);

} // namespace tarvick::platform::wave
