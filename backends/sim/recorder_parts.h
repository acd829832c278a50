// What the recorder's parts share: the port accesses of a run as byte cycles, and the readers
// of each kind of device (recorder_superio.cpp, recorder_smbus.cpp). Private to the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/sim/model.h"

namespace sim::recording {

using OrderedJson = nlohmann::ordered_json;

// One byte cycle on the I/O bus that reached the devices (refused accesses never do), in
// the order of the run: a 16-bit read is two, a 32-bit write four, low byte first.
struct ByteCycle {
    std::uint16_t port;
    bool write;
    std::uint8_t value;
};

std::string Hex(std::uint32_t value, int digits = 2);

// The chip at the configuration port pair `indexPort`, indexPort + 1 that explains what its
// cycles read, as a board's superio entry; null when nothing there ever answered. `runs` are
// the bare key-like index writes seen anywhere (every pair), which a key is first sought among.
OrderedJson RecordChip(std::uint16_t indexPort, const std::vector<ByteCycle>& cycles,
                       const std::vector<SuperIoChip::Key>& runs,
                       std::vector<std::string>& notes);
// The index writes of the pair that no data access follows, run by run.
std::vector<SuperIoChip::Key> BareRuns(std::uint16_t indexPort,
                                       const std::vector<ByteCycle>& cycles);

// The SMBus hosts that the cycles started transactions on, as a board's smbus entries, with
// the ports each one decodes.
struct RecordedHost {
    OrderedJson json;
    std::uint16_t base;
};
std::vector<RecordedHost> RecordSmbusHosts(const std::vector<ByteCycle>& cycles,
                                           std::vector<std::string>& notes);

}  // namespace sim::recording
