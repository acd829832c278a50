// The backends this build of the tool can ask, the default first: each a hardware-access
// library with a copy of the module beside it, where backends/CMakeLists.txt lays them out
// (natively a folder of lib/quentar/ for each; the PE32 build has one, beside the tool).
#pragma once

namespace host {

struct BackendEntry {
    const char* name;    // as --backend names it
    const char* folder;  // of the module and the library: natively relative to the build's
                         // library folder (kLibraryFolder), on Win32 to the tool's own folder
    bool simulated;      // the simulated PC, playing a board file
    const char* help;    // one line for --help and --list-backends
};

inline constexpr BackendEntry kBackends[] = {
#if defined(_WIN32)
    {"sim", "", true,
     "the simulated PC in VIVUZORE.DLL, playing a board file or the reference board"},
#else
#if defined(__linux__)
    {"linux", "quentar/linux", false,
     "this machine's hardware, through /dev/port, sysfs and /proc/ioports"},
#endif
    {"sim", "quentar/sim", true, "the simulated PC, playing a board file or the reference board"},
#endif
};

inline const BackendEntry& DefaultBackend() { return kBackends[0]; }

// Some backend asks real hardware, which can refuse an access.
inline bool HasHardwareBackend() {
    for (const BackendEntry& backend : kBackends)
        if (!backend.simulated) return true;
    return false;
}

}  // namespace host
