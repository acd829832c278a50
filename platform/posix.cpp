// POSIX services of the module, for the Linux build of the library.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

pthread_mutex_t gQueryLock = PTHREAD_MUTEX_INITIALIZER;
constexpr char kLibraryName[] = "libvivuzore.so";

// Replaces the file name at the end of `path` by the hardware-access library's name.
bool BesideFile(const char* file, char (&path)[PATH_MAX]) {
    const char* slash = std::strrchr(file, '/');
    if (!slash) return false;
    const size_t folder = static_cast<size_t>(slash - file) + 1;
    if (folder + sizeof kLibraryName > sizeof path) return false;
    std::memcpy(path, file, folder);
    std::memcpy(path + folder, kLibraryName, sizeof kLibraryName);
    return true;
}

}  // namespace

namespace platform {

LibraryHandle LoadHardwareLibrary() {
    // The folder of this library, then the application's; never the library search path or
    // the current folder.
    char path[PATH_MAX];
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&LoadHardwareLibrary), &self) && self.dli_fname &&
        BesideFile(self.dli_fname, path)) {
        if (void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return library;
    }
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return nullptr;
    exe[length] = '\0';
    if (!BesideFile(exe, path)) return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindEntryPoint(LibraryHandle library, const char* name) { return dlsym(library, name); }

void ReleaseLibrary(LibraryHandle library) { dlclose(library); }

void ShowMessageBox(const char* text, const char* caption, std::uint32_t) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

void SleepMilliseconds(std::uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// A named semaphore with a count of one plays the automatic-reset event: created at one
// (signalled), a wait takes the count, a signal gives it back. Signalling never raises the
// count above one, as setting an event that is already set changes nothing.
EventHandle CreateNamedEvent(const char* name) {
    char semaphoreName[NAME_MAX];
    if (std::snprintf(semaphoreName, sizeof semaphoreName, "/%s", name) >=
        static_cast<int>(sizeof semaphoreName))
        return nullptr;
    sem_t* semaphore = sem_open(semaphoreName, O_CREAT, 0666, 1);
    return semaphore == SEM_FAILED ? nullptr : semaphore;
}

bool WaitForEvent(EventHandle event) {
    while (sem_wait(static_cast<sem_t*>(event)) != 0)
        if (errno != EINTR) return false;
    return true;
}

void SignalEvent(EventHandle event) {
    sem_t* semaphore = static_cast<sem_t*>(event);
    int value = 0;
    if (sem_getvalue(semaphore, &value) == 0 && value > 0) return;
    sem_post(semaphore);
}

void CloseEvent(EventHandle event) { sem_close(static_cast<sem_t*>(event)); }

void LockQueries() { pthread_mutex_lock(&gQueryLock); }
void UnlockQueries() { pthread_mutex_unlock(&gQueryLock); }

}  // namespace platform
