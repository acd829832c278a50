// libFuzzer target: arbitrary bytes as the query string of VORTIoControl, on a simulated PC
// chosen by the input. Byte 0 picks a board file, byte 1 a fault played on it, the rest is the
// query (up to its first NUL). Checked on every input, beside the sanitizers' own checks:
// the answer is 0 or 1, the result word is 0, every named event is closed again, the key
// search picks the row that searching the query for each key in turn would, a query that
// holds no dispatch key reaches no hardware, and the hardware sees only ports, directions and
// register bytes that some conversation of the module uses (tests/fuzz/properties.h).
//
// Every input finds its machine as the board file describes it and the module attached to
// it, as if both were new, without paying for either when nothing changed: each board's
// machine is kept until a query reaches its ports (a configuration read changes nothing in a
// PC), and the module is attached again only when the input picks a board whose PCI
// identification registers read otherwise, since attach reads nothing else.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim.h"
#include "frame/frame.h"
#include "frame/key_search.h"
#include "tests/fuzz/properties.h"
#include "tests/support/quiet_platform.h"

namespace {

// One machine per board, kept while no query has reached its ports; null when it must be
// built again.
std::vector<std::unique_ptr<sim::Machine>> gMachines;
std::size_t gAttachedGroup = SIZE_MAX;  // properties::IdentificationGroup of the attach

sim::Machine& MachineFor(std::size_t board, const std::string& query) {
    if (gMachines.empty()) gMachines.resize(properties::Boards().size());
    std::unique_ptr<sim::Machine>& machine = gMachines[board];
    if (!machine) {
        machine = sim::LoadBoard(properties::Boards()[board]);
        machine->SetTracing(false);
    }
    sim::Install(machine.get());
    const std::size_t group = properties::IdentificationGroup(board);
    if (gAttachedGroup != group) {
        if (gAttachedGroup != SIZE_MAX) FrameEntry(kProcessDetach);
        if (FrameEntry(kProcessAttach) != 1) properties::Violation("attach failed", query);
        gAttachedGroup = group;
    }
    return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t board = properties::BoardFor(data[0], data[1]);
    const std::string query(reinterpret_cast<const char*>(data + 2),
                            strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

    sim::Machine& machine = MachineFor(board, query);
    quiet::Reset();
    properties::Conversation conversation;
    machine.SetTraceListener(properties::Listener(conversation));

    std::uint32_t word = 0xA5A5A5A5;
    const int answer = VORTIoControl(1, query.c_str(), 3, 4, 5, &word);

    machine.SetTraceListener(nullptr);
    const int openEvents = int(quiet::Read().eventsOpen);
    sim::Install(nullptr);
    if (conversation.portAccesses) gMachines[board].reset();

    properties::Check(query, answer, word, openEvents, DispatchRowFor(query.c_str()),
                      conversation);
    return 0;
}
