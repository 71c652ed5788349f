// Making factory-fresh drives and saving or loading a drive's state file.
#include "sim/Drive.h"

#include <cctype>

#include "sim/Profiles.h"
#include "sim/StateFile.h"

namespace sim {

namespace {

// Every type other than CdRom is written as "removable".
const char* unitTypeName(UnitType t) { return t == UnitType::CdRom ? "cdrom" : "removable"; }

void saveUnit(StateSection& s, const Unit& u) {
  s.set("type", unitTypeName(u.type));
  s.setInt("first_sector", u.firstSector);
  s.setInt("sectors", u.sectorCount);
  // INQUIRY texts end in blanks: the state file quotes them.
  s.set("vendor", u.vendor);
  s.set("product", u.product);
  s.set("revision", u.revision);
  // A unit without a letter (0) is written as "-", which loadUnit maps back to 0.
  s.set("letter", u.letter ? std::string(1, u.letter) : std::string("-"));
  s.setInt("ejected", u.ejected ? 1 : 0);
  s.setInt("removal_prevented", u.removalPrevented ? 1 : 0);
}

// An unknown type only records a failure and leaves u->type as it was. The caller discards the
// unit once the reader is not ok.
void loadUnit(StateReader& r, Unit* u) {
  std::string type = r.text("type", "removable");
  if (type == "cdrom") u->type = UnitType::CdRom;
  else if (type == "removable") u->type = UnitType::Removable;
  else r.fail("type", "'" + type + "' is neither removable nor cdrom");
  u->firstSector = static_cast<uint32_t>(r.integer("first_sector", 0, UINT32_MAX));
  u->sectorCount = static_cast<uint32_t>(r.integer("sectors", 0, UINT32_MAX));
  u->vendor = r.text("vendor", "Nuvella ");
  u->product = r.text("product", "USB Flash Disk  ");
  u->revision = r.text("revision", "1.00");
  std::string letter = r.text("letter", "-");
  // The letter must be a single character, either "-" or an upper-case A to Z. For example, "c" or
  // "CD" is rejected.
  if (letter.size() != 1 || !(letter == "-" || (letter[0] >= 'A' && letter[0] <= 'Z')))
    r.fail("letter", "'" + letter + "' is not a drive letter or -");
  u->letter = letter == "-" ? 0 : letter[0];
  u->ejected = r.integer("ejected", 0, 1, 0) == 1;
  u->removalPrevented = r.integer("removal_prevented", 0, 1, 0) == 1;
}

constexpr const char* NeverText = "never";

// NeverReturns is saved as the word "never", not as a number. The loader checks for the word first
// and reads a number only otherwise.
std::string returnAtText(uint64_t ms) { return ms == NeverReturns ? NeverText : std::to_string(ms); }

uint64_t loadReturnAt(StateReader& r) {
  if (r.text("return_at_ms") == NeverText) return NeverReturns;
  return static_cast<uint64_t>(r.integer("return_at_ms", 0, INT64_MAX, 0));
}

}  // namespace

// isalnum gets the character as an unsigned char, as it requires. This keeps bytes above 0x7F from
// passing a negative value.
bool isPlainSerial(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// Generations stay between 1 and INT64_MAX: past INT64_MAX the value wraps to 1, which is the
// lowest the loader accepts. They are saved through int64_t.
uint64_t nextGeneration(uint64_t generation) { return generation >= uint64_t(INT64_MAX) ? 1 : generation + 1; }

// Counts wrap to 0 rather than passing INT64_MAX, so the signed value saved in the state file
// stays within the loader's range.
[[gnu::hot]] uint64_t nextCount(uint64_t count) { return count >= uint64_t(INT64_MAX) ? 0 : count + 1; }

// For an unknown profile, the given name is kept, the drive gets zero user sectors and its flash
// is left at its default. In every case the drive gets one unit spanning all user sectors.
Drive makeFactoryDrive(const std::string& profileName, const std::string& serial) {
  const PartProfile* profile = findProfile(profileName);
  Drive d;
  d.serial = serial;
  d.profile = profile ? profile->name : profileName;
  d.usb.vendorId = FactoryVendorId;
  d.usb.productId = FactoryProductId;
  d.usb.serialNumber = serial;
  d.userSectors = profile ? profile->userSectors : 0;
  Unit u;
  u.sectorCount = d.userSectors;
  d.units.push_back(u);
  if (profile) d.flash = factoryFlash(geometryOfProfile(*profile), seedFromText(serial));
  return d;
}

// Units are saved as unit0, unit1 and so on without gaps, and faults as fault<i> with their
// seen<i> counters. loadDrive stops at the first missing index of each.
static StateFile toStateFile(const Drive& d) {
  StateFile f;
  auto& s = f.section("drive");
  s.set("serial", d.serial);
  s.set("profile", d.profile);
  s.setInt("user_sectors", d.userSectors);
  s.setInt("hub", d.port.hub);
  s.setInt("port", d.port.port);
  s.setInt("present", d.present ? 1 : 0);
  // The casts to int64_t keep the value because nextGeneration and nextCount never pass INT64_MAX.
  s.setInt("generation", static_cast<int64_t>(d.generation));
  s.set("return_at_ms", returnAtText(d.returnAtMs));
  s.setInt("not_ready_until_ms", static_cast<int64_t>(d.notReadyUntilMs));
  s.setInt("command_count", static_cast<int64_t>(d.commandCount));
  s.setInt("driver_key", d.driverKey);
  s.setInt("arrived_at_ms", static_cast<int64_t>(d.arrivedAtMs));
  auto& usb = f.section("usb");
  usb.setHex("vendor_id", d.usb.vendorId);
  usb.setHex("product_id", d.usb.productId);
  usb.set("manufacturer", d.usb.manufacturer);
  usb.set("product", d.usb.product);
  usb.set("serial_number", d.usb.serialNumber);
  for (size_t i = 0; i < d.units.size(); ++i) saveUnit(f.section("unit" + std::to_string(i)), d.units[i]);
  auto& faults = f.section("faults");
  for (size_t i = 0; i < d.faults.size(); ++i) {
    faults.set("fault" + std::to_string(i), faultToText(d.faults[i]));
    faults.setInt("seen" + std::to_string(i), d.faults[i].seen);
  }
  saveController(d.controller, f);
  saveFlash(d.flash, f);
  return f;
}

std::string driveStateText(const Drive& drive) { return toStateFile(drive).text(); }

bool saveDrive(const std::string& path, const Drive& drive, std::string* error) {
  return toStateFile(drive).save(path, error);
}

// The sections are read in order: drive, usb, units, faults, controller, flash. Loading returns
// false with the first failing reader's error. *out is assigned only after every section loaded.
bool loadDrive(const std::string& path, Drive* out, std::string* error) {
  StateFile f;
  if (!f.load(path, error)) return false;
  const StateSection* ds = f.find("drive");
  if (!ds) {
    if (error) *error = path + ": no [drive] section";
    return false;
  }
  Drive d;
  StateReader r(f, ds);
  d.serial = r.text("serial");
  if (!isPlainSerial(d.serial)) r.fail("serial", "'" + d.serial + "' is not 1 to 64 letters, digits, - or _");
  d.profile = r.text("profile");
  d.userSectors = static_cast<uint32_t>(r.integer("user_sectors", 0, UINT32_MAX));
  d.port.hub = static_cast<int>(r.integer("hub", 0, 255));
  d.port.port = static_cast<int>(r.integer("port", 1, 255));
  d.present = r.integer("present", 0, 1, 1) == 1;
  d.generation = static_cast<uint64_t>(r.integer("generation", 1, INT64_MAX, 1));
  d.returnAtMs = loadReturnAt(r);
  d.notReadyUntilMs = static_cast<uint64_t>(r.integer("not_ready_until_ms", 0, INT64_MAX, 0));
  d.commandCount = static_cast<uint64_t>(r.integer("command_count", 0, INT64_MAX, 0));
  d.driverKey = static_cast<uint32_t>(r.integer("driver_key", 0, UINT32_MAX, 0));
  d.arrivedAtMs = static_cast<uint64_t>(r.integer("arrived_at_ms", 0, INT64_MAX, 0));
  // A bad [drive] section stops loading before any other section is read.
  if (!r.ok()) {
    if (error) *error = r.error();
    return false;
  }
  StateReader usb(f, f.find("usb"));
  d.usb.vendorId = static_cast<uint16_t>(usb.integer("vendor_id", 0, 0xFFFF));
  d.usb.productId = static_cast<uint16_t>(usb.integer("product_id", 0, 0xFFFF));
  d.usb.manufacturer = usb.text("manufacturer");
  d.usb.product = usb.text("product");
  d.usb.serialNumber = usb.text("serial_number");
  if (!usb.ok()) {
    if (error) *error = usb.error();
    return false;
  }
  // Units are read from unit0 upward until the first missing index, so any units after a gap are
  // not loaded.
  for (size_t i = 0;; ++i) {
    const StateSection* us = f.find("unit" + std::to_string(i));
    if (!us) break;
    StateReader ur(f, us);
    Unit u;
    loadUnit(ur, &u);
    if (!ur.ok()) {
      if (error) *error = ur.error();
      return false;
    }
    d.units.push_back(u);
  }
  // The [faults] section may be absent. An unparsable fault records the failure and stops the
  // scan.
  if (const StateSection* fs = f.find("faults")) {
    StateReader fr(f, fs);
    for (size_t i = 0;; ++i) {
      auto spec = fs->get("fault" + std::to_string(i));
      if (!spec) break;
      Fault fault;
      std::string why;
      if (!parseFault(*spec, &fault, &why)) {
        fr.fail("fault" + std::to_string(i), why);
        break;
      }
      fault.seen = static_cast<uint32_t>(fr.integer("seen" + std::to_string(i), 0, UINT32_MAX, 0));
      d.faults.push_back(fault);
    }
    if (!fr.ok()) {
      if (error) *error = fr.error();
      return false;
    }
  }
  StateReader cr(f, f.find("controller"));
  loadController(d.controller, f, cr);
  if (!cr.ok()) {
    if (error) *error = cr.error();
    return false;
  }
  StateReader flashReader(f, f.find("flash"));
  loadFlash(d.flash, f, flashReader);
  if (!flashReader.ok()) {
    if (error) *error = flashReader.error();
    return false;
  }
  *out = std::move(d);
  return true;
}

// An explicit index outside the unit list gives -1, with no fallback. With -1, the last removable
// unit is chosen. For example, units [cdrom, removable] give 1, while an explicit 5 with two units
// gives -1.
[[gnu::hot]] int protectedUnit(const Drive& drive) {
  int chosen = drive.controller.protection.protectedUnit;
  if (chosen >= 0) return size_t(chosen) < drive.units.size() ? chosen : -1;
  for (size_t i = drive.units.size(); i-- > 0;)
    if (drive.units[i].type == UnitType::Removable) return int(i);
  return -1;
}

// A unit is locked only when the area is locked and this unit is the one protectedUnit resolves
// to.
[[gnu::hot]] bool unitLocked(const Drive& drive, size_t unit) {
  return drive.controller.protection.locked && protectedUnit(drive) == int(unit);
}

}  // namespace sim
