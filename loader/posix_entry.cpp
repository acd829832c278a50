// The Linux library has no loader entry routine: attach when it is loaded, detach when it is
// unloaded. A failed attach cannot fail the load, so queries then answer 0.
#include "frame/frame.h"

__attribute__((constructor)) static void AttachOnLoad() { FrameEntry(kProcessAttach); }
__attribute__((destructor)) static void DetachOnUnload() { FrameEntry(kProcessDetach); }
