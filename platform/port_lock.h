// The machine-wide lock of the I/O ports (POSIX build): flock(2) on one lock file, held by a
// query for its whole conversation, so that no two processes' conversations interleave on the
// machine's ports. The kernel drops the lock when its holder dies, however it dies.
//
// The file lives in a folder of its own, /run/quentar (QUENTAR_LOCK_DIR, where the program is
// not set-user-ID), which only root makes (0755), and the file in it is root's alone (0600):
// a user who may not reach the ports may not open the file either, and so cannot hold the lock
// and keep root's queries waiting.
#pragma once

#include <cstdint>

namespace platform::portlock {

// The lock file's folder: QUENTAR_LOCK_DIR, else /run/quentar.
const char* Folder();

// Takes the lock, waiting for it at most until `deadlineNs` (timelimit::NowNs), the end of the
// query's time limit (`limit`, in words), and says what it waits for while it waits
// (platform/waiting.h). False, with `why` (at most `size` bytes, NUL-terminated, naming the
// lock file), when it could not be had.
bool Take(std::uint64_t deadlineNs, const char* limit, char* why, unsigned size);
void Give();

}  // namespace platform::portlock
