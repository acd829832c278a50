// The SMBus lock between processes, each a host asking libquentar.so with the simulated PC
// beside it, the lock file in a temporary folder: a holder keeps the others waiting, a holder
// killed in the middle of its conversation lets the next query go on, and two processes never
// drive the bus at the same time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/posix/child_process.h"
#include "tests/support/cases.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;

// The layout-B board: its transactions sleep between accesses (20 ms after the kill, 10 ms
// before each status read), so two unlocked conversations would surely interleave.
const std::string kLayoutB = QUENTAR_SOURCE_DIR "/boards/board-t9d740.json";
constexpr char kLayoutBQuery[] = "WINBOND_W83791SD_T9D740";

// The same board with the busy bit stuck: the conversation waits on it, holding the lock,
// for 0x7FFF polls of 5 ms each, far longer than any test.
std::string StuckBoard() {
    return cases::WithFault(cases::ReadBoard("board-t9d740.json"), cases::Fault::BusyStuck);
}

class SmbusLock : public ::testing::Test {
protected:
    // quentar_ask asking libquentar.so (simulated PC) `queries` on `board`.
    std::unique_ptr<fixture::ChildProcess> Ask(const std::string& name, const std::string& board,
                                               const std::vector<std::string>& queries,
                                               const std::string& trace = "") {
        std::vector<std::string> argv = {QUENTAR_ASK, QUENTAR_SIM_LIBRARY};
        argv.insert(argv.end(), queries.begin(), queries.end());
        return std::make_unique<fixture::ChildProcess>(
            argv,
            std::vector<std::string>{"VIVUZORE_SIM_BOARD=" + board,
                                     "VIVUZORE_SIM_TRACE=" + trace,
                                     "QUENTAR_LOCK_DIR=" + folder_.Path()},
            folder_ / name);
    }

    // True once some process holds the lock, within `limit`.
    bool LockTakenWithin(std::chrono::milliseconds limit) {
        const std::string path = folder_ / "VORTSmbEvent.lock";
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) close(fd);  // closing gives back a lock this probe took
            if (taken) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The trace's port accesses (the attach's PCI reads left out).
    static std::vector<std::string> PortLines(const std::string& trace) {
        std::vector<std::string> lines;
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("pci", 0) != 0) lines.push_back(line);
        return lines;
    }

    fixture::TempFolder folder_;
};

TEST_F(SmbusLock, AHolderKeepsTheNextQueryWaitingUntilItIsKilled) {
    const std::string stuck = folder_.Write("stuck.json", StuckBoard());
    const auto holder = Ask("holder.out", stuck, {kLayoutBQuery});
    ASSERT_TRUE(LockTakenWithin(20s)) << holder->Output();

    const std::string trace = folder_ / "waiter.trace";
    const auto waiter = Ask("waiter.out", QUENTAR_SOURCE_DIR "/boards/board-r2l650.json",
                            {"WINBOND_W83791SD_R2L650"}, trace);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(waiter->Running()) << waiter->Output();
    EXPECT_EQ(PortLines(trace), std::vector<std::string>{});  // it has not touched the bus

    holder->Kill();  // SIGKILL in the middle of the conversation: no chance to unlock
    ASSERT_TRUE(waiter->Finishes(20s)) << waiter->Output();
    EXPECT_NE(waiter->Output().find("WINBOND_W83791SD_R2L650=1"), std::string::npos)
        << waiter->Output();
}

TEST_F(SmbusLock, TwoProcessesNeverDriveTheBusAtTheSameTime) {
    const std::string aloneTrace = folder_ / "alone.trace";
    ASSERT_TRUE(Ask("alone.out", kLayoutB, {kLayoutBQuery}, aloneTrace)->Finishes(30s));
    const std::vector<std::string> conversation = PortLines(aloneTrace);
    ASSERT_FALSE(conversation.empty());

    const std::string trace = folder_ / "both.trace";
    const auto first = Ask("first.out", kLayoutB, {kLayoutBQuery, kLayoutBQuery}, trace);
    const auto second = Ask("second.out", kLayoutB, {kLayoutBQuery, kLayoutBQuery}, trace);
    ASSERT_TRUE(first->Finishes(60s)) << first->Output();
    ASSERT_TRUE(second->Finishes(60s)) << second->Output();
    for (const auto* output : {first.get(), second.get()})
        EXPECT_NE(output->Output().find(std::string(kLayoutBQuery) + "=1"), std::string::npos);

    // Four whole conversations, one after another, nothing of one inside another.
    const std::vector<std::string> lines = PortLines(trace);
    ASSERT_EQ(lines.size(), 4 * conversation.size());
    for (std::size_t i = 0; i < lines.size(); i += conversation.size())
        EXPECT_EQ(std::vector<std::string>(lines.begin() + i,
                                           lines.begin() + i + conversation.size()),
                  conversation)
            << "conversation " << i / conversation.size();
}

}  // namespace
