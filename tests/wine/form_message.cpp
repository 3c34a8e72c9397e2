// Sends a running Tarvick's main form what Windows or another program would:
//   form_message close              posts WM_CLOSE (a task manager's "close")
//   form_message query-end-session  sends WM_QUERYENDSESSION (a log-off) and
//                                   prints the form's answer, 1 = may end
// Status 0 once delivered.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: form_message close|query-end-session\n");
        return 2;
    }
    HWND form = FindWindowA("TForm1", "Form1");
    if (!form) {
        std::fprintf(stderr, "form_message: no window TForm1 \"Form1\"\n");
        return 1;
    }
    if (std::strcmp(argv[1], "close") == 0) {
        if (!PostMessageA(form, WM_CLOSE, 0, 0)) {
            std::fprintf(stderr, "form_message: PostMessage failed (%lu)\n", GetLastError());
            return 1;
        }
        return 0;
    }
    if (std::strcmp(argv[1], "query-end-session") == 0) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutA(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
            std::fprintf(stderr, "form_message: no answer (%lu)\n", GetLastError());
            return 1;
        }
        std::printf("%lu\n", static_cast<unsigned long>(answer));
        return 0;
    }
    std::fprintf(stderr, "form_message: unknown message %s\n", argv[1]);
    return 2;
}
