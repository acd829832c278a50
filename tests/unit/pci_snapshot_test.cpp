// The searches of the PCI identification snapshot visit only the entries that attach noted as
// present. On generated boards they must see what a walk of all 768 entries sees: the present
// list is exactly the entries that are not all ones, FindPciId answers as a full walk does,
// and the Promise scan holds the conversation, and gives the answer, of a full walk.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/hwaccess.h"
#include "base/pci_snapshot.h"
#include "base/query.h"
#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

constexpr std::uint32_t kPromise = 0x0D30105A;
// Identifications the generator draws from: the Promise controller, the chipsets the hardware
// monitor looks for, two others, and two with vendor 0xFFFF that are still not all ones.
constexpr std::uint32_t kIdPool[] = {kPromise,   0x06451039, 0x06461039, 0x06501039, 0x31471106,
                                     0x25808086, 0x0D30105B, 0x0000FFFF, 0x1234FFFF};

// `count` functions at distinct random places of buses 0-3 (bus 3 lies beyond the snapshot);
// `allOnesPercent` of them read all ones in register 0 although they are there. Promise
// functions get an ATA100, RAID or silent class word and one of two Subsystem IDs.
std::string GeneratedBoard(std::mt19937& random, int count, int allOnesPercent) {
    std::uniform_int_distribution<int> location(0, 4 * 256 - 1), pick(0, 99);
    std::set<int> taken;
    build::Board board;
    while (int(taken.size()) < count) {
        const int at = location(random);
        if (!taken.insert(at).second) continue;
        const int roll = pick(random);
        const std::uint32_t id = roll < allOnesPercent ? 0xFFFFFFFF
                                 : roll < 40 ? kPromise
                                             : kIdPool[roll % std::size(kIdPool)];
        const std::uint32_t classWords[] = {0x0180, 0x0104, 0xFFFF};
        const std::uint32_t classWord = classWords[pick(random) % 3];
        const std::uint32_t subsystem = pick(random) % 2 ? 0x4D33u : 0x6268u;
        board.Add(build::PciFunction(build::At(at >> 8, at >> 3 & 31, at & 7), 0, 0)
                      .Dwords({{0x00, id},
                               {0x08, classWord << 16},
                               {0x2C, subsystem << 16 | 0x105A}}));
    }
    return board;
}

int FullWalkFinds(std::uint32_t vendor, std::uint32_t device) {
    const std::uint32_t wanted = (vendor & 0xFFFF) | (device & 0xFFFF) << 16;
    for (std::uint32_t entry : PciIdSnapshot)
        if (entry == wanted) return 1;
    return 0;
}

std::uint16_t ReadUpperHalf(std::uint32_t address) {
    HwAccess.VOHW_OutPortd(0xCF8, address);
    return static_cast<std::uint16_t>(HwAccess.VOHW_InPortw(0xCFE));
}

// The Promise scan as a walk of every entry, bus by bus, device by device, function by
// function: a silent function hands on to the next one of its device, an examined one speaks
// for the whole device.
int FullWalkScansPromise(const char* query) {
    for (std::uint32_t bus = 0; bus < 3; ++bus)
        for (std::uint32_t device = 0; device < 32; ++device)
            for (std::uint32_t function = 0; function < 8; ++function) {
                if (PciIdSnapshot[SnapshotIndex(bus, device, function)] != kPromise) continue;
                const std::uint32_t base = 0x80000000 | bus << 16 | device << 11 | function << 8;
                const std::uint16_t classWord = ReadUpperHalf(base | 0x08);
                if (classWord == 0xFFFF) continue;
                const char* model = classWord == 0x0180 ? "PROMISE_ATA100"
                                    : ReadUpperHalf(base | 0x2C) == 0x4D33 ? "PROMISE_RAID"
                                                                           : "PROMISE_RAID0";
                if (QueryHolds(query, model)) return 1;
                break;
            }
    return 0;
}

TEST(PresentEntries, SearchesSeeWhatAWalkOfTheWholeSnapshotSees) {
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
        const std::string json = GeneratedBoard(random, shapes[b].count, shapes[b].allOnesPercent);
        SCOPED_TRACE("generated board " + std::to_string(b) + ": " + json.substr(0, 2000));
        fixture::Board board(json);
        ASSERT_TRUE(board.Attached());

        std::vector<int> present;
        for (int i = 0; i < kSnapshotEntries; ++i)
            if (PciIdSnapshot[i] != 0xFFFFFFFF) present.push_back(i);
        ASSERT_EQ(PciPresent.count, int(present.size()));
        for (int i = 0; i < PciPresent.count; ++i) {
            ASSERT_EQ(PciPresent.index[i], present[i]);
            ASSERT_EQ(PciPresent.id[i], PciIdSnapshot[present[i]]);
        }

        for (std::uint32_t id : kIdPool)
            EXPECT_EQ(FindPciId(id & 0xFFFF, id >> 16), FullWalkFinds(id & 0xFFFF, id >> 16))
                << std::hex << id;
        for (std::uint32_t id : {0xFFFFFFFFu, 0u, 0xFFFF0000u})
            EXPECT_EQ(FindPciId(id & 0xFFFF, id >> 16), FullWalkFinds(id & 0xFFFF, id >> 16))
                << std::hex << id;

        for (const char* query : {"PROMISE_ATA100", "PROMISE_RAID", "PROMISE_RAID0", "PROMISE_"}) {
            board.ClearTrace();
            const int walked = FullWalkScansPromise(query);
            const std::vector<sim::Access> walkTrace = board.Trace();
            board.ClearTrace();
            EXPECT_EQ(board.Ask(query), walked) << query;
            EXPECT_EQ(board.Trace(), walkTrace) << query;
        }
    }
}

}  // namespace
