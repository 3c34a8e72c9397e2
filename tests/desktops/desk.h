// The desktops people run, each started by its test on the machine's own
// packages, in a folder of the test's and gone with it: GNOME Shell and KDE's
// kwin on Wayland, GNOME, KDE, Xfce and openbox on X. Each is seen in its own
// pictures and its pointer moved as its seat moves it.
#pragma once

#include "harness/child_process.h"
#include "harness/screen_analysis.h"
#include "harness/xvfb.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvick::e2e {

enum class DeskKind { GnomeShell, KWinWayland, GnomeOnXorg, KdeOnX11, Xfce, Openbox };
const char* Name(DeskKind kind);

// The first program the desktop needs that is not installed here.
std::optional<std::string> MissingFor(DeskKind kind);

class Desk {
public:
    virtual ~Desk() = default;

    virtual DeskKind Kind() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The program draws through XWayland there: its frames in their own
    // colours, not ANDed with what lies beneath.
    virtual bool XWayland() const = 0;
    // Under XWayland: the compositor tells Xwayland of a window that comes
    // under a still pointer, as of a pointer that moves over a window.
    virtual bool BringsAStillPointer() const { return true; }
    // DISPLAY and what else an X client of this desktop needs.
    virtual EnvChanges ClientEnv() const = 0;
    virtual std::string XDisplayName() const = 0;

    // The whole screen as the desktop shows it.
    virtual RgbImage Screenshot() = 0;
    // The seat's own pointer.
    virtual void MovePointer(int x, int y) = 0;
    virtual void Click() = 0;

    // Compositing on or off while it runs, where the desktop has a switch.
    virtual void SetCompositing(bool on);
    // A desktop window of the desktop's own kind showing `picture`, where
    // its shell gives one that is no X window.
    virtual void ShowDesktop(const RgbImage& picture);
    virtual std::string Log() const = 0;
};

// The configuration of a bus of the test's own, listening on `socket`, that
// lets everyone do everything; with `activation`, it starts the session's
// services as a desktop's bus does.
std::string PrivateBusConfig(const std::string& type, const std::filesystem::path& socket, bool activation = false);
void WriteFile(const std::filesystem::path& file, const std::string& text);

std::unique_ptr<Desk> StartDesk(DeskKind kind, const std::filesystem::path& dir, int width, int height);

// What the X server reports of its pointer: where, and over which of the
// root's children, if any.
struct XPointer {
    int x = 0;
    int y = 0;
    bool overAWindow = false;
    unsigned long window = 0;
};

// The test's own connection to a desktop's X server, for the windows of a
// user's programs and for looking at the program's.
class DeskClient {
public:
    explicit DeskClient(const Desk& desk);
    ~DeskClient();
    DeskClient(const DeskClient&) = delete;
    DeskClient& operator=(const DeskClient&) = delete;

    // A window showing `pattern`, at (x, y) where the window manager puts
    // it so; a desktop window lies beneath all others and fills the screen.
    // Returns once it is mapped.
    unsigned long OpenWindow(const RgbImage& pattern, int x, int y, const std::string& name, bool desktop = false);
    // The overlay's pane on the screen, if one is.
    std::optional<MappedWindow> Pane();
    std::vector<MappedWindow> MappedChildren();
    XPointer ReportedPointer();

    // The pointer's motions over `window` (one of the program's), as X
    // sends them to every client that asks: what tells the program too.
    void HearMotionOver(unsigned long window);
    struct Motion {
        unsigned long window = 0;
        int x = 0;
        int y = 0;
    };
    // Those X has sent since the last call.
    std::vector<Motion> Motions();

private:
    const Desk& desk_;
    void* display_;
    int width_;
    int height_;
};

} // namespace tarvick::e2e
