/* QUENTAR: is this chip, chip function or controller mode present on this PC?
 *
 * A host asks VORTIoControl with a query string that holds one of the dispatch keys below
 * (for example "ITE_IT8705F", which holds "ITE_IT87"); the answer is 1 when what the query
 * names is present, else 0. The earliest key that occurs anywhere in the query decides which
 * detector answers. C and C++ callers include this header alike: it compiles as C89 and later
 * and as C++11 and later. */
#ifndef QUENTAR_H
#define QUENTAR_H

#include <stdint.h>

#if defined(_WIN32)
#define QUENTAR_CALL __stdcall
#else
#define QUENTAR_CALL
#endif

/* The constant tables below are plain read-only data, one copy per translation unit, in C and
 * in C++ before C++17. From C++17 on they are one inline constexpr object each, usable in
 * constant expressions (the module's compile-time checks read them). */
#if defined(__cplusplus) && \
    (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L))
#define QUENTAR_TABLE inline constexpr
#else
#define QUENTAR_TABLE static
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
 * driver has claimed, the Super I/O ports while a kernel driver that uses them is bound, SMBus
 * ports in the I/O range of a PCI function that is no SMBus controller, and every port when
 * the port device cannot be opened). Returns the number of accesses refused since the last
 * call, or since the library was loaded, and writes why the first of them was refused into
 * `reason` (at most `size` bytes, NUL-terminated), for example "port 0x2E: /dev/port:
 * permission denied". An answer given while accesses were
 * refused has not looked at the hardware: a host shows it as undetermined, not as absent. A
 * backend that never refuses (the simulated PC) always gives 0. A query counts as refused too
 * when the machine-wide port lock could not be had within its time limit (it touched no
 * port), when it ran past its time limit (it finished its conversation without waiting), and
 * when it read the PCI snapshot that the load could not complete. When no hardware-access
 * library could be bound at load, nothing is ever asked of the hardware, and every call gives
 * 1 and says so. */
unsigned QuentarTakeRefusals(char* reason, unsigned size);

/* What the query running now in another thread waits on, for a host that shows a long wait
 * while it lasts: writes it into `text` (at most `size` bytes, NUL-terminated) and returns 1,
 * for example "waiting for the port lock (/run/quentar/ports.lock)" while another process's
 * query holds the machine's ports, or "SMBus host at 0xE600 busy" while a transaction waits
 * for the host; returns 0 and writes "" when no query runs or the running one waits on
 * nothing. It takes no lock that a query holds, so any thread may call it at any time. A
 * query waits at most its time limit: 30 s, or the number of seconds in the environment
 * variable VIVUZORE_QUERY_TIMEOUT. */
int QuentarWaitingOn(char* text, unsigned size);
#endif

#ifdef __cplusplus
}
#endif

/* The dispatch keys in the order the dispatcher tries them (rows 1, 2, ...). */
QUENTAR_TABLE const char* const quentar_dispatch_keys[] = {
    "ITE_IT87",            "ITE_SCR",            "WINBOND_W83L518D",  "WINBOND_W83627GF",
    "WINBOND_W83791SD",    "PROMISE_",           "ICH6R_",            "SIL3114_R",
    "SIL3114_S",           "Y3_3114_R",          "Y3_3114_S",         "SIS_R",
    "SIS_S",               "VIA_R",              "ULI_AHCI",          "ULI_RAID",
    "M2J-TZ_JMICRON_RAID", "M2J-TZ_JMICRON_IDE", "W6GX_JMICRON_RAID", "W6GX_JMICRON_IDE",
    "W6GX_JMICRON_AHCI",
};
#define QUENTAR_DISPATCH_KEY_COUNT \
    ((int)(sizeof quentar_dispatch_keys / sizeof quentar_dispatch_keys[0]))

/* What a question asks about; a survey groups what it finds by kind. */
enum quentar_kind {
    QUENTAR_SUPER_IO = 1, /* Super I/O chips and their functions */
    QUENTAR_CARD_READER,  /* card readers */
    QUENTAR_STORAGE,      /* storage controllers and their modes */
    QUENTAR_MONITOR       /* the hardware monitor, through one mainboard's procedure */
};

/* A question: a query that can answer 1, with what its 1 says. */
struct quentar_question {
    const char* query;
    enum quentar_kind kind;
    /* What the query names beyond its dispatch key ("model", "function" or "board"), or ""
     * when it is the key itself. */
    const char* names;
    /* QUENTAR_MONITOR: the mainboard whose procedure the query runs. That procedure writes
     * registers that are only safe on that board, so a host asks it only for a board the
     * user named. Otherwise 0. */
    const char* mainboard;
    const char* meaning;
};

/* Every question the module can answer with 1; the detectors' tables are checked against it
 * at compile time, so a model added to a table cannot be missing here. Asked in this order,
 * one after the other, each gets the answer it would get on a freshly powered board. Some
 * conversations leave a chip in configuration mode: the W83627GF questions write 0x87, 0x87,
 * which also wakes an ITE chip keyed alike, and their Winbond exit does not put it back to
 * sleep; an ITE question that finds no ITE chip leaves a W83627GF awake. The card reader,
 * tried at 0x2E before 0x4E, would then read that chip, so it is asked first. The ITE
 * questions come after the W83627GF ones and put an ITE chip that those woke back to sleep.
 * The hardware monitor comes last: two of its procedures write a Super I/O register at 0x2E
 * and leave through one exit form only. */
QUENTAR_TABLE const struct quentar_question quentar_questions[] = {
    {"WINBOND_W83L518D_MS", QUENTAR_CARD_READER, "function", 0,
     "Winbond W83L518D card reader, Memory Stick enabled"},
    {"WINBOND_W83L518D_SD", QUENTAR_CARD_READER, "function", 0,
     "Winbond W83L518D card reader, SD enabled"},
    {"WINBOND_W83627GF", QUENTAR_SUPER_IO, "", 0, "Winbond W83627GF at 0x2E"},
    {"WINBOND_W83627GF_SCR", QUENTAR_SUPER_IO, "function", 0,
     "Winbond W83627GF, smart-card reader active"},
    {"ITE_IT8703F", QUENTAR_SUPER_IO, "model", 0, "ITE IT8703F at 0x2E"},
    {"ITE_IT8705F", QUENTAR_SUPER_IO, "model", 0, "ITE IT8705F at 0x2E"},
    {"ITE_IT8707F", QUENTAR_SUPER_IO, "model", 0, "ITE IT8707F at 0x2E"},
    {"ITE_IT8708F", QUENTAR_SUPER_IO, "model", 0, "ITE IT8708F at 0x2E"},
    {"ITE_SCR", QUENTAR_SUPER_IO, "", 0, "ITE IT87 chip, smart-card reader enabled"},
    {"ICH6R_", QUENTAR_STORAGE, "", 0, "RAID mode at 00:1f.2, the ICH6R's place"},
    {"SIL3114_R", QUENTAR_STORAGE, "", 0, "RAID mode at 00:0a.0, the SiI3114's place"},
    {"SIL3114_S", QUENTAR_STORAGE, "", 0,
     "non-RAID mode (sub-class other) at 00:0a.0, the SiI3114's place"},
    {"Y3_3114_R", QUENTAR_STORAGE, "", 0, "RAID mode at 06:05.0, the SiI3114's place behind a bridge"},
    {"Y3_3114_S", QUENTAR_STORAGE, "", 0,
     "non-RAID mode (sub-class other) at 06:05.0, the SiI3114's place behind a bridge"},
    {"SIS_R", QUENTAR_STORAGE, "", 0, "RAID mode at 00:05.0, the SiS controller's place"},
    {"SIS_S", QUENTAR_STORAGE, "", 0, "IDE mode at 00:05.0, the SiS controller's place"},
    {"VIA_R", QUENTAR_STORAGE, "", 0, "RAID mode at 00:0f.0, the VIA controller's place"},
    {"ULI_AHCI", QUENTAR_STORAGE, "", 0, "Serial ATA mode at 00:1f.1, the ULi controller's place"},
    {"ULI_RAID", QUENTAR_STORAGE, "", 0, "RAID mode at 00:1f.1, the ULi controller's place"},
    {"M2J-TZ_JMICRON_RAID", QUENTAR_STORAGE, "", 0,
     "RAID mode at 03:00.0, the JMicron's place on M2J-TZ boards"},
    {"M2J-TZ_JMICRON_IDE", QUENTAR_STORAGE, "", 0,
     "IDE mode at 03:00.0, the JMicron's place on M2J-TZ boards"},
    {"W6GX_JMICRON_RAID", QUENTAR_STORAGE, "", 0,
     "RAID mode at 03:00.0, the JMicron's place on W6GX boards"},
    {"W6GX_JMICRON_IDE", QUENTAR_STORAGE, "", 0,
     "IDE mode at 03:00.0, the JMicron's place on W6GX boards"},
    {"W6GX_JMICRON_AHCI", QUENTAR_STORAGE, "", 0,
     "Serial ATA mode at 03:00.0, the JMicron's place on W6GX boards"},
    {"PROMISE_ATA100", QUENTAR_STORAGE, "model", 0, "Promise ATA100 controller"},
    {"PROMISE_RAID", QUENTAR_STORAGE, "model", 0,
     "Promise RAID controller with Subsystem ID 0x4D33"},
    {"PROMISE_RAID0", QUENTAR_STORAGE, "model", 0,
     "Promise RAID controller, any Subsystem ID"},
    {"WINBOND_W83791SD_Q7M", QUENTAR_MONITOR, "board", "Q7M",
     "Winbond W83791SD hardware monitor, on a Q7M board"},
    {"WINBOND_W83791SD_Q7M210", QUENTAR_MONITOR, "board", "Q7M210",
     "Winbond W83791SD hardware monitor, on a Q7M210 board"},
    {"WINBOND_W83791SD_Q7M480", QUENTAR_MONITOR, "board", "Q7M480",
     "Winbond W83791SD hardware monitor, on a Q7M480 board"},
    {"WINBOND_W83791SD_N3H570", QUENTAR_MONITOR, "board", "N3H570",
     "Winbond W83791SD hardware monitor, on an N3H570 board"},
    {"WINBOND_W83791SD_T9D740", QUENTAR_MONITOR, "board", "T9D740",
     "Winbond W83791SD hardware monitor, on a T9D740 board"},
    {"WINBOND_W83791SD_R2L650", QUENTAR_MONITOR, "board", "R2L650",
     "Winbond W83791SD hardware monitor, on an R2L650 board"},
    {"WINBOND_W83791SD_R2L650-K", QUENTAR_MONITOR, "board", "R2L650-K",
     "Winbond W83791SD hardware monitor, on an R2L650-K board"},
};

#endif /* QUENTAR_H */
