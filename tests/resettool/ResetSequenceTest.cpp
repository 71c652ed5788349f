// The reset sequence on rig drives: the commands and bar of every type against its golden list, the
// RESET pair on every flash part, the units the drive comes back with (checked with isoinfo,
// fsck.fat and mtools from another process's export), what is refused before anything is sent, and
// the owner records of the stored defect tables.
#include <gtest/gtest.h>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/TableOwner.h"
#include "driveaccess/Vendor_cmd.h"
#include "resettool/TextFormat.h"
#include "sim/Profiles.h"
#include "tests/support/FatImages.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

using testing_support::CommandKey;
using testing_support::RunCommand;
using testing_support::ShellQuote;

constexpr ResetMode NgType2{ResetGrade::Normal, ResetTypeScanThenMp};
constexpr ResetMode NgType0{ResetGrade::Normal, ResetTypeNewFlash};
constexpr ResetMode NgType1{ResetGrade::Normal, ResetTypeScannedBefore};

class ResetSequence : public RunFixture {
 protected:
  std::string Failed(int code) { return FormatText(strings->Message[4], {ThFormat::ErrorText(code)}); }
  // A small ISO 9660 image as the program folder's CD image.
  void MakeImage(const std::string& content) {
    program.write("cd/README.TXT", content);
    std::string out;
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -V LOCKWARDEN -o " + ShellQuote(program.host("ImageFiles/Image.iso")) +
                             " " + ShellQuote(program.host("cd")),
                         &out),
              0)
        << out;
  }
  // A unit exported by simctl, another process on the same rig.
  std::string Export(char letter) {
    return program.rig.exportUnit(letter, program.host(std::string("unit-") + letter + ".img"));
  }
};

// ---- Golden command lists: what each type sends, in order, and the bar shown at each command ----

// One row: a command key, the step and bar (step, max, pos) the column shows when the drive
// receives it, and how many such commands come in a row (Many: one or more, as the geometry gives).
// Step 0 is the column as the drive poll leaves it: the ready text with the bar at 0 of 100.
struct Sent {
  const char* key;  // CommandKey of the command
  int step, max, pos;
  int count;
};
constexpr int Many = 0;
using Golden = std::vector<Sent>;

Golden operator+(Golden a, const Golden& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The part of these lists: two channels, two chip enables each.
constexpr const char* GoldenPart = "BM256D";

const Golden CommonStart = {{"CCC00000", 0, 100, 0, 1}, {"DD010100", 0, 100, 0, 1}};
// The types that lay units out ask for the flash size before anything else, so that the layout is
// checked against it before the first erase.
const Golden LayoutStart = CommonStart + Golden{{"DD030200", 0, 100, 0, 1}};
const Golden ChainN = {{"DD030200", 8, 10, 4, 1}, {"DD030400", 8, 10, 5, 1}, {"DD030500", 8, 10, 6, 1},
                       {"DD030600", 8, 10, 7, 1}, {"DD030700", 8, 10, 8, 1}, {"DD0308", 9, 10, 9, 11},
                       {"DD050000", 9, 10, 9, 1},
                       // the restarted drive is asked who it is, then its unit is laid out
                       {"12", 26, 20, 20, 1},     {"2A", 26, 20, 20, Many}};
const Golden ChainD = {{"DD030100", 8, 9, 0, 1}, {"DD030200", 8, 9, 0, 1}, {"DD030300", 8, 9, 2, 1},
                       {"DD030400", 8, 9, 3, 1}, {"DD030500", 8, 9, 4, 1}, {"DD030600", 8, 9, 6, 1},
                       {"DD030700", 8, 9, 7, 1}, {"DD0308", 9, 2, 0, 11},  {"DD050000", 9, 2, 1, 1},
                       {"00", 9, 2, 1, Many},    {"2A", 9, 2, 1, Many}};
// Down grade types 0 and 1: erase, pattern, per chip the page scan, erase, per chip DBT and DPT.
const Golden DownScan = {{"DD020000", 2, 10, 1, 1},    {"DD020100", 5, 10, 2, Many}, {"DD020200", 7, 10, 3, Many},
                         {"DD020201", 7, 10, 3, Many}, {"DD020000", 2, 10, 4, 1},    {"DD020400", 3, 10, 5, 1},
                         {"DD020500", 3, 10, 5, Many}, {"DD020401", 3, 10, 5, 1},    {"DD020501", 3, 10, 5, Many}};

enum class Final { None, Success, SecondRun, ScanDone, EraseDone };

struct GoldenCase {
  const char* name;
  ResetMode mode;
  Golden sent;
  Final final;
};

const GoldenCase GoldenCases[] = {
    {"NG0", {ResetGrade::Normal, 0},
     LayoutStart + Golden{{"DD020200", 6, 10, 2, Many}, {"DD020400", 6, 10, 3, 1}, {"DD020201", 6, 10, 2, Many},
                          {"DD020401", 6, 10, 3, 1}} + ChainN,
     Final::Success},
    {"NG1", {ResetGrade::Normal, 1}, LayoutStart + Golden{{"DD030000", 10, 10, 2, 1}} + ChainN, Final::Success},
    {"NG2", {ResetGrade::Normal, 2}, LayoutStart + Golden{{"DD020000", 2, 10, 4, 1}, {"DD010100", 2, 10, 6, 1}},
     Final::SecondRun},
    {"NG3", {ResetGrade::Normal, 3},
     CommonStart + Golden{{"DD020200", 6, 10, 4, Many}, {"DD020201", 6, 10, 4, Many}, {"DD010100", 6, 10, 4, 1}},
     Final::EraseDone},
    {"NG4", {ResetGrade::Normal, 4},
     LayoutStart + Golden{{"DD020000", 2, 2, 0, 1},    {"DD020100", 5, 2, 0, Many}, {"DD020200", 7, 3, 0, Many},
                          {"DD020201", 7, 3, 2, Many}, {"DD020000", 2, 2, 0, 1},    {"DD020400", 3, 3, 0, 1},
                          {"DD020401", 3, 3, 1, 1}} + ChainN,
     Final::Success},
    {"NG5", {ResetGrade::Normal, 5}, CommonStart, Final::None},
    {"DG0", {ResetGrade::Down, 0}, LayoutStart + DownScan + ChainD, Final::Success},
    {"DG1", {ResetGrade::Down, 1}, CommonStart + DownScan, Final::ScanDone},
    {"DG2", {ResetGrade::Down, 2}, LayoutStart + ChainD, Final::Success},
    {"DG3", {ResetGrade::Down, 3}, LayoutStart + Golden{{"DD030000", 10, 10, 2, 1}} + ChainD, Final::Success},
    {"DG4", {ResetGrade::Down, 4}, CommonStart, Final::None},
};

// A trace row as text, for readable differences: "KEY xCOUNT | column text max/pos".
std::string Line(const std::string& key, int count, const std::string& shown) {
  return key + (count == Many ? std::string(" x+") : " x" + std::to_string(count)) + " | " + shown;
}

TEST_F(ResetSequence, EveryTypeSendsItsGoldenListWithItsBar) {
  Fabreset::TfmMain& m = *Fabreset::fmMain;
  auto shown = [&m] {
    const auto& c = m.DeviceColumns[0];
    return std::string(c.StatusEdit->Text) + " " + std::to_string(int(c.ProgressBar->Max)) + "/" +
           std::to_string(int(c.ProgressBar->Position));
  };
  for (const GoldenCase& c : GoldenCases) {
    SCOPED_TRACE(c.name);
    std::string serial = PlugAndOpen(GoldenPart);
    m.ShowSlotState(0, Fabreset::TfmMain::ssReady, "", 100, 0);  // as the poll leaves the column
    const std::string ready = shown();
    // Read on the worker's thread while it waits for the drive: its last display was carried out
    // before it sent the command, and the column changes only at its requests.
    testing_support::CommandLog log(false, shown);
    EXPECT_EQ(Run(c.mode), "PASS") << Status();
    std::vector<std::string> want, got;
    auto bar = [&](int step, int max, int pos) {
      if (step == 0) return ready;
      std::string text = FormatText(strings->Message[104], {FormatText(strings->Message[400 + step], {0})});
      return text + " " + std::to_string(max) + "/" + std::to_string(pos);
    };
    for (const Sent& s : c.sent) want.push_back(Line(s.key, s.count, bar(s.step, s.max, s.pos)));
    // The trace in runs of one key and one display; a Many row takes a run of any length.
    std::vector<testing_support::LoggedCommand> sent = log.take();
    size_t row = 0;
    for (size_t i = 0; i < sent.size();) {
      size_t j = i;
      while (j < sent.size() && CommandKey(sent[j].cdb) == CommandKey(sent[i].cdb) && sent[j].note == sent[i].note) ++j;
      int count = int(j - i);
      if (row < c.sent.size() && c.sent[row].count == Many) count = Many;
      got.push_back(Line(CommandKey(sent[i].cdb), count, sent[i].note));
      ++row;
      i = j;
    }
    EXPECT_EQ(got, want);
    // The final state, after the last command.
    const HDEVICE& d = Devices[0];
    std::string final = ready;
    switch (c.final) {
      case Final::None: break;
      case Final::Success:
        final = FormatText(strings->Message[103], {0, d.DriveLetters, int64_t(d.Capacity / 2048)}) + " 100/100";
        break;
      case Final::SecondRun: final = FormatText(strings->Message[108], {0, d.DriveLetters}) + " 100/100"; break;
      case Final::ScanDone: final = FormatText(strings->Message[109], {0, d.DriveLetters}) + " 100/100"; break;
      case Final::EraseDone: final = FormatText(strings->Message[110], {0, d.DriveLetters}) + " 100/100"; break;
    }
    EXPECT_EQ(shown(), final);
    m.SecondPhase = 0;
    std::string error;
    program.rig.machine().unplug(serial, &error);
    ResetDeviceTable();
  }
}

TEST_F(ResetSequence, ResetPairOnEveryFlashPart) {
  for (const sim::PartProfile& part : sim::partProfiles()) {
    SCOPED_TRACE(part.name);
    std::string serial = PlugAndOpen(part.name.c_str());
    testing_support::CommandLog log(false);
    EXPECT_EQ(Run(NgType2), "PASS") << Status();
    // FlashInitial, then the erase variant after Erase All: the drive takes both parameter blocks.
    auto initialisations = log.matching({0xDD, 0x01, 0x01});
    ASSERT_EQ(initialisations.size(), 2u);
    EXPECT_TRUE(initialisations[0].good && initialisations[1].good);
    EXPECT_EQ(Fabreset::fmMain->SecondPhase % 2, 1);
    Identify(serial);
    EXPECT_EQ(Run(NgType0), "PASS") << Status();
    sim::Drive& d = *program.rig.machine().drive(serial);
    ASSERT_EQ(d.units.size(), 1u);
    EXPECT_EQ(d.units[0].sectorCount, d.userSectors);
    std::string out;
    // The volume check copies the whole unit: done on the parts of up to 2 GiB.
    if (d.userSectors <= 4u * 1024 * 1024) {
      std::string unit = Export(d.units[0].letter);
      EXPECT_TRUE(testing_support::FsckClean(unit, 32, &out)) << out;
      std::filesystem::remove(unit);
    }
    Fabreset::fmMain->SecondPhase = 0;
    std::string error;
    program.rig.machine().unplug(serial, &error);
    ResetDeviceTable();
  }
}

TEST_F(ResetSequence, CdromAndRemovableUnitsSurviveAReplug) {
  MakeImage("the unlock program's CD\n");
  std::string serial = PlugAndOpen("KT2G");
  Fabreset::TfmSetup& s = *Fabreset::fmSetup;
  s.cbDiskNumber->ItemIndex = 1;
  s.cbLun1Type->ItemIndex = 1;
  s.edLun1Size->Value = 8;
  EXPECT_EQ(Run(NgType1), "PASS") << Status();
  auto check = [&] {
    sim::Drive& d = *program.rig.machine().drive(serial);
    ASSERT_EQ(d.units.size(), 2u);
    EXPECT_EQ(d.units[0].type, sim::UnitType::CdRom);
    EXPECT_EQ(d.usb.serialNumber, serial);
    std::string out;
    EXPECT_EQ(RunCommand("isoinfo -f -i " + ShellQuote(Export(d.units[0].letter)), &out), 0);
    EXPECT_NE(out.find("README.TXT"), std::string::npos) << out;
    std::string unit2 = Export(d.units[1].letter);
    EXPECT_TRUE(testing_support::FsckClean(unit2, 32, &out)) << out;
    EXPECT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mdir -i " + ShellQuote(unit2 + "@@16384") + " ::", &out), 0) << out;
  };
  check();
  std::string error;
  ASSERT_TRUE(program.rig.machine().unplug(serial, &error)) << error;
  ASSERT_FALSE(program.rig.machine().plug("KT2G", serial, {-1, 0}, &error).empty()) << error;
  check();
}

TEST_F(ResetSequence, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::function<void(Fabreset::TfmSetup&)> set;
    int code;
    ResetMode mode = NgType1;
  };
  auto file = [this](const std::string& text) {
    return [this, text](Fabreset::TfmSetup& s) {
      program.write("IniFiles/Test.ini", text);
      Fabreset::LoadSetupIni(&s, program.win("IniFiles\\Test.ini"));
    };
  };
  const Case cases[] = {
      {"ImageMissing", [](Fabreset::TfmSetup& s) { s.cbLun1Type->ItemIndex = 1; }, ERR_IMAGE_FILE_MISSING},
      // The first pass of the reset pair only erases; what its second pass will write is checked first.
      {"ImageMissingBeforeTheFirstPass", [](Fabreset::TfmSetup& s) { s.cbLun1Type->ItemIndex = 1; },
       ERR_IMAGE_FILE_MISSING, NgType2},
      {"CdromSecondUnit",
       [](Fabreset::TfmSetup& s) {
         s.cbDiskNumber->ItemIndex = 1;
         s.cbLun2Type->ItemIndex = 1;
       },
       ERR_UNIT_TYPE},
      // LunNamber=3 loads as no selection; with a fixed first unit the sizes alone would pass.
      {"UnitCountBeyondTheBox",
       [](Fabreset::TfmSetup& s) {
         s.cbDiskNumber->ItemIndex = 3;
         s.edLun1Size->Value = 8;
       },
       ERR_UNIT_COUNT},
      {"FirstUnitWithoutAType", [](Fabreset::TfmSetup& s) { s.cbLun1Type->ItemIndex = -1; }, ERR_UNIT_TYPE_UNSET},
      {"ThirdUnitWithoutAType",
       [](Fabreset::TfmSetup& s) {
         s.cbDiskNumber->ItemIndex = 2;
         s.cbLun3Type->ItemIndex = -1;
       },
       ERR_UNIT_TYPE_UNSET},
      {"VendorTextBeyondAscii", [](Fabreset::TfmSetup& s) { s.edLun1VInf->Text = "USB \xA5\x5C"; }, ERR_INQUIRY_TEXT},
      {"RevisionOfUnitTwoBeyondAscii",
       [](Fabreset::TfmSetup& s) {
         s.cbDiskNumber->ItemIndex = 1;
         s.edLun2Ver->Text = "2.0\t";
       },
       ERR_INQUIRY_TEXT + 8 + 1},
      // A unit that does not exist is not laid out: its texts do not count.
      {"TextsOfAnAbsentUnitDoNotCount",
       [](Fabreset::TfmSetup& s) {
         s.edLun2PInf->Text = "\x01";
         s.cbLun1Type->ItemIndex = 1;
       },
       ERR_IMAGE_FILE_MISSING},
      {"FileWithoutDiskSetting", file("[Device Setting]\r\nVendorID=7055\r\n"), ERR_NO_DISK_SETTING},
      {"FileWithoutDiskSettingInTheEraseOnlyMode", file(""), ERR_NO_DISK_SETTING, {ResetGrade::Normal, ResetTypeEraseAll}},
      // Last: the mode box loses its items.
      {"ModeBoxWithoutItems", [](Fabreset::TfmSetup& s) { s.cbNGMPType->Items->Clear(); }, ERR_RESET_MODE},
  };
  PlugAndOpen("KT2G");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(program.host("IniFiles/Test.ini"));
    Fabreset::LoadSetupIni(Fabreset::fmSetup, program.win("IniFiles\\Test.ini"));
    c.set(*Fabreset::fmSetup);
    testing_support::CommandLog log(false);
    EXPECT_EQ(Run(c.mode), Failed(c.code));
    EXPECT_EQ(log.count(), 0u);
  }
}

// A 2 MB first unit: an image of its size is written, one a byte larger is refused before the disk
// is touched.
TEST_F(ResetSequence, ImageIsWrittenWhenItFitsTheFirstUnitAndRefusedBeforeTheDiskIsTouchedWhenNot) {
  constexpr uint64_t UnitBytes = 2 * 1024 * 1024;
  const struct {
    const char* name;
    uint64_t imageBytes;  // the ISO image padded with zeros to this size
    int code;
  } cases[] = {{"ExactlyTheUnit", UnitBytes, 0},
               {"OneByteMore", UnitBytes + 1, ERR_IMAGE_TOO_BIG},
               {"HalfAsLargeAgain", UnitBytes * 3 / 2, ERR_IMAGE_TOO_BIG}};
  MakeImage("x");
  const std::string image = program.host("ImageFiles/Image.iso");
  ASSERT_LT(std::filesystem::file_size(image), UnitBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::resize_file(image, c.imageBytes);
    std::string serial = PlugAndOpen("KT2G");
    Fabreset::TfmSetup& s = *Fabreset::fmSetup;
    s.cbDiskNumber->ItemIndex = 1;
    s.cbLun1Type->ItemIndex = 1;
    s.edLun1Size->Value = 2;
    testing_support::CommandLog log(false);
    EXPECT_EQ(Run(NgType1), c.code == 0 ? std::string("PASS") : Failed(c.code)) << Status();
    if (c.code != 0) {
      EXPECT_TRUE(log.matching({0xDD, 0x03, 0x04}).empty());
      EXPECT_TRUE(log.matching({0x2A}).empty());
    } else {
      const sim::Drive& d = *program.rig.machine().drive(serial);
      ASSERT_EQ(d.units.size(), 2u);
      EXPECT_EQ(uint64_t(d.units[0].sectorCount) * 512, UnitBytes);
      std::string out;
      EXPECT_EQ(RunCommand("isoinfo -f -i " + ShellQuote(Export(d.units[0].letter)), &out), 0);
      EXPECT_NE(out.find("README.TXT"), std::string::npos) << out;
    }
    std::string error;
    program.rig.machine().unplug(serial, &error);
    ResetDeviceTable();
  }
}

TEST_F(ResetSequence, StoredDefectTableOfAnotherDriveIsNotSent) {
  std::string serial = PlugAndOpen("KT2G");
  Fabreset::fmSetup->cbBuildDFTable->Checked = false;
  std::string table = DbtFilePath(ExeDir + "Rams\\KT2G", Devices[0].DriveLetters, 0);
  program.write("Rams/KT2G/DFT/" + Devices[0].DriveLetters + "DBT0.bin", std::string(256, '\xFF'));
  TableOwner other;
  std::memcpy(other.FlashId, Devices[0].FlashInfo.IdBytes, sizeof other.FlashId);
  other.UsbSerial = serial + "X";
  ASSERT_TRUE(SaveTableOwner(table, other));
  testing_support::CommandLog log(false);
  EXPECT_EQ(Run(NgType0), Failed(ERR_DEFECT_TABLE_FOREIGN));
  EXPECT_TRUE(log.matching({0xDD, 0x02, 0x04}).empty());
  // The owner is the drive the worker holds, whatever serial the window shows (a run that passes
  // restarts the drive, so it comes last).
  struct Case {
    const char* name;
    std::string owner, shown;
    bool sent;
  };
  const Case cases[] = {
      {"ForeignTableThatTheWindowNames", serial + "X", serial + "X", false},
      {"OwnTableWhileTheWindowShowsAnother", serial, serial + "X", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableOwner owner = other;
    owner.UsbSerial = c.owner;
    ASSERT_TRUE(SaveTableOwner(table, owner));
    Identify(serial);
    Fabreset::fmMain->Label13->Caption = c.shown;
    EXPECT_EQ(Run(NgType0), c.sent ? std::string("PASS") : Failed(ERR_DEFECT_TABLE_FOREIGN)) << Status();
  }
}

TEST_F(ResetSequence, DownGradeWaitsForTheDriveOnItsHandle) {
  std::string serial = PlugAndOpen("KT2G");
  testing_support::CommandLog log(false);
  EXPECT_EQ(Run({ResetGrade::Down, ResetTypeScanThenMp}), "PASS") << Status();
  auto ready = log.matching({0x00});
  ASSERT_GE(ready.size(), 2u);
  EXPECT_FALSE(ready.front().good);
  EXPECT_TRUE(ready.back().good);
  EXPECT_EQ(program.rig.machine().drive(serial)->controller.restarts, 1u);
}

}  // namespace
}  // namespace resettool_test
