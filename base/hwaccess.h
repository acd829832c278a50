// The hardware-access library's five entry points as the module holds them: bound at attach,
// called by every conversation.
#pragma once

#include <cstdint>
#include <type_traits>

#include "backends/entry_points.h"

#if defined(_WIN32) && defined(__i386__)
// Who pops an i686 library's arguments is the library's business: its exports may be __stdcall
// (the callee pops) or __cdecl (the caller pops), and a library we cannot see does not say
// which. The stack pointer is therefore kept in EDI, which both conventions preserve, and put
// back after the call, so that the stack is where it was either way. The arguments are pushed
// last first, as both conventions pass them.
template <class Pointer, int N>
inline HwDword CallKeepingStack(Pointer entry, const HwDword (&args)[N]) {
    static_assert(N >= 1 && N <= 4, "the entry points take one to four arguments");
    HwDword result;
    __asm__ volatile(
        "movl %%esp, %%edi\n\t"
        ".if %c[count] > 3\n\tpushl 12(%[args])\n\t.endif\n\t"
        ".if %c[count] > 2\n\tpushl 8(%[args])\n\t.endif\n\t"
        ".if %c[count] > 1\n\tpushl 4(%[args])\n\t.endif\n\t"
        "pushl (%[args])\n\t"
        "call *%[entry]\n\t"
        "movl %%edi, %%esp"
        : "=a"(result)
        : [entry] "r"(entry), [args] "r"(args), [count] "i"(N)
        : "ecx", "edx", "edi", "memory", "cc");
    return result;
}
#endif

// One bound entry point, called like the function it holds. On i686 Windows the call keeps
// the stack pointer whatever the library's convention; everywhere else there is only one
// convention, and the call is a plain call.
template <class Pointer>
struct EntryPoint {
    Pointer address;

    template <class... Args>
    HwDword operator()(Args... args) const {
        static_assert(std::is_invocable_r_v<HwDword, Pointer, Args...>,
                      "the entry point's own arguments");
#if defined(_WIN32) && defined(__i386__)
        const HwDword values[] = {HwDword(args)...};
        return CallKeepingStack(address, values);
#else
        return address(args...);
#endif
    }
};

// The bound entry points, named after them. All five are non-null from a successful attach
// until detach; queries arrive only in that period. Owned by the frame.
struct HwAccessTable {
    EntryPoint<VOHW_InPort_t> VOHW_InPort;
    EntryPoint<VOHW_InPortw_t> VOHW_InPortw;
    EntryPoint<VOHW_OutPort_t> VOHW_OutPort;
    EntryPoint<VOHW_OutPortd_t> VOHW_OutPortd;
    EntryPoint<VOHW_PciCfg_Read_t> VOHW_PciCfg_Read;
};

extern HwAccessTable HwAccess;

// Binds every entry point of `table` to what `find(name)` gives for its name, in the order
// of the one list; all are looked up before any is judged. True when every one was found.
template <class Find>
bool BindEntryPoints(HwAccessTable& table, Find&& find) {
    bool complete = true;
    ForEachEntryPoint(table, [&](const char* name, auto& slot) {
        slot.address = reinterpret_cast<decltype(slot.address)>(find(name));
        complete = complete && slot.address != nullptr;
    });
    return complete;
}

// The table bound straight to a backend type (backends/entry_points.h), as a program that
// links its backend binds it without a loader.
template <class Backend>
HwAccessTable BoundTo() {
    HwAccessTable table{};
    BindEntryPoints(table, EntryPointByName<Backend>);
    return table;
}

// Byte-wide port helpers for the conversations: the low 8 bits are all that count.
inline std::uint8_t InPortByte(std::uint16_t port) {
    return static_cast<std::uint8_t>(HwAccess.VOHW_InPort(port));
}
inline void OutPortByte(std::uint16_t port, std::uint8_t value) {
    HwAccess.VOHW_OutPort(port, value);
}
