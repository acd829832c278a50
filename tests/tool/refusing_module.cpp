// A stand-in for libquentar.so.1 with the Linux hardware library it binds, for the native
// tool's tests: it answers as that pair would on a machine that refuses the Super I/O ports,
// without touching any hardware.
//
// - A query that holds "ITE_" meets a refused access: its answer (0) is undetermined, and
//   QuentarTakeRefusals reports "port 0x2E: /dev/port: permission denied".
// - A query that holds "FORCED" answers 1 when VIVUZORE_FORCE is "1", else 0.
// - A query that holds "TIMEOUT" answers 1 when VIVUZORE_QUERY_TIMEOUT is set (not empty),
//   and traces "limit VALUE".
// - Every other query answers 1 when it holds "ICH6R_", else 0.
// With VIVUZORE_TRACE naming a file, each query appends its accesses there, a refused one
// followed by "  refused: REASON", as the hardware library does. With QUENTAR_TEST_LOADED
// naming a file, loading writes there the path this library was loaded from.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned refused = 0;

__attribute__((constructor)) void SayWhereLoadedFrom() {
    const char* path = std::getenv("QUENTAR_TEST_LOADED");
    Dl_info self;
    if (!path || !*path || !dladdr(reinterpret_cast<void*>(&SayWhereLoadedFrom), &self)) return;
    if (std::FILE* file = std::fopen(path, "wb")) {
        std::fputs(self.dli_fname, file);
        std::fclose(file);
    }
}

void Trace(const char* line) {
    const char* path = std::getenv("VIVUZORE_TRACE");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "ab")) {
        std::fprintf(file, "%s\n", line);
        std::fclose(file);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int VORTIoControl(
    std::uint32_t, const char* query, std::uint32_t, std::uint32_t, std::uint32_t,
    std::uint32_t* result) {
    if (result) *result = 0;
    if (std::strstr(query, "ITE_")) {
        Trace("out  0x002e 0x87  refused: port 0x2E: /dev/port: permission denied");
        ++refused;
        return 0;
    }
    if (std::strstr(query, "FORCED")) {
        const char* force = std::getenv("VIVUZORE_FORCE");
        return force && std::strcmp(force, "1") == 0 ? 1 : 0;
    }
    if (std::strstr(query, "TIMEOUT")) {
        const char* limit = std::getenv("VIVUZORE_QUERY_TIMEOUT");
        if (limit && !*limit) limit = nullptr;
        char line[64];
        std::snprintf(line, sizeof line, "limit %.32s", limit ? limit : "none");
        Trace(line);
        return limit ? 1 : 0;
    }
    Trace("pci  00:1f.2 r2 0x01040000");
    return std::strstr(query, "ICH6R_") ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) unsigned QuentarTakeRefusals(char* reason,
                                                                                 unsigned size) {
    const unsigned count = refused;
    refused = 0;
    if (size) std::snprintf(reason, size, "%s", count ? "port 0x2E: /dev/port: permission denied" : "");
    return count;
}
