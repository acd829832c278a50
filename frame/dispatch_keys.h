// The 21 dispatch keys in the order the dispatcher tries them. Hosts and tools share this list;
// the dispatch table checks at compile time that its keys are these, in this order.
#pragma once

inline constexpr const char* kDispatchKeys[] = {
    "ITE_IT87",           "ITE_SCR",           "WINBOND_W83L518D",   "WINBOND_W83627GF",
    "WINBOND_W83791SD",   "PROMISE_",          "ICH6R_",             "SIL3114_R",
    "SIL3114_S",          "Y3_3114_R",         "Y3_3114_S",          "SIS_R",
    "SIS_S",              "VIA_R",             "ULI_AHCI",           "ULI_RAID",
    "M2J-TZ_JMICRON_RAID", "M2J-TZ_JMICRON_IDE", "W6GX_JMICRON_RAID", "W6GX_JMICRON_IDE",
    "W6GX_JMICRON_AHCI",
};
inline constexpr int kDispatchKeyCount = sizeof kDispatchKeys / sizeof kDispatchKeys[0];
