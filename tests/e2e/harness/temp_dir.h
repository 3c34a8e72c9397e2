// A private folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace tarvick::e2e {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tarvick-e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A sub-folder, made if missing.
    std::filesystem::path Sub(const std::string& name) const;

private:
    std::filesystem::path path_;
};

} // namespace tarvick::e2e
