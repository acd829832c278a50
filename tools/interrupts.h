// Interruptions while the tool talks to the hardware. A query stopped halfway would leave the
// board as its conversation had prepared it: route bits set in the SMBus device at 0x5A, a
// Super I/O register toggled, a chip in configuration mode. So from Defer() on, SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (the PE32 tool: Ctrl-C, Ctrl-Break and the console closing) wait
// while a query runs, and the run stops after it, with what was answered so far.
//
// A repeated interruption during a query is told that the board is being restored, and the
// query still finishes. One repeated between queries, where nothing is left to restore (the
// tool is writing its output, say, into a pipe nobody reads), stops the tool at once.
#pragma once

#include <optional>
#include <string>

namespace interrupts {

// The exit status of an interrupted run, whatever interrupted it.
inline constexpr int kExitStatus = 130;

// From now on interruptions are held. Called once, before the tool starts any thread.
void Defer();

// Bracket each query: between them a held interruption waits for the query to end.
void QueryBegins(const std::string& query);
void QueryEnds();

// What interrupted the run ("SIGINT", "Ctrl-C"), once something has.
std::optional<std::string> Interruption();

// ---- For the platform's listener (interrupts_posix.cpp, interrupts_win32.cpp) ----

enum class Heard {
    Held,           // the run stops after the query under way, or before the next one
    StillRestoring, // said so on standard error; the query under way still finishes
    StopNow,        // nothing to restore: the listener stops the tool at once
};
// Called by the listener for each interruption, from its own thread.
Heard Hear(const char* name);

// The platform's part of Defer(): from now on each interruption reaches Hear().
void Listen();

}  // namespace interrupts
