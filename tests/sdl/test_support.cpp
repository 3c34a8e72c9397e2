/*
 * Holds the bodies of the scoped guards and of the small sound, file and waiting helpers. Both
 * guards save the old state in the constructor and put it back in the destructor, so nested ones
 * unwind in reverse order. The working directory and environment they change belong to the whole
 * process, not to one thread.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvick::sdltest {

TempDirectory::TempDirectory()
    : previous_(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvick-sdl-XXXXXX").string();
    // mkdtemp fills in the X's in place, so afterwards the pattern holds the real name.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
    std::filesystem::current_path(path_);
}

TempDirectory::~TempDirectory()
{
    std::error_code ignored;
    // Left before it is removed; the error codes keep the destructor from throwing.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name))
{
    // Copied before Set, as setenv may change what getenv points to. An unset variable leaves old_
    // empty and is unset again at the end.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    Set(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    Set(name_, old_);
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

namespace {

void PutLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string Pcm16Pattern(int frames)
{
    std::string data;
    for (int i = 0; i < frames; ++i) {
        // Frames 0, 1 and 2 give 7, -14 and 21; the peak is -14000, at frame 1999.
        int16_t sample = int16_t((i % 2000 + 1) * (i % 2 ? -7 : 7));
        PutLe(data, uint16_t(sample), 2);
    }
    return data;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    e2e::WriteBytes(path, bytes);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Asked before the clock is, so even a zero limit gets one try.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace tarvick::sdltest
