// The PE32 quentar: QUENTAR.dll from this program's folder, loaded by the Windows loader with
// VIVUZORE.DLL beside it. Text is UTF-8 inside the tool and UTF-16 at every Windows call, so
// paths and queries outside the ANSI code page survive.
#include <windows.h>  // before the other Windows headers, which build on it

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/entry_points.h"
#include "base/hwaccess.h"
#include "tools/host.h"

namespace host {

const Platform kPlatform{"win32", "QUENTAR.dll", "VIVUZORE.DLL"};

namespace {

// What the simulated VIVUZORE.DLL says in its version record (backends/sim/vivuzore.rc).
constexpr wchar_t kSimulatedProduct[] = L"VIVUZORE simulated PC";

// The trace file, for a tool stopped at once by a repeated interruption (tools/interrupts.h).
wchar_t interruptedTrace[MAX_PATH + 1];

std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string text(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                        nullptr);
    return text;
}

std::string OwnFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()))) ==
           path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    return Utf8(path.substr(0, path.find_last_of(L"\\/") + 1));
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a loader error means, in words, with its number for a search.
std::string Meaning(DWORD error) {
    const char* words = nullptr;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        words = "the file is not there";
        break;
    case ERROR_MOD_NOT_FOUND:
        words = "it, or a DLL it needs, was not found";
        break;
    case ERROR_PROC_NOT_FOUND:
        words = "a function it imports is missing from a DLL it needs";
        break;
    case ERROR_BAD_EXE_FORMAT:
        words = "it is not a DLL that a 32-bit Windows program can load";
        break;
    case ERROR_DLL_INIT_FAILED:
        words = "its start-up routine refused to attach";
        break;
    case ERROR_ACCESS_DENIED:
        words = "access is denied";
        break;
    }
    std::string text;
    if (words) {
        text = words;
    } else {
        wchar_t* message = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
        text = message ? Utf8(message) : "an unknown error";
        if (message) LocalFree(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
            text.pop_back();
    }
    return text + " (Windows error " + std::to_string(error) + ")";
}

// The product name in a DLL's version record, or empty.
std::wstring ProductName(const std::string& path) {
    const std::wstring file = Wide(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return L"";
    std::string record(size, '\0');
    if (!GetFileVersionInfoW(file.c_str(), 0, size, record.data())) return L"";
    wchar_t* name = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record.data(), L"\\StringFileInfo\\040904b0\\ProductName",
                        reinterpret_cast<void**>(&name), &length) ||
        !name)
        return L"";
    return std::wstring(name, length && !name[length - 1] ? length - 1 : length);
}

// The module's attach shows a message box and fails when the hardware-access library beside
// it is missing or lacks an entry point. With a display, that box would wait for a click
// nobody gives; so the library is looked at first, mapped without running any of its code.
bool LibraryUsable(const std::string& library, std::string& why) {
    if (!Exists(library)) {
        why = "VIVUZORE.DLL is not beside QUENTAR.dll (" + library + ")";
        return false;
    }
    HMODULE mapped = LoadLibraryExW(Wide(library).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!mapped) {
        why = "cannot load " + library + ": " + Meaning(GetLastError());
        return false;
    }
    for (const char* entry : kEntryPointNames) {
        if (!GetProcAddress(mapped, entry)) {
            why = library + " lacks the entry point " + entry;
            FreeLibrary(mapped);
            return false;
        }
    }
    FreeLibrary(mapped);
    return true;
}

// Once, before anything is read or written: UTF-8 both ways, one \n a line, and no system
// error box for a DLL that cannot be found.
void PrepareConsole() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace

bool SecureExecution() { return false; }
std::optional<std::string> SecureExecutionRefusal() { return std::nullopt; }

std::vector<std::string> Arguments(int, char**) {
    PrepareConsole();
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

bool SeekFile(std::FILE* file, long long offset) {
    return _fseeki64(file, offset, SEEK_SET) == 0;
}

std::string AbsolutePath(const std::string& path) {
    const std::wstring wide = Wide(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(length);
    return Utf8(full);
}

// A console's window, which under Wine is the terminal it runs in.
std::optional<std::size_t> TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return std::nullopt;
    return std::size_t(info.srWindow.Right - info.srWindow.Left + 1);
}

// Windows has no SIGPIPE: a write to a pipe without a reader fails, and the C runtime
// calls that EINVAL; the system's own error says what it was (Windows: "the pipe is being
// closed"; Wine, over a Unix pipe: "no process is on the other end of the pipe").
bool ReaderHasGone() {
    const DWORD error = GetLastError();
    return errno == EPIPE || error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
}

std::string ShippedBoardsFolder() { return OwnFolder() + "share\\quentar\\boards"; }

std::optional<std::string> Environment(const char* name) {
    const std::wstring wideName = Wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return Utf8(value);
}

void SetEnvironment(const char* name, const std::string& value) {
    SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
}

void ClearEnvironment(const char* name) {
    SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
}

std::unique_ptr<TraceFile> TraceFile::Create(std::string& why) {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"qtr", 0, name)) {
        why = "cannot make a temporary file for the trace: " + Meaning(GetLastError());
        return nullptr;
    }
    std::memcpy(interruptedTrace, name, sizeof name);
    return std::unique_ptr<TraceFile>(new TraceFile(Utf8(name)));
}

TraceFile::~TraceFile() {
    DeleteFileW(Wide(path_).c_str());
    interruptedTrace[0] = L'\0';
}

void RemoveTraceFileNow() {
    if (interruptedTrace[0]) DeleteFileW(interruptedTrace);
}

std::string SchemaPath() { return "docs/quentar-output.schema.json"; }

Backend Locate(const BackendEntry& entry) {
    std::string folder = OwnFolder();
    if (*entry.folder) folder += entry.folder + std::string("\\");
    Backend backend{entry.name, entry.simulated, folder + kPlatform.module,
                    folder + kPlatform.library};
    // A missing library is reported when the module is loaded.
    if (backend.simulated && Exists(backend.library))
        backend.simulated = ProductName(backend.library) == kSimulatedProduct;
    return backend;
}

// ---- The module ----

struct Module::Handles {
    HMODULE library = nullptr;
    int(__stdcall* ask)(DWORD, const char*, DWORD, DWORD, DWORD, DWORD*) = nullptr;
    std::string hardwareLibrary;
};

Module::Module(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Module::~Module() { FreeLibrary(handles_->library); }

std::unique_ptr<Module> Module::Load(const Backend& backend, std::string& why) {
    if (!Exists(backend.module)) {
        why = "cannot load " + backend.module + ": " + Meaning(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!LibraryUsable(backend.library, why)) {
        why = "cannot use " + backend.module + ": " + why + ", so it would refuse to attach";
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->library = LoadLibraryExW(Wide(backend.module).c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                                          LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handles->library) {
        why = "cannot load " + backend.module + ": " + Meaning(GetLastError());
        return nullptr;
    }
    handles->ask = reinterpret_cast<decltype(handles->ask)>(
        reinterpret_cast<void*>(GetProcAddress(handles->library, "VORTIoControl")));
    if (!handles->ask) {
        why = backend.module + " does not export VORTIoControl";
        FreeLibrary(handles->library);
        return nullptr;
    }
    handles->hardwareLibrary = backend.library;
    return std::unique_ptr<Module>(new Module(std::move(handles)));
}

int Module::Ask(const std::string& query) {
    DWORD word = 0;
    return handles_->ask(0, query.c_str(), 0, 0, 0, &word);
}

// QUENTAR.dll exports VORTIoControl alone: its answers are always determined.
unsigned Module::TakeRefusals(std::string& reason) {
    reason.clear();
    return 0;
}

// QUENTAR.dll exports VORTIoControl alone: it cannot say what a query waits on.
std::optional<std::string> Module::WaitingOn() { return std::nullopt; }

// The VIVUZORE.DLL that QUENTAR.dll loaded, by its full path: GetModuleHandle finds only a
// library already loaded, and takes no count of it.
std::optional<std::uint32_t> Module::ReadPciConfig(unsigned bus, unsigned device,
                                                   unsigned function, unsigned reg,
                                                   std::string& why) {
    const HMODULE library = GetModuleHandleW(Wide(handles_->hardwareLibrary).c_str());
    if (!library) {
        why = "QUENTAR.dll has not loaded " + handles_->hardwareLibrary;
        return std::nullopt;
    }
    // Called as the module calls it, whichever convention the library's exports use.
    const EntryPoint<VOHW_PciCfg_Read_t> read{reinterpret_cast<VOHW_PciCfg_Read_t>(
        reinterpret_cast<void*>(GetProcAddress(library, "VOHW_PciCfg_Read")))};
    if (!read.address) {
        why = handles_->hardwareLibrary + " has no VOHW_PciCfg_Read";
        return std::nullopt;
    }
    return read(HwDword(bus), HwDword(device), HwDword(function), HwDword(reg));
}

bool ErrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace host
