// The five entry points of a hardware-access library (VIVUZORE.DLL, libvivuzore.so): the ABI
// that every backend in this folder exports and that the module binds at attach.
//
// Undecorated __stdcall exports on Win32, every argument and every result a 32-bit DWORD.
// Only the low 8 bits of a byte argument or byte result carry meaning, and bus, device and
// function are 8-bit values; register numbers count dwords. Each call completes its one
// access before it returns, so index/data pairs, SMBus transactions and configuration
// address/data pairs are built on call order.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(_WIN32) && defined(HWACCESS_EXPORT_CDECL)
// A backend built to export the same entry points __cdecl, as another build of the library
// might; the module calls either (base/hwaccess.h).
#define HWACCESS_CALL __cdecl
#elif defined(_WIN32)
#define HWACCESS_CALL __stdcall
#else
#define HWACCESS_CALL
#endif

using HwDword = std::uint32_t;  // DWORD: 32 bits on every target

extern "C" {
typedef HwDword(HWACCESS_CALL* VOHW_InPort_t)(HwDword port);
typedef HwDword(HWACCESS_CALL* VOHW_InPortw_t)(HwDword port);
typedef HwDword(HWACCESS_CALL* VOHW_OutPort_t)(HwDword port, HwDword byte);
typedef HwDword(HWACCESS_CALL* VOHW_OutPortd_t)(HwDword port, HwDword value);
typedef HwDword(HWACCESS_CALL* VOHW_PciCfg_Read_t)(HwDword bus, HwDword device,
                                                   HwDword function, HwDword reg);

// Defined by the backend that a program links or loads; one backend per program.
HwDword HWACCESS_CALL VOHW_InPort(HwDword port);
HwDword HWACCESS_CALL VOHW_InPortw(HwDword port);
HwDword HWACCESS_CALL VOHW_OutPort(HwDword port, HwDword byte);
HwDword HWACCESS_CALL VOHW_OutPortd(HwDword port, HwDword value);
HwDword HWACCESS_CALL VOHW_PciCfg_Read(HwDword bus, HwDword device, HwDword function,
                                       HwDword reg);

// Optional, beside the five: a library that can refuse an access (the Linux hardware library)
// gives the number of accesses it refused since the last call, and writes why the first of
// them was refused into `reason` (at most `size` bytes, NUL-terminated). The module never
// binds it; the Linux build of the module hands it on to its host.
typedef HwDword(HWACCESS_CALL* VOHW_TakeRefusals_t)(char* reason, HwDword size);
HwDword HWACCESS_CALL VOHW_TakeRefusals(char* reason, HwDword size);

// Optional, for a library whose accesses can reach the machine's own ports (the Linux hardware
// library), looked up like VOHW_TakeRefusals by the Linux build of the module:
// - VOHW_BeginQuery is called where each query begins, before its first access (the library
//   reads again what the kernel holds of the ports). It answers 1 when the library's port
//   accesses reach the machine's I/O ports, which other processes reach too, so that the
//   query's whole conversation must hold the machine-wide port lock; 0 when they reach
//   nothing that another process shares. A library without it reaches nothing shared (the
//   simulated PC plays a machine of its process's own).
// - VOHW_DescribeLastAccess writes what the port of the last access belongs to ("SMBus host
//   at 0xE600") into `text` (at most `size` bytes, NUL-terminated), for the words of a wait
//   that runs long; 0 when it cannot say.
typedef HwDword(HWACCESS_CALL* VOHW_BeginQuery_t)();
typedef HwDword(HWACCESS_CALL* VOHW_DescribeLastAccess_t)(char* text, HwDword size);
HwDword HWACCESS_CALL VOHW_BeginQuery();
HwDword HWACCESS_CALL VOHW_DescribeLastAccess(char* text, HwDword size);
}

// What a read returns when nothing answers: the bus floats high, and a PCI configuration read
// of an absent function ends in a master abort, all ones at every width.
template <typename T>
inline constexpr T kAllOnes = T(~T(0));

// The one list of the entry points, in the order the module looks them up: `visit(name,
// field)` for the member of that name of `table`, any type that names the five entry points
// as its members (the module's bound table, a backend type below).
template <class Table, class Visit>
constexpr void ForEachEntryPoint(Table& table, Visit&& visit) {
    visit("VOHW_InPort", table.VOHW_InPort);
    visit("VOHW_InPortw", table.VOHW_InPortw);
    visit("VOHW_OutPort", table.VOHW_OutPort);
    visit("VOHW_OutPortd", table.VOHW_OutPortd);
    visit("VOHW_PciCfg_Read", table.VOHW_PciCfg_Read);
}
inline constexpr char kTakeRefusalsName[] = "VOHW_TakeRefusals";
inline constexpr char kBeginQueryName[] = "VOHW_BeginQuery";
inline constexpr char kDescribeLastAccessName[] = "VOHW_DescribeLastAccess";

// A backend as a type, for a program that links it instead of loading it (unit tests,
// benchmarks): five static functions, or pointers to them, named after the entry points.
// LinkedBackend is the one linked into the program.
struct LinkedBackend {
    static constexpr VOHW_InPort_t VOHW_InPort = ::VOHW_InPort;
    static constexpr VOHW_InPortw_t VOHW_InPortw = ::VOHW_InPortw;
    static constexpr VOHW_OutPort_t VOHW_OutPort = ::VOHW_OutPort;
    static constexpr VOHW_OutPortd_t VOHW_OutPortd = ::VOHW_OutPortd;
    static constexpr VOHW_PciCfg_Read_t VOHW_PciCfg_Read = ::VOHW_PciCfg_Read;
};

// The names alone, in lookup order, for a host that checks a library before loading it.
constexpr auto EntryPointNames() {
    constexpr int count = [] {
        int n = 0;
        LinkedBackend backend{};
        ForEachEntryPoint(backend, [&n](const char*, const auto&) { ++n; });
        return n;
    }();
    std::array<const char*, count> names{};
    int i = 0;
    LinkedBackend backend{};
    ForEachEntryPoint(backend, [&](const char* name, const auto&) { names[i++] = name; });
    return names;
}
inline constexpr auto kEntryPointNames = EntryPointNames();
inline constexpr int kEntryPointCount = int(kEntryPointNames.size());

// What a loader's lookup of `name` in `Backend` finds: its function, or null.
template <class Backend>
void* EntryPointByName(const char* name) {
    void* found = nullptr;
    Backend backend{};
    ForEachEntryPoint(backend, [&](const char* entry, const auto& field) {
        const std::decay_t<decltype(field)> address = field;  // a function, or a pointer to one
        if (std::strcmp(entry, name) == 0) found = reinterpret_cast<void*>(address);
    });
    return found;
}
