// What the robustness tests and the benchmarks ask: one representative query per dispatch key
// on a board where that key holds its whole conversation, and the faults that the simulator
// can play, applied to any board file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "quentar.h"

namespace cases {

struct QueryCase {
    const char* key;    // the dispatch key that the query reaches
    const char* query;
    const char* board;  // a file under boards/
};

// Every key with the query that drives its longest ordinary conversation. A key missing here
// is still covered: it is asked bare on the reference board (see ForKey).
inline const QueryCase kRepresentative[] = {
    {"ITE_IT87", "ITE_IT8705F", "it8705f.json"},
    {"ITE_SCR", "ITE_SCR", "it8705f.json"},
    {"WINBOND_W83L518D", "WINBOND_W83L518D_SD", "w83l518d-71-alt.json"},
    {"WINBOND_W83627GF", "WINBOND_W83627GF_SCR", "w83627gf.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_R2L650", "board-r2l650.json"},
    {"PROMISE_", "PROMISE_RAID", "promise-raid.json"},
    {"ICH6R_", "ICH6R_", "storage-ich6r-raid.json"},
    {"SIL3114_R", "SIL3114_R", "storage-sil3114.json"},
    {"SIL3114_S", "SIL3114_S", "storage-sil3114.json"},
    {"Y3_3114_R", "Y3_3114_R", "storage-sil3114.json"},
    {"Y3_3114_S", "Y3_3114_S", "storage-sil3114.json"},
    {"SIS_R", "SIS_R", "storage-sis-ata.json"},
    {"SIS_S", "SIS_S", "storage-sis-ata.json"},
    {"VIA_R", "VIA_R", "storage-via-raid.json"},
    {"ULI_AHCI", "ULI_AHCI", "storage-uli-ahci.json"},
    {"ULI_RAID", "ULI_RAID", "storage-uli-ahci.json"},
    {"M2J-TZ_JMICRON_RAID", "M2J-TZ_JMICRON_RAID", "storage-jmicron-raid.json"},
    {"M2J-TZ_JMICRON_IDE", "M2J-TZ_JMICRON_IDE", "storage-jmicron-ide.json"},
    {"W6GX_JMICRON_RAID", "W6GX_JMICRON_RAID", "storage-jmicron-raid.json"},
    {"W6GX_JMICRON_IDE", "W6GX_JMICRON_IDE", "storage-jmicron-ide.json"},
    {"W6GX_JMICRON_AHCI", "W6GX_JMICRON_AHCI", "storage-jmicron-ahci.json"},
};

// The hardware-monitor key reaches seven board procedures that cost very differently.
inline const QueryCase kMonitorBoards[] = {
    {"WINBOND_W83791SD", "WINBOND_W83791SD_Q7M", "board-q7m.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_Q7M210", "board-q7m210.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_Q7M480", "board-q7m480.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_N3H570", "board-n3h570.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_T9D740", "board-t9d740.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_R2L650", "board-r2l650.json"},
    {"WINBOND_W83791SD", "WINBOND_W83791SD_R2L650-K", "board-r2l650-k.json"},
};

inline QueryCase ForKey(const char* key) {
    for (const QueryCase& c : kRepresentative)
        if (std::string(c.key) == key) return c;
    return {key, key, "reference.json"};
}

inline std::vector<QueryCase> EveryKey() {
    std::vector<QueryCase> all;
    for (const char* key : quentar_dispatch_keys) all.push_back(ForKey(key));
    return all;
}

// The further substrings that detectors look for in a query, beyond the dispatch keys.
inline const char* const kVocabulary[] = {
    "ITE_IT8703F", "ITE_IT8705F", "ITE_IT8707F", "ITE_IT8708F", "MS", "SD", "SCR",
    "Q7M", "Q7M210", "Q7M480", "N3H570", "T9D740", "R2L650", "R2L650-K",
    "PROMISE_ATA100", "PROMISE_RAID", "PROMISE_RAID0",
};

// Every board file that the tree ships, by name, in a stable order.
inline std::vector<std::string> BoardFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(QUENTAR_BOARDS_DIR))
        if (entry.path().extension() == ".json") files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string BoardPath(const std::string& file) {
    return std::string(QUENTAR_BOARDS_DIR) + "/" + file;
}

inline std::string ReadBoard(const std::string& file) {
    std::ifstream in(BoardPath(file));
    if (!in) throw std::runtime_error("cannot read board " + file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Fault {
    None,
    NoHardware,      // nothing at any port, every PCI read all ones
    ReadsZero,       // every port read gives 0x00
    OtherChip,       // a different chip answers wherever one is asked for
    BusyStuck,       // every SMBus host busy for ever
    DeviceError,     // every SMBus transaction ends in a device error
    NeverCompletes,  // no SMBus transaction ever completes
    ClassAllOnes,    // every PCI function's class-code register reads all ones
    EveryPollRunsOut,  // busy for ever and never completing: every counted wait hits its limit
};

inline const char* Name(Fault f) {
    switch (f) {
    case Fault::None: return "healthy";
    case Fault::NoHardware: return "no_hardware";
    case Fault::ReadsZero: return "reads_zero";
    case Fault::OtherChip: return "other_chip";
    case Fault::BusyStuck: return "busy_stuck";
    case Fault::DeviceError: return "device_error";
    case Fault::NeverCompletes: return "never_completes";
    case Fault::ClassAllOnes: return "class_all_ones";
    case Fault::EveryPollRunsOut: return "every_poll_runs_out";
    }
    return "?";
}

// The chip that answers instead, woken by the original's key so that it does answer.
struct ChipSwap {
    const char* chip;
    const char* instead;
    std::vector<const char*> key;
};
inline const ChipSwap kChipSwaps[] = {
    {"IT8703F", "ITE", {"0x87", "0x87"}},
    {"IT8705F", "ITE", {"0x87", "0x01", "0x55", "0x55"}},
    {"IT8707F", "ITE", {"0x87", "0x87"}},
    {"IT8708F", "ITE", {"0x87", "0x87"}},
    {"ITE", "IT8708F", {"0x87", "0x87"}},
    {"W83L518D-51", "W83627GF", {"0x83", "0x83"}},
    {"W83L518D-71", "W83627GF", {"0x83", "0x83"}},
    {"W83627GF", "ITE", {"0x87", "0x87"}},
};

inline void SwapChips(nlohmann::json& board) {
    if (board.contains("superio"))
        for (auto& chip : board["superio"])
            for (const ChipSwap& swap : kChipSwaps)
                if (chip["chip"] == swap.chip) {
                    if (!chip.contains("key")) chip["key"] = swap.key;
                    chip["chip"] = swap.instead;
                    break;
                }
    if (board.contains("smbus"))
        for (auto& host : board["smbus"])
            if (host.contains("devices"))
                for (auto& device : host["devices"])
                    if (device.contains("0x58")) device["0x58"] = "0x70";  // not the W83791SD
    if (board.contains("pci"))
        for (auto& function : board["pci"]) {
            function["device"] = "0xFFFE";   // nobody's chipset, nobody's controller
            function["class"] = "0x020000";  // a network controller
            function.erase("dwords");
        }
}

inline void ForEachSmbusHost(nlohmann::json& board, const char* member, nlohmann::json value) {
    if (board.contains("smbus"))
        for (auto& host : board["smbus"]) host[member] = value;
}

// The board file `json` with `fault` played on it.
inline std::string WithFault(const std::string& json, Fault fault) {
    nlohmann::json board = nlohmann::json::parse(json);
    switch (fault) {
    case Fault::None: break;
    case Fault::NoHardware: board["faults"].push_back("no_hardware"); break;
    case Fault::ReadsZero: board["faults"].push_back("reads_zero"); break;
    case Fault::OtherChip: SwapChips(board); break;
    case Fault::BusyStuck: ForEachSmbusHost(board, "busy_stuck", true); break;
    case Fault::DeviceError: ForEachSmbusHost(board, "outcome", "device_error"); break;
    case Fault::NeverCompletes: ForEachSmbusHost(board, "outcome", "never"); break;
    case Fault::EveryPollRunsOut:
        ForEachSmbusHost(board, "busy_stuck", true);
        ForEachSmbusHost(board, "outcome", "never");
        break;
    case Fault::ClassAllOnes:
        if (board.contains("pci"))
            for (auto& function : board["pci"]) function["dwords"]["0x08"] = "0xFFFFFFFF";
        break;
    }
    return board.dump();
}

}  // namespace cases
