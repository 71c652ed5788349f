// The USB walk, the drive-letter search and the link check, on rigs of each Windows family.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "driveaccess/Uenum.h"
#include "sim/StateFile.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// The IDs a freshly plugged rig drive reports, and walk()'s default search pair.
constexpr UsbIds Factory{sim::FactoryVendorId, sim::FactoryProductId};

// Returns the folder of the running test binary, read through /proc/self/exe. readlink does not
// terminate its result, so the terminator is placed by hand; if readlink fails, n is -1 and the
// result is an empty path.
std::string programFolder() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = 0;
  return std::filesystem::path(exe).parent_path().string();
}

// Reads a whole host file as bytes; a missing file gives an empty string.
std::string readHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Letters is a fixed array of DriveLetterCount characters that may have no terminator, so strnlen
// bounds the read.
std::string letters(const UsbDriveRow& row) { return std::string(row.Letters, strnlen(row.Letters, DriveLetterCount)); }

sim::Unit unit(sim::UnitType type, uint32_t first, uint32_t count, const char* product) {
  sim::Unit u;
  u.type = type;
  u.firstSector = first;
  u.sectorCount = count;
  u.product = product;
  return u;
}

// A CD-ROM unit and a removable unit, as an initial table defines them.
std::vector<sim::Unit> cdAndDisk() {
  // The CD-ROM covers sectors 0 to 2047 and the removable unit starts right after it at 2048. Both
  // product strings are padded to 16 characters.
  return {unit(sim::UnitType::CdRom, 0, 2048, "USB CD-ROM      "),
          unit(sim::UnitType::Removable, 2048, 100000, "USB Flash Disk  ")};
}

// The restart after DD 05 as the rig models it: the drive takes the identity and units of its
// initial table, leaves USB and comes back on its port after delayMs.
void restartAs(sim::Machine& m, const std::string& serial, UsbIds ids, std::vector<sim::Unit> units, uint64_t delayMs) {
  // An ASSERT in a void helper returns only from the helper. The calling test goes on, but it has
  // already been marked failed.
  sim::Drive* d = m.drive(serial);
  ASSERT_NE(d, nullptr);
  d->usb.vendorId = ids.vid;
  d->usb.productId = ids.pid;
  // The new serial is "TBL" plus the old one. The link checks below use it to ask for the
  // restarted drive and no other.
  d->usb.serialNumber = "TBL" + serial;
  d->units = std::move(units);
  m.leaveAndReturn(*d, delayMs);
}

// Every test walks with the walk's log switched on and reads it afterwards.
class Walk : public ::testing::Test {
 protected:
  // Creates an empty uEnum.LOG beside the binary. The file's existence turns the walk's logging
  // on: WithoutItsLogFileTheWalkFindsTheSameAndWritesNothing removes it and expects no log to
  // appear.
  void SetUp() override { std::ofstream(logPath()) << ""; }
  void TearDown() override { std::filesystem::remove(logPath()); }
  static std::string logPath() { return programFolder() + "/uEnum.LOG"; }
  static std::string walkLog() { return readHost(logPath()); }

  // The rig is built per test by makeRig, because each test chooses its own Windows version.
  std::unique_ptr<TempRig> rig;
  void makeRig(sim::WindowsVersion v) { rig = std::make_unique<TempRig>(v); }
  sim::Machine& m() { return rig->machine(); }
  int hub(sim::Port upstream, int ports) {
    std::string error;
    // A failed addHub is only an EXPECT failure: the negative id is returned, and the test goes
    // on.
    int id = m().addHub(upstream, ports, &error);
    EXPECT_GE(id, 0) << error;
    return id;
  }
  // Rows store hub names with the "\\.\" prefix, so the path is built the same way for comparison.
  // It returns "?" when no hub has that id.
  std::string hubPath(int id) {
    for (auto& h : m().usbView()->hubs)
      if (h.id == id) return "\\\\.\\" + h.name;
    return "?";
  }
  // By default the walk searches for the factory pair, with the default second pair.
  void walk(UsbIds search = Factory, UsbIds alt = {DefaultAltVid, DefaultAltPid}) {
    EnumerateHostControllers(UsbSearchIds{search, alt});
  }
};

// winVer is the value GetWinVer must report on the rig's Windows version.
struct VersionCase {
  const char* label;
  sim::WindowsVersion windows;
  int winVer;
};

class WalkVersions : public Walk, public ::testing::WithParamInterface<VersionCase> {};

// Drives on root ports and behind an external hub, on two controllers: one row each, depth first,
// with each unit's letter found the way the Windows version names it.
TEST_P(WalkVersions, FindsEveryDriveDepthFirstWithItsLetters) {
  makeRig(GetParam().windows);
  EXPECT_EQ(GetWinVer(), GetParam().winVer);
  // The external hub sits on root hub 0, port 3.
  int ext = hub({0, 3}, 4);
  rig->plug("KT8G", "A", {0, 1});
  rig->plug("KT8G", "B", {ext, 2});
  rig->plug("KT8G", "C", {ext, 1});
  rig->plug("KT8G", "D", {1, 2});
  // After the restart drive D has a CD-ROM unit and a removable unit, so its row holds two
  // letters.
  restartAs(m(), "D", Factory, cdAndDisk(), 0);  // a drive of two units
  walk();
  ASSERT_EQ(UsbDriveCount, 4);
  struct Expected {
    std::string hub;
    uint32_t port;
    const char* letters;
  } expected[] = {{hubPath(0), 1, "D"}, {hubPath(ext), 1, "F"}, {hubPath(ext), 2, "E"}, {hubPath(1), 2, "GH"}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(UsbDriveTable[i].HubName, expected[i].hub);
    EXPECT_EQ(UsbDriveTable[i].Port, expected[i].port);
    EXPECT_EQ(letters(UsbDriveTable[i]), expected[i].letters);
    EXPECT_EQ(UsbDriveTable[i].Vid, Factory.vid);
    EXPECT_EQ(UsbDriveTable[i].Pid, Factory.pid);
    // AltIdMatch is 0 because each drive was matched by the search pair.
    EXPECT_EQ(UsbDriveTable[i].AltIdMatch, 0u);
  }
  std::string log = walkLog();
  EXPECT_NE(log.find("VID = 0000 ; PID = 0000"), std::string::npos);  // the empty ports
  // The pre-XP branch is logged exactly when the version ranks below VER_WINXP.
  EXPECT_EQ(log.find("GetWinVer()<VER_WINXP") != std::string::npos, GetParam().winVer < VER_WINXP);
}

// Win7 is expected to report the same class as Vista.
INSTANTIATE_TEST_SUITE_P(Windows, WalkVersions,
                         ::testing::Values(VersionCase{"Win98", sim::WindowsVersion::Win98, 4},
                                           VersionCase{"Win2000", sim::WindowsVersion::Win2000, 6},
                                           VersionCase{"Xp", sim::WindowsVersion::XP, VER_WINXP},
                                           VersionCase{"Vista", sim::WindowsVersion::Vista, VER_VISTA},
                                           VersionCase{"Win7", sim::WindowsVersion::Win7, VER_VISTA}),
                         [](const auto& info) { return std::string(info.param.label); });

// Walk order is hub h1 on 0:1 (rows 1 to 7), root port 0:2 (row 8), hub h2 on 0:3 (rows 9 to 15),
// then 0:4 as row 16. The drives on h3 and on 1:2 come after the limit and get no rows.
TEST_F(Walk, StopsAtSixteenRowsAcrossHubsAndControllers) {
  makeRig(sim::WindowsVersion::XP);
  int h1 = hub({0, 1}, 7), h2 = hub({0, 3}, 7), h3 = hub({1, 1}, 2);
  std::vector<sim::Port> ports;
  for (int p = 1; p <= 7; ++p) ports.push_back({h1, p});
  ports.push_back({0, 2});
  for (int p = 1; p <= 7; ++p) ports.push_back({h2, p});
  ports.push_back({0, 4});  // the 16th in walk order
  ports.push_back({h3, 1});
  ports.push_back({1, 2});
  for (size_t i = 0; i < ports.size(); ++i) rig->plug("KT8G", "S" + std::to_string(100 + i), ports[i]);
  walk();
  ASSERT_EQ(UsbDriveCount, MaxUsbDriveRows);
  EXPECT_EQ(UsbDriveTable[15].HubName, hubPath(0));
  EXPECT_EQ(UsbDriveTable[15].Port, 4u);
  // The walk writes nothing past the limit, so the entry after the last row keeps its zeroed Port.
  EXPECT_EQ(UsbDriveTable[16].Port, 0u);  // untouched
  EXPECT_NE(walkLog().find("16 devices found: the walk takes no more"), std::string::npos);
}

// One ID case: the IDs the drive reports, the search and second pairs passed to the walk, the
// expected row count, and the AltIdMatch of the row.
struct PairCase {
  const char* label;
  UsbIds device, search, alt;
  int rows;
  uint32_t altMatch;
};

class WalkPairs : public Walk, public ::testing::WithParamInterface<PairCase> {};

TEST_P(WalkPairs, SelectsBySearchPairOrSecondPair) {
  makeRig(sim::WindowsVersion::XP);
  std::string serial = rig->plug();
  sim::Drive* d = m().drive(serial);
  d->usb.vendorId = GetParam().device.vid;
  d->usb.productId = GetParam().device.pid;
  // The new IDs reach the walk only after the drive is saved to the rig.
  m().saveDrive(*d);
  walk(GetParam().search, GetParam().alt);
  ASSERT_EQ(UsbDriveCount, GetParam().rows);
  if (GetParam().rows) {
    EXPECT_EQ(UsbDriveTable[0].AltIdMatch, GetParam().altMatch);
  }
}

// When both pairs are equal, AltIdMatch is 1. A second pair of {0,0} turns second-pair matching
// off. A product ID one past the factory value matches neither pair.
INSTANTIATE_TEST_SUITE_P(
    Pairs, WalkPairs,
    ::testing::Values(PairCase{"SearchPair", {sim::FactoryVendorId, sim::FactoryProductId}, {sim::FactoryVendorId, sim::FactoryProductId}, {0x1AAF, 0x1168}, 1, 0},
                      PairCase{"SecondPair", {0x1AAF, 0x1168}, {sim::FactoryVendorId, sim::FactoryProductId}, {0x1AAF, 0x1168}, 1, 1},
                      PairCase{"BothPairsEqual", {0x1AAF, 0x1168}, {0x1AAF, 0x1168}, {0x1AAF, 0x1168}, 1, 1},
                      PairCase{"SecondPairFromSettings", {0x0123, 0x4567}, {sim::FactoryVendorId, sim::FactoryProductId}, {0x0123, 0x4567}, 1, 1},
                      PairCase{"SecondPairOff", {0x1AAF, 0x1168}, {sim::FactoryVendorId, sim::FactoryProductId}, {0, 0}, 0, 0},
                      PairCase{"OtherIds", {sim::FactoryVendorId, sim::FactoryProductId + 1}, {sim::FactoryVendorId, sim::FactoryProductId}, {0x1AAF, 0x1168}, 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Walk, WaitsOnTheRigsClockForADriverKeyThatIsStillBeingSetUp) {
  makeRig(sim::WindowsVersion::XP);
  rig->plug();  // its key shows 30 ms after it arrived
  walk();
  ASSERT_EQ(UsbDriveCount, 1);
  // 500 attempts in 5000 ms of rig time means 10 ms per wait. A key that appears 30 ms after
  // arrival is read on the fourth try, after three misses.
  EXPECT_EQ(count(walkLog(), "GetDriverKeyName..."), 4u);

  // A key that never comes within the 500 attempts: no row, five seconds of rig time.
  m().setDriverKeyDelay(6000);
  Sleep(6000);  // the first drive is set up by now
  rig->plug("KT8G", "SLOW", {1, 1});
  uint64_t before = m().clock().nowMs();
  walk();
  EXPECT_EQ(UsbDriveCount, 1);  // only the first drive
  // Time is measured on the rig's clock, and all 500 waits are spent before the port is given up.
  EXPECT_EQ(m().clock().nowMs() - before, 5000u);
  EXPECT_NE(walkLog().find("port 1: no driver key: skipped"), std::string::npos);
}

struct UnitCase {
  const char* label;
  sim::WindowsVersion windows;
  bool cdLettered, diskLettered;
  const char* letters;
};

class WalkUnits : public Walk, public ::testing::WithParamInterface<UnitCase> {};

// A unit without a letter leaves no gap; a drive none of whose units has one gets no row.
TEST_P(WalkUnits, LettersOfCdRomAndRemovableUnits) {
  makeRig(GetParam().windows);
  std::string serial = rig->plug();
  restartAs(m(), serial, Factory, cdAndDisk(), 0);
  // Refresh gives the restarted units their letters. The test then clears the chosen ones and
  // saves the drive, so the walk sees the changed state.
  m().refresh();
  sim::Drive* d = m().drive(serial);
  if (!GetParam().cdLettered) d->units[0].letter = 0;
  if (!GetParam().diskLettered) d->units[1].letter = 0;
  m().saveDrive(*d);
  walk();
  // An empty expected string means no unit has a letter, so no row at all.
  if (!*GetParam().letters) {
    EXPECT_EQ(UsbDriveCount, 0);
    return;
  }
  ASSERT_EQ(UsbDriveCount, 1);
  EXPECT_EQ(letters(UsbDriveTable[0]), GetParam().letters);
}

// The CD-ROM takes D and the disk takes E. Clearing the CD's letter leaves the disk on E with no
// gap. With neither lettered there is no row.
INSTANTIATE_TEST_SUITE_P(
    Units, WalkUnits,
    ::testing::Values(UnitCase{"XpBoth", sim::WindowsVersion::XP, true, true, "DE"},
                      UnitCase{"XpDiskUnlettered", sim::WindowsVersion::XP, true, false, "D"},
                      UnitCase{"XpCdUnlettered", sim::WindowsVersion::XP, false, true, "E"},
                      UnitCase{"XpNone", sim::WindowsVersion::XP, false, false, ""},
                      UnitCase{"VistaBoth", sim::WindowsVersion::Vista, true, true, "DE"},
                      UnitCase{"VistaCdUnlettered", sim::WindowsVersion::Vista, false, true, "E"},
                      UnitCase{"Win2000Both", sim::WindowsVersion::Win2000, true, true, "DE"},
                      UnitCase{"Win2000DiskUnlettered", sim::WindowsVersion::Win2000, true, false, "D"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Walk, MountedDeviceEntryLongerThan256BytesStillNamesItsUnit) {
  makeRig(sim::WindowsVersion::Vista);
  // The serial is made 60 characters long so the mounted-device entry that holds it grows past 256
  // bytes.
  std::string serial(60, 'L');  // the entry holds the serial: well over 256 bytes
  rig->plug("KT8G", serial);
  walk();
  ASSERT_EQ(UsbDriveCount, 1);
  EXPECT_EQ(letters(UsbDriveTable[0]), "D");
}

TEST_F(Walk, DiskSignatureWithoutLeadingZerosIsReadAsANumber) {
  makeRig(sim::WindowsVersion::Win2000);
  // A serial whose unit's signature prints with fewer than eight digits.
  std::string serial;
  // Tries SIG0, SIG1 and so on until a unit signature is below 0x10000000, so it prints in fewer
  // than eight hex digits.
  for (int n = 0; serial.empty(); ++n)
    if (sim::unitDiskSignature("SIG" + std::to_string(n), 0) < 0x10000000) serial = "SIG" + std::to_string(n);
  rig->plug("KT8G", serial);
  walk();
  ASSERT_EQ(UsbDriveCount, 1);
  EXPECT_EQ(letters(UsbDriveTable[0]), "D");
}

TEST_F(Walk, FindDriverLetterMatchesTheDiskFormOfAPartition) {
  makeRig(sim::WindowsVersion::XP);
  rig->plug();
  std::string error;
  // The 12-byte value holds the signature 0x12345678 little-endian, then offset 0x4000 as 8
  // little-endian bytes. This is the Signature12345678Offset4000 form of the volume text below.
  ASSERT_TRUE(m().setRegistryEntry("HKLM\\SYSTEM\\MountedDevices|\\DosDevices\\D:",
                                   "hex:78 56 34 12 00 40 00 00 00 00 00 00", &error))
      << error;
  // A TLog with no file name, passed in so FindDriverLetter can log. The later calls show that a
  // null log is accepted.
  TLog log("", false, false, false);
  char slot = 0;
  EXPECT_EQ(FindDriverLetter(&slot, "no such text", "STORAGE\\Volume\\1&30a96598&0&Signature12345678Offset4000Length3E7FC000",
                             &log),
            1);
  EXPECT_EQ(slot, 'D');
  slot = 0;
  // Signature ...79 has no matching entry, and a non-hex signature cannot be read at all. Both
  // return 0 and leave slot at 0.
  EXPECT_EQ(FindDriverLetter(&slot, "", "STORAGE\\Volume\\1&30a96598&0&Signature12345679Offset4000Length3E7FC000", nullptr), 0);
  EXPECT_EQ(FindDriverLetter(&slot, "", "STORAGE\\Volume\\1&30a96598&0&SignatureXYZOffset4000Length1", nullptr), 0);
  EXPECT_EQ(slot, 0);
}

struct RegistryCase {
  const char* label;
  sim::WindowsVersion windows;
  std::vector<std::pair<std::string, std::string>> entries;  // {SERIAL} stands for the drive's serial
  bool row;
  const char* logged;  // part of the log, or nullptr
};

class WalkRegistry : public Walk, public ::testing::WithParamInterface<RegistryCase> {};

// Broken or stale registry entries: the walk passes over what it cannot read and goes on.
TEST_P(WalkRegistry, PassesOverWhatItCannotRead) {
  makeRig(GetParam().windows);
  std::string serial = rig->plug("KT8G", "REG1");
  std::string error;
  // The structured binding copies each pair, so the {SERIAL} substitution changes the copy and
  // never the shared test parameter.
  for (auto [where, spec] : GetParam().entries) {
    for (std::string* text : {&where, &spec})
      if (size_t at = text->find("{SERIAL}"); at != std::string::npos) text->replace(at, 8, serial);
    ASSERT_TRUE(m().setRegistryEntry(where, spec, &error)) << error;
  }
  walk();
  EXPECT_EQ(UsbDriveCount, GetParam().row ? 1 : 0);
  if (GetParam().logged) {
    EXPECT_NE(walkLog().find(GetParam().logged), std::string::npos) << walkLog();
  }
}

std::string instances(const std::string& sub = "") {
  // The instance key of the drive's IDs. A sub starting with "\" names an instance; a "|" after it
  // separates the value name, as in setRegistryEntry's paths.
  return "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_1b8f&Pid_0200" + sub;
}
std::string unitKey(const std::string& value) {
  return "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USBSTOR\\Disk&Ven_Nuvella&Prod_USB_Flash_Disk&Rev_1.00\\{SERIAL}&0|" +
         value;
}
// The bytes of a text, without its terminator, as a registry entry writes them.
std::string hexOf(const std::string& text) { return sim::hexBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
const std::string MountedD = "HKLM\\SYSTEM\\MountedDevices|\\DosDevices\\D:";

// A broken or stale instance is passed over, and the drive is still found through its own
// instance. A missing ID key, or a missing or non-string ParentIdPrefix, leaves no row. A
// string-typed or too-short D: entry also leaves no row. An odd-length value under C: does not
// stop D: from being found. hex(1) stores string-typed bytes with no terminator.
INSTANTIATE_TEST_SUITE_P(
    Entries, WalkRegistry,
    ::testing::Values(
        RegistryCase{"StaleInstanceWithoutDriver", sim::WindowsVersion::XP, {{instances("\\0OLD"), "key"}}, true,
                     "instance 0OLD has no readable Driver value: passed over"},
        RegistryCase{"DriverOfWrongType", sim::WindowsVersion::XP, {{instances("\\0OLD|Driver"), "hex:41 42"}}, true,
                     "instance 0OLD has no readable Driver value"},
        RegistryCase{"DriverLongerThanItsBuffer", sim::WindowsVersion::XP,
                     {{instances("\\0OLD|Driver"), "sz:" + std::string(300, 'x')}}, true,
                     "instance 0OLD has no readable Driver value"},
        RegistryCase{"DriverWithoutTerminator", sim::WindowsVersion::XP,
                     {{instances("\\{SERIAL}|Driver"), "hex(1):" + hexOf(sim::usbDriverKey(100))}},
                     true, nullptr},
        RegistryCase{"NoInstanceHasTheKey", sim::WindowsVersion::XP,
                     {{instances("\\{SERIAL}"), "delete"},
                      {instances("\\OTHER|Driver"), "sz:{36FC9E60-C465-11CF-8056-444553540000}\\0099"}},
                     true, nullptr},
        RegistryCase{"NoKeyForTheIds", sim::WindowsVersion::XP, {{instances(), "delete"}}, false, nullptr},
        RegistryCase{"ParentIdPrefixMissing", sim::WindowsVersion::XP, {{unitKey("ParentIdPrefix"), "delete"}}, false,
                     "GetDriverLetter->GetParentId..."},
        RegistryCase{"ParentIdPrefixOfWrongType", sim::WindowsVersion::XP, {{unitKey("ParentIdPrefix"), "dword:7"}},
                     false, nullptr},
        RegistryCase{"MountedValueOfWrongType", sim::WindowsVersion::Vista,
                     {{MountedD, "sz:\\??\\USBSTOR#Disk&Ven_Nuvella&Prod_USB_Flash_Disk&Rev_1.00#{SERIAL}&0#"}}, false,
                     "\\DosDevices\\D:: type 1"},
        RegistryCase{"MountedValueTooShort", sim::WindowsVersion::Vista, {{MountedD, "hex:5C"}}, false, nullptr},
        RegistryCase{"MountedValueOfOddLength", sim::WindowsVersion::Vista,
                     {{"HKLM\\SYSTEM\\MountedDevices|\\DosDevices\\C:", "hex:5C 00 3F"}}, true, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Walk, MountedValueLongerThanAnyWindowsWritesIsPassedOver) {
  makeRig(sim::WindowsVersion::Vista);
  rig->plug();
  std::string huge = "hex:";
  // 1500 bytes of 0x41, larger than the walk accepts, so the entry is logged with its size and
  // passed over.
  for (int i = 0; i < 1500; ++i) huge += "41 ";
  std::string error;
  ASSERT_TRUE(m().setRegistryEntry("HKLM\\SYSTEM\\MountedDevices|\\DosDevices\\D:", huge, &error)) << error;
  walk();
  EXPECT_EQ(UsbDriveCount, 0);
  EXPECT_NE(walkLog().find("1500 bytes: passed over"), std::string::npos);
}

struct TopologyCase {
  const char* label;
  int faultyHub;  // 0: root hub 0; 1: the external hub
  const char* faults;
  int rows;       // of the two drives: one behind the external hub, one on root port 0:2
  const char* logged;
};

class WalkTopology : public Walk, public ::testing::WithParamInterface<TopologyCase> {};

// A hub that lies: the walk ends with the rows it found, logs what it skipped, and never hangs.
TEST_P(WalkTopology, BrokenHubsAreSkippedNotFollowed) {
  makeRig(sim::WindowsVersion::XP);
  // The drive BEHIND is on port 4 of the external hub, which sits on root 0 port 1; the drive ROOT
  // is on root 0 port 2.
  int ext = hub({0, 1}, 4);
  rig->plug("KT8G", "BEHIND", {ext, 4});
  rig->plug("KT8G", "ROOT", {0, 2});
  std::string error;
  ASSERT_TRUE(m().setHubFaults(GetParam().faultyHub ? ext : 0, GetParam().faults, &error)) << error;
  walk();
  EXPECT_EQ(UsbDriveCount, GetParam().rows);
  if (GetParam().logged) {
    EXPECT_NE(walkLog().find(GetParam().logged), std::string::npos) << walkLog();
  }
}

// A loop is skipped while both drives are still found. An extra reported port is skipped. Overlong
// names on root hub 0 lose both drives, since both hang below it; on the external hub they lose
// only BEHIND.
INSTANTIATE_TEST_SUITE_P(
    Faults, WalkTopology,
    ::testing::Values(TopologyCase{"Loop", 1, "loop=2", 2, "hub met again below itself (a loop): skipped"},
                      TopologyCase{"LoopAtTheRoot", 0, "loop=4", 2, "(a loop): skipped"},
                      TopologyCase{"MorePortsReportedThanItHas", 1, "reports=40", 2,
                                   "port 40: no connection information: skipped"},
                      TopologyCase{"UnterminatedNames", 0, "names=unterminated", 2, nullptr},
                      TopologyCase{"DriverPropertyInAnotherCase", 1, "driver=lower", 2, nullptr},
                      TopologyCase{"OverlongNamesOfTheRootHub", 0, "names=overlong", 0, "in a record of"},
                      TopologyCase{"OverlongNamesOfTheExternalHub", 1, "names=overlong", 1, "in a record of"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Walk, HubsToUsbsLimitAreWalkedAndADeeperOneIsNot) {
  makeRig(sim::WindowsVersion::XP);
  int h = 0;
  // Five hubs, tiers 2 to 6, each on port 1 of the one before, starting from root hub 0. h ends as
  // the deepest.
  for (int tier = 2; tier <= 6; ++tier) h = hub({h, 1}, 4);
  rig->plug("KT8G", "BOTTOM", {h, 4});
  int tooDeep = hub({h, 2}, 4);
  rig->plug("KT8G", "LOST", {tooDeep, 1});
  // The hub past the limit carries the search IDs: it is logged and gets no row.
  walk({0x05E3, 0x0608});
  EXPECT_EQ(UsbDriveCount, 0);
  EXPECT_NE(walkLog().find("port 2: not a connected device (status 7): skipped"), std::string::npos) << walkLog();
  // With the factory pair, BOTTOM on the sixth tier is found, and LOST behind the too-deep hub is
  // not.
  walk();
  ASSERT_EQ(UsbDriveCount, 1);
  EXPECT_EQ(UsbDriveTable[0].HubName, hubPath(h));
}

TEST_F(Walk, WithoutItsLogFileTheWalkFindsTheSameAndWritesNothing) {
  makeRig(sim::WindowsVersion::XP);
  rig->plug();
  std::filesystem::remove(logPath());
  // Filling the table with 0x5A proves the walk itself zeroes every row, not only the rows it
  // fills.
  std::memset(UsbDriveTable, 0x5A, sizeof UsbDriveTable);
  walk();
  EXPECT_EQ(UsbDriveCount, 1);
  EXPECT_FALSE(std::filesystem::exists(logPath()));
  UsbDriveRow zero{};
  EXPECT_EQ(std::memcmp(&UsbDriveTable[1], &zero, sizeof zero), 0);  // emptied before the walk
  std::string error;
  // Once the only drive is unplugged, a new walk returns no rows and row 0 is zeroed as well.
  ASSERT_TRUE(m().unplug(rig->machine().list()[0].serial, &error));
  walk();
  EXPECT_EQ(UsbDriveCount, 0);
  EXPECT_EQ(std::memcmp(&UsbDriveTable[0], &zero, sizeof zero), 0);
}

class LinkCheck : public Walk {
 protected:
  // One factory drive behind an external hub, walked: row.
  void SetUp() override {
    Walk::SetUp();
    makeRig(sim::WindowsVersion::XP);
    // The external hub sits on controller 1, port 2, and the drive LINK1 on its port 3.
    ext = hub({1, 2}, 4);
    serial = rig->plug("KT8G", "LINK1", {ext, 3});
    walk();
    ASSERT_EQ(UsbDriveCount, 1);
    // A copy of the walked row. CheckLink updates this copy's letters, while UsbDriveTable keeps
    // the walk's result.
    row = UsbDriveTable[0];
    std::filesystem::remove(linkLogPath());
  }
  void TearDown() override {
    std::filesystem::remove(linkLogPath());
    Walk::TearDown();
  }
  static std::string linkLogPath() { return programFolder() + "/link.LOG"; }
  // The lines of the last check.
  std::string lastCheck() {
    std::string log = readHost(linkLogPath());
    // Each check starts by logging "CheckLink->CreateFile...", so the last occurrence begins the
    // latest check.
    return log.substr(log.rfind("CheckLink->CreateFile..."));
  }
  int check(UsbIds expected, const std::string& serialWanted = "") {
    // A fresh TLog per check appends to the link log that lastCheck reads.
    TLog log("link.log", true, false, false);
    return CheckLink(row, expected, serialWanted, log);
  }
  // The initial table's IDs, which restartAs gives the drive.
  static constexpr UsbIds Table{0x1D50, 0x6019};  // the IDs the initial table sets
  int ext = 0;
  std::string serial;
  UsbDriveRow row{};
};

TEST_F(LinkCheck, FindsTheDriveAgainOnItsPortWithItsNewLetters) {
  EXPECT_EQ(check(Factory), 1);
  EXPECT_EQ(letters(row), "D");
  // While LINK1 is away, OTHER takes E, so after its return LINK1's two units get D and F.
  rig->plug("KT8G", "OTHER", {0, 1});  // takes E while the first drive is away

  restartAs(m(), serial, Table, cdAndDisk(), 3000);
  // Checked during the 3000 ms absence: it returns 0 and clears the letters, and the log ends at
  // the status check of the port.
  EXPECT_EQ(check(Table), 0);
  EXPECT_EQ(letters(row), "");
  std::string last = lastCheck();
  EXPECT_EQ(last.substr(last.find("CheckLink->Check")),
            "CheckLink->Check (*(PBYTE)&buf[31] != 1)...\r\nCheckLink->Not Link Error...\r\n");

  Sleep(3000);
  UsbDriveRow before = row;
  EXPECT_EQ(check(Table), 1);
  EXPECT_EQ(letters(row), "DF");
  // Only the letters change. Hub, port, IDs and AltIdMatch stay as the walk found them, even
  // though the drive now reports the table IDs.
  EXPECT_EQ(std::memcmp(row.HubName, before.HubName, sizeof row.HubName), 0);
  EXPECT_EQ(row.Port, before.Port);
  EXPECT_EQ(row.Vid, Factory.vid);  // the row keeps what the walk found
  EXPECT_EQ(row.Pid, Factory.pid);
  EXPECT_EQ(row.AltIdMatch, before.AltIdMatch);
  // The new key appears 30 ms after the return, so CheckLink waits for it the same way the walk
  // does.
  EXPECT_EQ(count(lastCheck(), "CheckLink->GetDriverKeyName..."), 4u);  // its new key needed setting up
  EXPECT_NE(lastCheck().find("CheckLink->CloseHandle..."), std::string::npos);
  // Under the IDs it had before the restart, the device on the port is not the drive expected.
  EXPECT_EQ(check(Factory), 0);
  EXPECT_NE(lastCheck().find("CheckLink->Not The Drive Error..."), std::string::npos);
}

TEST_F(LinkCheck, RefusesAnotherDeviceOnThePort) {
  // A 60000 ms delay keeps the drive away through the whole test before it is unplugged.
  restartAs(m(), serial, Table, cdAndDisk(), 60000);
  std::string error;
  ASSERT_TRUE(m().unplug(serial, &error));
  // A factory-fresh drive put into the port meanwhile...
  std::string fresh = rig->plug("KT8G", "FRESH", {ext, 3});
  EXPECT_EQ(check(Table), 0);
  EXPECT_NE(lastCheck().find("CheckLink->Not The Drive Error..."), std::string::npos);
  EXPECT_EQ(letters(row), "");
  // ...or a hub, even when asked for exactly the hub's IDs.
  ASSERT_TRUE(m().unplug(fresh, &error));
  ASSERT_GE(m().addHub({ext, 3}, 4, &error), 0) << error;
  // Even a hub that reports exactly the requested IDs is refused, because CheckLink wants a drive
  // on the port.
  EXPECT_EQ(check({0x05E3, 0x0608}), 0);
  EXPECT_NE(lastCheck().find("CheckLink->Not The Drive Error..."), std::string::npos);
}

// A drive of the same make answers with the same IDs: only the serial tells the restarted drive
// from one swapped into its port.
TEST_F(LinkCheck, TakesOnlyTheDriveWithTheSerialAsked) {
  // Restarting with the factory IDs means the IDs alone cannot tell the drives apart, and the
  // restarted serial is "TBL" plus the old one.
  restartAs(m(), serial, Factory, cdAndDisk(), 2000);
  const std::string restarted = "TBL" + serial;
  Sleep(2000);
  EXPECT_EQ(check(Factory, restarted), 1);
  EXPECT_EQ(letters(row), "DE");
  std::string error;
  ASSERT_TRUE(m().unplug(serial, &error)) << error;
  std::string swapped = rig->plug("KT8G", "SWAP1", {ext, 3});
  // Gives SWAP1's driver key time to appear before the checks.
  Sleep(1000);
  struct Case {
    const char* name;
    std::string serial;
    int expected;
  } cases[] = {{"the restarted drive's serial", restarted, 0},
               {"a serial that only begins like the drive's", swapped.substr(0, 4), 0},
               {"the swapped drive's own serial", swapped, 1},
               {"no serial: any drive with the IDs", "", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(Factory, c.serial), c.expected);
    if (c.expected) continue;
    EXPECT_EQ(letters(row), "");
    std::string last = lastCheck();
    // A refused serial ends the check right after the driver key is read, before any letter is
    // searched.
    EXPECT_NE(last.find("CheckLink->GetDriverKeyName...\r\nCheckLink->Not The Drive Error...\r\n"), std::string::npos)
        << last;
  }
}

TEST_F(LinkCheck, HubPathThatCannotBeOpenedEndsAtOnce) {
  std::strcpy(row.HubName, "\\\\.\\USB#NO_SUCH_HUB");
  // The letters are preset to prove that a failed check clears them. memcpy leaves no terminator,
  // and letters() does not need one.
  std::memcpy(row.Letters, "DE", 2);
  EXPECT_EQ(check(Factory), 0);
  EXPECT_EQ(letters(row), "");
  // The whole log is just these two lines: no step is taken after the hub fails to open.
  EXPECT_EQ(lastCheck(), "CheckLink->CreateFile...\r\nCheckLink->CreateFile Error...\r\n");
}

struct EndToEndCase {
  const char* label;
  sim::WindowsVersion windows;
};

class EndToEnd : public Walk, public ::testing::WithParamInterface<EndToEndCase> {};

// Plug, walk, restart the drive as DD 05 does, wait for it as the reset sequence does, reopen it.
TEST_P(EndToEnd, PlugWalkRestartAndFindAgain) {
  makeRig(GetParam().windows);
  int ext = hub({0, 4}, 4);
  // KEEP on root port 0:1 takes D, and E2E behind the hub on 0:4 takes E.
  rig->plug("KT8G", "KEEP", {0, 1});
  std::string serial = rig->plug("KT8G", "E2E", {ext, 2});
  walk();
  ASSERT_EQ(UsbDriveCount, 2);
  UsbDriveRow& row = UsbDriveTable[1];
  ASSERT_EQ(letters(row), "E");
  // A handle opened before the restart, used below to show that E is still a usable volume
  // afterwards.
  HANDLE before = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(before, INVALID_HANDLE_VALUE);

  constexpr UsbIds table{0x1D50, 0x6019};
  restartAs(m(), serial, table, cdAndDisk(), 2500);
  TLog log("", false, false, false);
  int checks = 0;
  // With the 2500 ms delay, the checks at 1000 and 2000 ms fail and the one at 3000 ms succeeds.
  // ++checks runs after that success too, so checks ends at 3.
  for (bool back = false; !back && checks < 10; ++checks) {
    Sleep(1000);
    back = CheckLink(row, table, "TBL" + serial, log) == 1;
  }
  EXPECT_EQ(checks, 3);
  // The restarted drive's CD-ROM takes the freed E, and its disk takes F, since D stays with KEEP.
  ASSERT_EQ(letters(row), "EF");
  EXPECT_EQ(GetDriveTypeA("E:\\"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("F:\\"), DRIVE_REMOVABLE);
  HANDLE after = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(after, INVALID_HANDLE_VALUE);
  CloseHandle(after);
  CloseHandle(before);
  // The next walk finds it under its new IDs.
  walk(table);
  ASSERT_EQ(UsbDriveCount, 1);
  EXPECT_EQ(letters(UsbDriveTable[0]), "EF");
}

INSTANTIATE_TEST_SUITE_P(Windows, EndToEnd,
                         ::testing::Values(EndToEndCase{"Win2000", sim::WindowsVersion::Win2000},
                                           EndToEndCase{"Xp", sim::WindowsVersion::XP},
                                           EndToEndCase{"Vista", sim::WindowsVersion::Vista}),
                         [](const auto& info) { return std::string(info.param.label); });

struct WinVerCase {
  DWORD platform, major, minor;
  const char* servicePack;
  int expected;
};

class WinVer : public ::testing::TestWithParam<WinVerCase> {};

// WinVerClass rates the platform ID, the major and minor version and the service-pack text.
TEST_P(WinVer, ClassOfTheVersion) {
  OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwPlatformId = GetParam().platform;
  v.dwMajorVersion = GetParam().major;
  v.dwMinorVersion = GetParam().minor;
  std::strcpy(v.szCSDVersion, GetParam().servicePack);
  EXPECT_EQ(WinVerClass(v), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, WinVer,
                         ::testing::Values(WinVerCase{0, 3, 10, "", 1}, WinVerCase{2, 3, 51, "", 5},
                                           WinVerCase{1, 4, 0, "", 2}, WinVerCase{2, 4, 0, "", 5},
                                           WinVerCase{3, 4, 0, "", 0}, WinVerCase{1, 4, 10, " A ", 4},
                                           WinVerCase{1, 4, 10, " a", 3}, WinVerCase{1, 4, 90, "", 7},
                                           WinVerCase{1, 4, 5, "", 0}, WinVerCase{2, 5, 0, "", 6},
                                           WinVerCase{2, 5, 1, "", 8}, WinVerCase{2, 5, 2, "", 8},
                                           WinVerCase{2, 6, 0, "", 9}, WinVerCase{2, 10, 0, "", 9}));

TEST(FileSize64, WholeSizeOfTheFirstMatch) {
  TempRig rig;
  std::string folder = rig.folder();
  std::string win = "Z:" + folder;
  // Turns the host folder into a Windows path on drive Z: by swapping slashes for backslashes.
  for (char& c : win)
    if (c == '/') c = '\\';
  { std::ofstream(folder + "/Image.iso") << "x"; }
  // resize_file grows the 1-byte file to 5 << 30 = 5368709120 bytes, larger than 32 bits can hold.
  std::filesystem::resize_file(folder + "/Image.iso", 5ull << 30);
  // A wrong folder, or a name longer than a path allows, gives 0. A name differing only in case,
  // or a wildcard, finds the file with its whole 64-bit size.
  EXPECT_EQ(GetFileSize64(win + "\\ImageFiles\\Image.iso"), 0u);
  EXPECT_EQ(GetFileSize64(win + "\\image.ISO"), 5ull << 30);
  EXPECT_EQ(GetFileSize64(win + "\\*.iso"), 5ull << 30);
  EXPECT_EQ(GetFileSize64(win + "\\" + std::string(300, 'a')), 0u);
}

}  // namespace
