// The unlock program's SCSI pass-through over IOCTL_SCSI_PASS_THROUGH_DIRECT.
#include "unlock/uSCSI.h"

#include <cstring>

namespace Sentrel {

namespace {

// The record and its sense area in one buffer that is both input and output of the call.
struct PassThroughBlock {
  // Sits at the start of the block, so that SenseInfoOffset can point at the Sense area after it
  // and one buffer serves as both input and output.
  SCSI_PASS_THROUGH_DIRECT Record;
  uint8_t Sense[SenseAreaSize];
};
// The drive is asked for 24 sense bytes, but callers receive the whole 32-byte area.
constexpr UCHAR RequestedSense = 24;
static_assert(RequestedSense <= SenseAreaSize);
// If DeviceIoControl leaves the byte count at this sentinel value, the call counts as a transport
// failure.
constexpr DWORD NoByteCount = 0xFFFFFFFF;
constexpr UCHAR ScsiStatusGood = 0x00;  // SAM's GOOD

void report(ScsiLayer* layer, ScsiLayer value) {
  if (layer) *layer = value;
}

}  // namespace

bool ScsiPassThrough(HANDLE handle, const uint8_t* cdb, uint8_t* dataIn, uint32_t dataInLength,
                     const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense, ScsiLayer* layer) {
  return ScsiPassThroughBlock(handle, cdb, 16, VendorTimeoutSeconds, dataIn, dataInLength, dataOut, dataOutLength,
                              sense, layer);
}

bool ScsiPassThroughBlock(HANDLE handle, const uint8_t* cdb, UCHAR cdbLength, ULONG timeoutSeconds, uint8_t* dataIn,
                          uint32_t dataInLength, const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense,
                          ScsiLayer* layer) {
  // This is set first so that every early return below reports TransportFailed.
  report(layer, ScsiLayer::TransportFailed);
  if (handle == INVALID_HANDLE_VALUE || cdbLength == 0 || cdbLength > 16) return false;
  PassThroughBlock block;
  // The zeroing means that any sense bytes the driver does not fill reach the caller as zeros,
  // even when the call fails.
  std::memset(&block, 0, sizeof block);
  SCSI_PASS_THROUGH_DIRECT& r = block.Record;
  r.Length = sizeof r;
  r.PathId = 0;
  r.TargetId = 1;
  r.Lun = 0;
  r.CdbLength = cdbLength;
  r.SenseInfoLength = RequestedSense;
  r.TimeOutValue = timeoutSeconds;
  r.SenseInfoOffset = offsetof(PassThroughBlock, Sense);
  // Data-in wins when both phases are given. With neither, DataIn is set with a transfer length of
  // 0, so no data moves.
  if (dataInLength > 0 && dataIn) {
    r.DataIn = SCSI_IOCTL_DATA_IN;
    r.DataTransferLength = dataInLength;
    r.DataBuffer = dataIn;
  } else if (dataOutLength > 0 && dataOut) {
    r.DataIn = SCSI_IOCTL_DATA_OUT;
    r.DataTransferLength = dataOutLength;
    r.DataBuffer = const_cast<uint8_t*>(dataOut);  // the drive only reads a data-out buffer
  } else {
    r.DataIn = SCSI_IOCTL_DATA_IN;
  }
  std::memcpy(r.Cdb, cdb, cdbLength);
  DWORD returned = NoByteCount;
  BOOL ok = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                            &returned, nullptr);
  if (sense) std::memcpy(sense, block.Sense, SenseAreaSize);
  if (!ok || returned == NoByteCount) return false;
  // Only status 0x00 succeeds. For example, 0x02 (CHECK CONDITION) gives DeviceRefused, and the
  // copied sense bytes say why.
  bool good = r.ScsiStatus == ScsiStatusGood;
  report(layer, good ? ScsiLayer::Good : ScsiLayer::DeviceRefused);
  return good;
}

bool ScsiPassThroughCall(HANDLE handle, const uint8_t* cdb, uint8_t* dataIn, uint32_t dataInLength,
                         const uint8_t* dataOut, uint32_t dataOutLength, uint8_t* sense, ScsiLayer* layer) {
  return ScsiPassThrough(handle, cdb, dataIn, dataInLength, dataOut, dataOutLength, sense, layer);
}

}  // namespace Sentrel
