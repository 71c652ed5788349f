// Test helpers that send SCSI commands through the Win32 stand-in, as a program would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows.h"

namespace testing_support {

struct PassThroughResult {
  BOOL ok = FALSE;
  DWORD lastError = 0;
  UCHAR scsiStatus = 0;
  uint8_t senseKey = 0, asc = 0, ascq = 0;
  bool informationValid = false;
  uint32_t information = 0;  // the sense data's information field
  DWORD returned = 0;        // the returned-byte count; NotReturned when the call left it unset
};
constexpr DWORD NotReturned = 0xFFFFFFFF;  // what SendCdb puts in the count before the call

// One SCSI_PASS_THROUGH_DIRECT call with sense data requested; timeoutSeconds is its TimeOutValue.
PassThroughResult SendCdb(HANDLE h, const std::vector<uint8_t>& cdb, bool dataIn, void* data, DWORD length,
                          ULONG timeoutSeconds = 2000);
PassThroughResult ReadSectors(HANDLE h, uint32_t lba, uint16_t count, void* out);
PassThroughResult WriteSectors(HANDLE h, uint32_t lba, uint16_t count, const void* data);
HANDLE OpenVolume(char letter);

}  // namespace testing_support
