// The reset sequence on rig drives: the RESET pair on every flash part, the units the drive comes
// back with (checked with isoinfo, fsck.fat and mtools from another process's export), what is
// refused before anything is sent, and the owner records of the stored defect tables.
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
  };
  const Case cases[] = {
      {"ImageMissing", [](Fabreset::TfmSetup& s) { s.cbLun1Type->ItemIndex = 1; }, ERR_IMAGE_FILE_MISSING},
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
  };
  PlugAndOpen("KT2G");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fabreset::LoadSetupIni(Fabreset::fmSetup, program.win("IniFiles\\Test.ini"));
    c.set(*Fabreset::fmSetup);
    testing_support::CommandLog log(false);
    EXPECT_EQ(Run(NgType1), Failed(c.code));
    EXPECT_EQ(log.count(), 0u);
  }
}

TEST_F(ResetSequence, ImageTooBigForTheFirstUnitIsRefusedBeforeTheDiskIsTouched) {
  program.write("cd/BIG.BIN", std::string(3 * 1024 * 1024, 'x'));
  MakeImage("x");
  PlugAndOpen("KT2G");
  Fabreset::TfmSetup& s = *Fabreset::fmSetup;
  s.cbDiskNumber->ItemIndex = 1;
  s.cbLun1Type->ItemIndex = 1;
  s.edLun1Size->Value = 2;
  testing_support::CommandLog log(false);
  EXPECT_EQ(Run(NgType1), Failed(ERR_IMAGE_TOO_BIG));
  EXPECT_TRUE(log.matching({0xDD, 0x03, 0x04}).empty());
  EXPECT_TRUE(log.matching({0x2A}).empty());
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
