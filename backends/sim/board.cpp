// Board files: a JSON description of one machine. Each device kind reads its own member
// (superio, smbus, pci); this file reads the rest and the number notation they share.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "backends/sim/model.h"

namespace sim {

namespace board {

void Fail(const std::string& where, const std::string& what) {
    throw BoardError(where + ": " + what);
}

namespace {

bool ParseUnsigned(const std::string& s, std::uint64_t& out) {
    if (s.empty()) return false;
    int base = 10;
    std::size_t i = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        i = 2;
    }
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = unsigned(std::tolower(c) - 'a' + 10);
        else
            return false;
        v = v * unsigned(base) + digit;
        if (v > 0xFFFFFFFFull) return false;
    }
    out = v;
    return true;
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(v));
    return buf;
}

}  // namespace

std::uint32_t Number(const Json& value, const std::string& where, std::uint32_t max) {
    std::uint64_t v = 0;
    if (value.is_number_unsigned()) {
        v = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        Fail(where, "a negative number");
    } else if (value.is_string()) {
        if (!ParseUnsigned(value.get<std::string>(), v))
            Fail(where, "'" + value.get<std::string>() +
                            "' is not a number (write 46 or \"0x2E\")");
    } else {
        Fail(where, "expected a number (46 or \"0x2E\"), found " + value.dump());
    }
    if (v > max) Fail(where, value.dump() + " is more than " + Hex(max));
    return std::uint32_t(v);
}

std::uint32_t KeyNumber(const std::string& key, const std::string& where, std::uint32_t max) {
    std::uint64_t v = 0;
    if (!ParseUnsigned(key, v)) Fail(where, "member name '" + key + "' is not a number");
    if (v > max) Fail(where + "." + key, "more than " + Hex(max));
    return std::uint32_t(v);
}

bool Bool(const Json& value, const std::string& where) {
    if (!value.is_boolean()) Fail(where, "expected true or false, found " + value.dump());
    return value.get<bool>();
}

std::string String(const Json& value, const std::string& where) {
    if (!value.is_string()) Fail(where, "expected a string, found " + value.dump());
    return value.get<std::string>();
}

void Members(const Json& value, const std::string& where,
             std::initializer_list<const char*> allowed) {
    if (!value.is_object()) Fail(where, "expected an object, found " + value.dump());
    for (const auto& item : value.items()) {
        bool known = false;
        for (const char* name : allowed) known = known || item.key() == name;
        if (!known) {
            std::string list;
            for (const char* name : allowed) list += std::string(list.empty() ? "" : ", ") + name;
            Fail(where.empty() ? item.key() : where + "." + item.key(),
                 "unknown member (expected one of: " + list + ")");
        }
    }
}

void RequireArray(const Json& value, const std::string& where) {
    if (!value.is_array()) Fail(where, "expected an array, found " + value.dump());
}

std::map<std::uint8_t, std::uint8_t> RegisterMap(const Json& value, const std::string& where,
                                                 std::uint8_t lo, std::uint8_t hi) {
    if (!value.is_object())
        Fail(where, "expected an object of registers such as {\"0x58\": \"0x71\"}");
    std::map<std::uint8_t, std::uint8_t> regs;
    for (const auto& [key, v] : value.items()) {
        const std::uint32_t reg = KeyNumber(key, where, 0xFF);
        if (reg < lo || reg > hi)
            Fail(where + "." + key, "register outside " + Hex(lo) + "-" + Hex(hi));
        regs[std::uint8_t(reg)] = std::uint8_t(Number(v, where + "." + key, 0xFF));
    }
    return regs;
}

}  // namespace board

std::unique_ptr<Machine> LoadBoard(const std::string& json) {
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const Json::parse_error& e) {
        throw BoardError(std::string("not valid JSON: ") + e.what());
    }
    board::Members(doc, "", {"name", "description", "superio", "smbus", "pci", "faults"});

    auto machine = std::make_unique<Machine>();
    MachineState& s = machine->State();
    s.name = doc.contains("name") ? board::String(doc["name"], "name") : "unnamed board";
    if (doc.contains("description")) board::String(doc["description"], "description");

    if (doc.contains("superio")) {
        const Json& list = doc["superio"];
        board::RequireArray(list, "superio");
        for (std::size_t i = 0; i < list.size(); ++i)
            s.chips.push_back(ParseSuperIoChip(list[i], "superio[" + std::to_string(i) + "]"));
    }
    if (doc.contains("smbus")) {
        const Json& list = doc["smbus"];
        board::RequireArray(list, "smbus");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "smbus[" + std::to_string(i) + "]";
            auto host = ParseSmbusHost(list[i], at);
            if (!host) continue;
            for (const auto& other : s.smbusHosts)
                if (host->Base() < other->Base() + 16 && other->Base() < host->Base() + 16)
                    board::Fail(at + ".base", "overlaps another SMBus host");
            s.smbusHosts.push_back(std::move(host));
        }
    }
    if (doc.contains("pci")) ParsePciFunctions(doc["pci"], "pci", s.pci);
    if (doc.contains("faults")) {
        const Json& list = doc["faults"];
        board::RequireArray(list, "faults");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = "faults[" + std::to_string(i) + "]";
            const std::string fault = board::String(list[i], at);
            if (fault == "reads_zero")
                s.readsZero = true;
            else if (fault == "no_hardware")
                s.noHardware = true;
            else
                board::Fail(at, "unknown fault '" + fault + "' (reads_zero, no_hardware)");
        }
    }
    return machine;
}

std::unique_ptr<Machine> LoadBoardFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BoardError("board file '" + path + "': cannot be opened");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return LoadBoard(text.str());
    } catch (const BoardError& e) {
        throw BoardError("board file '" + path + "': " + e.what());
    }
}

std::unique_ptr<Machine> ReferenceBoard() { return LoadBoard(ReferenceBoardJson()); }

}  // namespace sim
