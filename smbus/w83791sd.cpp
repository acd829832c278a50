// The board-specific hardware-monitor detector. Not built yet: answers 0 without touching
// the hardware.
#include "smbus/smbus.h"

int DetectW83791SD(const char*) { return 0; }
