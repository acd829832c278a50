// Super I/O detectors: ITE IT87 family and its smart-card reader, Winbond card reader and
// W83627GF.
#pragma once

int DetectIteIt87(const char* query);
int DetectIteScr();
int DetectW83L518D(const char* query);
int DetectW83627GF(const char* query);
