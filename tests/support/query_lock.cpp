// The queries of both test platforms: a real process-wide lock, which the thread tests rely on,
// and no refusals, which only the POSIX platform hears of.
#include <mutex>

#include "platform/platform.h"

namespace platform {

namespace {
std::mutex gQueryMutex;
}  // namespace

bool BeginQuery(bool) {
    gQueryMutex.lock();
    return true;
}
void EndQuery() { gQueryMutex.unlock(); }

bool FirstRefusalSoFar(char* reason, unsigned size) {
    if (reason && size > 0) reason[0] = '\0';
    return false;
}
void NoteRefusal(const char*) {}

}  // namespace platform
