// Winbond W83L518D card reader and W83627GF smart-card reader. Not built yet: both keys
// answer 0 without touching the hardware.
#include "superio/superio.h"

int DetectW83L518D(const char*) { return 0; }
int DetectW83627GF(const char*) { return 0; }
