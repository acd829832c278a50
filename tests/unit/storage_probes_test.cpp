// Controller-mode probes: one live read of the class-code register at a fixed location, judged
// by the sub-class bits alone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

struct Location {
    std::uint8_t bus, device, function;
    bool operator==(const Location& o) const {
        return bus == o.bus && device == o.device && function == o.function;
    }
};

// Mass-storage sub-classes that carry every bit of each mask.
enum Mask { kRaid, kOther, kIde, kSata };

struct KeyProbe {
    const char* key;
    Location at;
    Mask mask;
};

// Where each storage key must look, and which bits it asks for.
const KeyProbe kKeys[] = {
    {"ICH6R_", {0, 31, 2}, kRaid},
    {"SIL3114_R", {0, 10, 0}, kRaid},
    {"SIL3114_S", {0, 10, 0}, kOther},
    {"Y3_3114_R", {6, 5, 0}, kRaid},
    {"Y3_3114_S", {6, 5, 0}, kOther},
    {"SIS_R", {0, 5, 0}, kRaid},
    {"SIS_S", {0, 5, 0}, kIde},
    {"VIA_R", {0, 15, 0}, kRaid},
    {"ULI_AHCI", {0, 31, 1}, kSata},
    {"ULI_RAID", {0, 31, 1}, kRaid},
    {"M2J-TZ_JMICRON_RAID", {3, 0, 0}, kRaid},
    {"M2J-TZ_JMICRON_IDE", {3, 0, 0}, kIde},
    {"W6GX_JMICRON_RAID", {3, 0, 0}, kRaid},
    {"W6GX_JMICRON_IDE", {3, 0, 0}, kIde},
    {"W6GX_JMICRON_AHCI", {3, 0, 0}, kSata},
};

const Location kLocations[] = {{0, 31, 2}, {0, 10, 0}, {6, 5, 0}, {0, 5, 0},
                               {0, 15, 0}, {0, 31, 1}, {3, 0, 0}};

// The standard mass-storage sub-classes and the masks each one meets.
struct SubclassCase {
    std::uint8_t subclass;
    std::set<Mask> meets;
};
const SubclassCase kSubclasses[] = {
    {0x00, {}},                    // SCSI
    {0x01, {kIde}},                // IDE
    {0x02, {}},                    // floppy
    {0x03, {kIde}},                // IPI
    {0x04, {kRaid}},               // RAID
    {0x05, {kRaid, kIde}},         // ATA
    {0x06, {kRaid, kSata}},        // Serial ATA
    {0x07, {kRaid, kIde, kSata}},  // Serial Attached SCSI
    {0x80, {kOther}},              // other
};

// A board with one function at `at` whose register 2 holds `classRegister`. The vendor is
// nobody the probes name: they must not care who answers.
std::string OneFunctionBoard(const Location& at, std::uint32_t classRegister) {
    const std::string place = build::At(at.bus, at.device, at.function);
    return build::Board(build::PciFunction(place, 0x1234, 0x5678).Dwords({{0x08, classRegister}}));
}

// Every storage key against one function at every probed location, for every standard
// sub-class, with the fields the masks do not cover both clear and all set: a key answers 1
// exactly when the function sits at its location and the sub-class meets its mask, and each
// query costs exactly one read of register 2 there.
TEST(StorageProbes, EverySubclassAtEveryLocation) {
    struct Surround {
        std::uint32_t baseClass, low16;  // base class; programming interface and revision
    };
    const Surround surrounds[] = {{0x01, 0x0000}, {0xFF, 0xFFFF}, {0x0C, 0x0180}};
    for (const Location& at : kLocations) {
        for (const SubclassCase& s : kSubclasses) {
            for (const Surround& around : surrounds) {
                const std::uint32_t value =
                    around.baseClass << 24 | s.subclass << 16 | around.low16;
                fixture::Board board(OneFunctionBoard(at, value));
                ASSERT_TRUE(board.Attached());
                for (const KeyProbe& k : kKeys) {
                    const bool here = k.at == at;
                    const int expected = here && s.meets.count(k.mask) ? 1 : 0;
                    SCOPED_TRACE(std::string(k.key) + " with " + OneFunctionBoard(at, value));
                    board.ClearTrace();
                    EXPECT_EQ(board.Ask(k.key), expected);
                    EXPECT_EQ(board.LastResultWord(), 0u);
                    const std::vector<sim::Access> read = {sim::PciRead(
                        k.at.bus, k.at.device, k.at.function, 2, here ? value : 0xFFFFFFFF)};
                    EXPECT_EQ(board.Trace(), read);
                }
            }
        }
    }
}

// All ones holds every mask but means nothing answered, whether the location is empty or a
// function there reads all ones.
TEST(StorageProbes, AllOnesAnswersZero) {
    std::vector<std::string> boards = {R"({"pci": []})"};
    for (const Location& at : kLocations) boards.push_back(OneFunctionBoard(at, 0xFFFFFFFF));
    for (const std::string& json : boards) {
        fixture::Board board(json);  // one attached board at a time: it owns the entry points
        for (const KeyProbe& k : kKeys) EXPECT_EQ(board.Ask(k.key), 0) << k.key << " " << json;
    }
}

// The key may stand anywhere in the query; a JMicron AHCI query with the M2J-TZ prefix holds
// no key at all and touches nothing. Two queries of one location read the register twice.
TEST(StorageProbes, KeysInsideLongerQueries) {
    {
        fixture::Board jmicron(OneFunctionBoard({3, 0, 0}, 0x01060100));
        EXPECT_EQ(jmicron.Ask("M2J-TZ_JMICRON_AHCI"), 0);
        EXPECT_TRUE(jmicron.Trace().empty());
        EXPECT_EQ(jmicron.Ask("W6GX_JMICRON_AHCI"), 1);
    }
    fixture::Board uli(OneFunctionBoard({0, 31, 1}, 0x01040000));
    uli.ClearTrace();
    EXPECT_EQ(uli.Ask("board 7 ULI_RAID mode?"), 1);
    EXPECT_EQ(uli.Ask("xULI_RAIDULI_AHCI"), 0);  // ULI_AHCI is the earlier row
    EXPECT_EQ(uli.Ask("uli_raid"), 0);
    const std::vector<sim::Access> twoReads = {sim::PciRead(0, 31, 1, 2, 0x01040000),
                                               sim::PciRead(0, 31, 1, 2, 0x01040000)};
    EXPECT_EQ(uli.Trace(), twoReads);
}

// The storage board files: each answers the keys of its controller's mode and nothing else.
TEST(StorageProbes, BoardFiles) {
    struct BoardCase {
        const char* file;
        std::set<std::string> present;
    };
    const BoardCase boards[] = {
        {"storage-ich6r-raid.json", {"ICH6R_"}},
        {"storage-ich6r-ide.json", {}},
        {"storage-sil3114.json", {"SIL3114_R", "Y3_3114_S"}},
        {"storage-sis-ata.json", {"SIS_R", "SIS_S"}},
        {"storage-via-raid.json", {"VIA_R"}},
        {"storage-uli-ahci.json", {"ULI_AHCI", "ULI_RAID"}},
        {"storage-jmicron-raid.json", {"M2J-TZ_JMICRON_RAID", "W6GX_JMICRON_RAID"}},
        {"storage-jmicron-ide.json", {"M2J-TZ_JMICRON_IDE", "W6GX_JMICRON_IDE"}},
        {"storage-jmicron-ahci.json",
         {"M2J-TZ_JMICRON_RAID", "W6GX_JMICRON_RAID", "W6GX_JMICRON_AHCI"}},
        {"empty.json", {}},
    };
    for (const BoardCase& b : boards) {
        fixture::Board board(
            sim::LoadBoardFile(std::string(QUENTAR_SOURCE_DIR "/boards/") + b.file));
        ASSERT_TRUE(board.Attached()) << b.file;
        for (const KeyProbe& k : kKeys)
            EXPECT_EQ(board.Ask(k.key), b.present.count(k.key) ? 1 : 0) << b.file << " " << k.key;
    }
}

}  // namespace
