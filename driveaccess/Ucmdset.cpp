// The device table: opening, identifying and accepting drives, firmware names and small device helpers.
#include "driveaccess/Ucmdset.h"

#include <cstring>

#include "common/PathParts.h"
#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/Umdes.h"
#include "driveaccess/Vendor_cmd.h"

HDEVICE Devices[DeviceSlotCount];
int32_t DeviceSlot = 0;
uint8_t ReferenceFlashId[24] = {};
int32_t ReferenceFlashIdSet = 0;
std::string ExeDir;
std::string ConfigName;

namespace {

// Appended straight to RamsDir(), which therefore has to end in a backslash.
constexpr const char* IdentificationCodeFile = "WRITER0.BIN";

// Not owned here; every identification reads through it, and it is null until
// InstallIdentifySettings.
const IdentifySettings* Settings = nullptr;

// Manual mode: the drive must be the part and carry the chip enables per channel that the operator
// chose; the default choice takes the part's own count.
bool MatchesManualChoice(const FlashInfo& info) {
  // Only the first six ID bytes are compared, as many as ManualFlashId fills.
  constexpr size_t ComparedIdBytes = 6;
  constexpr int AnyCount = 0;
  // CeCount is 0..255, so a choice of -1 matches no drive and refuses every one.
  int expected = Settings->ExpectedChipEnables();
  bool countMatches = expected == AnyCount || expected == info.CeCount;
  uint8_t chosen[ComparedIdBytes] = {};
  Settings->ManualFlashId(chosen);
  return countMatches && std::memcmp(info.IdBytes, chosen, ComparedIdBytes) == 0;
}

// The first accepted drive of a poll sets the reference; every further one must carry the same flash.
bool MatchesReference(const FlashInfo& info) {
  // OpenDevice calls this after the manual check, so only a drive that passes every other check
  // can become the reference.
  if (!ReferenceFlashIdSet) {
    std::memcpy(ReferenceFlashId, info.IdBytes, sizeof ReferenceFlashId);
    ReferenceFlashIdSet = 1;
    return true;
  }
  return std::memcmp(ReferenceFlashId, info.IdBytes, sizeof ReferenceFlashId) == 0;
}

// Lets each refusal path release the handle and pass its code on in one statement.
int Refuse(HANDLE device, int code) {
  CloseHandle(device);
  return code;
}

// Value-initialising clears the handle to null and empties the strings without closing anything.
void EmptySlot(HDEVICE& slot) { slot = HDEVICE{}; }

}  // namespace

void InstallIdentifySettings(const IdentifySettings* reader) { Settings = reader; }

void RemoveIdentifySettings(const IdentifySettings* reader) {
  // Compared by pointer, so a stale reader cannot remove a newer one.
  if (Settings == reader) Settings = nullptr;
}

bool IsPlainFileName(const std::string& name) { return IsPlainPathComponent(name); }

// Unlike ResetDeviceTable, this closes no handle.
void InitDeviceTable() {
  ExeDir.clear();
  ConfigName.clear();
  for (HDEVICE& slot : Devices) EmptySlot(slot);
  DeviceSlot = 0;
  std::memset(ReferenceFlashId, 0, sizeof ReferenceFlashId);
  ReferenceFlashIdSet = 0;
}

void ResetDeviceTable() {
  for (int i = 0; i < DeviceSlotCount; ++i) {
    if (i >= ActiveSlotCount && Devices[i].hDevice) CloseHandle(Devices[i].hDevice);
    EmptySlot(Devices[i]);
  }
  DeviceSlot = 0;
  std::memset(ReferenceFlashId, 0, sizeof ReferenceFlashId);
  ReferenceFlashIdSet = 0;
}

void CloseDeviceHandles() {
  for (int i = 0; i < ActiveSlotCount; ++i) {
    if (!Devices[i].hDevice) break;
    CloseHandle(Devices[i].hDevice);
    Devices[i].hDevice = nullptr;
  }
}

int OpenDevice(const std::string& driveLetters, int32_t row) {
  // Nothing can be identified before the program's settings exist.
  if (!Settings || driveLetters.empty() || DeviceSlot < 0 || DeviceSlot >= DeviceSlotCount)
    return ERR_DEVICE_OPEN;
  // Index 4 is the drive letter of "\\.\C:": letters "EF" give "\\.\E:"; only the first letter is
  // used.
  std::string path = "\\\\.\\C:";
  path[4] = driveLetters[0];
  FlashInfo info;
  // Zeroed so fields the part lookup leaves unset read as 0, which FirmwareFileName maps to '1'
  // for both part options.
  std::memset(&info, 0, sizeof info);
  HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return ERR_DEVICE_OPEN;
  if (int code = IdentifyDevice(device, info)) return Refuse(device, code);
  if (!Settings->AutoDetect() && !MatchesManualChoice(info)) return Refuse(device, ERR_FLASH_MISMATCH);
  if (!MatchesReference(info)) return Refuse(device, ERR_FLASH_DIFFERENT);
  // The slot is written only once every check has passed, and DeviceSlot is not advanced here.
  HDEVICE& slot = Devices[DeviceSlot];
  slot.hDevice = device;
  slot.DriveLetters = driveLetters;
  slot.DevicePath = path;
  slot.DriveRow = row;
  slot.FlashInfo = info;
  slot.FirmwareName = BuildFirmwareName(info);
  return 0;
}

int IdentifyDevice(HANDLE device, FlashInfo& info) {
  if (!Settings) return ERR_DEVICE_OPEN;
  FlashIdRecord record;
  std::memset(&record, 0, sizeof record);
  char partText[128] = {}, folderName[128] = {};
  std::string identificationCode = Settings->RamsDir() + IdentificationCodeFile;
  // Sector 0 only tells whether the drive answers block commands; its data is not used.
  std::vector<uint8_t> scratch(SectorSize);
  // When sector 0 cannot be read, PreIdentify is skipped and identification goes on; only a
  // readable drive that fails PreIdentify is refused here.
  if (ReadWrite10(device, scratch.data(), 0, 1, false) && !PreIdentify(device)) return ERR_PRE_IDENTIFY;
  if (!LoadRamCode(device, identificationCode, int32_t(IdentificationCodeOffset))) return ERR_RAM_CODE_LOAD;
  if (!ReadFlashId(device, record)) return ERR_FLASH_SIZE;
  // Checked while still signed, so zero or a negative count is refused before the uint8_t cast.
  if (record.CeCount <= 0) return ERR_NO_CHIP_ENABLE;
  info.Channels = record.Channels;
  info.CeCount = uint8_t(record.CeCount);
  info.CeMap = record.CeMap;
  std::memcpy(info.IdBytes, record.IdBytes, sizeof info.IdBytes);
  int refusal = 0;
  // The refusal code comes from LookupFlashPart through refusal.
  if (!LookupFlashPart(record.IdBytes, partText, folderName, info, &refusal)) return refusal;
  // Both 128-byte buffers start zeroed and are copied whole.
  std::memcpy(info.PartName, partText, sizeof info.PartName);
  std::memcpy(info.RamName, folderName, sizeof info.RamName);
  info.EccLimit = Settings->EccLimit();
  return 0;
}

std::string BuildFirmwareName(const FlashInfo& info) {
  // Without a settings reader the Normal grade ('B') is used.
  return FirmwareFileName(info, Settings && Settings->DownGrade());
}

std::string FirmwareFileName(const FlashInfo& info, bool downGrade) {
  struct Letter {
    int32_t value;
    char letter;
  };
  // A value not in its table adds no letter.
  auto letterOf = [](int32_t value, std::initializer_list<Letter> table) {
    for (const Letter& l : table)
      if (l.value == value) return std::string(1, l.letter);
    return std::string();
  };
  // Example: Normal grade, 128 pages per block, 4096-byte pages, 2 channels, options 0 and 0,
  // spare 218 gives "BM4D11BA.bin".
  return std::string(downGrade ? "P" : "B") + letterOf(info.PagesPerBlock, {{64, 'S'}, {128, 'M'}, {192, 'T'}, {256, 'Q'}}) +
         letterOf(info.PageSize, {{2048, '2'}, {4096, '4'}, {8192, '8'}}) + letterOf(info.Channels, {{1, 'S'}, {2, 'D'}}) +
         letterOf(info.PartOption1, {{0, '1'}, {2, '2'}, {4, '2'}}) + letterOf(info.PartOption2, {{0, '1'}, {1, '2'}}) +
         letterOf(info.SpareSize, {{64, 'A'}, {128, 'A'}, {218, 'B'}, {376, 'C'}}) + "A.bin";
}

void FramesToHmsf(uint32_t frames, uint8_t out[4]) {
  // At 75 frames per second, 4575 frames give 0 h, 1 min, 1 s, 0 frames; an hour count above 255
  // is truncated by the byte cast.
  constexpr uint32_t FramesPerSecond = 75, FramesPerMinute = 60 * FramesPerSecond, FramesPerHour = 60 * FramesPerMinute;
  out[0] = uint8_t(frames / FramesPerHour);
  out[1] = uint8_t(frames / FramesPerMinute % 60);
  out[2] = uint8_t(frames / FramesPerSecond % 60);
  out[3] = uint8_t(frames % FramesPerSecond);
}

bool EjectMedia(HANDLE device) {
  DWORD returned = 0;
  // The call has no OVERLAPPED structure, so DeviceIoControl needs a place for the byte count even
  // though none is returned.
  return DeviceIoControl(device, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
}

bool SetMediaRemoval(HANDLE device, uint8_t prevent) {
  PREVENT_MEDIA_REMOVAL request{};
  // A nonzero value locks the media in the drive; zero allows removal again.
  request.PreventMediaRemoval = prevent;
  DWORD returned = 0;
  return DeviceIoControl(device, IOCTL_STORAGE_MEDIA_REMOVAL, &request, sizeof request, nullptr, 0, &returned,
                         nullptr) != 0;
}
