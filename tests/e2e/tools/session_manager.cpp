// A minimal XSMP session manager for the end-to-end tests, on libSM and
// libICE. It listens on the local ICE transports, prints its connection
// string (the SESSION_MANAGER value) as one line on stdout, takes one client
// and answers its RegisterClient. On SIGUSR1, or --die-after-ms N after the
// registration, it sends SaveYourself (local, no shutdown, no interaction,
// not fast) and, once SaveYourselfDone comes back, Die. Every message it
// receives is one line on stderr.
//
// Usage: tarvick_test_sm [--die-after-ms N] [--timeout-ms N]
// Exit status: 0 when the client's connection has closed, 1 on a setup or
// usage error, 2 when --timeout-ms (default 10000) passes first, 143 on
// SIGTERM or SIGINT (after removing its sockets, as on every exit).
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Without `dieAfter` no timer is set, and only SIGUSR1 starts the save and Die sequence.
struct Options {
    std::optional<std::chrono::milliseconds> dieAfter;
    std::chrono::milliseconds timeout { 10000 };
};

void Log(const std::string& line)
{
    std::cerr << "sm: " << line << std::endl;
}

// Arguments come in pairs of name and value, and nullopt makes main print the usage. The value is
// checked before the name: "5x" fails because strtol stops at the x, and "-1" fails as negative.
// When an option is repeated, the last one counts.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        // A name at the very end has no value; without this test the strtol below would be handed
        // the null pointer that closes argv.
        if (i + 1 >= argc)
            return std::nullopt;
        char* end = nullptr;
        long value = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || value < 0)
            return std::nullopt;
        if (name == "--die-after-ms")
            options.dieAfter = std::chrono::milliseconds(value);
        else if (name == "--timeout-ms")
            options.timeout = std::chrono::milliseconds(value);
        else
            return std::nullopt;
    }
    return options;
}

// Only clients on this machine; the TCP listener that libICE also opens is
// neither advertised nor trusted.
Bool LocalHostsOnly(char* hostName)
{
    // A null name becomes empty text, which matches neither prefix, so a client that cannot be
    // named is refused.
    std::string_view host = hostName ? hostName : "";
    return host.starts_with("local/") || host.starts_with("unix/");
}

// libICE and libSM would exit(1) on any error.
void IgnoreIoError(IceConn) { }

// Returning from the handler lets the library carry on, so a protocol error leaves a line in the
// log and Run goes on serving the client.
void OnIceError(IceConn, Bool, int minor, unsigned long, int errorClass, int, IcePointer)
{
    Log("ICE error class " + std::to_string(errorClass) + " on minor opcode " + std::to_string(minor));
}

void OnSmsError(SmsConn, Bool, int minor, unsigned long, int errorClass, int, SmPointer)
{
    Log("XSMP error class " + std::to_string(errorClass) + " on minor opcode " + std::to_string(minor));
}

// Gives "name=value value", the values parted by single spaces. The values carry a length and need
// not end in a null byte, so they are appended by length.
std::string PropertyText(const SmProp& property)
{
    std::string text = std::string(property.name) + "=";
    bool card8 = std::string_view(property.type) == SmCARD8;
    for (int i = 0; i < property.num_vals; ++i) {
        const SmPropValue& value = property.vals[i];
        if (i > 0)
            text += ' ';
        // A single CARD8 is a number, not a character: a byte of 2 is logged as "2" instead of an
        // unprintable control character.
        if (card8 && value.length == 1)
            text += std::to_string(*static_cast<unsigned char*>(value.value));
        else
            text.append(static_cast<const char*>(value.value), size_t(value.length));
    }
    return text;
}

// Owns the descriptor from which Run reads signals. It is not copyable, because two owners would
// close the same descriptor twice. Run's draining loop relies on SFD_NONBLOCK to end once no
// signal is left.
class SignalFd {
public:
    explicit SignalFd(const sigset_t& set)
        : fd_(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC))
    {
    }
    ~SignalFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Owns the array of listening objects that libICE allocates. The destructor frees it, which also
// closes the listeners, so this object has to outlive Manager::Run.
class Listeners {
public:
    bool Open()
    {
        char error[256] = "";
        if (!IceListenForConnections(&count_, &objects_, sizeof error, error)) {
            Log(std::string("cannot listen: ") + error);
            return false;
        }
        // Set on each listener, the ones Local() leaves out included, since libICE opens them all
        // together.
        for (int i = 0; i < count_; ++i)
            IceSetHostBasedAuthProc(objects_[i], LocalHostsOnly);
        return true;
    }
    ~Listeners()
    {
        if (objects_)
            IceFreeListenObjs(count_, objects_);
    }

    // Picks the listeners worth advertising. The pointers still belong to this object, and callers
    // must not free them.
    std::vector<IceListenObj> Local() const
    {
        std::vector<IceListenObj> local;
        for (int i = 0; i < count_; ++i) {
            char* id = IceGetListenConnectionString(objects_[i]);
            std::string_view text = id;
            if (text.starts_with("local/") || text.starts_with("unix/"))
                local.push_back(objects_[i]);
            // The string is the caller's to free, and `text` only views it, so the free comes
            // after the last comparison.
            std::free(id);
        }
        return local;
    }

private:
    int count_ = 0;
    IceListenObj* objects_ = nullptr;
};

// Serves one client in a single thread. libSM's callbacks run inside IceProcessMessages, which
// only ProcessClient calls, so the fields need no lock. The usual order is Accept, NewClient,
// OnRegisterClient, SendSaveYourself, OnSaveYourselfDone and OnCloseConnection.
class Manager {
public:
    explicit Manager(Options options)
        : options_(options)
    {
    }

    int Run(const std::vector<IceListenObj>& listeners, int signalFd);

    // libSM's callbacks.
    static Status NewClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**);

private:
    void Accept(IceListenObj listener);
    bool ProcessClient();
    void RequestSave();
    void SendSaveYourself();
    int WaitMs(Clock::time_point now) const;

    void OnRegisterClient(char* previousId);
    void OnSaveYourselfDone(Bool success);
    void OnCloseConnection(int count, char** reasons);
    void OnSetProperties(int count, SmProp** properties);

    Options options_;
    // Members are initialised in the order of declaration, so `options_` has to stay above this
    // line. The time allowed runs from construction, not from the client's arrival.
    Clock::time_point deadline_ = Clock::now() + options_.timeout;
    std::optional<Clock::time_point> dieAt_;
    IceConn ice_ = nullptr;
    SmsConn sms_ = nullptr;
    bool registered_ = false;
    bool savePending_ = false; // asked for before the client registered
    bool saving_ = false;
    bool closed_ = false;
};

// libSM calls this when a client sets up the session protocol on the accepted connection. It hands
// over the callbacks and a mask naming the ones that are set; a nonzero return accepts the client.
Status Manager::NewClient(SmsConn sms, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks, char**)
{
    auto* self = static_cast<Manager*>(data);
    self->sms_ = sms;
    Log("received ProtocolSetup");
    *callbacks = {};
    // The callbacks are plain C function pointers, so the lambdas can capture nothing and get the
    // manager through `manager_data` instead.
    callbacks->register_client.callback = [](SmsConn, SmPointer m, char* previousId) -> Status {
        static_cast<Manager*>(m)->OnRegisterClient(previousId);
        return 1;
    };
    callbacks->interact_request.callback = [](SmsConn, SmPointer, int) { Log("received InteractRequest"); };
    callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) { Log("received InteractDone"); };
    callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {
        Log("received SaveYourselfRequest");
    };
    callbacks->save_yourself_phase2_request.callback = [](SmsConn, SmPointer) {
        Log("received SaveYourselfPhase2Request");
    };
    callbacks->save_yourself_done.callback = [](SmsConn, SmPointer m, Bool success) {
        static_cast<Manager*>(m)->OnSaveYourselfDone(success);
    };
    callbacks->close_connection.callback = [](SmsConn, SmPointer m, int count, char** reasons) {
        static_cast<Manager*>(m)->OnCloseConnection(count, reasons);
    };
    callbacks->set_properties.callback = [](SmsConn, SmPointer m, int count, SmProp** properties) {
        static_cast<Manager*>(m)->OnSetProperties(count, properties);
    };
    callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
        Log("received DeleteProperties");
        // The names and their array are handed to the callback, which has to free both.
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    };
    callbacks->get_properties.callback = [](SmsConn s, SmPointer) {
        Log("received GetProperties");
        // Answers with no properties at all, since none are kept; a client waiting for the reply
        // still gets one.
        SmsReturnProperties(s, 0, nullptr);
    };
    // Only the four callbacks that cast their pointer back to a Manager need this; the others
    // ignore theirs.
    callbacks->register_client.manager_data = self;
    callbacks->save_yourself_done.manager_data = self;
    callbacks->close_connection.manager_data = self;
    callbacks->set_properties.manager_data = self;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    return 1;
}

void Manager::OnRegisterClient(char* previousId)
{
    Log(std::string("received RegisterClient previous-id=") + (previousId ? previousId : "none"));
    std::free(previousId);
    char* id = SmsGenerateClientID(sms_);
    // The reply must go out before any SaveYourself, as a client is not part of the session until
    // it has its id. That is why a pending save is sent only at the end of this method.
    SmsRegisterClientReply(sms_, id);
    std::free(id);
    registered_ = true;
    // The delay counts from here: with --die-after-ms 500 and a registration 2 s after the start,
    // the save is requested at about 2.5 s. Should the overall timeout come first, Run ends with 2
    // instead.
    if (options_.dieAfter)
        dieAt_ = Clock::now() + *options_.dieAfter;
    if (savePending_)
        SendSaveYourself();
}

void Manager::OnSaveYourselfDone(Bool success)
{
    Log("received SaveYourselfDone success=" + std::to_string(success));
    // Only a save this manager asked for leads to Die; a SaveYourselfDone that comes unasked is
    // just logged.
    if (!saving_)
        return;
    saving_ = false;
    SmsDie(sms_);
    Log("sent Die");
}

void Manager::OnCloseConnection(int count, char** reasons)
{
    std::string line = "received CloseConnection";
    for (int i = 0; i < count; ++i)
        line += std::string(" ") + reasons[i];
    Log(line);
    // The line has been built by now, so the reasons can go. The session object goes before the
    // ICE connection it runs on.
    SmFreeReasons(count, reasons);
    SmsCleanUp(sms_);
    // Keeps SendSaveYourself from using the freed session object.
    sms_ = nullptr;
    // Without this, IceCloseConnection could first negotiate the shutdown with the client instead
    // of simply closing.
    IceSetShutdownNegotiation(ice_, False);
    IceCloseConnection(ice_);
    closed_ = true;
}

void Manager::OnSetProperties(int count, SmProp** properties)
{
    std::string line = "received SetProperties";
    for (int i = 0; i < count; ++i) {
        // The text is copied out before the property is freed; the array that held the pointers is
        // freed after the loop.
        line += " " + PropertyText(*properties[i]);
        SmFreeProperty(properties[i]);
    }
    std::free(properties);
    Log(line);
}

// Both SIGUSR1 and the timer end up here. A request that comes before the registration is
// remembered, and OnRegisterClient sends it.
void Manager::RequestSave()
{
    if (registered_)
        SendSaveYourself();
    else
        savePending_ = true;
}

void Manager::SendSaveYourself()
{
    savePending_ = false;
    // A second request during a save is dropped, so a signal and the timer close together still
    // lead to one SaveYourself. After the connection has closed there is nobody to ask.
    if (saving_ || !sms_)
        return;
    saving_ = true;
    SmsSaveYourself(sms_, SmSaveLocal, False, SmInteractStyleNone, False);
    Log("sent SaveYourself");
}

// Takes the connection only at transport level. The ICE and session handshakes follow as messages
// in ProcessClient, so `sms_` is still null here. On failure `ice_` stays null and Run keeps
// listening.
void Manager::Accept(IceListenObj listener)
{
    IceAcceptStatus status;
    IceConn ice = IceAcceptConnection(listener, &status);
    if (ice == nullptr || status != IceAcceptSuccess) {
        Log("cannot accept a connection (status " + std::to_string(status) + ")");
        return;
    }
    Log("client connected");
    ice_ = ice;
}

// False once the client's connection has closed.
bool Manager::ProcessClient()
{
    IceProcessMessagesStatus status = IceProcessMessages(ice_, nullptr, nullptr);
    // Comes first because the connection may already be freed, and the checks further down use
    // `ice_`. `closed_` covers a close made by OnCloseConnection during this very call.
    if (status == IceProcessMessagesConnectionClosed || closed_) {
        Log("connection closed");
        return false;
    }
    if (status == IceProcessMessagesIOError) {
        Log("connection lost without CloseConnection");
        // Null when the client vanished before its protocol setup.
        if (sms_)
            SmsCleanUp(sms_);
        IceSetShutdownNegotiation(ice_, False);
        IceCloseConnection(ice_);
        return false;
    }
    // A handshake still under way is no failure: only an outright rejection ends the run, and a
    // pending one waits for more messages.
    if (IceConnectionStatus(ice_) == IceConnectRejected) {
        Log("connection rejected");
        IceCloseConnection(ice_);
        return false;
    }
    return true;
}

// The time poll may sleep: up to the overall deadline or the save timer, whichever is nearer.
int Manager::WaitMs(Clock::time_point now) const
{
    Clock::time_point until = deadline_;
    if (dieAt_ && *dieAt_ < until)
        until = *dieAt_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    // The cast drops the fraction, so one is added: with 0.4 ms left the result is 1, not 0, and
    // the loop does not spin until the moment has come.
    return left < 0 ? 0 : int(left) + 1;
}

// Each pass handles expired timers first, then waits, then takes signals before client traffic.
// The return value is the exit status of the process.
int Manager::Run(const std::vector<IceListenObj>& listeners, int signalFd)
{
    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= deadline_) {
            Log("timed out");
            return 2;
        }
        if (dieAt_ && now >= *dieAt_) {
            // Cleared so that the timer fires once; left set, it would also make every later wait
            // zero.
            dieAt_.reset();
            RequestSave();
        }
        // Entry 0 is the signal descriptor. From 1 on come either the client alone or all the
        // listeners, so once a client is there no further one is accepted.
        std::vector<pollfd> fds { { signalFd, POLLIN, 0 } };
        if (ice_)
            fds.push_back({ IceConnectionNumber(ice_), POLLIN, 0 });
        else
            for (IceListenObj listener : listeners)
                fds.push_back({ IceGetListenConnectionNumber(listener), POLLIN, 0 });
        if (poll(fds.data(), fds.size(), WaitMs(now)) < 0)
            continue; // EINTR
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            // Reads until the descriptor is empty, so signals that arrived together are handled in
            // one pass.
            while (read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                if (info.ssi_signo != SIGUSR1) {
                    Log("terminated");
                    // 128 plus 15, the number of SIGTERM. Returning instead of exiting here lets
                    // main's destructors remove the sockets.
                    return 143;
                }
                Log("SIGUSR1");
                RequestSave();
            }
        }
        if (ice_) {
            // Any event counts, not just POLLIN, so that a hang-up or an error also reaches
            // ProcessClient and ends the run.
            if (fds[1].revents != 0 && !ProcessClient())
                return 0;
            continue;
        }
        // Entry i belongs to listener i - 1. The test of `ice_` matters when two listeners are
        // ready at once: the first successful Accept wins.
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & POLLIN && !ice_)
                Accept(listeners[i - 1]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: tarvick_test_sm [--die-after-ms N] [--timeout-ms N]" << std::endl;
        return 1;
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : { SIGUSR1, SIGTERM, SIGINT })
        sigaddset(&handled, signal);
    // Blocked signals stay pending for the signalfd; unblocked, their default action would kill
    // the process before its sockets were removed.
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    SignalFd signals(handled);
    // A write to a client that has gone then fails with an error libICE can report, instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    IceSetIOErrorHandler(IgnoreIoError);
    IceSetErrorHandler(OnIceError);
    SmsSetErrorHandler(OnSmsError);

    Manager manager(*options);
    char error[256] = "";
    if (!SmsInitialize("tarvick-test", "1.0", Manager::NewClient, &manager, LocalHostsOnly, sizeof error, error)) {
        Log(std::string("cannot initialise: ") + error);
        return 1;
    }
    // Declared after `manager` and `signals`, so it is destroyed first, and on every return from
    // here on.
    Listeners listeners;
    if (!listeners.Open())
        return 1;
    std::vector<IceListenObj> local = listeners.Local();
    if (local.empty()) {
        Log("no local ICE transport");
        return 1;
    }
    char* networkIds = IceComposeNetworkIdList(int(local.size()), local.data());
    // Printed only once the listeners are open, so whoever reads the line can connect at once.
    // endl flushes it even into a pipe, where it would otherwise sit in the buffer while Run
    // waits.
    std::cout << networkIds << std::endl;
    std::free(networkIds);
    return manager.Run(local, signals.Get());
}
