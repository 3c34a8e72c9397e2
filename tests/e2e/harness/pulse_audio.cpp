#include "harness/pulse_audio.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

namespace {

// The null sink's monitor hands over what the sink renders, in blocks of at
// most 64 KiB, and takes back what a rewind gives anew only while it still
// holds it: as much as the sink held ahead when the block was rendered. At
// 192 kHz, 8 channels of floats, a block is 11 ms of sound, and the monitor
// holds nearly all the sink holds: the recording is what the sink plays
// once every rewind is done. (In the sink's own 44.1 kHz stereo, a block is
// 370 ms, and a recording shows up to that much of what a rewind undid.)
constexpr const char* SinkFormat = "format=float32le rate=192000 channels=8";

} // namespace

PulseAudio::PulseAudio(const std::filesystem::path& dir, milliseconds startTimeout, SinkLatency latency)
    : dir_(dir)
    , socket_(dir / "native")
    , latency_(latency)
{
    std::filesystem::create_directories(dir_ / "runtime");
    std::filesystem::create_directories(dir_ / "home");
    {
        std::ofstream clientConf(dir_ / "client.conf");
        clientConf << "autospawn = no\n";
    }
    StartRecovering("PulseAudio", [&] { Start(startTimeout); });
}

void PulseAudio::Start(milliseconds startTimeout)
{
    // Appended, not added up: GCC 12 warns falsely of a chain of + here.
    std::string nullSink = "module-null-sink sink_name=";
    nullSink.append(SinkName).append(" ").append(SinkFormat);
    Command command;
    command.argv = { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
        "--use-pid-file=no", "--system=no", "--log-target=stderr", "-L", nullSink,
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string() };
    command.cwd = dir_;
    command.env = ClientEnv();
    command.env["HOME"] = (dir_ / "home").string();
    command.env["PULSE_SERVER"] = std::nullopt;
    // A restarted server's log follows the last one's.
    ++starts_;
    std::string log = starts_ == 1 ? "pulseaudio.log" : "pulseaudio-" + std::to_string(starts_) + ".log";
    command.stderrFile = dir_ / log;
    logs_.emplace_back(log, command.stderrFile);
    server_.emplace(command);
    WaitUntilAnswering(startTimeout);
    Pactl({ "set-default-sink", SinkName });
    if (latency_ == SinkLatency::TenMs)
        KeepSinkAwake(startTimeout);
}

void PulseAudio::Kill(int signal)
{
    if (server_) {
        server_->Signal(signal);
        if (!server_->WaitFor(milliseconds { 5000 }).Ended())
            server_->Stop();
    }
    server_.reset();
}

void PulseAudio::Signal(int signal)
{
    if (server_)
        server_->Signal(signal);
}

void PulseAudio::Restart(milliseconds startTimeout)
{
    Kill();
    Start(startTimeout);
}

bool PulseAudio::Running()
{
    return server_ && server_->Running();
}

EnvChanges PulseAudio::ClientEnv() const
{
    return {
        { "PULSE_SERVER", "unix:" + socket_.string() },
        { "PULSE_RUNTIME_PATH", (dir_ / "runtime").string() },
        { "PULSE_CLIENTCONFIG", (dir_ / "client.conf").string() },
        { "PULSE_SINK", std::nullopt },
        { "PULSE_SOURCE", std::nullopt },
        { "PULSE_COOKIE", std::nullopt },
        // Nothing to find here but this server: no desktop's PipeWire.
        { "XDG_RUNTIME_DIR", (dir_ / "runtime").string() },
        { "PIPEWIRE_REMOTE", std::nullopt },
        { "PIPEWIRE_RUNTIME_DIR", std::nullopt },
    };
}

std::string RunPactl(const EnvChanges& env, const std::filesystem::path& dir, const std::vector<std::string>& args,
    milliseconds timeout)
{
    Command command;
    command.argv = { "pactl" };
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = env;
    command.stdoutFile = dir / "pactl.out";
    command.stderrFile = dir / "pactl.err";
    ChildProcess pactl(command);
    ExitStatus status = pactl.WaitFor(timeout);
    if (!status.ExitedWith(0))
        throw std::runtime_error("pactl " + args.front() + " " + status.Describe() + ": " + pactl.Stderr());
    return pactl.Stdout();
}

std::string PulseAudio::Pactl(const std::vector<std::string>& args, milliseconds timeout) const
{
    try {
        return RunPactl(ClientEnv(), dir_, args, timeout);
    } catch (const std::runtime_error& error) {
        // Whether the server is still there says whose fault it was.
        std::string message = error.what();
        if (!server_)
            message += " (no server)";
        else if (std::optional<ExitStatus> ended = server_->Poll())
            message += " (the server " + ended->Describe() + ")";
        else
            message += " (the server runs:\n" + ThreadStates(server_->Pid(), "  ") + ")";
        throw std::runtime_error(message);
    }
}

void PulseAudio::WaitUntilAnswering(milliseconds timeout)
{
    Clock::time_point deadline = Clock::now() + timeout;
    std::string lastError;
    while (Clock::now() < deadline) {
        if (auto status = server_->Poll())
            throw std::runtime_error("pulseaudio " + status->Describe() + ": " + server_->Stderr());
        if (std::filesystem::exists(socket_)) {
            try {
                // Refused until it listens: no account of the server each time.
                RunPactl(ClientEnv(), dir_, { "info" }, milliseconds { 2000 });
                return;
            } catch (const std::runtime_error& error) {
                lastError = error.what();
            }
        }
        std::this_thread::sleep_for(milliseconds { 20 });
    }
    throw std::runtime_error("pulseaudio did not answer in time: " + lastError + " " + server_->Stderr());
}

Recorder PulseAudio::Record(const std::filesystem::path& rawFile, RecorderLatency latency, milliseconds startTimeout) const
{
    // On a sink held at 10 ms, the recorder's own request changes nothing.
    if (latency_ == SinkLatency::TenMs)
        latency = RecorderLatency::Low10ms;
    return RecordMonitor(ClientEnv(), SinkName, RecordRate, rawFile, latency, startTimeout);
}

// An idle null sink renders in blocks of up to 2 s and sleeps in between, so
// a stream would hear of nothing (not even its own end) for up to 2 s. A
// sound card keeps time; this makes the sink do the same: a listener that
// asks for 10 ms blocks, and a wake from suspension to start the sink's
// clock afresh with them.
void PulseAudio::KeepSinkAwake(milliseconds timeout)
{
    Command listener;
    listener.argv = { "parec", "-d", std::string(SinkName) + ".monitor", "--format=s16le",
        "--rate=" + std::to_string(RecordRate), "--channels=1", "--raw", "--latency-msec=10", "/dev/null" };
    listener.env = ClientEnv();
    listener.stderrFile = dir_ / "listener.log";
    listener_.emplace(listener);
    Clock::time_point deadline = Clock::now() + timeout;
    while (Pactl({ "list", "short", "source-outputs" }).empty()) {
        if (Clock::now() >= deadline)
            throw std::runtime_error("the sink's listener did not connect in time");
        std::this_thread::sleep_for(milliseconds { 5 });
    }
    Pactl({ "suspend-sink", SinkName, "1" });
    Pactl({ "suspend-sink", SinkName, "0" });
}

} // namespace tarvick::e2e
