// Leaving the Super I/O chips at 0x2E as a survey found them. The key 0x87 0x87 wakes every
// chip keyed alike: ITE chips, which leave configuration mode when bit 1 of register 0x02 is
// written, and Winbond, Nuvoton and Fintek chips, which leave it on 0xAA at the index port.
// Each question sends the exit of its own family only: the ITE questions none when register
// 0x20 does not read 0x87, the W83627GF question 0xAA whatever answered. So a run of them can
// end with a chip still in configuration mode, and the tool then asks one question more whose
// conversation ends with that chip's exit. Its answer is not shown.
#pragma once

#include <vector>

#include "tools/report.h"

namespace tool {

// What to ask after `asked` (the run's questions in order, each with the trace of its
// accesses): what the traces show at 0x2E tells which chip answered the key and whether the
// last conversation that sent the key also sent that chip's exit. Without traces (a library
// that keeps none) two questions that put back whichever chip it is: an ITE question, which
// sends the ITE exit when an ITE chip answers, then the card reader's, whose key 0x83 0x83
// wakes none of these chips and whose 0xAA puts back any other that is awake.
std::vector<Closing> ClosingQuestions(const std::vector<Answer>& asked);

}  // namespace tool
