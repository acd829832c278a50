// Attach, detach, the PCI identification snapshot and query dispatch, through the fake loader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quentar.h"
#include "base/pci_snapshot.h"
#include "base/query.h"
#include "frame/key_search.h"
#include "tests/support/board_fixture.h"

namespace {

const std::vector<std::string> kLookups = {
    "FindEntryPoint VOHW_InPort",   "FindEntryPoint VOHW_InPortw",
    "FindEntryPoint VOHW_OutPort",  "FindEntryPoint VOHW_OutPortd",
    "FindEntryPoint VOHW_PciCfg_Read",
};

constexpr char kPciBoard[] = R"({"pci": [
    {"at": "00:00.0", "vendor": "0x8086", "device": "0x2580"},
    {"at": "02:1f.7", "vendor": "0x1106", "device": "0x3147"},
    {"at": "03:00.0", "vendor": "0x197B", "device": "0x2363"}]})";

constexpr char kIt8705Board[] =
    R"({"superio": [{"port": "0x2E", "chip": "IT8705F", "registers": {"0x22": "0x01"}}]})";

// A machine installed behind the fake loader, not yet attached.
struct Unattached {
    Unattached(const char* json = "{}") : machine(sim::LoadBoard(json)) {
        fake::Reset();
        sim::Install(machine.get());
    }
    ~Unattached() {
        FrameEntry(kProcessDetach);
        sim::Install(nullptr);
    }
    std::unique_ptr<sim::Machine> machine;
};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

TEST(Attach, BindsFiveEntryPointsThenReadsRegisterZeroOfBuses0To2InIndexOrder) {
    Unattached pc(kPciBoard);
    ASSERT_EQ(FrameEntry(kProcessAttach), 1);
    EXPECT_EQ(fake::CallNames(), With({"LoadHardwareLibrary"}, kLookups));
    EXPECT_TRUE(fake::MessageBoxes().empty());

    const auto& trace = pc.machine->Trace();
    ASSERT_EQ(trace.size(), 768u);
    for (int bus = 0, i = 0; bus < 3; ++bus)
        for (int device = 0; device < 32; ++device)
            for (int function = 0; function < 8; ++function, ++i) {
                const std::uint32_t value = PciIdSnapshot[i];
                ASSERT_EQ(trace[i], sim::PciRead(bus, device, function, 0, value)) << i;
            }
    EXPECT_EQ(PciIdSnapshot[0], 0x25808086u);
    EXPECT_EQ(PciIdSnapshot[767], 0x31471106u);
    EXPECT_EQ(PciIdSnapshot[1], 0xFFFFFFFFu);

    FrameEntry(kProcessDetach);
    EXPECT_EQ(fake::CallNames().back(), "ReleaseLibrary");
}

TEST(Attach, MissingLibraryShowsOneWarningAndFails) {
    Unattached pc;
    fake::RefuseLibrary();
    EXPECT_EQ(FrameEntry(kProcessAttach), 0);
    EXPECT_EQ(fake::CallNames(), (std::vector<std::string>{"LoadHardwareLibrary", "ShowMessageBox"}));
    const auto boxes = fake::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Can't Load VIVUZORE.DLL");
    EXPECT_EQ(boxes[0].caption, "QUENTAR.DLL");
    EXPECT_EQ(boxes[0].style, 0x30u);
    EXPECT_TRUE(pc.machine->Trace().empty());
}

TEST(Attach, EachMissingEntryPointShowsOneWarningReleasesTheLibraryAndFails) {
    for (const char* missing : {"VOHW_InPort", "VOHW_InPortw", "VOHW_OutPort", "VOHW_OutPortd",
                                "VOHW_PciCfg_Read"}) {
        SCOPED_TRACE(missing);
        Unattached pc;
        fake::OmitEntryPoint(missing);
        EXPECT_EQ(FrameEntry(kProcessAttach), 0);
        // All five are looked up before any is judged; the library goes before the attach fails.
        EXPECT_EQ(fake::CallNames(),
                  With(With({"LoadHardwareLibrary"}, kLookups), {"ShowMessageBox", "ReleaseLibrary"}));
        const auto boxes = fake::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "VIVUZORE.DLL is Incorrect");
        EXPECT_EQ(boxes[0].caption, "QUENTAR.DLL");
        EXPECT_EQ(boxes[0].style, 0x30u);
        EXPECT_TRUE(pc.machine->Trace().empty());

        // A detach after the failure, if the loader sends one, releases nothing twice, and a
        // query that still arrives touches nothing.
        EXPECT_EQ(FrameEntry(kProcessDetach), 1);
        std::uint32_t word = 7;
        EXPECT_EQ(VORTIoControl(0, "ITE_IT8705F", 0, 0, 0, &word), 0);
        EXPECT_EQ(word, 0u);
        EXPECT_EQ(fake::CallNames().size(), 8u);
        EXPECT_TRUE(pc.machine->Trace().empty());
    }
}

TEST(Attach, ThreadNotificationsAndUnknownReasonsChangeNothing) {
    fixture::Board board(kIt8705Board);
    const auto before = fake::CallNames();
    for (std::uint32_t reason : {std::uint32_t{kThreadAttach}, std::uint32_t{kThreadDetach}, 4u, 0xFFFFFFFFu})
        EXPECT_EQ(FrameEntry(reason), 1) << reason;
    EXPECT_EQ(fake::CallNames(), before);
    EXPECT_TRUE(board.Trace().empty());
    EXPECT_EQ(board.Ask("ITE_IT8705F"), 1);
}

TEST(Attach, DetachReleasesTheLibraryOnce) {
    Unattached pc;
    ASSERT_EQ(FrameEntry(kProcessAttach), 1);
    EXPECT_EQ(FrameEntry(kProcessDetach), 1);
    EXPECT_EQ(FrameEntry(kProcessDetach), 1);
    int releases = 0;
    for (const std::string& call : fake::CallNames()) releases += call == "ReleaseLibrary";
    EXPECT_EQ(releases, 1);
}

TEST(FindPciId, SearchesTheSnapshotOfBuses0To2Only) {
    fixture::Board board(kPciBoard);
    EXPECT_EQ(FindPciId(0x8086, 0x2580), 1);
    EXPECT_EQ(FindPciId(0x1106, 0x3147), 1);             // entry 767, the last one
    EXPECT_EQ(FindPciId(0x197B, 0x2363), 0);             // bus 3 is not in the snapshot
    EXPECT_EQ(FindPciId(0x2580, 0x8086), 0);             // vendor and device swapped
    EXPECT_EQ(FindPciId(0xFFFF, 0xFFFF), 1);             // empty locations read all ones
    EXPECT_EQ(FindPciId(0xABCD8086, 0x12342580), 1);     // only the low 16 bits count
    EXPECT_TRUE(board.Trace().empty());
}

TEST(Dispatch, QueriesWithoutAKeyAnswerZeroAndTouchNothing) {
    fixture::Board board(kIt8705Board);
    for (const char* query : {"", "ite_it8705f", "PROMISE", "ITE_IT8", "M2J-TZ_JMICRON_AHCI",
                              "WINBOND_W83L518", "SIS-R", "ICH6R"}) {
        EXPECT_EQ(board.Ask(query), 0) << query;
        EXPECT_EQ(board.LastResultWord(), 0u) << query;
    }
    EXPECT_TRUE(board.Trace().empty());
}

TEST(Dispatch, NullPointersAnswerZeroWithoutHardware) {
    fixture::Board board(kIt8705Board);
    std::uint32_t word = 7;
    EXPECT_EQ(VORTIoControl(0, nullptr, 0, 0, 0, &word), 0);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(VORTIoControl(0, "ITE_IT8705F", 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(board.Trace().empty());
}

TEST(Dispatch, TheEarliestRowWhoseKeyOccursAnywhereWins) {
    fixture::Board board(kIt8705Board);
    // Row 1 sees the whole query: the IT8705F name stands after other text.
    EXPECT_EQ(board.Ask("xx ITE_SCR ITE_IT8705F yy"), 1);
    EXPECT_EQ(board.LastResultWord(), 0u);
    // Row 1 reached: one identification (12 accesses), not the smart-card check's four probes.
    EXPECT_EQ(board.Trace().size(), 12u);
    board.ClearTrace();
    EXPECT_EQ(board.Ask("ITE_SCR"), 0);  // register 0xF1 holds no smart-card bits
    EXPECT_GT(board.Trace().size(), 12u);
}

// Which row a query reached shows in its first access: each detector opens differently, and
// each probe reads its own location.
TEST(Dispatch, RowOrderDecidesNotPositionInTheQuery) {
    struct Case {
        const char* query;
        sim::Access first;
    };
    const Case cases[] = {
        {"W6GX_JMICRON_AHCI", sim::PciRead(3, 0, 0, 2, 0xFFFFFFFF)},
        {"W6GX_JMICRON_AHCI ULI_RAID", sim::PciRead(0, 31, 1, 2, 0xFFFFFFFF)},
        {"Y3_3114_S SIL3114_R", sim::PciRead(0, 10, 0, 2, 0xFFFFFFFF)},
        {"SIS_SIS_R", sim::PciRead(0, 5, 0, 2, 0xFFFFFFFF)},           // a key after a false start
        {"VIA_VIA_R", sim::PciRead(0, 15, 0, 2, 0xFFFFFFFF)},
        {"ICH6R_ITE_IT8ITE_IT87", sim::Out(0x2E, 0x20)},               // row 1, no model named
        {"WINBOND_W83627GF WINBOND_W83L518D", sim::Out(0x2E, 0x83)},  // row 3 before row 4
        {"ULI_RAIDULI_AHCI", sim::PciRead(0, 31, 1, 2, 0xFFFFFFFF)},
    };
    fixture::Board board("{}");
    for (const Case& c : cases) {
        board.ClearTrace();
        board.Ask(c.query);
        ASSERT_FALSE(board.Trace().empty()) << c.query;
        EXPECT_EQ(board.Trace().front(), c.first) << c.query;
    }
}

// The key search reads the query once; it must choose exactly the row that searching the
// whole query for each key in turn would. The queries are made of what trips a matcher up:
// keys, their prefixes and tails, keys that overlap (a tail of one running into another),
// and stray bytes.
TEST(Dispatch, KeySearchChoosesTheRowThatSearchingEachKeyInTurnWould) {
    auto rowBySearchingEachKey = [](const std::string& query) {
        for (int row = 1; row <= QUENTAR_DISPATCH_KEY_COUNT; ++row)
            if (QueryHolds(query.c_str(), quentar_dispatch_keys[row - 1])) return row;
        return 0;
    };
    std::mt19937 random(20261230);
    auto below = [&random](std::size_t n) { return std::size_t(random() % n); };
    const std::string stray = "_-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ abz\x7f\xff";
    int rowsSeen[QUENTAR_DISPATCH_KEY_COUNT + 1] = {};
    for (int i = 0; i < 100000; ++i) {
        std::string query;
        for (std::size_t parts = 1 + below(5); parts > 0; --parts) {
            const std::string key = quentar_dispatch_keys[below(QUENTAR_DISPATCH_KEY_COUNT)];
            const std::size_t cut = below(key.size() + 1);
            switch (below(4)) {
            case 0: query += key; break;
            case 1: query += key.substr(0, cut); break;
            case 2: query += key.substr(cut); break;
            default: query += stray[below(stray.size())]; break;
            }
        }
        const int expected = rowBySearchingEachKey(query);
        ASSERT_EQ(DispatchRowFor(query.c_str()), expected) << '"' << query << '"';
        ++rowsSeen[expected];
    }
    for (int row = 0; row <= QUENTAR_DISPATCH_KEY_COUNT; ++row)
        EXPECT_GT(rowsSeen[row], 0) << "no generated query reached row " << row;
    EXPECT_EQ(DispatchRowFor(""), 0);
}

}  // namespace
