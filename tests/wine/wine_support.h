// Helpers for the PE32 integration tests: paths beside the test program and in the source
// tree, and QUENTAR.dll loaded by the real loader on a chosen simulated board.
#pragma once

#include <windows.h>

#include <string>

namespace wine {

inline std::string BesideTests(const std::string& name) {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

// A file of the source tree through Wine's Z: drive, which maps the Unix root.
inline std::string SourceFile(const std::string& relative) {
    std::string path = std::string("Z:") + QUENTAR_SOURCE_DIR + "/" + relative;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// A file in the temporary folder for the simulator's access trace (VIVUZORE_SIM_TRACE, read
// when the simulator loads), named after this process and deleted when this goes.
class TraceFile {
public:
    explicit TraceFile(const char* stem) {
        char folder[MAX_PATH];
        const DWORD length = GetTempPathA(MAX_PATH, folder);
        path_ = std::string(folder, length) + stem + "-" + std::to_string(GetCurrentProcessId()) +
                ".trace";
        DeleteFileA(path_.c_str());
    }
    ~TraceFile() { DeleteFileA(path_.c_str()); }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    const std::string& Path() const { return path_; }
    std::string Text() const {
        std::string text;
        const HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return text;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
            text.append(buffer, got);
        CloseHandle(file);
        return text;
    }

private:
    std::string path_;
};

// A query that reaches the whole conversation behind `key` on a board fitted for it: the key
// with the model, function or board that it needs named after it.
inline std::string QueryFor(const std::string& key) {
    struct Suffix {
        const char* key;
        const char* suffix;
    };
    static constexpr Suffix kSuffixes[] = {
        {"ITE_IT87", "05F"},             {"WINBOND_W83L518D", "_SD"}, {"WINBOND_W83627GF", "_SCR"},
        {"WINBOND_W83791SD", "_R2L650"}, {"PROMISE_", "RAID"},
    };
    for (const Suffix& s : kSuffixes)
        if (key == s.key) return key + s.suffix;
    return key;
}

using VortIoControlFn = int(__stdcall*)(DWORD, const char*, DWORD, DWORD, DWORD, DWORD*);

// QUENTAR.dll from the tests' folder (or from `folder` below it, written with its trailing
// backslash), with the simulated VIVUZORE.DLL beside it playing `board` (a file under
// boards/, or the reference board when empty). Unloading it unloads the simulator too,
// so the next instance reads its board afresh.
class Quentar {
public:
    explicit Quentar(const std::string& board = "", const std::string& folder = "") {
        SetEnvironmentVariableA("VIVUZORE_SIM_BOARD",
                                board.empty() ? nullptr : SourceFile("boards/" + board).c_str());
        module_ = LoadLibraryExA(BesideTests(folder + "QUENTAR.dll").c_str(), nullptr,
                                 LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module_)
            ask_ = reinterpret_cast<VortIoControlFn>(
                reinterpret_cast<void*>(GetProcAddress(module_, "VORTIoControl")));
    }
    ~Quentar() {
        if (module_) FreeLibrary(module_);
        SetEnvironmentVariableA("VIVUZORE_SIM_BOARD", nullptr);
    }
    Quentar(const Quentar&) = delete;
    Quentar& operator=(const Quentar&) = delete;

    bool Loaded() const { return module_ && ask_; }
    VortIoControlFn Entry() const { return ask_; }

    // The answer; `word` receives the result word, which starts out as garbage.
    int Ask(const char* query, DWORD* word) {
        *word = 0xA5A5A5A5;
        return ask_(0x11111111, query, 0x33333333, 0x44444444, 0x55555555, word);
    }
    int Ask(const char* query) {
        DWORD word;
        const int answer = Ask(query, &word);
        lastWord_ = word;
        return answer;
    }
    DWORD LastWord() const { return lastWord_; }

private:
    HMODULE module_ = nullptr;
    VortIoControlFn ask_ = nullptr;
    DWORD lastWord_ = 0;
};

// The SMBus lock as another program on the bus holds it open. The named event dies with its
// last handle, so only a handle of our own shows whether a query gave the lock back.
class SmbusLockWatch {
public:
    SmbusLockWatch() : event_(CreateEventA(nullptr, FALSE, TRUE, "VORTSmbEvent")) {}
    ~SmbusLockWatch() {
        if (event_) CloseHandle(event_);
    }
    SmbusLockWatch(const SmbusLockWatch&) = delete;
    SmbusLockWatch& operator=(const SmbusLockWatch&) = delete;

    bool Opened() const { return event_ != nullptr; }
    // Whether the event is signalled. Looking takes it, and it is given back whatever it was,
    // so that a lock left taken fails this check instead of hanging the next query.
    bool GivenBack() {
        const bool free = WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
        SetEvent(event_);
        return free;
    }

private:
    HANDLE event_;
};

}  // namespace wine
