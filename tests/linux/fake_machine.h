// A machine made of files in a temporary folder, for the Linux hardware library: a sysfs tree
// of PCI functions, platform drivers and modules, a regular file standing for the port device
// (the byte at offset P is port P) and an I/O port listing. The library is pointed at it
// through linuxhw::Settings or the environment; nothing reaches a real port.
#pragma once

#include <stdlib.h>
#include <unistd.h>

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
        folder_.Write("sys/bus/platform/drivers/.keep", "");
        folder_.Write("sys/module/.keep", "");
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
        std::snprintf(id, sizeof id, "0x%06x\n", unsigned(f.classRevision >> 8));
        folder_.Write(entry + "class", id);
    }
    // A platform driver of that name bound to a device, as sysfs shows it: a link in the
    // driver's folder (beside its files and the link to its module), or with `bound` false
    // the driver's folder alone.
    void PlatformDriver(const std::string& name, bool bound = true) {
        const std::string folder = "sys/bus/platform/drivers/" + name + "/";
        folder_.Write(folder + "uevent", "");
        Link("../../../../module/" + name, folder + "module");
        if (bound) Link("../../../../devices/platform/" + name + ".656", folder + name + ".656");
    }
    // A loaded module, as sysfs shows it.
    void Module(const std::string& name) { folder_.Write("sys/module/" + name + "/refcnt", "0\n"); }
    void Link(const std::string& target, const std::string& name) const {
        std::remove((folder_ / name).c_str());
        if (symlink(target.c_str(), (folder_ / name).c_str()) != 0) std::perror("symlink");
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

    // The variables that point a library loaded after this at the fake places, the port lock
    // into the folder, with nothing forced and no time limit but the default.
    std::vector<std::string> Environment() const {
        return {"VIVUZORE_SYSFS=" + Sysfs(),         "VIVUZORE_PORT_DEVICE=" + PortFile(),
                "VIVUZORE_IOPORTS=" + Ioports(),     "VIVUZORE_TRACE=" + Trace(),
                "QUENTAR_LOCK_DIR=" + folder_.Path(), "VIVUZORE_FORCE=",
                "VIVUZORE_QUERY_TIMEOUT=",            "VIVUZORE_TRACE_PID="};
    }
    // Sets them in this process ("NAME=" removes NAME).
    void SetEnvironment() const {
        for (const std::string& setting : Environment()) {
            const std::size_t equals = setting.find('=');
            const std::string name = setting.substr(0, equals), value = setting.substr(equals + 1);
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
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
