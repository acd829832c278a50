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

class Library {
public:
    Library(const std::string& path, const char* board) {
        if (board)
            setenv("VIVUZORE_SIM_BOARD", (std::string(QUENTAR_SOURCE_DIR "/boards/") + board).c_str(), 1);
        else
            unsetenv("VIVUZORE_SIM_BOARD");
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) ask_ = reinterpret_cast<VortIoControlFn>(dlsym(handle_, "VORTIoControl"));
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

private:
    void* handle_ = nullptr;
    VortIoControlFn ask_ = nullptr;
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

}  // namespace
