/*
 * Turns the calling thread's last error code into one trimmed line, falling back to the bare
 * number when the system has no text for it.
 */
#include "platform/win32/win32.h"

namespace tarvick::platform::win32 {

std::string LastErrorText()
{
    // Read before anything else, since later system calls may overwrite it.
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS)
        return "the system gives no reason";
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    if (message.empty())
        message = "error " + std::to_string(code);
    return message;
}

} // namespace tarvick::platform::win32
