// The Linux library has no loader entry routine: attach when it is loaded, detach when it is
// unloaded. A failed attach cannot fail the load, so queries then answer 0.
//
// Beside VORTIoControl the library tells its host how the queries went: the accesses that the
// bound hardware-access library refused (its optional VOHW_TakeRefusals), the port locks that
// could not be had and the time limits run out, all held by the platform; and, while a query
// runs, what it waits on. The frame and detectors stay as they are on Win32; the exports live
// here, at the host's edge of the library.
#include <cstdio>

#include "frame/frame.h"
#include "platform/platform.h"

__attribute__((constructor)) static void AttachOnLoad() { FrameEntry(kProcessAttach); }
__attribute__((destructor)) static void DetachOnUnload() { FrameEntry(kProcessDetach); }

constexpr char kNotLoaded[] = "the hardware-access library libvivuzore.so is not loaded";

// Taken between queries, so that the count covers whole queries. With no library bound
// nothing was asked of the hardware at all: every call says so.
extern "C" unsigned QuentarTakeRefusals(char* reason, unsigned size) {
    unsigned count = 1;
    char first[1024];
    if (FrameAttached())
        count = platform::TakeRefusals(first, sizeof first);
    else
        std::snprintf(first, sizeof first, "%s", kNotLoaded);
    if (reason && size > 0) std::snprintf(reason, size, "%s", count ? first : "");
    return count;
}

// Asked from another thread while a query runs; takes no query lock.
extern "C" int QuentarWaitingOn(char* text, unsigned size) {
    return platform::WaitingOn(text, size);
}
