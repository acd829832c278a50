// What the fuzz target checks on every input, and the boards it plays. Compiled without
// coverage instrumentation or sanitizers, so that the fuzzer is guided by the module alone
// and the checks, which run on every access, cost no more than they must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backends/sim/sim.h"

namespace properties {

[[noreturn]] void Violation(const std::string& what, const std::string& query);

// Every board file with every fault played on it, as board descriptions, and the one that
// the first two bytes of an input pick.
const std::vector<std::string>& Boards();
std::size_t BoardFor(std::uint8_t boardByte, std::uint8_t faultByte);
// The first of the boards whose PCI identification registers (register 0 of every function
// of buses 0-2) read as this board's do. Attach reads nothing else, so boards of one group
// leave the module attached alike.
std::size_t IdentificationGroup(std::size_t board);

// What one query did to the hardware, gathered access by access.
struct Conversation {
    std::size_t accesses = 0;
    std::size_t portAccesses = 0;  // all but configuration reads: these change a machine
    bool strayed = false;          // an access that no conversation of the module makes
    sim::Access stray;             // the first such access
};
std::function<void(const sim::Access&)> Listener(Conversation& conversation);

// The answer is 0 or 1, the result word 0, no named event open, `row` the row that searching
// the query for each key in turn finds, no hardware reached without a key, no stray access.
void Check(const std::string& query, int answer, std::uint32_t word, int openEvents, int row,
           const Conversation& conversation);

}  // namespace properties
