#include "platform/port_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/time_limit.h"
#include "platform/waiting.h"

namespace platform::portlock {

namespace {

constexpr char kSystemFolder[] = "/run/quentar";
constexpr char kFileName[] = "ports.lock";
constexpr std::uint64_t kLongestPauseMs = 10;  // between two tries while another holds it

struct LockFile {
    char path[PATH_MAX];
    int fd = -1;
};
LockFile gLock;  // opened once, kept for the life of the process

// A child shares the parent's open lock file, and with it the parent's lock: it opens its own.
void ForgetLockInChild() {
    if (gLock.fd >= 0) close(gLock.fd);
    gLock.fd = -1;
}

// Only root makes the folder, so that it is root's; a folder that another user owns, or that
// others may write into (/run/lock, /tmp), could hold a lock file of theirs.
bool FolderIsRoots(const char* folder, char* why, unsigned size) {
    struct stat st;
    if (lstat(folder, &st) != 0 && errno == ENOENT) {
        if (geteuid() != 0) {
            std::snprintf(why, size, "port lock folder %s does not exist, and only root makes it",
                          folder);
            return false;
        }
        if (mkdir(folder, 0755) == 0) chmod(folder, 0755);  // whatever the umask took away
    }
    const char* wrong = nullptr;
    if (lstat(folder, &st) != 0)
        wrong = std::strerror(errno);
    else if (S_ISLNK(st.st_mode))
        wrong = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        wrong = "is not a folder";
    else if (st.st_uid != 0 && st.st_uid != geteuid())
        wrong = "belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        wrong = "is writable by other users";
    if (wrong) std::snprintf(why, size, "port lock folder %s: %s", folder, wrong);
    return wrong == nullptr;
}

// A symbolic link planted at the name is not followed, and anything but a regular file is
// refused (a FIFO would block the open without O_NONBLOCK).
int OpenLockFile(const char* path, char* why, unsigned size) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path, kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path, kFlags | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST) fd = open(path, kFlags);
    }
    const char* wrong = nullptr;
    struct stat st;
    if (fd < 0)
        wrong = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
    else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        wrong = "is not a regular file";
    else if (st.st_uid != 0 && st.st_uid != geteuid())
        wrong = "belongs to another user";
    else if ((st.st_mode & 077) && fchmod(fd, 0600) != 0)
        wrong = "is open to other users";
    if (!wrong) return fd;
    if (fd >= 0) close(fd);
    std::snprintf(why, size, "port lock %s: %s", path, wrong);
    return -1;
}

bool Open(const char* path, char* why, unsigned size) {
    if (!FolderIsRoots(Folder(), why, size)) return false;
    const int fd = OpenLockFile(path, why, size);
    if (fd < 0) return false;
    if (gLock.fd >= 0) close(gLock.fd);
    gLock.fd = fd;
    std::snprintf(gLock.path, sizeof gLock.path, "%s", path);
    static pthread_once_t forkHandler = PTHREAD_ONCE_INIT;
    pthread_once(&forkHandler, [] { pthread_atfork(nullptr, nullptr, ForgetLockInChild); });
    return true;
}

// The lock taken must be the lock of the file that the path names: a file removed (or renamed
// over) while this process kept it open is no longer anyone's lock, and has no name left.
bool StillNamed() {
    struct stat held;
    return fstat(gLock.fd, &held) == 0 && held.st_nlink > 0;
}

}  // namespace

const char* Folder() {
    const char* folder = secure_getenv("QUENTAR_LOCK_DIR");
    return folder && *folder ? folder : kSystemFolder;
}

bool Take(std::uint64_t deadlineNs, const char* limit, char* why, unsigned size) {
    char path[PATH_MAX];
    const int length = std::snprintf(path, sizeof path, "%s/%s", Folder(), kFileName);
    if (length < 0 || length >= int(sizeof path)) {
        std::snprintf(why, size, "port lock in %s: the path is too long", Folder());
        return false;
    }
    bool said = false;
    for (std::uint64_t pauseMs = 1;; pauseMs = std::min(2 * pauseMs, kLongestPauseMs)) {
        if ((gLock.fd < 0 || std::strcmp(gLock.path, path) != 0) && !Open(path, why, size))
            return false;
        if (flock(gLock.fd, LOCK_EX | LOCK_NB) == 0) {
            if (StillNamed()) {
                if (said) waiting::OnNothing();
                return true;
            }
            flock(gLock.fd, LOCK_UN);
            ForgetLockInChild();  // open the file that the path names now
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            std::snprintf(why, size, "port lock %s: %s", path, std::strerror(errno));
            return false;
        }
        const std::uint64_t now = timelimit::NowNs();
        if (now >= deadlineNs) {
            if (said) waiting::OnNothing();
            std::snprintf(why, size,
                          "port lock %s: another process held it for the whole of the query's "
                          "time limit of %s",
                          path, limit);
            return false;
        }
        if (!said) {
            char text[PATH_MAX + 64];
            std::snprintf(text, sizeof text, "waiting for the port lock (%s)", path);
            waiting::On(text);
            said = true;
        }
        timelimit::SleepUntil(std::min(now + pauseMs * timelimit::kNsPerMs, deadlineNs));
    }
}

void Give() {
    if (gLock.fd >= 0) flock(gLock.fd, LOCK_UN);
}

}  // namespace platform::portlock
