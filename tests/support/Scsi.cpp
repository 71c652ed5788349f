// SCSI pass-through helpers for the tests.
#include "tests/support/Scsi.h"

#include <cstring>

namespace testing_support {

namespace {
// The sense buffer follows the record in one block, so SenseInfoOffset points into the same buffer
// that DeviceIoControl fills.
struct RecordWithSense {
  SCSI_PASS_THROUGH_DIRECT record;
  uint8_t sense[32];
};
}  // namespace

PassThroughResult SendCdb(HANDLE h, const std::vector<uint8_t>& cdb, bool dataIn, void* data, DWORD length,
                          ULONG timeoutSeconds) {
  RecordWithSense r;
  // Zeroing pads a CDB shorter than 16 bytes and leaves zero sense data when the device returns
  // none.
  std::memset(&r, 0, sizeof r);
  r.record.Length = sizeof r.record;
  // CdbLength is 16 whatever the cdb's size; a longer cdb is cut to 16 bytes.
  r.record.CdbLength = 16;
  r.record.SenseInfoLength = sizeof r.sense;
  r.record.SenseInfoOffset = offsetof(RecordWithSense, sense);
  r.record.DataIn = dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
  r.record.DataTransferLength = length;
  r.record.TimeOutValue = timeoutSeconds;
  r.record.DataBuffer = data;
  std::memcpy(r.record.Cdb, cdb.data(), std::min<size_t>(cdb.size(), 16));
  // Starts as NotReturned so a test can tell a count the call never set.
  DWORD returned = NotReturned;
  PassThroughResult out;
  out.ok = DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &r, sizeof r, &r, sizeof r, &returned, nullptr);
  out.returned = returned;
  out.lastError = out.ok ? 0 : GetLastError();
  out.scsiStatus = r.record.ScsiStatus;
  // Fixed-format sense data: key in byte 2's low nibble, ASC and ASCQ at 12 and 13, valid bit at
  // byte 0's top, information big-endian in bytes 3 to 6.
  out.senseKey = r.sense[2] & 0x0F;
  out.asc = r.sense[12];
  out.ascq = r.sense[13];
  out.informationValid = r.sense[0] & 0x80;
  out.information = uint32_t(r.sense[3]) << 24 | uint32_t(r.sense[4]) << 16 | uint32_t(r.sense[5]) << 8 | r.sense[6];
  return out;
}

static std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t count) {
  // Big-endian LBA in bytes 2 to 5 and count in bytes 7 and 8; the tenth byte comes from SendCdb's
  // zero fill.
  return {op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, uint8_t(count >> 8),
          uint8_t(count)};
}

PassThroughResult ReadSectors(HANDLE h, uint32_t lba, uint16_t count, void* out) {
  return SendCdb(h, rw10(0x28, lba, count), true, out, DWORD(count) * 512);
}

PassThroughResult WriteSectors(HANDLE h, uint32_t lba, uint16_t count, const void* data) {
  return SendCdb(h, rw10(0x2A, lba, count), false, const_cast<void*>(data), DWORD(count) * 512);
}

HANDLE OpenVolume(char letter) {
  char path[] = "\\\\.\\X:";
  // Index 4 is the X in \\.\X:.
  path[4] = letter;
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

}  // namespace testing_support
