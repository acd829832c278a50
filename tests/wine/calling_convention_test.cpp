// The module against either calling convention of the hardware-access library: the simulated
// VIVUZORE.DLL of sim-variants\cdecl\ is built from the same sources but exports its five
// entry points __cdecl, and QUENTAR.dll beside it must answer every query as it does beside the
// __stdcall one, handing VORTIoControl's caller its stack pointer back unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quentar.h"
#include "tests/wine/wine_support.h"

namespace {

constexpr char kCdeclFolder[] = "sim-variants\\cdecl\\";

struct WatchedCall {
    DWORD result;
    DWORD stackLeft;  // bytes the call left on the stack: 0 when the callee popped its arguments
};

// Pushes `count` arguments, last first, calls `entry` and measures the stack pointer after
// the call against before it; the stack pointer is then put back whatever the call did.
WatchedCall CallWatchingStack(const void* entry, const DWORD* args, DWORD count) {
    WatchedCall call;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        "movl %[count], %%ecx\n"
        "1:\n\t"
        "jecxz 2f\n\t"
        "pushl -4(%[args],%%ecx,4)\n\t"
        "decl %%ecx\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "call *%[entry]\n\t"
        "movl %%edi, %%edx\n\t"
        "subl %%esp, %%edx\n\t"
        "movl %%edi, %%esp"
        : "=a"(call.result), "=d"(call.stackLeft)
        : [entry] "b"(entry), [args] "S"(args), [count] "r"(count)
        : "ecx", "edi", "memory", "cc");
    return call;
}

std::vector<std::string> BoardFiles() {
    std::vector<std::string> files;
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(wine::SourceFile("boards/*.json").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do files.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

// Every dispatch key's query, and the conversations a key alone does not reach: the other ITE
// models, the other Promise models and every board procedure of the hardware monitor.
std::vector<std::string> Queries() {
    std::vector<std::string> queries;
    for (const char* key : quentar_dispatch_keys) queries.push_back(wine::QueryFor(key));
    for (const char* more :
         {"ITE_IT8703F", "ITE_IT8707F", "ITE_IT8708F", "PROMISE_RAID0", "PROMISE_ATA100",
          "WINBOND_W83791SD_Q7M", "WINBOND_W83791SD_Q7M210", "WINBOND_W83791SD_Q7M480",
          "WINBOND_W83791SD_N3H570", "WINBOND_W83791SD_T9D740", "WINBOND_W83791SD_R2L650-K"})
        queries.push_back(more);
    return queries;
}

struct Session {
    std::vector<int> answers;
    std::string trace;  // every access of the attach and the queries, as the simulator logs it
};

// Every query on `board` through the QUENTAR.dll of `folder`. A call that did not hand the
// stack back unchanged is reported, and its answer is -1.
Session AskAll(const std::string& board, const std::string& folder,
              const std::vector<std::string>& queries) {
    const wine::TraceFile trace("quentar-convention");
    SetEnvironmentVariableA("VIVUZORE_SIM_TRACE", trace.Path().c_str());
    Session session;
    {
        wine::Quentar quentar(board, folder);
        SetEnvironmentVariableA("VIVUZORE_SIM_TRACE", nullptr);
        EXPECT_TRUE(quentar.Loaded()) << folder << "QUENTAR.dll on " << board;
        for (const std::string& query : queries) {
            if (!quentar.Loaded()) break;
            DWORD word = 0xA5A5A5A5;
            const DWORD args[] = {0x11111111, DWORD(reinterpret_cast<UINT_PTR>(query.c_str())),
                                  0x33333333, 0x44444444, 0x55555555,
                                  DWORD(reinterpret_cast<UINT_PTR>(&word))};
            const WatchedCall call =
                CallWatchingStack(reinterpret_cast<const void*>(quentar.Entry()), args, 6);
            EXPECT_EQ(call.stackLeft, 0u) << folder << " " << query << " on " << board;
            EXPECT_EQ(word, 0u) << folder << " " << query << " on " << board;
            session.answers.push_back(call.stackLeft == 0 ? int(call.result) : -1);
        }
    }
    session.trace = trace.Text();
    return session;
}

// Same answers and the same accesses, access for access, on every board file.
TEST(CallingConvention, CdeclLibraryGivesEveryAnswerAndAccessOfTheStdcallOne) {
    const std::vector<std::string> boards = BoardFiles();
    ASSERT_GT(boards.size(), 30u);
    const std::vector<std::string> queries = Queries();
    int ones = 0;
    for (const std::string& board : boards) {
        const Session popped = AskAll(board, "", queries);          // __stdcall: callee pops
        const Session left = AskAll(board, kCdeclFolder, queries);  // __cdecl: caller pops
        EXPECT_EQ(left.answers, popped.answers) << board;
        EXPECT_FALSE(popped.trace.empty()) << board;
        EXPECT_TRUE(left.trace == popped.trace) << board << ": the conversations differ";
        for (int answer : popped.answers) ones += answer == 1;
    }
    EXPECT_GT(ones, 0);
}

// The two libraries really differ: the __cdecl one leaves an entry point's arguments to its
// caller, the __stdcall one pops them.
TEST(CallingConvention, TheTwoLibrariesPopTheirArgumentsDifferently) {
    const struct {
        const char* folder;
        DWORD leftByInPort;   // bytes left on the stack by VOHW_InPort(0x80)
        DWORD leftByPciRead;  // and by VOHW_PciCfg_Read(0, 0, 0, 0)
    } cases[] = {{"", 0, 0}, {kCdeclFolder, 4, 16}};
    for (const auto& c : cases) {
        const std::string path = wine::BesideTests(std::string(c.folder) + "VIVUZORE.DLL");
        const HMODULE library = LoadLibraryExA(
            path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        ASSERT_NE(library, nullptr) << path;
        const DWORD port[] = {0x80};
        const DWORD location[] = {0, 0, 0, 0};
        const auto inPort = reinterpret_cast<const void*>(GetProcAddress(library, "VOHW_InPort"));
        const auto pciRead =
            reinterpret_cast<const void*>(GetProcAddress(library, "VOHW_PciCfg_Read"));
        ASSERT_TRUE(inPort && pciRead) << path;
        EXPECT_EQ(CallWatchingStack(inPort, port, 1).stackLeft, c.leftByInPort) << path;
        EXPECT_EQ(CallWatchingStack(pciRead, location, 4).stackLeft, c.leftByPciRead) << path;
        FreeLibrary(library);
    }
}

}  // namespace
