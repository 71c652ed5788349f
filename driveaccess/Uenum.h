// The USB walk: host controllers, hubs and ports, the drives with the search IDs on them, their
// drive letters, and the link check that finds one drive again after its controller restarted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driveaccess/Log.h"
#include "platform/windows.h"

constexpr int UsbDriveTableSize = 255;
constexpr int MaxUsbDriveRows = 16;  // the walk fills at most this many rows
constexpr int DriveLetterCount = 5;
constexpr int HubNameSize = 260;  // "\\.\" + the hub's name and its terminator
// USB allows a root hub and at most five external hubs in a chain; the walk goes no deeper.
constexpr int MaxHubTiers = 6;
// The second pair that the walk accepts besides the search pair (Fabreset.ini: Alt_VID, Alt_PID).
constexpr uint16_t DefaultAltVid = 0x1AAF;
constexpr uint16_t DefaultAltPid = 0x1168;

// Version classes of GetWinVer that the walk and the letter search compare against.
constexpr int VER_WINXP = 8;
constexpr int VER_VISTA = 9;

struct UsbIds {
  uint16_t vid = 0;
  uint16_t pid = 0;
  bool none() const { return vid == 0 && pid == 0; }
};

// What a walk selects: the search pair of the main window and the second pair of the settings.
// A pair of zeros selects nothing.
struct UsbSearchIds {
  UsbIds search;
  UsbIds alt{DefaultAltVid, DefaultAltPid};
};

// One selected USB storage device.
struct UsbDriveRow {
  uint32_t Port;                   // on its hub, from 1
  uint16_t Vid;                    // of the device descriptor
  uint16_t Pid;
  char HubName[HubNameSize];       // the hub's path as the walk opened it; zero-terminated
  char Letters[DriveLetterCount];  // in unit order, zero-filled; no terminator when all are used
  uint32_t AltIdMatch;             // 1: selected by the second pair, 0: by the search pair
};

// Rows 0 to UsbDriveCount - 1 hold the devices of the last walk, in walk order.
extern UsbDriveRow UsbDriveTable[UsbDriveTableSize];
extern int32_t UsbDriveCount;
// The pairs of the current walk, copied at its start.
extern uint16_t SearchVid, SearchPid, AltVid, AltPid;
// The walk's log, "uEnum.log" in the program folder: written only when that file exists, and
// restarted at every walk.
extern std::unique_ptr<TLog> EnumLog;

// The walk: empties UsbDriveTable, then fills it with the connected devices of either pair that
// have drive letters, behind every host controller and hub, depth first, at most 16 rows, each
// hub port once. Nothing is reported; what the walk skips shows in EnumLog.
void EnumerateHostControllers(const UsbSearchIds& ids);
// Walks the root hub of one controller (opened through its interface path).
void EnumerateHostController(HANDLE controller);
// Opens \\.\ + hubName and scans its ports. trail names the hubs above it (empty for a root
// hub); a hub already on it, or one deeper than USB allows, is skipped.
void EnumerateHub(const std::string& hubName, std::vector<std::string>& trail);

// Name requests; each gives the name in the ANSI code page, or empty when there is none or its
// answer is broken (no name, a record longer than what was returned). The log, when given, says
// which.
std::string GetRootHubName(HANDLE controller, TLog* log = nullptr);
std::string GetExternalHubName(HANDLE hub, ULONG port, TLog* log = nullptr);
std::string GetDriverKeyName(HANDLE hub, ULONG port, TLog* log = nullptr);
// A UTF-16 text of at most maxUnits code units (ending earlier at a zero unit) in the ANSI code
// page; empty when the conversion fails.
std::string WideToAnsiAlloc(const WCHAR* text, size_t maxUnits);

// The Windows version class 0..9 (8: XP and Server 2003, 9: Vista and later).
int GetWinVer();
int WinVerClass(const OSVERSIONINFOA& info);
// Size of the first file that path matches; 0 when none does or the path is longer than 259.
uint64_t GetFileSize64(const std::string& path);

// The letters of the device with that driver key, one per unit in unit order, into letters (5,
// zero-filled by the caller). 1 when at least one letter was stored.
int GetDriverLetter(uint16_t vid, uint16_t pid, const std::string& driverKey, char* letters, TLog* log);
// The instance id USB\Vid_v&Pid_p\NAME whose Driver value is driverKey; 1 with an empty id when no
// instance has it (the caller then searches the whole device tree); 0 when the key of the IDs is
// missing. Instances that cannot be read are passed over.
int FindUsbInstanceId(uint16_t vid, uint16_t pid, const std::string& driverKey, std::string* instanceId, TLog* log);
// The unit's ParentIdPrefix from the registry; 1 when read.
int GetParentId(const std::string& deviceId, std::string* prefix);
// The first letter, C to Z, whose mounted-device entry names the unit: it holds matchText, or (for
// a partition of a disk) begins with the signature and offset of removalRelation. 1 when a letter
// was stored into *slot.
int FindDriverLetter(char* slot, const std::string& matchText, const std::string& removalRelation, TLog* log);

// The USB serial of the device with that driver key under those IDs: the last part of its instance
// id; empty when no instance of the IDs has the key.
std::string UsbSerialOfDriverKey(uint16_t vid, uint16_t pid, const std::string& driverKey, TLog* log);

// After a restart: is the drive of row back on its port? It is when the port holds a connected
// device (not a hub) with the IDs expected (those its initial table set), with the USB serial
// expected (any serial when that is empty), that has drive letters: another drive put into the port
// is not taken for it. Returns 1 with row.Letters refreshed, else 0 with row.Letters all zero; no
// other field changes.
int CheckLink(UsbDriveRow& row, const UsbIds& expected, const std::string& serial, TLog& log);
