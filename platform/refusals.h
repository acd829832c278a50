// What kept the queries from the hardware, held for the host until it asks (POSIX build): the
// accesses that the loaded hardware-access library refused, and the refusals of the platform's
// and the module's own (a port lock that could not be had, a time limit run out, a PCI
// snapshot that the attach could not complete). Used under the query lock only.
#pragma once

#include "backends/entry_points.h"

namespace platform::refusals {

// The loaded library's report of what it refused (VOHW_TakeRefusals), or null for a library
// that never refuses.
void HearFrom(VOHW_TakeRefusals_t takeFromLibrary);

// A query begins: what came before it (attach, earlier queries) stays held for the host, but no
// longer counts as this query's.
void BeginQuery();

// `count` refusals of the platform's own, the first of them for `reason`.
void Note(unsigned count, const char* reason);

// True once the running query has met a refusal: its answer is then no answer, whatever it
// reads next.
bool QueryMetOne();

// QueryMetOne, and the reason of the running query's first refusal (at most `size` bytes,
// NUL-terminated; "" when there was none). Before the first query, the attach is the query.
bool FirstOfQuery(char* reason, unsigned size);

// The refusals held since the last call, and why the first was made (at most `size` bytes,
// NUL-terminated).
unsigned Take(char* reason, unsigned size);

}  // namespace platform::refusals
