// The library's one Hardware, made from the environment at the first call, behind the five
// entry points and the optional exports that the POSIX platform of the module looks up: the
// refusals for the host, where a query begins, and what the last access reached.
#include <cstdio>
#include <type_traits>

#include "backends/entry_points.h"
#include "backends/linux/hardware.h"

namespace {

struct Library {
    linuxhw::Hardware hardware{linuxhw::SettingsFromEnvironment()};
    Library() {
        if (!hardware.StartProblem().empty())
            std::fprintf(stderr, "libvivuzore.so: %s\n", hardware.StartProblem().c_str());
    }
};

struct ExportedBackend {
    using Device = linuxhw::Hardware;
    static Device& Instance() {
        static Library library;
        return library.hardware;
    }
};

}  // namespace

#include "backends/exports.h"

static_assert(std::is_same<decltype(&VOHW_TakeRefusals), VOHW_TakeRefusals_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_BeginQuery), VOHW_BeginQuery_t>::value, "ABI");
static_assert(std::is_same<decltype(&VOHW_DescribeLastAccess), VOHW_DescribeLastAccess_t>::value,
              "ABI");

extern "C" HwDword HWACCESS_CALL VOHW_TakeRefusals(char* reason, HwDword size) {
    return ExportedBackend::Instance().TakeRefusals(reason, size);
}

extern "C" HwDword HWACCESS_CALL VOHW_BeginQuery() {
    return ExportedBackend::Instance().BeginQuery() ? 1 : 0;
}

extern "C" HwDword HWACCESS_CALL VOHW_DescribeLastAccess(char* text, HwDword size) {
    return ExportedBackend::Instance().DescribeLastAccess(text, size) ? 1 : 0;
}
