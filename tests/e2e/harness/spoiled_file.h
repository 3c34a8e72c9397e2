// What a user's folder can do to a wave file, for the tests of what the
// program does with it: each leaves `file` so, and throws
// std::runtime_error (or the filesystem's error) if it cannot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarvick::e2e {

// Gone.
void RemoveFile(const std::filesystem::path& file);
// Cut to its first `bytes` (none: an empty file), or grown to them, sparse:
// nothing written, no room taken on the disk.
void SetSize(const std::filesystem::path& file, uintmax_t bytes);
// `text` in place of the wave.
void WriteText(const std::filesystem::path& file, std::string_view text);
// A folder, a FIFO, a link to itself, a link to `target`, in its place.
void ReplaceWithFolder(const std::filesystem::path& file);
void ReplaceWithFifo(const std::filesystem::path& file);
void ReplaceWithLinkLoop(const std::filesystem::path& file);
void ReplaceWithLinkTo(const std::filesystem::path& file, const std::filesystem::path& target);
// A plain wave file (its data chunk's size 40 bytes in) claiming `bytes` of
// data, cut to its first `keep` bytes.
void ClaimDataBytes(const std::filesystem::path& file, uint32_t bytes, uintmax_t keep);
// The format tag of its "fmt " chunk (20 bytes in) made `tag`.
void SetFormatTag(const std::filesystem::path& file, uint16_t tag);

} // namespace tarvick::e2e
