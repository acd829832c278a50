/*
 * Judges what one query did to the simulated hardware and aborts the process at the first broken
 * property. Two input bytes go through BoardFor to an index into Boards, a list built once, and
 * IdentificationGroup maps such an index to the earliest board with the same PCI identification.
 * While a query runs, the function from Listener gathers its accesses into a Conversation and
 * compares them with the port table until one strays. Check then weighs that record together with
 * the query's results, so it belongs after the query has ended.
 */
#include "tests/fuzz/properties.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "quentar.h"
#include "tests/support/cases.h"

namespace properties {

namespace {

// One operation on one port. A port that is both read and written needs a row for each direction.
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
// Numbers are decimal, as the accesses carry them: {0, 31, 2} is the function written 00:1f.2.
constexpr Location kProbed[] = {{0, 31, 2}, {0, 10, 0}, {6, 5, 0}, {0, 5, 0},
                                {0, 15, 0}, {0, 31, 1}, {3, 0, 0}};

bool Used(const sim::Access& a) {
    if (a.op == sim::Op::PciCfgRead) {
        // Registers count dwords, so register 2 is byte offset 8, the class code and revision.
        if (a.reg != 2) return false;
        for (const Location& l : kProbed)
            if (l.bus == a.bus && l.device == a.device && l.function == a.function) return true;
        return false;
    }
    if (a.op == sim::Op::OutPortd) {
        // Configuration mechanism #1: enabled, bus 0-2, the class word or the Subsystem ID.
        const std::uint32_t offset = a.value & 0xFF;
        // 0x8000FA08 passes: top byte 0x80, bus 0, offset 0x08. The device and function bits (here
        // 0xFA) are left unchecked.
        return a.port == 0xCF8 && (a.value & 0xFF000000) == 0x80000000 &&
               ((a.value >> 16) & 0xFF) <= 2 && (offset == 0x08 || offset == 0x2C);
    }
    for (const PortUse& use : kPortUses) {
        if (use.op != a.op || use.port != a.port) continue;
        if (use.bytes.empty()) return true;
        for (std::uint8_t byte : use.bytes)
            if (byte == (a.value & 0xFF)) return true;
        // The first row with this operation and port decides, so a port's permitted bytes must
        // stand together in one row.
        return false;
    }
    return false;
}

// A counted poll repeats one read up to 32,767 times: the verdict on a port read is kept.
bool UsedRemembered(const sim::Access& a) {
    // Starts as an operation that is no port read, so the first port read misses and sets the port
    // and verdict before they are used.
    static sim::Op lastOp = sim::Op::PciCfgRead;
    static std::uint16_t lastPort;
    static bool lastVerdict;
    // Writes depend on their value and configuration reads on their register, so neither can share
    // a verdict remembered by port alone.
    if (a.op != sim::Op::InPort && a.op != sim::Op::InPortw) return Used(a);
    if (a.op != lastOp || a.port != lastPort) {
        lastOp = a.op;
        lastPort = a.port;
        lastVerdict = Used(a);
    }
    return lastVerdict;
}

// The earliest row whose key occurs in the query, by searching for each key in turn.
int RowBySearchingEachKey(std::string_view query) {
    // Rows count from 1, which leaves 0 to mean that no key occurs.
    for (int row = 1; row <= QUENTAR_DISPATCH_KEY_COUNT; ++row)
        if (query.find(quentar_dispatch_keys[row - 1]) != std::string_view::npos) return row;
    return 0;
}

// Counts the faults only while EveryPollRunsOut stays the last enumerator; one added after it
// would not be played.
constexpr int kFaultKinds = int(cases::Fault::EveryPollRunsOut) + 1;

}  // namespace

[[noreturn]] void Violation(const std::string& what, const std::string& query) {
    // %s stops at a NUL byte inside the query; the byte count then shows that more followed.
    std::fprintf(stderr, "property violated: %s\nquery (%zu bytes): %s\n", what.c_str(),
                 query.size(), query.c_str());
    std::abort();
}

// Faults of one file lie side by side, so file f with fault k is at f * kFaultKinds + k. BoardFor
// relies on this order.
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

std::size_t BoardFor(std::uint8_t boardByte, std::uint8_t faultByte) {
    const std::size_t boardCount = Boards().size() / kFaultKinds;
    // If there were 10 files and 5 faults, bytes 23 and 7 would give 3 * 5 + 2 = 17. At least one
    // board file must exist, or the remainder divides by zero.
    return boardByte % boardCount * kFaultKinds + faultByte % kFaultKinds;
}

std::size_t IdentificationGroup(std::size_t board) {
    static const std::vector<std::size_t> groups = [] {
        std::map<std::vector<std::uint32_t>, std::size_t> firstReadingSo;
        std::vector<std::size_t> group;
        for (std::size_t b = 0; b < Boards().size(); ++b) {
            const auto machine = sim::LoadBoard(Boards()[b]);
            machine->SetTracing(false);
            std::vector<std::uint32_t> ids;
            for (int bus = 0; bus < 3; ++bus)
                for (int device = 0; device < 32; ++device)
                    for (int function = 0; function < 8; ++function)
                        ids.push_back(machine->PciCfgRead(bus, device, function, 0));
            // emplace leaves an existing entry alone, so if boards 4 and 9 read alike, both get 4.
            group.push_back(firstReadingSo.emplace(ids, b).first->second);
        }
        return group;
    }();
    return groups[board];
}

// Holds the conversation by reference, so the conversation must outlive the returned function.
std::function<void(const sim::Access&)> Listener(Conversation& conversation) {
    return [&conversation](const sim::Access& a) {
        ++conversation.accesses;
        if (a.op != sim::Op::PciCfgRead) ++conversation.portAccesses;
        if (!conversation.strayed && !UsedRemembered(a)) {
            conversation.strayed = true;
            conversation.stray = a;
        }
    };
}

void Check(const std::string& query, int answer, std::uint32_t word, int openEvents, int row,
           const Conversation& conversation) {
    if (answer != 0 && answer != 1) Violation("answer " + std::to_string(answer), query);
    if (word != 0) Violation("result word not cleared", query);
    if (openEvents != 0) Violation("a named event left open", query);
    const int expected = RowBySearchingEachKey(query);
    if (row != expected)
        Violation("key search chose row " + std::to_string(row) + ", not row " +
                      std::to_string(expected),
                  query);
    // Counts configuration reads too, not just port accesses.
    if (row == 0 && conversation.accesses != 0) Violation("hardware reached without a key", query);
    if (conversation.strayed)
        Violation("an access no conversation makes: " + sim::Describe(conversation.stray), query);
}

}  // namespace properties
