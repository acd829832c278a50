// Every detector against every fault the simulated PC can play: the answer is the one the
// system defines, the conversation stays within the limits of its counted polls, the SMBus
// lock is given back and its handle closed, and nothing hangs: a conversation that outgrows
// its bound aborts the run instead of spinning (sleeps are only recorded).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <set>
#include <string>

#include "tests/support/board_fixture.h"
#include "tests/support/cases.h"

namespace {

using cases::Fault;

// Held by the test throughout, as another program on the bus would hold it open, so that the
// event outlives the module's handle and its state after the query can be seen.
constexpr char kSmbusLock[] = "VORTSmbEvent";

// The lock is free again after a query: signalled, and no wait of the query found it taken.
void ExpectLockGivenBack() {
    EXPECT_EQ(fake::OpenEvents(), 0);
    EXPECT_TRUE(fake::EventSignalled(kSmbusLock));
    EXPECT_EQ(fake::BlockedWaits(), 0);
}

// Columns of the expected answers, in this order.
constexpr Fault kFaults[] = {
    Fault::None,      Fault::NoHardware,  Fault::ReadsZero,      Fault::OtherChip,
    Fault::BusyStuck, Fault::DeviceError, Fault::NeverCompletes, Fault::ClassAllOnes,
};
constexpr int kFaultCount = sizeof kFaults / sizeof kFaults[0];

struct Row {
    const char* query;
    const char* board;
    const char* answers;  // one digit per column of kFaults
};

// healthy, no_hardware, reads_zero, other_chip, busy_stuck, device_error, never, class ones.
// Faults on parts of the machine that a query never touches leave its healthy answer. The
// probes read configuration space directly, which a port fault does not reach; the Promise
// scan reads its class word through ports, so reads_zero turns every controller into the
// RAID0 model, which "PROMISE_RAID0" names. Layout A's plain reads ignore the busy bit, and
// every idle wait that runs out goes on to a transaction that still completes.
const Row kRows[] = {
    {"ITE_IT8705F", "it8705f.json", "10001111"},
    {"ITE_SCR", "it8705f.json", "10001111"},
    {"ITE_SCR", "it8703f.json", "10001111"},
    {"WINBOND_W83L518D_SD", "w83l518d-71-alt.json", "10001111"},
    {"WINBOND_W83L518D_MS", "w83l518d-51.json", "10001111"},
    {"WINBOND_W83627GF", "w83627gf.json", "10001111"},
    {"WINBOND_W83627GF_SCR", "w83627gf.json", "10001111"},
    {"WINBOND_W83791SD_Q7M", "board-q7m.json", "10001001"},
    {"WINBOND_W83791SD_Q7M210", "board-q7m210.json", "10001001"},
    {"WINBOND_W83791SD_Q7M480", "board-q7m480.json", "10001001"},
    {"WINBOND_W83791SD_N3H570", "board-n3h570.json", "10001001"},
    {"WINBOND_W83791SD_T9D740", "board-t9d740.json", "10001001"},
    {"WINBOND_W83791SD_R2L650", "board-r2l650.json", "10001001"},
    {"WINBOND_W83791SD_R2L650-K", "board-r2l650-k.json", "10001001"},
    {"PROMISE_RAID", "promise-raid.json", "10001110"},
    {"PROMISE_RAID0", "promise-raid.json", "10101110"},
    {"PROMISE_ATA100", "promise-ata100.json", "10001110"},
    {"ICH6R_", "storage-ich6r-raid.json", "10101110"},
    {"SIL3114_R", "storage-sil3114.json", "10101110"},
    {"SIL3114_S", "storage-sil3114.json", "00000000"},
    {"Y3_3114_R", "storage-sil3114.json", "00000000"},
    {"Y3_3114_S", "storage-sil3114.json", "10101110"},
    {"SIS_R", "storage-sis-ata.json", "10101110"},
    {"SIS_S", "storage-sis-ata.json", "10101110"},
    {"VIA_R", "storage-via-raid.json", "10101110"},
    {"ULI_AHCI", "storage-uli-ahci.json", "10101110"},
    {"ULI_RAID", "storage-uli-ahci.json", "10101110"},
    {"M2J-TZ_JMICRON_RAID", "storage-jmicron-raid.json", "10101110"},
    {"M2J-TZ_JMICRON_IDE", "storage-jmicron-ide.json", "10101110"},
    {"W6GX_JMICRON_RAID", "storage-jmicron-raid.json", "10101110"},
    {"W6GX_JMICRON_IDE", "storage-jmicron-ide.json", "10101110"},
    {"W6GX_JMICRON_AHCI", "storage-jmicron-ahci.json", "10101110"},
};

// The most a conversation may cost when every counted wait runs to its limit of 0x7FFF reads.
constexpr std::size_t kPollLimit = 0x7FFF;
// Layout A with its idle wait: clear, busy read, re-reads, command, address, data, clear,
// start, the completion poll and the data read. Layout B is no longer.
constexpr std::size_t kSmbusTransaction = 2 + kPollLimit + 5 + kPollLimit + 1;
constexpr std::size_t kMonitorAccesses = 8 * kSmbusTransaction + 2 * 8;  // and two toggles
// Layout B: the kill settle, the idle sleeps and the poll sleeps of one transaction.
constexpr std::size_t kMonitorSleepMs = 8 * (20 + kPollLimit * 5 + kPollLimit * 10);
constexpr std::size_t kPromiseAccesses = 96 * (8 * 2 + 4);  // every function of every device
constexpr std::size_t kSuperIoAccesses = 64;

std::size_t AccessBound(const std::string& query) {
    if (query.find("WINBOND_W83791SD") != std::string::npos) return kMonitorAccesses;
    if (query.find("PROMISE_") != std::string::npos) return kPromiseAccesses;
    if (query.find("ITE_") == 0 || query.find("WINBOND_") == 0) return kSuperIoAccesses;
    return 1;  // a class-code probe: one configuration read
}

std::size_t gAccesses;
std::size_t gBound;
const char* gRunning;

TEST(FaultMatrix, EveryDetectorGivesItsDefinedAnswerWithinBoundsUnderEveryFault) {
    for (const Row& row : kRows) {
        ASSERT_EQ(std::string(row.answers).size(), std::size_t(kFaultCount)) << row.query;
        const std::string healthy = cases::ReadBoard(row.board);
        for (int column = 0; column < kFaultCount; ++column) {
            const Fault fault = kFaults[column];
            SCOPED_TRACE(std::string(row.query) + " on " + row.board + " with " +
                         cases::Name(fault));
            fixture::Board board(cases::WithFault(healthy, fault));
            ASSERT_TRUE(board.Attached());
            fake::HoldEvent(kSmbusLock);
            board.Machine().SetTracing(false);
            gAccesses = 0;
            gBound = AccessBound(row.query);
            gRunning = row.query;
            board.Machine().SetTraceListener([](const sim::Access&) {
                if (++gAccesses <= gBound) return;
                std::fprintf(stderr, "runaway conversation: '%s' passed %zu accesses\n",
                             gRunning, gBound);
                std::abort();
            });

            EXPECT_EQ(board.Ask(row.query), row.answers[column] - '0');
            EXPECT_EQ(board.LastResultWord(), 0u);
            ExpectLockGivenBack();
            const auto sleeps = fake::Sleeps();
            const std::size_t slept = std::accumulate(sleeps.begin(), sleeps.end(), std::size_t(0));
            EXPECT_LE(slept, gBound == kMonitorAccesses ? kMonitorSleepMs : 0);
            board.Machine().SetTraceListener(nullptr);
        }
    }
}

TEST(FaultMatrix, CoversEveryDispatchKey) {
    std::set<std::string> missing(std::begin(quentar_dispatch_keys), std::end(quentar_dispatch_keys));
    for (const Row& row : kRows)
        for (const char* key : quentar_dispatch_keys)
            if (std::string(row.query).find(key) != std::string::npos) missing.erase(key);
    EXPECT_TRUE(missing.empty()) << *missing.begin();
}

// Every counted wait running out at once is the slowest any query can be: it still ends, with
// the answer 0 for the monitor and its lock released.
TEST(FaultMatrix, MonitorEndsWhenEveryPollRunsOut) {
    for (const cases::QueryCase& c : cases::kMonitorBoards) {
        SCOPED_TRACE(c.query);
        fixture::Board board(cases::WithFault(cases::ReadBoard(c.board), Fault::EveryPollRunsOut));
        fake::HoldEvent(kSmbusLock);
        board.Machine().SetTracing(false);
        std::size_t accesses = 0;
        board.Machine().SetTraceListener([&accesses](const sim::Access&) { ++accesses; });
        EXPECT_EQ(board.Ask(c.query), 0);
        EXPECT_LE(accesses, kMonitorAccesses);
        ExpectLockGivenBack();
        board.Machine().SetTraceListener(nullptr);
    }
}

}  // namespace
