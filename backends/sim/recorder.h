// The recorder: what one run of the quentar tool saw of a machine, written as a board file
// (docs/boards.md) that the simulated PC plays back. Asked the same questions in the same order,
// the played machine gives the same answers and the same access trace: its Super I/O chips
// answer their keys and leave by their exits, its SMBus hosts run their transactions against
// devices that keep what is written to them, its PCI functions hold what was read of them.
//
//     sim::Observation seen;
//     seen.version = QUENTAR_VERSION;
//     seen.date = "2025-06-01";
//     seen.dmi = {{"board_vendor", "..."}, {"board_name", "..."}};
//     seen.attachTrace = report.attachTrace;           // the trace lines of the load
//     for (const tool::Answer& a : report.answers)
//         seen.questions.push_back({a.query, a.answer, a.refused, a.reason, a.trace});
//     const sim::SavedBoard saved = sim::SaveBoard(seen);
//     // write saved.json to the file; saved.notes says what it cannot replay
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backends/sim/sim.h"

namespace sim {

struct ObservedQuestion {
    std::string query;
    int answer = 0;
    unsigned refused = 0;  // accesses refused while it was asked: its answer is undetermined
    std::string reason;    // why the first of them was refused
    std::vector<std::string> trace;  // its accesses, a line each, as the library wrote them
};

// A function's configuration space as the Linux tool reads it from sysfs, as `lspci -xxx`
// shows it: 64 bytes for a user, 256 for root, 4096 with the extended space.
struct ConfigSpace {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::vector<std::uint8_t> bytes;
};

struct Observation {
    std::string tool = "quentar";
    std::string version;  // the tool's
    std::string date;     // when it ran
    // Where readable; only the names of kSavedDmiNames are kept.
    std::vector<std::pair<std::string, std::string>> dmi;
    std::vector<std::string> attachTrace;  // the load's accesses: the identification reads
    unsigned attachRefused = 0;
    std::string attachReason;
    std::vector<ObservedQuestion> questions;  // in the order asked
    std::vector<ConfigSpace> configSpaces;
};

struct SavedBoard {
    std::string json;                // the board file
    std::vector<std::string> notes;  // what it cannot replay (also in its saved.notes)
};

struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws RecordError for a trace line that is no access, or a configuration space that is
// neither 64, 256 nor 4096 bytes long.
SavedBoard SaveBoard(const Observation& observation);

// A refusal's reason as a saved board keeps it: a path outside /dev, /sys and /proc (a fake
// tree in someone's home folder, say) becomes "(a path)".
std::string PublicReason(const std::string& reason);

}  // namespace sim
