// A private X server (Xvfb) for one test, with a connection of the test's own
// for painting the root, taking snapshots, and moving the pointer and typing
// through XTest as a user would.
#pragma once

#include "harness/child_process.h"
#include "harness/screen_analysis.h"
#include "harness/x_connection.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

struct MappedWindow {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool overrideRedirect = false;
    std::string name;
    std::string Describe() const;
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

// The mapped top-level windows on the screen of an Xlib Display*.
std::vector<MappedWindow> MappedChildrenOf(void* display);

class Xvfb {
public:
    // Xvfb chooses a free display itself; its output goes to `logFile`.
    // With `spareScreen`, a second small X screen (screen 1) holds nothing
    // but gives the pointer a place out of every client's sight on screen 0.
    Xvfb(int width, int height, const std::filesystem::path& logFile, bool spareScreen = false,
        milliseconds startTimeout = milliseconds { 10000 });
    // An Xephyr inside an Xvfb of its own, in place of the Xvfb: it can be
    // resized (RandR), which Xvfb cannot.
    struct Nested { };
    Xvfb(Nested, int width, int height, const std::filesystem::path& logFile,
        milliseconds startTimeout = milliseconds { 10000 });
    // A screen of another depth or default visual class (Xvfb's -cc: 3
    // PseudoColor, 4 TrueColor, 5 DirectColor). Capture reads only 24-bit
    // TrueColor.
    struct Visual {
        int depth = 24;
        int visualClass = 4;
    };
    Xvfb(Visual visual, int width, int height, const std::filesystem::path& logFile,
        milliseconds startTimeout = milliseconds { 10000 });
    // Screens as Xvfb's -screen takes them ("320x240x24", screen 0 first),
    // and more of its options ("-wr" for a white root).
    struct Screens {
        std::vector<std::string> geometries;
        std::vector<std::string> options;
    };
    Xvfb(const Screens& screens, const std::filesystem::path& logFile,
        milliseconds startTimeout = milliseconds { 10000 });
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& DisplayName() const { return displayName_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    EnvChanges ClientEnv() const;

    // Makes `image` the root's background, so that exposures paint it back;
    // returns what the root then shows (which the caller may compare with).
    RgbImage SetRootBackground(const RgbImage& image);
    RgbImage SetPatternedBackground(uint32_t seed = 1) { return SetRootBackground(PatternedImage(width_, height_, seed)); }

    // The whole root, taken with the server grabbed so no other client draws
    // half-way through.
    RgbImage Capture();
    std::vector<MappedWindow> MappedChildren();

    // On screen 0, the one the tests look at.
    void MovePointer(int x, int y);
    // Onto the spare screen, if there is one.
    void MovePointerToSpareScreen();
    bool HasSpareScreen() const { return spareScreen_; }
    // On screen 0; nullopt while the pointer is on the spare screen.
    std::optional<std::pair<int, int>> PointerPosition();
    // A key by its keysym name ("Return", "Escape", "space"): press, release.
    void PressKey(const std::string& keysymName);
    void Click(int button = 1);

    // RandR's resize, to one of the sizes the nested server offers
    // (1024x768, 800x600, 640x480, ...); throws if it is not done. The root
    // takes `background` first (as large as the larger screen), so that what
    // the resize uncovers shows it at once.
    void Resize(int width, int height, const RgbImage& background);

    // `text`, drawn in the X core font `font` in the screen's black on its
    // white, shows somewhere in `window` as it is now.
    bool WindowShowsText(unsigned long window, const std::string& font, const std::string& text);

    // To the server process (SIGSTOP freezes it, SIGCONT lets it go on).
    void Signal(int signal);

    // Ends the server now. Only ClientEnv and DisplayName work afterwards.
    void Kill();
    bool Running();
    // The server's own process (Xephyr, for a nested one).
    pid_t ServerPid() const { return server_ ? server_->Pid() : -1; }

private:
    void* Connection() const;
    void Start(Command command, milliseconds startTimeout);
    void PutRootBackground(const RgbImage& image);

    int width_;
    int height_;
    bool spareScreen_;
    std::string displayName_;
    std::optional<ChildProcess> host_; // the nested server's
    std::optional<ChildProcess> server_;
    XConnection display_;
};

} // namespace tarvick::e2e
