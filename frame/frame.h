// The module frame, seen from above: the loader's entry routine and the query export. Included
// by the loader entry routines, hosts, tests and benchmarks; detectors include base/ instead.
#pragma once

#include <cstdint>

#include "quentar.h"

// Reason codes of the loader's entry protocol.
enum : std::uint32_t {
    kProcessDetach = 0,
    kProcessAttach = 1,
    kThreadAttach = 2,
    kThreadDetach = 3,
};

// The entry routine behind DllMain: 1, or 0 when an attach fails (which fails the host's load).
int FrameEntry(std::uint32_t reason);

// True between a successful attach and detach: the only time the entry points are bound.
bool FrameAttached();
