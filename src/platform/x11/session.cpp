/*
 * Joins the XSMP session through libSM and turns the manager's Die into a call of onDie. Join
 * opens the connection, registers the callbacks and announces the program's properties; from then
 * on the owner watches Fd and calls Process, inside which libICE runs the callbacks. Impl holds
 * onDie and the connection, and its address is the data pointer that libSM hands back to OnDie.
 * The destructor closes the connection.
 */
#include "platform/x11/session.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <iostream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace tarvick::platform::x11 {

struct SessionClient::Impl {
    std::function<void()> onDie;
    SmcConn connection = nullptr;
};

namespace {

// libICE and libSM end the process on any error by default; a session
// manager that goes away must not take the insect with it.
void OnIceConnectionLost(IceConn) { }

void OnIceError(IceConn, Bool, int, unsigned long, int errorClass, int, IcePointer)
{
    std::cerr << "tarvick: ICE error " << errorClass << " from the session manager" << std::endl;
}

void OnSessionError(SmcConn, Bool, int, unsigned long, int errorClass, int, SmPointer)
{
    std::cerr << "tarvick: XSMP error " << errorClass << " from the session manager" << std::endl;
}

// Nothing to save: the program keeps no state.
void OnSaveYourself(SmcConn connection, SmPointer, int, Bool, int, Bool)
{
    // The manager waits for this answer before its save or shutdown goes on, so it is sent even
    // though nothing was saved.
    SmcSaveYourselfDone(connection, True);
}

void OnDie(SmcConn, SmPointer data)
{
    // Runs inside Process, on its caller's stack: onDie must not destroy the client there, as
    // libICE is still working on the connection.
    static_cast<SessionClient::Impl*>(data)->onDie();
}

void OnNothing(SmcConn, SmPointer) { }

std::string UserName()
{
    if (const passwd* entry = getpwuid(getuid()))
        return entry->pw_name;
    // A uid without a passwd entry gives its number, say "1000".
    return std::to_string(getuid());
}

// Borrows the string's buffer, so the string must outlive the SmcSetProperties call; the length
// leaves out the closing NUL.
SmPropValue Value(std::string& text) { return { int(text.size()), text.data() }; }

SmProp Property(const char* name, const char* type, int count, SmPropValue* values)
{
    return { const_cast<char*>(name), const_cast<char*>(type), count, values };
}

// Never restarted: an insect that comes back at every login would be a pest.
void SetProperties(SmcConn connection)
{
    std::string program = "tarvick";
    std::string user = UserName();
    char never = SmRestartNever;
    SmPropValue programValue = Value(program);
    SmPropValue userValue = Value(user);
    SmPropValue hintValue { 1, &never };
    SmProp properties[] = {
        Property(SmProgram, SmARRAY8, 1, &programValue),
        Property(SmUserID, SmARRAY8, 1, &userValue),
        Property(SmRestartStyleHint, SmCARD8, 1, &hintValue),
        Property(SmCloneCommand, SmLISTofARRAY8, 1, &programValue),
        Property(SmRestartCommand, SmLISTofARRAY8, 1, &programValue),
    };
    SmProp* list[] = { &properties[0], &properties[1], &properties[2], &properties[3], &properties[4] };
    SmcSetProperties(connection, int(std::size(list)), list);
}

SmcCallbacks Callbacks(SessionClient::Impl* impl)
{
    SmcCallbacks callbacks {};
    callbacks.save_yourself = { OnSaveYourself, nullptr };
    callbacks.die = { OnDie, impl };
    callbacks.save_complete = { OnNothing, nullptr };
    callbacks.shutdown_cancelled = { OnNothing, nullptr };
    return callbacks;
}

// libSM takes only the callbacks whose bit is set here, so this mask and Callbacks must change
// together.
constexpr unsigned long CallbackMask
    = SmcSaveYourselfProcMask | SmcDieProcMask | SmcSaveCompleteProcMask | SmcShutdownCancelledProcMask;

} // namespace

std::unique_ptr<SessionClient> SessionClient::Join(std::function<void()> onDie)
{
    const char* manager = std::getenv("SESSION_MANAGER");
    if (manager == nullptr || *manager == '\0')
        return nullptr;
    // These handlers hold for the whole process, and are set before the opening, which can already
    // raise errors.
    IceSetIOErrorHandler(OnIceConnectionLost);
    IceSetErrorHandler(OnIceError);
    SmcSetErrorHandler(OnSessionError);

    auto impl = std::make_unique<Impl>();
    impl->onDie = std::move(onDie);
    // The address stays good when impl moves into the client below: only the unique_ptr moves, not
    // the Impl.
    SmcCallbacks callbacks = Callbacks(impl.get());
    char* clientId = nullptr;
    char error[256] = "";
    impl->connection = SmcOpenConnection(nullptr, nullptr, SmProtoMajor, SmProtoMinor, CallbackMask,
        &callbacks, nullptr, &clientId, sizeof error, error);
    std::free(clientId);
    if (impl->connection == nullptr) {
        std::cerr << "tarvick: no session management: " << (*error ? error : "cannot connect") << std::endl;
        return nullptr;
    }
    SetProperties(impl->connection);
    return std::make_unique<SessionClient>(std::move(impl));
}

SessionClient::SessionClient(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

SessionClient::~SessionClient()
{
    SmcCloseConnection(impl_->connection, 0, nullptr);
}

int SessionClient::Fd() const
{
    return IceConnectionNumber(SmcGetIceConnection(impl_->connection));
}

bool SessionClient::Process()
{
    // Call it when Fd is readable, or libICE waits for a message. A lost connection and a
    // negotiated close both give false.
    return IceProcessMessages(SmcGetIceConnection(impl_->connection), nullptr, nullptr)
        == IceProcessMessagesSuccess;
}

} // namespace tarvick::platform::x11
