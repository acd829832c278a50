// The POSIX platform's own services: sleeps that last what they should, a library search that
// never looks where a planted copy could wait, the query lock between threads, and the lock
// file behind the named events.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/posix/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Ignore(int) {}

TEST(PosixPlatform, SleepsLastTheirTimeEvenWhenSignalsInterruptThem) {
    // A handler without SA_RESTART makes every signal cut the sleep short.
    struct sigaction action {};
    action.sa_handler = Ignore;
    sigaction(SIGUSR1, &action, nullptr);
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> sleeping{true};
    std::thread interrupter([&] {
        while (sleeping) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(3ms);
        }
    });
    for (std::uint32_t ms : {0u, 1u, 30u, 1005u}) {
        const auto start = Clock::now();
        platform::SleepMilliseconds(ms);
        const auto slept = Clock::now() - start;
        EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms;
        EXPECT_LT(slept, std::chrono::milliseconds(ms) + 500ms) << ms;  // a loaded machine's slack
    }
    sleeping = false;
    interrupter.join();
    signal(SIGUSR1, SIG_DFL);
}

TEST(PosixPlatform, TheQueryLockKeepsTwoThreadsConversationsApart) {
    constexpr int kSteps = 50, kRounds = 200;
    std::vector<int> record;  // which thread made each step, in order
    auto converse = [&](int id) {
        for (int round = 0; round < kRounds; ++round) {
            platform::LockQueries();
            for (int step = 0; step < kSteps; ++step) {
                record.push_back(id);
                if (step % 10 == 0) std::this_thread::yield();
            }
            platform::UnlockQueries();
        }
    };
    std::thread a(converse, 1), b(converse, 2);
    a.join();
    b.join();
    ASSERT_EQ(record.size(), std::size_t(2 * kSteps * kRounds));
    for (std::size_t i = 0; i < record.size(); i += kSteps)
        for (int step = 1; step < kSteps; ++step)
            ASSERT_EQ(record[i + step], record[i]) << "a conversation was entered at " << i + step;
}

// ---- The library search ----

// libquentar.so.1 in lib/, the host program in app/, and the simulated libvivuzore.so only
// where the case puts it; the current folder and LD_LIBRARY_PATH always hold a copy. The
// default backend's private folder below lib/ is where the build puts that backend's library.
TEST(PosixPlatform, TheHardwareLibraryIsLoadedFromTheLibrarysOrTheProgramsFolderOnly) {
    struct Case {
        const char* where;  // folder of the one trusted copy, or null
        const char* answer;
        const char* refusals;
    } cases[] = {
        {"lib/" QUENTAR_DEFAULT_HARDWARE_FOLDER, "ITE_IT8705F=1", "refusals 0: "},
        {"lib", "ITE_IT8705F=1", "refusals 0: "},
        {"app", "ITE_IT8705F=1", "refusals 0: "},
        {nullptr, "ITE_IT8705F=0",
         "refusals 1: the hardware-access library libvivuzore.so is not loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where ? c.where : "only planted copies");
        fixture::TempFolder folder;
        namespace fs = std::filesystem;
        for (const char* sub : {"lib", "app", "planted"}) fs::create_directory(folder / sub);
        fs::copy_file(QUENTAR_SIM_LIBRARY, folder / "lib/libquentar.so.1");
        fs::copy_file(QUENTAR_ASK, folder / "app/quentar_ask");
        fs::copy_file(QUENTAR_SIM_BACKEND, folder / "planted/libvivuzore.so");
        if (c.where) {
            fs::create_directories(folder / c.where);
            fs::copy_file(QUENTAR_SIM_BACKEND, folder / c.where + "/libvivuzore.so");
        }
        fixture::ChildProcess ask({folder / "app/quentar_ask", folder / "lib/libquentar.so.1",
                                   "ITE_IT8705F"},
                                  {"LD_LIBRARY_PATH=" + folder / "planted", "VIVUZORE_SIM_BOARD=",
                                   "QUENTAR_LOCK_DIR=" + folder.Path()},
                                  folder / "output", folder / "planted");
        ASSERT_TRUE(ask.Finishes(20s)) << ask.Output();
        const std::string output = ask.Output();
        EXPECT_NE(output.find(c.answer), std::string::npos) << output;
        EXPECT_NE(output.find(c.refusals), std::string::npos) << output;
        EXPECT_EQ(output.find("Can't Load VIVUZORE.DLL") != std::string::npos, c.where == nullptr)
            << output;
    }
}

// ---- The lock file behind a named event ----

class LockFile : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUENTAR_LOCK_DIR", folder_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("QUENTAR_LOCK_DIR"); }
    std::string Reason() {
        char reason[512];
        platform::TakeRefusals(reason, sizeof reason);
        return reason;
    }
    fixture::TempFolder folder_;
};

// Whether another process could take the lock at this moment.
bool OtherProcessCanLock(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LockFile, IsMadeInTheLockFolderAndKeepsOtherProcessesOutWhileTaken) {
    const platform::EventHandle event = platform::CreateNamedEvent("TestEvent");
    ASSERT_NE(event, nullptr) << Reason();
    const std::string path = folder_ / "TestEvent.lock";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(platform::CreateNamedEvent("TestEvent"), event);  // one descriptor, kept open

    EXPECT_TRUE(OtherProcessCanLock(path));
    ASSERT_TRUE(platform::WaitForEvent(event));
    EXPECT_FALSE(OtherProcessCanLock(path));
    platform::SignalEvent(event);
    EXPECT_TRUE(OtherProcessCanLock(path));
    platform::SignalEvent(event);  // signalling a signalled event changes nothing
    platform::CloseEvent(event);
    EXPECT_EQ(platform::TakeRefusals(nullptr, 0), 0u);
}

TEST_F(LockFile, WhatWasPlantedAtItsNameIsRefusedAndReported) {
    const std::string target = folder_ / "target";
    struct Case {
        const char* what;
        void (*plant)(const std::string& path, const std::string& target);
        const char* why;
    } cases[] = {
        {"a symbolic link",
         [](const std::string& path, const std::string& target) {
             ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
         },
         "is a symbolic link"},
        {"a FIFO, which would block the open",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
         },
         "is not a regular file"},
        {"a folder",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
         },
         "is not a regular file"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Planted" + std::to_string(n++);
        const std::string path = folder_ / name + ".lock";
        c.plant(path, target);
        EXPECT_EQ(platform::CreateNamedEvent(name.c_str()), nullptr);
        EXPECT_EQ(Reason(), "SMBus lock " + path + ": " + c.why);
        EXPECT_FALSE(std::filesystem::exists(target));  // nothing made through the link
    }
}

}  // namespace
