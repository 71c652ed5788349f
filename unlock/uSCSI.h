// The unlock program's SCSI pass-through: one 16-byte command block with at most one data phase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows.h"

namespace Sentrel {

// The failure layers a command can end in, kept apart so that no caller takes a missing drive for
// a drive's answer.
enum class ScsiLayer {
  Good,            // the call succeeded with SCSI status GOOD
  DeviceRefused,   // the drive answered with another SCSI status (sense data tells why)
  TransportFailed  // no answer: invalid handle, the call failed, or no byte count came back
};

constexpr size_t SenseAreaSize = 32;
constexpr ULONG VendorTimeoutSeconds = 20;  // a vendor command answers within moments; 20 s covers a busy drive
constexpr ULONG InquiryTimeoutSeconds = 2;

// Sends cdb (16 bytes) on handle with the data-in phase (dataIn, dataInLength), else the data-out
// phase (dataOut, dataOutLength), else none. Preconditions: at most one phase has a buffer and a
// length above 0. sense (32 bytes, may be null) receives the first 32 sense bytes whether or not
// the call succeeded; layer (may be null) tells how the command ended. True when layer is Good.
bool ScsiPassThrough(HANDLE handle, const uint8_t* cdb, uint8_t* dataIn, uint32_t dataInLength,
                     const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense, ScsiLayer* layer = nullptr);
// The same with a command block of cdbLength bytes (6, 10, 12 or 16) and the request's time-out:
// the one sender of every pass-through the program makes, with the one success rule.
bool ScsiPassThroughBlock(HANDLE handle, const uint8_t* cdb, UCHAR cdbLength, ULONG timeoutSeconds, uint8_t* dataIn,
                          uint32_t dataInLength, const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense,
                          ScsiLayer* layer = nullptr);
// Forwards its arguments to ScsiPassThrough unchanged.
bool ScsiPassThroughCall(HANDLE handle, const uint8_t* cdb, uint8_t* dataIn, uint32_t dataInLength,
                         const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense, ScsiLayer* layer = nullptr);

}  // namespace Sentrel
