// The native quentar on Linux: libquentar.so.1 loaded with dlopen by its full path, from the
// build's library folder (kLibraryFolder, relative to this program's folder) for the backend it
// binds, from the backend's folder there for every other.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "backends/entry_points.h"
#include "tools/host.h"

namespace host {

const Platform kPlatform{"linux", "libquentar.so.1", "libvivuzore.so"};

namespace {

std::string OwnFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "./";
    const std::string self(path, std::size_t(length));
    return self.substr(0, self.find_last_of('/') + 1);
}

// The installed program that is this very file (a hard link in a user's folder is the same
// file by another name: its own folder is the user's), as its folder with a trailing slash.
std::optional<std::string> InstalledFolder() {
    struct stat self;
    if (stat("/proc/self/exe", &self) != 0) return std::nullopt;
    const std::string folders = kInstalledProgramFolders;
    for (std::size_t start = 0; start < folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        struct stat installed;
        if (!folder.empty() && folder[0] == '/' &&
            stat((folder + "/quentar").c_str(), &installed) == 0 &&
            installed.st_dev == self.st_dev && installed.st_ino == self.st_ino)
            return folder + "/";
        start = end + 1;
    }
    return std::nullopt;
}

// A folder of the build: relative to this program's folder unless absolute; under secure
// execution, to the installed program's folder (the tool refuses to run without one).
std::string BuildFolder(const char* configured) {
    if (configured[0] == '/') return configured;
    if (!SecureExecution()) return OwnFolder() + configured;
    const auto installed = InstalledFolder();
    if (!installed) throw std::runtime_error("no installed program to find the libraries by");
    return *installed + configured;
}

// The trace file goes when the tool is interrupted, too.
char interruptedTrace[PATH_MAX];
void RemoveTraceAndStop(int signal) {
    if (interruptedTrace[0]) unlink(interruptedTrace);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

bool SecureExecution() { return getauxval(AT_SECURE) != 0; }

std::optional<std::string> SecureExecutionRefusal() {
    if (!SecureExecution() || InstalledFolder()) return std::nullopt;
    std::string installed = kInstalledProgramFolders;
    for (char& c : installed)
        if (c == ':') c = ' ';
    return "this program runs set-user-ID (or with capabilities of its file), and it is not "
           "the quentar installed in " + (installed.empty() ? "(none)" : installed) +
           ": such a run loads only the libraries installed with the program, never those "
           "beside a copy or a link of it, so it stops here";
}

std::vector<std::string> Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool SeekFile(std::FILE* file, long long offset) {
    return fseeko(file, off_t(offset), SEEK_SET) == 0;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(
        std::filesystem::absolute(path, error), error);
    return error ? path : canonical.string();
}

std::string ShippedBoardsFolder() { return AbsolutePath(BuildFolder(kDataFolder) + "/boards"); }

std::optional<std::size_t> TerminalWidth() {
    winsize size{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || !size.ws_col)
        return std::nullopt;
    return size.ws_col;
}

// Only where SIGPIPE is ignored: otherwise it has already stopped the tool.
bool ReaderHasGone() { return errno == EPIPE; }

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void SetEnvironment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void ClearEnvironment(const char* name) { unsetenv(name); }

std::unique_ptr<TraceFile> TraceFile::Create(std::string& why) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = folder + "/quentar-trace-XXXXXX";
    if (pattern.size() >= sizeof interruptedTrace) {
        why = "cannot make a temporary file for the trace: the path " + folder + " is too long";
        return nullptr;
    }
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        why = "cannot make a temporary file for the trace in " + folder + ": " +
              std::strerror(errno);
        return nullptr;
    }
    close(fd);
    std::memcpy(interruptedTrace, pattern.c_str(), pattern.size() + 1);
    // A signal that the tool was started with ignored (SIGHUP under nohup, SIGPIPE by some
    // callers) stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        if (::signal(signal, RemoveTraceAndStop) == SIG_IGN) ::signal(signal, SIG_IGN);
    return std::unique_ptr<TraceFile>(new TraceFile(pattern));
}

TraceFile::~TraceFile() {
    unlink(path_.c_str());
    interruptedTrace[0] = '\0';
}

std::string SchemaPath() {
    const std::filesystem::path path =
        BuildFolder(kDataFolder) + "/quentar-output.schema.json";
    return path.lexically_normal().string();
}

void RemoveTraceFileNow() {
    if (interruptedTrace[0]) unlink(interruptedTrace);
}

Backend Locate(const BackendEntry& entry) {
    const std::string libraries = AbsolutePath(BuildFolder(kLibraryFolder)) + "/";
    const std::string folder = libraries + entry.folder + "/";
    const bool bound = std::strcmp(entry.name, kBoundBackend) == 0;
    return Backend{entry.name, entry.simulated, (bound ? libraries : folder) + kPlatform.module,
                   folder + kPlatform.library};
}

// ---- The module ----

struct Module::Handles {
    void* library = nullptr;
    int (*ask)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t*) = nullptr;
    unsigned (*takeRefusals)(char*, unsigned) = nullptr;
    int (*waitingOn)(char*, unsigned) = nullptr;
    std::string hardwareLibrary;
};

Module::Module(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

Module::~Module() { dlclose(handles_->library); }

std::unique_ptr<Module> Module::Load(const Backend& backend, std::string& why) {
    auto handles = std::make_unique<Handles>();
    handles->library = dlopen(backend.module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles->library) {
        const char* error = dlerror();
        why = std::string("cannot load ") + backend.module + ": " + (error ? error : "unknown");
        return nullptr;
    }
    handles->ask = reinterpret_cast<decltype(handles->ask)>(
        dlsym(handles->library, "VORTIoControl"));
    if (!handles->ask) {
        why = backend.module + " does not export VORTIoControl";
        dlclose(handles->library);
        return nullptr;
    }
    // A library without the report never refuses an access.
    handles->takeRefusals = reinterpret_cast<decltype(handles->takeRefusals)>(
        dlsym(handles->library, "QuentarTakeRefusals"));
    handles->waitingOn = reinterpret_cast<decltype(handles->waitingOn)>(
        dlsym(handles->library, "QuentarWaitingOn"));
    handles->hardwareLibrary = backend.library;
    return std::unique_ptr<Module>(new Module(std::move(handles)));
}

int Module::Ask(const std::string& query) {
    std::uint32_t word = 0;
    return handles_->ask(0, query.c_str(), 0, 0, 0, &word);
}

unsigned Module::TakeRefusals(std::string& reason) {
    if (!handles_->takeRefusals) return 0;
    char text[512] = "";
    const unsigned count = handles_->takeRefusals(text, sizeof text);
    text[sizeof text - 1] = '\0';
    reason = count ? text : "";
    return count;
}

std::optional<std::string> Module::WaitingOn() {
    if (!handles_->waitingOn) return std::nullopt;
    char text[512] = "";
    if (!handles_->waitingOn(text, sizeof text)) return std::nullopt;
    text[sizeof text - 1] = '\0';
    return std::string(text);
}

// The library that the module bound at its load, not a second copy: RTLD_NOLOAD finds it only
// when it is loaded already.
std::optional<std::uint32_t> Module::ReadPciConfig(unsigned bus, unsigned device,
                                                   unsigned function, unsigned reg,
                                                   std::string& why) {
    void* library = dlopen(handles_->hardwareLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        why = "the module has not loaded " + handles_->hardwareLibrary;
        return std::nullopt;
    }
    const auto read = reinterpret_cast<VOHW_PciCfg_Read_t>(dlsym(library, "VOHW_PciCfg_Read"));
    std::optional<std::uint32_t> value;
    if (read)
        value = read(bus, device, function, reg);
    else
        why = handles_->hardwareLibrary + " has no VOHW_PciCfg_Read";
    dlclose(library);  // the count that RTLD_NOLOAD took
    return value;
}

bool ErrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace host
