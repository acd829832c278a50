/* QUENTAR: is this chip, chip function or controller mode present on this PC?
 *
 * A host asks VORTIoControl with a query string that holds one of the dispatch keys below
 * (for example "ITE_IT8705F", which holds "ITE_IT87"); the answer is 1 when what the query
 * names is present, else 0. The earliest key that occurs anywhere in the query decides which
 * detector answers. C and C++ callers include this header alike. */
#ifndef QUENTAR_H
#define QUENTAR_H

#include <stdint.h>

#if defined(_WIN32)
#define QUENTAR_CALL __stdcall
#else
#define QUENTAR_CALL
#endif

/* Constant tables: usable at compile time in C++, plain read-only data in C. */
#ifdef __cplusplus
#define QUENTAR_TABLE inline constexpr
#else
#define QUENTAR_TABLE static const
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Arguments 1, 3, 4 and 5 are never read. `query` is a NUL-terminated string, only read.
 * `result` points to a word that is set to 0 on every call. */
int QUENTAR_CALL VORTIoControl(uint32_t unused1, const char* query, uint32_t unused3,
                               uint32_t unused4, uint32_t unused5, uint32_t* result);

#if !defined(_WIN32)
/* How the queries since the last call went, on a hardware-access library that can refuse an
 * access (the Linux hardware library refuses ports that no conversation uses, ports a kernel
 * driver has claimed, and every port when the port device cannot be opened). Returns the
 * number of accesses refused since the last call, or since the library was loaded, and writes
 * why the first of them was refused into `reason` (at most `size` bytes, NUL-terminated), for
 * example "port 0x2E: /dev/port: permission denied". An answer given while accesses were
 * refused has not looked at the hardware: a host shows it as undetermined, not as absent. A
 * backend that never refuses (the simulated PC) always gives 0. A query whose SMBus lock
 * could not be had counts as refused too. When no hardware-access library could be bound at
 * load, nothing is ever asked of the hardware, and every call gives 1 and says so. */
unsigned QuentarTakeRefusals(char* reason, unsigned size);
#endif

#ifdef __cplusplus
}
#endif

/* The 21 dispatch keys in the order the dispatcher tries them (rows 1 to 21). */
QUENTAR_TABLE const char* const quentar_dispatch_keys[] = {
    "ITE_IT87",            "ITE_SCR",            "WINBOND_W83L518D",  "WINBOND_W83627GF",
    "WINBOND_W83791SD",    "PROMISE_",           "ICH6R_",            "SIL3114_R",
    "SIL3114_S",           "Y3_3114_R",          "Y3_3114_S",         "SIS_R",
    "SIS_S",               "VIA_R",              "ULI_AHCI",          "ULI_RAID",
    "M2J-TZ_JMICRON_RAID", "M2J-TZ_JMICRON_IDE", "W6GX_JMICRON_RAID", "W6GX_JMICRON_IDE",
    "W6GX_JMICRON_AHCI",
};
#define QUENTAR_DISPATCH_KEY_COUNT 21

#endif /* QUENTAR_H */
