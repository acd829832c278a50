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

// On POSIX a sleep within a query never outlasts the query's time limit: past it the query
// sleeps no more, its conversation still runs to its end (so that it gives back what it wrote),
// and its answer is no answer.
void SleepMilliseconds(std::uint32_t milliseconds);

// A system-wide named event: automatic reset, created signalled, or opened when another
// program already made it. Null when it can be neither created nor opened. On POSIX the query's
// port lock (BeginQuery) already keeps every other process off the machine's ports for the
// whole query, so an event there is that lock, held already: taking it never waits.
EventHandle CreateNamedEvent(const char* name);
bool WaitForEvent(EventHandle event);  // Win32: no time limit; false when the wait itself failed
void SignalEvent(EventHandle event);
void CloseEvent(EventHandle event);

// A query begins and ends; EndQuery follows every BeginQuery. Between them the query holds a
// process-wide lock, so that the conversations of two threads never interleave on the same
// ports. `conversesOnPorts` says whether its detector holds a conversation on I/O ports (every
// one but the class-code probes, which read configuration space only). On POSIX such a query
// also holds, for its whole conversation, the machine-wide port lock that keeps every other
// process's queries off the machine's ports, when the bound library reaches them
// (VOHW_BeginQuery), and it has a time limit. False when the query may not go on: the lock
// could not be had, and the query's answer is no answer (TakeRefusals says why). Win32 takes
// the process-wide lock alone and always goes on.
bool BeginQuery(bool conversesOnPorts);
void EndQuery();

// Whether an access of the running query was refused (before the first query: of the attach),
// and in `reason` why the first one was (at most `size` bytes, NUL-terminated). Win32 never
// hears of a refusal.
bool FirstRefusalSoFar(char* reason, unsigned size);
// Counts one refusal in the running query for `reason`: what the query concludes is no answer.
void NoteRefusal(const char* reason);

#if !defined(_WIN32)
// What kept queries from the hardware since the last call: the accesses that the loaded
// hardware-access library refused (a library without VOHW_TakeRefusals refuses nothing), the
// port locks that could not be had, queries that ran past their time limit, and what the
// module noted itself. Their number, and why the first happened, in `reason` (at most `size`
// bytes, NUL-terminated). Once a query has met a refusal, its answer is no answer whatever it
// reads next, so SleepMilliseconds no longer waits for the hardware. Taken between queries.
unsigned TakeRefusals(char* reason, unsigned size);

// What the running query waits on now ("waiting for the port lock (/run/quentar/ports.lock)",
// "SMBus host at 0xE600 busy"), in `text` (at most `size` bytes, NUL-terminated): 1, or 0 with
// `text` empty when it waits on nothing. Safe to call from any thread while a query runs.
int WaitingOn(char* text, unsigned size);
#endif

}  // namespace platform
