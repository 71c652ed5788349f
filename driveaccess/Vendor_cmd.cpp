// The pass-through sender, the controller's status read and the vendor commands of the reset tool.
#include "driveaccess/Vendor_cmd.h"

#include <cstddef>
#include <cstring>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"

namespace {

// The request is the platform's record followed by a zeroed tail; the whole block is both the input
// and the output buffer of the call. No sense data is asked for.
struct PassThroughRequest {
  SCSI_PASS_THROUGH_DIRECT record;
  uint8_t tail[36];
};

bool SendPassThrough(UCHAR direction, uint32_t length, void* data, const VendorCdb& cdb, HANDLE device) {
  PassThroughRequest request;
  std::memset(&request, 0, sizeof request);
  request.record.Length = sizeof request.record;
  request.record.CdbLength = sizeof cdb;
  request.record.SenseInfoLength = 0;
  request.record.DataIn = direction;
  request.record.DataTransferLength = length;
  request.record.TimeOutValue = PassThroughTimeoutSeconds;
  request.record.DataBuffer = data;
  request.record.SenseInfoOffset = 0;
  std::memcpy(request.record.Cdb, cdb.data(), sizeof cdb);
  DWORD returned = 0;
  // Transport first, then the device's SCSI status: either failing fails the command.
  if (!DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                       &returned, nullptr))
    return false;
  return request.record.ScsiStatus == SCSISTAT_GOOD;
}

// A command without data, sent data-out.
bool SendControl(HANDLE device, const VendorCdb& cdb) { return PassThroughOut(0, nullptr, cdb, device); }

int SendCoded(HANDLE device, const VendorCdb& cdb, int ownCode) {
  return CommandResult(device, SendControl(device, cdb), ownCode);
}

// The file's bytes from offset, size of them; false when the file cannot be read or is too short.
bool ReadFilePart(const std::string& path, uint64_t offset, uint32_t size, std::vector<uint8_t>* part) {
  std::vector<uint8_t> file;
  if (!ReadWholeFile(path, &file) || file.size() < offset + size) return false;
  part->assign(file.begin() + std::ptrdiff_t(offset), file.begin() + std::ptrdiff_t(offset + size));
  return true;
}

bool SendFlashParameters(HANDLE device, const FlashInfo& info, bool forErase) {
  uint8_t block[CommandBlockSize] = {};
  if (!BuildFlashParameterBlock(info, forErase, block)) return false;
  return PassThroughOut(sizeof block, block, MakeVendorCdb(OpVendor, 0x01, 0x01), device);
}

}  // namespace

VendorCdb MakeVendorCdb(uint8_t opcode, uint8_t group, uint8_t sub) {
  VendorCdb cdb{};
  cdb[0] = opcode;
  cdb[1] = group;
  cdb[2] = sub;
  return cdb;
}

void PutBe16(uint8_t* at, uint16_t value) {
  at[0] = uint8_t(value >> 8);
  at[1] = uint8_t(value);
}

void PutBe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (24 - 8 * i));
}

bool PassThroughIn(uint32_t length, const VendorCdb& cdb, void* data, HANDLE device) {
  return SendPassThrough(SCSI_IOCTL_DATA_IN, length, data, cdb, device);
}

bool PassThroughOut(uint32_t length, const void* data, const VendorCdb& cdb, HANDLE device) {
  // The record's buffer pointer is not const; data-out leaves the buffer untouched.
  return SendPassThrough(SCSI_IOCTL_DATA_OUT, length, const_cast<void*>(data), cdb, device);
}

bool VendorCommand(HANDLE device, void* data, uint32_t length, const VendorCdb& cdb, bool write) {
  return write ? PassThroughOut(length, data, cdb, device) : PassThroughIn(length, cdb, data, device);
}

int ReadVendorStatus(HANDLE device, int defaultValue) {
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  if (!PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x04), answer.data(), device)) return defaultValue;
  return answer[0];
}

int CommandResult(HANDLE device, bool succeeded, int ownCode) {
  if (succeeded) return 0;
  int status = ReadVendorStatus(device, ERR_STATUS_UNREADABLE);
  return status != 0 ? status : ownCode;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  bool ok = size != INVALID_FILE_SIZE && high == 0;
  if (ok) {
    bytes->resize(size);
    DWORD read = 0;
    ok = size == 0 || (ReadFile(file, bytes->data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  if (!ok) bytes->clear();
  return ok;
}

bool DecodeCeMap(uint8_t ceMap, uint8_t* channels, int32_t* ceCount) {
  struct Row {
    uint8_t map, channels;
    int32_t ceCount;
  };
  static constexpr Row Rows[] = {{0x01, 1, 1}, {0x03, 1, 2}, {0x0F, 1, 4}, {0x11, 2, 1}, {0x33, 2, 2}, {0xFF, 2, 4}};
  for (const Row& r : Rows)
    if (r.map == ceMap) {
      *channels = r.channels;
      *ceCount = r.ceCount;
      return true;
    }
  return false;
}

bool BuildFlashParameterBlock(const FlashInfo& info, bool forErase, uint8_t block[CommandBlockSize]) {
  // Bytes 3 and 5 by spare size; byte 5 is a base of 2, 6, 12 or 22 with bit 0x20 set.
  struct SpareCodes {
    int32_t spare;
    uint8_t byte3, byte5;
  };
  static constexpr SpareCodes Codes[] = {{64, 0x1F, 0x22}, {128, 0x1F, 0x26}, {218, 0x2F, 0x2C}, {376, 0x4F, 0x36}};
  constexpr uint8_t EraseByte3 = 0x1F;
  const SpareCodes* codes = nullptr;
  for (const SpareCodes& row : Codes)
    if (row.spare == info.SpareSize) codes = &row;
  if (!codes) return false;
  std::memset(block, 0, CommandBlockSize);
  block[0] = info.CeMap;
  PutBe16(block + 1, uint16_t(info.Blocks));
  block[3] = forErase ? EraseByte3 : codes->byte3;
  block[4] = 0xA0;
  block[5] = codes->byte5;
  block[6] = info.PartOption1;
  return true;
}

bool LoadRamCode(HANDLE device, const std::string& path, int32_t offset) {
  std::vector<uint8_t> code;
  if (offset < 0 || !ReadFilePart(path, uint64_t(offset), RamCodeSize, &code)) return false;
  return PassThroughOut(RamCodeSize, code.data(), MakeVendorCdb(OpRamCode, 0xC0), device);
}

bool PreIdentify(HANDLE device) { return PassThroughIn(0, MakeVendorCdb(OpPreIdentify, 0xCC), nullptr, device); }

bool ReadFlashId(HANDLE device, FlashIdRecord& record) {
  std::memset(record.IdBytes, 0xFF, sizeof record.IdBytes);
  record.CeCount = 0;
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  if (!PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x01), answer.data(), device)) return false;
  constexpr size_t CeMapAt = sizeof record.IdBytes;
  std::memcpy(record.IdBytes, answer.data(), sizeof record.IdBytes);
  record.CeMap = answer[CeMapAt];
  DecodeCeMap(record.CeMap, &record.Channels, &record.CeCount);
  return true;
}

bool FlashInitial(HANDLE device, const FlashInfo& info) { return SendFlashParameters(device, info, false); }

bool FlashInitialForErase(HANDLE device, const FlashInfo& info) { return SendFlashParameters(device, info, true); }

bool EraseAll(HANDLE device) { return SendControl(device, MakeVendorCdb(OpVendor, 0x02)); }

int SearchSysBlockAndEraseAll(HANDLE device) {
  return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x00), ERR_SEARCH_SYS_BLOCK);
}

int ArrangeVU(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x01), ERR_ARRANGE_VU); }

int GetFlashSize(HANDLE device, uint32_t& sizeMb) {
  std::vector<uint8_t> answer(CommandBlockSize, 0);
  bool ok = PassThroughIn(CommandBlockSize, MakeVendorCdb(OpVendor, 0x03, 0x02), answer.data(), device);
  int result = CommandResult(device, ok, ERR_FLASH_SIZE);
  // A failed command leaves the cleared answer, so the size reads 0.
  sizeMb = ok ? uint32_t(answer[0]) << 8 | answer[1] : 0;
  return result;
}

int SetCardSize(HANDLE device, uint32_t sectors) {
  constexpr int SectorsPerMbShift = 11;
  uint8_t block[CommandBlockSize] = {};
  PutBe16(block, uint16_t(sectors >> SectorsPerMbShift));
  bool ok = PassThroughOut(sizeof block, block, MakeVendorCdb(OpVendor, 0x03, 0x03), device);
  return CommandResult(device, ok, ERR_CARD_SIZE);
}

int AssignSysAndVU(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x04), ERR_ASSIGN_SYS_VU); }

int WriteZoneTable(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x03, 0x05), ERR_ZONE_TABLE); }

int WriteInitialTable(HANDLE device, const uint8_t table[InitialTableSize]) {
  bool ok = PassThroughOut(InitialTableSize, table, MakeVendorCdb(OpVendor, 0x03, 0x06), device);
  return CommandResult(device, ok, ERR_INITIAL_TABLE);
}

int WriteSyndrome(HANDLE device, const std::string& mpCodePath) {
  std::vector<uint8_t> syndrome;
  if (!ReadFilePart(mpCodePath, SyndromeOffset, SyndromeSize, &syndrome)) return ERR_MP_CODE_MISSING;
  bool ok = PassThroughOut(SyndromeSize, syndrome.data(), MakeVendorCdb(OpVendor, 0x03, 0x07), device);
  return CommandResult(device, ok, ERR_SYNDROME);
}

int WriteBankCode(HANDLE device, const std::string& mpCodePath) {
  std::vector<uint8_t> banks;
  if (!ReadFilePart(mpCodePath, BankOffset, BankCount * BankSize, &banks)) return ERR_MP_CODE_MISSING;
  int firstFailure = 0;
  for (int bank = 1; bank <= BankCount; ++bank) {
    VendorCdb cdb = MakeVendorCdb(OpVendor, 0x03, 0x08);
    cdb[3] = uint8_t(bank);
    bool ok = PassThroughOut(BankSize, banks.data() + (bank - 1) * BankSize, cdb, device);
    int result = CommandResult(device, ok, ERR_BANK_CODE);
    if (firstFailure == 0) firstFailure = result;
  }
  return firstFailure;
}

int JumpBankCode(HANDLE device) { return SendCoded(device, MakeVendorCdb(OpVendor, 0x05), ERR_JUMP_BANK_CODE); }
