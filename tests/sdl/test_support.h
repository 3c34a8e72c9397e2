// Scoped helpers for the SDL tests: a temporary folder that is also the
// current one, environment variables, wave files built byte by byte, and a
// bounded wait.
#pragma once

#include "harness/wave_file.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvick::sdltest {

// A fresh folder, made the current one while it lives; removed with all in it.
class TempDirectory {
public:
    TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Sets (or, with nullopt, unsets) a variable; puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    static void Set(const std::string& name, const std::optional<std::string>& value);
    std::string name_;
    std::optional<std::string> old_;
};

using e2e::WaveFormat;
// A RIFF WAVE file, as the harness writes them.
inline std::string WaveFile(const WaveFormat& format, std::string_view data, std::optional<uint32_t> declaredData = {})
{
    return e2e::WaveFileBytes(format, data, declaredData);
}

// `frames` frames of 16-bit mono, no sample zero (silence is zero, so the
// sound can be found in what a device wrote).
std::string Pcm16Pattern(int frames);

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// Polls `done` every 2 ms until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace tarvick::sdltest
