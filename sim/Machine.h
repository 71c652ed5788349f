// The simulated PC: Windows version, drive letters, USB ports and the flash drives plugged into them,
// kept in a rig folder that several processes can share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/ChangeWatch.h"
#include "sim/Clock.h"
#include "sim/Drive.h"
#include "sim/Registry.h"
#include "sim/Scsi.h"
#include "sim/UsbTopology.h"
#include "sim/UnitFiles.h"
#include "sim/UsbView.h"
#include "sim/UserArea.h"

namespace sim {

enum class WindowsVersion { Win98, Win2000, XP, Vista, Win7 };

struct WindowsInfo {
  uint32_t major, minor, build, platformId;
  const char* servicePack;
};
WindowsInfo windowsInfo(WindowsVersion v);
bool parseWindowsVersion(const std::string& text, WindowsVersion* out);
const char* windowsVersionName(WindowsVersion v);

// What a volume handle holds on to: the unit of a drive in one presence generation.
struct UnitRef {
  std::string serial;
  size_t unit = 0;
  uint64_t generation = 0;
};

struct DriveSummary {
  std::string serial;
  Port port;
  bool present;
  std::string letters;  // one letter per unit, '-' for none
};

class Machine {
 public:
  // Letters the rig itself holds: the system drive and the host root.
  static constexpr char SystemLetter = 'C';
  static constexpr char HostLetter = 'Z';
  static constexpr int RootHubPorts = 4;
  // After it arrives, a drive is set up for this long before its hub reports its driver key,
  // unless the rig says otherwise (rig.ini: driver_key_delay_ms).
  static constexpr uint32_t DefaultDriverKeyDelayMs = 30;

  // A new rig folder with two host controllers and no drive; fails when rig.ini already exists.
  static std::unique_ptr<Machine> create(const std::string& folder, WindowsVersion windows, std::string* error);
  // An existing rig folder.
  static std::unique_ptr<Machine> open(const std::string& folder, std::string* error);
  // The default rig (in the user's data folder), created with one factory-fresh drive on first use.
  static std::unique_ptr<Machine> openDefault(std::string* error);
  static std::string defaultFolder();

  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& folder() const { return folder_; }
  Clock& clock() { return clock_; }
  WindowsVersion windows();
  uint16_t languageId();
  // Host folder of the simulated system drive C:.
  std::string systemDriveFolder() const { return folder_ + "/c"; }

  // Plugs a factory-fresh drive of a profile (or, when the serial names a drive the rig already
  // holds, plugs that drive in again as it was). Empty serial: the rig makes one. Port hub<0: the
  // first free port of a hub Windows enumerates; otherwise any port of a root or external hub.
  // Returns the serial, or empty with an error.
  std::string plug(const std::string& profile, const std::string& serial, Port port, std::string* error);
  bool unplug(const std::string& serial, std::string* error);
  bool addFault(const std::string& serial, const std::string& spec, std::string* error);
  bool clearFaults(const std::string& serial, std::string* error);
  std::vector<DriveSummary> list();
  // The file system behind a unit's letter: the ISO 9660 view of a CD-ROM unit, the FAT view of a
  // removable one. It reaches the unit's sectors on each call, so it stays coherent with raw
  // access; it is bound to the drive's presence now (nullptr with an error when there is none).
  std::unique_ptr<UnitFiles> unitFiles(char letter, std::string* error);
  // True when the unit behind the letter answers its sectors now (present, not locked or ejected),
  // whatever they hold: a unit that does but gives no file view holds no file system the rig reads.
  bool unitAnswers(char letter);
  // A unit's sectors (its whole extent) written to a host file.
  bool exportUnit(char letter, const std::string& hostFile, std::string* error);

  // USB hubs. addHub plugs an external hub with ports ports into a free port and returns its id (the
  // next free one after the root hubs 0..controllers-1), or -1 with an error. A hub deeper than
  // USB's limit is there but Windows reports it as nested too deeply and sees nothing behind it.
  int addHub(Port upstream, int ports, std::string* error);
  // Faults of a hub as text (see parseHubFaults); empty text clears them.
  bool setHubFaults(int hub, const std::string& faults, std::string* error);
  // Root hubs first, then the external hubs, by id.
  std::vector<HubConfig> hubs();
  // A registry entry of the rig's own, kept in rig.ini and laid over the entries the rig derives
  // from what is plugged (see parseRegistryEdit).
  bool setRegistryEntry(const std::string& where, const std::string& spec, std::string* error);
  void setDriverKeyDelay(uint32_t ms);
  // After arriving, a drive's USB device node gives its instance id (and with it the serial) only
  // this long later (rig.ini: serial_delay_ms; 0, the default, at once): a slow hub.
  void setSerialDelay(uint32_t ms);
  // The host's disk as full for the files under one host folder: a write there fails once the
  // folder's files together would hold more than bytes. An empty folder: no disk is full. Kept in
  // rig.ini (full_folder, full_after_bytes), so every process sees it.
  void setHostDiskFull(const std::string& folder, uint64_t bytes);
  // Whether a folder's disk is held as full at all (the usual answer, no, costs no file look-up).
  bool hostDiskFull();
  // False when writing more bytes to the host file at path would pass the full folder's room.
  bool hostWriteFits(const std::string& path, uint64_t more);

  // Access lists. Objects are registry keys ("HKCU\\...", "HKLM\\...") and the files of units that
  // the rig holds no file system for (see unitFileObject). An object whose list was never set has
  // the default list of its kind. The lists are kept in rig.ini, so every process sees them.
  // False with a message when the object does not exist or has no access list on this Windows
  // (Windows 98 has none; a FAT or exFAT volume has none).
  bool objectSecurity(const std::string& object, AccessList* out, std::string* error);
  bool setObjectSecurity(const std::string& object, const AccessList& list, std::string* error);
  // The object name of a file on a unit whose partition is NTFS (type 7), which the rig cannot
  // hold as a file system: "unit SERIAL#N:\\path". Empty with a message for any other unit, and for
  // an exFAT volume (the same partition type, its boot sector names it), which keeps no access lists.
  std::string unitFileObject(char letter, const std::string& path, std::string* error);
  // The SID of the rig's user, whose rights the default lists give.
  static constexpr const char* UserSid = "S-1-5-21-1801674531-1957994488-1417001333-1003";
  // What Windows sees of USB now: rebuilt whenever the rig's state has changed.
  std::shared_ptr<const UsbView> usbView();

  // Drive letters: bit n for 'A' + n.
  uint32_t logicalDrives();
  // One of the platform's DRIVE_* values.
  unsigned driveType(char letter);
  std::optional<UnitRef> unitByLetter(char letter);
  // False once the drive left USB or was unplugged since the reference was taken.
  bool isConnected(const UnitRef& ref);
  // The unit behind ref as it is now and the USB identity of its drive; false once it is gone.
  bool unitInfo(const UnitRef& ref, Unit* unit, UsbIdentity* usb);
  // Runs one command on the unit behind ref; a drive that is gone fails the transport.
  Outcome execute(const UnitRef& ref, Command& command);
  // Eject and media removal of the unit behind ref, kept in the drive's state; false when the
  // drive is gone.
  bool ejectMedia(const UnitRef& ref);
  bool setMediaRemoval(const UnitRef& ref, bool prevent);

  // For the controller's commands. The drive leaves USB now; it comes back after delayMs with the
  // identity and units it holds by then (never, with a nocomeback fault).
  void leaveAndReturn(Drive& drive, uint64_t delayMs);
  // The drive restarts in place: TEST UNIT READY fails for delayMs, handles stay valid.
  void restartInPlace(Drive& drive, uint64_t delayMs);
  UserArea& userArea(Drive& drive);
  std::string driveFolder(const std::string& serial) const { return folder_ + "/drives/" + serial; }

  // Rereads rig.ini and the drives' state files that another process changed, and lets drives
  // whose return time has come arrive. Every public call does this itself. The files are looked
  // at when a watch says they changed, and this machine's own saves are no change. Commands
  // (execute) and the USB view, which programs call in streams, see a save by any machine of this
  // process at once and changes from outside it within a millisecond; every other call looks at
  // the watch each time.
  void refresh();
  // The first problem met while reading the rig's files, or empty.
  std::string lastError();

  // Tests and simctl: direct access to a drive's record; nullptr when the rig has no such drive.
  // The record stays at its address while the rig holds the drive: a reread of its state (a change
  // from another process) updates it in place. Once the drive is unplugged it is gone.
  Drive* drive(const std::string& serial);
  bool saveDrive(Drive& drive);
  // Changes whenever this machine reads or writes the drive's state file, and is never the same
  // for two drives, two machines or two readings in this process. A drive's other files change only
  // together with a save of its state, so a cache of them can be keyed on it in place of a look at
  // their stamps.
  uint64_t stateVersion(const Drive& drive);

 private:
  static uint64_t newStateVersion();
  struct DriveSlot {
    Drive drive;
    int64_t stateStamp = -1;  // mtime (ns) of state.ini when last read or written
    uint64_t stateVersion = newStateVersion();
    std::unique_ptr<UserArea> area;
    std::map<uint64_t, std::shared_ptr<FatLinkMemo>> links;  // by a unit's first sector: what its FAT views learnt
  };

  explicit Machine(std::string folder);
  bool loadRig(std::string* error);
  bool saveRig(std::string* error);
  // Reads the state file in the drive's folder; its serial must be the folder's.
  bool loadDriveState(const std::string& serial, Drive* drive, std::string* error);
  // Gives an arriving drive its new driver key and arrival time.
  void arriveLocked(Drive& drive);
  void changed() { ++revision_; }
  // A setting of rig.ini changed by set, under the lock, on the rig as it is now; then saved.
  template <class F>
  void changeRigSetting(F&& set);
  void refreshLocked(ChangeWatch::Freshness freshness = ChangeWatch::Freshness::Now);
  // The drive of a unit that is still connected and not locked, looked at as freshly as a command
  // does (a file view's stream of sector reads costs no system call each); nullptr otherwise.
  Drive* answeringDriveLocked(const UnitRef& ref);
  DriveSlot* connectedSlot(const UnitRef& ref);  // the drive still behind ref, without a refresh
  void refreshDriveLocked(DriveSlot& slot, bool force = false);
  void processArrivalsLocked();
  void assignLetters(Drive& drive);
  std::string letterOwners();  // 26 characters; '.' free
  DriveSlot* slotFor(const std::string& serial);
  // Refreshes, then the slot of a plugged drive, or nullptr with a message.
  DriveSlot* pluggedSlot(const std::string& serial, std::string* error);
  bool portTaken(Port port, const std::string& exceptSerial);
  bool validPort(Port port);
  std::string newSerial();

  std::string folder_;
  Clock clock_;
  std::recursive_mutex mutex_;
  WindowsVersion windows_ = WindowsVersion::XP;
  uint16_t languageId_ = 0x0409;
  int controllers_ = 2;
  int64_t rigStamp_ = -1;
  std::string lastError_;
  std::map<std::string, DriveSlot> drives_;  // every drive plugged in, by serial
  HubMap hubs_;
  std::vector<std::pair<std::string, std::string>> registryEntries_;  // as written in rig.ini
  std::vector<RegistryEdit> registryEdits_;                           // the same, parsed
  std::map<std::string, AccessList, CaseLess> security_;              // access lists set, by object
  static constexpr uint32_t FirstDriveKey = 100;  // driver key numbers below are the controllers' and hubs'
  uint32_t nextDriverKey_ = FirstDriveKey;
  uint32_t driverKeyDelayMs_ = DefaultDriverKeyDelayMs;
  uint32_t serialDelayMs_ = 0;
  std::string fullFolder_;     // host folder whose disk is full past fullAfterBytes_; empty: none
  uint64_t fullAfterBytes_ = 0;
  uint64_t revision_ = 1;  // counts changes of the state the USB view is built from
  uint64_t viewRevision_ = 0;
  uint64_t arrivalsRevision_ = 0;  // state last searched for arrivals, and the next one due then
  uint64_t nextArrivalMs_ = 0;
  std::shared_ptr<const UsbView> view_;
  ChangeWatch watch_;
};

}  // namespace sim
