// What an interruption does, the same on every platform: held while a query runs, told on a
// repeat that the board is being restored, and acted on once the query is over.
#include "tools/interrupts.h"

#include <mutex>

#include "tools/host.h"

namespace interrupts {

namespace {

std::mutex gMutex;
bool gListening = false;
bool gInQuery = false;
std::string gQuery;                      // the query under way
std::optional<std::string> gInterrupted;  // the first interruption's name

}  // namespace

void Defer() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gListening) return;
    gListening = true;
    Listen();
}

void QueryBegins(const std::string& query) {
    std::lock_guard<std::mutex> lock(gMutex);
    gInQuery = true;
    gQuery = query;
}

void QueryEnds() {
    std::lock_guard<std::mutex> lock(gMutex);
    gInQuery = false;
}

std::optional<std::string> Interruption() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInterrupted;
}

Heard Hear(const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gInterrupted) {
        gInterrupted = name;
        return Heard::Held;
    }
    if (!gInQuery) return Heard::StopNow;
    host::Err(std::string("quentar: ") + name +
              " again: the board is being restored; waiting for " + gQuery +
              " to finish its conversation, which gives back what it wrote\n");
    return Heard::StillRestoring;
}

}  // namespace interrupts
