// Byte-data transactions on the two SMBus host layouts, driven one port access at a time.
// Neither layout is looked up or checked: the bases are fixed on the boards that use them.
#include <cstdint>

#include "base/hwaccess.h"
#include "platform/platform.h"
#include "smbus/smbus.h"

namespace {

// Every wait on the host is a counted poll: an unsigned 16-bit count of status reads.
constexpr std::uint16_t kPollLimit = 0x7FFF;
constexpr std::uint8_t kHostBusy = 0x01;

// Host layout A at I/O base 0xE800: the SMBus host interface of Intel's PIIX4 and ICH south
// bridges, its registers named as that register set names them.
constexpr std::uint16_t kHostStatus = 0xE800;            // SMBHSTSTS
constexpr std::uint16_t kHostControl = 0xE802;           // SMBHSTCNT
constexpr std::uint16_t kHostCommand = 0xE803;           // SMBHSTCMD
constexpr std::uint16_t kTransmitSlaveAddress = 0xE804;  // SMBHSTADD
constexpr std::uint16_t kHostData0 = 0xE805;             // SMBHSTDAT0
constexpr std::uint8_t kClearHostStatus = 0xFF;          // every status bit is write-1-to-clear
constexpr std::uint8_t kStartByteData = 0x48;            // START (0x40) | byte-data protocol (0x08)
constexpr std::uint8_t kInterruptOrDeviceError = 0x06;   // INTR: completed; DEV_ERR: failed
constexpr std::uint8_t kDeviceError = 0x04;              // DEV_ERR, also: no device acknowledged
constexpr std::uint32_t kHostIdleSleepMs = 5;

// Host layout B at I/O base 0xE600: a separate busy register, and a control register that both
// kills and starts.
constexpr std::uint16_t kBStatus = 0xE600;
constexpr std::uint16_t kBBusy = 0xE602;
constexpr std::uint16_t kBHostControl = 0xE603;
constexpr std::uint16_t kBAddress = 0xE604;
constexpr std::uint16_t kBCommand = 0xE605;
constexpr std::uint16_t kBData = 0xE608;
constexpr std::uint8_t kBKill = 0x20;
constexpr std::uint8_t kBClearStatus = 0x1E;    // status bits 1-4
constexpr std::uint8_t kBStartByteData = 0x12;
constexpr std::uint8_t kBDoneMask = 0x0E;
constexpr std::uint8_t kBSuccess = 0x08;        // the only completion that carries data
constexpr std::uint32_t kBKillSettleMs = 20;
constexpr std::uint32_t kBIdleSleepMs = 5;
constexpr std::uint32_t kBPollSleepMs = 10;

constexpr std::uint8_t kReadBit = 0x01;

enum class Direction { Read, Write };
enum class IdleWait { Skip, First };

struct PollResult {
    std::uint8_t status;  // the last status read
    std::uint16_t reads;  // status reads made, at most kPollLimit
};

// A host that never goes idle is driven all the same: giving up after kPollLimit re-reads is
// not a failure. An idle host costs one read and no sleep.
void WaitWhileBusy(std::uint16_t busyPort, std::uint32_t sleepMs) {
    if (!(InPortByte(busyPort) & kHostBusy)) return;
    for (std::uint16_t rereads = 0; rereads < kPollLimit; ++rereads) {
        platform::SleepMilliseconds(sleepMs);
        if (!(InPortByte(busyPort) & kHostBusy)) return;
    }
}

// Layout A spins (`sleepMs` 0); layout B gives the host its time before every status read,
// the first one included. The count tells a completion seen in time from one that showed
// only on the last permitted read, which the callers treat as a time-out.
PollResult PollForCompletion(std::uint16_t statusPort, std::uint8_t doneMask,
                             std::uint32_t sleepMs) {
    PollResult poll{0, 0};
    do {
        if (sleepMs) platform::SleepMilliseconds(sleepMs);
        poll.status = InPortByte(statusPort);
        ++poll.reads;
    } while (!(poll.status & doneMask) && poll.reads < kPollLimit);
    return poll;
}

// Host A: any completion without the error bit carries data, unless it only showed on the
// last permitted read, which counts as a time-out.
std::uint8_t TransactA(IdleWait idle, Direction direction, std::uint8_t address,
                       std::uint8_t command, std::uint8_t data) {
    const bool isRead = direction == Direction::Read;
    if (idle == IdleWait::First) {
        OutPortByte(kHostStatus, kClearHostStatus);
        WaitWhileBusy(kHostStatus, kHostIdleSleepMs);
    }
    OutPortByte(kHostCommand, command);
    OutPortByte(kTransmitSlaveAddress, isRead ? std::uint8_t(address | kReadBit) : address);
    if (!isRead) OutPortByte(kHostData0, data);
    OutPortByte(kHostStatus, kClearHostStatus);
    OutPortByte(kHostControl, kStartByteData);
    const PollResult poll = PollForCompletion(kHostStatus, kInterruptOrDeviceError, 0);
    if (!isRead || (poll.status & kDeviceError) || poll.reads >= kPollLimit) return 0;
    return InPortByte(kHostData0);
}

// Host B: aborted first so that a stuck transaction cannot hold the bus, and only the
// success bit carries data.
std::uint8_t TransactB(Direction direction, std::uint8_t address, std::uint8_t command,
                       std::uint8_t data) {
    const bool isRead = direction == Direction::Read;
    OutPortByte(kBHostControl, kBKill);
    platform::SleepMilliseconds(kBKillSettleMs);
    WaitWhileBusy(kBBusy, kBIdleSleepMs);
    OutPortByte(kBCommand, command);
    OutPortByte(kBAddress, isRead ? std::uint8_t(address | kReadBit) : address);
    if (!isRead) OutPortByte(kBData, data);
    OutPortByte(kBStatus, kBClearStatus);
    OutPortByte(kBHostControl, kBStartByteData);
    const PollResult poll = PollForCompletion(kBStatus, kBDoneMask, kBPollSleepMs);
    if (!isRead || !(poll.status & kBSuccess) || poll.reads >= kPollLimit) return 0;
    return InPortByte(kBData);
}

}  // namespace

std::uint8_t SmbReadA(std::uint8_t address, std::uint8_t command) {
    return TransactA(IdleWait::Skip, Direction::Read, address, command, 0);
}

void SmbWriteA(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
    TransactA(IdleWait::Skip, Direction::Write, address, command, data);
}

std::uint8_t SmbReadAIdle(std::uint8_t address, std::uint8_t command) {
    return TransactA(IdleWait::First, Direction::Read, address, command, 0);
}

void SmbWriteAIdle(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
    TransactA(IdleWait::First, Direction::Write, address, command, data);
}

std::uint8_t SmbReadB(std::uint8_t address, std::uint8_t command) {
    return TransactB(Direction::Read, address, command, 0);
}

void SmbWriteB(std::uint8_t address, std::uint8_t command, std::uint8_t data) {
    TransactB(Direction::Write, address, command, data);
}
