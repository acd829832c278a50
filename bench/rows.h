// The rows of docs/performance.md, shared by the programs that measure them: every dispatch
// key's representative query on its board, then every further board procedure of the hardware
// monitor; each with its conversation as the simulator recorded it, and a backend that answers
// from that recording, so that what remains of a query's cost is the module's own.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim.h"
#include "base/hwaccess.h"
#include "frame/frame.h"
#include "tests/support/cases.h"

namespace rows {

struct Row {
    std::string label;  // the dispatch key, with the board for the further monitor procedures
    std::string query;
    std::string board;
    std::unique_ptr<sim::Machine> machine;
    std::vector<sim::Access> tape;  // the query's conversation, as the simulator recorded it
    int answer = 0;
};

inline void AttachTo(sim::Machine& machine) {
    sim::Install(&machine);
    if (FrameEntry(kProcessAttach) != 1) std::abort();
}
inline void Detach() {
    FrameEntry(kProcessDetach);
    sim::Install(nullptr);
}

inline int Ask(const char* query) {
    std::uint32_t word;
    return VORTIoControl(0, query, 0, 0, 0, &word);
}

// Records the conversation of the second run: the first leaves the chips as every later run
// finds them.
inline std::unique_ptr<Row> MakeRow(const std::string& label, const cases::QueryCase& c) {
    auto row = std::make_unique<Row>();
    row->label = label;
    row->query = c.query;
    row->board = c.board;
    row->machine = sim::LoadBoard(cases::ReadBoard(c.board));
    AttachTo(*row->machine);
    Ask(c.query);
    row->machine->ClearTrace();
    row->answer = Ask(c.query);
    row->tape = row->machine->Trace();
    row->machine->SetTracing(false);
    Detach();
    return row;
}

inline std::vector<std::unique_ptr<Row>> AllRows() {
    std::vector<std::unique_ptr<Row>> all;
    for (const cases::QueryCase& c : cases::EveryKey()) all.push_back(MakeRow(c.key, c));
    for (const cases::QueryCase& c : cases::kMonitorBoards)
        if (std::string(c.query) != cases::ForKey(c.key).query)
            all.push_back(MakeRow(std::string(c.key) + " (" + c.board + ")", c));
    return all;
}

// The backend that answers from a recorded conversation: each call takes the next access.
inline const sim::Access* gTapeAt;
struct TapeBackend {
    static HwDword HWACCESS_CALL VOHW_InPort(HwDword) { return gTapeAt++->value; }
    static HwDword HWACCESS_CALL VOHW_InPortw(HwDword) { return gTapeAt++->value; }
    static HwDword HWACCESS_CALL VOHW_OutPort(HwDword, HwDword) {
        ++gTapeAt;
        return 0;
    }
    static HwDword HWACCESS_CALL VOHW_OutPortd(HwDword, HwDword) {
        ++gTapeAt;
        return 0;
    }
    static HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword, HwDword, HwDword, HwDword) {
        return gTapeAt++->value;
    }
};

// The row attached, with the entry points answering from its recording while it lives.
class OnTape {
public:
    explicit OnTape(Row& row) : row_(row) {
        AttachTo(*row.machine);
        bound_ = HwAccess;
        HwAccess = BoundTo<TapeBackend>();
    }
    ~OnTape() {
        HwAccess = bound_;
        Detach();
    }
    OnTape(const OnTape&) = delete;
    OnTape& operator=(const OnTape&) = delete;

    int Ask() {
        gTapeAt = row_.tape.data();
        return rows::Ask(row_.query.c_str());
    }

private:
    Row& row_;
    HwAccessTable bound_;
};

}  // namespace rows
