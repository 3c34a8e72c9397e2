#include "platform/x11/program.h"

#include "app/form1.h"
#include "platform/lcg_random.h"
#include "platform/pulse/pulse.h"
#include "platform/sdl/sdl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>

namespace tarvick::platform::x11 {

namespace {

// A sound card ALSA could play on, without asking ALSA (which would print
// its complaints on stderr when there is none).
bool HasSoundCard()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("pcmC") && name.ends_with("p"))
            return true;
    }
    return false;
}

// The sound server's one quiet stream, on the program's loop, wherever a
// server answers (PulseAudio, or PipeWire's service for its clients); on a
// machine with a card but no server, SDL's devices straight on ALSA.
class LinuxSound final : public Sound {
public:
    LinuxSound(EventLoop& loop, CloseSignals& signals)
        : server_(loop)
        , signals_(signals)
    {
    }

    std::unique_ptr<SoundDevice> Open(const std::string& file) override
    {
        if (alsa_)
            return alsa_->Open(file);
        try {
            // The first open's wait for the server is bounded and the
            // program's own: a close that comes meanwhile is heard by the
            // loop it turns, and ends the program once it is over.
            CloseSignals::OwnWait own(signals_);
            return server_.Open(file);
        } catch (const pulse::NoSoundServer& error) {
            if (!HasSoundCard())
                throw std::runtime_error(std::string(error.what()) + " and no sound card");
        }
        alsa_.emplace();
        return alsa_->Open(file);
    }

private:
    pulse::PulseSound server_;
    CloseSignals& signals_;
    std::optional<sdl::SdlSound> alsa_;
};

struct Outcome {
    int status = 0;
    // Ended by the insect's squash, not by a request to close.
    bool squashed = false;
};

// The form and everything it uses but the screen, the shell and the box:
// gone, players and timer with them, once this returns.
Outcome RunForm(Connection& connection, EventLoop& loop, CloseSignals& signals, X11Shell& shell, ErrorBox& errorBox,
    X11Screen& screen, Random& random)
{
    X11Pointer pointer(connection, screen);
    LinuxSound sound(loop, signals);
    Platform platform { screen, pointer, random, shell, errorBox, sound };
    int status = app::RunTarvick(platform, std::cerr);
    return { status, status == 0 && !shell.CloseRequested() };
}

// Started from a menu, a line on stderr is seen by no one: the box too.
int RefuseToStart(ErrorBox& errorBox, const std::exception& error)
{
    app::ReportError(std::cerr, &errorBox, app::ApplicationTitle, error.what());
    return 1;
}

// Started with a standard stream closed, the first connection would take
// its number, and an error line would go into the X stream. Each missing one
// is taken by /dev/null first: in order, so that open gives it its number.
void OpenMissingStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
}

// Nothing of Tarvick's needs a session bus, but a library may ask for one;
// without an address libdbus would start a bus of its own (dbus-launch
// --autolaunch) that outlives the program. An address of no known kind
// fails at once instead.
void NeverAutolaunchABus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0')
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

} // namespace

int RunTarvickOnX11(DrawingMode mode)
{
    LcgRandom random;
    return RunTarvickOnX11(mode, random);
}

int RunTarvickOnX11(DrawingMode mode, Random& random)
{
    // Here, not in main: the test builds start the same way.
    OpenMissingStandardStreams();
    NeverAutolaunchABus();
    try {
        // First, before any thread exists, so that no close signal is lost.
        CloseSignals signals;
        signals.GuardTheClose();
        EventLoop loop;
        // Outlives the form, which RunTarvick destroys; closing it last
        // flushes the splat to the screen.
        Connection connection;
        std::optional<X11Screen> screen;
        Outcome outcome;
        {
            X11Shell shell(connection, signals, loop);
            X11ErrorBox errorBox(connection, shell);
            try {
                screen.emplace(connection, mode);
            } catch (const std::exception& error) {
                return RefuseToStart(errorBox, error);
            }
            outcome = RunForm(connection, loop, signals, shell, errorBox, *screen, random);
        }
        // A splat on the root stays by itself; one in the overlay goes with
        // the process, so the process stays a little, with nothing but it.
        if (outcome.squashed)
            screen->KeepOverlayShown(loop, signals, SplatLinger);
        return outcome.status;
    } catch (const std::exception& error) {
        // Before the connection, or with it gone: no box can be shown.
        app::ReportError(std::cerr, nullptr, app::ApplicationTitle, error.what());
        return 1;
    }
}

} // namespace tarvick::platform::x11
