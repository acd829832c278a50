// POSIX services of the module, for the Linux build of the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends/entry_points.h"
#include "platform/platform.h"
#include "platform/refusals.h"

namespace {

pthread_mutex_t gQueryLock = PTHREAD_MUTEX_INITIALIZER;
constexpr char kLibraryName[] = "libvivuzore.so";
platform::LibraryHandle gHardwareLibrary;

platform::LibraryHandle Loaded(platform::LibraryHandle library) {
    gHardwareLibrary = library;
    platform::refusals::HearFrom(library ? reinterpret_cast<VOHW_TakeRefusals_t>(
                                               dlsym(library, kTakeRefusalsName))
                                         : nullptr);
    return library;
}

// The lock files live in QUENTAR_LOCK_DIR when it is set, else in /run/lock, the system's
// folder for them, else in /tmp on a system without /run/lock.
const char* LockFolder() {
    if (const char* folder = secure_getenv("QUENTAR_LOCK_DIR"); folder && *folder) return folder;
    static const char* const systemFolder = [] {
        struct stat st;
        return stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/tmp";
    }();
    return systemFolder;
}

struct NamedLock {
    char path[PATH_MAX];
    int fd = -1;
};
NamedLock gLock;  // one event name is in use; another name takes its place

// A lock that cannot be had keeps its query off the bus: the query's 0 is no answer.
void Fail(const char* what, const char* why) {
    char reason[PATH_MAX + 128];
    std::snprintf(reason, sizeof reason, "SMBus lock %s: %s", what, why);
    platform::refusals::Note(1, reason);
}

// A child shares the parent's open lock file, and with it the parent's lock: it opens its own.
void ForgetLockInChild() {
    if (gLock.fd >= 0) close(gLock.fd);
    gLock.fd = -1;
}

// Anyone may make the lock file, since any user's query takes the lock; a symbolic link
// planted at its name is not followed, and anything but a regular file is refused (a FIFO
// would block the open without O_NONBLOCK). Opening an existing file without O_CREAT keeps
// the kernel's protection of files that other users own in sticky folders from refusing it.
int OpenLockFile(const char* path, const char*& why) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path, kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, kFlags | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST) fd = open(path, kFlags);
    }
    if (fd < 0) {
        why = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "is not a regular file";
        return -1;
    }
    return fd;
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
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A named event is a lock file that flock(2) locks: the kernel drops the lock when its holder
// dies, however it dies, so a killed process never leaves the bus taken for good. Signalled is
// unlocked; a wait takes the lock, a signal gives it back, and giving back a lock that is not
// held changes nothing, as setting an event that is already set does. Events are used only
// inside queries, under the query lock.
EventHandle CreateNamedEvent(const char* name) {
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s.lock", LockFolder(), name);
    if (length < 0 || length >= static_cast<int>(sizeof path)) {
        Fail(name, "the lock file's path is too long");
        return nullptr;
    }
    if (gLock.fd >= 0 && std::strcmp(gLock.path, path) == 0) return &gLock;
    const char* why = nullptr;
    const int fd = OpenLockFile(path, why);
    if (fd < 0) {
        Fail(path, why);
        return nullptr;
    }
    if (gLock.fd >= 0) close(gLock.fd);
    gLock.fd = fd;
    std::memcpy(gLock.path, path, static_cast<size_t>(length) + 1);
    static pthread_once_t forkHandler = PTHREAD_ONCE_INIT;
    pthread_once(&forkHandler, [] { pthread_atfork(nullptr, nullptr, ForgetLockInChild); });
    return &gLock;
}

bool WaitForEvent(EventHandle event) {
    NamedLock* lock = static_cast<NamedLock*>(event);
    while (flock(lock->fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            Fail(lock->path, std::strerror(errno));
            return false;
        }
    }
    return true;
}

void SignalEvent(EventHandle event) { flock(static_cast<NamedLock*>(event)->fd, LOCK_UN); }

// The descriptor stays open for the life of the process, so that the next query pays only for
// the lock and the unlock.
void CloseEvent(EventHandle) {}

unsigned TakeRefusals(char* reason, unsigned size) { return refusals::Take(reason, size); }

void LockQueries() {
    pthread_mutex_lock(&gQueryLock);
    refusals::BeginQuery();
}
void UnlockQueries() { pthread_mutex_unlock(&gQueryLock); }

}  // namespace platform
