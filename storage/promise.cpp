// Promise controller scan: the snapshot says where the Promise chips sit; their class word
// and Subsystem ID, read now through configuration mechanism #1, say which model each is.
#include "base/hwaccess.h"
#include "base/pci_snapshot.h"
#include "base/query.h"
#include "base/questions.h"
#include "storage/storage.h"

namespace {

constexpr std::uint16_t kPromiseVendor = 0x105A;
constexpr std::uint16_t kPromiseDevice = 0x0D30;

// Mechanism #1: a dword written to 0xCF8 selects bus/device/function/register (bit 31 enables
// the cycle); the register then shows in the window 0xCFC-0xCFF, so a word read of 0xCFE
// gives its upper half.
constexpr std::uint16_t kConfigAddressPort = 0xCF8;
constexpr std::uint16_t kConfigDataUpperHalf = 0xCFE;
constexpr std::uint32_t kConfigEnable = 0x80000000;
constexpr std::uint32_t kClassCodeOffset = 0x08;  // upper half: sub-class, base class
constexpr std::uint32_t kSubsystemOffset = 0x2C;  // upper half: Subsystem ID

// The ATA100 part reports mass storage / other; the RAID parts report something else and
// are told apart by the Subsystem ID the board maker programmed.
constexpr std::uint16_t kAta100ClassWord = 0x0180;
constexpr const char* kAta100Model = "PROMISE_ATA100";

constexpr std::uint32_t kAnySubsystem = 0x10000;  // sentinel: outside the 16-bit range
struct RaidModel {
    std::uint32_t subsystem;
    const char* name;
};
constexpr RaidModel kRaidModels[] = {
    {0x4D33, "PROMISE_RAID"},
    {kAnySubsystem, "PROMISE_RAID0"},
};

bool HoldsPromiseId(std::uint32_t idRegister) {
    return (idRegister & 0xFFFF) == kPromiseVendor && idRegister >> 16 == kPromiseDevice;
}

std::uint16_t ReadUpperHalf(std::uint32_t address) {
    HwAccess.VOHW_OutPortd(kConfigAddressPort, address);
    return static_cast<std::uint16_t>(HwAccess.VOHW_InPortw(kConfigDataUpperHalf));
}

const char* RaidModelName(std::uint16_t subsystem) {
    for (const RaidModel& model : kRaidModels)
        if (model.subsystem == kAnySubsystem || model.subsystem == subsystem) return model.name;
    return nullptr;
}

// The model of the controller at `base` (enable, bus, device, function), or null when the
// function did not answer.
const char* ReadModel(std::uint32_t base) {
    const std::uint16_t classWord = ReadUpperHalf(base | kClassCodeOffset);
    if (classWord == kAllOnes<std::uint16_t>) return nullptr;
    if (classWord == kAta100ClassWord) return kAta100Model;
    return RaidModelName(ReadUpperHalf(base | kSubsystemOffset));
}

}  // namespace

// Bus, device and function, in order, over the present entries: a Promise ID is never all
// ones. The snapshot index packs them as mechanism #1 does in address bits 8-23, so the index
// shifted is the function's configuration address, and the index over 8 names its device.
static_assert(std::uint32_t(SnapshotIndex(2, 31, 7)) << 8 == (2u << 16 | 31u << 11 | 7u << 8),
              "snapshot index shifted is the configuration address");

int ScanPromise(const char* query) {
    ReadingSnapshot();
    int examinedDevice = -1;
    for (int i = 0; i < PciPresent.count; ++i) {
        if (!HoldsPromiseId(PciPresent.id[i])) continue;
        const std::uint32_t index = PciPresent.index[i];
        if (int(index / 8) == examinedDevice) continue;  // one examined function speaks for all
        const char* model = ReadModel(kConfigEnable | index << 8);
        if (!model) continue;  // silent function: a later one of the device may answer
        if (QueryHolds(query, model)) return 1;
        examinedDevice = int(index / 8);
    }
    return 0;
}

// ---- Every model is asked by a question of the shared list. ----

namespace {
constexpr bool EveryModelIsAsked() {
    for (const RaidModel& model : kRaidModels)
        if (!SomeQuestionHolds(model.name)) return false;
    return SomeQuestionHolds(kAta100Model);
}
static_assert(EveryModelIsAsked(), "a Promise model that no question of quentar_questions asks");
}  // namespace
