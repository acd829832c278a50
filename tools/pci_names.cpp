// Names from the PCI ID database through libpci's pci_lookup_name, which needs no access method
// and reads no device: only the database (and, unless a file is named, udev's hardware
// database).
#include "tools/pci_names.h"

#if defined(QUENTAR_HAVE_LIBPCI)
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <pci/pci.h>
}
#endif

namespace tool {

#if defined(QUENTAR_HAVE_LIBPCI)

namespace {

constexpr char kDatabaseVariable[] = "QUENTAR_PCI_IDS";

// libpci reports a database it cannot parse through its error function, which must not
// return: it ends the lookup here instead of ending the tool.
std::jmp_buf failedLookup;
[[noreturn]] void Failed(char*, ...) { std::longjmp(failedLookup, 1); }
void Quiet(char*, ...) {}

struct Database {
    pci_access* access = nullptr;
    bool broken = false;
    std::optional<std::string> unavailable;
};

Database& Opened() {
    static Database database = [] {
        Database opened;
        opened.access = pci_alloc();
        opened.access->error = Failed;
        opened.access->warning = Quiet;
        opened.access->debug = Quiet;
        opened.access->id_lookup_mode = 0;  // no cache in the home folder, no network
        // Named by the user: that file alone. A set-user-ID run takes no file from its caller.
        if (const char* file = secure_getenv(kDatabaseVariable); file && *file) {
            pci_set_name_list_path(opened.access, strdup(file), 1);
            pci_set_param(opened.access, const_cast<char*>("hwdb.disable"),
                          const_cast<char*>("1"));
        }
        const std::string unreadable =
            std::string("the PCI ID database ") + opened.access->id_file_name + " cannot be read";
        if (setjmp(failedLookup) == 0) {
            if (!pci_load_name_list(opened.access)) opened.unavailable = unreadable;
        } else {
            opened.broken = true;  // halfway through its list: never asked again
            opened.unavailable = unreadable;
        }
        return opened;
    }();
    return database;
}

std::optional<std::string> LookUp(int flags, unsigned vendor, unsigned device) {
    Database& database = Opened();
    if (database.broken) return std::nullopt;
    char name[256];
    if (setjmp(failedLookup) != 0) {
        database.broken = true;
        return std::nullopt;
    }
    const char* found = pci_lookup_name(database.access, name, sizeof name,
                                        flags | PCI_LOOKUP_NO_NUMBERS, vendor, device);
    if (!found) return std::nullopt;
    return std::string(found);
}

}  // namespace

PciNames PciIdNames(std::uint16_t vendor, std::uint16_t device) {
    return {LookUp(PCI_LOOKUP_VENDOR, vendor, 0), LookUp(PCI_LOOKUP_DEVICE, vendor, device)};
}

std::optional<std::string> PciNamesUnavailable() { return Opened().unavailable; }

#else

PciNames PciIdNames(std::uint16_t, std::uint16_t) { return {}; }

std::optional<std::string> PciNamesUnavailable() {
#if defined(_WIN32)
    return std::string("the PE32 tool reads no PCI ID database");
#else
    return std::string("this quentar was built without libpci");
#endif
}

#endif

}  // namespace tool
