// Another program on the same SMBus, watching the named event "VORTSmbEvent" that a query of
// QUENTAR.dll makes (the test makes none): it waits for the event to appear, then looks at its
// type and its state every millisecond, without taking it (NtQueryEvent), until the test says
// that the query has returned.
//
//   smbus_event_watch READY_EVENT DONE_EVENT MIN_HELD_MS
//
// READY_EVENT and DONE_EVENT name events that the test has created; READY_EVENT is set once
// the watch has begun. Exit status: 0 when the event was auto-reset, held (not signalled) for
// at least MIN_HELD_MS without a break, and signalled again once the query returned; 2 on a bad
// command line or a missing event; 3 when no event appeared within 30 s; 4 when it is a
// manual-reset event; 5 when it was held for less than MIN_HELD_MS (or never); 6 when it was
// given back and held again during the query; 7 when it was not given back.
#include <windows.h>

#include <cstdlib>

namespace {

// What NtQueryEvent tells of an event: EventBasicInformation.
constexpr int kEventBasicInformation = 0;
constexpr int kSynchronizationEvent = 1;  // auto-reset; 0 is NotificationEvent, manual-reset
constexpr DWORD kEventQueryState = 0x0001;  // EVENT_QUERY_STATE, which mingw's headers lack
struct EventBasicInformation {
    int type;
    LONG signalled;
};
using NtQueryEventFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    const ULONGLONG minHeld = std::strtoull(argv[3], nullptr, 10);
    const auto query = reinterpret_cast<NtQueryEventFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryEvent")));
    if (!ready || !done || !query) return 2;
    SetEvent(ready);

    HANDLE smbus = nullptr;
    const ULONGLONG appearBy = GetTickCount64() + 30000;
    while (!(smbus = OpenEventA(kEventQueryState | SYNCHRONIZE, FALSE, "VORTSmbEvent"))) {
        if (GetTickCount64() > appearBy) return 3;
        Sleep(1);
    }
    EventBasicInformation info{};
    if (query(smbus, kEventBasicInformation, &info, sizeof info, nullptr) != 0) return 2;
    if (info.type != kSynchronizationEvent) return 4;

    // Until the query returns: signalled at first (made, not yet waited for), then held, then
    // signalled again (given back, before the test says so); held twice is a break.
    ULONGLONG heldFrom = 0, heldUntil = 0;
    bool givenBack = false;
    while (WaitForSingleObject(done, 1) == WAIT_TIMEOUT) {
        if (query(smbus, kEventBasicInformation, &info, sizeof info, nullptr) != 0) return 2;
        const ULONGLONG now = GetTickCount64();
        if (!info.signalled) {
            if (givenBack) return 6;
            if (!heldFrom) heldFrom = now;
            heldUntil = now;
        } else if (heldFrom) {
            givenBack = true;
        }
    }
    query(smbus, kEventBasicInformation, &info, sizeof info, nullptr);
    CloseHandle(smbus);
    if (!heldFrom || heldUntil - heldFrom < minHeld) return 5;
    return info.signalled ? 0 : 7;
}
