/*
 * Makes a uniquely named folder under the system's temp directory, hands out sub-folders of it,
 * and deletes the whole tree on destruction.
 */
#include "harness/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tarvick::e2e {

TempDir::TempDir(const std::string& prefix)
{
    // Short paths: a PulseAudio socket inside must fit a sockaddr_un.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` is the real folder name only after this
    // call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Sub(const std::string& name) const
{
    std::filesystem::path dir = path_ / name;
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace tarvick::e2e
