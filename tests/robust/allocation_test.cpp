// The module allocates nothing while it answers. Every operator new and every malloc, calloc
// and realloc made on the asking thread is counted while the module's own code runs; the
// simulator's work inside the five entry points is not counted (it is test machinery), and
// the platform linked here allocates nothing itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/hwaccess.h"
#include "frame/frame.h"
#include "backends/entry_points.h"
#include "backends/sim/sim.h"
#include "tests/support/cases.h"
#include "tests/support/quiet_platform.h"

// The replaced operator delete frees what the replaced operator new took from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

thread_local bool tCounting;
thread_local long tAllocations;

void Note() {
    if (tCounting) ++tAllocations;
}

}  // namespace

extern "C" void* __real_malloc(std::size_t);

// Replaced allocation functions: C++ allocations anywhere in the process.
void* operator new(std::size_t size) {
    Note();
    if (void* p = __real_malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Note();
    return __real_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// C allocations from the statically linked objects (the module among them), through the
// linker's --wrap.
extern "C" {
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void* __wrap_malloc(std::size_t size) {
    Note();
    return __real_malloc(size);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
    Note();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
    Note();
    return __real_realloc(p, size);
}
}

namespace {

// The entry points as the module calls them, with counting paused inside the simulator.
struct Paused {
    bool was = tCounting;
    Paused() { tCounting = false; }
    ~Paused() { tCounting = was; }
};
struct PausedBackend {
    static HwDword HWACCESS_CALL VOHW_InPort(HwDword port) {
        Paused p;
        return ::VOHW_InPort(port);
    }
    static HwDword HWACCESS_CALL VOHW_InPortw(HwDword port) {
        Paused p;
        return ::VOHW_InPortw(port);
    }
    static HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte) {
        Paused p;
        return ::VOHW_OutPort(port, byte);
    }
    static HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value) {
        Paused p;
        return ::VOHW_OutPortd(port, value);
    }
    static HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                                  HwDword reg) {
        Paused p;
        return ::VOHW_PciCfg_Read(bus, device, function, reg);
    }
};

long AllocationsDuringQuery(const std::string& boardJson, const char* query) {
    std::unique_ptr<sim::Machine> machine = sim::LoadBoard(boardJson);
    machine->SetTracing(false);
    sim::Install(machine.get());
    EXPECT_EQ(FrameEntry(kProcessAttach), 1);
    const HwAccessTable bound = HwAccess;
    HwAccess = BoundTo<PausedBackend>();

    std::uint32_t word = 1;
    tAllocations = 0;
    tCounting = true;
    const int answer = VORTIoControl(0, query, 0, 0, 0, &word);
    tCounting = false;

    HwAccess = bound;
    FrameEntry(kProcessDetach);
    sim::Install(nullptr);
    EXPECT_TRUE(answer == 0 || answer == 1);
    return tAllocations;
}

void* volatile gKept;  // keeps the compiler from leaving out an allocation whose result is unused

TEST(Allocations, TheCountersSeeAllocations) {
    tAllocations = 0;
    tCounting = true;
    int* boxed = new int(1);
    gKept = boxed;
    void* raw = std::malloc(8);
    gKept = raw;
    tCounting = false;
    delete boxed;
    std::free(raw);
    EXPECT_EQ(tAllocations, 2);
}

TEST(Allocations, NoneInAnyQuery) {
    std::vector<cases::QueryCase> all = cases::EveryKey();
    all.insert(all.end(), std::begin(cases::kMonitorBoards), std::end(cases::kMonitorBoards));
    for (const cases::QueryCase& c : all) {
        const std::string board = cases::ReadBoard(c.board);
        EXPECT_EQ(AllocationsDuringQuery(board, c.query), 0) << c.query;
        // The longest paths: every SMBus wait running out, every port silent.
        EXPECT_EQ(AllocationsDuringQuery(
                      cases::WithFault(board, cases::Fault::EveryPollRunsOut), c.query), 0)
            << c.query << " with every poll running out";
        EXPECT_EQ(AllocationsDuringQuery(cases::WithFault(board, cases::Fault::NoHardware),
                                         c.query), 0)
            << c.query << " with no hardware";
    }
    const std::string longQuery(1 << 16, 'Q');
    EXPECT_EQ(AllocationsDuringQuery("{}", longQuery.c_str()), 0) << "64 KB without a key";
    EXPECT_EQ(quiet::Read().eventsOpen, 0u);
}

}  // namespace
