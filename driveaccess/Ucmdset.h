// The device table of the reset tool: slots, opening and identifying a drive, accepting it, the
// firmware file name, and the program-wide folder and configuration name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/windows.h"

// The flash information of a slot: filled by identification and the flash-part lookup, read by the
// run's steps and table builders. Text fields hold a zero-terminated text of at most 127 characters.
struct FlashInfo {
  uint8_t CeCount;        // chip enables per channel: 1, 2 or 4
  uint8_t IdBytes[24];    // flash ID as the controller reports it
  char PartName[128];     // maker name, one blank, part name
  char RamName[128];      // firmware folder under Rams\ that holds the MP code files and DFT\ .
  uint8_t Channels;       // 1 or 2
  uint8_t CeMap;          // 0x01, 0x03, 0x0F, 0x11, 0x33 or 0xFF
  uint8_t PartOption1;
  uint8_t PartOption2;
  int32_t Blocks;         // per chip enable
  int32_t PagesPerBlock;  // 64, 128, 192 or 256
  int32_t PageSize;       // 2048, 4096 or 8192 bytes
  int32_t SpareSize;      // 64, 128, 218 or 376 bytes
  int32_t EccLimit;       // allowed bit errors per ECC chunk in the table scans
};

// One device slot.
struct HDEVICE {
  HANDLE hDevice = nullptr;   // the open volume; 0 when the slot is empty or its worker closed it
  std::string DriveLetters;   // as the USB walk found them ("EF"); the first names the volume
  uint64_t Capacity = 0;      // 512-byte sectors, set by the run
  std::string StatusText;     // result text of the last run
  std::string DevicePath;     // \\.\X: of the open volume
  std::string FirmwareName;   // made by BuildFirmwareName
  double LastActivity = 0;
  int32_t Running = 0;        // 1 while a worker runs on the slot
  int32_t DriveRow = 0;       // index of the slot's row in UsbDriveTable
  ::FlashInfo FlashInfo{};
};

constexpr int DeviceSlotCount = 16;
// The slots that the run control serves; the per-slot loops run over these.
constexpr int ActiveSlotCount = 1;

extern HDEVICE Devices[DeviceSlotCount];
// The slot that the next OpenDevice fills; the drive poll advances it.
extern int32_t DeviceSlot;
// The IdBytes of the first drive accepted since the last ResetDeviceTable; while the flag is set,
// every further drive must carry the same 24 bytes.
extern uint8_t ReferenceFlashId[24];
extern int32_t ReferenceFlashIdSet;
// The program folder (Windows path with a trailing backslash) and the selected configuration.
extern std::string ExeDir;
extern std::string ConfigName;

// True for a name that can stand as one component of a path: not empty, no separator, no drive
// letter, not "." or "..", no wildcard or control character.
bool IsPlainFileName(const std::string& name);

// Empties ExeDir and ConfigName and every slot.
void InitDeviceTable();
// Every slot becomes empty, DeviceSlot 0, the reference cleared. The handles of the slots beyond
// ActiveSlotCount are closed here, since no worker ever owns them; the served slots are left to
// CloseDeviceHandles and their workers.
void ResetDeviceTable();
// Closes the handles of the served slots, stopping at the first empty one, and sets them to 0.
void CloseDeviceHandles();

// What identification reads of the program's settings. The program installs one reader that answers
// from where its settings live (the reset tool's settings window, as that window is created);
// identification asks it on every call and keeps no copy. Without a reader, nothing is identified
// (ERR_DEVICE_OPEN). The reader is asked on the thread that identifies (the GUI thread).
class IdentifySettings {
 public:
  // Flash parts are identified from the drive (true) or must be the operator's choice (false).
  virtual bool AutoDetect() const = 0;
  // Manual mode: the chip enables per channel the drive must carry; 0 takes any count, -1 none.
  virtual int ExpectedChipEnables() const = 0;
  // Manual mode: ID bytes 0..5 of the chosen part, into out[0..5].
  virtual void ManualFlashId(uint8_t out[6]) const = 0;
  // Allowed bit errors per ECC chunk, copied into FlashInfo.EccLimit.
  virtual int EccLimit() const = 0;
  // The firmware grade of the firmware file name: Down grade (true) or Normal grade.
  virtual bool DownGrade() const = 0;
  // The folder of WRITER0.BIN and the firmware folders, with a trailing backslash.
  virtual std::string RamsDir() const = 0;

 protected:
  ~IdentifySettings() = default;
};

// Installs the reader (nullptr: none). RemoveIdentifySettings removes it only when it is the one
// installed, so that a reader going away never takes a newer one with it.
void InstallIdentifySettings(const IdentifySettings* reader);
void RemoveIdentifySettings(const IdentifySettings* reader);

// Opens the volume of the first drive letter, identifies the drive and, when it is accepted, fills
// slot DeviceSlot with its handle, letters, path, row, FlashInfo and firmware name. Returns 0, or
// the refusal code; a refused drive leaves the slot as it was and its handle closed.
int OpenDevice(const std::string& driveLetters, int32_t row);
// Loads the identification code, reads the flash ID and looks the part up in HWConfig.INI;
// fills info. Returns 0 or the refusal code.
int IdentifyDevice(HANDLE device, FlashInfo& info);
// The controller firmware file of the part in the grade the settings select (DownGrade).
std::string BuildFirmwareName(const FlashInfo& info);
// The same for a given grade.
std::string FirmwareFileName(const FlashInfo& info, bool downGrade);
// A CD frame count as hours, minutes, seconds and frames, one byte each.
void FramesToHmsf(uint32_t frames, uint8_t out[4]);
bool EjectMedia(HANDLE device);
bool SetMediaRemoval(HANDLE device, uint8_t prevent);
