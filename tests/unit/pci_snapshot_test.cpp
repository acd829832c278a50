// The searches of the PCI identification snapshot visit only the entries that attach noted as
// present. On generated boards they must answer what the generator's own record of the
// functions it placed says, not what the module's state says: the snapshot holds each placed
// identification and all ones elsewhere, the present list is exactly the placed functions that
// do not read all ones, FindPciId finds exactly the placed identifications, and the Promise
// scan holds the conversation, and gives the answer, that the placed controllers call for.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/pci_snapshot.h"
#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using sim::InW;
using sim::OutD;

constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
constexpr std::uint32_t kPromise = 0x0D30105A;
// Identifications the generator draws from: the Promise controller, the chipsets the hardware
// monitor looks for, two others, and two with vendor 0xFFFF that are still not all ones.
constexpr std::uint32_t kIdPool[] = {kPromise,   0x06451039, 0x06461039, 0x06501039, 0x31471106,
                                     0x25808086, 0x0D30105B, 0x0000FFFF, 0x1234FFFF};
// ATA100, RAID, and silent.
constexpr std::uint16_t kClassWords[] = {0x0180, 0x0104, 0xFFFF};

// One function as the generator placed it.
struct Placed {
    int at;                   // bus << 8 | device << 3 | function: its snapshot index on buses 0-2
    std::uint32_t id;         // register 0
    std::uint16_t classWord;  // the upper half of register 2
    std::uint16_t subsystem;  // the Subsystem ID, the upper half of register 11
};

struct Generated {
    std::string json;
    std::vector<Placed> placed;  // in location order
};

// `count` functions at distinct random places of buses 0-3 (bus 3 lies beyond the snapshot),
// listed on the board in the order drawn; `allOnesPercent` of them read all ones in register 0
// although they are there. Every function gets a class word and a Subsystem ID, which only
// the Promise controllers' matter.
Generated Generate(std::mt19937& random, int count, int allOnesPercent) {
    std::uniform_int_distribution<int> location(0, 4 * 256 - 1), pick(0, 99);
    std::set<int> taken;
    Generated generated;
    build::Board board;
    while (int(taken.size()) < count) {
        const int at = location(random);
        if (!taken.insert(at).second) continue;
        const int roll = pick(random);
        Placed p;
        p.at = at;
        p.id = roll < allOnesPercent ? kAllOnes
               : roll < 40           ? kPromise
                                     : kIdPool[roll % std::size(kIdPool)];
        p.classWord = kClassWords[pick(random) % 3];
        p.subsystem = pick(random) % 2 ? 0x4D33 : 0x6268;
        board.Add(build::PciFunction(build::At(at >> 8, at >> 3 & 31, at & 7), 0, 0)
                      .Dwords({{0x00, p.id},
                               {0x08, std::uint32_t(p.classWord) << 16},
                               {0x2C, std::uint32_t(p.subsystem) << 16 | 0x105A}}));
        generated.placed.push_back(p);
    }
    std::sort(generated.placed.begin(), generated.placed.end(),
              [](const Placed& a, const Placed& b) { return a.at < b.at; });
    generated.json = board;
    return generated;
}

struct Scan {
    int answer;
    std::vector<sim::Access> trace;
};

// What the Promise scan must do on the placed functions: the Promise controllers of buses 0-2
// in location order, each examined by its class word through mechanism #1 (address to 0xCF8,
// the upper half from 0xCFE). A silent one hands on to the next function of its device; any
// other speaks for its whole device: ATA100 by its class word alone, else RAID for Subsystem
// ID 0x4D33 and RAID0 for any other, read the same way. The first whose model occurs in the
// query ends the walk with 1.
Scan ExpectedScan(const std::vector<Placed>& placed, const std::string& query) {
    Scan scan{0, {}};
    int spokenDevice = -1;  // at >> 3 of the last device that a controller spoke for
    for (const Placed& p : placed) {
        if (p.at >= kSnapshotEntries || p.id != kPromise || p.at >> 3 == spokenDevice) continue;
        const std::uint32_t address = 0x80000000u | std::uint32_t(p.at) << 8;
        scan.trace.push_back(OutD(0xCF8, address | 0x08));
        scan.trace.push_back(InW(0xCFE, p.classWord));
        if (p.classWord == 0xFFFF) continue;
        spokenDevice = p.at >> 3;
        std::string model = "PROMISE_ATA100";
        if (p.classWord != 0x0180) {
            scan.trace.push_back(OutD(0xCF8, address | 0x2C));
            scan.trace.push_back(InW(0xCFE, p.subsystem));
            model = p.subsystem == 0x4D33 ? "PROMISE_RAID" : "PROMISE_RAID0";
        }
        if (query.find(model) != std::string::npos) {
            scan.answer = 1;
            break;
        }
    }
    return scan;
}

TEST(PresentEntries, SearchesAnswerWhatTheGeneratorPlaced) {
    std::mt19937 random(20261230);
    // Sparse boards as real ones are, a few dense ones, and one where no entry is all ones.
    struct Shape {
        int count, allOnesPercent;
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 150; ++i) shapes.push_back({i % 40, 5});
    for (int count : {300, 700, 1024}) shapes.push_back({count, 5});
    shapes.push_back({1024, 0});
    for (std::size_t b = 0; b < shapes.size(); ++b) {
        const Generated g = Generate(random, shapes[b].count, shapes[b].allOnesPercent);
        SCOPED_TRACE("generated board " + std::to_string(b) + ": " + g.json.substr(0, 2000));
        fixture::Board board(g.json);
        ASSERT_TRUE(board.Attached());

        std::vector<std::uint32_t> snapshot(kSnapshotEntries, kAllOnes);
        std::vector<Placed> present;
        for (const Placed& p : g.placed) {
            if (p.at >= kSnapshotEntries) continue;
            snapshot[p.at] = p.id;
            if (p.id != kAllOnes) present.push_back(p);
        }
        ASSERT_EQ(std::vector<std::uint32_t>(std::begin(PciIdSnapshot), std::end(PciIdSnapshot)),
                  snapshot);
        ASSERT_EQ(PciPresent.count, int(present.size()));
        for (int i = 0; i < PciPresent.count; ++i) {
            ASSERT_EQ(PciPresent.index[i], present[i].at);
            ASSERT_EQ(PciPresent.id[i], present[i].id);
        }

        // An identification is found when it was placed on buses 0-2; all ones, when some
        // place there holds nothing or a function that reads all ones.
        std::vector<std::uint32_t> sought(std::begin(kIdPool), std::end(kIdPool));
        sought.insert(sought.end(), {kAllOnes, 0u, 0xFFFF0000u});
        for (std::uint32_t id : sought) {
            const bool placed = std::any_of(present.begin(), present.end(),
                                            [id](const Placed& p) { return p.id == id; });
            const bool readsAllOnes = int(present.size()) < kSnapshotEntries;
            EXPECT_EQ(FindPciId(id & 0xFFFF, id >> 16), (id == kAllOnes ? readsAllOnes : placed))
                << std::hex << id;
        }

        for (const char* query : {"PROMISE_ATA100", "PROMISE_RAID", "PROMISE_RAID0", "PROMISE_"}) {
            const Scan expected = ExpectedScan(g.placed, query);
            board.ClearTrace();
            EXPECT_EQ(board.Ask(query), expected.answer) << query;
            EXPECT_EQ(board.Trace(), expected.trace) << query;
        }
    }
}

}  // namespace
