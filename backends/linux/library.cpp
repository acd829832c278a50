// The library's one Hardware, made from the environment at the first call, behind the five
// entry points and the refusals for the host.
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

extern "C" HwDword HWACCESS_CALL VOHW_TakeRefusals(char* reason, HwDword size) {
    return ExportedBackend::Instance().TakeRefusals(reason, size);
}
