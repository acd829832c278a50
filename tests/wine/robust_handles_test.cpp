// Ten thousand queries of every dispatch key in one process leave its handle count where it
// was and the SMBus lock free after each of them, and loading and unloading the module around
// them leave nothing open of its own.
//
// The reference board answers every key with its whole conversation; the hardware monitor is
// asked for the R2L650 procedure, which drives layout A without a single sleep and takes and
// releases the named SMBus lock on every call (the T9D740 procedure would sleep for real,
// at least 240 ms a call).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "quentar.h"
#include "tests/wine/wine_support.h"

namespace {

using wine::QueryFor;

// The handles this process holds, from the system's handle list. (Wine answers
// GetProcessHandleCount with 0 whatever is open, so that count cannot be used.)
struct HandleEntry {
    ULONG ownerPid;
    BYTE objectType;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct HandleList {
    ULONG count;
    HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = LONG(0xC0000004);

DWORD Handles() {
    const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    std::vector<char> buffer(1 << 16);
    ULONG length = 0;
    LONG status;
    while ((status = query(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()),
                           &length)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    EXPECT_EQ(status, 0);
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    DWORD mine = 0;
    for (ULONG i = 0; i < list->count; ++i) mine += list->entries[i].ownerPid == GetCurrentProcessId();
    return mine;
}

// One round of every key, which leaves behind what the system's libraries open once per
// process on first use (Wine keeps, for one, the named-object folder that the SMBus lock's
// named event lives in).
void AskEveryKeyOnce() {
    wine::Quentar quentar;
    ASSERT_TRUE(quentar.Loaded());
    for (const char* key : quentar_dispatch_keys) quentar.Ask(QueryFor(key).c_str());
}

// What one load and unload of the simulated hardware-access library alone leaves open. Its
// statically linked thread runtime keeps two handles per load under Wine; that is the
// simulator's, not the module's, and is allowed for below.
DWORD HandlesLeftByHardwareLibraryAlone() {
    const DWORD before = Handles();
    const HMODULE library =
        LoadLibraryExA(wine::BesideTests("VIVUZORE.DLL").c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(library, nullptr);
    if (library) FreeLibrary(library);
    return Handles() - before;
}

TEST(Handles, TenThousandQueriesOfEveryKeyKeepTheHandleCountAndGiveTheLockBack) {
    constexpr int kRounds = 10000;
    wine::SmbusLockWatch lock;  // held throughout: the lock must be free after every query
    ASSERT_TRUE(lock.Opened());
    AskEveryKeyOnce();
    EXPECT_TRUE(lock.GivenBack());
    const DWORD simulatorLeftover = HandlesLeftByHardwareLibraryAlone();
    const DWORD beforeLoad = Handles();
    // The count sees an event handle that stays open: what a leak would look like.
    const HANDLE probe = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(Handles(), beforeLoad + 1);
    CloseHandle(probe);
    {
        wine::Quentar quentar;
        ASSERT_TRUE(quentar.Loaded());
        const DWORD loaded = Handles();
        for (const char* key : quentar_dispatch_keys) {
            const std::string query = QueryFor(key);
            // Looked at after every query of the key that takes the lock, and after the first
            // and the last of every other key (each look costs two server calls).
            const bool takesTheLock = std::string(key) == "WINBOND_W83791SD";
            const int first = quentar.Ask(query.c_str());
            int changed = 0, keptTheLock = !lock.GivenBack();
            for (int n = 1; n < kRounds; ++n) {
                changed += quentar.Ask(query.c_str()) != first;
                if (takesTheLock || n == kRounds - 1) keptTheLock += !lock.GivenBack();
            }
            EXPECT_EQ(changed, 0) << query;
            EXPECT_EQ(keptTheLock, 0) << query;
            EXPECT_EQ(Handles(), loaded) << "after " << kRounds << " x " << query;
        }
        EXPECT_EQ(quentar.Ask("WINBOND_W83791SD_R2L650"), 1);  // the lock path really ran
    }
    EXPECT_EQ(Handles(), beforeLoad + simulatorLeftover) << "after unloading";
}

}  // namespace
