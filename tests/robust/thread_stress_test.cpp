// Sixteen threads asking one simulated PC a mix of queries: every answer equals the
// single-thread answer, and in the simulator's access stream every query's conversation runs
// whole, access for access as it runs alone, with no access of another query inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_fixture.h"
#include "tests/support/cases.h"

namespace {

// Two Super I/O chips (the card reader at the alternative pair), a layout-A SMBus with the
// monitor and its routing device, a chipset with SATA in RAID mode, a Promise controller and
// a JMicron controller: every detector has something to talk to.
constexpr char kBoard[] = R"({
  "superio": [
    {"port": "0x2E", "chip": "IT8705F",
     "ldn": {"0x02": {"0xF1": "0x0C"}, "0x07": {"0xF2": "0x60"}, "0x09": {"0xF5": "0x00"}}},
    {"port": "0x4E", "chip": "W83L518D-71",
     "ldn": {"0x01": {"0x30": "0x01"}, "0x03": {"0x30": "0x01"}}}],
  "smbus": [{"layout": "A", "completes_on_read": 3,
             "devices": {"0x5E": {"0x58": "0x71"}, "0x5A": {"0x4E": "0x40", "0x84": "0x05"}}}],
  "pci": [
    {"at": "00:00.0", "vendor": "0x8086", "device": "0x2580", "class": "0x060000"},
    {"at": "00:1f.2", "vendor": "0x8086", "device": "0x2652", "class": "0x010400"},
    {"at": "01:05.0", "vendor": "0x105A", "device": "0x0D30", "class": "0x010400",
     "subsystem": "0x4D33"},
    {"at": "03:00.0", "vendor": "0x197B", "device": "0x2363", "class": "0x010601"}]})";

std::vector<std::string> Mix() {
    std::vector<std::string> mix;
    for (const cases::QueryCase& c : cases::EveryKey()) mix.push_back(c.query);
    for (const cases::QueryCase& c : cases::kMonitorBoards) mix.push_back(c.query);
    for (const char* extra : {"ITE_IT8703F ITE_IT8705F", "WINBOND_W83L518D_MS",
                              "WINBOND_W83L518D", "WINBOND_W83627GF", "PROMISE_ATA100",
                              "ite_it8705f", ""})
        mix.push_back(extra);
    return mix;
}

// Which query owns each access. The listener runs under the machine's lock, in access order.
struct Running {
    const std::vector<sim::Access>* expected = nullptr;
    std::size_t position = 0;
    long serial = 0;
};
thread_local Running* tRunning;
long gLastSerial;
bool gLastDone = true;
std::atomic<long> gInterleaved, gMismatched, gStray;

void Observe(const sim::Access& access) {
    Running* r = tRunning;
    if (!r) {
        ++gStray;
        return;
    }
    if (r->serial != gLastSerial && !gLastDone) ++gInterleaved;
    if (r->position >= r->expected->size() || (*r->expected)[r->position] != access)
        ++gMismatched;
    ++r->position;
    gLastSerial = r->serial;
    gLastDone = r->position == r->expected->size();
}

std::atomic<long> gSerials;

// Asks `query`, following its conversation against `expected`; true when it ran whole.
bool AskFollowed(fixture::Board& board, const std::string& query,
                 const std::vector<sim::Access>& expected, int& answer) {
    Running running;
    running.expected = &expected;
    running.serial = ++gSerials;
    tRunning = &running;
    answer = board.Ask(query);
    tRunning = nullptr;
    return running.position == expected.size();
}

TEST(Threads, SixteenThreadsGiveSingleThreadAnswersWithUninterruptedConversations) {
    constexpr int kThreads = 16;
    constexpr int kQueriesEach = 10000;
    const std::vector<std::string> mix = Mix();

    fixture::Board board(kBoard);
    ASSERT_TRUE(board.Attached());
    // Alone, twice: the second run is each query's conversation once the first has left the
    // chips as every later one will find them.
    std::vector<int> answers(mix.size());
    std::vector<std::vector<sim::Access>> conversations(mix.size());
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t q = 0; q < mix.size(); ++q) {
            board.ClearTrace();
            answers[q] = board.Ask(mix[q]);
            conversations[q] = board.Trace();
        }
    board.Machine().SetTracing(false);
    board.Machine().SetTraceListener(Observe);

    // In a shuffled order, still alone: no conversation depends on which query ran before.
    std::vector<std::size_t> order(mix.size() * 4);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i % mix.size();
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (std::size_t q : order) {
        int answer = -1;
        EXPECT_TRUE(AskFollowed(board, mix[q], conversations[q], answer)) << mix[q];
        EXPECT_EQ(answer, answers[q]) << mix[q];
    }
    ASSERT_EQ(gMismatched.load(), 0) << "a conversation depends on the queries before it";

    std::atomic<long> wrongAnswers{0}, cutShort{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 pick(t + 1);
            for (int n = 0; n < kQueriesEach; ++n) {
                const std::size_t q = pick() % mix.size();
                int answer = -1;
                if (!AskFollowed(board, mix[q], conversations[q], answer)) ++cutShort;
                if (answer != answers[q]) ++wrongAnswers;
            }
        });
    for (std::thread& thread : threads) thread.join();
    board.Machine().SetTraceListener(nullptr);

    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(cutShort.load(), 0);
    EXPECT_EQ(gInterleaved.load(), 0);
    EXPECT_EQ(gMismatched.load(), 0);
    EXPECT_EQ(gStray.load(), 0);
    EXPECT_EQ(fake::OpenEvents(), 0);
}

}  // namespace
