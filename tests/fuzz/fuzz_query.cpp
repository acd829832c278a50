// libFuzzer target: arbitrary bytes as the query string of VORTIoControl, on a simulated PC
// chosen by the input. Byte 0 picks a board file, byte 1 a fault played on it, the rest is the
// query (up to its first NUL). Checked on every input, beside the sanitizers' own checks:
// the answer is 0 or 1, the result word is 0, every named event is closed again, the key
// search picks the row that searching the query for each key in turn would, a query that
// holds no dispatch key reaches no hardware, and the hardware sees only ports, directions and
// register bytes that some conversation of the module uses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/frame.h"
#include "frame/key_search.h"
#include "backends/sim/sim.h"
#include "tests/support/fake_platform.h"
#include "tests/support/cases.h"

namespace {

[[noreturn]] void Violation(const std::string& what, const std::string& query) {
    std::fprintf(stderr, "property violated: %s\nquery (%zu bytes): %s\n", what.c_str(),
                 query.size(), query.c_str());
    std::abort();
}

struct PortUse {
    sim::Op op;
    std::uint16_t port;
    std::vector<std::uint8_t> bytes;  // the bytes that may be written; empty: any byte, or a read
};

// Every port access any conversation makes: Super I/O index ports take keys, register
// numbers and the Winbond exit; SMBus hosts take their command, address, clear and start
// bytes; data registers take any byte.
const std::vector<PortUse> kPortUses = {
    {sim::Op::OutPort, 0x2E, {0x87, 0x01, 0x55, 0x83, 0x20, 0x21, 0x22, 0x07, 0x30, 0xF1, 0xF2,
                              0xF5, 0x02, 0xAA}},
    {sim::Op::OutPort, 0x2F, {}},
    {sim::Op::InPort, 0x2F, {}},
    {sim::Op::OutPort, 0x4E, {0x83, 0x20, 0x21, 0x07, 0x30, 0xAA}},
    {sim::Op::OutPort, 0x4F, {0x01, 0x03}},
    {sim::Op::InPort, 0x4F, {}},
    {sim::Op::OutPort, 0xE800, {0xFF}},
    {sim::Op::InPort, 0xE800, {}},
    {sim::Op::OutPort, 0xE802, {0x48}},
    {sim::Op::OutPort, 0xE803, {0x4E, 0x84, 0x58}},
    {sim::Op::OutPort, 0xE804, {0x5A, 0x5B, 0x5E, 0x5F}},
    {sim::Op::OutPort, 0xE805, {}},
    {sim::Op::InPort, 0xE805, {}},
    {sim::Op::OutPort, 0xE600, {0x1E}},
    {sim::Op::InPort, 0xE600, {}},
    {sim::Op::InPort, 0xE602, {}},
    {sim::Op::OutPort, 0xE603, {0x20, 0x12}},
    {sim::Op::OutPort, 0xE604, {0x5A, 0x5B, 0x5E, 0x5F}},
    {sim::Op::OutPort, 0xE605, {0x4E, 0x84, 0x58}},
    {sim::Op::OutPort, 0xE608, {}},
    {sim::Op::InPort, 0xE608, {}},
    {sim::Op::InPortw, 0xCFE, {}},
};

// The class-code probes' locations; they read register 2 and nothing else.
struct Location {
    std::uint8_t bus, device, function;
};
constexpr Location kProbed[] = {{0, 31, 2}, {0, 10, 0}, {6, 5, 0}, {0, 5, 0},
                                {0, 15, 0}, {0, 31, 1}, {3, 0, 0}};

bool Used(const sim::Access& a) {
    if (a.op == sim::Op::PciCfgRead) {
        if (a.reg != 2) return false;
        for (const Location& l : kProbed)
            if (l.bus == a.bus && l.device == a.device && l.function == a.function) return true;
        return false;
    }
    if (a.op == sim::Op::OutPortd) {
        // Configuration mechanism #1: enabled, bus 0-2, the class word or the Subsystem ID.
        const std::uint32_t offset = a.value & 0xFF;
        return a.port == 0xCF8 && (a.value & 0xFF000000) == 0x80000000 &&
               ((a.value >> 16) & 0xFF) <= 2 && (offset == 0x08 || offset == 0x2C);
    }
    for (const PortUse& use : kPortUses) {
        if (use.op != a.op || use.port != a.port) continue;
        if (use.bytes.empty()) return true;
        for (std::uint8_t byte : use.bytes)
            if (byte == (a.value & 0xFF)) return true;
        return false;
    }
    return false;
}

// The earliest row whose key occurs in the query, by searching for each key in turn.
int RowBySearchingEachKey(std::string_view query) {
    for (int row = 1; row <= QUENTAR_DISPATCH_KEY_COUNT; ++row)
        if (query.find(quentar_dispatch_keys[row - 1]) != std::string_view::npos) return row;
    return 0;
}

constexpr int kFaultKinds = int(cases::Fault::EveryPollRunsOut) + 1;

// Every board file with every fault played on it, as board descriptions; each input builds a
// fresh machine from one, so an input's outcome depends on nothing that ran before it.
const std::vector<std::string>& Boards() {
    static const std::vector<std::string> boards = [] {
        std::vector<std::string> texts;
        for (const std::string& file : cases::BoardFiles())
            for (int fault = 0; fault < kFaultKinds; ++fault)
                texts.push_back(cases::WithFault(cases::ReadBoard(file), cases::Fault(fault)));
        return texts;
    }();
    return boards;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::vector<std::string>& boards = Boards();
    const std::size_t boardCount = boards.size() / kFaultKinds;
    const std::string& board = boards[data[0] % boardCount * kFaultKinds + data[1] % kFaultKinds];
    const std::string query(reinterpret_cast<const char*>(data + 2),
                            strnlen(reinterpret_cast<const char*>(data + 2), size - 2));

    std::unique_ptr<sim::Machine> machine = sim::LoadBoard(board);
    fake::Reset();
    sim::Install(machine.get());
    if (FrameEntry(kProcessAttach) != 1) Violation("attach failed", query);
    machine->SetTracing(false);
    std::size_t accesses = 0;
    const sim::Access* unused = nullptr;
    sim::Access stray;
    machine->SetTraceListener([&](const sim::Access& a) {
        ++accesses;
        if (!unused && !Used(a)) {
            stray = a;
            unused = &stray;
        }
    });

    std::uint32_t word = 0xA5A5A5A5;
    const int answer = VORTIoControl(1, query.c_str(), 3, 4, 5, &word);

    machine->SetTraceListener(nullptr);
    FrameEntry(kProcessDetach);
    sim::Install(nullptr);

    if (answer != 0 && answer != 1) Violation("answer " + std::to_string(answer), query);
    if (word != 0) Violation("result word not cleared", query);
    if (fake::OpenEvents() != 0) Violation("a named event left open", query);
    const int row = RowBySearchingEachKey(query);
    if (DispatchRowFor(query.c_str()) != row)
        Violation("key search chose row " + std::to_string(DispatchRowFor(query.c_str())) +
                      ", not row " + std::to_string(row),
                  query);
    if (row == 0 && accesses != 0) Violation("hardware reached without a key", query);
    if (unused) Violation("an access no conversation makes: " + sim::Describe(*unused), query);
    return 0;
}
