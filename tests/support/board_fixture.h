// A module attached to a simulated board through the fake platform, for unit tests. The module
// and the entry points are one per process, so only one Board may be alive at a time: a second
// one would take the entry points over, and its destruction would detach the first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/sim/sim.h"
#include "frame/frame.h"
#include "tests/support/fake_platform.h"

namespace fixture {

class Board {
public:
    // `json` is a board description; the trace starts empty after the attach, whose own
    // accesses AttachTrace() keeps.
    explicit Board(const std::string& json) : machine_(sim::LoadBoard(json)) { Attach(); }
    explicit Board(std::unique_ptr<sim::Machine> machine) : machine_(std::move(machine)) {
        Attach();
    }
    ~Board() {
        FrameEntry(kProcessDetach);
        sim::Install(nullptr);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    bool Attached() const { return attached_ == 1; }

    // Asks the module and keeps the result word, which starts out as garbage.
    int Ask(const char* query) {
        std::uint32_t word = 0xDEADBEEF;
        const int answer = VORTIoControl(0, query, 0, 0, 0, &word);
        lastWord_ = word;
        return answer;
    }
    int Ask(const std::string& query) { return Ask(query.c_str()); }
    std::uint32_t LastResultWord() const { return lastWord_; }

    sim::Machine& Machine() { return *machine_; }
    const std::vector<sim::Access>& Trace() const { return machine_->Trace(); }
    void ClearTrace() { machine_->ClearTrace(); }
    const std::vector<sim::Access>& AttachTrace() const { return attachTrace_; }

private:
    void Attach() {
        fake::Reset();
        sim::Install(machine_.get());
        attached_ = FrameEntry(kProcessAttach);
        attachTrace_ = machine_->Trace();
        machine_->ClearTrace();
    }

    std::unique_ptr<sim::Machine> machine_;
    std::vector<sim::Access> attachTrace_;
    int attached_ = 0;
    std::uint32_t lastWord_ = 0;
};

}  // namespace fixture
