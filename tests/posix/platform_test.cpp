// The POSIX platform's own services: sleeps that last what they should, a library search that
// never looks where a planted copy could wait, the query lock between threads, the time limit
// of a query, the ledger of refusals, and the lock file of the machine-wide port lock.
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
#include "platform/port_lock.h"
#include "platform/time_limit.h"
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
            platform::BeginQuery(true);
            for (int step = 0; step < kSteps; ++step) {
                record.push_back(id);
                if (step % 10 == 0) std::this_thread::yield();
            }
            platform::EndQuery();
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

// ---- The time limit and the refusals ----

// What `run` wrote to stderr.
template <class Run>
std::string Stderr(Run run) {
    fixture::TempFolder folder;
    const std::string file = folder / "stderr";
    std::fflush(stderr);
    const int saved = dup(2), fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(fd, 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(fd);
    close(saved);
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixPlatform, TheTimeLimitIsANumberOfSecondsAboveZeroABadOneSaidOnceAndTheDefaultKept) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"2", 2000}, {"0.5", 500}, {"0.0001", 1}, {"1e9", 1000000000000}, {"", 30000},
        {"0", 30000}, {"-3", 30000}, {"abc", 30000}, {"5s", 30000}, {"nan", 30000},
        {"inf", 30000}, {" 2", 30000},
    };
    const std::string said = Stderr([&] {
        for (const auto& [value, ms] : cases) {
            setenv("VIVUZORE_QUERY_TIMEOUT", value, 1);
            EXPECT_EQ(platform::timelimit::LimitMs(), ms) << "'" << value << "'";
        }
        unsetenv("VIVUZORE_QUERY_TIMEOUT");
        EXPECT_EQ(platform::timelimit::LimitMs(), 30000u);
    });
    EXPECT_EQ(said,
              "libquentar.so: VIVUZORE_QUERY_TIMEOUT='0' is not a number of seconds above 0; "
              "each query's time limit stays 30 s\n");
}

// The host hears of the first refusal since it last asked, and a query that met one is one
// that met one only until the next query begins: the next query's sleeps last their time.
TEST(PosixPlatform, TheFirstRefusalIsKeptAndAQueryThatMetOneLeavesTheNextOneItsSleeps) {
    platform::BeginQuery(false);
    platform::NoteRefusal("the first");
    platform::NoteRefusal("the second");
    char reason[64];
    EXPECT_TRUE(platform::FirstRefusalSoFar(reason, sizeof reason));
    EXPECT_STREQ(reason, "the first");
    auto start = Clock::now();
    platform::SleepMilliseconds(200);  // no answer is coming: no waiting for one
    EXPECT_LT(Clock::now() - start, 100ms);
    platform::EndQuery();

    platform::BeginQuery(false);
    EXPECT_FALSE(platform::FirstRefusalSoFar(reason, sizeof reason));
    EXPECT_STREQ(reason, "");
    start = Clock::now();
    platform::SleepMilliseconds(200);
    EXPECT_GE(Clock::now() - start, 200ms);
    platform::NoteRefusal("the third");
    platform::EndQuery();
    EXPECT_EQ(platform::TakeRefusals(reason, sizeof reason), 3u);
    EXPECT_STREQ(reason, "the first");
    EXPECT_EQ(platform::TakeRefusals(reason, sizeof reason), 0u);
}

TEST(PosixPlatform, AQuerySleepsNoLongerThanItsTimeLimitAndSaysSo) {
    setenv("VIVUZORE_QUERY_TIMEOUT", "0.3", 1);
    platform::BeginQuery(true);
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) platform::SleepMilliseconds(50);
    const auto slept = Clock::now() - start;
    platform::EndQuery();
    unsetenv("VIVUZORE_QUERY_TIMEOUT");
    EXPECT_GE(slept, 300ms);
    EXPECT_LT(slept, 800ms);
    char reason[128];
    EXPECT_EQ(platform::TakeRefusals(reason, sizeof reason), 1u);
    // No library is bound here, so nothing can say what the last access reached.
    EXPECT_STREQ(reason, "the hardware stayed busy past the query's time limit of 0.3 s");
}

// ---- The lock file of the port lock ----

class LockFile : public ::testing::Test {
protected:
    void SetUp() override { setenv("QUENTAR_LOCK_DIR", folder_.Path().c_str(), 1); }
    void TearDown() override { unsetenv("QUENTAR_LOCK_DIR"); }
    // Takes the lock, waiting at most `limit`; "" when it was had, else why not.
    static std::string Take(std::chrono::milliseconds limit = 1000ms) {
        char why[512] = "";
        const bool had = platform::portlock::Take(
            platform::timelimit::NowNs() + std::uint64_t(limit.count()) * 1000000, "LIMIT", why,
            sizeof why);
        EXPECT_EQ(had, why[0] == '\0') << why;
        return why;
    }
    std::string Path() const { return folder_ / "ports.lock"; }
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

TEST_F(LockFile, IsMadeInItsFolderForItsOwnerAloneAndKeepsOtherProcessesOutWhileHeld) {
    ASSERT_EQ(Take(), "");
    struct stat st;
    ASSERT_EQ(lstat(Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(OtherProcessCanLock(Path()));
    platform::portlock::Give();
    EXPECT_TRUE(OtherProcessCanLock(Path()));
    platform::portlock::Give();  // giving back a lock not held changes nothing
    EXPECT_TRUE(OtherProcessCanLock(Path()));
    ASSERT_EQ(Take(), "");  // the file kept open is locked again
    platform::portlock::Give();
}

// Root makes the folder, 0755, where it is missing; nobody else makes it.
TEST_F(LockFile, AMissingFolderIsMadeByRootAlone) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make the folder and to drop to another user";
    const std::string folder = folder_ / "quentar";
    setenv("QUENTAR_LOCK_DIR", folder.c_str(), 1);
    ASSERT_EQ(chmod(folder_.Path().c_str(), 0755), 0);  // where the other user may look
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        char why[512];
        const bool had = platform::portlock::Take(platform::timelimit::NowNs(), "0 s", why,
                                                  sizeof why);
        _exit(!had && std::string(why) == "port lock folder " + folder +
                                               " does not exist, and only root makes it"
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(folder));
    const mode_t mask = umask(077);  // the folder is 0755 whatever the umask
    ASSERT_EQ(Take(), "");
    umask(mask);
    platform::portlock::Give();
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(LockFile, AnotherHolderKeepsItTakenUntilTheDeadlineWhileItSaysWhatItWaitsFor) {
    const int other = open(Path().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::atomic<bool> done{false};
    std::string seen;
    std::thread watcher([&] {
        char text[512];
        while (!done) {
            if (platform::WaitingOn(text, sizeof text)) seen = text;
            std::this_thread::sleep_for(10ms);
        }
    });
    const auto start = Clock::now();
    EXPECT_EQ(Take(300ms), "port lock " + Path() +
                               ": another process held it for the whole of the query's time "
                               "limit of LIMIT");
    EXPECT_GE(Clock::now() - start, 300ms);
    done = true;
    watcher.join();
    EXPECT_EQ(seen, "waiting for the port lock (" + Path() + ")");
    char text[8] = "x";
    EXPECT_EQ(platform::WaitingOn(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    close(other);
    EXPECT_EQ(Take(), "");
    platform::portlock::Give();
}

// A file removed and made anew while this process kept the old one open is another lock: the
// lock is taken on the file that the name stands for now.
TEST_F(LockFile, IsTakenOnTheFileItsNameStandsForNow) {
    ASSERT_EQ(Take(), "");
    platform::portlock::Give();
    ASSERT_EQ(unlink(Path().c_str()), 0);
    const int other = open(Path().c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    EXPECT_NE(Take(100ms), "");
    close(other);
    ASSERT_EQ(Take(), "");
    EXPECT_FALSE(OtherProcessCanLock(Path()));
    platform::portlock::Give();
}

TEST_F(LockFile, WhatWasPlantedAtItsNameOrItsFolderIsRefusedAndReported) {
    const std::string target = folder_ / "target";
    struct Case {
        const char* what;
        void (*plant)(const std::string& folder, const std::string& target);
        const char* folder;  // the lock folder, under the test's folder
        const char* why;     // PATH stands for the lock file, FOLDER for its folder
    } cases[] = {
        {"a symbolic link",
         [](const std::string& folder, const std::string& target) {
             ASSERT_EQ(symlink(target.c_str(), (folder + "/ports.lock").c_str()), 0);
         },
         "link", "port lock PATH: is a symbolic link"},
        {"a FIFO, which would block the open",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(mkfifo((folder + "/ports.lock").c_str(), 0600), 0);
         },
         "fifo", "port lock PATH: is not a regular file"},
        {"a folder",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(mkdir((folder + "/ports.lock").c_str(), 0700), 0);
         },
         "folder", "port lock PATH: is not a regular file"},
        {"a folder that others may write into",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
         },
         "sticky", "port lock folder FOLDER: is writable by other users"},
        {"a folder that is a link",
         [](const std::string& folder, const std::string& target) {
             ASSERT_EQ(rmdir(folder.c_str()), 0);
             ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
             ASSERT_EQ(symlink(target.c_str(), folder.c_str()), 0);
         },
         "linked", "port lock folder FOLDER: is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = folder_ / c.folder;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        c.plant(folder, target);
        setenv("QUENTAR_LOCK_DIR", folder.c_str(), 1);
        std::string why = c.why;
        if (why.find("PATH") != std::string::npos)
            why.replace(why.find("PATH"), 4, folder + "/ports.lock");
        if (why.find("FOLDER") != std::string::npos) why.replace(why.find("FOLDER"), 6, folder);
        EXPECT_EQ(Take(), why);
        EXPECT_FALSE(std::filesystem::exists(target + "/ports.lock"));
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
    }
}

}  // namespace
