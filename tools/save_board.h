// --save-board FILE: what a run saw, written as a board file that the simulated PC plays back
// (backends/sim/recorder.h makes it). Asked the same questions, `quentar --board FILE` gives the
// same answers and the same traces: the record holds the load's accesses, every question's
// (the closing question's too, which the replay asks as well), each with its answer or refusal,
// and the configuration space of each PCI function that answered, so that what the tool itself
// reads of a function (its IDs, for the evidence) replays too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backends/sim/recorder.h"
#include "tools/report.h"

namespace tool {

// The functions whose configuration space a saved board keeps, in bus order: each that
// answered the load's identification read (buses 0-2), and each other that a question's or the
// tool's own configuration read found answering (a probe's place beyond bus 2).
std::vector<PciPlace> AnsweringFunctions(const Report& report);

// A function's configuration space as far as it can be read, or nullopt with `why`.
using ConfigReader =
    std::function<std::optional<std::vector<std::uint8_t>>(PciPlace place, std::string& why)>;

// Linux: <sysfs>/bus/pci/devices/0000:BB:DD.F/config read to its end, which the kernel puts
// where this user may read no further (64 bytes; root reads 256, or 4096 with the extended
// space), as lspci -xxx reads it, or to the first byte that cannot be read. <sysfs> is the
// hardware library's (tools/machine.h).
std::optional<std::vector<std::uint8_t>> ReadSysfsConfig(PciPlace place, std::string& why);

// Dword after dword through `read` (a configuration read of the hardware-access library,
// nullopt where it was refused or could not be made), up to the 256-byte header or the first
// dword that could not be read.
std::vector<std::uint8_t> ReadConfigByDwords(
    const std::function<std::optional<std::uint32_t>(std::uint8_t reg)>& read);

// What a saved board keeps of each function: the space cut to the longest length a board
// holds (64, 256 or 4096 bytes); a function whose space could not be read to 64 bytes is kept
// by what the run read of it, and `notes` says why.
std::vector<sim::ConfigSpace> ConfigSpaces(const std::vector<PciPlace>& places,
                                           const ConfigReader& read,
                                           std::vector<std::string>& notes);

// The run as the recorder takes it: the report's questions, then the closing questions as
// they were asked; `dmi` are the machine's names where it has them (only those of
// sim::kSavedDmiNames are kept).
sim::Observation Observed(const Report& report, const std::vector<Answer>& closing,
                          std::vector<sim::ConfigSpace> spaces,
                          const std::optional<MachineNames>& dmi, const std::string& date);

// Today's date as the record gives it, "2025-06-01" (UTC).
std::string Today();

// Writes the board file, replacing one that is there (`replaced` then says so); the error in
// words, naming the file, when it cannot be written.
std::optional<std::string> WriteBoardFile(const std::string& path, const std::string& json,
                                          bool& replaced);

// The command that asks the saved board the run's questions again: "quentar --board FILE
// --survey --mainboard R2L650", or for queries "quentar --board FILE, with the same queries,".
std::string ReplayCommand(const Report& report, const std::string& file);

}  // namespace tool
