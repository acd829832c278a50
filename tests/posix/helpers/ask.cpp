// Loads a libquentar.so by its path, as a host does, asks each query on the command line and
// prints "QUERY=ANSWER" for each, then "refusals N: REASON", one line at a time.
//   quentar_ask LIBRARY QUERY...
// Exit status 2 when the library cannot be loaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quentar_ask LIBRARY QUERY...\n");
        return 2;
    }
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
        std::printf("%s=%d\n", argv[i], ask(0, argv[i], 0, 0, 0, &word));
        std::fflush(stdout);
    }
    char reason[256];
    const unsigned refusals = take(reason, sizeof reason);
    std::printf("refusals %u: %s\n", refusals, reason);
    dlclose(library);
    return 0;
}
