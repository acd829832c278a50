// Attach binds the hardware-access library and takes the PCI identification snapshot; detach
// releases the library. The loader serialises both with everything else it does.
#include <cstdio>

#include "base/hwaccess.h"
#include "base/pci_snapshot.h"
#include "frame/frame.h"
#include "platform/platform.h"

HwAccessTable HwAccess;
std::uint32_t PciIdSnapshot[kSnapshotEntries];
PciPresentEntries PciPresent;

namespace {

constexpr char kCaption[] = "QUENTAR.DLL";
constexpr char kCannotLoad[] = "Can't Load VIVUZORE.DLL";
constexpr char kIncorrect[] = "VIVUZORE.DLL is Incorrect";
constexpr std::uint32_t kWarningBox = 0x30;  // MB_OK | MB_ICONWARNING

platform::LibraryHandle gLibrary;
bool gAttached;

// Why the attach's snapshot is not what the bus holds, when one of its reads was refused; empty
// when none was.
char gSnapshotRefused[1024];

// Every function number of every device is read, whatever the vendor ID, header type or
// multi-function bit say, so the table holds exactly what each location answers.
void TakeSnapshot() {
    PciPresent.count = 0;
    for (int bus = 0; bus < kSnapshotBuses; ++bus)
        for (int device = 0; device < 32; ++device)
            for (int function = 0; function < 8; ++function) {
                const int index = SnapshotIndex(bus, device, function);
                const std::uint32_t id = HwAccess.VOHW_PciCfg_Read(bus, device, function, 0);
                PciIdSnapshot[index] = id;
                if (id == kAllOnes<std::uint32_t>) continue;
                PciPresent.index[PciPresent.count] = static_cast<std::uint16_t>(index);
                PciPresent.id[PciPresent.count] = id;
                ++PciPresent.count;
            }
}

int Attach() {
    gAttached = false;
    gLibrary = platform::LoadHardwareLibrary();
    if (!gLibrary) {
        platform::ShowMessageBox(kCannotLoad, kCaption, kWarningBox);
        return 0;
    }

    const bool complete = BindEntryPoints(HwAccess, [](const char* name) {
        return platform::FindEntryPoint(gLibrary, name);
    });
    if (!complete) {
        platform::ShowMessageBox(kIncorrect, kCaption, kWarningBox);
        // No detach is promised after a failed attach, so the library goes now.
        platform::ReleaseLibrary(gLibrary);
        gLibrary = nullptr;
        return 0;
    }

    TakeSnapshot();
    char reason[sizeof gSnapshotRefused - 32];
    gSnapshotRefused[0] = '\0';
    if (platform::FirstRefusalSoFar(reason, sizeof reason))
        std::snprintf(gSnapshotRefused, sizeof gSnapshotRefused, "PCI snapshot at load: %s",
                      reason);
    gAttached = true;
    return 1;
}

void Detach() {
    if (gLibrary) platform::ReleaseLibrary(gLibrary);
    gLibrary = nullptr;
    gAttached = false;
}

}  // namespace

bool FrameAttached() { return gAttached; }

int FrameEntry(std::uint32_t reason) {
    switch (reason) {
    case kProcessAttach: return Attach();
    case kProcessDetach: Detach(); return 1;
    default: return 1;  // thread attach and detach, and unknown reasons, change nothing
    }
}

void ReadingSnapshot() {
    if (gSnapshotRefused[0]) platform::NoteRefusal(gSnapshotRefused);
}

int FindPciId(std::uint32_t vendor, std::uint32_t device) {
    ReadingSnapshot();
    const std::uint32_t wanted = (vendor & 0xFFFF) | (device & 0xFFFF) << 16;
    // All ones is what the entries left out of the present list hold.
    if (wanted == kAllOnes<std::uint32_t>) return PciPresent.count < kSnapshotEntries;
    for (int i = 0; i < PciPresent.count; ++i)
        if (PciPresent.id[i] == wanted) return 1;
    return 0;
}
