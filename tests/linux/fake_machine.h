// A machine made of files in a temporary folder, for the Linux hardware library: a sysfs tree
// of PCI functions, a regular file standing for the port device (the byte at offset P is port
// P) and an I/O port listing. The library is pointed at it through linuxhw::Settings or the
// environment; nothing reaches a real port.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fixture {

struct PciFunction {
    const char* at;  // "bb:dd.f"
    std::uint16_t vendor, device;
    std::uint32_t classRevision;                 // dword 2: class code << 8 | revision
    std::map<unsigned, std::uint32_t> dwords{};  // further dwords by byte offset
};

// Every byte of the port file starts as a value of its own, so that a read shows where it
// came from and a stray write shows as a changed byte.
inline std::uint8_t InitialPortByte(unsigned port) { return std::uint8_t(port * 7 + 3); }

class FakeMachine {
public:
    explicit FakeMachine(const std::vector<PciFunction>& functions = {},
                         const std::string& ioports = "0000-0cf7 : PCI Bus 0000:00\n"
                                                      "0cf8-0cff : PCI conf1\n"
                                                      "0d00-ffff : PCI Bus 0000:00\n") {
        folder_.Write("sys/bus/pci/devices/.keep", "");
        for (const PciFunction& f : functions) Add(f);
        std::string ports(0x10000, '\0');
        for (unsigned p = 0; p < ports.size(); ++p) ports[p] = char(InitialPortByte(p));
        folder_.Write("port", ports);
        SetIoports(ioports);
    }

    void Add(const PciFunction& f) {
        std::string config(256, '\0');
        std::map<unsigned, std::uint32_t> dwords = f.dwords;
        dwords[0] = f.vendor | std::uint32_t(f.device) << 16;
        dwords[8] = f.classRevision;
        for (const auto& [offset, value] : dwords)
            for (int i = 0; i < 4; ++i) config[offset + i] = char(value >> 8 * i);
        const std::string entry = std::string("sys/bus/pci/devices/0000:") + f.at + "/";
        folder_.Write(entry + "config", config);
        char id[16];
        std::snprintf(id, sizeof id, "0x%04x\n", f.vendor);
        folder_.Write(entry + "vendor", id);
        std::snprintf(id, sizeof id, "0x%04x\n", f.device);
        folder_.Write(entry + "device", id);
    }
    void SetIoports(const std::string& text) { folder_.Write("ioports", text); }
    // What a port reads before anything is written to it.
    void SetPort(unsigned port, std::uint8_t value) {
        initial_[port] = value;
        std::fstream file(PortFile(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(port);
        file.put(char(value));
    }

    std::string Sysfs() const { return folder_ / "sys"; }
    std::string PortFile() const { return folder_ / "port"; }
    std::string Ioports() const { return folder_ / "ioports"; }
    std::string Trace() const { return folder_ / "trace"; }
    const TempFolder& Folder() const { return folder_; }

    std::vector<std::uint8_t> PortBytes() const {
        std::ifstream in(PortFile(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The ports whose byte differs from its initial value.
    std::vector<unsigned> ChangedPorts() const {
        std::vector<unsigned> changed;
        const std::vector<std::uint8_t> bytes = PortBytes();
        for (unsigned p = 0; p < bytes.size(); ++p)
            if (bytes[p] != Initial(p)) changed.push_back(p);
        return changed;
    }
    std::vector<std::string> TraceLines() const {
        std::vector<std::string> lines;
        std::ifstream in(Trace());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Points a library loaded after this at the fake places, the SMBus lock into the folder.
    void SetEnvironment() const {
        setenv("VIVUZORE_SYSFS", Sysfs().c_str(), 1);
        setenv("VIVUZORE_PORT_DEVICE", PortFile().c_str(), 1);
        setenv("VIVUZORE_IOPORTS", Ioports().c_str(), 1);
        setenv("VIVUZORE_TRACE", Trace().c_str(), 1);
        setenv("QUENTAR_LOCK_DIR", folder_.Path().c_str(), 1);
        unsetenv("VIVUZORE_FORCE");
    }

private:
    std::uint8_t Initial(unsigned port) const {
        const auto it = initial_.find(port);
        return it == initial_.end() ? InitialPortByte(port) : it->second;
    }

    TempFolder folder_;
    std::map<unsigned, std::uint8_t> initial_;
};

}  // namespace fixture
