// The PE32 tool's listener: a console control handler, which Windows runs on a thread of its
// own for each Ctrl-C, Ctrl-Break or closing of the console.
#include <windows.h>

#include "tools/host.h"
#include "tools/interrupts.h"

namespace interrupts {

namespace {

const char* NameOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
        return "the console closing";
    case CTRL_LOGOFF_EVENT:
        return "the user logging off";
    default:
        return "the system shutting down";
    }
}

BOOL WINAPI OnControl(DWORD event) {
    // Not ExitProcess, whose clean-up flushes standard output: the main thread may be the
    // one waiting for room in its pipe, holding it.
    if (Hear(NameOf(event)) == Heard::StopNow) {
        host::RemoveTraceFileNow();
        TerminateProcess(GetCurrentProcess(), kExitStatus);
    }
    // Windows ends the process as soon as the handler returns from the last three events
    // (and at the latest a few seconds after they came): this thread holds it meanwhile, so
    // that the query under way can finish and the tool end by itself.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void Listen() { SetConsoleCtrlHandler(OnControl, TRUE); }

}  // namespace interrupts
