// The few operating-system services the module uses. Declared once here and defined by
// platform/win32.cpp, platform/posix.cpp or a test fake; the choice is made at link time.
#pragma once

#include <cstdint>

namespace platform {

using LibraryHandle = void*;
using EventHandle = void*;

// Loads the hardware-access library. Only trusted places are searched: the folder that holds
// this module, then the application's folder and the system folder. Never the current folder
// or PATH, where a planted copy would run inside every host. Null when it cannot be loaded.
LibraryHandle LoadHardwareLibrary();
void* FindEntryPoint(LibraryHandle library, const char* name);  // null when not exported
void ReleaseLibrary(LibraryHandle library);

// A modal message box with no owner window; returns when it is dismissed.
void ShowMessageBox(const char* text, const char* caption, std::uint32_t style);

void SleepMilliseconds(std::uint32_t milliseconds);

// A system-wide named event: automatic reset, created signalled, or opened when another
// program already made it. Null when it can be neither created nor opened.
EventHandle CreateNamedEvent(const char* name);
bool WaitForEvent(EventHandle event);  // no time limit; false when the wait itself failed
void SignalEvent(EventHandle event);
void CloseEvent(EventHandle event);

#if !defined(_WIN32)
// What kept queries from the hardware since the last call: the accesses that the loaded
// hardware-access library refused (a library without VOHW_TakeRefusals refuses nothing), and
// the named events that could not be had or waited for, since a query without its event has
// not driven the bus. Their number, and why the first happened, in `reason` (at most `size`
// bytes, NUL-terminated). Once a query has met a refused access, its answer is no answer
// whatever it reads next, so SleepMilliseconds no longer waits for the hardware.
unsigned TakeRefusals(char* reason, unsigned size);
#endif

// One process-wide lock held for the whole of each query, so that the conversations of two
// threads never interleave on the same ports.
void LockQueries();
void UnlockQueries();

}  // namespace platform
