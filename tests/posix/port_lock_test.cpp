// The machine-wide port lock between host processes, each a quentar_ask asking libquentar.so
// with the real libvivuzore.so beside it, all on one stand-in port file (tests/linux/
// fake_machine.h), the lock in the machine's temporary folder: eight processes never interleave
// their conversations; a holder keeps the next query off the ports until it gives the lock back
// or dies; and a query that cannot have the lock within its time limit is undetermined, naming
// the lock file, with no port touched.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/fake_machine.h"
#include "tests/posix/child_process.h"

namespace {

using namespace std::chrono_literals;
using fixture::FakeMachine;

// Conversations that move the Super I/O index, and the board procedures that write a Super I/O
// register around an SMBus transaction (Q7M with the ITE exit, R2L650-K with Winbond's). None
// needs a chipset, so one stand-in serves all.
const char* const kQueries[] = {"ITE_IT8705F", "WINBOND_W83627GF_SCR", "WINBOND_W83791SD_Q7M",
                                "WINBOND_W83791SD_R2L650-K"};

// `settings` over the machine's environment, a later setting of a name replacing an earlier.
std::vector<std::string> EnvironmentOf(const FakeMachine& m,
                                       const std::vector<std::string>& settings) {
    std::vector<std::string> environment = m.Environment();
    for (const std::string& setting : settings) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        for (std::string& entry : environment)
            if (entry.compare(0, name.size(), name) == 0) entry = setting;
    }
    return environment;
}

std::unique_ptr<fixture::ChildProcess> Ask(const FakeMachine& m, const std::string& name,
                                           const std::vector<std::string>& queries,
                                           const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv = {QUENTAR_ASK, QUENTAR_HARDWARE_LIBRARY};
    argv.insert(argv.end(), queries.begin(), queries.end());
    return std::make_unique<fixture::ChildProcess>(argv, EnvironmentOf(m, settings),
                                                   m.Folder() / name);
}

std::string LockFile(const FakeMachine& m) { return m.Folder() / "ports.lock"; }

// The trace's port accesses (the attach's PCI reads left out).
std::vector<std::string> PortLines(const FakeMachine& m) {
    std::vector<std::string> lines;
    for (const std::string& line : m.TraceLines())
        if (line.rfind("pci", 0) != 0) lines.push_back(line);
    return lines;
}

// The lock held by another open file of the lock file, as another process's query holds it.
class Holder {
public:
    explicit Holder(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
    }
    ~Holder() { close(fd_); }
    void GiveBack() { flock(fd_, LOCK_UN); }

private:
    int fd_;
};

TEST(PortLock, EightProcessesOnOneMachineNeverInterleaveTheirConversations) {
    constexpr int kProcesses = 8, kRounds = 10;
    FakeMachine m;
    std::vector<std::unique_ptr<fixture::ChildProcess>> asks;
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> queries;
        for (int round = 0; round < kRounds; ++round)
            for (int q = 0; q < 4; ++q) queries.push_back(kQueries[(p + q) % 4]);
        asks.push_back(Ask(m, "ask" + std::to_string(p), queries, {"VIVUZORE_TRACE_PID=1"}));
    }
    for (const auto& ask : asks) {
        ASSERT_TRUE(ask->Finishes(60s)) << ask->Output();
        EXPECT_NE(ask->Output().find("refusals 0: "), std::string::npos) << ask->Output();
    }

    // Each line begins with its process. A query's accesses are its process's between the
    // process's "ask" and "answered" marks; between its first access and its last, no other
    // process may have made a port access. (Another process's load reads configuration space
    // through sysfs meanwhile: "pci" lines, which reach no port.)
    const std::vector<std::string> lines = m.TraceLines();
    std::vector<std::string> pids;
    std::vector<bool> portAccess;
    for (const std::string& line : lines) {
        pids.push_back(line.substr(0, line.find(' ')));
        const std::string what = line.substr(pids.back().size() + 1);
        portAccess.push_back(what.rfind("in", 0) == 0 || what.rfind("out", 0) == 0);
    }
    struct Open {
        int first = -1, last = -1;
    };
    std::map<std::string, Open> asking;
    int conversations = 0, interleaved = 0;
    for (int i = 0; i < int(lines.size()); ++i) {
        const std::string what = lines[i].substr(pids[i].size() + 1);
        if (what.rfind("ask ", 0) == 0) {
            asking[pids[i]] = Open{};
        } else if (what.rfind("answered ", 0) == 0) {
            const Open query = asking.at(pids[i]);
            asking.erase(pids[i]);
            ASSERT_GE(query.first, 0) << "a query without accesses at line " << i;
            ++conversations;
            for (int j = query.first; j <= query.last; ++j)
                if (pids[j] != pids[i] && portAccess[j]) {
                    ++interleaved;
                    ADD_FAILURE() << "line " << j << " (" << lines[j] << ") falls inside the "
                                  << what.substr(9) << " conversation of " << pids[i]
                                  << " at lines " << query.first << "-" << query.last;
                    break;
                }
        } else if (portAccess[i] && asking.count(pids[i])) {
            Open& query = asking[pids[i]];
            if (query.first < 0) query.first = i;
            query.last = i;
        }
    }
    EXPECT_EQ(conversations, kProcesses * kRounds * 4);
    EXPECT_EQ(interleaved, 0);
}

TEST(PortLock, AQueryThatCannotHaveTheLockWithinItsTimeLimitTouchesNoPort) {
    FakeMachine m;
    Holder holder(LockFile(m));
    const auto start = std::chrono::steady_clock::now();
    const auto ask = Ask(m, "waiter", {"ITE_IT8705F"}, {"VIVUZORE_QUERY_TIMEOUT=0.5"});
    ASSERT_TRUE(ask->Finishes(20s)) << ask->Output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_NE(ask->Output().find("ITE_IT8705F=0\nrefusals 1: port lock " + LockFile(m) +
                                 ": another process held it for the whole of the query's time "
                                 "limit of 0.5 s\n"),
              std::string::npos)
        << ask->Output();
    EXPECT_EQ(PortLines(m), std::vector<std::string>{});
    EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
}

// A holder that dies, however it dies, gives the lock back with its last descriptor.
TEST(PortLock, TheNextQueryGoesOnOnceTheHolderGivesTheLockBackOrDies) {
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "the holder is killed" : "the holder gives it back");
        FakeMachine m;
        std::unique_ptr<Holder> holder;
        pid_t process = -1;
        if (dies) {
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            process = fork();
            if (process == 0) {
                Holder held(LockFile(m));
                if (write(ready[1], "x", 1) != 1) _exit(1);
                pause();
                _exit(0);
            }
            char byte;
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            close(ready[0]);
            close(ready[1]);
        } else {
            holder = std::make_unique<Holder>(LockFile(m));
        }
        const auto ask = Ask(m, "waiter", {"WINBOND_W83791SD_Q7M"});
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(ask->Running()) << ask->Output();
        EXPECT_EQ(PortLines(m), std::vector<std::string>{});  // it has not touched a port
        if (dies) {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
        } else {
            holder->GiveBack();
        }
        ASSERT_TRUE(ask->Finishes(20s)) << ask->Output();
        EXPECT_NE(ask->Output().find("refusals 0: "), std::string::npos) << ask->Output();
        EXPECT_FALSE(PortLines(m).empty());
    }
}

}  // namespace
