// The Windows loader's entry routine: it hands the reason code to the frame. An attach that
// returns 0 makes the host's load of QUENTAR.dll fail.
#include <windows.h>

#include "frame/frame.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return FrameEntry(reason); }
