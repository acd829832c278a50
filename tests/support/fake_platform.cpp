/*
 * Stands in for the platform services with state in memory that a test sets up and then reads
 * back. The module calls the functions in `platform`, each of which logs its call and then acts as
 * the switches set through `fake` tell it. Named events live in two maps, from name to state and
 * from open handle to name, so that several handles can share one event. All of this outlasts a
 * single test, so Reset has to run before the next module attaches.
 */
#include "tests/support/fake_platform.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "backends/entry_points.h"
#include "backends/sim/sim.h"
#include "platform/platform.h"

namespace {

// Not recursive. Record, OpenEvent and EventOf expect the caller to hold it already and must not
// lock it themselves.
std::mutex gMutex;
bool gRefuseLibrary;
std::set<std::string> gOmitted;
bool gFailCreate;
bool gFailWait;
std::vector<fake::Call> gCalls;
std::vector<fake::MessageBoxCall> gBoxes;
std::vector<std::uint32_t> gSleeps;
std::vector<fake::SleepCall> gSleepCalls;
int gOpenEvents;
// Only its address is used, as a library handle that is not null.
int gLibraryToken;

struct NamedEvent {
    int handles;
    bool signalled;
};
// An entry lives exactly as long as some handle in gEventHandles names it, which is why EventOf
// can use at() without a check.
std::map<std::string, NamedEvent> gEvents;
std::map<std::uintptr_t, std::string> gEventHandles;  // open handle -> its event's name
// Reset leaves this counting, so a handle kept from before a Reset cannot match an event opened
// after it.
std::uintptr_t gLastEventHandle;
int gBlockedWaits;

// The trace's size is also the index of the next access: a call made after three accesses is
// stored with 3.
void Record(std::string what) {
    gCalls.push_back({std::move(what), sim::EntryPointMachine().Trace().size()});
}

platform::EventHandle OpenEvent(const std::string& name) {
    // A new event starts signalled; an existing one is opened as it stands.
    NamedEvent& event = gEvents.emplace(name, NamedEvent{0, true}).first->second;
    ++event.handles;
    // Incrementing first makes the first handle 1, so no open event gets the null that stands for
    // a failed create.
    gEventHandles[++gLastEventHandle] = name;
    return reinterpret_cast<platform::EventHandle>(gLastEventHandle);
}

NamedEvent* EventOf(platform::EventHandle handle) {
    const auto open = gEventHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    return open == gEventHandles.end() ? nullptr : &gEvents.at(open->second);
}

}  // namespace

namespace fake {

void Reset() {
    std::lock_guard<std::mutex> lock(gMutex);
    gRefuseLibrary = false;
    gOmitted.clear();
    gFailCreate = gFailWait = false;
    gCalls.clear();
    gBoxes.clear();
    gSleeps.clear();
    gSleepCalls.clear();
    gOpenEvents = 0;
    gEvents.clear();
    gEventHandles.clear();
    gBlockedWaits = 0;
}
void RefuseLibrary() { gRefuseLibrary = true; }
void OmitEntryPoint(const std::string& name) { gOmitted.insert(name); }
void FailEventCreate() { gFailCreate = true; }
void FailEventWait() { gFailWait = true; }

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCalls;
}
// Takes no lock, because Calls() does; holding gMutex here would deadlock.
std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const Call& call : Calls()) names.push_back(call.what);
    return names;
}
std::vector<MessageBoxCall> MessageBoxes() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gBoxes;
}
std::vector<std::uint32_t> Sleeps() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSleeps;
}
std::vector<SleepCall> SleepCalls() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gSleepCalls;
}
int OpenEvents() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gOpenEvents;
}
// Leaves gOpenEvents alone, so that OpenEvents() counts the module's handles only.
void HoldEvent(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    OpenEvent(name);
}
bool EventSignalled(const std::string& name) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto event = gEvents.find(name);
    return event != gEvents.end() && event->second.signalled;
}
int BlockedWaits() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gBlockedWaits;
}

}  // namespace fake

namespace platform {

LibraryHandle LoadHardwareLibrary() {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("LoadHardwareLibrary");
    return gRefuseLibrary ? nullptr : &gLibraryToken;
}

void* FindEntryPoint(LibraryHandle, const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string entry = name;
    // Logged before the omission check, so a lookup that fails shows up in the log too.
    Record("FindEntryPoint " + entry);
    if (gOmitted.count(entry)) return nullptr;
    return EntryPointByName<LinkedBackend>(name);
}

void ReleaseLibrary(LibraryHandle) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("ReleaseLibrary");
}

void ShowMessageBox(const char* text, const char* caption, std::uint32_t style) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("ShowMessageBox");
    gBoxes.push_back({text, caption, style});
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSleeps.push_back(milliseconds);
    gSleepCalls.push_back({milliseconds, sim::EntryPointMachine().Trace().size()});
}

EventHandle CreateNamedEvent(const char* name) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record(std::string("CreateNamedEvent ") + name);
    if (gFailCreate) return nullptr;
    ++gOpenEvents;
    return OpenEvent(name);
}

bool WaitForEvent(EventHandle handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("WaitForEvent");
    NamedEvent* event = EventOf(handle);
    // A forced failure or an unknown handle returns before the state is looked at: the event stays
    // as it was and no blocked wait is counted.
    if (gFailWait || !event) return false;
    if (!event->signalled) {
        ++gBlockedWaits;
        return false;
    }
    event->signalled = false;  // automatic reset: the waiter now holds it
    return true;
}

void SignalEvent(EventHandle handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("SignalEvent");
    // Signals do not add up: two in a row still let only one wait through.
    if (NamedEvent* event = EventOf(handle)) event->signalled = true;
}

void CloseEvent(EventHandle handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    Record("CloseEvent");
    --gOpenEvents;
    const auto open = gEventHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (open == gEventHandles.end()) return;
    // With a HoldEvent handle beside the module's, the count goes from 2 to 1 here and the event
    // keeps its state; without one it reaches 0 and the name is forgotten.
    if (--gEvents.at(open->second).handles == 0) gEvents.erase(open->second);
    gEventHandles.erase(open);
}

}  // namespace platform
