// The simulated PC: rig folder, drive letters, plugging and presence of drives, command routing.
#include "sim/Machine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/CaseFold.h"
#include "sim/Controller.h"
#include "sim/HostFiles.h"
#include "sim/Profiles.h"
#include "sim/StateFile.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

struct VersionRow {
  WindowsVersion version;
  const char* name;
  WindowsInfo info;
};
constexpr VersionRow Versions[] = {
    {WindowsVersion::Win98, "98", {4, 10, 1998, 1, " A"}},
    {WindowsVersion::Win2000, "2000", {5, 0, 2195, 2, "Service Pack 4"}},
    {WindowsVersion::XP, "xp", {5, 1, 2600, 2, "Service Pack 3"}},
    {WindowsVersion::Vista, "vista", {6, 0, 6002, 2, "Service Pack 2"}},
    {WindowsVersion::Win7, "7", {6, 1, 7601, 2, "Service Pack 1"}},
};


}  // namespace

WindowsInfo windowsInfo(WindowsVersion v) {
  for (auto& row : Versions)
    if (row.version == v) return row.info;
  return Versions[2].info;
}

// Compares each row's name with SameAsciiText and leaves *out untouched when no row matches, which
// is why loadRig sets its default before calling this.
bool parseWindowsVersion(const std::string& text, WindowsVersion* out) {
  for (auto& row : Versions)
    if (SameAsciiText(row.name, text)) {
      *out = row.version;
      return true;
    }
  return false;
}

// Gives the name that saveRig writes to rig.ini, so the text round-trips through
// parseWindowsVersion; a value with no row is written as "xp", matching windowsInfo's fallback to
// Versions[2], the XP row.
const char* windowsVersionName(WindowsVersion v) {
  for (auto& row : Versions)
    if (row.version == v) return row.name;
  return "xp";
}

// The constructor stores only the folder; create and open set the rest of the state before handing
// the Machine out.
Machine::Machine(std::string folder) : folder_(std::move(folder)) {}
Machine::~Machine() = default;

std::string Machine::defaultFolder() {
  // XDG_DATA_HOME counts only when it is set and non-empty: XDG_DATA_HOME=/d gives
  // /d/lockwarden/rig.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/lockwarden/rig";
  const char* home = std::getenv("HOME");
  // Without a usable HOME the rig lands in /tmp/.local/share/lockwarden/rig.
  return std::string(home && *home ? home : "/tmp") + "/.local/share/lockwarden/rig";
}

std::unique_ptr<Machine> Machine::create(const std::string& folder, WindowsVersion windows, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder + "/drives", ec);
  fs::create_directories(folder + "/c/Windows", ec);
  if (ec) {
    if (error) *error = folder + ": cannot create (" + ec.message() + ")";
    return nullptr;
  }
  // An existing rig.ini makes create refuse, so create never overwrites a rig; open is the way to
  // use one.
  if (fs::exists(folder + "/rig.ini")) {
    if (error) *error = folder + ": a rig already exists there";
    return nullptr;
  }
  std::unique_ptr<Machine> m(new Machine(folder));
  m->windows_ = windows;
  // A new rig starts with root hubs only, built for the controller count in controllers_, and no
  // drives.
  m->hubs_ = rootHubs(m->controllers_, RootHubPorts);
  // The folder is watched from the start, so a later outside edit of rig.ini is picked up by
  // refreshLocked.
  m->watch_.watch(folder);
  if (!m->saveRig(error)) return nullptr;
  return m;
}

std::unique_ptr<Machine> Machine::open(const std::string& folder, std::string* error) {
  std::unique_ptr<Machine> m(new Machine(folder));
  if (!m->loadRig(error)) return nullptr;
  return m;
}

std::unique_ptr<Machine> Machine::openDefault(std::string* error) {
  std::string folder = defaultFolder();
  // The first run creates an XP rig and plugs one drive of the default profile; Port{-1, 0} lets
  // plug pick the first free port.
  if (fs::exists(folder + "/rig.ini")) return open(folder, error);
  auto m = create(folder, WindowsVersion::XP, error);
  // plug returns an empty serial on failure; the Machine is then dropped and *error holds plug's
  // message.
  if (m && m->plug(defaultProfile().name, {}, Port{-1, 0}, error).empty()) return nullptr;
  return m;
}

// Parses everything into locals and assigns members only after every section has been checked, so
// a rig.ini that fails to parse leaves the machine as it was. The stamp is taken before reading,
// so a write that lands during the read shows up as a newer stamp later.
bool Machine::loadRig(std::string* error) {
  std::string path = folder_ + "/rig.ini";
  int64_t stamp = fileStamp(path);
  StateFile f;
  if (!f.load(path, error)) return false;
  // r.fail records a problem and reading goes on; r.ok() is checked once all [rig] keys and drive
  // serials are read.
  StateReader r(f, f.find("rig"));
  std::string win = r.text("windows", "xp");
  WindowsVersion windows = WindowsVersion::XP;
  if (!parseWindowsVersion(win, &windows)) r.fail("windows", "'" + win + "' is not 98, 2000, xp, vista or 7");
  // Ranges with defaults: language 0 to 0xFFFF (default 0x0409), controllers 1 to 8 (default 2),
  // delays 0 to 600000 ms.
  uint16_t language = static_cast<uint16_t>(r.integer("language", 0, 0xFFFF, 0x0409));
  int controllers = static_cast<int>(r.integer("controllers", 1, 8, 2));
  // driver_keys holds the next key arriveLocked will hand out; it is never below FirstDriveKey.
  uint32_t nextDriverKey = static_cast<uint32_t>(r.integer("driver_keys", FirstDriveKey, UINT32_MAX, FirstDriveKey));
  uint32_t keyDelay = static_cast<uint32_t>(r.integer("driver_key_delay_ms", 0, 600000, DefaultDriverKeyDelayMs));
  uint32_t serialDelay = static_cast<uint32_t>(r.integer("serial_delay_ms", 0, 600000, 0));
  std::string fullFolder = r.text("full_folder", "");
  uint64_t fullAfter = static_cast<uint64_t>(r.integer("full_after_bytes", 0, INT64_MAX, 0));
  std::vector<std::string> serials;
  // Only the keys of [drives] matter; the value saveRig writes for each one is not read.
  if (const StateSection* ds = f.find("drives"))
    for (auto& [serial, value] : ds->entries()) {
      if (!isPlainSerial(serial)) r.fail(serial, "not a drive serial");
      serials.push_back(serial);
    }
  if (!r.ok()) {
    if (error) *error = r.error();
    return false;
  }
  HubMap hubs = rootHubs(controllers, RootHubPorts);
  // loadHubs starts from the root hubs of the controller count and changes or adds to them as the
  // file says.
  if (!loadHubs(f, &hubs, error)) return false;
  std::vector<std::pair<std::string, std::string>> registryEntries;
  std::vector<RegistryEdit> registryEdits;
  // Raw entries and parsed edits are kept in two vectors at the same index, so saveRig can write
  // back the text as read while buildUsbView uses the parsed form.
  if (const StateSection* rs = f.find("registry")) {
    StateReader rr(f, rs);
    for (auto& [where, spec] : rs->entries()) {
      RegistryEdit edit;
      std::string why;
      // A bad entry is still pushed so reading can go on, but rr then fails and the whole load is
      // dropped.
      if (!parseRegistryEdit(where, spec, &edit, &why)) rr.fail(where, why);
      registryEntries.emplace_back(where, spec);
      registryEdits.push_back(std::move(edit));
    }
    if (!rr.ok()) {
      if (error) *error = rr.error();
      return false;
    }
  }
  // Keys are compared with CaseLess; a failed parse may leave a partial entry in this local map,
  // which is discarded along with it on failure.
  std::map<std::string, AccessList, CaseLess> security;
  if (const StateSection* ss = f.find("security")) {
    StateReader sr(f, ss);
    for (auto& [object, text] : ss->entries()) {
      std::string why;
      if (!parseAccessList(text, &security[object], &why)) sr.fail(object, why);
    }
    if (!sr.ok()) {
      if (error) *error = sr.error();
      return false;
    }
  }
  // Only drives the machine does not hold yet have their state loaded here; a held drive's state
  // is reread by refreshDriveLocked when its own folder changes.
  std::map<std::string, DriveSlot> arrived;  // drives this machine does not hold yet
  for (auto& serial : serials) {
    if (drives_.count(serial)) continue;
    DriveSlot slot;
    std::string statePath = driveFolder(serial) + "/state.ini";
    watch_.watch(driveFolder(serial));
    // The stamp is taken before the state is read, as for rig.ini.
    slot.stateStamp = fileStamp(statePath);
    if (!loadDriveState(serial, &slot.drive, error)) return false;
    arrived.emplace(serial, std::move(slot));
  }
  // Commit point: nothing below can fail.
  windows_ = windows;
  languageId_ = language;
  controllers_ = controllers;
  nextDriverKey_ = nextDriverKey;
  driverKeyDelayMs_ = keyDelay;
  serialDelayMs_ = serialDelay;
  fullFolder_ = fullFolder;
  fullAfterBytes_ = fullAfter;
  hubs_ = std::move(hubs);
  registryEntries_ = std::move(registryEntries);
  registryEdits_ = std::move(registryEdits);
  security_ = std::move(security);
  // A drive that stays keeps its record where it is, so that a Drive& or Drive* taken before the
  // reread still names it; only a drive the rig no longer holds goes.
  for (auto it = drives_.begin(); it != drives_.end();)
    it = std::find(serials.begin(), serials.end(), it->first) != serials.end() ? std::next(it) : drives_.erase(it);
  // merge moves the new slots' nodes into drives_; every key in arrived was absent from drives_,
  // so all of them move.
  drives_.merge(arrived);
  rigStamp_ = stamp;
  watch_.watch(folder_);
  changed();
  return true;
}

// Loads a drive's state.ini from the folder named after serial.
bool Machine::loadDriveState(const std::string& serial, Drive* drive, std::string* error) {
  std::string path = driveFolder(serial) + "/state.ini";
  if (!loadDrive(path, drive, error)) return false;
  // The rig writes a drive's state into the folder its serial names: it must be this folder.
  if (drive->serial == serial) return true;
  if (error) *error = path + ": [drive] serial '" + drive->serial + "' is not the folder's name " + serial;
  return false;
}

// Settings equal to the defaults loadRig applies are left out: a key delay of
// DefaultDriverKeyDelayMs, a serial delay of 0 and an empty full folder (which also drops
// full_after_bytes) are not written and read back as the same values.
bool Machine::saveRig(std::string* error) {
  StateFile f;
  auto& rig = f.section("rig");
  rig.set("windows", windowsVersionName(windows_));
  rig.setHex("language", languageId_);
  rig.setInt("controllers", controllers_);
  rig.setInt("driver_keys", nextDriverKey_);
  if (driverKeyDelayMs_ != DefaultDriverKeyDelayMs) rig.setInt("driver_key_delay_ms", driverKeyDelayMs_);
  if (serialDelayMs_ != 0) rig.setInt("serial_delay_ms", serialDelayMs_);
  if (!fullFolder_.empty()) {
    rig.set("full_folder", fullFolder_);
    rig.setInt("full_after_bytes", int64_t(fullAfterBytes_));
  }
  auto& ds = f.section("drives");
  // Every held drive is listed, including one away and due to return; unplug erases the slot
  // before calling saveRig, so an unplugged drive drops out of the list.
  for (auto& [serial, slot] : drives_) ds.set(serial, "plugged");
  saveHubs(f, hubs_);
  if (!registryEntries_.empty()) {
    auto& rs = f.section("registry");
    for (auto& [where, spec] : registryEntries_) rs.set(where, spec);
  }
  if (!security_.empty()) {
    auto& ss = f.section("security");
    for (auto& [object, list] : security_) ss.set(object, formatAccessList(list));
  }
  std::string path = folder_ + "/rig.ini";
  if (!f.save(path, error)) return false;
  // The watch is told of this write, and rigStamp_ is taken from the file just written.
  watch_.ownSave(folder_, "rig.ini");
  rigStamp_ = fileStamp(path);
  return true;
}

// Takes mutex_ even though locked paths such as execute and processArrivalsLocked call it while
// holding mutex_, so mutex_ must allow the same thread to lock it again. A drive with no slot is
// still written; only its stamp and version are left alone.
bool Machine::saveDrive(Drive& drive) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = slotFor(drive.serial);
  std::string path = driveFolder(drive.serial) + "/state.ini";
  std::string error;
  if (!sim::saveDrive(path, drive, &error)) {
    lastError_ = error;
    return false;
  }
  watch_.ownSave(driveFolder(drive.serial), "state.ini");
  if (slot) {
    slot->stateStamp = fileStamp(path);
    // A fresh version tells callers of stateVersion that the state was rewritten.
    slot->stateVersion = newStateVersion();
  }
  changed();
  return true;
}

// One counter for the whole process, shared by all Machines; the first number handed out is 1, and
// each number is handed out once.
uint64_t Machine::newStateVersion() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

uint64_t Machine::stateVersion(const Drive& drive) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = slotFor(drive.serial);
  // A drive the machine does not hold gets a new number on each call, so it never compares equal
  // to an earlier answer.
  return slot ? slot->stateVersion : newStateVersion();
}

void Machine::refresh() {
  std::lock_guard lock(mutex_);
  refreshLocked();
}

[[gnu::hot]] void Machine::refreshLocked(ChangeWatch::Freshness freshness) {
  // Rereading means a look at the state files the watch names (every one when it cannot tell). A
  // file rewritten in place within one tick of the coarse file clock keeps its stamp, so a file
  // the watch names is reread whatever its stamp says.
  ChangeWatch::Changes changes = watch_.takeChanges(freshness);
  // Even with no file changes, a drive that is away may be due back.
  if (!changes.any) {
    processArrivalsLocked();
    return;
  }
  std::string error;
  // rig.ini is reread before the drive folders, so the loop below already sees drives the reread
  // added or removed; a failed reread keeps the old state and records the error.
  if (changes.inFolder(folder_) && !loadRig(&error)) lastError_ = error;
  for (auto& [serial, slot] : drives_)
    if (changes.inFolder(driveFolder(serial))) refreshDriveLocked(slot, true);
  processArrivalsLocked();
}

// Reads into a temporary Drive, so a state.ini that fails to load leaves the held record
// untouched. force skips the stamp comparison.
void Machine::refreshDriveLocked(DriveSlot& slot, bool force) {
  std::string path = driveFolder(slot.drive.serial) + "/state.ini";
  int64_t stamp = fileStamp(path);
  if (!force && stamp == slot.stateStamp) return;
  Drive d;
  std::string error;
  if (!loadDriveState(slot.drive.serial, &d, &error)) {
    lastError_ = error;
    return;
  }
  slot.drive = std::move(d);
  slot.stateStamp = stamp;
  slot.stateVersion = newStateVersion();
  changed();
}

// Brings back drives whose return time has passed. nextArrivalMs_ caches the earliest pending
// return, UINT64_MAX when none is pending, so most calls return without reading the clock.
[[gnu::hot]] void Machine::processArrivalsLocked() {
  // Nothing changed since the last look and nobody is away: no need to read the clock.
  if (arrivalsRevision_ == revision_ && nextArrivalMs_ == UINT64_MAX) return;
  uint64_t now = clock_.nowMs();
  // Nothing changed since the last look and nobody is due yet.
  if (arrivalsRevision_ == revision_ && now < nextArrivalMs_) return;
  nextArrivalMs_ = UINT64_MAX;
  for (auto& [serial, slot] : drives_) {
    Drive& d = slot.drive;
    // Skips drives that are present, drives with no pending return (0) and drives that never
    // return.
    if (d.present || d.returnAtMs == 0 || d.returnAtMs == NeverReturns) continue;
    if (now < d.returnAtMs) {
      // With drives due at 5000 and 8000 ms and now at 4000, nextArrivalMs_ becomes 5000, and
      // calls before 5000 with no new revision stop at the early return above.
      nextArrivalMs_ = std::min(nextArrivalMs_, d.returnAtMs);
      continue;
    }
    d.present = true;
    d.returnAtMs = 0;
    // A new generation makes any UnitRef taken before the drive left stop matching in
    // connectedSlot.
    d.generation = nextGeneration(d.generation);
    arriveLocked(d);
    saveDrive(d);
    std::string error;
    // rig.ini is rewritten once for each drive that arrives.
    if (!saveRig(&error)) lastError_ = error;
  }
  arrivalsRevision_ = revision_;
}

// Arrival powers the protection controller on, hands the drive the next driver key, clears every
// unit's ejected and removal-prevented flags, stamps the arrival time and gives letters.
void Machine::arriveLocked(Drive& d) {
  d.controller.protection.powerOn();
  d.driverKey = nextDriverKey_;
  // Key numbers below FirstDriveKey are the controllers' and hubs'; past the top they start again.
  nextDriverKey_ = nextDriverKey_ == UINT32_MAX ? FirstDriveKey : nextDriverKey_ + 1;
  for (auto& u : d.units) u.ejected = u.removalPrevented = false;
  d.arrivedAtMs = clock_.nowMs();
  assignLetters(d);
  changed();
}

std::string Machine::lastError() {
  std::lock_guard lock(mutex_);
  return lastError_;
}

WindowsVersion Machine::windows() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return windows_;
}

uint16_t Machine::languageId() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return languageId_;
}

[[gnu::hot]] Machine::DriveSlot* Machine::slotFor(const std::string& serial) {
  auto it = drives_.find(serial);
  return it == drives_.end() ? nullptr : &it->second;
}

Drive* Machine::drive(const std::string& serial) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  DriveSlot* slot = slotFor(serial);
  return slot ? &slot->drive : nullptr;
}

// Builds 26 characters, one for each letter A to Z, with '.' for a free letter and the letter
// itself for a taken one; the system and host letters are always taken, and only present drives'
// units count. A present unit holding E puts 'E' at index 4.
std::string Machine::letterOwners() {
  std::string owners(26, '.');
  owners[SystemLetter - 'A'] = SystemLetter;
  owners[HostLetter - 'A'] = HostLetter;
  for (auto& [serial, slot] : drives_) {
    if (!slot.drive.present) continue;
    for (auto& u : slot.drive.units)
      if (u.letter) owners[u.letter - 'A'] = u.letter;
  }
  return owners;
}

void Machine::assignLetters(Drive& drive) {
  // Clearing this drive's own letters first keeps letterOwners from counting them as taken when
  // the drive is given letters again.
  for (auto& u : drive.units) u.letter = 0;
  // Windows gives letters only to the units of drives it enumerates.
  if (!portEnumerated(hubs_, drive.port)) return;
  std::string owners = letterOwners();
  // Letters are handed out from D to Y in unit order, each unit taking the lowest free one: with D
  // taken and two units, they get E and F.
  char next = 'D';
  for (auto& u : drive.units) {
    while (next <= 'Y' && owners[next - 'A'] != '.') ++next;
    if (next > 'Y') break;  // out of letters: the unit stays without one
    u.letter = next;
    owners[next - 'A'] = next;
  }
}

bool Machine::validPort(Port port) {
  auto it = hubs_.find(port.hub);
  // A port is valid when its hub exists and its number lies in 1 to that hub's port count.
  return it != hubs_.end() && port.port >= 1 && port.port <= it->second.ports;
}

// A port is taken when a hub hangs on it or another held drive sits on it; an away drive still in
// drives_ keeps its port, since presence is not checked.
bool Machine::portTaken(Port port, const std::string& exceptSerial) {
  if (hubOnPort(hubs_, port) >= 0) return true;
  for (auto& [serial, slot] : drives_)
    if (serial != exceptSerial && slot.drive.port.hub == port.hub && slot.drive.port.port == port.port) return true;
  return false;
}

// Tries LW0000000001, LW0000000002 and so on until a number has no drive folder; unplug leaves
// folders on disk, so an earlier drive's number is not given out again.
std::string Machine::newSerial() {
  for (unsigned n = 1;; ++n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "LW%010u", n);
    if (!fs::exists(driveFolder(buf))) return buf;
  }
}

std::string Machine::plug(const std::string& profile, const std::string& serialIn, Port port, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return std::string();
  };
  if (!serialIn.empty() && !isPlainSerial(serialIn)) return fail("serial '" + serialIn + "' must be 1 to 64 letters, digits, - or _");
  if (!serialIn.empty() && slotFor(serialIn)) return fail("drive " + serialIn + " is already plugged in");
  // A negative hub means "any port": hubs are tried in ascending id order and ports from 1 up,
  // only on enumerated hubs, and the first free port wins.
  if (port.hub < 0) {
    port = {};
    bool found = false;
    for (auto it = hubs_.begin(); it != hubs_.end() && !found; ++it)
      for (int p = 1; p <= it->second.ports && !found; ++p)
        if (hubEnumerated(hubs_, it->first) && !portTaken({it->first, p}, {})) {
          port = {it->first, p};
          found = true;
        }
    if (!found) return fail("no free port");
  } else if (!validPort(port)) {
    return fail("no port " + std::to_string(port.hub) + ":" + std::to_string(port.port));
  } else if (portTaken(port, {})) {
    return fail("port " + std::to_string(port.hub) + ":" + std::to_string(port.port) + " is taken");
  }

  std::string serial = serialIn.empty() ? newSerial() : serialIn;
  std::string folder = driveFolder(serial);
  DriveSlot slot;
  // A serial that has state on disk is plugged back in with its stored units, contents and faults,
  // under a new generation.
  if (fs::exists(folder + "/state.ini")) {
    std::string why;
    if (!loadDriveState(serial, &slot.drive, &why)) return fail(why);
    slot.drive.generation = nextGeneration(slot.drive.generation);
  } else {
    if (!findProfile(profile)) return fail("no flash-part profile '" + profile + "' (see simctl parts)");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(folder + ": cannot create (" + ec.message() + ")");
    slot.drive = makeFactoryDrive(profile, serial);
    // O_CREAT without O_TRUNC makes the image file exist for userArea to open, without cutting an
    // image that is already there.
    int fd = ::open((folder + "/units.img").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(folder + "/units.img: cannot create");
    ::close(fd);
  }
  Drive& d = slot.drive;
  d.port = port;
  d.present = true;
  d.returnAtMs = 0;
  d.notReadyUntilMs = 0;
  // The serial cannot be held yet: a given serial was checked above, and a new one names a folder
  // that did not exist.
  auto [it, inserted] = drives_.emplace(serial, std::move(slot));
  watch_.watch(folder);
  arriveLocked(it->second.drive);
  // If either save fails, the slot is taken out again; the drive folder and its files stay on
  // disk. A saveDrive failure leaves its message only in lastError_, so it is copied into *error
  // when nothing else was put there.
  if (!saveDrive(it->second.drive) || !saveRig(error)) {
    drives_.erase(it);
    if (error && error->empty()) *error = lastError_;
    return {};
  }
  return serial;
}

// Callers must hold mutex_; the rig is reread first so a drive plugged or unplugged by another
// process is seen.
Machine::DriveSlot* Machine::pluggedSlot(const std::string& serial, std::string* error) {
  refreshLocked();
  DriveSlot* slot = slotFor(serial);
  if (!slot && error) *error = "no drive " + serial + " is plugged in";
  return slot;
}

// The drive is marked absent with a new generation and no letters, its state is saved, and then it
// leaves drives_ and rig.ini. The state file remains, so plug with the same serial takes the drive
// up again.
bool Machine::unplug(const std::string& serial, std::string* error) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = pluggedSlot(serial, error);
  if (!slot) return false;
  Drive& d = slot->drive;
  d.present = false;
  d.returnAtMs = 0;
  d.generation = nextGeneration(d.generation);
  for (auto& u : d.units) u.letter = 0;
  saveDrive(d);
  drives_.erase(serial);
  return saveRig(error);
}

bool Machine::addFault(const std::string& serial, const std::string& spec, std::string* error) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = pluggedSlot(serial, error);
  if (!slot) return false;
  Fault f;
  // A spec that does not parse changes nothing; a parsed fault is kept in state.ini with the
  // drive.
  if (!parseFault(spec, &f, error)) return false;
  slot->drive.faults.push_back(f);
  return saveDrive(slot->drive);
}

bool Machine::clearFaults(const std::string& serial, std::string* error) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = pluggedSlot(serial, error);
  if (!slot) return false;
  slot->drive.faults.clear();
  return saveDrive(slot->drive);
}

std::vector<DriveSummary> Machine::list() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  std::vector<DriveSummary> out;
  for (auto& [serial, slot] : drives_) {
    DriveSummary s{serial, slot.drive.port, slot.drive.present, {}};
    // One character for each unit, '-' for a unit without a letter: two lettered units and one
    // without give "DE-".
    for (auto& u : slot.drive.units) s.letters += u.letter ? u.letter : '-';
    out.push_back(s);
  }
  return out;
}

// Bit i stands for letter 'A' + i: letters C and D alone give 0xC.
uint32_t Machine::logicalDrives() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  uint32_t mask = 0;
  std::string owners = letterOwners();
  for (int i = 0; i < 26; ++i)
    if (owners[i] != '.') mask |= 1u << i;
  return mask;
}

unsigned Machine::driveType(char letter) {
  // These values match the Win32 GetDriveType results.
  constexpr unsigned NoRootDir = 1, Removable = 2, Fixed = 3, CdRom = 5;
  if (letter == SystemLetter || letter == HostLetter) return Fixed;
  // unitByLetter takes mutex_ and rereads the rig on its own, before the lock below is taken.
  auto ref = unitByLetter(letter);
  if (!ref) return NoRootDir;
  std::lock_guard lock(mutex_);
  DriveSlot* slot = slotFor(ref->serial);
  return slot->drive.units[ref->unit].type == UnitType::CdRom ? CdRom : Removable;
}

// The UnitRef carries the drive's generation, so later calls can tell whether the drive left and
// came back in the meantime.
std::optional<UnitRef> Machine::unitByLetter(char letter) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  for (auto& [serial, slot] : drives_) {
    if (!slot.drive.present) continue;
    for (size_t i = 0; i < slot.drive.units.size(); ++i)
      if (slot.drive.units[i].letter == letter) return UnitRef{serial, i, slot.drive.generation};
  }
  return std::nullopt;
}

bool Machine::isConnected(const UnitRef& ref) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return connectedSlot(ref) != nullptr;
}

Machine::DriveSlot* Machine::connectedSlot(const UnitRef& ref) {
  DriveSlot* slot = slotFor(ref.serial);
  // A ref still answers only if its serial is held, the drive is present, the generation matches
  // and the unit index is in range.
  bool same = slot && slot->drive.present && slot->drive.generation == ref.generation && ref.unit < slot->drive.units.size();
  return same ? slot : nullptr;
}

bool Machine::unitInfo(const UnitRef& ref, Unit* unit, UsbIdentity* usb) {
  std::lock_guard lock(mutex_);
  if (!isConnected(ref)) return false;
  const Drive& d = slotFor(ref.serial)->drive;
  if (unit) *unit = d.units[ref.unit];
  if (usb) *usb = d.usb;
  return true;
}

[[gnu::hot]] Outcome Machine::execute(const UnitRef& ref, Command& command) {
  std::lock_guard lock(mutex_);
  // Freshness::Recent is passed to takeChanges on this command path.
  refreshLocked(ChangeWatch::Freshness::Recent);
  DriveSlot* slot = connectedSlot(ref);
  // A ref whose drive left or was replugged fails as a transport failure carrying GoneLastError.
  if (!slot) return Outcome::transportFailed(GoneLastError);
  CommandContext ctx{*this, slot->drive, ref.unit, command};
  Outcome outcome = runCommand(ctx);
  // A drive that left USB during the command has been saved already.
  if (ctx.stateChanged) saveDrive(slot->drive);
  return outcome;
}

bool Machine::ejectMedia(const UnitRef& ref) {
  std::lock_guard lock(mutex_);
  if (!isConnected(ref)) return false;
  Drive& d = slotFor(ref.serial)->drive;
  d.units[ref.unit].ejected = true;
  return saveDrive(d);
}

bool Machine::setMediaRemoval(const UnitRef& ref, bool prevent) {
  std::lock_guard lock(mutex_);
  if (!isConnected(ref)) return false;
  Drive& d = slotFor(ref.serial)->drive;
  d.units[ref.unit].removalPrevented = prevent;
  return saveDrive(d);
}

// The drive must be held, since the slot is used without a null check. The area is created on
// first use and reopened when closed; an open failure is kept in lastError_, and the area is
// returned anyway.
[[gnu::hot]] UserArea& Machine::userArea(Drive& drive) {
  std::lock_guard lock(mutex_);
  DriveSlot* slot = slotFor(drive.serial);
  if (!slot->area) slot->area = std::make_unique<UserArea>();
  if (!slot->area->isOpen()) {
    std::string error;
    if (!slot->area->open(driveFolder(drive.serial) + "/units.img", &error)) lastError_ = error;
  }
  return *slot->area;
}

// Faults override the delay: NoComeback means the drive never returns, and Late replaces the delay
// with its value unless NoComeback was already seen, so NoComeback wins in any order. A delay of
// 500 with a Late fault of 3000 brings the drive back 3000 ms after now.
void Machine::leaveAndReturn(Drive& drive, uint64_t delayMs) {
  std::lock_guard lock(mutex_);
  for (auto& f : drive.faults) {
    if (f.kind == Fault::Kind::NoComeback) delayMs = NeverReturns;
    if (f.kind == Fault::Kind::Late && delayMs != NeverReturns) delayMs = f.value;
  }
  // The slot stays in drives_, so processArrivalsLocked can bring the drive back when returnAtMs
  // passes.
  drive.present = false;
  drive.generation = nextGeneration(drive.generation);
  for (auto& u : drive.units) u.letter = 0;
  drive.returnAtMs = delayMs == NeverReturns ? NeverReturns : clock_.nowMs() + delayMs;
  saveDrive(drive);
  changed();
}

// Unlike leaveAndReturn, the drive stays present with the same generation and letters, and only
// notReadyUntilMs moves: INT64_MAX for NoComeback, otherwise now plus the delay, or plus the last
// Late value.
void Machine::restartInPlace(Drive& drive, uint64_t delayMs) {
  std::lock_guard lock(mutex_);
  bool never = false;
  for (auto& f : drive.faults) {
    if (f.kind == Fault::Kind::NoComeback) never = true;
    if (f.kind == Fault::Kind::Late) delayMs = f.value;
  }
  drive.notReadyUntilMs = never ? uint64_t(INT64_MAX) : clock_.nowMs() + delayMs;
  saveDrive(drive);
}

// Each read and write callback checks the unit again through answeringDriveLocked, so once the
// drive leaves, is replugged or its unit is locked, the callback returns false rather than
// touching the image. Sector numbers are relative to the unit: sector 0 is the unit's firstSector
// in units.img.
std::unique_ptr<UnitFiles> Machine::unitFiles(char letter, std::string* error) {
  auto ref = unitByLetter(letter);
  if (!ref) {
    if (error) *error = std::string("no unit has the letter ") + letter + ":";
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  const Unit& u = slotFor(ref->serial)->drive.units[ref->unit];
  UnitSectors sectors;
  sectors.count = u.sectorCount;
  UnitRef unit = *ref;
  uint64_t first = u.firstSector;
  userArea(slotFor(ref->serial)->drive).revalidateCache();
  sectors.read = [this, unit, first](uint64_t sector, uint32_t n, uint8_t* out) {
    std::lock_guard lock(mutex_);
    Drive* drive = answeringDriveLocked(unit);
    return drive && userArea(*drive).readCached(first + sector, n, out);
  };
  // A CD-ROM unit gets an ISO reader with no write callback.
  if (u.type == UnitType::CdRom) return openIsoFiles(std::move(sectors), error);
  sectors.write = [this, unit, first](uint64_t sector, uint32_t n, const uint8_t* data) {
    std::lock_guard lock(mutex_);
    Drive* drive = answeringDriveLocked(unit);
    return drive && userArea(*drive).write(first + sector, n, data);
  };
  // One FatLinkMemo for each unit, keyed by the unit's first sector, so each unitFiles call for
  // the same unit gets the same memo.
  std::shared_ptr<FatLinkMemo>& links = slotFor(ref->serial)->links[first];
  if (!links) links = std::make_shared<FatLinkMemo>();
  sectors.links = links;  // shared: a drive that leaves the rig meanwhile does not take it away
  // Reports the area's write count, or UINT64_MAX - 1 when the slot or its area is missing.
  sectors.writeCount = [this, unit] {
    std::lock_guard lock(mutex_);
    DriveSlot* slot = slotFor(unit.serial);
    return slot && slot->area ? slot->area->writeCount() : UINT64_MAX - 1;
  };
  return openFatFiles(std::move(sectors), error);
}

// Returns the drive only when the ref still matches and unitLocked says the unit is not locked.
Drive* Machine::answeringDriveLocked(const UnitRef& ref) {
  refreshLocked(ChangeWatch::Freshness::Recent);
  DriveSlot* slot = connectedSlot(ref);
  return slot && !unitLocked(slot->drive, ref.unit) ? &slot->drive : nullptr;
}

bool Machine::unitAnswers(char letter) {
  auto ref = unitByLetter(letter);
  if (!ref) return false;
  std::lock_guard lock(mutex_);
  DriveSlot* slot = slotFor(ref->serial);
  return isConnected(*ref) && !unitLocked(slot->drive, ref->unit);
}

// Writes the unit's sectors into a host file, where byte offset 0 is the unit's first sector.
bool Machine::exportUnit(char letter, const std::string& hostFile, std::string* error) {
  std::lock_guard lock(mutex_);
  auto ref = unitByLetter(letter);
  if (!ref) {
    if (error) *error = std::string("no unit has the letter ") + letter + ":";
    return false;
  }
  Drive& d = slotFor(ref->serial)->drive;
  const Unit& u = d.units[ref->unit];
  int fd = ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = hostFile + ": cannot create (" + std::strerror(errno) + ")";
    return false;
  }
  UserArea& area = userArea(d);
  constexpr uint32_t Chunk = 2048;  // sectors
  std::vector<uint8_t> buf(Chunk * SectorSize);
  bool ok = true;
  // Only the written runs of the image are copied; the rest of the export stays a hole.
  uint64_t first = u.firstSector, end = first + u.sectorCount;
  for (uint64_t at = area.nextWritten(first, end); at < end && ok; at = area.nextWritten(at, end)) {
    // The max with at + 1 makes each run advance at least one sector.
    uint64_t runEnd = std::max(area.nextHole(at, end), at + 1);
    // For a 10000-sector unit with sectors 100 to 2299 written, the run is copied as 2048 sectors
    // from 100, then 152 from 2148, at file offsets 100 and 2148 sectors.
    for (; at < runEnd && ok; at += Chunk) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(Chunk, runEnd - at));
      size_t bytes = size_t(n) * SectorSize;
      ok = area.read(at, n, buf.data()) && writeAll(fd, buf.data(), bytes, int64_t((at - first) * SectorSize));
    }
    at = runEnd;
  }
  // Truncating to the unit's full size gives the file its length even when the last sectors were
  // never written.
  ok = ok && ::ftruncate(fd, off_t(uint64_t(u.sectorCount) * SectorSize)) == 0;
  ::close(fd);
  if (!ok && error) *error = hostFile + ": write failed";
  return ok;
}

int Machine::addHub(Port upstream, int ports, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return -1;
  };
  if (!validPort(upstream)) return fail("no port " + portText(upstream));
  if (portTaken(upstream, {})) return fail("port " + portText(upstream) + " is taken");
  if (ports < 1 || ports > MaxHubPorts) return fail("a hub has 1 to " + std::to_string(MaxHubPorts) + " ports");
  // A new hub's id is the first unused number from controllers_ up; above MaxHubId there is no
  // room.
  int id = controllers_;
  while (hubs_.count(id)) ++id;
  if (id > MaxHubId) return fail("the rig holds no more hubs");
  HubConfig h;
  h.id = id;
  h.upstream = upstream;
  h.ports = ports;
  hubs_[id] = h;
  changed();
  // A failed save takes the hub out again, so memory matches rig.ini.
  if (!saveRig(error)) {
    hubs_.erase(id);
    return -1;
  }
  return id;
}

bool Machine::setHubFaults(int hub, const std::string& text, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  auto it = hubs_.find(hub);
  if (it == hubs_.end()) {
    if (error) *error = "no hub " + std::to_string(hub);
    return false;
  }
  HubFaults faults;
  // The hub's faults are replaced only when the whole text parses.
  if (!parseHubFaults(text, &faults, error)) return false;
  it->second.faults = faults;
  changed();
  return saveRig(error);
}

std::vector<HubConfig> Machine::hubs() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  std::vector<HubConfig> out;
  for (auto& [id, h] : hubs_) out.push_back(h);
  return out;
}

bool Machine::setRegistryEntry(const std::string& where, const std::string& spec, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  RegistryEdit edit;
  if (!parseRegistryEdit(where, spec, &edit, error)) return false;
  size_t i = 0;
  while (i < registryEntries_.size() && registryEntries_[i].first != where) ++i;
  if (i == registryEntries_.size()) {
    registryEntries_.emplace_back(where, spec);
    registryEdits_.push_back(std::move(edit));
  } else {
    registryEntries_[i].second = spec;
    registryEdits_[i] = std::move(edit);
  }
  changed();
  return saveRig(error);
}

namespace {

// The lists a new object has: the system, the administrators and the rig's user hold every right
// (KEY_ALL_ACCESS for keys, FILE_ALL_ACCESS for files), inherited by what lies below.
AccessList defaultAccessList(bool key) {
  uint32_t all = key ? 0xF003F : 0x1F01FF;
  uint8_t inherit = key ? 0x02 : 0x03;
  return {AccessEntry{false, "S-1-5-18", all, inherit}, AccessEntry{false, "S-1-5-32-544", all, inherit},
          AccessEntry{false, Machine::UserSid, all, inherit}};
}

// rfind with position 0 tests for the prefix only: "HKLM\Software" is a key object and "unit ..."
// is not.
bool isKeyObject(const std::string& object) {
  return object.rfind("HKCU\\", 0) == 0 || object.rfind("HKLM\\", 0) == 0;
}

}  // namespace

// Checks that an object exists and can carry an access list; *key tells which kind it is.
static bool securableObject(Machine& m, WindowsVersion windows, const std::string& object, bool* key,
                            std::string* error) {
  *key = isKeyObject(object);
  // The Windows 98 check comes before any lookup, so no object is securable there.
  if (windows == WindowsVersion::Win98) {
    if (error) *error = "Windows 98 keeps no access lists";
    return false;
  }
  if (*key) {
    // Keys must exist in the registry of the current USB view; usbView takes mutex_ again, which
    // callers already hold.
    if (!m.usbView()->registry.find(object)) {
      if (error) *error = "no registry key " + object;
      return false;
    }
    return true;
  }
  // File objects have the form unitFileObject builds, and the serial is the text between "unit "
  // and '#': "unit LW0000000001#0:\a" gives LW0000000001, which must be a held drive.
  if (object.rfind("unit ", 0) == 0 && object.find(":\\") != std::string::npos) {
    std::string serial = object.substr(5, object.find('#') == std::string::npos ? 0 : object.find('#') - 5);
    if (m.drive(serial)) return true;
  }
  if (error) *error = "'" + object + "' is no object the rig keeps an access list for";
  return false;
}

bool Machine::objectSecurity(const std::string& object, AccessList* out, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  bool key = false;
  if (!securableObject(*this, windows_, object, &key, error)) return false;
  auto it = security_.find(object);
  *out = it != security_.end() ? it->second : defaultAccessList(key);
  return true;
}

bool Machine::setObjectSecurity(const std::string& object, const AccessList& list, std::string* error) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  bool key = false;
  if (!securableObject(*this, windows_, object, &key, error)) return false;
  // Every SID is checked before anything changes.
  for (const AccessEntry& e : list)
    if (!validSidText(e.sid)) {
      if (error) *error = "'" + e.sid + "' is not a SID";
      return false;
    }
  // The list in force before, stored or default, is put back if writing rig.ini fails.
  AccessList before = security_.count(object) ? security_[object] : defaultAccessList(key);
  security_[object] = list;
  if (saveRig(error)) return true;
  security_[object] = before;
  return false;
}

std::string Machine::unitFileObject(char letter, const std::string& path, std::string* error) {
  std::lock_guard lock(mutex_);
  auto ref = unitByLetter(letter);
  if (!ref) {
    if (error) *error = std::string("no unit has the letter ") + letter + ":";
    return {};
  }
  Drive& d = slotFor(ref->serial)->drive;
  const Unit& u = d.units[ref->unit];
  uint8_t mbr[SectorSize] = {};
  // Needs the 0x55 0xAA boot signature at bytes 510 and 511 and partition type 0x07 in the type
  // byte of the first partition entry.
  if (u.type != UnitType::Removable || !userArea(d).read(u.firstSector, 1, mbr) || mbr[510] != 0x55 ||
      mbr[511] != 0xAA || mbr[450] != 0x07) {
    if (error) *error = std::string("the volume of ") + letter + ": is not NTFS";
    return {};
  }
  // exFAT shares NTFS's partition type and keeps no access lists; its boot sector names it.
  uint8_t boot[SectorSize] = {};
  // The first partition's start sector, read little-endian from bytes 454 to 457, counts from the
  // unit's first sector.
  uint32_t start = uint32_t(mbr[454]) | uint32_t(mbr[455]) << 8 | uint32_t(mbr[456]) << 16 | uint32_t(mbr[457]) << 24;
  if (start < u.sectorCount && userArea(d).read(u.firstSector + start, 1, boot) && std::memcmp(boot + 3, "EXFAT   ", 8) == 0) {
    if (error) *error = std::string("the volume of ") + letter + ": is exFAT, which keeps no access lists";
    return {};
  }
  std::string inside = path;
  std::replace(inside.begin(), inside.end(), '/', '\\');
  if (inside.empty() || inside[0] != '\\') inside = "\\" + inside;
  // Letter E on unit 0 of LW0000000001 with path "docs/a.txt" gives "unit
  // LW0000000001#0:\docs\a.txt".
  return "unit " + d.serial + "#" + std::to_string(ref->unit) + ":" + inside;
}

// Rereads the rig before set runs, so the change applies to current settings and is written with
// them; a save failure is kept in lastError_.
template <class F>
void Machine::changeRigSetting(F&& set) {
  std::lock_guard lock(mutex_);
  refreshLocked();
  set();
  changed();
  std::string error;
  if (!saveRig(&error)) lastError_ = error;
}

void Machine::setHostDiskFull(const std::string& folder, uint64_t bytes) {
  changeRigSetting([&] {
    fullFolder_ = folder;
    // An empty folder turns the full disk off and zeroes the byte limit.
    fullAfterBytes_ = folder.empty() ? 0 : bytes;
  });
}

bool Machine::hostDiskFull() {
  std::lock_guard lock(mutex_);
  refreshLocked();
  return !fullFolder_.empty();
}

// Settings are copied under the lock, and the folder scan runs without it.
bool Machine::hostWriteFits(const std::string& path, uint64_t more) {
  std::string folder;
  uint64_t room = 0;
  {
    std::lock_guard lock(mutex_);
    refreshLocked();
    folder = fullFolder_;
    room = fullAfterBytes_;
  }
  if (folder.empty()) return true;
  std::error_code ec;
  fs::path inside = fs::weakly_canonical(path, ec), top = fs::weakly_canonical(folder, ec);
  // Paths are compared component by component, so "/data/full2/x" is not under "/data/full".
  auto [end, at] = std::mismatch(top.begin(), top.end(), inside.begin(), inside.end());
  if (end != top.end()) return true;  // not under the full folder
  uint64_t used = 0;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) used += it->file_size(ec);
  // Sums the sizes of regular files below the folder: with room 1000, 900 bytes used and 200 more
  // bytes, the write does not fit.
  return used + more <= room;
}

void Machine::setDriverKeyDelay(uint32_t ms) {
  changeRigSetting([&] { driverKeyDelayMs_ = ms; });
}

void Machine::setSerialDelay(uint32_t ms) {
  changeRigSetting([&] { serialDelayMs_ = ms; });
}

std::shared_ptr<const UsbView> Machine::usbView() {
  std::lock_guard lock(mutex_);
  refreshLocked(ChangeWatch::Freshness::Recent);
  // The view is rebuilt only when the revision has moved since the last build; callers keep the
  // shared snapshot they were given, even after it is replaced.
  if (!view_ || viewRevision_ != revision_) {
    UsbViewInputs in;
    in.windows = windows_;
    in.controllers = controllers_;
    in.hubs = &hubs_;
    for (auto& [serial, slot] : drives_) in.drives.push_back(&slot.drive);
    in.driverKeyDelayMs = driverKeyDelayMs_;
    in.serialDelayMs = serialDelayMs_;
    // The inputs point into members, which stay in place while buildUsbView runs under mutex_.
    in.registryEdits = &registryEdits_;
    view_ = buildUsbView(in);
    viewRevision_ = revision_;
  }
  return view_;
}

}  // namespace sim
