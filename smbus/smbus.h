// SMBus hardware-monitor detection: byte-data transactions on the two SMBus host layouts,
// and the board-specific detector of the W83791SD built on them.
#pragma once

#include <cstdint>

// Byte-data transactions (SMBus Read Byte / Write Byte). `address` is the device's 8-bit
// address (7-bit address << 1); a read sends it with bit 0 set. `command` names the device
// register. A read answers the register's byte, or 0 when the transaction failed or timed
// out, which a caller cannot tell from a register holding 0. A write reports nothing.
//
// Host layout A at 0xE800: started at once, completion polled without delay.
std::uint8_t SmbReadA(std::uint8_t address, std::uint8_t command);
void SmbWriteA(std::uint8_t address, std::uint8_t command, std::uint8_t data);
// Host layout A, after clearing the status and waiting for the host to go idle.
std::uint8_t SmbReadAIdle(std::uint8_t address, std::uint8_t command);
void SmbWriteAIdle(std::uint8_t address, std::uint8_t command, std::uint8_t data);
// Host layout B at 0xE600: kill, wait for idle, start, poll with a sleep before each read.
std::uint8_t SmbReadB(std::uint8_t address, std::uint8_t command);
void SmbWriteB(std::uint8_t address, std::uint8_t command, std::uint8_t data);

// The W83791SD hardware monitor on the SMBus of the board that the query names.
int DetectW83791SD(const char* query);
