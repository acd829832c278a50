// SMBus hardware-monitor detection.
#pragma once

// The W83791SD hardware monitor on the SMBus of the board that the query names.
int DetectW83791SD(const char* query);
