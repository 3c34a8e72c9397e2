/*
 * Damages or replaces a file on disk in one chosen way per function. The replacements all go
 * through RemoveFile first, so they need the file to exist; the two header edits read the whole
 * file, patch bytes in memory and write it back.
 */
#include "harness/spoiled_file.h"

#include "harness/child_process.h"
#include "harness/wave_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarvick::e2e {

namespace fs = std::filesystem;

void RemoveFile(const fs::path& file)
{
    // fs::remove returns false, without throwing, when nothing was there.
    if (!fs::remove(file))
        throw std::runtime_error("no " + file.string() + " to remove");
}

void SetSize(const fs::path& file, uintmax_t bytes)
{
    fs::resize_file(file, bytes);
}

void WriteText(const fs::path& file, std::string_view text)
{
    WriteBytes(file, text);
}

void ReplaceWithFolder(const fs::path& file)
{
    RemoveFile(file);
    fs::create_directory(file);
}

void ReplaceWithFifo(const fs::path& file)
{
    RemoveFile(file);
    if (mkfifo(file.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo " + file.string() + ": " + strerror(errno));
}

void ReplaceWithLinkLoop(const fs::path& file)
{
    // A relative target is resolved from the link's own folder, so the bare file name leads back
    // to the link itself.
    ReplaceWithLinkTo(file, file.filename());
}

void ReplaceWithLinkTo(const fs::path& file, const fs::path& target)
{
    RemoveFile(file);
    fs::create_symlink(target, file);
}

void ClaimDataBytes(const fs::path& file, uint32_t bytes, uintmax_t keep)
{
    std::string wave = ReadFile(file).substr(0, size_t(keep));
    // Checked after the cut, so a `keep` below 44 throws too, before anything is written.
    if (wave.size() < 44)
        throw std::runtime_error(file.string() + " is no plain wave file");
    // Little-endian: 1000 (0x3E8) is stored as E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        wave[size_t(40 + i)] = char(bytes >> (8 * i));
    WriteBytes(file, wave);
}

void SetFormatTag(const fs::path& file, uint16_t tag)
{
    std::string wave = ReadFile(file);
    if (wave.size() < 44)
        throw std::runtime_error(file.string() + " is no plain wave file");
    wave[20] = char(tag);
    wave[21] = char(tag >> 8);
    WriteBytes(file, wave);
}

} // namespace tarvick::e2e
