// The Linux build of the library as a host sees it: libquentar.so loaded with dlopen, the
// POSIX platform binding libvivuzore.so from the same folder, and the SMBus lock as a lock
// file in a folder of the test's own.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

using VortIoControlFn = int (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t*);

using TakeRefusalsFn = unsigned (*)(char*, unsigned);

class Library {
public:
    // `board`: a shipped board's file name, or a path.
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
        take_ = reinterpret_cast<TakeRefusalsFn>(dlsym(handle_, "QuentarTakeRefusals"));
    }
    ~Library() {
        if (handle_) dlclose(handle_);
        unsetenv("VIVUZORE_SIM_BOARD");
    }
    bool Loaded() const { return ask_ != nullptr; }
    int Ask(const char* query) {
        word_ = 0xA5A5A5A5;
        return ask_(0, query, 0, 0, 0, &word_);
    }
    std::uint32_t Word() const { return word_; }
    unsigned TakeRefusals(std::string& reason) {
        char text[256] = "";
        const unsigned count = take_(text, sizeof text);
        reason = text;
        return count;
    }

private:
    void* handle_ = nullptr;
    VortIoControlFn ask_ = nullptr;
    TakeRefusalsFn take_ = nullptr;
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

TEST(PosixLibrary, TakesAndGivesBackTheSmbusLock) {
    fixture::TempFolder folder;
    setenv("QUENTAR_LOCK_DIR", folder.Path().c_str(), 1);
    Library library(kBuilt, "board-r2l650.json");
    ASSERT_TRUE(library.Loaded());
    // Twice: a lock that was not given back would block the second query for ever.
    EXPECT_EQ(library.Ask("WINBOND_W83791SD R2L650"), 1);
    EXPECT_EQ(library.Ask("WINBOND_W83791SD R2L650"), 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "VORTSmbEvent.lock"));
    unsetenv("QUENTAR_LOCK_DIR");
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
    std::string reason;
    EXPECT_EQ(library.TakeRefusals(reason), 0u);
    EXPECT_EQ(library.Ask("ITE_IT8705F"), 0);
    EXPECT_EQ(library.TakeRefusals(reason), 5u);  // the key's four bytes and a register number
    EXPECT_EQ(reason, "port 0x2E: /dev/port: permission denied");
    EXPECT_EQ(library.Ask("ICH6R_"), 0);
    EXPECT_EQ(library.TakeRefusals(reason), 0u);
}

}  // namespace
