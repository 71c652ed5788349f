// The standard block commands the reset tool sends through the pass-through: READ(10), WRITE(10)
// and TEST UNIT READY.
#pragma once

#include <cstdint>

#include "platform/windows.h"

constexpr uint32_t SectorSize = 512;
// The largest transfer one READ(10) or WRITE(10) carries: its data length is a 32-bit byte count.
constexpr uint32_t MaxTransferSectors = UINT32_MAX / SectorSize;

// One READ(10) (write false) or WRITE(10) (write true) of count 512-byte sectors from first, into or
// from buffer (count x 512 bytes, owned by the caller). The command block carries the low 16 bits
// of the count, the data length all of it; a count above MaxTransferSectors is refused unsent.
// True when the command succeeded with status GOOD.
bool ReadWrite10(HANDLE device, void* buffer, uint32_t first, uint32_t count, bool write);
// True when the unit is ready (TEST UNIT READY answered GOOD).
bool TestUnitReady(HANDLE device);
