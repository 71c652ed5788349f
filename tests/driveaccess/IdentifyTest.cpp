// Device slots and identification against the rig: acceptance, manual mode, the reference drive,
// drives that answer badly, firmware names and the small device helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Vendor_cmd.h"
#include "platform/Handles.h"
#include "sim/Profiles.h"
#include "tests/driveaccess/DriveFixture.h"

using namespace testing_support;

namespace {

// The program's settings as identification reads them, held in plain fields here.
struct FakeSettings : IdentifySettings {
  // The defaults select automatic detection with an ECC limit of 2, which is the EccLimit the
  // first test expects in FlashInfo. Tests change these fields between Open calls, because
  // identification reads the settings again each time it runs.
  bool autoDetect = true;
  int chipEnables = 0;
  // ManualFlashId copies out these six bytes. ManualMode fills them from the first six flash ID
  // bytes of the profile and can then flip a bit in the last of them.
  uint8_t flashId[6] = {};
  int eccLimit = 2;
  bool downGrade = false;
  std::string ramsDir;

  bool AutoDetect() const override { return autoDetect; }
  int ExpectedChipEnables() const override { return chipEnables; }
  void ManualFlashId(uint8_t out[6]) const override { std::memcpy(out, flashId, sizeof flashId); }
  int EccLimit() const override { return eccLimit; }
  bool DownGrade() const override { return downGrade; }
  std::string RamsDir() const override { return ramsDir; }
};

// A rig and the installed program folder, the device table fresh for every test.
class Identify : public ::testing::Test {
 protected:
  // SetUp points ExeDir at the installed program folder, so that HWConfig.INI and the Rams folder
  // below it are found. It installs the settings before any Open, because with no settings
  // installed OpenDevice returns ERR_DEVICE_OPEN.
  void SetUp() override {
    InitDeviceTable();
    // ExeDir ends with a backslash because Probe and the Rams path append file names to it
    // directly. MalformedPartLineRefusesTheDrive redirects it, and the next SetUp sets it again.
    ExeDir = platform::WindowsPathOfHost(LOCKWARDEN_PROGRAM_DIR) + "\\";
    settings.ramsDir = ExeDir + "Rams\\";
    InstallIdentifySettings(&settings);
  }
  // TearDown closes the handles, then empties the table and initialises it again, so the next test
  // starts with no slots filled and no reference. The settings are removed last.
  void TearDown() override {
    CloseDeviceHandles();
    ResetDeviceTable();
    InitDeviceTable();
    RemoveIdentifySettings(&settings);
  }
  void SelectGrade(bool down) { settings.downGrade = down; }
  std::string Plug(const char* profile) { return rig.plug(profile); }
  void Fault(const std::string& serial, const std::string& spec) {
    std::string error;
    ASSERT_TRUE(rig.machine().addFault(serial, spec, &error)) << error;
  }
  // Opens the drive of a letter into slot, and checks that a refusal leaves the slot empty and no
  // handle of the call open (handle values grow, so the call's handles lie between two probes).
  int Open(const char* letters, int slot) {
    // DeviceSlot is set before OpenDevice. LetterWithoutDriveCannotBeOpened sets it to
    // DeviceSlotCount instead and gets ERR_DEVICE_OPEN.
    DeviceSlot = slot;
    HANDLE before = Probe();
    int code = OpenDevice(letters, slot);
    HANDLE after = Probe();
    int open = 0;
    // The loop walks the handle values strictly between the two probes, in steps of 4. For
    // example, with before at 0x40 and after at 0x50 it checks 0x44, 0x48 and 0x4C. An accepted
    // drive must leave exactly its one device handle, and a refused one none.
    for (uintptr_t v = uintptr_t(before) + 4; v < uintptr_t(after); v += 4)
      if (platform::LookupHandle(reinterpret_cast<HANDLE>(v))) ++open;
    EXPECT_EQ(open, code == 0 ? 1 : 0) << "handles the call left open";
    if (code != 0) {
      EXPECT_EQ(Devices[slot].hDevice, nullptr);
    }
    return code;
  }
  // Probe opens HWConfig.INI only to sample the next handle value, then closes it. The returned
  // handle is already closed and serves only as a boundary.
  HANDLE Probe() {
    HANDLE h = CreateFileA((ExeDir + "HWConfig.INI").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    return h;
  }

  TempRig rig;
  FakeSettings settings;
};

TEST_F(Identify, TwoDrivesOfDifferentPartsOneAcceptedOneRefused) {
  Plug("KT8G");   // D:
  Plug("KT4GD");  // E:
  // ResetDeviceTable also clears ReferenceFlashIdSet, so D becomes the reference in this test.
  ResetDeviceTable();
  // The CommandLog records each command the rig receives from its construction on. take() returns
  // them in the order they arrived.
  CommandLog log;
  ASSERT_EQ(Open("D", 0), 0);
  // Identification's order as the rig saw it: READ(10), pre-identification, the identification
  // code, the flash ID.
  std::vector<std::array<uint8_t, 2>> order;
  for (const LoggedCommand& c : log.take()) order.push_back({c.cdb[0], c.cdb[1]});
  // Each pair holds the first two CDB bytes of one command.
  std::vector<std::array<uint8_t, 2>> expected = {{0x28, 0x00}, {0xF1, 0xCC}, {0xCC, 0xC0}, {0xDD, 0x01}};
  EXPECT_EQ(order, expected);
  const HDEVICE& d = Devices[0];
  EXPECT_NE(d.hDevice, nullptr);
  EXPECT_EQ(d.DriveLetters, "D");
  EXPECT_EQ(d.DevicePath, "\\\\.\\D:");
  EXPECT_EQ(d.DriveRow, 0);
  const FlashInfo& f = d.FlashInfo;
  EXPECT_STREQ(f.PartName, "Kestrel KT8G");
  EXPECT_STREQ(f.RamName, "KT8G");
  // The aggregate initialiser zeroes the bytes after the fifth, so all 24 bytes are compared.
  const uint8_t id[24] = {0x9B, 0xD3, 0x51, 0x95, 0x58};
  EXPECT_EQ(std::memcmp(f.IdBytes, id, 24), 0);
  EXPECT_EQ(f.CeMap, 0x01);
  EXPECT_EQ(f.Channels, 1);
  EXPECT_EQ(f.CeCount, 1);
  EXPECT_EQ(f.Blocks, 4096);
  EXPECT_EQ(f.PagesPerBlock, 128);
  EXPECT_EQ(f.PageSize, 4096);
  EXPECT_EQ(f.SpareSize, 218);
  EXPECT_EQ(f.PartOption1, 0);
  EXPECT_EQ(f.PartOption2, 0);
  EXPECT_EQ(f.EccLimit, 2);
  // This drive has the geometry of the DownGrade128x4096 name case. With the normal grade chosen,
  // the name starts with B instead of P.
  EXPECT_EQ(d.FirmwareName, "BM4S11BA.bin");
  // The code file lies at Rams\<RamName>\<FirmwareName>. Its presence proves that the chosen name
  // points at a file that can be loaded.
  std::string codeFile = settings.ramsDir + f.RamName + "\\" + d.FirmwareName;
  EXPECT_NE(GetFileAttributesA(codeFile.c_str()), INVALID_FILE_ATTRIBUTES) << codeFile;
  EXPECT_TRUE(ReferenceFlashIdSet);

  // E holds a KT4GD, which differs from the reference that D set. The drive is refused, and Open
  // also checks that slot 1 was left empty.
  EXPECT_EQ(Open("E", 1), ERR_FLASH_DIFFERENT);
  EXPECT_EQ(Devices[1].DriveLetters, "");

  // The next poll may take either drive first.
  CloseDeviceHandles();
  // Resetting clears the reference, so E can now be accepted and D is refused in its place.
  ResetDeviceTable();
  EXPECT_EQ(Open("E", 0), 0);
  EXPECT_STREQ(Devices[0].FlashInfo.PartName, "Kestrel KT4GD");
  EXPECT_EQ(Devices[0].FirmwareName, "BS2D22AA.bin");
  EXPECT_EQ(Open("D", 1), ERR_FLASH_DIFFERENT);

  // A row of several letters opens the first of them.
  CloseDeviceHandles();
  ResetDeviceTable();
  ASSERT_EQ(Open("DE", 0), 0);
  EXPECT_EQ(Devices[0].DevicePath, "\\\\.\\D:");
  EXPECT_STREQ(Devices[0].FlashInfo.PartName, "Kestrel KT8G");
}

// The first accepted drive is the reference: a later drive whose flash ID differs in any of the 24
// bytes is refused (bytes 0..5 already by the part lookup).
TEST_F(Identify, ReferenceRuleComparesAllTwentyFourIdBytes) {
  const sim::PartProfile* p = sim::findProfile("KT8G");
  Plug("KT8G");  // D:
  ResetDeviceTable();
  ASSERT_EQ(Open("D", 0), 0);
  for (size_t k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    std::array<uint8_t, 24> id;
    std::copy(p->flashId.begin(), p->flashId.end(), id.begin());
    // Flipping the low bit of byte k makes the ID differ from the reference in that byte only.
    id[k] ^= 0x01;
    char spec[80] = "flashid=";
    // The spec is "flashid=" followed by 48 hex digits for the ID and 2 for the CE map. Each
    // snprintf call of size 3 writes two digits and a NUL, which the next call overwrites. The map
    // starts at 56, which is 8 + 2 × 24, and the whole spec uses 59 of the 80 bytes.
    for (size_t i = 0; i < 24; ++i) std::snprintf(spec + 8 + 2 * i, 3, "%02X", id[i]);
    std::snprintf(spec + 56, 3, "%02X", p->ceMap);
    std::string serial = Plug("KT8G");  // E:
    Fault(serial, spec);
    int code = Open("E", 1);
    // For k from 6 to 23 only the reference comparison can notice the change. For k below 6 the
    // part lookup refuses the drive first, with a code the test does not pin down.
    if (k >= 6) EXPECT_EQ(code, ERR_FLASH_DIFFERENT);
    else EXPECT_NE(code, 0);
    std::string error;
    // Unplugging frees E, so the drive plugged in the next round is mounted there again.
    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
  }
}

TEST_F(Identify, NothingIsIdentifiedWithoutSettings) {
  Plug("KT8G");
  RemoveIdentifySettings(&settings);
  // With no settings installed, identification cannot run, and OpenDevice reports ERR_DEVICE_OPEN.
  EXPECT_EQ(Open("D", 0), ERR_DEVICE_OPEN);
  FakeSettings other;
  InstallIdentifySettings(&other);
  RemoveIdentifySettings(&settings);
  // The second reader needs the Rams folder as well, or the identification code would not be
  // found.
  other.ramsDir = settings.ramsDir;
  EXPECT_EQ(Open("D", 0), 0) << "removing a reader that is not installed keeps the installed one";
  RemoveIdentifySettings(&other);
}

TEST_F(Identify, SettingsAreReadAtEveryIdentification) {
  Plug("KT8G");
  ASSERT_EQ(Open("D", 0), 0);
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 2);
  CloseDeviceHandles();
  ResetDeviceTable();
  // Only the settings change between the two identifications. The new ECC limit and grade appear
  // in the next FlashInfo and in the firmware name.
  settings.eccLimit = 3;
  settings.downGrade = true;
  ASSERT_EQ(Open("D", 0), 0);
  EXPECT_EQ(Devices[0].FlashInfo.EccLimit, 3);
  EXPECT_EQ(Devices[0].FirmwareName, "PM4S11BA.bin");
}

TEST_F(Identify, DrivesOfTheSameFlashFillTheirSlots) {
  Plug("KT8G");
  Plug("KT8G");
  ASSERT_EQ(Open("D", 0), 0);
  ASSERT_EQ(Open("E", 1), 0);
  EXPECT_EQ(Devices[1].DriveLetters, "E");
  // Two drives with the same flash do not conflict with the reference, and each slot holds its own
  // handle.
  EXPECT_NE(Devices[1].hDevice, Devices[0].hDevice);
}

TEST_F(Identify, EveryProfileIsIdentifiedAndItsFirmwareLoads) {
  for (const sim::PartProfile& p : sim::partProfiles()) {
    SCOPED_TRACE(p.name);
    std::string serial = Plug(p.name.c_str());
    // Resetting for each profile clears the reference left by the previous profile, which would
    // otherwise refuse this one.
    ResetDeviceTable();
    for (bool down : {false, true}) {
      SelectGrade(down);
      // The letter is read from the drive's first unit, because unplugging and plugging change
      // which letter a drive gets.
      ASSERT_EQ(Open(std::string(1, rig.machine().drive(serial)->units[0].letter).c_str(), 0), 0);
      HDEVICE& slot = Devices[0];
      // The run loads the named MP code; the controller checks it is the code of its part.
      std::string codeFile = settings.ramsDir + slot.FlashInfo.RamName + "\\" + slot.FirmwareName;
      EXPECT_TRUE(LoadRamCode(slot.hDevice, codeFile, 0)) << codeFile;
      EXPECT_TRUE(FlashInitial(slot.hDevice, slot.FlashInfo));
      EXPECT_EQ(WriteSyndrome(slot.hDevice, codeFile), 0);
      EXPECT_EQ(WriteBankCode(slot.hDevice, codeFile), 0);
      // The rig's controller records the grade of the MP code it was sent, and that grade must
      // match the one selected.
      EXPECT_EQ(rig.machine().drive(serial)->controller.mpCode.grade, down ? sim::Grade::Down : sim::Grade::Normal);
      // Closing and resetting between the two grades lets the second Open identify the drive again
      // in slot 0.
      CloseDeviceHandles();
      ResetDeviceTable();
    }
    std::string error;
    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
  }
}

// ---- Manual mode ----

struct ManualCase {
  const char* name;
  const char* profile;
  // As the cases show, 0 accepts any chip count and -1 matches none.
  int chipEnables;
  bool sameId;
  int expected;
};

class ManualMode : public Identify, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualMode, DriveMustBeThePartAndChipCountTheOperatorChose) {
  const ManualCase& c = GetParam();
  const sim::PartProfile* p = sim::findProfile(c.profile);
  Plug(c.profile);
  settings.autoDetect = false;
  settings.chipEnables = c.chipEnables;
  std::memcpy(settings.flashId, p->flashId.data(), 6);
  // Flipping the low bit of byte 5 leaves the first five bytes equal, so only the last byte can
  // cause the mismatch.
  if (!c.sameId) settings.flashId[5] ^= 0x01;
  EXPECT_EQ(Open("D", 0), c.expected);
  EXPECT_EQ(ReferenceFlashIdSet != 0, c.expected == 0) << "a refused drive does not become the reference";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualMode,
    ::testing::Values(ManualCase{"TwoChipsExpectedTwo", "KT4GD", 2, true, 0},
                      ManualCase{"TwoChipsExpectedOne", "KT4GD", 1, true, ERR_FLASH_MISMATCH},
                      ManualCase{"TwoChipsAnyCount", "KT4GD", 0, true, 0},
                      ManualCase{"NoCountChosen", "KT4GD", -1, true, ERR_FLASH_MISMATCH},
                      ManualCase{"OneChipExpectedOne", "KT8G", 1, true, 0},
                      ManualCase{"FourChipsExpectedFour", "OV16Q", 4, true, 0},
                      ManualCase{"FourChipsExpectedTwo", "OV16Q", 2, true, ERR_FLASH_MISMATCH},
                      ManualCase{"OtherIdBytes", "KT4GD", 2, false, ERR_FLASH_MISMATCH}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Identify, AutoDetectComparesNoManualChoice) {
  Plug("KT4GD");
  settings.autoDetect = true;
  // With automatic detection on, this wrong chip count and wrong first ID byte must both be
  // ignored.
  settings.chipEnables = 1;
  settings.flashId[0] = 0x12;
  EXPECT_EQ(Open("D", 0), 0);
}

// ---- Drives that answer badly ----

struct BadDriveCase {
  const char* name;
  std::vector<const char*> faults;
  int expected;
};

class BadDrive : public Identify, public ::testing::WithParamInterface<BadDriveCase> {};

TEST_P(BadDrive, GetsItsCodeAnEmptySlotAndAClosedHandle) {
  std::string serial = Plug("KT8G");
  // Faults are added before Open. Besides the returned code, Open checks that the slot stays empty
  // and that no handle leaks.
  for (const char* f : GetParam().faults) Fault(serial, f);
  EXPECT_EQ(Open("D", 0), GetParam().expected);
}

// Each "@" suffix names its command by its leading CDB bytes, as in the order test. The first case
// fails both the sector read and pre-identification yet still opens the drive, which shows that
// pre-identification is skipped after a failed read.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDrive,
    ::testing::Values(
        BadDriveCase{"SectorZeroUnreadableSkipsPreIdentify", {"fail@28", "fail@F1CC"}, 0},
        BadDriveCase{"PreIdentifyFails", {"fail@F1CC"}, ERR_PRE_IDENTIFY},
        BadDriveCase{"PreIdentifyCheckCondition", {"check@F1CC"}, ERR_PRE_IDENTIFY},
        BadDriveCase{"RamCodeRefused", {"status=0x44@CCC0"}, ERR_RAM_CODE_LOAD},
        BadDriveCase{"FlashIdFails", {"fail@DD01"}, ERR_FLASH_SIZE},
        BadDriveCase{"FlashIdCheckCondition", {"check@DD01"}, ERR_FLASH_SIZE},
        BadDriveCase{"GarbageWithUnknownMap", {"flashid=5AA55AA55AA55AA55AA55AA55AA55AA55AA55AA55AA55AA507"},
                     ERR_NO_CHIP_ENABLE},
        BadDriveCase{"GarbageWithKnownMap", {"flashid=5AA55AA55AA55AA55AA55AA55AA55AA55AA55AA55AA55AA501"},
                     ERR_FLASH_UNKNOWN},
        BadDriveCase{"KnownMakerUnknownPart", {"flashid=9B0000000000"}, ERR_FLASH_UNKNOWN},
        BadDriveCase{"OtherChipEnablePattern", {"flashid=9BD3519558000000000000000000000000000000000000000F"},
                     ERR_FLASH_UNKNOWN},
        BadDriveCase{"UnpluggedDuringCodeLoad", {"unplug@CCC0"}, ERR_RAM_CODE_LOAD},
        BadDriveCase{"UnpluggedDuringFlashId", {"unplug@DD01"}, ERR_FLASH_SIZE},
        BadDriveCase{"UnpluggedDuringPreIdentify", {"unplug@F1CC"}, ERR_PRE_IDENTIFY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Identify, LetterWithoutDriveCannotBeOpened) {
  EXPECT_EQ(Open("Q", 0), ERR_DEVICE_OPEN);
  // OpenDevice is called directly here, without Open's handle check. This covers an empty letter
  // list and then a slot one past the last.
  EXPECT_EQ(OpenDevice("", 0), ERR_DEVICE_OPEN);
  DeviceSlot = DeviceSlotCount;
  EXPECT_EQ(OpenDevice("D", 0), ERR_DEVICE_OPEN);
}

TEST_F(Identify, MissingIdentificationCodeRefusesTheDrive) {
  Plug("KT8G");
  TempFolder empty;
  settings.ramsDir = platform::WindowsPathOfHost(empty.path()) + "\\";
  // The empty folder has no WRITER0.BIN, so the identification code cannot be loaded.
  EXPECT_EQ(Open("D", 0), ERR_RAM_CODE_LOAD);
  Bytes writer = sim::buildIdentificationFile();
  // Only the first 51200 bytes are written. The shorter file is refused too and is not sent
  // padded.
  WriteHostFile(empty.path() + "/WRITER0.BIN", Bytes(writer.begin(), writer.begin() + 51200));
  EXPECT_EQ(Open("D", 0), ERR_RAM_CODE_LOAD) << "a short file is not sent padded";
}

TEST_F(Identify, MalformedPartLineRefusesTheDrive) {
  Plug("KT8G");
  TempFolder folder;
  // One field in this part line is the word "four" where the other fields are numbers. That single
  // field makes the line malformed.
  std::string ini = "[MID]\r\n0x9B=Kestrel\r\n[Kestrel]\r\nFlash01=KT8G,0x9B,0xD3,0x51,0x95,0x58,0x00,1,4096,128,four,218,0,0,KT8G\r\n";
  WriteHostFile(folder.path() + "/HWConfig.INI", Bytes(ini.begin(), ini.end()));
  ExeDir = platform::WindowsPathOfHost(folder.path()) + "\\";
  EXPECT_EQ(Open("D", 0), ERR_PART_LINE_MALFORMED);
  // A drive refused for its part line does not become the reference.
  EXPECT_FALSE(ReferenceFlashIdSet);
}

// ---- Slots ----

TEST_F(Identify, CloseDeviceHandlesStopsAtTheFirstEmptySlot) {
  Plug("KT8G");
  Plug("KT8G");
  // Only slot 1 is filled, and slot 0 stays empty.
  ASSERT_EQ(Open("E", 1), 0);
  HANDLE second = Devices[1].hDevice;
  CloseDeviceHandles();
  EXPECT_EQ(Devices[1].hDevice, second);
  EXPECT_NE(platform::LookupHandle(second), nullptr) << "slot 0 empty: nothing is closed";
  // Unlike CloseDeviceHandles, ResetDeviceTable closes the handle in slot 1. It also resets
  // DeviceSlot to 0 and clears the reference.
  ResetDeviceTable();
  EXPECT_EQ(Devices[1].hDevice, nullptr);
  EXPECT_EQ(platform::LookupHandle(second), nullptr) << "a slot no worker serves is closed when emptied";
  EXPECT_EQ(DeviceSlot, 0);
  EXPECT_FALSE(ReferenceFlashIdSet);

  ASSERT_EQ(Open("D", 0), 0);
  HANDLE first = Devices[0].hDevice;
  CloseDeviceHandles();
  EXPECT_EQ(Devices[0].hDevice, nullptr);
  EXPECT_EQ(platform::LookupHandle(first), nullptr);
}

TEST_F(Identify, EjectAndMediaRemovalNeedTheDrive) {
  std::string serial = Plug("KT8G");
  ASSERT_EQ(Open("D", 0), 0);
  // The rig keeps what the calls asked for: their codes and records reached it.
  EXPECT_TRUE(SetMediaRemoval(Devices[0].hDevice, 1));
  EXPECT_TRUE(rig.machine().drive(serial)->units[0].removalPrevented);
  EXPECT_TRUE(SetMediaRemoval(Devices[0].hDevice, 0));
  EXPECT_FALSE(rig.machine().drive(serial)->units[0].removalPrevented);
  EXPECT_TRUE(TestUnitReady(Devices[0].hDevice));
  EXPECT_TRUE(EjectMedia(Devices[0].hDevice));
  EXPECT_TRUE(rig.machine().drive(serial)->units[0].ejected);
  EXPECT_FALSE(TestUnitReady(Devices[0].hDevice)) << "an ejected unit is not ready";
  std::string error;
  ASSERT_TRUE(rig.machine().unplug(serial, &error));
  // Once the drive is unplugged, both eject and removal control fail on its stale handle.
  EXPECT_FALSE(EjectMedia(Devices[0].hDevice));
  EXPECT_FALSE(SetMediaRemoval(Devices[0].hDevice, 0));
}

// ---- Names and frames ----

struct NameCase {
  const char* name;
  bool downGrade;
  int32_t pages, pageSize;
  uint8_t channels, option1, option2;
  int32_t spare;
  const char* expected;
};

class FirmwareName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FirmwareName, SpellsGradeAndGeometry) {
  const NameCase& c = GetParam();
  FlashInfo info{};
  info.PagesPerBlock = c.pages;
  info.PageSize = c.pageSize;
  info.Channels = c.channels;
  info.PartOption1 = c.option1;
  info.PartOption2 = c.option2;
  info.SpareSize = c.spare;
  // As the cases show, the name starts with P for the down grade and B for normal. Then comes a
  // letter for pages per block (M for 128, S for 64, none for 32), then the page size divided by
  // 1024, then S for one channel and D for two.
  EXPECT_EQ(FirmwareFileName(info, c.downGrade), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareName,
    ::testing::Values(NameCase{"DownGrade128x4096", true, 128, 4096, 1, 0, 0, 218, "PM4S11BA.bin"},
                      NameCase{"Normal64x2048Dual", false, 64, 2048, 2, 2, 1, 64, "BS2D22AA.bin"},
                      NameCase{"UnknownPageCountAddsNoLetter", false, 32, 2048, 2, 2, 1, 64, "B2D22AA.bin"},
                      NameCase{"Option4AsOption2", false, 192, 8192, 1, 4, 0, 376, "BT8S21CA.bin"},
                      NameCase{"Spare128", false, 256, 4096, 2, 0, 1, 128, "BQ4D12AA.bin"},
                      NameCase{"UnknownOptionsAddNoLetter", true, 64, 2048, 1, 3, 7, 64, "PS2SAA.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FramesToHmsf, SplitsHoursMinutesSecondsFrames) {
  uint8_t out[4];
  // The cases show 75 frames per second. 150 frames is 2 seconds. 274576 is 270000 + 4500 + 75 +
  // 1, which splits into 1 hour, 1 minute, 1 second and 1 frame.
  FramesToHmsf(150, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 2, 0}));
  FramesToHmsf(274576, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 1, 1, 1}));
  FramesToHmsf(269999, out);  // the last frame of the first hour, then the hour
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 59, 59, 74}));
  FramesToHmsf(270000, out);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 0, 0, 0}));
}

}  // namespace
