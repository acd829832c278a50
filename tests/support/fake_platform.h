// A platform for unit tests: the loader hands out the simulator's entry points (or refuses,
// or leaves one out), and every service call is recorded with the position in the simulator's
// trace at which it happened. Sleeps are recorded, not slept. Named events behave as the
// system's do: automatic reset, created signalled, shared by name, gone with their last
// handle; a test can hold one the way another program would and look at its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string what;        // e.g. "LoadHardwareLibrary", "FindEntryPoint VOHW_InPort"
    std::size_t traceIndex;  // accesses recorded by the installed machine before this call
};

struct MessageBoxCall {
    std::string text;
    std::string caption;
    std::uint32_t style;
};

struct SleepCall {
    std::uint32_t milliseconds;
    std::size_t traceIndex;  // accesses recorded by the installed machine before the sleep
};

// Back to a complete library, working events, an empty log.
void Reset();
void RefuseLibrary();
void OmitEntryPoint(const std::string& name);
void FailEventCreate();
void FailEventWait();

std::vector<Call> Calls();
std::vector<std::string> CallNames();  // Calls() without trace positions
std::vector<MessageBoxCall> MessageBoxes();
std::vector<std::uint32_t> Sleeps();
std::vector<SleepCall> SleepCalls();  // Sleeps() with the trace position of each
int OpenEvents();  // event handles the module opened and has not closed

// Opens `name` as another program on the same bus would (creating it signalled when nobody
// has), and keeps that handle until Reset, so that the event outlives the module's handles.
void HoldEvent(const std::string& name);
// The event exists and is signalled: whoever took it last has given it back.
bool EventSignalled(const std::string& name);
// Waits that found their event taken. Nothing in a test can give it back, so on a real
// system each would wait for ever; here it fails as a failed wait does.
int BlockedWaits();

}  // namespace fake
