// POSIX services of the module, for the Linux build of the library.
#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "backends/entry_points.h"
#include "platform/platform.h"
#include "platform/port_lock.h"
#include "platform/refusals.h"
#include "platform/time_limit.h"
#include "platform/waiting.h"

namespace {

pthread_mutex_t gQueryLock = PTHREAD_MUTEX_INITIALIZER;
constexpr char kLibraryName[] = "libvivuzore.so";
platform::LibraryHandle gHardwareLibrary;

// The bound library's optional exports (backends/entry_points.h); null where it has none.
VOHW_BeginQuery_t gBeginQueryInLibrary;
VOHW_DescribeLastAccess_t gDescribeLastAccess;

template <class Pointer>
Pointer Optional(platform::LibraryHandle library, const char* name) {
    return library ? reinterpret_cast<Pointer>(dlsym(library, name)) : nullptr;
}

platform::LibraryHandle Loaded(platform::LibraryHandle library) {
    gHardwareLibrary = library;
    platform::refusals::HearFrom(Optional<VOHW_TakeRefusals_t>(library, kTakeRefusalsName));
    gBeginQueryInLibrary = Optional<VOHW_BeginQuery_t>(library, kBeginQueryName);
    gDescribeLastAccess = Optional<VOHW_DescribeLastAccess_t>(library, kDescribeLastAccessName);
    return library;
}

// The running query: its deadline, and whether it holds the port lock. Written under the
// query lock only.
struct RunningQuery {
    bool running;
    bool holdsPortLock;
    bool limitNoted;
    std::uint64_t limitMs;
    std::uint64_t deadlineNs;  // timelimit::NowNs
};
RunningQuery gQuery;

// What the last access reached, in the words of a wait: "SMBus host at 0xE600"; false, with
// plain words, when the library cannot say.
bool DescribeLastAccess(char (&device)[128]) {
    if (gDescribeLastAccess && gDescribeLastAccess(device, sizeof device) && device[0])
        return true;
    std::snprintf(device, sizeof device, "the hardware");
    return false;
}

// Once a query has run past its time limit it is undetermined: the hardware it waited on is
// named, once.
void NoteTimeLimit(const char* device) {
    if (gQuery.limitNoted) return;
    gQuery.limitNoted = true;
    char limit[32], reason[256];
    platform::timelimit::Words(gQuery.limitMs, limit, sizeof limit);
    std::snprintf(reason, sizeof reason, "%s stayed busy past the query's time limit of %s",
                  device, limit);
    platform::refusals::Note(1, reason);
}

// Where the hardware-access library is looked for, relative to this library's folder, in
// order: the default backend's private folder, which the build names (backends/CMakeLists.txt;
// "" when there is none), where the public libquentar.so.1 finds it; then beside this library,
// where a copy of it in a backend's folder finds that backend's.
constexpr const char* kBesideThisLibrary[] = {QUENTAR_DEFAULT_HARDWARE_LIBRARY, kLibraryName};

// `name`, relative to the folder of `file`, into `path`.
bool BesideFile(const char* file, const char* name, char (&path)[PATH_MAX]) {
    const char* slash = std::strrchr(file, '/');
    if (!slash) return false;
    const size_t folder = static_cast<size_t>(slash - file) + 1;
    const size_t length = std::strlen(name) + 1;
    if (folder + length > sizeof path) return false;
    std::memcpy(path, file, folder);
    std::memcpy(path + folder, name, length);
    return true;
}

}  // namespace

namespace platform {

LibraryHandle LoadHardwareLibrary() {
    // The places relative to this library's folder, then the application's folder; never the
    // library search path or the current folder.
    char path[PATH_MAX];
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&LoadHardwareLibrary), &self) && self.dli_fname) {
        for (const char* name : kBesideThisLibrary) {
            if (!*name || !BesideFile(self.dli_fname, name, path)) continue;
            if (void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return Loaded(library);
        }
    }
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return nullptr;
    exe[length] = '\0';
    if (!BesideFile(exe, kLibraryName, path)) return nullptr;
    return Loaded(dlopen(path, RTLD_NOW | RTLD_LOCAL));
}

void* FindEntryPoint(LibraryHandle library, const char* name) { return dlsym(library, name); }

void ReleaseLibrary(LibraryHandle library) {
    if (library == gHardwareLibrary) Loaded(nullptr);
    dlclose(library);
}

void ShowMessageBox(const char* text, const char* caption, std::uint32_t) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    // A query that has met a refusal is undetermined whatever it reads next, so it no longer
    // waits for hardware it may not reach (an SMBus host that reads all ones looks busy for
    // ever, and its idle wait would sleep 0x7FFF times per transaction).
    if (refusals::QueryMetOne()) return;
    const std::uint64_t now = timelimit::NowNs();
    const std::uint64_t wake = now + milliseconds * timelimit::kNsPerMs;
    if (!gQuery.running) {
        timelimit::SleepUntil(wake);
        return;
    }
    char device[128];
    const bool described = DescribeLastAccess(device);
    if (now >= gQuery.deadlineNs) {
        NoteTimeLimit(device);
        return;
    }
    // Said until the query ends or waits on something else: between two sleeps of one poll
    // the query still waits on the same hardware.
    char waitingOn[160];
    std::snprintf(waitingOn, sizeof waitingOn, "%s busy", described ? device : "hardware");
    waiting::On(waitingOn);
    timelimit::SleepUntil(std::min(wake, gQuery.deadlineNs));
    if (wake > gQuery.deadlineNs) NoteTimeLimit(device);
}

// The port lock, held for the whole query, already keeps every other process's queries off the
// machine's ports, and a library that reaches no shared ports needs no lock between processes:
// either way an event is satisfied as soon as it is asked for.
EventHandle CreateNamedEvent(const char*) {
    static int event;
    return &event;
}
bool WaitForEvent(EventHandle) { return true; }
void SignalEvent(EventHandle) {}
void CloseEvent(EventHandle) {}

unsigned TakeRefusals(char* reason, unsigned size) {
    pthread_mutex_lock(&gQueryLock);
    const unsigned count = refusals::Take(reason, size);
    pthread_mutex_unlock(&gQueryLock);
    return count;
}

int WaitingOn(char* text, unsigned size) { return waiting::Copy(text, size); }

bool BeginQuery(bool conversesOnPorts) {
    pthread_mutex_lock(&gQueryLock);
    refusals::BeginQuery();
    // A query that holds no conversation on ports reaches nothing that another process
    // shares, and nothing it does waits.
    if (!conversesOnPorts) return true;
    gQuery.running = true;
    gQuery.holdsPortLock = false;
    gQuery.limitNoted = false;
    gQuery.limitMs = timelimit::LimitMs();
    gQuery.deadlineNs = timelimit::NowNs() + gQuery.limitMs * timelimit::kNsPerMs;
    if (!gBeginQueryInLibrary || !gBeginQueryInLibrary()) return true;
    // The lock guards the machine's ports, so only a library that reaches them needs it; a
    // lock that cannot be had within the time limit keeps the query off the ports.
    char limit[32], why[PATH_MAX + 128];
    timelimit::Words(gQuery.limitMs, limit, sizeof limit);
    gQuery.holdsPortLock = portlock::Take(gQuery.deadlineNs, limit, why, sizeof why);
    if (!gQuery.holdsPortLock) refusals::Note(1, why);
    return gQuery.holdsPortLock;
}

void EndQuery() {
    if (gQuery.holdsPortLock) portlock::Give();
    if (gQuery.running) waiting::OnNothing();
    gQuery = RunningQuery{};
    pthread_mutex_unlock(&gQueryLock);
}

bool FirstRefusalSoFar(char* reason, unsigned size) {
    return refusals::FirstOfQuery(reason, size);
}

void NoteRefusal(const char* reason) { refusals::Note(1, reason); }

}  // namespace platform
