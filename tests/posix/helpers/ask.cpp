// Loads a libquentar.so by its path, as a host does, asks each query on the command line and
// prints "QUERY=ANSWER" for each, then "refusals N: REASON", one line at a time.
//   quentar_ask LIBRARY QUERY...
// With VIVUZORE_TRACE_PID=1 it also marks where each query begins and ends in the trace file
// VIVUZORE_TRACE, as lines of its process: "PID ask QUERY" and "PID answered QUERY", so that
// a trace that several processes share tells which accesses belong to which query.
// Exit status 2 when the library cannot be loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int gMarks = -1;  // the trace file, when queries are marked in it

void Mark(const char* what, const char* query) {
    if (gMarks < 0) return;
    const std::string line = std::to_string(getpid()) + " " + what + " " + query + "\n";
    if (write(gMarks, line.data(), line.size()) != ssize_t(line.size())) std::perror("mark");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quentar_ask LIBRARY QUERY...\n");
        return 2;
    }
    const char* trace = std::getenv("VIVUZORE_TRACE");
    const char* marked = std::getenv("VIVUZORE_TRACE_PID");
    if (trace && marked && std::strcmp(marked, "1") == 0)
        gMarks = open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using Ask = int (*)(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t*);
    using Take = unsigned (*)(char*, unsigned);
    const auto ask = reinterpret_cast<Ask>(dlsym(library, "VORTIoControl"));
    const auto take = reinterpret_cast<Take>(dlsym(library, "QuentarTakeRefusals"));
    if (!ask || !take) return 2;
    for (int i = 2; i < argc; ++i) {
        std::uint32_t word = 0;
        Mark("ask", argv[i]);
        const int answer = ask(0, argv[i], 0, 0, 0, &word);
        Mark("answered", argv[i]);
        std::printf("%s=%d\n", argv[i], answer);
        std::fflush(stdout);
    }
    char reason[1024];
    const unsigned refusals = take(reason, sizeof reason);
    std::printf("refusals %u: %s\n", refusals, reason);
    dlclose(library);
    return 0;
}
