// Promise scan: controllers found in the identification snapshot, told apart by their class
// word and Subsystem ID read through configuration mechanism #1.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/board_builder.h"
#include "tests/support/board_fixture.h"

namespace {

using sim::InW;
using sim::OutD;

struct Function {
    const char* at;  // "bus:device.function" in hexadecimal
    std::uint32_t classCode;
    std::uint16_t subsystem;
    std::uint16_t subsystemVendor = 0x105A;
    std::uint8_t revision = 0x02;
    std::uint16_t vendor = 0x105A, device = 0x0D30;
};

std::string BoardOf(const std::vector<Function>& functions) {
    build::Board board;
    for (const Function& f : functions)
        board.Add(build::PciFunction(f.at, f.vendor, f.device)
                      .Class(f.classCode)
                      .Revision(f.revision)
                      .Subsystem(f.subsystemVendor, f.subsystem));
    return board;
}

constexpr std::uint32_t Address(int bus, int device, int function, int offset) {
    return 0x80000000u | bus << 16 | device << 11 | function << 8 | offset;
}

// The accesses that examine one controller: the class word, then the Subsystem ID unless the
// class word settled the matter.
std::vector<sim::Access> Examine(int bus, int device, int function, std::uint16_t classWord,
                                 std::optional<std::uint16_t> subsystem) {
    std::vector<sim::Access> accesses = {OutD(0xCF8, Address(bus, device, function, 0x08)),
                                         InW(0xCFE, classWord)};
    if (subsystem) {
        accesses.push_back(OutD(0xCF8, Address(bus, device, function, 0x2C)));
        accesses.push_back(InW(0xCFE, *subsystem));
    }
    return accesses;
}

std::vector<sim::Access> Join(std::initializer_list<std::vector<sim::Access>> parts) {
    std::vector<sim::Access> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const char* const kQueries[] = {"PROMISE_ATA100", "PROMISE_RAID", "PROMISE_RAID0", "PROMISE_",
                                "PROMISE_ATA100 or PROMISE_RAID"};

// One controller at 01:05.0: its model from the class word (bytes 0x0A-0x0B) and the
// Subsystem ID (bytes 0x2E-0x2F), against every model query.
TEST(ScanPromise, ModelOfOneController) {
    struct ModelCase {
        const char* what;
        Function controller;
        std::optional<std::uint16_t> subsystemRead;  // nullopt: the class word decides
        int answers[5];                              // for kQueries, in order
    };
    const ModelCase cases[] = {
        {"ATA100", {"01:05.0", 0x018000, 0x4D33}, std::nullopt, {1, 0, 0, 0, 1}},
        {"ATA100, programming interface not read",
         {"01:05.0", 0x018085, 0x6268},
         std::nullopt,
         {1, 0, 0, 0, 1}},
        {"RAID", {"01:05.0", 0x010400, 0x4D33}, 0x4D33, {0, 1, 1, 0, 1}},
        {"RAID0", {"01:05.0", 0x010400, 0x6268}, 0x6268, {0, 0, 1, 0, 0}},
        {"any class word but 0x0180 is a RAID model",
         {"01:05.0", 0x01018A, 0x4D33},
         0x4D33,
         {0, 1, 1, 0, 1}},
        // The lower half of register 2 reads 0x0180 here; only the upper half is the class word.
        {"revision and interface spell 0x0180",
         {"01:05.0", 0x010401, 0x6268, 0x105A, 0x80},
         0x6268,
         {0, 0, 1, 0, 0}},
        // 0x4D33 as the Subsystem Vendor ID (bytes 0x2C-0x2D) is not the Subsystem ID.
        {"0x4D33 in the lower half",
         {"01:05.0", 0x010400, 0x105A, 0x4D33},
         0x105A,
         {0, 0, 1, 0, 0}},
    };
    for (const ModelCase& c : cases) {
        const Function& f = c.controller;
        fixture::Board board(BoardOf({f}));
        ASSERT_TRUE(board.Attached());
        const auto expected =
            Examine(1, 5, 0, static_cast<std::uint16_t>(f.classCode >> 8), c.subsystemRead);
        for (int q = 0; q < 5; ++q) {
            SCOPED_TRACE(std::string(c.what) + ", query " + kQueries[q]);
            board.ClearTrace();
            EXPECT_EQ(board.Ask(kQueries[q]), c.answers[q]);
            EXPECT_EQ(board.LastResultWord(), 0u);
            EXPECT_EQ(board.Trace(), expected);
        }
    }
}

// Controllers are examined in bus, device, function order whatever the board lists first;
// the first whose model occurs in the query ends the walk, the others do not.
TEST(ScanPromise, WalkOrderAndStop) {
    const std::vector<Function> controllers = {
        {"02:01.0", 0x018000, 0x4D33},  // ATA100
        {"00:1e.0", 0x010400, 0x6268},  // RAID0
        {"01:00.0", 0x010400, 0x4D33},  // RAID
    };
    fixture::Board board(BoardOf(controllers));
    const auto raid0 = Examine(0, 0x1E, 0, 0x0104, 0x6268);
    const auto raid = Examine(1, 0, 0, 0x0104, 0x4D33);
    const auto ata100 = Examine(2, 1, 0, 0x0180, std::nullopt);
    struct WalkCase {
        const char* query;
        int answer;
        std::vector<sim::Access> trace;
    };
    const WalkCase cases[] = {
        {"PROMISE_RAID0", 1, raid0},
        {"PROMISE_RAID", 1, Join({raid0, raid})},
        {"PROMISE_ATA100", 1, Join({raid0, raid, ata100})},
        {"PROMISE_", 0, Join({raid0, raid, ata100})},
    };
    for (const WalkCase& c : cases) {
        board.ClearTrace();
        EXPECT_EQ(board.Ask(c.query), c.answer) << c.query;
        EXPECT_EQ(board.Trace(), c.trace) << c.query;
    }
}

// Within a device the first function that answers speaks for it; a silent one (class word
// all ones) hands on to the next function that carries the identification.
TEST(ScanPromise, FunctionsOfOneDevice) {
    struct DeviceCase {
        const char* what;
        std::vector<Function> functions;
        const char* query;
        int answer;
        std::vector<sim::Access> trace;
    };
    const DeviceCase cases[] = {
        {"function 1 is never examined",
         {{"00:0c.0", 0x010400, 0x6268}, {"00:0c.1", 0x018000, 0x4D33}},
         "PROMISE_ATA100",
         0,
         Examine(0, 0x0C, 0, 0x0104, 0x6268)},
        {"silent function 0, then function 3",
         {{"00:0c.0", 0xFFFF00, 0x4D33},
          {"00:0c.1", 0x018000, 0x4D33, 0x105A, 0x02, 0x8086, 0x0D30},
          {"00:0c.3", 0x018000, 0x4D33}},
         "PROMISE_ATA100",
         1,
         Join({Examine(0, 0x0C, 0, 0xFFFF, std::nullopt),
               Examine(0, 0x0C, 3, 0x0180, std::nullopt)})},
        {"silent function alone, next device examined",
         {{"00:0c.0", 0xFFFF00, 0x4D33}, {"00:0d.0", 0x010400, 0x4D33}},
         "PROMISE_RAID",
         1,
         Join({Examine(0, 0x0C, 0, 0xFFFF, std::nullopt), Examine(0, 0x0D, 0, 0x0104, 0x4D33)})},
        {"no Promise identification, no access",
         {{"00:0c.0", 0x010400, 0x4D33, 0x105A, 0x02, 0x105A, 0x3376},
          {"00:0d.0", 0x018000, 0x4D33, 0x105A, 0x02, 0x1095, 0x0D30},
          {"03:00.0", 0x018000, 0x4D33}},  // beyond the snapshot
         "PROMISE_ATA100 PROMISE_RAID",
         0,
         {}},
    };
    for (const DeviceCase& c : cases) {
        fixture::Board board(BoardOf(c.functions));
        EXPECT_EQ(board.Ask(c.query), c.answer) << c.what;
        EXPECT_EQ(board.Trace(), c.trace) << c.what;
    }
}

// The Promise board files against every model query, with the number of port accesses.
TEST(ScanPromise, BoardFiles) {
    struct BoardCase {
        const char* file;
        int answers[5];        // for kQueries, in order
        std::size_t ports[5];  // port accesses of each query
    };
    const BoardCase boards[] = {
        {"promise-ata100.json", {1, 0, 0, 0, 1}, {2, 2, 2, 2, 2}},
        {"promise-raid.json", {0, 1, 1, 0, 1}, {4, 4, 4, 4, 4}},
        {"promise-raid0.json", {0, 0, 1, 0, 0}, {4, 4, 4, 4, 4}},
        // 00:0c silent then ATA100 (4), 01:02.0 RAID0 (4), 02:04.0 ATA100 (2).
        {"promise-several.json", {1, 0, 1, 0, 1}, {4, 10, 8, 10, 4}},
        {"reference.json", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (const BoardCase& b : boards) {
        fixture::Board board(
            sim::LoadBoardFile(std::string(QUENTAR_SOURCE_DIR "/boards/") + b.file));
        for (int q = 0; q < 5; ++q) {
            board.ClearTrace();
            EXPECT_EQ(board.Ask(kQueries[q]), b.answers[q]) << b.file << " " << kQueries[q];
            EXPECT_EQ(board.Trace().size(), b.ports[q]) << b.file << " " << kQueries[q];
        }
    }
}

}  // namespace
