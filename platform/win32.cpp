// Win32 services of the module.
#include <windows.h>

#include "platform/platform.h"

namespace {

SRWLOCK gQueryLock = SRWLOCK_INIT;  // static initialisation: nothing to set up at attach

constexpr char kLibraryName[] = "VIVUZORE.DLL";

}  // namespace

namespace platform {

LibraryHandle LoadHardwareLibrary() {
    // First the folder this DLL was loaded from, by full path; then the application's folder
    // and System32. The current folder and PATH are never searched.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&LoadHardwareLibrary), &self);
    char path[MAX_PATH + 1];
    const DWORD length = self ? GetModuleFileNameA(self, path, MAX_PATH) : 0;
    if (length > 0 && length < MAX_PATH) {
        DWORD slash = length;
        while (slash > 0 && path[slash - 1] != '\\' && path[slash - 1] != '/') --slash;
        if (slash > 0 && slash + sizeof kLibraryName <= sizeof path) {
            for (DWORD i = 0; i < sizeof kLibraryName; ++i) path[slash + i] = kLibraryName[i];
            HMODULE library = LoadLibraryExA(
                path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (library) return library;
        }
    }
    return LoadLibraryExA(kLibraryName, nullptr,
                          LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* FindEntryPoint(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ReleaseLibrary(LibraryHandle library) { FreeLibrary(static_cast<HMODULE>(library)); }

void ShowMessageBox(const char* text, const char* caption, std::uint32_t style) {
    MessageBoxA(nullptr, text, caption, style);
}

void SleepMilliseconds(std::uint32_t milliseconds) { Sleep(milliseconds); }

EventHandle CreateNamedEvent(const char* name) {
    // Automatic reset, initially signalled: the first taker gets through, and each SetEvent
    // lets exactly one waiter through.
    return CreateEventA(nullptr, FALSE, TRUE, name);
}

bool WaitForEvent(EventHandle event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0;
}

void SignalEvent(EventHandle event) { SetEvent(static_cast<HANDLE>(event)); }

void CloseEvent(EventHandle event) { CloseHandle(static_cast<HANDLE>(event)); }

// The named event of the SMBus procedures is the only lock between programs, as those programs
// expect it; no query has a time limit here.
bool BeginQuery(bool) {
    AcquireSRWLockExclusive(&gQueryLock);
    return true;
}
void EndQuery() { ReleaseSRWLockExclusive(&gQueryLock); }

// The hardware-access library refuses nothing that the module hears of.
bool FirstRefusalSoFar(char* reason, unsigned size) {
    if (reason && size > 0) reason[0] = '\0';
    return false;
}
void NoteRefusal(const char*) {}

}  // namespace platform
