// What a question saw, beside its answer: for a storage-mode question, the function that answers
// at its fixed PCI place (its IDs, class code and, where the system has a PCI ID database, its
// names); for a Super I/O or card-reader question, the identification bytes its conversation
// read. Taken from the access trace of that same question (and of the module's load), with one
// configuration read of the tool's own where nothing traced the IDs of a place. Answers are
// never changed by any of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tool {

struct PciPlace {
    std::uint8_t bus, device, function;
    bool operator==(const PciPlace& other) const {
        return bus == other.bus && device == other.device && function == other.function;
    }
};
std::string PlaceText(PciPlace place);  // "00:1f.2", as lspci writes it

// A storage-mode key: where its probe reads the class code, and the sub-class bits it needs set.
struct StorageProbe {
    const char* key;
    PciPlace place;
    std::uint8_t subclassBits;
};
const StorageProbe* StorageProbeOf(const char* key);  // null for any other key
extern const std::vector<StorageProbe> kStorageProbes;

// The words of a class code: base class, sub-class and programming interface, as far as the
// tool's table names them ("mass storage controller", "Serial ATA controller", "AHCI 1.0").
struct ClassWords {
    std::string base;
    std::string sub;        // empty: no name for this sub-class
    std::string interface;  // empty: no name for this programming interface
};
ClassWords ClassWordsOf(std::uint32_t classCode);
// "0x010601 (mass storage controller, Serial ATA controller, AHCI 1.0)".
std::string ClassText(std::uint32_t classCode);
// What the bits of a sub-class are called: 0x04 "the RAID bit 0x04".
std::string SubclassBitsText(std::uint8_t bits);

// What answers at a storage key's place.
struct PciSeen {
    PciPlace place;
    std::optional<std::uint32_t> classRegister;  // dword 2 as read: class code << 8 | revision
    bool classByTool = false;                    // read by the tool, not traced by the question
    std::optional<std::uint32_t> idRegister;     // dword 0: vendor | device << 16
    bool idsByTool = false;                      // read by the tool, not traced at the load
    std::string notRead;                         // why something could not be read
    std::optional<std::string> vendorName, deviceName;
    bool Present() const { return classRegister && *classRegister != 0xFFFFFFFF; }
    std::uint32_t ClassCode() const { return *classRegister >> 8; }
    std::uint8_t Subclass() const { return std::uint8_t(*classRegister >> 16); }
    bool Storage() const { return Present() && (*classRegister >> 24) == 0x01; }
};

// One identification attempt of a Super I/O conversation: a key written to an index port, and
// the identification registers (0x20-0x22) read through its data port after it.
struct SuperIoReading {
    std::uint16_t port;
    std::vector<std::uint8_t> key;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> ids;  // register, value, as read
    std::optional<std::uint8_t> Id(std::uint8_t reg) const;
    bool NothingAnswered() const;  // register 0x20 read 0xFF (floating) or 0x00 (pulled low)
};

struct Evidence {
    std::optional<PciSeen> pci;            // a storage-mode question
    bool identifies = false;               // a Super I/O or card-reader question
    std::vector<SuperIoReading> superio;   // its identification attempts
    std::vector<std::string> toolTrace;    // the accesses of the tool's own reads
};

// A configuration read of the tool's own, through the hardware-access library's PCI read: the
// value (none, with `why`, when it could not be made or was refused) and the accesses it added
// to the trace, which are then no question's.
struct PciRead {
    std::optional<std::uint32_t> value;
    std::string why;
    std::vector<std::string> trace;
};
using PciReader = std::function<PciRead(PciPlace place, std::uint8_t reg)>;

// The vendor's and device's names in the system's PCI ID database, where it has them.
struct PciNames {
    std::optional<std::string> vendor, device;
};
using PciNamer = std::function<PciNames(std::uint16_t vendor, std::uint16_t device)>;

// Gathers the evidence of each answer of a run in turn. The IDs of a place on buses 0-2 come
// from the load's trace (the module reads dword 0 of every function there); those of a place
// further out, or of one the load did not trace, are read once a run.
class EvidenceGatherer {
public:
    // `attachTrace` null: the load was not traced.
    EvidenceGatherer(const std::vector<std::string>* attachTrace, PciReader read, PciNamer name);
    // `trace` null: the question was not traced; a Super I/O question then has no evidence, and
    // a storage question's class code is read by the tool.
    Evidence Of(const char* key, const std::vector<std::string>* trace);

private:
    struct Ids {
        std::optional<std::uint32_t> value;
        bool byTool = false;
        std::string why;
        PciNames names;
    };
    const Ids& IdsAt(PciPlace place, Evidence& evidence);

    std::map<std::uint32_t, std::uint32_t> attachIds_;  // by place, from the load's trace
    PciReader read_;
    PciNamer name_;
    std::map<std::uint32_t, Ids> ids_;  // by place, once each
};

// The readings of a Super I/O conversation, from its trace lines (refused accesses left out).
std::vector<SuperIoReading> SuperIoReadings(const std::vector<std::string>& trace);
// The value a trace records for a configuration read of `reg` at `place`, if it holds one.
std::optional<std::uint32_t> TracedPciRead(const std::vector<std::string>& trace, PciPlace place,
                                           std::uint8_t reg);

// What a reading says, in words, for the question of `key`: "an ITE-keyed chip answered ID
// 0x8712, version 0x01 at 0x2E: not a model QUENTAR knows", "nothing answered the key 0x83 0x83
// at 0x4E (reads 0xFF)".
std::string ReadingText(const SuperIoReading& reading, const char* key);
// Beside a 1: the reading that identified the chip, "ID 0x8705, version 0x02 at 0x2E".
std::optional<std::string> IdentifiedText(const std::vector<SuperIoReading>& readings,
                                          const char* key);
// The readings of one question in words, consecutive ones that nothing answered with one key
// joined: "nothing answered the key 0x83 0x83 at 0x2E or 0x4E (reads 0xFF)".
std::vector<std::string> ReadingsText(const std::vector<SuperIoReading>& readings,
                                      const char* key);

// The lines under a place's answers: what answers there, and why the probes answered as they
// did. `answeredOne` are the keys of the place that answered 1.
std::vector<std::string> PciSeenLines(const PciSeen& seen,
                                      const std::vector<const char*>& answeredOne);

}  // namespace tool
