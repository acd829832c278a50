// A platform for unit tests: the loader hands out the simulator's entry points (or refuses,
// or leaves one out), and every service call is recorded with the position in the simulator's
// trace at which it happened. Sleeps are recorded, not slept.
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
int OpenEvents();  // events created and not yet closed

}  // namespace fake
