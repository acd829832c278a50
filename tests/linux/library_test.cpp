// The real libvivuzore.so as a host meets it: loaded with dlopen beside libquentar.so, its
// places set by the environment. Over a fake machine in a temporary folder, and read-only over
// this machine's own /sys, with the port device pointed at a file that does not exist.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/fake_machine.h"

namespace {

using fixture::FakeMachine;

// libquentar.so with the real libvivuzore.so beside it.
class Quentar {
public:
    Quentar() {
        handle_ = dlopen(QUENTAR_HARDWARE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) return;
        ask_ = reinterpret_cast<AskFn>(dlsym(handle_, "VORTIoControl"));
        take_ = reinterpret_cast<TakeFn>(dlsym(handle_, "QuentarTakeRefusals"));
        waitingOn_ = reinterpret_cast<WaitingFn>(dlsym(handle_, "QuentarWaitingOn"));
    }
    ~Quentar() {
        if (handle_) dlclose(handle_);
    }
    bool Loaded() const { return ask_ && take_ && waitingOn_; }
    int Ask(const char* query) {
        std::uint32_t word = 0xA5A5A5A5;
        return ask_(0, query, 0, 0, 0, &word);
    }
    // The refusals since the last call, and the first one's reason.
    std::pair<unsigned, std::string> Refusals() {
        char reason[512];
        const unsigned count = take_(reason, sizeof reason);
        return {count, reason};
    }
    std::string WaitingOn() {
        char text[512];
        return waitingOn_(text, sizeof text) ? text : "";
    }

private:
    using AskFn = int (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t*);
    using TakeFn = unsigned (*)(char*, unsigned);
    using WaitingFn = int (*)(char*, unsigned);
    void* handle_ = nullptr;
    AskFn ask_ = nullptr;
    TakeFn take_ = nullptr;
    WaitingFn waitingOn_ = nullptr;
};

// How long a call took.
template <class Call>
std::chrono::steady_clock::duration Timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

using std::chrono::milliseconds;
using std::chrono::seconds;

// The chipsets that the N3H570 and T9D740 procedures need before they drive their host.
const std::vector<fixture::PciFunction> kMonitorChipsets = {
    {"00:00.0", 0x1106, 0x3147, 0x06000000},  // VIA, for N3H570
    {"00:01.0", 0x1039, 0x0646, 0x06000000},  // SiS, for T9D740
};

// The lines of the trace that are port accesses: the attach's PCI reads left out.
std::vector<std::string> PortLines(const FakeMachine& m) {
    std::vector<std::string> lines;
    for (const std::string& line : m.TraceLines())
        if (line.rfind("pci", 0) != 0) lines.push_back(line);
    return lines;
}

TEST(LinuxLibrary, StorageKeysAndThePromiseScanAreAnsweredFromTheTree) {
    FakeMachine m({
        {"00:00.0", 0x8086, 0x2580, 0x06000000},
        {"01:05.0", 0x105A, 0x0D30, 0x01040002, {{0x2C, 0x4D33105A}}},
        {"03:00.0", 0x197B, 0x2363, 0x01060103},  // JMicron in AHCI mode
    });
    m.SetEnvironment();
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    const std::pair<const char*, int> cases[] = {
        {"W6GX_JMICRON_AHCI", 1}, {"W6GX_JMICRON_IDE", 0}, {"ICH6R_RAID", 0},
        {"PROMISE_RAID", 1},      {"PROMISE_ATA100", 0},
    };
    for (const auto& [query, answer] : cases) EXPECT_EQ(quentar.Ask(query), answer) << query;
    EXPECT_EQ(quentar.Refusals(), std::make_pair(0u, std::string()));
    // Mechanism #1 went to sysfs: not one byte of the port file moved, 0xCF8-0xCFF included.
    EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
    const std::vector<std::string> ports = PortLines(m);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.front(), "outd 0x0cf8 0x80012808");  // 01:05.0, class code
    EXPECT_EQ(ports.at(1), "inw  0x0cfe 0x0104");
}

TEST(LinuxLibrary, ASuperIoQueryWritesAtThePortsOffsets) {
    FakeMachine m;
    m.SetPort(0x2F, 0x87);  // what the data port reads: an ITE vendor byte, every time
    m.SetEnvironment();
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 0);  // model byte 0x87 is no model
    EXPECT_EQ(quentar.Refusals().first, 0u);
    const std::vector<std::string> expected = {
        "out  0x002e 0x87", "out  0x002e 0x01", "out  0x002e 0x55", "out  0x002e 0x55",
        "out  0x002e 0x20", "in   0x002f 0x87", "out  0x002e 0x22", "in   0x002f 0x87",
        "out  0x002e 0x21", "in   0x002f 0x87", "out  0x002e 0x02", "out  0x002f 0x02",
    };
    EXPECT_EQ(PortLines(m), expected);
    EXPECT_EQ(m.ChangedPorts(), (std::vector<unsigned>{0x2E, 0x2F}));
    EXPECT_EQ(m.PortBytes().at(0x2E), 0x02);
    EXPECT_EQ(m.PortBytes().at(0x2F), 0x02);
}

TEST(LinuxLibrary, TheHostHearsOfRefusalsOnceAndTheyTouchNothing) {
    FakeMachine m({}, "0000-0cf7 : PCI Bus 0000:00\n  002e-002f : it87\n");
    m.SetEnvironment();
    {
        Quentar quentar;
        ASSERT_TRUE(quentar.Loaded()) << dlerror();
        EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 0);
        const auto [count, reason] = quentar.Refusals();
        EXPECT_EQ(count, 6u);  // the four key bytes, the register number, the data read
        EXPECT_EQ(reason, "port 0x2E: claimed by it87");
        EXPECT_EQ(quentar.Refusals(), std::make_pair(0u, std::string()));
        EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{});
        EXPECT_EQ(PortLines(m).front(), "out  0x002e 0x87  refused: port 0x2E: claimed by it87");
    }
    setenv("VIVUZORE_FORCE", "1", 1);
    Quentar forced;  // loaded anew, so the environment is read anew
    EXPECT_EQ(forced.Ask("ITE_IT8705F"), 0);
    EXPECT_EQ(forced.Refusals().first, 0u);
    EXPECT_EQ(m.ChangedPorts(), std::vector<unsigned>{0x2E});
    unsetenv("VIVUZORE_FORCE");
}

// Both SMBus hosts read all ones when the port device cannot be opened, so they look busy
// for ever: each of the eight transactions of the N3H570 and T9D740 procedures would sleep
// through its whole idle wait, 0x7FFF times 5 ms, over twenty minutes a query, for answers
// that are undetermined anyway. Once a query has met a refusal it sleeps no more, and the
// next query, whose accesses go through, sleeps as it should.
TEST(LinuxLibrary, AQueryThatMetARefusalDoesNotWaitForHardwareItMayNotReach) {
    FakeMachine m({
        {"00:00.0", 0x1106, 0x3147, 0x06000000},  // the VIA chipset that N3H570 needs
        {"00:01.0", 0x1039, 0x0646, 0x06000000},  // a SiS chipset that T9D740 needs
    });
    m.SetEnvironment();
    unsetenv("VIVUZORE_TRACE");  // a quarter of a million refused busy reads
    setenv("VIVUZORE_PORT_DEVICE", (m.Folder() / "no-port-device").c_str(), 1);
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    const auto start = std::chrono::steady_clock::now();
    for (const char* query : {"WINBOND_W83791SD_N3H570", "WINBOND_W83791SD_T9D740"}) {
        EXPECT_EQ(quentar.Ask(query), 0) << query;
        const auto [count, reason] = quentar.Refusals();
        EXPECT_GT(count, 0u) << query;
        EXPECT_EQ(reason.rfind("port 0xE", 0), 0u) << reason;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Every question that reads the snapshot taken at load (the Promise scan, the chipset checks of
// N3H570 and T9D740) is undetermined when the load's reads were refused: the snapshot then
// does not show what the bus holds, and a 0 from it proves nothing.
TEST(LinuxLibrary, QuestionsThatReadTheSnapshotAreUndeterminedWhenTheLoadCouldNotTakeIt) {
    struct Case {
        const char* what;
        void (*spoil)(const FakeMachine& m);
        const char* reason;  // what the load's first refusal says, after "PCI: "; SYSFS: the tree
    } cases[] = {
        {"no PCI devices folder",
         [](const FakeMachine& m) { std::filesystem::remove_all(m.Sysfs() + "/bus/pci/devices"); },
         "SYSFS/bus/pci/devices: no such file or directory"},
        {"a file at its place",
         [](const FakeMachine& m) {
             std::filesystem::remove_all(m.Sysfs() + "/bus/pci/devices");
             m.Folder().Write("sys/bus/pci/devices", "");
         },
         "SYSFS/bus/pci/devices: not a directory"},
        {"a loop at its place",
         [](const FakeMachine& m) {
             std::filesystem::remove_all(m.Sysfs() + "/bus/pci/devices");
             m.Link("devices", "sys/bus/pci/devices");
         },
         "SYSFS/bus/pci/devices: too many levels of symbolic links"},
        {"no config readable",
         [](const FakeMachine& m) {
             for (const auto& function :
                  std::filesystem::directory_iterator(m.Sysfs() + "/bus/pci/devices")) {
                 if (!function.is_directory()) continue;
                 std::filesystem::remove(function.path() / "config");
                 std::filesystem::create_directory(function.path() / "config");
             }
         },
         "SYSFS/bus/pci/devices/0000:00:00.0/config: not a regular file"},
    };
    const char* const questions[] = {"PROMISE_ATA100", "PROMISE_RAID", "PROMISE_RAID0",
                                     "WINBOND_W83791SD_N3H570", "WINBOND_W83791SD_T9D740"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m(kMonitorChipsets);
        m.Add({"01:05.0", 0x105A, 0x0D30, 0x01040002, {{0x2C, 0x4D33105A}}});
        c.spoil(m);
        m.SetEnvironment();
        std::string reason = std::string("PCI snapshot at load: PCI: ") + c.reason;
        reason.replace(reason.find("SYSFS"), 5, m.Sysfs());
        Quentar quentar;
        ASSERT_TRUE(quentar.Loaded()) << dlerror();
        const auto [attachRefused, attachReason] = quentar.Refusals();
        EXPECT_GE(attachRefused, 1u);
        EXPECT_EQ("PCI snapshot at load: " + attachReason, reason);
        for (const char* question : questions) {
            EXPECT_EQ(quentar.Ask(question), 0) << question;
            const auto [count, why] = quentar.Refusals();
            EXPECT_GE(count, 1u) << question;
            EXPECT_EQ(why, reason) << question;
        }
    }
}

// Busy for ever: layout A's idle wait sleeps 0x7FFF times 5 ms on a host that reads 0xFF (the
// N3H570 procedure's), layout B's on a busy bit that never clears (T9D740). Past its time limit
// a query sleeps no more, finishes its conversation (the routing device is given back its
// registers: no access is refused) and is undetermined, naming what stayed busy.
TEST(LinuxLibrary, AQueryPastItsTimeLimitFinishesItsConversationWithoutSleepingAndSaysWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"WINBOND_W83791SD_N3H570", "SMBus host at 0xE800"},
        {"WINBOND_W83791SD_T9D740", "SMBus host at 0xE600"},
    };
    for (const auto& [query, host] : cases) {
        SCOPED_TRACE(query);
        FakeMachine m(kMonitorChipsets);
        m.SetPort(0xE800, 0xFF);
        m.SetPort(0xE602, 0x01);
        m.SetEnvironment();
        setenv("VIVUZORE_QUERY_TIMEOUT", "0.5", 1);
        Quentar quentar;
        ASSERT_TRUE(quentar.Loaded()) << dlerror();
        quentar.Refusals();
        int answer = -1;
        const auto took = Timed([&] { answer = quentar.Ask(query); });
        unsetenv("VIVUZORE_QUERY_TIMEOUT");
        EXPECT_EQ(answer, 0);
        EXPECT_GE(took, milliseconds(500));
        EXPECT_LT(took, seconds(15));
        EXPECT_EQ(quentar.Refusals(),
                  std::make_pair(1u, std::string(host) +
                                         " stayed busy past the query's time limit of 0.5 s"));
        const std::vector<std::string> lines = PortLines(m);
        for (const std::string& line : lines)
            ASSERT_EQ(line.find("refused"), std::string::npos) << line;
        // The restoration's last write: register 0x4E of the routing device at 0x5A.
        const std::string command = std::string(host) == "SMBus host at 0xE800"
                                        ? "out  0xe803 0x4e" : "out  0xe605 0x4e";
        const std::string address = std::string(host) == "SMBus host at 0xE800"
                                        ? "out  0xe804 0x5a" : "out  0xe604 0x5a";
        int found = 0;
        for (std::size_t i = lines.size() > 200 ? lines.size() - 200 : 0; i + 1 < lines.size(); ++i)
            if (lines[i] == command && lines[i + 1] == address) found = int(i);
        EXPECT_GT(found, 0) << "no write of register 0x4E near the end";
    }
}

// Refused accesses end a query's sleeping, for that query alone: the next one, whose accesses
// go through, sleeps its time (the T9D740 procedure's eight transactions sleep at least 30 ms
// each: 20 ms after the kill, 10 ms before the status read).
TEST(LinuxLibrary, AfterAQueryThatMetARefusalTheNextQuerySleepsItsTime) {
    FakeMachine m(kMonitorChipsets, "0000-0cf7 : PCI Bus 0000:00\n0d00-ffff : PCI Bus 0000:00\n"
                                    "  e600-e60f : sis96x_smbus\n");
    m.SetPort(0xE602, 0x00);  // idle
    m.SetEnvironment();
    unsetenv("VIVUZORE_TRACE");
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    quentar.Refusals();
    EXPECT_EQ(quentar.Ask("WINBOND_W83791SD_T9D740"), 0);
    EXPECT_EQ(quentar.Refusals().second, "port 0xE603: claimed by sis96x_smbus");
    m.SetIoports("0000-0cf7 : PCI Bus 0000:00\n0d00-ffff : PCI Bus 0000:00\n");
    const auto clean = Timed([&] { quentar.Ask("WINBOND_W83791SD_T9D740"); });
    EXPECT_EQ(quentar.Refusals().first, 0u);
    EXPECT_GE(clean, milliseconds(240));
}

// A driver bound during a long run is seen by the next query, and nothing was forced.
TEST(LinuxLibrary, ASuperIoDriverBoundBetweenTwoQueriesRefusesTheSecond) {
    FakeMachine m;
    m.SetEnvironment();
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 0);
    EXPECT_EQ(quentar.Refusals().first, 0u);
    m.PlatformDriver("nct6775");
    EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 0);
    const auto [count, reason] = quentar.Refusals();
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(reason, "port 0x2E: the kernel driver nct6775 is bound (" + m.Sysfs() +
                          "/bus/platform/drivers/nct6775/nct6775.656), which takes the Super "
                          "I/O ports only for each of its own conversations");
}

// What a running query waits on, heard from another thread: the port lock while another
// process's query holds it, then the SMBus host whose busy bit never clears.
TEST(LinuxLibrary, AnotherThreadHearsWhatTheRunningQueryWaitsOn) {
    FakeMachine m(kMonitorChipsets);
    m.SetPort(0xE602, 0x01);
    m.SetEnvironment();
    unsetenv("VIVUZORE_TRACE");
    setenv("VIVUZORE_QUERY_TIMEOUT", "2", 1);
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    const std::string lock = m.Folder() / "ports.lock";
    const int holder = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::atomic<bool> asking{true};
    std::vector<std::string> heard;  // each new text, in order
    std::thread listener([&] {
        while (asking) {
            const std::string text = quentar.WaitingOn();
            if (heard.empty() || heard.back() != text) heard.push_back(text);
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    std::thread query([&] { quentar.Ask("WINBOND_W83791SD_T9D740"); });
    std::this_thread::sleep_for(milliseconds(300));
    close(holder);
    query.join();
    asking = false;
    listener.join();
    unsetenv("VIVUZORE_QUERY_TIMEOUT");
    std::vector<std::string> waits;  // the lock taken, the query waits on nothing a moment
    for (const std::string& text : heard)
        if (!text.empty()) waits.push_back(text);
    EXPECT_EQ(waits, (std::vector<std::string>{"waiting for the port lock (" + lock + ")",
                                               "SMBus host at 0xE600 busy"}));
    EXPECT_EQ(quentar.WaitingOn(), "");
}

// ---- This machine's own /sys, read-only ----

constexpr char kPciDevices[] = "/sys/bus/pci/devices";

// The real library pointed at a port device that does not exist, whatever this machine has.
void RealSysfsNoPorts(const fixture::TempFolder& folder) {
    unsetenv("VIVUZORE_SYSFS");
    unsetenv("VIVUZORE_IOPORTS");
    unsetenv("VIVUZORE_TRACE");
    unsetenv("VIVUZORE_FORCE");
    setenv("VIVUZORE_PORT_DEVICE", (folder / "no-port-device").c_str(), 1);
    setenv("QUENTAR_LOCK_DIR", folder.Path().c_str(), 1);
}

std::uint32_t HexFile(const std::string& path) {
    std::ifstream in(path);
    std::uint32_t value = 0;
    in >> std::hex >> value;
    return value;
}

// The attach of libquentar.so reads register 0 of every function of buses 0-2 through the real
// library; the trace shows each read and what it gave, which must be the IDs that sysfs shows.
TEST(LinuxRealSysfs, AttachReadsTheIdsSysfsShowsForEveryFunctionOfBusesZeroToTwo) {
    if (!std::filesystem::is_directory(kPciDevices)) GTEST_SKIP() << "no PCI sysfs here";
    fixture::TempFolder folder;
    RealSysfsNoPorts(folder);
    const std::string trace = folder / "trace";
    setenv("VIVUZORE_TRACE", trace.c_str(), 1);
    std::vector<std::string> expected;
    int present = 0;
    for (unsigned bus = 0; bus < 3; ++bus)
        for (unsigned device = 0; device < 32; ++device)
            for (unsigned function = 0; function < 8; ++function) {
                char name[64], line[64];
                std::snprintf(name, sizeof name, "%s/0000:%02x:%02x.%x", kPciDevices, bus,
                              device, function);
                std::uint32_t id = 0xFFFFFFFF;
                if (std::filesystem::exists(name)) {
                    ++present;
                    id = HexFile(std::string(name) + "/vendor") |
                         HexFile(std::string(name) + "/device") << 16;
                }
                std::snprintf(line, sizeof line, "pci  %02x:%02x.%x r0 0x%08x", bus, device,
                              function, unsigned(id));
                expected.push_back(line);
            }
    {
        Quentar quentar;
        ASSERT_TRUE(quentar.Loaded()) << dlerror();
        EXPECT_EQ(quentar.Refusals().first, 0u);
    }
    unsetenv("VIVUZORE_TRACE");
    std::vector<std::string> attach;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) attach.push_back(line);
    EXPECT_EQ(attach, expected);
    if (present == 0) GTEST_SKIP() << "no PCI function on buses 0-2 here";
}

TEST(LinuxRealSysfs, ASuperIoQueryWithoutAPortDeviceIsRefused) {
    fixture::TempFolder folder;
    RealSysfsNoPorts(folder);
    Quentar quentar;
    ASSERT_TRUE(quentar.Loaded()) << dlerror();
    EXPECT_EQ(quentar.Ask("ITE_IT8705F"), 0);
    const auto [count, reason] = quentar.Refusals();
    EXPECT_GT(count, 0u);
    EXPECT_EQ(reason, "port 0x2E: " + folder / "no-port-device" + ": no such file or directory");
}

}  // namespace
