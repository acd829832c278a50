// The Linux build of the library as a host sees it: libquentar.so loaded with dlopen, the
// POSIX platform binding the simulated libvivuzore.so from the same folder: the simulated PC
// needs no port lock, and a query on a slow board says what it waits on while it waits.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "tests/support/cases.h"
#include "tests/support/temp_folder.h"

namespace {

using VortIoControlFn = int (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t*);

class Library {
public:
    // `board`: a file of boards/, or a path; null: the built-in reference board.
    Library(const std::string& path, const char* board) {
        const std::string file = board && board[0] != '/'
                                     ? std::string(QUENTAR_SOURCE_DIR "/boards/") + board
                                     : board ? board : "";
        if (board)
            setenv("VIVUZORE_SIM_BOARD", file.c_str(), 1);
        else
            unsetenv("VIVUZORE_SIM_BOARD");
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        ask_ = reinterpret_cast<VortIoControlFn>(dlsym(handle_, "VORTIoControl"));
        take_ = reinterpret_cast<TextFn>(dlsym(handle_, "QuentarTakeRefusals"));
        waitingOn_ = reinterpret_cast<WaitingFn>(dlsym(handle_, "QuentarWaitingOn"));
    }
    ~Library() {
        if (handle_) dlclose(handle_);
        unsetenv("VIVUZORE_SIM_BOARD");
    }
    bool Loaded() const { return ask_ && take_ && waitingOn_; }
    int Ask(const char* query) {
        word_ = 0xA5A5A5A5;
        return ask_(0, query, 0, 0, 0, &word_);
    }
    std::uint32_t Word() const { return word_; }
    std::string Refusals(unsigned& count) {
        char reason[512];
        count = take_(reason, sizeof reason);
        return reason;
    }
    // What the running query waits on; "" when it waits on nothing.
    std::string WaitingOn() {
        char text[512] = "x";
        const int waiting = waitingOn_(text, sizeof text);
        EXPECT_EQ(waiting != 0, text[0] != '\0');
        return text;
    }

private:
    using TextFn = unsigned (*)(char*, unsigned);
    using WaitingFn = int (*)(char*, unsigned);
    void* handle_ = nullptr;
    VortIoControlFn ask_ = nullptr;
    TextFn take_ = nullptr;
    WaitingFn waitingOn_ = nullptr;
    std::uint32_t word_ = 0;
};

const std::string kBuilt = QUENTAR_SIM_LIBRARY;

TEST(PosixLibrary, AnswersThroughTheHardwareLibraryBesideIt) {
    Library library(kBuilt, nullptr);
    ASSERT_TRUE(library.Loaded()) << dlerror();
    EXPECT_EQ(library.Ask("ITE_IT8705F"), 1);  // the reference board's chip
    EXPECT_EQ(library.Word(), 0u);
    EXPECT_EQ(library.Ask("ITE_IT8707F"), 0);
    EXPECT_EQ(library.Ask("no key"), 0);
}

// The simulated PC plays a machine of its process's own, so its queries take no lock between
// processes: a holder of the port lock keeps none of them waiting, and any user may ask it.
TEST(PosixLibrary, TheSimulatedPcTakesNoPortLock) {
    fixture::TempFolder folder;
    setenv("QUENTAR_LOCK_DIR", folder.Path().c_str(), 1);
    const std::string lock = folder / "ports.lock";
    const int holder = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    Library library(kBuilt, "board-r2l650.json");
    ASSERT_TRUE(library.Loaded());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(library.Ask("WINBOND_W83791SD R2L650"), 1);  // the bus preparation's event too
    EXPECT_EQ(library.Ask("ITE_IT8705F"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    unsigned count = 1;
    EXPECT_EQ(library.Refusals(count), "");
    EXPECT_EQ(count, 0u);
    close(holder);
    unsetenv("QUENTAR_LOCK_DIR");
}

// A layout-B host whose busy bit never clears: each idle wait would sleep 0x7FFF times 5 ms. A
// second thread hears what the query waits on while it runs, and nothing once it has ended;
// the query ends at its time limit, undetermined.
TEST(PosixLibrary, AnotherThreadHearsWhatARunningQueryWaitsOn) {
    fixture::TempFolder folder;
    const std::string board = folder.Write(
        "stuck.json",
        cases::WithFault(cases::ReadBoard("board-t9d740.json"), cases::Fault::BusyStuck));
    setenv("VIVUZORE_QUERY_TIMEOUT", "1", 1);
    Library library(kBuilt, board.c_str());
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(library.WaitingOn(), "");
    std::atomic<bool> asking{true};
    std::set<std::string> heard;
    std::thread listener([&] {
        while (asking) {
            heard.insert(library.WaitingOn());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    library.Ask("WINBOND_W83791SD_T9D740");  // the transactions complete: an answer, but no answer
    const auto took = std::chrono::steady_clock::now() - start;
    asking = false;
    listener.join();
    unsetenv("VIVUZORE_QUERY_TIMEOUT");
    EXPECT_TRUE(heard.count("hardware busy")) << heard.size();
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(library.WaitingOn(), "");
    unsigned count = 0;
    EXPECT_EQ(library.Refusals(count),
              "the hardware stayed busy past the query's time limit of 1 s");
    EXPECT_EQ(count, 1u);
}

// A saved board replays the accesses that the hardware library refused on the machine it was
// saved from: the simulated PC refuses them too, and the host hears of them as it would have.
TEST(PosixLibrary, HearsOfTheRefusalsOfASavedBoard) {
    fixture::TempFolder folder;
    const std::string board = folder.Write("refusing.json", R"({
        "superio": [{ "port": "0x2E", "chip": "IT8705F" }],
        "refused": [{ "port": "0x2E", "reason": "port 0x2E: /dev/port: permission denied" }] })");
    Library library(kBuilt, board.c_str());
    ASSERT_TRUE(library.Loaded()) << dlerror();
    unsigned count = 1;
    EXPECT_EQ(library.Refusals(count), "");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(library.Ask("ITE_IT8705F"), 0);
    EXPECT_EQ(library.Refusals(count), "port 0x2E: /dev/port: permission denied");
    EXPECT_EQ(count, 5u);  // the key's four bytes and a register number
    EXPECT_EQ(library.Ask("ICH6R_"), 0);
    library.Refusals(count);
    EXPECT_EQ(count, 0u);
}

}  // namespace
