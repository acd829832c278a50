// Another program on the same SMBus: takes the named event "VORTSmbEvent" the way every
// party to it does (open or create it auto-reset and signalled, then wait on it), tells the
// test that it holds it, and lets go (SetEvent) when the test says so.
//
//   smbus_event_holder READY_EVENT RELEASE_EVENT
//
// READY_EVENT and RELEASE_EVENT name events that the test has created. Exit status 0 after a
// release; 2 on a bad command line or a missing event; 3 when the SMBus event could not be
// taken within 30 s; 4 when no release came within 60 s (the event is let go all the same).
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (!ready || !release) return 2;

    HANDLE smbus = CreateEventA(nullptr, FALSE, TRUE, "VORTSmbEvent");
    if (!smbus) return 2;
    if (WaitForSingleObject(smbus, 30000) != WAIT_OBJECT_0) return 3;
    SetEvent(ready);

    const bool released = WaitForSingleObject(release, 60000) == WAIT_OBJECT_0;
    SetEvent(smbus);
    CloseHandle(smbus);
    CloseHandle(ready);
    CloseHandle(release);
    return released ? 0 : 4;
}
