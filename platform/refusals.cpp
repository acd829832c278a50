/*
 * Keeps two records of refusals: a count with its first reason, held until Take hands them over,
 * and a flag with its own first reason, which BeginQuery resets. Note writes to both. The library
 * is asked only when a query begins, when its state is queried or when the count is taken, and its
 * answer goes through Note too.
 */
#include "platform/refusals.h"

#include <climits>
#include <cstdio>

namespace platform::refusals {

namespace {

constexpr unsigned kReasonSize = 4096 + 128;  // a path, and a few words about it

VOHW_TakeRefusals_t gTakeFromLibrary;
unsigned gHeld;
char gFirstReason[kReasonSize];
bool gQueryMetOne;
char gQueryFirstReason[kReasonSize];

// Moves what the library refused since it was last asked into the held count; true when it
// had refused something.
bool TakeFromLibrary() {
    if (!gTakeFromLibrary) return false;
    char reason[sizeof gFirstReason];
    const unsigned count = gTakeFromLibrary(reason, sizeof reason);
    Note(count, reason);
    return count > 0;
}

}  // namespace

void HearFrom(VOHW_TakeRefusals_t takeFromLibrary) { gTakeFromLibrary = takeFromLibrary; }

void BeginQuery() {
    // Drained before the reset, so that earlier refusals are held but not charged to the new
    // query.
    TakeFromLibrary();
    gQueryMetOne = false;
    gQueryFirstReason[0] = '\0';
}

void Note(unsigned count, const char* reason) {
    if (count == 0) return;
    if (gHeld == 0) std::snprintf(gFirstReason, sizeof gFirstReason, "%s", reason);
    if (!gQueryMetOne) std::snprintf(gQueryFirstReason, sizeof gQueryFirstReason, "%s", reason);
    // On overflow the unsigned sum wraps below gHeld, and the count then stays at UINT_MAX.
    gHeld = gHeld + count < gHeld ? UINT_MAX : gHeld + count;
    gQueryMetOne = true;
}

bool FirstOfQuery(char* reason, unsigned size) {
    const bool met = QueryMetOne();
    if (reason && size > 0) std::snprintf(reason, size, "%s", met ? gQueryFirstReason : "");
    return met;
}

bool QueryMetOne() {
    TakeFromLibrary();
    return gQueryMetOne;
}

unsigned Take(char* reason, unsigned size) {
    TakeFromLibrary();
    if (reason && size > 0) std::snprintf(reason, size, "%s", gFirstReason);
    const unsigned count = gHeld;
    gHeld = 0;
    gFirstReason[0] = '\0';
    return count;
}

}  // namespace platform::refusals
