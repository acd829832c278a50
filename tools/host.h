// What the quentar tool needs of the operating system: its command line and its output in
// UTF-8, files and the environment, a temporary trace file, and the module loaded the way a
// host program loads it. One definition per operating system: host_posix.cpp (the native
// tool) and host_win32.cpp (the PE32 tool).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/backends.h"

namespace host {

// The file names of the two tools' module and hardware-access library.
struct Platform {
    const char* name;     // "linux" or "win32"
    const char* module;   // the module's file name
    const char* library;  // the hardware-access library's file name
};
extern const Platform kPlatform;

// Linux: the build's library folder, which holds libquentar.so.1 and the backends' folders
// (kBackends), and its data folder (share/quentar/), each relative to the tool's own folder
// unless absolute; and the backend whose library libquentar.so.1 binds itself, from its
// private folder, where every other backend's folder holds a copy of libquentar.so.1 ("" when
// none does). Defined apart (tools/build_paths.cpp), so that a test can build the tool against
// libraries of its own.
extern const char* const kLibraryFolder;
// Linux: the tool's data folder, share/quentar/ as installed and in the build tree (the JSON
// Schema, and the board files that come with the tool in boards/), relative to the tool's
// folder unless absolute; and the backend that the public library binds.
extern const char* const kDataFolder;
extern const char* const kBoundBackend;

// The JSON Schema that --json output holds to: natively the one in the data folder, on Win32
// the one in the source tree.
std::string SchemaPath();

// Linux: the folders an install puts this program in, ':' between them, absolute. A run under
// secure execution trusts no other place (SecureExecution below).
extern const char* const kInstalledProgramFolders;

// Set-user-ID, or given capabilities by its file (AT_SECURE): the hardware library then takes
// none of its settings from the environment, and this program finds the libraries only beside
// the program installed in kInstalledProgramFolders that is this very file, never beside the
// copy or link of it that was run. False on Win32.
bool SecureExecution();
// Under secure execution, why the run cannot go on: this program is no installed one.
std::optional<std::string> SecureExecutionRefusal();

// The arguments after the program name, in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Standard output and standard error take UTF-8 text, and bytes that are not part of a
// well-formed character go out as U+FFFD. A failed write of standard output is
// remembered: OutputFailure() then says why, and the run must not end with success.
void Out(const std::string& text);
void Err(const std::string& text);
void Flush();
std::optional<std::string> OutputFailure();  // after flushing
bool ErrIsTerminal();  // standard error is a terminal that a user reads

// The columns of the terminal that standard output is, or nullopt when it is none.
std::optional<std::size_t> TerminalWidth();

// Out and Flush throw this when standard output's reader has gone (a pipe closed by `head`,
// say): the run then stops at once and quietly, between two queries, as SIGPIPE stops the
// native tool, and ends with the status a shell sees of a program that SIGPIPE stopped.
struct ReaderGone {};
inline constexpr int kReaderGoneStatus = 128 + 13;
// The write that just failed went to a pipe whose reader has gone.
bool ReaderHasGone();

// A file opened for reading by its UTF-8 path, or standard input for "-"; null, with `why`,
// on failure. CloseInput closes it, but not standard input.
std::FILE* OpenInput(const std::string& path, std::string& why);
void CloseInput(std::FILE* file);
// The path made absolute and canonical: no . or .. in it, and on Linux no symbolic link
// in the part of it that exists.
std::string AbsolutePath(const std::string& path);
// Where the board files that came with the tool are, canonical: on Win32 the folder
// share\quentar\boards beside the tool.
std::string ShippedBoardsFolder();

// The platform's own: a file opened by its UTF-8 path, and a seek to a 64-bit offset.
std::FILE* OpenFile(const std::string& path, const char* mode);
bool SeekFile(std::FILE* file, long long offset);

std::optional<std::string> Environment(const char* name);
void SetEnvironment(const char* name, const std::string& value);
void ClearEnvironment(const char* name);

// A file that the hardware-access library appends its trace to, one access a line. Removed
// when the object goes, and on Linux also when the tool is interrupted.
class TraceFile {
public:
    static std::unique_ptr<TraceFile> Create(std::string& why);
    ~TraceFile();
    const std::string& Path() const { return path_; }
    std::vector<std::string> NewLines();  // the whole lines appended since the last call

private:
    explicit TraceFile(std::string path) : path_(std::move(path)) {}
    std::string path_;
    long long offset_ = 0;
    std::string partial_;
};
// Removes the trace file now, from any thread, while the tool stops at once.
void RemoveTraceFileNow();

// Which library answers this run.
struct Backend {
    const char* name = "";   // its entry in kBackends
    bool simulated = false;  // the simulated PC, playing a board file
    std::string module;      // full path of the module to load
    std::string library;     // full path of the hardware-access library beside it
};
// Where the backend's files lie. On Win32 a VIVUZORE.DLL put there in place of the simulated
// PC (its version record says) is taken for what it is, hardware.
Backend Locate(const BackendEntry& entry);

// The module, loaded by its full path, asked through VORTIoControl looked up by name.
class Module {
public:
    // Nullopt, with `why` in words, when it cannot be loaded; nothing on the way waits on a
    // message box.
    static std::unique_ptr<Module> Load(const Backend& backend, std::string& why);
    ~Module();
    int Ask(const std::string& query);
    // Accesses the library refused since the last call, and why the first was refused; 0
    // where the library has no such report.
    unsigned TakeRefusals(std::string& reason);
    // What the running query waits on now ("SMBus host at 0xE600 busy"), from another thread
    // while it runs; nullopt when it waits on nothing, or the module cannot say.
    std::optional<std::string> WaitingOn();
    // A configuration read through the PCI read of the hardware-access library that the module
    // loaded (never a port); nullopt, with `why`, where that library cannot be reached.
    std::optional<std::uint32_t> ReadPciConfig(unsigned bus, unsigned device, unsigned function,
                                               unsigned reg, std::string& why);

    struct Handles;

private:
    explicit Module(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles_;
};

}  // namespace host
