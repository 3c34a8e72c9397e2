/*
 * Brings up a session bus, pipewire, WirePlumber and pipewire-pulse as child processes in one
 * folder, and drives them through pactl. The constructor writes the folders and configuration and
 * launches the bus; Start then launches the servers in order of dependence, polling for readiness
 * between steps, and ends with a null sink as the default. Kill empties the three servers'
 * optionals but leaves the bus running, so Restart is Kill followed by Start. Servers and clients
 * get separate environments that meet in the same runtime folder.
 */
#include "harness/pipewire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

// A server listens there: a killed one leaves its socket file behind.
bool Listening(const std::filesystem::path& socketPath)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::string path = socketPath.string();
    // The terminating null must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 throw.
    if (path.size() >= sizeof(address.sun_path))
        throw std::invalid_argument("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

} // namespace

PipeWire::PipeWire(const std::filesystem::path& dir, milliseconds startTimeout)
    : dir_(dir)
    , runtime_(dir / "runtime")
{
    for (const char* sub : { "runtime", "home", "state", "config" })
        std::filesystem::create_directories(dir_ / sub);
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // client reads it.
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    // The graph runs at least at PipeWire's default quantum (1024 frames,
    // 21 ms), as a desktop's does; a recorder asking for 10 ms would take it
    // down to 512, a deadline this PipeWire, without realtime scheduling,
    // misses now and then on a loaded machine, losing a block of what it
    // plays or records.
    std::filesystem::create_directories(dir_ / "config/pipewire/pipewire.conf.d");
    // Found by pipewire through the XDG_CONFIG_HOME that ServerEnv sets.
    std::ofstream(dir_ / "config/pipewire/pipewire.conf.d/quantum.conf")
        << "context.properties = { default.clock.min-quantum = 1024 }\n";
    // The servers' own bus: WirePlumber wants one, and none is to be shared.
    Command bus;
    // With --nofork the daemon stays the child launched here, so bus_ holds the daemon itself.
    bus.argv = { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + (dir_ / "bus").string() };
    bus.env = ServerEnv();
    bus.stderrFile = dir_ / "dbus.log";
    bus_.emplace(bus);
    Start(startTimeout);
}

EnvChanges PipeWire::ServerEnv() const
{
    return {
        { "HOME", (dir_ / "home").string() },
        { "XDG_RUNTIME_DIR", runtime_.string() },
        { "XDG_STATE_HOME", (dir_ / "state").string() },
        { "XDG_CONFIG_HOME", (dir_ / "config").string() },
        { "PIPEWIRE_RUNTIME_DIR", runtime_.string() },
        { "PIPEWIRE_REMOTE", std::nullopt },
        { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "bus").string() },
        { "PULSE_SERVER", std::nullopt },
        { "DISPLAY", std::nullopt },
        { "WAYLAND_DISPLAY", std::nullopt },
    };
}

EnvChanges PipeWire::ClientEnv() const
{
    return {
        { "PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string() },
        { "PULSE_RUNTIME_PATH", (runtime_ / "pulse").string() },
        { "PULSE_CLIENTCONFIG", (dir_ / "client.conf").string() },
        { "PULSE_SINK", std::nullopt },
        { "PULSE_SOURCE", std::nullopt },
        { "PULSE_COOKIE", std::nullopt },
        { "XDG_RUNTIME_DIR", runtime_.string() },
        { "PIPEWIRE_REMOTE", std::nullopt },
        { "PIPEWIRE_RUNTIME_DIR", runtime_.string() },
    };
}

// Needs starts_ already raised by Start: the first run logs to pipewire.log, the second to
// pipewire-2.log, so a restart does not overwrite the earlier log.
ChildProcess PipeWire::Launch(const std::string& program)
{
    Command command;
    command.argv = { program };
    command.cwd = dir_;
    command.env = ServerEnv();
    std::string log = program + (starts_ == 1 ? "" : "-" + std::to_string(starts_)) + ".log";
    command.stderrFile = dir_ / log;
    logs_.emplace_back(log, command.stderrFile);
    return ChildProcess(command);
}

void PipeWire::WaitFor(const std::function<bool()>& ready, const std::string& what, Clock::time_point deadline)
{
    // Readiness is tested before the deadline, so a condition met late still counts. The deadline
    // does not interrupt a call to `ready`, which may overrun it.
    while (!ready()) {
        // A server that has died ends the wait at once with its own stderr; those not launched yet
        // are empty and skipped.
        for (auto* server : { &pipewire_, &wireplumber_, &pulse_ })
            if (*server)
                if (auto status = (*server)->Poll())
                    throw std::runtime_error((*server)->GetCommand().argv[0] + " " + status->Describe() + ": "
                        + (*server)->Stderr());
        if (Clock::now() >= deadline)
            throw std::runtime_error("PipeWire: " + what + " not in time");
        std::this_thread::sleep_for(milliseconds { 20 });
    }
}

void PipeWire::Start(milliseconds startTimeout)
{
    // One deadline for all the steps: if the bus takes 3 s of 15, the rest share 12.
    Clock::time_point deadline = Clock::now() + startTimeout;
    ++starts_;
    // True at once on a restart, since the bus was never stopped.
    WaitFor([&] { return std::filesystem::exists(dir_ / "bus"); }, "the session bus", deadline);
    pipewire_.emplace(Launch("pipewire"));
    WaitFor([&] { return Listening(runtime_ / "pipewire-0"); }, "pipewire's socket", deadline);
    wireplumber_.emplace(Launch("wireplumber"));
    pulse_.emplace(Launch("pipewire-pulse"));
    WaitFor([&] {
        try {
            // Fails while nothing listens yet, hence the retry; the 2 s limit keeps one hung
            // attempt from using up the whole wait.
            Pactl({ "info" }, milliseconds { 2000 });
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }, "pipewire-pulse's answer", deadline);
    // Appended: GCC 12 warns falsely of + on a temporary string here.
    Pactl({ "load-module", "module-null-sink", std::string("sink_name=").append(SinkName) });
    // Unlike the waits around it, a failing pactl is not caught here and ends Start.
    WaitFor([&] { return Pactl({ "list", "short", "sinks" }).find(SinkName) != std::string::npos; }, "the null sink",
        deadline);
    // The default is kept in WirePlumber's metadata: until WirePlumber has
    // made it (slow on a loaded machine), pipewire-pulse says "Not supported".
    WaitFor([&] {
        try {
            Pactl({ "set-default-sink", SinkName });
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }, "the default sink (WirePlumber's metadata)", deadline);
}

std::string PipeWire::Pactl(const std::vector<std::string>& args, milliseconds timeout) const
{
    // Output goes through the same pactl.out and pactl.err in dir_ each time, so calls must not
    // overlap.
    return RunPactl(ClientEnv(), dir_, args, timeout);
}

Recorder PipeWire::Record(const std::filesystem::path& rawFile, RecorderLatency latency, milliseconds startTimeout) const
{
    // The raw file takes the folder and stem of `rawFile`, with the extension .raw: a/b.wav gives
    // a/b.raw.
    return RecordMonitor(ClientEnv(), SinkName, RecordRate, rawFile, latency, startTimeout);
}

void PipeWire::Kill(int signal)
{
    // Reverse of the launch order, so dependents go before the pipewire they connect to.
    for (auto* server : { &pulse_, &wireplumber_, &pipewire_ }) {
        if (!*server)
            continue;
        (*server)->Signal(signal);
        // For a signal that the server outlives, such as a handled SIGTERM: after 5 s it is
        // stopped anyway.
        if (!(*server)->WaitFor(milliseconds { 5000 }).Ended())
            (*server)->Stop();
        // Empties the optional, so that WaitFor does not take the killed server for one that died
        // during the next Start.
        server->reset();
    }
}

void PipeWire::Signal(int signal)
{
    for (auto* server : { &pulse_, &pipewire_ })
        if (*server)
            (*server)->Signal(signal);
}

void PipeWire::Restart(milliseconds startTimeout)
{
    Kill();
    Start(startTimeout);
}

bool PipeWire::Running()
{
    // WirePlumber and the bus are not consulted: true does not mean that they are alive.
    return pulse_ && pulse_->Running() && pipewire_ && pipewire_->Running();
}

} // namespace tarvick::e2e
