// The Linux library has no loader entry routine: attach when it is loaded, detach when it is
// unloaded. A failed attach cannot fail the load, so queries then answer 0.
//
// Beside VORTIoControl the library tells its host how the queries went: the accesses that the
// bound hardware-access library refused (its optional VOHW_TakeRefusals) and the SMBus locks
// that could not be had. Both live below the frame, so they are gathered here, at the host's
// edge of the library, and the frame and detectors stay as they are on Win32.
#include <cstdio>

#include "frame/frame.h"
#include "platform/platform.h"

__attribute__((constructor)) static void AttachOnLoad() { FrameEntry(kProcessAttach); }
__attribute__((destructor)) static void DetachOnUnload() { FrameEntry(kProcessDetach); }

namespace {

constexpr char kNotLoaded[] = "the hardware-access library libvivuzore.so is not loaded";

void Copy(const char* text, char* reason, unsigned size) {
    if (!reason || size == 0) return;
    std::snprintf(reason, size, "%s", text);
}

}  // namespace

// Taken under the query lock, so that the count covers whole queries. With no library bound
// nothing was asked of the hardware at all: every call says so.
extern "C" unsigned QuentarTakeRefusals(char* reason, unsigned size) {
    platform::LockQueries();
    unsigned count = 0;
    char first[1024] = "";
    if (!FrameAttached()) {
        Copy(kNotLoaded, first, sizeof first);
        count = 1;
    } else {
        count = platform::TakeHardwareRefusals(first, sizeof first);
        char lock[sizeof first] = "";
        const unsigned lockFailures = platform::TakeEventFailures(lock, sizeof lock);
        if (count == 0) Copy(lock, first, sizeof first);
        count = count + lockFailures < count ? ~0u : count + lockFailures;
    }
    platform::UnlockQueries();
    Copy(count ? first : "", reason, size);
    return count;
}
