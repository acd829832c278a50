// The five entry points of a hardware-access library (VIVUZORE.DLL, libvivuzore.so): the ABI
// that every backend in this folder exports and that the module binds at attach.
//
// Undecorated __stdcall exports on Win32, every argument and every result a 32-bit DWORD.
// Only the low 8 bits of a byte argument or byte result carry meaning, and bus, device and
// function are 8-bit values; register numbers count dwords. Each call completes its one
// access before it returns, so index/data pairs, SMBus transactions and configuration
// address/data pairs are built on call order.
#pragma once

#include <cstdint>
#include <cstring>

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
}

// What a read returns when nothing answers: the bus floats high, and a PCI configuration read
// of an absent function ends in a master abort, all ones at every width.
template <typename T>
inline constexpr T kAllOnes = T(~T(0));

// The names in the order the module looks them up.
inline constexpr const char* kEntryPointNames[] = {
    "VOHW_InPort", "VOHW_InPortw", "VOHW_OutPort", "VOHW_OutPortd", "VOHW_PciCfg_Read",
};
inline constexpr int kEntryPointCount = sizeof kEntryPointNames / sizeof kEntryPointNames[0];
inline constexpr char kTakeRefusalsName[] = "VOHW_TakeRefusals";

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

// What a loader's lookup of `name` in `Backend` finds: its function, or null.
template <class Backend>
void* EntryPointByName(const char* name) {
    void* const addresses[kEntryPointCount] = {
        reinterpret_cast<void*>(Backend::VOHW_InPort),
        reinterpret_cast<void*>(Backend::VOHW_InPortw),
        reinterpret_cast<void*>(Backend::VOHW_OutPort),
        reinterpret_cast<void*>(Backend::VOHW_OutPortd),
        reinterpret_cast<void*>(Backend::VOHW_PciCfg_Read),
    };
    for (int i = 0; i < kEntryPointCount; ++i)
        if (std::strcmp(kEntryPointNames[i], name) == 0) return addresses[i];
    return nullptr;
}
