// A drive as a newcomer gets it: the shipped configuration laid out by the reset tool's real
// sequence (both passes of RESET), its units checked with isoinfo, cmp and fsck.fat, then Sentrel
// started from the drive's CD-ROM unit with its real windows through every flow, in English and
// with a Chinese (Taiwan) system language.
#include <gtest/gtest.h>

#include <QComboBox>
#include <cstdlib>
#include <filesystem>

#include "classlib/CodePage.h"
#include "platform/Rig.h"
#include "tests/resettool/RunFixture.h"
#include "tests/support/FatImages.h"
#include "tests/unlock/SkinPictures.h"
#include "unlock/Unit1.h"
#include "unlock/Unit2.h"
#include "unlock/uMain.h"

namespace {

using testing_support::FsckClean;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::VolumeStart;

constexpr ResetMode FirstPass{ResetGrade::Normal, ResetTypeScanThenMp};
constexpr ResetMode SecondPass{ResetGrade::Normal, ResetTypeNewFlash};

struct Language {
  const char* name;
  const char* langId;
  UINT codePage;
  const char* cdItem;  // the controller's item for its own unit, as the widget shows it
  friend void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }
};

class ShippedDrive : public resettool_test::RunFixture, public testing::WithParamInterface<Language> {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    program.rig.setLanguage(GetParam().langId);
    UseSystemCodePage();
    std::filesystem::create_directories(program.host("IniFiles"));
    std::filesystem::create_directories(program.host("ImageFiles"));
    program.copyFromBuild("IniFiles/Default.ini");
    program.copyFromBuild("ImageFiles/Image.iso");
    ConfigName = "Default";
    Fabreset::LoadSetupIni(Fabreset::fmSetup, program.win("IniFiles\\Default.ini"));
    // The test program is no Sentrel.exe, so it names the CD unit's letter rather than "cd".
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
    platform::ClearShellRequests();
  }
  void TearDown() override {
    quitSentrel();
    ::unsetenv("LOCKWARDEN_MODULE_UNIT");
    SetActiveCodePage(1252);
    RunFixture::TearDown();
  }

  // RESET: the first pass, then the second once the restarted drive is found again.
  void reset(const std::string& serial) {
    ASSERT_EQ(Run(FirstPass), "PASS") << Status();
    Identify(serial);
    ASSERT_EQ(Run(SecondPass), "PASS") << Status();
  }
  // A unit exported by simctl, another process on the same rig.
  std::string exportUnit(char letter) {
    return program.rig.exportUnit(letter, program.host(std::string("unit-") + letter + ".img"));
  }
  void expectCleanVolume(char letter) {
    std::string unit = exportUnit(letter), out;
    EXPECT_TRUE(FsckClean(unit, VolumeStart(unit), &out)) << letter << ": " << out;
    std::filesystem::remove(unit);
  }

  // Sentrel started anew, its windows in the order its start-up makes them.
  void startSentrel() {
    quitSentrel();
    Sentrel::Form1 = new Sentrel::TForm1(nullptr);
    Sentrel::fmMain = new Sentrel::TfmMain(nullptr, Sentrel::Form1->SkinView());
    Sentrel::fmMain->DoCreate();
    Sentrel::Form2 = new Sentrel::TForm2(nullptr);
  }
  void quitSentrel() {
    delete Sentrel::Form2;
    delete Sentrel::fmMain;
    delete Sentrel::Form1;
    Sentrel::Form2 = nullptr, Sentrel::fmMain = nullptr, Sentrel::Form1 = nullptr;
  }
  std::string status() const { return Sentrel::Form1->Label1->Caption.get(); }
  std::string shows(TImage* image) const { return Sentrel::Shown(Sentrel::Form1, image); }
  // What the user does in the window: type into a field and press a picture button.
  void unlock(const char* password) {
    Sentrel::Form1->Edit1->Text = password;
    Sentrel::Form1->Image3Click(Sentrel::Form1->Image3);
  }
  void setPassword(const char* password, const char* old = nullptr) {
    if (old) Sentrel::Form1->Edit2->Text = old;
    Sentrel::Form1->Edit3->Text = password;
    Sentrel::Form1->Image4Click(Sentrel::Form1->Image4);
    ASSERT_TRUE(Sentrel::Form2->Visible) << status();
    Sentrel::Form2->Edit1->Text = password;
    Sentrel::Form2->Image_confirmClick(Sentrel::Form2->Image_confirm);
  }
  // The controller's scan, as its 20 ms timer runs it.
  void scan() {
    for (int tick = 0; tick < 10 && Sentrel::fmMain->Timer3->Enabled; ++tick) Sentrel::fmMain->Timer3Timer(nullptr);
    ASSERT_EQ(std::string(Sentrel::fmMain->FoundDrives, Sentrel::fmMain->FoundCount), "EF");
  }
  void replug(const std::string& serial) {
    std::string error;
    ASSERT_TRUE(program.rig.machine().unplug(serial, &error)) << error;
    ASSERT_FALSE(program.rig.machine().plug("KT2G", serial, {-1, 0}, &error).empty()) << error;
  }
  bool areaLocked(const std::string& serial) { return program.rig.machine().drive(serial)->controller.protection.locked; }
};

TEST_P(ShippedDrive, ResetLaysOutTheCdAndTwoRemovableUnitsAndSentrelRunsFromTheCd) {
  const std::string serial = PlugAndOpen("KT2G");
  reset(serial);

  // The drive as sold: the CD-ROM unit with the CD image, a public unit, the protected unit last.
  {
    sim::Drive& d = *program.rig.machine().drive(serial);
    ASSERT_EQ(d.units.size(), 3u);
    const sim::UnitType types[] = {sim::UnitType::CdRom, sim::UnitType::Removable, sim::UnitType::Removable};
    for (size_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(d.units[n].type, types[n]);
      EXPECT_EQ(d.units[n].letter, char('D' + n));
      EXPECT_EQ(d.units[n].vendor, "USB NAND");
      EXPECT_EQ(d.units[n].product, "FLASH DISK      ");
    }
    EXPECT_EQ(d.units[2].firstSector + d.units[2].sectorCount, d.userSectors) << "the protected unit takes the rest";
    EXPECT_EQ(sim::protectedUnit(d), 2);
  }
  std::string cd = exportUnit('D'), out;
  const std::string image = program.host("ImageFiles/Image.iso");
  EXPECT_EQ(RunCommand("cmp -n " + std::to_string(std::filesystem::file_size(image)) + " " + ShellQuote(image) + " " +
                           ShellQuote(cd), &out), 0) << out;
  ASSERT_EQ(RunCommand("isoinfo -J -f -i " + ShellQuote(cd), &out), 0) << out;
  for (const char* file : {"/Sentrel.exe", "/setup.ini", "/Quick Guide.rtf", "/Skin/Main_Image.jpg"})
    EXPECT_NE(out.find(file), std::string::npos) << file << " in\n" << out;
  std::filesystem::remove(cd);
  expectCleanVolume('E');
  expectCleanVolume('F');

  // First start: no password yet; the first cleaning protects both removable units and asks for a re-plug.
  startSentrel();
  EXPECT_EQ(std::string(static_cast<QComboBox*>(Sentrel::fmMain->ComboBox2->Widget())->currentText().toUtf8().constData()),
            GetParam().cdItem);
  EXPECT_EQ(status(), "Please Setup New Password.");
  EXPECT_EQ(shows(Sentrel::Form1->Image9), "Image9_EN");
  ASSERT_GT(Sentrel::Form1->RichEdit1->Lines->Count, 0);  // the guide, from the CD
  EXPECT_EQ(Sentrel::Form1->RichEdit1->Lines->Strings[0].get(), "Sentrel Quick Guide");
  scan();
  Sentrel::fmMain->Timer4Timer(nullptr);
  EXPECT_EQ(status(), "USB status change, Re-Plug to secure.");
  expectCleanVolume('E');  // the protective directories are well-formed FAT entries
  expectCleanVolume('F');
  replug(serial);

  // Set a password: it takes the confirm window, and the area is locked at once.
  startSentrel();
  EXPECT_EQ(status(), "Please Setup New Password.");
  setPassword("secret");
  EXPECT_EQ(status(), "Change Password OK.");
  EXPECT_TRUE(areaLocked(serial));

  // Locked: a wrong password, then the right one; the units open in Explorer and the program ends.
  startSentrel();
  EXPECT_EQ(status(), "You have 2 times to Retry.");
  EXPECT_EQ(shows(Sentrel::Form1->Image1), "Image1_DIS");
  unlock("guess");
  EXPECT_EQ(status(), "Password Error, You have 1 time to Retry.");
  unlock("secret");
  EXPECT_EQ(status(), "Password Correct. Unlock OK.");
  EXPECT_FALSE(areaLocked(serial));
  scan();
  Sentrel::fmMain->Timer5Timer(nullptr);
  EXPECT_EQ(platform::ShellRequests(), (std::vector<std::string>{"Open explorer E:\\", "Open explorer F:\\"}));
  expectCleanVolume('F');

  // Open: Lock locks and ends the program.
  startSentrel();
  EXPECT_EQ(shows(Sentrel::Form1->Image3), "Image3_DIS");
  Sentrel::Form1->Image1Click(Sentrel::Form1->Image1);
  EXPECT_EQ(status(), "Lock OK.");
  EXPECT_TRUE(areaLocked(serial));
  EXPECT_FALSE(Sentrel::Form1->Visible);

  // Change the password in the change layout.
  startSentrel();
  Sentrel::Form1->Image6Click(Sentrel::Form1->Image6);
  EXPECT_EQ(shows(Sentrel::Form1->Image8), "Image8_EN");
  setPassword("better", "secret");
  EXPECT_EQ(status(), "Change Password OK.");

  // Two wrong passwords: the stop state, kept by the drive across a restart, cleared by a re-plug.
  startSentrel();
  unlock("secret");
  unlock("secret!");
  EXPECT_EQ(status(), "Password Error, Re-Plug USB Drive.");
  startSentrel();
  EXPECT_EQ(status(), "Password Error, Re-Plug USB Drive.");
  for (TImage* image : {Sentrel::Form1->Image7, Sentrel::Form1->Image8, Sentrel::Form1->Image9})
    EXPECT_EQ(shows(image), image->Name.get() + "_DIS") << "a start in the stop state shows no usable field";
  EXPECT_EQ(shows(Sentrel::Form1->Image6), "Image6_O_UP");
  EXPECT_TRUE(Sentrel::Form1->Main_Image_disable->Visible);
  unlock("better");
  EXPECT_TRUE(areaLocked(serial));
  replug(serial);
  startSentrel();
  EXPECT_EQ(status(), "You have 2 times to Retry.");
  unlock("better");
  EXPECT_EQ(status(), "Password Correct. Unlock OK.");
  EXPECT_FALSE(areaLocked(serial));
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedDrive,
                         testing::Values(Language{"english", "0x409", 1252, "D:  [\xC2\xA5\xC3\xBA\xC2\xBA\xC3\x90\xC2\xBE\xC3\xB7]"},
                                         Language{"chinese_taiwan", "0x404", 950, "D:  [\xE5\x85\x89\xE7\xA2\x9F\xE6\xA9\x9F]"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
