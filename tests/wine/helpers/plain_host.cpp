// A host program as plain as they come: loads QUENTAR.dll from its own folder and asks it one
// query, with no look at the hardware-access library first, so that the module's own
// load-time warnings are what a failed load shows.
//
//   plain_host QUERY
//
// Prints "QUERY  ANSWER" and exits 0; exits 2 when QUENTAR.dll cannot be loaded.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    _setmode(_fileno(stdout), _O_BINARY);  // one \n a line
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dll(path, length);
    dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "QUENTAR.dll";
    HMODULE module = LoadLibraryExA(dll.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return 2;
    using Ask = int(__stdcall*)(DWORD, const char*, DWORD, DWORD, DWORD, DWORD*);
    const auto ask = reinterpret_cast<Ask>(
        reinterpret_cast<void*>(GetProcAddress(module, "VORTIoControl")));
    if (!ask) return 2;
    DWORD word = 0;
    std::printf("%s  %d\n", argv[1], ask(0, argv[1], 0, 0, 0, &word));
    FreeLibrary(module);
    return 0;
}
