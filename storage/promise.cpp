// Promise controller scan. Not built yet: answers 0 without touching the hardware.
#include "storage/storage.h"

int ScanPromise(const char*) { return 0; }
