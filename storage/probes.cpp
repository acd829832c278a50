// Controller-mode probes. Not built yet: every probe answers 0 without touching the hardware.
#include "storage/storage.h"

int ProbeClassBits(std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t) { return 0; }
