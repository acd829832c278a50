// Board files for tests, built as JSON values instead of spliced together from text, in the
// format of docs/boards.md. Numbers are written in hexadecimal as the shipped boards write
// them, so that a board printed in a failure message reads like one:
//
//     build::Board(build::Chip("IT8705F").Registers({{0x22, 0x02}}).Ldn(0x02, {{0xF1, 0x0C}}),
//                  build::SmbusHost("A").Device(0x5E, {{0x58, 0x71}}).With({{"outcome", "never"}}),
//                  build::PciFunction("00:1f.2", 0x8086, 0x2652).Class(0x010400))
//         .Fault("reads_zero")
//
// A Board converts to the text that sim::LoadBoard and fixture::Board take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace build {

using Json = nlohmann::json;

inline std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%02llX", static_cast<unsigned long long>(value));
    return text;
}

// A PCI location as lspci writes it: "00:1f.2".
inline std::string At(unsigned bus, unsigned device, unsigned function) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", bus, device, function);
    return text;
}

// Values by number: registers, logical devices' registers, dwords by offset.
using Numbers = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline void Put(Json& map, const Numbers& numbers) {
    if (map.is_null()) map = Json::object();
    for (const auto& [number, value] : numbers) map[Hex(number)] = Hex(value);
}

// A Super I/O chip of `model` at the index port `port`.
struct Chip {
    explicit Chip(const std::string& model, std::uint16_t port = 0x2E)
        : json{{"port", Hex(port)}, {"chip", model}} {}
    Chip& Key(const std::vector<std::uint8_t>& bytes) {
        json["key"] = Json::array();
        for (std::uint8_t byte : bytes) json["key"].push_back(Hex(byte));
        return *this;
    }
    Chip& Registers(const Numbers& registers) {
        Put(json["registers"], registers);
        return *this;
    }
    Chip& Ldn(std::uint8_t ldn, const Numbers& registers) {
        Put(json["ldn"][Hex(ldn)], registers);
        return *this;
    }
    // Further members as the format names them: {{"config_mode", true}}.
    Chip& With(const Json& members) {
        json.update(members);
        return *this;
    }
    Json json;
};

// An SMBus host controller of layout "A" or "B".
struct SmbusHost {
    explicit SmbusHost(const std::string& layout) : json{{"layout", layout}} {}
    // The device at the 8-bit address `address`, with its registers.
    SmbusHost& Device(std::uint8_t address, const Numbers& registers) {
        Put(json["devices"][Hex(address)], registers);
        return *this;
    }
    // How the host behaves, in the members the format names: {{"completes_on_read", 3}},
    // {{"outcome", "never"}}, {{"busy_stuck", true}}.
    SmbusHost& With(const Json& behaviour) {
        json.update(behaviour);
        return *this;
    }
    Json json;
};

// A PCI function at `at` ("bus:device.function") with its identification.
struct PciFunction {
    PciFunction(const std::string& at, std::uint16_t vendor, std::uint16_t device)
        : json{{"at", at}, {"vendor", Hex(vendor)}, {"device", Hex(device)}} {}
    PciFunction& Class(std::uint32_t classCode) {
        json["class"] = Hex(classCode);
        return *this;
    }
    PciFunction& Revision(std::uint8_t revision) {
        json["revision"] = Hex(revision);
        return *this;
    }
    PciFunction& Subsystem(std::uint16_t vendor, std::uint16_t id) {
        json["subsystem_vendor"] = Hex(vendor);
        json["subsystem"] = Hex(id);
        return *this;
    }
    PciFunction& Dwords(const Numbers& dwords) {
        Put(json["dwords"], dwords);
        return *this;
    }
    Json json;
};

// A whole board: what is added to it, in the order added, and its faults.
struct Board {
    Board() = default;
    template <class... Parts>
    explicit Board(const Parts&... parts) {
        (Add(parts), ...);
    }
    Board& Add(const Chip& chip) {
        json["superio"].push_back(chip.json);
        return *this;
    }
    Board& Add(const SmbusHost& host) {
        json["smbus"].push_back(host.json);
        return *this;
    }
    Board& Add(const PciFunction& function) {
        json["pci"].push_back(function.json);
        return *this;
    }
    Board& Fault(const std::string& fault) {
        json["faults"].push_back(fault);
        return *this;
    }
    // Accesses the machine refuses: {{"port", "0x2E"}, {"reason", "..."}}.
    Board& Refuse(const Json& refusal) {
        json["refused"].push_back(refusal);
        return *this;
    }
    operator std::string() const { return json.dump(); }
    Json json = Json::object();
};

}  // namespace build
