#include "harness/pulse_audio.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarvick::e2e {

milliseconds Recording::At(Clock::time_point moment) const
{
    return std::chrono::duration_cast<milliseconds>(moment - origin);
}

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
    Command command;
    command.argv = { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
        "--use-pid-file=no", "--system=no", "--log-target=stderr",
        "-L", std::string("module-null-sink sink_name=") + SinkName,
        "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string() };
    command.cwd = dir_;
    command.env = ClientEnv();
    command.env["HOME"] = (dir_ / "home").string();
    command.env["PULSE_SERVER"] = std::nullopt;
    // A restarted server's log follows the last one's.
    ++starts_;
    command.stderrFile = dir_ / (starts_ == 1 ? "pulseaudio.log" : "pulseaudio-" + std::to_string(starts_) + ".log");
    server_.emplace(command);
    WaitUntilAnswering(startTimeout);
    Pactl({ "set-default-sink", SinkName });
    if (latency_ == SinkLatency::TenMs)
        KeepSinkAwake(startTimeout);
}

void PulseAudio::Kill(int signal)
{
    listener_.reset();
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
    return RunPactl(ClientEnv(), dir_, args, timeout);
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
                Pactl({ "info" }, milliseconds { 2000 });
                return;
            } catch (const std::runtime_error& error) {
                lastError = error.what();
            }
        }
        std::this_thread::sleep_for(milliseconds { 20 });
    }
    throw std::runtime_error("pulseaudio did not answer in time: " + lastError + " " + server_->Stderr());
}

Command PulseAudio::RecordCommand(const std::string& output) const
{
    Command command;
    command.argv = { "parec", "-d", std::string(SinkName) + ".monitor", "--format=s16le",
        "--rate=" + std::to_string(RecordRate), "--channels=1", "--raw" };
    if (latency_ == SinkLatency::TenMs)
        command.argv.push_back("--latency-msec=10");
    if (!output.empty())
        command.argv.push_back(output);
    command.env = ClientEnv();
    return command;
}

// An idle null sink renders in blocks of up to 2 s and sleeps in between, so
// a stream would hear of nothing (not even its own end) for up to 2 s. A
// sound card keeps time; this makes the sink do the same: a listener that
// asks for 10 ms blocks, and a wake from suspension to start the sink's
// clock afresh with them.
void PulseAudio::KeepSinkAwake(milliseconds timeout)
{
    Command listener = RecordCommand("");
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

Recorder PulseAudio::Record(const std::filesystem::path& rawFile, milliseconds startTimeout) const
{
    Command command = RecordCommand(rawFile.string());
    command.stderrFile = rawFile.string() + ".log";
    return Recorder(command, rawFile, RecordRate, startTimeout);
}

Recorder::Recorder(const Command& parec, const std::filesystem::path& file, int rate, milliseconds startTimeout)
    : file_(file)
    , rate_(rate)
{
    parec_.emplace(parec);
    SettleOrigin(startTimeout);
}

void Recorder::SettleOrigin(milliseconds startTimeout)
{
    Clock::time_point deadline = Clock::now() + startTimeout;
    while (true) {
        std::error_code error;
        if (std::filesystem::file_size(file_, error) > 0 && !error)
            break;
        if (Clock::now() >= deadline)
            throw std::runtime_error("parec recorded nothing in time: " + parec_->Stderr());
        if (auto status = parec_->Poll())
            throw std::runtime_error("parec " + status->Describe() + ": " + parec_->Stderr());
        std::this_thread::sleep_for(milliseconds { 2 });
    }
    origin_ = OriginOverLooks(milliseconds { 200 });
}

void Recorder::Resettle(milliseconds lookFor)
{
    origin_ = OriginOverLooks(lookFor);
}

// The monitor delivers samples at the sink's pace, so a file of n samples seen
// at time t started near t - n / rate; late looks (a slow write, a slow look)
// only push that later, so the earliest over a few looks is kept.
Clock::time_point Recorder::OriginOverLooks(milliseconds lookFor)
{
    std::optional<Clock::time_point> earliest;
    Clock::time_point end = Clock::now() + lookFor;
    while (true) {
        std::error_code error;
        uintmax_t bytes = std::filesystem::file_size(file_, error);
        Clock::time_point now = Clock::now();
        if (error)
            throw std::runtime_error("the recording is gone: " + error.message());
        auto recorded = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(bytes / 2) / rate_));
        if (!earliest || now - recorded < *earliest)
            earliest = now - recorded;
        if (now >= end)
            return *earliest;
        if (auto status = parec_->Poll())
            throw std::runtime_error("parec " + status->Describe() + ": " + parec_->Stderr());
        std::this_thread::sleep_for(milliseconds { 2 });
    }
}

Recording Recorder::Stop()
{
    // parec writes what it holds and ends on SIGINT.
    parec_->Signal(SIGINT);
    ExitStatus status = parec_->WaitFor(milliseconds { 3000 });
    if (!status.Ended())
        parec_->Stop();
    return Peek();
}

Recording Recorder::Peek() const
{
    std::string raw = ReadFile(file_);
    Recording recording;
    recording.rate = rate_;
    recording.origin = origin_;
    recording.samples.resize(raw.size() / 2);
    for (size_t i = 0; i < recording.samples.size(); ++i)
        recording.samples[i] = int16_t(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
    return recording;
}

} // namespace tarvick::e2e
