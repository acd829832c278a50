// The six SMBus byte-data operations against simulated hosts of both layouts: whole
// conversations, the poll and idle-wait limits, the status bits that end a poll, and the
// sleeps requested (recorded by the fake platform, never slept).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "smbus/smbus.h"
#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using sim::In;
using sim::Out;

constexpr std::uint16_t kLimit = 0x7FFF;

std::unique_ptr<sim::Machine> BoardFile(const char* name) {
    return sim::LoadBoardFile(std::string(QUENTAR_SOURCE_DIR "/boards/") + name);
}

// One host of `layout` with the monitor at 0x5E and the device at 0x5A; `behaviour` as
// {{"completes_on_read", 5}}.
std::string OneHost(const char* layout, const build::Json& behaviour) {
    return build::Board(build::SmbusHost(layout)
                            .Device(0x5E, {{0x58, 0x71}})
                            .Device(0x5A, {{0x4E, 0x01}, {0x84, 0x05}})
                            .With(behaviour));
}

std::size_t Count(const std::vector<sim::Access>& trace, const sim::Access& access) {
    std::size_t n = 0;
    for (const sim::Access& a : trace) n += a == access;
    return n;
}

std::size_t Reads(const std::vector<sim::Access>& trace, std::uint16_t port) {
    std::size_t n = 0;
    for (const sim::Access& a : trace) n += a.op == sim::Op::InPort && a.port == port;
    return n;
}

// Requested sleeps by length: {5: n, 10: n, 20: n}.
std::map<std::uint32_t, std::size_t> SleepsByLength() {
    std::map<std::uint32_t, std::size_t> byLength;
    for (std::uint32_t ms : fake::Sleeps()) ++byLength[ms];
    return byLength;
}

using ReadOp = std::uint8_t (*)(std::uint8_t, std::uint8_t);

TEST(SmbusTransactions, ReadAOnAHostThatCompletesOnTheThirdStatusRead) {
    fixture::Board board(BoardFile("smbus-a.json"));
    EXPECT_EQ(SmbReadA(0x5E, 0x58), 0x71);
    const std::vector<sim::Access> expected = {
        Out(0xE803, 0x58), Out(0xE804, 0x5F), Out(0xE800, 0xFF), Out(0xE802, 0x48),
        In(0xE800, 0x01),  In(0xE800, 0x01),  In(0xE800, 0x02),  In(0xE805, 0x71),
    };
    EXPECT_EQ(board.Trace(), expected);
    EXPECT_TRUE(fake::Sleeps().empty());
}

TEST(SmbusTransactions, ReadBOnAnIdleHostThatCompletesOnTheFirstStatusRead) {
    fixture::Board board(BoardFile("smbus-b.json"));
    EXPECT_EQ(SmbReadB(0x5E, 0x58), 0x71);
    const std::vector<sim::Access> expected = {
        Out(0xE603, 0x20),                                        // then 20 ms
        In(0xE602, 0x00),  Out(0xE605, 0x58), Out(0xE604, 0x5F),
        Out(0xE600, 0x1E), Out(0xE603, 0x12),                     // then 10 ms
        In(0xE600, 0x08),  In(0xE608, 0x71),
    };
    EXPECT_EQ(board.Trace(), expected);
    const auto sleeps = fake::SleepCalls();
    ASSERT_EQ(sleeps.size(), 2u);
    EXPECT_EQ(sleeps[0].milliseconds, 20u);
    EXPECT_EQ(sleeps[0].traceIndex, 1u);
    EXPECT_EQ(sleeps[1].milliseconds, 10u);
    EXPECT_EQ(sleeps[1].traceIndex, 6u);
}

// The other four operations, each on a host that completes on the first status read: what
// comes before the command byte, the address sent unchanged, the data byte, and what the
// device holds afterwards.
TEST(SmbusTransactions, EachOperationFramesItsTransaction) {
    struct Case {
        const char* name;
        const char* layout;
        void (*run)();
        std::vector<sim::Access> trace;
        std::uint16_t base;
        std::uint8_t reg84After;
        std::size_t sleeps;
    };
    const std::vector<Case> cases = {
        {"SmbWriteA", "A", [] { SmbWriteA(0x5A, 0x84, 0x02); },
         {Out(0xE803, 0x84), Out(0xE804, 0x5A), Out(0xE805, 0x02), Out(0xE800, 0xFF),
          Out(0xE802, 0x48), In(0xE800, 0x02)},
         0xE800, 0x02, 0},
        {"SmbReadAIdle", "A", [] { EXPECT_EQ(SmbReadAIdle(0x5A, 0x84), 0x05); },
         {Out(0xE800, 0xFF), In(0xE800, 0x00), Out(0xE803, 0x84), Out(0xE804, 0x5B),
          Out(0xE800, 0xFF), Out(0xE802, 0x48), In(0xE800, 0x02), In(0xE805, 0x05)},
         0xE800, 0x05, 0},
        {"SmbWriteAIdle", "A", [] { SmbWriteAIdle(0x5A, 0x84, 0x03); },
         {Out(0xE800, 0xFF), In(0xE800, 0x00), Out(0xE803, 0x84), Out(0xE804, 0x5A),
          Out(0xE805, 0x03), Out(0xE800, 0xFF), Out(0xE802, 0x48), In(0xE800, 0x02)},
         0xE800, 0x03, 0},
        {"SmbWriteB", "B", [] { SmbWriteB(0x5A, 0x84, 0x03); },
         {Out(0xE603, 0x20), In(0xE602, 0x00), Out(0xE605, 0x84), Out(0xE604, 0x5A),
          Out(0xE608, 0x03), Out(0xE600, 0x1E), Out(0xE603, 0x12), In(0xE600, 0x08)},
         0xE600, 0x03, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Board board(OneHost(c.layout, {{"completes_on_read", 1}}));
        c.run();
        EXPECT_EQ(board.Trace(), c.trace);
        EXPECT_EQ(board.Machine().SmbusDeviceRegister(c.base, 0x5A, 0x84), c.reg84After);
        EXPECT_EQ(fake::Sleeps().size(), c.sleeps);
    }
}

// The counters count status reads up to 0x7FFF; a completion first seen on the last
// permitted read is a time-out on both layouts.
TEST(SmbusTransactions, CompletionOnTheLastPermittedStatusReadIsATimeOut) {
    struct Case {
        const char* layout;
        ReadOp read;
        std::uint16_t status, data;
        std::uint32_t completesOn;
        std::uint8_t result;
    };
    const Case cases[] = {
        {"A", SmbReadA, 0xE800, 0xE805, kLimit - 1, 0x71},
        {"A", SmbReadA, 0xE800, 0xE805, kLimit, 0x00},
        {"B", SmbReadB, 0xE600, 0xE608, kLimit - 1, 0x71},
        {"B", SmbReadB, 0xE600, 0xE608, kLimit, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " completes on read " + std::to_string(c.completesOn));
        fixture::Board board(
            OneHost(c.layout, {{"completes_on_read", c.completesOn}}));
        EXPECT_EQ(c.read(0x5E, 0x58), c.result);
        EXPECT_EQ(Reads(board.Trace(), c.status), c.completesOn);
        EXPECT_EQ(Reads(board.Trace(), c.data), c.result ? 1u : 0u);
        if (c.layout[0] == 'B')  // the kill settles 20 ms; every status read waits 10 ms first
            EXPECT_EQ(SleepsByLength(), (std::map<std::uint32_t, std::size_t>{
                                            {10, c.completesOn}, {20, 1}}));
        else
            EXPECT_TRUE(fake::Sleeps().empty());
    }
}

// Which status ends a poll and which completion carries data: layout A fails on its error
// bit, layout B succeeds only on its success bit.
TEST(SmbusTransactions, StatusBitsThatEndThePollAndDecideTheRead) {
    struct Case {
        const char* layout;
        ReadOp read;
        std::uint16_t status;
        build::Json behaviour;  // beside "completes_on_read": 1
        std::uint8_t result;
        std::size_t statusReads;
    };
    const Case cases[] = {
        {"A", SmbReadA, 0xE800, {{"completion_status", "0x02"}}, 0x71, 1},
        {"A", SmbReadA, 0xE800, {{"completion_status", "0xC2"}}, 0x71, 1},
        {"A", SmbReadA, 0xE800, {{"completion_status", "0x04"}}, 0x00, 1},
        {"A", SmbReadA, 0xE800, {{"completion_status", "0x06"}}, 0x00, 1},
        {"A", SmbReadA, 0xE800, {{"completion_status", "0x08"}}, 0x00, kLimit},
        {"A", SmbReadA, 0xE800, {{"completion_status", "0x10"}}, 0x00, kLimit},
        {"A", SmbReadA, 0xE800, {{"outcome", "device_error"}}, 0x00, 1},
        {"A", SmbReadA, 0xE800, {{"outcome", "never"}}, 0x00, kLimit},
        {"B", SmbReadB, 0xE600, {{"completion_status", "0x08"}}, 0x71, 1},
        {"B", SmbReadB, 0xE600, {{"completion_status", "0x0A"}}, 0x71, 1},
        {"B", SmbReadB, 0xE600, {{"completion_status", "0x02"}}, 0x00, 1},
        {"B", SmbReadB, 0xE600, {{"completion_status", "0x04"}}, 0x00, 1},
        {"B", SmbReadB, 0xE600, {{"completion_status", "0x10"}}, 0x00, kLimit},
        {"B", SmbReadB, 0xE600, {{"outcome", "device_error"}}, 0x00, 1},
        {"B", SmbReadB, 0xE600, {{"outcome", "never"}}, 0x00, kLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.behaviour.dump());
        build::Json behaviour = c.behaviour;
        behaviour["completes_on_read"] = 1;
        fixture::Board board(OneHost(c.layout, behaviour));
        EXPECT_EQ(c.read(0x5E, 0x58), c.result);
        EXPECT_EQ(Reads(board.Trace(), c.status), c.statusReads);
    }
}

// A busy bit that never clears: 0x7FFF re-reads, each after its 5 ms sleep (the host is
// given its time before it is asked again, not after), then the transaction runs anyway.
TEST(SmbusTransactions, IdleWaitGivesUpAndStartsAllTheSame) {
    struct Case {
        const char* layout;
        ReadOp read;
        std::uint16_t busy;
        sim::Access start;
        std::map<std::uint32_t, std::size_t> sleeps;
    };
    const Case cases[] = {
        {"A", SmbReadAIdle, 0xE800, Out(0xE802, 0x48), {{5, kLimit}}},
        {"B", SmbReadB, 0xE602, Out(0xE603, 0x12), {{5, kLimit}, {10, 1}, {20, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        fixture::Board board(OneHost(c.layout, {{"completes_on_read", 1}, {"busy_stuck", true}}));
        EXPECT_EQ(c.read(0x5E, 0x58), 0x71);
        const auto& trace = board.Trace();
        // After the status clear (A) or the kill (B): the first read and its re-reads.
        std::size_t busyReads = 0;
        while (1 + busyReads < trace.size() && trace[1 + busyReads] == In(c.busy, 0x01))
            ++busyReads;
        EXPECT_EQ(busyReads, kLimit + 1u);
        EXPECT_EQ(Count(trace, c.start), 1u);
        EXPECT_EQ(SleepsByLength(), c.sleeps);
        // The n-th idle sleep falls between busy reads n and n + 1, which sit at 1 + n.
        std::size_t n = 0, misplaced = 0;
        for (const fake::SleepCall& sleep : fake::SleepCalls())
            if (sleep.milliseconds == 5) misplaced += sleep.traceIndex != 2 + n++;
        EXPECT_EQ(misplaced, 0u);
    }
    // Without the idle wait nothing is waited for.
    fixture::Board board(OneHost("A", {{"completes_on_read", 1}, {"busy_stuck", true}}));
    EXPECT_EQ(SmbReadA(0x5E, 0x58), 0x71);
    EXPECT_EQ(board.Trace().size(), 6u);
    EXPECT_TRUE(fake::Sleeps().empty());
}

// No host at all: every port reads 0xFF, which sets every busy, done and error bit.
TEST(SmbusTransactions, NoHostEveryPortReadsFF) {
    struct Case {
        const char* name;
        ReadOp read;
        std::uint8_t result;
        std::size_t accesses;
        std::map<std::uint32_t, std::size_t> sleeps;
    };
    const Case cases[] = {
        // Four writes and one status read: bit 2 reads as set.
        {"SmbReadA", SmbReadA, 0x00, 5, {}},
        // The idle wait runs to its limit first.
        {"SmbReadAIdle", SmbReadAIdle, 0x00, 2 + kLimit + 5, {{5, kLimit}}},
        // Bit 3 reads as set, so the data port's 0xFF is the result.
        {"SmbReadB", SmbReadB, 0xFF, 1 + 1 + kLimit + 4 + 2, {{5, kLimit}, {10, 1}, {20, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture::Board board("{}");
        EXPECT_EQ(c.read(0x5E, 0x58), c.result);
        EXPECT_EQ(board.Trace().size(), c.accesses);
        EXPECT_EQ(SleepsByLength(), c.sleeps);
    }
    fixture::Board board("{}");
    SmbWriteA(0x5A, 0x84, 0x02);
    EXPECT_EQ(board.Trace().size(), 6u);  // five writes, one status read
}

}  // namespace
