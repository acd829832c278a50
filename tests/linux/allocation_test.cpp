// The real libvivuzore.so allocates nothing on the heap while it is asked: not in the
// configuration reads of an attach, and not in any query through libquentar.so (the module, the
// POSIX platform and the library together), traced or not. What remains is its construction,
// whose count does not grow with the machine. This program replaces malloc and its kin (glibc
// hands every allocation of the process to them, operator new's and opendir's alike) and counts
// what is made while counting is on; each case runs in a child process of its own, so that the
// library is loaded afresh with that case's environment.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/linux/fake_machine.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

bool gCounting;
long gAllocations;

void Note() {
    if (gCounting) ++gAllocations;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Note();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    Note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    Note();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
    Note();
    *p = __libc_memalign(alignment, size);
    return *p ? 0 : ENOMEM;
}
}

namespace {

using fixture::FakeMachine;

// The allocations that `call` makes.
template <class Call>
long Counted(Call call) {
    gAllocations = 0;
    gCounting = true;
    call();
    gCounting = false;
    return gAllocations;
}

// A machine on which every kind of conversation runs: the chipset the T9D740 procedure needs, a
// Promise RAID controller for the scan, a JMicron controller in AHCI mode for a storage probe, an
// SMBus controller whose range holds the host at 0xE600, a claim on the alternative Super I/O
// pair, platform drivers (one of the Super I/O drivers registered with no device) and modules;
// and `extraFunctions` more on bus 2.
class Machine : public FakeMachine {
public:
    explicit Machine(int extraFunctions)
        : FakeMachine({{"00:01.0", 0x1039, 0x0646, 0x06000000},
                       {"01:00.0", 0x1039, 0x0016, 0x0C050000},
                       {"01:05.0", 0x105A, 0x0D30, 0x01040002, {{0x2C, 0x4D33105A}}},
                       {"03:00.0", 0x197B, 0x2363, 0x01060103}},
                      "0000-0cf7 : PCI Bus 0000:00\n"
                      "  0000-001f : dma1\n"
                      "  004e-004f : pnp 00:02\n"
                      "    004e-004f : w83627hf\n"
                      "0cf8-0cff : PCI conf1\n"
                      "0d00-ffff : PCI Bus 0000:00\n"
                      "  e000-efff : PCI Bus 0000:01\n"
                      "    e600-e60f : 0000:01:00.0\n") {
        for (int i = 0; i < extraFunctions; ++i) {
            char at[16];
            std::snprintf(at, sizeof at, "02:%02x.%x", i / 8, i % 8);
            Add({at, 0x8086, std::uint16_t(0x1000 + i), 0x02000000});
        }
        SetPort(0x2F, 0xFF);    // no chip at 0x2E
        SetPort(0xE602, 0x00);  // the host at 0xE600 idle
        for (const char* driver : {"serial8250", "i8042", "alarmtimer"}) PlatformDriver(driver);
        PlatformDriver("nct6775", false);
        for (const char* module : {"i2c_i801", "ahci", "snd_hda_intel"}) Module(module);
    }
};

using Counts = std::map<std::string, long>;  // what was asked -> allocations (or refusals)

// In the child: load the library, then libquentar.so beside it, and count.
void AskInChild(int out) {
    std::ostringstream report;
    void* library = dlopen(QUENTAR_LINUX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    using Take = unsigned (*)(char*, unsigned);
    using Read = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    const auto take =
        library ? reinterpret_cast<Take>(dlsym(library, "VOHW_TakeRefusals")) : nullptr;
    const auto read =
        library ? reinterpret_cast<Read>(dlsym(library, "VOHW_PciCfg_Read")) : nullptr;
    if (!take || !read) _exit(2);
    char reason[256];
    report << "construction\t" << Counted([&] { take(reason, sizeof reason); }) << '\n';
    // The attach reads register 0 of every function of buses 0-2.
    report << "attach\t" << Counted([&] {
        for (std::uint32_t bus = 0; bus < 3; ++bus)
            for (std::uint32_t device = 0; device < 32; ++device)
                for (std::uint32_t function = 0; function < 8; ++function)
                    read(bus, device, function, 0);
    }) << '\n';

    void* quentar = dlopen(QUENTAR_HARDWARE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    using Ask = int (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t*);
    const auto ask = quentar ? reinterpret_cast<Ask>(dlsym(quentar, "VORTIoControl")) : nullptr;
    const auto refusals =
        quentar ? reinterpret_cast<Take>(dlsym(quentar, "QuentarTakeRefusals")) : nullptr;
    if (!ask || !refusals) _exit(2);
    refusals(reason, sizeof reason);
    // The first query opens the port lock, and as nothing answers at 0x2E it goes on to the
    // claimed pair; the last asks again what the second asked.
    const char* const queries[] = {"WINBOND_W83L518D_SD",     "ITE_IT8705F",
                                   "W6GX_JMICRON_AHCI",       "PROMISE_RAID",
                                   "WINBOND_W83791SD_T9D740", "ITE_IT8705F"};
    for (std::size_t i = 0; i < std::size(queries); ++i) {
        const char* query = queries[i];
        const std::string asked = std::to_string(i + 1) + " " + query;
        unsigned refused = 0;
        const long made = Counted([&] {
            std::uint32_t word;
            ask(0, query, 0, 0, 0, &word);
            refused = refusals(reason, sizeof reason);
        });
        report << asked << '\t' << made << '\n' << asked << " refused\t" << refused << '\n';
    }
    const std::string text = report.str();
    _exit(write(out, text.data(), text.size()) == ssize_t(text.size()) ? 0 : 3);
}

// What a child counted over `machine`, with the trace written or not.
Counts AskOver(const FakeMachine& machine, bool traced) {
    int pipe_[2];
    if (pipe(pipe_) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_[0]);
        machine.SetEnvironment();
        if (!traced) unsetenv("VIVUZORE_TRACE");
        AskInChild(pipe_[1]);
    }
    close(pipe_[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(pipe_[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    Counts counts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        counts[line.substr(0, tab)] = std::stol(line.substr(tab + 1));
    }
    return counts;
}

void* volatile gKept;  // keeps the compiler from leaving out an allocation whose result is unused

// Operator new's and the C library's own, which a folder's listing makes.
TEST(LinuxAllocations, TheCounterSeesEveryKindOfAllocation) {
    EXPECT_EQ(Counted([] { gKept = std::malloc(8); }), 1);
    std::free(gKept);
    EXPECT_EQ(Counted([] { gKept = new std::string(100, 'x'); }), 2);  // the string, its text
    delete static_cast<std::string*>(gKept);
    DIR* folder = nullptr;
    EXPECT_GE(Counted([&] { folder = opendir("."); }), 1);
    if (folder) closedir(folder);
}

TEST(LinuxAllocations, NoneInTheAttachsReadsNorInAnyQueryTracedOrNot) {
    const Machine small(0), large(40);
    struct Case {
        const char* what;
        const Machine& machine;
        bool traced;
    } cases[] = {
        {"not traced", small, false},
        {"traced", small, true},
        {"not traced, 40 functions more", large, false},
    };
    std::vector<long> construction;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Counts counts = AskOver(c.machine, c.traced);
        ASSERT_EQ(counts.size(), 14u);
        construction.push_back(counts["construction"]);
        std::printf("%s: %ld allocations at construction\n", c.what, construction.back());
        counts.erase("construction");
        // Only the query that reaches the claimed pair meets refusals.
        EXPECT_GT(counts["1 WINBOND_W83L518D_SD refused"], 0);
        counts.erase("1 WINBOND_W83L518D_SD refused");
        for (const auto& [what, count] : counts) EXPECT_EQ(count, 0) << what;
    }
    // The settings, the copies of them the library keeps, the table of present functions and
    // the buffer of the claims listing, each made once at its size: as many on any machine.
    EXPECT_EQ(construction[2], construction[0]);
}

}  // namespace
