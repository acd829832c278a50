// Start-up of the simulated hardware-access library: when it is loaded it builds its machine
// from the board file named by VIVUZORE_SIM_BOARD (else the reference board) and, when
// VIVUZORE_SIM_TRACE names a file, appends one line per access to it, flushed at once, so a
// host can tell what one query did from the file offset before and after it. A board file
// that cannot be used makes the load fail with one line on stderr. Beside the five entry
// points it exports VOHW_TakeRefusals, which reports the accesses that a saved board's
// `refused` member refuses, as the Linux hardware library reports its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "backends/entry_points.h"
#include "backends/sim/sim.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#endif

namespace {

#if defined(_WIN32)
constexpr const char* kLibraryName = "VIVUZORE.DLL";

// Paths are read and kept in UTF-8, so that a path outside the ANSI code page survives.
std::string Environment(const char* name) {
    const std::wstring wideName(name, name + std::strlen(name));  // the names are ASCII
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    const int n = int(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value.data(), n, nullptr, 0, nullptr, nullptr);
    std::string text(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.data(), n, text.data(), bytes, nullptr, nullptr);
    return text;
}


std::FILE* OpenForAppending(const std::string& path) {
    return _wfopen(std::filesystem::u8path(path).c_str(), L"ab");
}
#else
constexpr const char* kLibraryName = "libvivuzore.so";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
std::FILE* OpenForAppending(const std::string& path) { return std::fopen(path.c_str(), "ab"); }
#endif

sim::Machine* machine = nullptr;
std::FILE* traceFile = nullptr;

void Report(const std::string& what) {
    std::fprintf(stderr, "%s (simulated PC): %s\n", kLibraryName, what.c_str());
    std::fflush(stderr);
}

bool Start() {
    const std::string boardPath = Environment("VIVUZORE_SIM_BOARD");
    std::unique_ptr<sim::Machine> m;
    try {
        m = boardPath.empty() ? sim::ReferenceBoard() : sim::LoadBoardFile(boardPath);
    } catch (const std::exception& e) {
        Report(e.what());
        return false;
    }
    // Nobody can read the in-memory trace through the entry points; keep memory flat.
    m->SetTracing(false);

    const std::string tracePath = Environment("VIVUZORE_SIM_TRACE");
    if (!tracePath.empty()) {
        traceFile = OpenForAppending(tracePath);
        if (!traceFile) {
            Report("trace file '" + tracePath + "': cannot be opened for appending");
            return false;
        }
        m->SetTraceListener([m = m.get()](const sim::Access& a) {
            const std::string line = m->Line(a) + "\n";
            std::fputs(line.c_str(), traceFile);
            std::fflush(traceFile);
        });
    }
    machine = m.release();
    sim::Install(machine);
    return true;
}

void Stop() {
    sim::Install(nullptr);
    delete machine;
    machine = nullptr;
    if (traceFile) std::fclose(traceFile);
    traceFile = nullptr;
}

}  // namespace

extern "C" HwDword HWACCESS_CALL VOHW_TakeRefusals(char* reason, HwDword size) {
    return sim::EntryPointMachine().TakeRefusals(reason, size);
}

#if defined(_WIN32)

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) return Start() ? TRUE : FALSE;
    // At process exit (reserved != NULL) the process is going away; leave memory as it is.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) Stop();
    return TRUE;
}

#else

// A constructor cannot fail dlopen: after the message the library serves an empty machine.
__attribute__((constructor)) static void LibraryLoad() {
    if (Start()) return;
    machine = new sim::Machine();
    machine->SetTracing(false);
    sim::Install(machine);
}

__attribute__((destructor)) static void LibraryUnload() { Stop(); }

#endif
