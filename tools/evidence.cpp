// The evidence beside each answer: storage places and Super I/O identification bytes.
#include "tools/evidence.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/core.h"

namespace tool {

namespace {

// Only the low byte is printed, so a caller may pass a wider value: ClassText hands over 0x010601
// >> 8, which is 0x0106, and gets "0x06".
std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

// `digits` is a minimum width, padded with zeros: 0x010601 with 6 digits gives "0x010601", keeping
// the leading zero of the base class.
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Packs a place into one number to key the gatherer's maps. Each part has its own byte, so two
// places cannot collide: 00:1f.2 becomes 0x001F02.
std::uint32_t PlaceNumber(PciPlace place) {
    return std::uint32_t(place.bus) << 16 | std::uint32_t(place.device) << 8 | place.function;
}

// ---- Class codes, as the PCI Code and ID Assignment specification names them ----

struct BaseClass {
    std::uint8_t code;
    const char* name;
};
// A code that is not in this table is still reported: ClassWordsOf starts from "base class 0xNN"
// and replaces it only on a match.
constexpr BaseClass kBaseClasses[] = {
    {0x00, "unclassified device"},  // built before class codes were defined
    {0x01, "mass storage controller"},
    {0x02, "network controller"},
    {0x03, "display controller"},
    {0x04, "multimedia device"},
    {0x05, "memory controller"},
    {0x06, "bridge"},
    {0x07, "simple communication controller"},
    {0x08, "base system peripheral"},
    {0x09, "input device controller"},
    {0x0A, "docking station"},
    {0x0B, "processor"},
    {0x0C, "serial bus controller"},
    {0x0D, "wireless controller"},
    {0x0E, "intelligent I/O controller"},
    {0x0F, "satellite communication controller"},
    {0x10, "encryption controller"},
    {0x11, "signal processing controller"},
    {0x12, "processing accelerator"},
    {0x13, "non-essential instrumentation"},
    {0x40, "coprocessor"},
    {0xFF, "device of no defined class"},
};

// The sub-classes named here: all of mass storage, and the functions that usually sit beside
// a storage controller on a chipset's bus.
struct SubClass {
    std::uint8_t base, sub;
    const char* name;
};
// Sub-class 0x80 needs no row here, because ClassWordsOf calls it "other" under every base class.
constexpr SubClass kSubClasses[] = {
    {0x00, 0x00, "non-VGA device"},
    {0x00, 0x01, "VGA-compatible device"},
    {0x01, 0x00, "SCSI controller"},
    {0x01, 0x01, "IDE controller"},
    {0x01, 0x02, "floppy disk controller"},
    {0x01, 0x03, "IPI bus controller"},
    {0x01, 0x04, "RAID controller"},
    {0x01, 0x05, "ATA controller"},
    {0x01, 0x06, "Serial ATA controller"},
    {0x01, 0x07, "Serial Attached SCSI controller"},
    {0x01, 0x08, "non-volatile memory controller"},
    {0x01, 0x09, "Universal Flash Storage controller"},
    {0x02, 0x00, "Ethernet controller"},
    {0x03, 0x00, "VGA-compatible controller"},
    {0x04, 0x03, "audio device"},
    {0x06, 0x00, "host bridge"},
    {0x06, 0x01, "ISA bridge"},
    {0x06, 0x04, "PCI-to-PCI bridge"},
    {0x0C, 0x03, "USB controller"},
    {0x0C, 0x05, "SMBus controller"},
};

struct Interface {
    std::uint8_t base, sub, interface;
    const char* name;
};
// IDE (0x01, 0x01) has no rows because its interface byte is a set of flags, not a number to look
// up; IdeInterface spells it out.
constexpr Interface kInterfaces[] = {
    {0x01, 0x05, 0x20, "ADMA, single stepping"},
    {0x01, 0x05, 0x30, "ADMA, continuous operation"},
    {0x01, 0x06, 0x00, "vendor-specific interface"},
    {0x01, 0x06, 0x01, "AHCI 1.0"},
    {0x01, 0x06, 0x02, "Serial Storage Bus"},
    {0x01, 0x07, 0x01, "Serial Storage Bus"},
    {0x01, 0x08, 0x01, "NVMHCI"},
    {0x01, 0x08, 0x02, "NVM Express"},
    {0x01, 0x09, 0x01, "UFSHCI"},
    {0x0C, 0x03, 0x00, "UHCI"},
    {0x0C, 0x03, 0x10, "OHCI"},
    {0x0C, 0x03, 0x20, "EHCI"},
    {0x0C, 0x03, 0x30, "xHCI"},
};

// An IDE controller's programming interface is bits: each channel's mode, whether it can be
// switched, and bus mastering.
std::string IdeInterface(std::uint8_t interface) {
    // For 0x8A, bits 0x01 and 0x04 are clear, so both channels read "compatibility"; 0x0A and 0x80
    // are set, which adds ", switchable, bus master". For 0x85 both channels are "native", with
    // bus master but not switchable.
    std::string text = std::string("primary channel ") +
                       (interface & 0x01 ? "native" : "compatibility") + ", secondary " +
                       (interface & 0x04 ? "native" : "compatibility");
    // 0x0A covers the switchable bit of both channels, 0x02 and 0x08; either one is enough for the
    // word.
    if (interface & 0x0A) text += ", switchable";
    if (interface & 0x80) text += ", bus master";
    return text;
}

// ---- The storage probes: their places and the sub-class bits each tests ----

// Sub-class bits by the mode they stand for; a mode of several bits (Serial ATA, 0x06)
// needs them all.
struct ModeBits {
    std::uint8_t bits;
    const char* mode;
};
// SubclassBitsText compares whole masks, so 0x06 is named "Serial ATA" and not "RAID", although it
// contains 0x04.
constexpr ModeBits kModeBits[] = {
    {0x04, "RAID"}, {0x01, "IDE"}, {0x06, "Serial ATA"}, {0x80, "other"}};

// ---- Super I/O identification ----

constexpr std::uint8_t kRegChipId1 = 0x20, kRegChipId2 = 0x21, kRegChipVersion = 0x22;

// A chip a question's detector knows, by the identification bytes it accepts: register 0x20,
// and a second register masked (none: 0x20 alone tells it).
struct KnownChip {
    // Ties a chip to the ChipFamily rows with the same text; Identified skips chips of other
    // families, even where the identification bytes would match.
    const char* family;
    std::uint8_t id1;
    // A `reg` of 0 means there is no second test. Otherwise the byte read from `reg`, masked with
    // `mask`, must equal `value`, so `value` may hold no bit outside `mask`.
    std::uint8_t reg, mask, value;
    const char* name;
};
// Identified returns the first row that matches, so order matters: with 0x87 in register 0x20 and
// 0xFF in the version register, the IT8703F row wins before register 0x21 is looked at.
constexpr KnownChip kKnownChips[] = {
    {"ITE", 0x87, kRegChipVersion, 0xFF, 0xFF, "ITE IT8703F"},  // told by its version alone
    {"ITE", 0x87, kRegChipId2, 0xFF, 0x05, "ITE IT8705F"},
    {"ITE", 0x87, kRegChipId2, 0xFF, 0x07, "ITE IT8707F"},
    {"ITE", 0x87, kRegChipId2, 0xFF, 0x08, "ITE IT8708F"},
    {"W83627GF", 0x59, 0, 0, 0, "Winbond W83627GF"},
    {"W83L518D", 0x51, kRegChipId2, 0x80, 0x80, "Winbond W83L518D"},
    {"W83L518D", 0x71, kRegChipId2, 0xFF, 0x11, "Winbond W83L518D"},
    {"W83L518D", 0x71, kRegChipId2, 0xFF, 0x12, "Winbond W83L518D"},
};

// The questions of each dispatch key, the family of chips their detector looks for, whose key
// they write, and what a chip that is none of them is not.
struct ChipFamily {
    // Several keys may share one family, as ITE_IT87 and ITE_SCR do; the chips are then listed
    // only once in kKnownChips.
    const char* key;
    const char* family;
    const char* keyedBy;
    const char* notOne;
};
constexpr ChipFamily kChipFamilies[] = {
    {"ITE_IT87", "ITE", "an ITE-keyed", "not an ITE chip (ID 0x87)"},
    {"ITE_SCR", "ITE", "an ITE-keyed", "not an ITE chip (ID 0x87)"},
    {"WINBOND_W83627GF", "W83627GF", "a Winbond-keyed", "not a W83627GF (ID 0x59)"},
    {"WINBOND_W83L518D", "W83L518D", "a Winbond-keyed", "not a W83L518D (ID 0x51 or 0x71)"},
};

// Null for a null key or for one whose question is not about a Super I/O chip.
// EvidenceGatherer::Of relies on that to decide whether a key calls for chip identification at
// all.
const ChipFamily* FamilyOf(const char* key) {
    if (!key) return nullptr;
    for (const ChipFamily& family : kChipFamilies)
        if (std::strcmp(family.key, key) == 0) return &family;
    return nullptr;
}

// Returns the first known chip of the family whose bytes all match, or null. A register that was
// never read matches nothing: an empty `id1` equals no chip's `id1`, and an empty second register
// fails its row and lets the search go on.
const KnownChip* Identified(const SuperIoReading& reading, const ChipFamily& family) {
    const auto id1 = reading.Id(kRegChipId1);
    for (const KnownChip& chip : kKnownChips) {
        if (std::strcmp(chip.family, family.family) != 0 || id1 != chip.id1) continue;
        if (!chip.reg) return &chip;
        const auto second = reading.Id(chip.reg);
        // With 0x51 in register 0x20 and 0x9A in register 0x21, the mask 0x80 leaves 0x80 and the
        // W83L518D row matches; 0x1A would leave 0x00 and fail.
        if (second && (*second & chip.mask) == chip.value) return &chip;
    }
    return nullptr;
}

std::string KeyText(const std::vector<std::uint8_t>& key) {
    std::string text = "the key";
    for (std::uint8_t byte : key) text += " " + Hex2(byte);
    return text;
}

// "ID 0x8705, version 0x02": the identification bytes in the order of their registers.
std::string IdText(const SuperIoReading& reading) {
    // Register 0x20 must have been read, since its value is taken without a check. SuperIoReadings
    // keeps that rule by dropping attempts that lack it; the other two registers are optional.
    std::string text = "ID " + Hex2(*reading.Id(kRegChipId1));
    // The second byte is added without its own "0x", so 0x87 and 0x05 run together as the single
    // ID 0x8705.
    if (const auto id2 = reading.Id(kRegChipId2)) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", *id2);
        text += digits;
    }
    if (const auto version = reading.Id(kRegChipVersion)) text += ", version " + Hex2(*version);
    return text;
}

// `ports` arrives as finished text because ReadingsText may fold several ports into one line. The
// reading must hold register 0x20, as for IdText.
std::string NothingText(const SuperIoReading& reading, const std::string& ports) {
    return "nothing answered " + KeyText(reading.key) + " at " + ports + " (reads " +
           Hex2(*reading.Id(kRegChipId1)) + ")";
}

// "a", or "an" before a vowel: "an IDE controller", "a Virtio RNG".
std::string WithArticle(const std::string& words) {
    // The digit 8 counts as a vowel because it is spoken "eight", as in a device name that starts
    // with 82. The test for empty words matters: strchr also finds the terminating NUL, so an
    // empty string would otherwise get "an".
    const bool vowel = !words.empty() && std::strchr("AEIOUaeiou8", words[0]);
    return (vowel ? "an " : "a ") + words;
}

struct TracedAccess {
    std::string op;
    unsigned port = 0, value = 0;
};

// A port access of a trace line; none for a configuration read, a refused access (its value
// is the library's, not the hardware's) or a line of another shape.
std::optional<TracedAccess> PortAccess(const std::string& line) {
    // Refused lines are dropped before parsing, so that a value the hardware never gave cannot
    // become an identification byte.
    if (line.find("  refused: ") != std::string::npos) return std::nullopt;
    char op[8] = "";
    TracedAccess access;
    char tail = 0;
    // Exactly three conversions are wanted. `tail` takes a character only when something follows
    // the value, which makes the count 4 and rejects the line: "in 0x2F 0x87" passes, the same
    // line with more text does not. "%7s" leaves room in `op` for the NUL.
    if (std::sscanf(line.c_str(), "%7s 0x%x 0x%x%c", op, &access.port, &access.value, &tail) != 3)
        return std::nullopt;
    access.op = op;
    return access;
}

// A configuration read of a trace line; none for a refused one or a line of another shape.
struct TracedPci {
    PciPlace place;
    unsigned reg;
    std::uint32_t value;
};
std::optional<TracedPci> PciAccess(const std::string& line) {
    // A refused read counts as no read, so TracedPciRead goes on to later lines and
    // EvidenceGatherer::Of can fall back to a read of its own.
    if (line.find("  refused: ") != std::string::npos) return std::nullopt;
    unsigned bus, device, function, reg, value;
    char tail = 0;
    // Bus, device and function are hexadecimal, but the register after "r" is decimal. As in
    // PortAccess, a sixth conversion would mean trailing text, and the line is rejected.
    if (std::sscanf(line.c_str(), "pci %2x:%2x.%1x r%u 0x%x%c", &bus, &device, &function, &reg,
                    &value, &tail) != 5)
        return std::nullopt;
    // The casts lose nothing: the field widths in the format limit bus and device to two
    // hexadecimal digits and function to one.
    return TracedPci{{std::uint8_t(bus), std::uint8_t(device), std::uint8_t(function)}, reg, value};
}

}  // namespace

// Gives the notation PciAccess parses, for example 00:1f.2, so a place in the evidence can be
// searched for in a trace.
std::string PlaceText(PciPlace place) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", place.bus, place.device, place.function);
    return text;
}

// Where each storage-mode key's probe reads, and the bits it needs; tests/tool/evidence_test.cpp
// holds this table to the module's probes.
const std::vector<StorageProbe> kStorageProbes = {
    {"ICH6R_", {0x00, 0x1F, 2}, 0x04},
    {"SIL3114_R", {0x00, 0x0A, 0}, 0x04},
    {"SIL3114_S", {0x00, 0x0A, 0}, 0x80},
    {"Y3_3114_R", {0x06, 0x05, 0}, 0x04},
    {"Y3_3114_S", {0x06, 0x05, 0}, 0x80},
    {"SIS_R", {0x00, 0x05, 0}, 0x04},
    {"SIS_S", {0x00, 0x05, 0}, 0x01},
    {"VIA_R", {0x00, 0x0F, 0}, 0x04},
    {"ULI_AHCI", {0x00, 0x1F, 1}, 0x06},
    {"ULI_RAID", {0x00, 0x1F, 1}, 0x04},
    {"M2J-TZ_JMICRON_RAID", {0x03, 0x00, 0}, 0x04},
    {"M2J-TZ_JMICRON_IDE", {0x03, 0x00, 0}, 0x01},
    {"W6GX_JMICRON_RAID", {0x03, 0x00, 0}, 0x04},
    {"W6GX_JMICRON_IDE", {0x03, 0x00, 0}, 0x01},
    {"W6GX_JMICRON_AHCI", {0x03, 0x00, 0}, 0x06},
};

// Keys must match in full. Null means the key has no storage probe, and both callers then leave
// out the storage evidence for it.
const StorageProbe* StorageProbeOf(const char* key) {
    if (!key) return nullptr;
    for (const StorageProbe& probe : kStorageProbes)
        if (std::strcmp(probe.key, key) == 0) return &probe;
    return nullptr;
}

// Splits a 24-bit class code into base, sub-class and interface and looks each up. 0x010601 gives
// "mass storage controller", "Serial ATA controller" and "AHCI 1.0". A sub-class or interface
// without a name stays empty, which ClassText and PciSeenLines test for.
ClassWords ClassWordsOf(std::uint32_t classCode) {
    const std::uint8_t base = std::uint8_t(classCode >> 16), sub = std::uint8_t(classCode >> 8),
                       interface = std::uint8_t(classCode);
    ClassWords words{"base class " + Hex2(base), "", ""};
    for (const BaseClass& entry : kBaseClasses)
        if (entry.code == base) words.base = entry.name;
    for (const SubClass& entry : kSubClasses)
        if (entry.base == base && entry.sub == sub) words.sub = entry.name;
    if (sub == 0x80) words.sub = "other";
    for (const Interface& entry : kInterfaces)
        if (entry.base == base && entry.sub == sub && entry.interface == interface)
            words.interface = entry.name;
    // Set after the table search, since every IDE interface byte has a description, even 0x00.
    if (base == 0x01 && sub == 0x01) words.interface = IdeInterface(interface);
    return words;
}

std::string ClassText(std::uint32_t classCode) {
    const ClassWords words = ClassWordsOf(classCode);
    std::string text = Hex(classCode, 6) + " (" + words.base + ", ";
    // An unnamed sub-class is shown as a number: 0x020300 gives "0x020300 (network controller,
    // sub-class 0x03)".
    text += words.sub.empty() ? "sub-class " + Hex2(classCode >> 8) : words.sub;
    if (!words.interface.empty()) text += ", " + words.interface;
    return text + ")";
}

std::string SubclassBitsText(std::uint8_t bits) {
    const char* mode = "";
    for (const ModeBits& entry : kModeBits)
        if (entry.bits == bits) mode = entry.mode;
    // Clearing the lowest set bit leaves something only when there are several: 0x06 & 0x05 is
    // 0x04, giving "the Serial ATA bits 0x06", while 0x04 & 0x03 is 0, giving "the RAID bit 0x04".
    const bool several = (bits & (bits - 1)) != 0;
    return std::string("the ") + (*mode ? std::string(mode) + " " : "") +
           (several ? "bits " : "bit ") + Hex2(bits);
}

// An empty result means the attempt never read this register, which is different from having read
// 0x00 or 0xFF.
std::optional<std::uint8_t> SuperIoReading::Id(std::uint8_t reg) const {
    for (const auto& [number, value] : ids)
        if (number == reg) return value;
    return std::nullopt;
}

// Only register 0x20 decides. 0xFF and 0x00 both count as silence, and an attempt that did not
// read the register is not called silent.
bool SuperIoReading::NothingAnswered() const {
    const auto id1 = Id(kRegChipId1);
    return id1 && (*id1 == 0xFF || *id1 == 0x00);
}

// The first accepted read of the register wins, and later ones are ignored. `reg` is the number as
// the trace writes it after "r": 0 for the vendor and device, 2 for the class code.
std::optional<std::uint32_t> TracedPciRead(const std::vector<std::string>& trace, PciPlace place,
                                           std::uint8_t reg) {
    for (const std::string& line : trace)
        if (const auto access = PciAccess(line);
            access && access->place == place && access->reg == reg)
            return access->value;
    return std::nullopt;
}

// Index writes accumulate until the data port is reached: the last of them selects the
// register, and any before it are a key, which begins a new identification attempt.
std::vector<SuperIoReading> SuperIoReadings(const std::vector<std::string>& trace) {
    // Each index port has its data port just above it, 0x2E with 0x2F and 0x4E with 0x4F. The
    // pairs keep separate state, so accesses to one may be interleaved with the other.
    constexpr unsigned kIndexPorts[] = {0x2E, 0x4E};
    struct PairState {
        // Bytes written to the index port since the data port was last reached; whether they are a
        // key or a register number is not known until then.
        std::vector<std::uint8_t> pending;
        std::uint8_t selected = 0;
        // The pair's current attempt, as an index into `readings` and not a pointer, because the
        // vector may move its elements as it grows. It is -1 until a key has been seen.
        int reading = -1;
    };
    PairState pairs[std::size(kIndexPorts)];
    std::vector<SuperIoReading> readings;
    for (const std::string& line : trace) {
        const auto access = PortAccess(line);
        if (!access) continue;
        for (std::size_t i = 0; i < std::size(kIndexPorts); ++i) {
            PairState& pair = pairs[i];
            const unsigned index = kIndexPorts[i];
            if (access->op == "out" && access->port == index) {
                pair.pending.push_back(std::uint8_t(access->value));
                continue;
            }
            // A write to the data port settles the pending index bytes just as a read does; only
            // reads go on to record a value.
            if ((access->op != "in" && access->op != "out") || access->port != index + 1) continue;
            // Take writes of 0x87, 0x87 and 0x20 to 0x2E, then a read of 0x2F. 0x20 becomes the
            // selected register, and the two bytes left are a key, which opens a new attempt. A
            // later write of 0x21 followed by a read leaves nothing before it, so it stays in that
            // attempt. With nothing pending, the earlier selection still holds.
            if (!pair.pending.empty()) {
                pair.selected = pair.pending.back();
                pair.pending.pop_back();
                if (!pair.pending.empty()) {
                    readings.push_back({std::uint16_t(index), pair.pending, {}});
                    pair.reading = int(readings.size()) - 1;
                }
                pair.pending.clear();
            }
            // Data reads before the first key belong to no attempt and are passed over, as are
            // registers outside 0x20 to 0x22.
            if (access->op != "in" || pair.reading < 0 || pair.selected < kRegChipId1 ||
                pair.selected > kRegChipVersion)
                continue;
            SuperIoReading& reading = readings[std::size_t(pair.reading)];
            // The first value read from a register is kept, so `ids` holds each register at most
            // once per attempt.
            if (!reading.Id(pair.selected))
                reading.ids.push_back({pair.selected, std::uint8_t(access->value)});
        }
    }
    // An attempt that read no identification (the smart-card register's) says nothing here.
    readings.erase(std::remove_if(readings.begin(), readings.end(),
                                  [](const SuperIoReading& r) { return !r.Id(kRegChipId1); }),
                   readings.end());
    // The attempts stand in the order in which their keys took effect in the trace, and each holds
    // register 0x20. The removal has to wait until here, because the pairs refer to attempts by
    // index while the trace is walked.
    return readings;
}

// Goes from the most exact verdict to the least: a known model, then a chip with the family's
// first byte but no known model, then a chip outside the family. For ITE_IT87, ID 0x8705 is "the
// ITE IT8705F", 0x8712 with version 0x08 is "not a model QUENTAR knows", and 0x5217 is "not an ITE
// chip (ID 0x87)".
std::string ReadingText(const SuperIoReading& reading, const char* key) {
    // Silence is handled first; otherwise 0xFF or 0x00 would be described as the ID of a chip that
    // answered.
    if (reading.NothingAnswered()) return NothingText(reading, Hex2(reading.port));
    const ChipFamily* family = FamilyOf(key);
    std::string text = std::string(family ? family->keyedBy : "a") + " chip answered " +
                       IdText(reading) + " at " + Hex2(reading.port) + ": ";
    if (!family) return text + "a chip of no family this question knows";
    if (const KnownChip* chip = Identified(reading, *family)) return text + "the " + chip->name;
    for (const KnownChip& chip : kKnownChips)
        if (std::strcmp(chip.family, family->family) == 0 && reading.Id(kRegChipId1) == chip.id1)
            return text + "not a model QUENTAR knows";
    return text + family->notOne;
}

std::optional<std::string> IdentifiedText(const std::vector<SuperIoReading>& readings,
                                          const char* key) {
    const ChipFamily* family = FamilyOf(key);
    if (!family) return std::nullopt;
    // Searched from the end, so when several attempts identify a chip of the family, the latest
    // one is reported.
    for (auto reading = readings.rbegin(); reading != readings.rend(); ++reading)
        if (Identified(*reading, *family))
            return IdText(*reading) + " at " + Hex2(reading->port);
    return std::nullopt;
}

std::vector<std::string> ReadingsText(const std::vector<SuperIoReading>& readings,
                                      const char* key) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const SuperIoReading& reading = readings[i];
        if (!reading.NothingAnswered()) {
            lines.push_back(ReadingText(reading, key));
            continue;
        }
        std::vector<std::string> ports{Hex2(reading.port)};
        // Folds a run of silent attempts into one line if they used the same key and read the same
        // value: 0xFF at 0x2E and then at 0x4E becomes one line naming both ports. An attempt that
        // was answered ends the run, so the lines keep the order of the trace.
        while (i + 1 < readings.size() && readings[i + 1].NothingAnswered() &&
               readings[i + 1].key == reading.key &&
               readings[i + 1].Id(kRegChipId1) == reading.Id(kRegChipId1)) {
            // Advancing `i` here uses up the attempt, so the outer loop continues after the run. A
            // port tried twice is named once.
            const std::string port = Hex2(readings[++i].port);
            if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
        }
        lines.push_back(NothingText(reading, Listed(ports)));
    }
    return lines;
}

// Builds the lines from the general to the particular: what sits at the place, whether it is
// storage at all, and why the keys in `answeredOne` got their 1. A class code that was not read,
// or a place where nothing answers, ends it with a single line, since nothing more can be said.
std::vector<std::string> PciSeenLines(const PciSeen& seen,
                                      const std::vector<const char*>& answeredOne) {
    const std::string at = PlaceText(seen.place);
    if (!seen.classRegister)
        return {"at " + at + ": the class code was not read (" + seen.notRead + ")"};
    if (!seen.Present()) return {"nothing answers at " + at + " (reads all ones)"};

    std::string what = "at " + at + ": ";
    if (seen.idRegister) {
        char ids[16];
        // The vendor is in the low half of the register and the device in the high half, so
        // 0x56781234 prints as 1234:5678.
        std::snprintf(ids, sizeof ids, "%04x:%04x", unsigned(*seen.idRegister & 0xFFFF),
                      unsigned(*seen.idRegister >> 16));
        what += ids;
        std::string names = seen.vendorName.value_or("");
        if (seen.deviceName) names += (names.empty() ? "" : " ") + *seen.deviceName;
        if (!names.empty()) what += " (" + names + ")";
    } else {
        what += "vendor and device not read (" + seen.notRead + ")";
    }
    std::vector<std::string> lines{what + ", class " + ClassText(seen.ClassCode())};

    if (!seen.Storage()) {
        // Without a device name the function is described by its base class, for example "a
        // function of base class 0x0C (serial bus controller)".
        const std::string function =
            seen.deviceName ? WithArticle(*seen.deviceName)
                            : "a function of base class " + Hex2(seen.ClassCode() >> 16) + " (" +
                                  ClassWordsOf(seen.ClassCode()).base + ")";
        lines.push_back(function + ", not a storage controller: the probe judges class bits only");
    }

    // The bits each key that answered 1 tests, once each: M2J-TZ_ and W6GX_ keys test alike.
    std::vector<std::uint8_t> bits;
    // Keys without a storage probe add no bits. The order of first appearance is kept, so the text
    // lists bits in the order of the keys.
    for (const char* key : answeredOne)
        if (const StorageProbe* probe = StorageProbeOf(key))
            if (std::find(bits.begin(), bits.end(), probe->subclassBits) == bits.end())
                bits.push_back(probe->subclassBits);
    const std::uint8_t sub = seen.Subclass();
    // The sub-class gets its name only for a storage controller. Elsewhere the same number means
    // something else: 0x06 is Serial ATA only under base class 0x01.
    const std::string subclass =
        "sub-class " + Hex2(sub) +
        (seen.Storage() && !ClassWordsOf(seen.ClassCode()).sub.empty()
             ? " (" + ClassWordsOf(seen.ClassCode()).sub + ")"
             : "");
    std::vector<std::string> carried;
    for (std::uint8_t b : bits) carried.push_back(SubclassBitsText(b));
    std::vector<std::string> keys(answeredOne.begin(), answeredOne.end());
    // Different bits can be satisfied by one sub-class: 0x06 carries both the 0x06 that ULI_AHCI
    // tests and the 0x04 that ULI_RAID tests, so both can answer 1 for one controller.
    if (bits.size() > 1) {
        lines.push_back(Listed(keys, " and ") + " answer 1 alike: the probes test bits of the " +
                        "sub-class, and " + subclass + " carries " + Listed(carried, " and "));
    } else if (bits.size() == 1 && bits[0] != sub) {
        // Reached only when the tested bits differ from the sub-class: ICH6R_ tests 0x04, so
        // sub-class 0x06 gets this explanation, while sub-class 0x04 matches exactly and needs
        // none.
        lines.push_back(Listed(keys, " and ") + (keys.size() > 1 ? " answer" : " answers") +
                        " 1 because " + subclass + " carries " + carried[0] +
                        ": the probe tests that bit, not the sub-class");
    }
    return lines;
}

// ---- Gathering ----

EvidenceGatherer::EvidenceGatherer(const std::vector<std::string>* attachTrace, PciReader read,
                                   PciNamer name)
    : read_(std::move(read)), name_(std::move(name)) {
    // Without an attach trace the map stays empty, and IdsAt reads the vendor and device itself.
    if (!attachTrace) return;
    // Only register 0 is collected. If a place was read more than once, the last value stays,
    // unlike in TracedPciRead, where the first one wins.
    for (const std::string& line : *attachTrace)
        if (const auto access = PciAccess(line); access && access->reg == 0)
            attachIds_[PlaceNumber(access->place)] = access->value;
}

// Finds the vendor and device of a place once and remembers them, preferring the attach trace to a
// new read. A failed read is remembered too, with its reason, so it is not tried again.
const EvidenceGatherer::Ids& EvidenceGatherer::IdsAt(PciPlace place, Evidence& evidence) {
    const std::uint32_t number = PlaceNumber(place);
    if (const auto known = ids_.find(number); known != ids_.end()) return known->second;
    Ids ids;
    if (const auto traced = attachIds_.find(number); traced != attachIds_.end()) {
        ids.value = traced->second;
    } else {
        PciRead read = read_(place, 0);
        ids.value = read.value;
        ids.byTool = true;
        ids.why = read.why;
        // Appended, not assigned, because Of may already have stored the trace of its class code
        // read. Later evidence for the same place comes from the cache and does not repeat these
        // lines.
        evidence.toolTrace.insert(evidence.toolTrace.end(), read.trace.begin(), read.trace.end());
    }
    // Names are looked up only for a value that was read and when a namer was given; the low half
    // is passed as the vendor, the high half as the device.
    if (ids.value && name_)
        ids.names = name_(std::uint16_t(*ids.value), std::uint16_t(*ids.value >> 16));
    return ids_[number] = ids;
}

// A storage key yields what sits at its probe's place, a chip key yields the identification
// attempts in the trace, and other keys yield empty evidence. `trace` may be null.
Evidence EvidenceGatherer::Of(const char* key, const std::vector<std::string>* trace) {
    Evidence evidence;
    if (const StorageProbe* probe = StorageProbeOf(key)) {
        PciSeen seen{probe->place, std::nullopt, false, std::nullopt, false, "", {}, {}};
        // The probe's own read comes first, so the evidence shows the value the answer rested on.
        // Only when the trace has none does the tool read the register itself, and `classByTool`
        // marks that.
        if (trace) seen.classRegister = TracedPciRead(*trace, probe->place, 2);
        if (!seen.classRegister) {
            PciRead read = read_(probe->place, 2);
            seen.classRegister = read.value;
            seen.classByTool = true;
            seen.notRead = read.why;
            evidence.toolTrace = read.trace;
        }
        // The vendor and device are looked up only when something is present, which spares an
        // empty place a second read.
        if (seen.Present()) {
            const Ids& ids = IdsAt(probe->place, evidence);
            seen.idRegister = ids.value;
            seen.idsByTool = ids.byTool;
            // `notRead` serves both registers: PciSeenLines gives it as the reason for the class
            // code when that is missing, and otherwise for the vendor and device.
            if (!ids.value) seen.notRead = ids.why;
            seen.vendorName = ids.names.vendor;
            seen.deviceName = ids.names.device;
        }
        evidence.pci = seen;
    } else if (FamilyOf(key)) {
        // Set even without a trace, so a chip question with no readings can be told from a key
        // that identifies no chip.
        evidence.identifies = true;
        if (trace) evidence.superio = SuperIoReadings(*trace);
    }
    return evidence;
}

}  // namespace tool
