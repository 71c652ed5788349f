// A simulated USB flash drive: identity, port, units, controller state and faults, saved in its folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ControllerState.h"
#include "sim/Faults.h"
#include "sim/Flash.h"

namespace sim {

enum class UnitType { Removable, CdRom };

struct Unit {
  UnitType type = UnitType::Removable;
  uint32_t firstSector = 0;  // in the user area
  uint32_t sectorCount = 0;
  std::string vendor = "Nuvella ";           // INQUIRY, 8 characters
  std::string product = "USB Flash Disk  ";  // 16 characters
  std::string revision = "1.00";             // 4 characters
  char letter = 0;                           // 0 while the unit has no drive letter
  // Media: an ejected unit answers NOT READY until the drive arrives again; media removal as the
  // last PREVENT_MEDIA_REMOVAL record set it.
  bool ejected = false;
  bool removalPrevented = false;
};

struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer = "Nuvella";
  std::string product = "USB Flash Disk";
  std::string serialNumber;  // the USB serial string
};

struct Port {
  int hub = 0;   // hub index in the rig (root hubs first)
  int port = 1;  // 1-based
};

struct Drive {
  std::string serial;   // the rig's name of the drive and of its folder
  std::string profile;  // flash-part profile
  UsbIdentity usb;
  Port port;
  std::vector<Unit> units;
  uint32_t userSectors = 0;  // size of the user area (units.img)

  // Presence. A drive that leaves USB bumps the generation, so handles opened before fail.
  bool present = true;
  uint64_t generation = 1;
  uint64_t returnAtMs = 0;        // absent: when it arrives again (0: not planned, NeverReturns)
  uint64_t notReadyUntilMs = 0;   // restarting in place: TEST UNIT READY fails until then
  uint64_t commandCount = 0;
  // USB presence of the current arrival: the number of its driver key (0: none yet) and when it
  // arrived on the rig's clock (the hub reports the key a little later).
  uint32_t driverKey = 0;
  uint64_t arrivedAtMs = 0;

  std::vector<Fault> faults;
  ControllerState controller;
  FlashState flash;  // the NAND behind the controller: its true defect map
};

// The unit the unlock commands protect (the drive's setting, by default its last removable unit),
// or -1 when the drive has no removable unit.
int protectedUnit(const Drive& drive);
// The protected unit while its area is locked: it answers NOT READY.
bool unitLocked(const Drive& drive, size_t unit);

// returnAtMs of a drive that never comes back; its state file says "never".
constexpr uint64_t NeverReturns = UINT64_MAX;

// A drive serial names the drive's folder: one plain name of 1 to 64 letters, digits, - or _.
bool isPlainSerial(const std::string& serial);

// Counters of a drive's state step on without ever leaving what its state file holds (1 to
// INT64_MAX for generations, 0 to INT64_MAX for counts): past the top they start again.
uint64_t nextGeneration(uint64_t generation);
uint64_t nextCount(uint64_t count);

// The USB IDs every factory-fresh drive reports: the pair that Fabreset.ini searches for, as the
// installation ships it and as the reset tool writes it anew when it is missing. The shipped
// configuration gives a reset drive the same pair.
constexpr uint16_t FactoryVendorId = 0x1B8F;
constexpr uint16_t FactoryProductId = 0x0200;

// The factory-fresh drive of a profile: one removable unit over the whole user area.
Drive makeFactoryDrive(const std::string& profileName, const std::string& serial);

std::string driveStateText(const Drive& drive);
// Reads a drive's state file; false with "FILE:LINE: what" in error.
bool loadDrive(const std::string& path, Drive* drive, std::string* error);
bool saveDrive(const std::string& path, const Drive& drive, std::string* error);

}  // namespace sim
