// READ(10), WRITE(10) and TEST UNIT READY through the vendor command sender.
#include "driveaccess/Scsi_cmd.h"

#include "driveaccess/Vendor_cmd.h"

bool ReadWrite10(HANDLE device, void* buffer, uint32_t first, uint32_t count, bool write) {
  if (count > MaxTransferSectors) return false;
  constexpr uint8_t Read10 = 0x28, Write10 = 0x2A;
  VendorCdb cdb{};
  cdb[0] = write ? Write10 : Read10;
  PutBe32(&cdb[2], first);
  PutBe16(&cdb[7], uint16_t(count));
  uint32_t length = count * SectorSize;
  return write ? PassThroughOut(length, buffer, cdb, device) : PassThroughIn(length, cdb, buffer, device);
}

bool TestUnitReady(HANDLE device) { return PassThroughIn(0, VendorCdb{}, nullptr, device); }
