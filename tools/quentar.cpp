// quentar: asks QUENTAR.dll questions the way a host program does, and shows the answers.
//
//   quentar [--board FILE] [--trace] QUERY...   ask each query
//   quentar [--board FILE] [--trace] --keys     ask every dispatch key
//
// The DLL is loaded from this program's folder, with the hardware-access library beside it.
// --board names the machine that the simulated hardware-access library plays, --trace prints
// the conversation of each query (one access a line) under its answer. Answers are 1 or 0;
// 0 is not an error. Exit status 2 means the DLL could not be used or the command line or the
// board file was wrong.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quentar.h"
#include "backends/sim/sim.h"

namespace {

constexpr char kUsage[] =
    "usage: quentar [--board FILE] [--trace] QUERY...\n"
    "       quentar [--board FILE] [--trace] --keys\n"
    "\n"
    "Loads QUENTAR.dll from this program's folder and asks it each QUERY (for example\n"
    "ITE_IT8705F, or WINBOND_W83L518D_SD), printing the query and its answer, 1 or 0.\n"
    "\n"
    "  --keys        ask every dispatch key, in dispatch order\n"
    "  --board FILE  the machine the simulated VIVUZORE.DLL plays (a JSON board file);\n"
    "                without it, the built-in reference board\n"
    "  --trace       print each query's hardware conversation under its answer\n"
    "  --help        this text\n"
    "\n"
    "Exit status: 0 when every query was asked (whatever the answers), 2 on a usage error,\n"
    "a bad board file, or a QUENTAR.dll that cannot be loaded.\n";

using VortIoControlFn = int(__stdcall*)(DWORD, const char*, DWORD, DWORD, DWORD, DWORD*);

struct Options {
    std::string board;
    bool trace = false;
    bool keys = false;
    std::vector<std::string> queries;
};

int UsageError(const char* what, const char* detail) {
    std::fprintf(stderr, "quentar: %s%s\n(see quentar --help)\n", what, detail);
    return 2;
}

std::string OwnFolder() {
    char path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Reads what the simulated library appended to its trace since `offset`.
std::vector<std::string> TraceSince(const std::string& file, long& offset) {
    std::vector<std::string> lines;
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return lines;
    std::fseek(in, offset, SEEK_SET);
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
    }
    offset = std::ftell(in);
    std::fclose(in);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // one \n a line, also through pipes
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--board") {
            if (++i == argc) return UsageError("--board needs a file", "");
            options.board = argv[i];
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--keys") {
            options.keys = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return UsageError("unknown option ", arg.c_str());
        } else {
            options.queries.push_back(arg);
        }
    }
    if (options.keys)
        for (const char* key : quentar_dispatch_keys) options.queries.push_back(key);
    if (options.queries.empty()) return UsageError("nothing to ask: give a QUERY or --keys", "");

    if (!options.board.empty()) {
        // Checked here first, so that a typo gets its own message rather than a failed load.
        try {
            sim::LoadBoardFile(options.board);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quentar: %s\n", e.what());
            return 2;
        }
        SetEnvironmentVariableA("VIVUZORE_SIM_BOARD", options.board.c_str());
    }

    std::string traceFile;
    if (options.trace) {
        char folder[MAX_PATH + 1], name[MAX_PATH + 1];
        if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "qtr", 0, name)) {
            std::fprintf(stderr, "quentar: cannot make a temporary file for the trace\n");
            return 2;
        }
        traceFile = name;
        SetEnvironmentVariableA("VIVUZORE_SIM_TRACE", traceFile.c_str());
    }

    const std::string dll = OwnFolder() + "QUENTAR.dll";
    HMODULE module = LoadLibraryExA(dll.c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        const DWORD error = GetLastError();
        if (error == ERROR_DLL_INIT_FAILED)
            std::fprintf(stderr,
                         "quentar: %s refused to attach: VIVUZORE.DLL beside it is missing "
                         "or incomplete\n", dll.c_str());
        else
            std::fprintf(stderr, "quentar: cannot load %s (error %lu)\n", dll.c_str(),
                         static_cast<unsigned long>(error));
        if (!traceFile.empty()) DeleteFileA(traceFile.c_str());
        return 2;
    }
    auto ask = reinterpret_cast<VortIoControlFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "VORTIoControl")));
    if (!ask) {
        std::fprintf(stderr, "quentar: %s does not export VORTIoControl\n", dll.c_str());
        return 2;
    }

    long traceOffset = 0;
    if (options.trace) {
        const size_t attach = TraceSince(traceFile, traceOffset).size();
        std::printf("(attach: %zu accesses)\n", attach);
    }

    size_t width = 0;
    for (const std::string& query : options.queries) width = std::max(width, query.size());
    for (const std::string& query : options.queries) {
        DWORD word = 0xFFFFFFFF;
        const int answer = ask(0, query.c_str(), 0, 0, 0, &word);
        std::printf("%-*s  %d\n", static_cast<int>(width), query.c_str(), answer);
        if (options.trace) {
            for (const std::string& line : TraceSince(traceFile, traceOffset))
                std::printf("    %s\n", line.c_str());
        }
        std::fflush(stdout);
    }

    FreeLibrary(module);
    if (!traceFile.empty()) DeleteFileA(traceFile.c_str());
    return 0;
}
