// The unlock controller on a rig drive laid out as the reset tool leaves it, started from its CD-ROM
// unit with the CD image the build makes: start layouts, the unlock, lock and change flows, the
// drive's lock-out, the stop state, the scan and the post-unlock countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "platform/Rig.h"
#include "tests/support/CommandLog.h"
#include "tests/support/FatImages.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "unlock/uMain.h"

using namespace testing_support;
using namespace Sentrel;

namespace {

const std::string CdImage = std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso";

// Form1 as the controller sees it: every change recorded; the layout switch toggles the
// controller's check box as the skinned window does.
class FakeSkin : public TSkinView {
 public:
  void ShowStatus(const AnsiString& text, TColor color, bool blink) override {
    status = text;
    statusColor = color;
    blinking = blink;
    statuses.push_back(text);
  }
  void SetStatusColor(TColor color) override { statusColor = color; }
  bool StatusVisible() const override { return statusVisible; }
  void SetStatusVisible(bool v) override { statusVisible = v; }
  void RepaintStatus() override { repaints.push_back(status + (statusVisible ? "" : " (hidden)")); }
  void SetControlEnabled(const char* c, bool e) override { enabled[c] = e; }
  void SetControlVisible(const char* c, bool v) override { visible[c] = v; }
  void SetControlHint(const char* c, const AnsiString& hint, bool show) override { hints[c] = show ? hint : ""; }
  void TakePicture(const char* image, const char* picture) override { pictures[image] = picture; }
  void DisableImage(const char* image) override { enabled[image] = false; }
  void BringToFront(const char*) override {}
  void ShowWindow() override { ++shown; }
  void SwitchPasswordMode() override {
    if (controller && controller->cbChangePassword->Enabled) controller->cbChangePassword->Checked = !controller->cbChangePassword->Checked;
  }
  bool ShiftUnlock() const override { return shift; }
  void CloseWindow() override { closed = true; }

  TfmMain* controller = nullptr;
  AnsiString status;
  TColor statusColor = 0;
  bool blinking = false, statusVisible = true, shift = false, closed = false;
  int shown = 0;
  std::vector<AnsiString> statuses, repaints;
  std::map<std::string, bool> enabled, visible;
  std::map<std::string, std::string> pictures, hints;
};

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    serial = rig.plug();
    layOut(serial, 'D');
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
    platform::ClearShellRequests();
  }
  void TearDown() override {
    program.reset();
    ::unsetenv("LOCKWARDEN_MODULE_UNIT");
  }
  void layOut(const std::string& s, char first) {
    SetUnits(rig.machine(), s, CdAndDisk(CdUnitSectors, 8192), first);
    ASSERT_TRUE(WriteImage(rig.machine(), s, 0, CdImage)) << CdImage;
  }
  // Starts the program anew: a new controller with a new skin, as after closing and starting it.
  TfmMain& start() {
    program.reset();
    skin = std::make_unique<FakeSkin>();
    program = std::make_unique<TfmMain>(nullptr, skin.get());
    skin->controller = program.get();
    program->DoCreate();
    return *program;
  }
  void replug() {
    std::string error;
    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
    ASSERT_EQ(rig.plug("KT8G", serial), serial);
  }
  void fault(const std::string& spec) {
    std::string error;
    ASSERT_TRUE(rig.machine().addFault(serial, spec, &error)) << error;
  }
  const sim::PasswordState& drive() { return rig.machine().drive(serial)->controller.protection; }
  bool protectedUnitLocked() { return drive().locked; }
  void setPassword(const char* pw) {
    TfmMain& c = start();
    c.edNew->Text = pw;
    c.btChangePassword->Click();
    ASSERT_EQ(skin->status, "Change Password OK.");
  }
  // A removable unit that cannot be protected: its FAT12 root has no free entry for the folder.
  void layOutUnprotectableUnit() {
    TempFolder files;
    std::string image = files.path() + "/full-root.img";
    ASSERT_TRUE(MakeFullRootFat12(image, 8192));
    ASSERT_TRUE(WriteImage(rig.machine(), serial, CdUnitSectors, image));
  }
  void unlockWith(const char* pw) {
    program->edCOP->Text = pw;
    program->btUnLock->Click();
  }

  TempRig rig;
  std::string serial;
  std::unique_ptr<FakeSkin> skin;
  std::unique_ptr<TfmMain> program;
};

TEST_F(Controller, ReadsItsSetupFromItsOwnUnit) {
  TfmMain& c = start();
  EXPECT_EQ(c.OwnDrive, 'D');
  EXPECT_EQ(c.Edit1->Text.get(), "D:\\setup.ini");
  EXPECT_EQ(c.VenderMatch, "USB NAND");
  EXPECT_EQ(c.ProductMatch, "FLASH DISK");
  EXPECT_EQ(c.ComboBox2->Text.get(), "D:  [\xA5\xFA\xBA\xD0\xBE\xF7]");
}

TEST_F(Controller, FirstStartAsksForANewPassword) {
  TfmMain& c = start();
  EXPECT_FALSE(c.HasPassword);
  EXPECT_EQ(skin->status, "Please Setup New Password.");
  EXPECT_EQ(skin->statusColor, clRed);
  EXPECT_EQ(skin->hints["Edit3"], "Please Setup New Password.");
  EXPECT_TRUE(c.btChangePassword->Enabled);
  EXPECT_TRUE(c.edNew->Enabled);
  EXPECT_FALSE(c.btUnLock->Enabled);
  EXPECT_FALSE(c.btLock->Enabled);
  EXPECT_FALSE(c.cbChangePassword->Enabled);
  EXPECT_TRUE(c.Timer4->Enabled);
  EXPECT_EQ(skin->pictures["Image9"], "Image9_EN");
  EXPECT_FALSE(skin->visible["Edit1"]);
  EXPECT_TRUE(skin->visible["Edit3"]);
}

TEST_F(Controller, SetLockUnlockAndTheCountdown) {
  setPassword("secret");
  EXPECT_TRUE(protectedUnitLocked());
  EXPECT_TRUE(program->btUnLock->Enabled);
  EXPECT_FALSE(program->btLock->Enabled);
  EXPECT_TRUE(program->cbChangePassword->Enabled);
  EXPECT_TRUE(program->edNew->Text.get().empty());  // wiped after use

  TfmMain& c = start();  // the next start finds the area locked
  EXPECT_TRUE(c.HasPassword);
  EXPECT_EQ(skin->status, "You have 2 times to Retry.");
  EXPECT_TRUE(c.btUnLock->Enabled);
  EXPECT_FALSE(c.btLock->Enabled);  // kept through FormCreate's layout switch
  EXPECT_EQ(skin->pictures["Image1"], "Image1_DIS");

  unlockWith("secret");
  EXPECT_EQ(skin->status, "Password Correct. Unlock OK.");
  EXPECT_EQ(skin->statusColor, clGreen);
  EXPECT_FALSE(skin->blinking);
  EXPECT_FALSE(protectedUnitLocked());
  EXPECT_TRUE(c.Timer5->Enabled);
  EXPECT_TRUE(c.edCOP->Text.get().empty());

  c.Timer5Timer(nullptr);  // waits for the scan
  EXPECT_TRUE(c.Timer5->Enabled);
  c.Timer3Timer(nullptr);
  EXPECT_FALSE(c.Timer3->Enabled);
  EXPECT_TRUE(c.CommandsDone);
  ASSERT_EQ(c.FoundCount, 1);
  EXPECT_EQ(c.FoundDrives[0], 'E');
  c.Timer5Timer(nullptr);
  EXPECT_FALSE(c.Timer5->Enabled);
  EXPECT_EQ(platform::ShellRequests(), (std::vector<std::string>{"Open explorer E:\\"}));
  ASSERT_TRUE(c.CountdownTimer->Enabled);
  skin->repaints.clear();
  for (int i = 0; i < 7; ++i) c.CountdownTimerTimer(nullptr);
  EXPECT_EQ(skin->repaints, (std::vector<AnsiString>{
                                "Password Correct. Unlock OK. [3] (hidden)", "Password Correct. Unlock OK. [3]",
                                "Password Correct. Unlock OK. [2] (hidden)", "Password Correct. Unlock OK. [2]",
                                "Password Correct. Unlock OK. [1] (hidden)", "Password Correct. Unlock OK. [1]",
                                "Password Correct. Unlock OK. [0] (hidden)"}));
  EXPECT_FALSE(skin->closed);
  c.CountdownTimerTimer(nullptr);
  EXPECT_TRUE(skin->closed);
  EXPECT_FALSE(c.CountdownTimer->Enabled);
}

TEST_F(Controller, AnOpenAreaStartsWithLockAndLocksToTheEnd) {
  setPassword("pw");
  start();
  unlockWith("pw");
  TfmMain& c = start();
  EXPECT_TRUE(c.btLock->Enabled);
  EXPECT_FALSE(c.btUnLock->Enabled);  // kept through FormCreate's layout switch
  EXPECT_FALSE(c.edCOP->Enabled);
  EXPECT_EQ(skin->pictures["Image3"], "Image3_DIS");
  EXPECT_EQ(skin->status, "You have 2 times to Retry.");
  c.btLock->Click();
  EXPECT_EQ(skin->status, "Lock OK.");
  EXPECT_TRUE(protectedUnitLocked());
  EXPECT_TRUE(skin->closed);
}

// A unit whose protective folder cannot be made (its FAT12 root has no free entry) is said to be
// unprotected, once, without the stop state's re-plug request: a re-plug would change nothing.
TEST_F(Controller, AUnitThatCannotBeProtectedIsSaidPlainlyWithoutAReplug) {
  layOutUnprotectableUnit();

  TfmMain& first = start();  // no password yet: the cleaning runs through Timer4
  first.Timer3Timer(nullptr);
  first.Timer4Timer(nullptr);
  EXPECT_EQ(first.GuardStatus, StopUnprotected);
  EXPECT_EQ(skin->status, "USB could not be protected.");
  EXPECT_TRUE(first.btChangePassword->Enabled);  // no stop state: the password can still be set
  EXPECT_FALSE(skin->visible["Main_Image_disable"]);
  first.edNew->Text = "pw";
  first.btChangePassword->Click();
  ASSERT_EQ(skin->status, "Change Password OK.");

  TfmMain& c = start();
  unlockWith("pw");
  c.Timer3Timer(nullptr);
  c.Timer5Timer(nullptr);
  EXPECT_EQ(skin->status, "USB could not be protected.");
  EXPECT_EQ(std::count(skin->statuses.begin(), skin->statuses.end(), AnsiString("USB could not be protected.")), 1);
  for (const AnsiString& shown : skin->statuses) EXPECT_EQ(shown.find("Re-Plug"), std::string::npos) << shown;
  EXPECT_TRUE(platform::ShellRequests().empty());  // no Explorer on an unprotected unit
  EXPECT_FALSE(c.CountdownTimer->Enabled);
  EXPECT_FALSE(protectedUnitLocked());  // the user's to lock
  ASSERT_TRUE(c.btLock->Enabled);
  c.btLock->Click();
  EXPECT_TRUE(protectedUnitLocked());
  EXPECT_EQ(skin->status, "Lock OK.");
  EXPECT_TRUE(skin->closed);
}

// An unlock after which the program stays open leaves the layout of an open area: Lock usable (and
// shown so), Unlock and the password field greyed, whatever kept the program open.
TEST_F(Controller, AnUnlockThatStaysOpenLeavesLockUsable) {
  struct Case {
    const char* name;
    std::function<void()> lay;
    int ticks;  // Timer3 ticks until the scan is done or gives up
  } cases[] = {
      {"unit that cannot be protected", [this] { layOutUnprotectableUnit(); }, 1},
      {"no unit of the drive's make found",
       [this] {
         std::vector<sim::Unit> units = CdAndDisk(CdUnitSectors, 8192);
         units[1].vendor = "Other   ";
         SetUnits(rig.machine(), serial, units);
       },
       60},
  };
  setPassword("pw");
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.lay();
    TfmMain& c = start();
    ASSERT_FALSE(c.btLock->Enabled);
    unlockWith("pw");
    for (int i = 0; i < k.ticks; ++i) c.Timer3Timer(nullptr);
    c.Timer5Timer(nullptr);
    ASSERT_FALSE(skin->closed);
    ASSERT_FALSE(protectedUnitLocked());
    EXPECT_TRUE(c.btLock->Enabled);
    EXPECT_FALSE(c.btUnLock->Enabled);
    EXPECT_FALSE(c.edCOP->Enabled);
    EXPECT_EQ(skin->pictures["Image1"], "Image1_UP");
    EXPECT_EQ(skin->pictures["Image3"], "Image3_DIS");
    c.btLock->Click();
    EXPECT_TRUE(protectedUnitLocked());
    EXPECT_TRUE(skin->closed);
    replug();
  }
}

// After an unlock, a cleaning that had to change a unit locks the area again and stays in the stop
// state (the Lock inside it ends nothing); Shift held at the unlock keeps the area open.
struct ChangedUnitCase {
  const char* name;
  bool shift;
  bool locked;
};

TEST_F(Controller, ACleaningThatChangedAUnitLocksTheAreaAgain) {
  const ChangedUnitCase cases[] = {{"WithoutShift", false, true}, {"ShiftHeld", true, false}};
  TempFolder files;
  std::string image = files.path() + "/fresh.img";
  ASSERT_TRUE(MakeImage(image, 8192));
  ASSERT_TRUE(MakeFat(image, 0, "-F 12"));
  setPassword("pw");
  for (const ChangedUnitCase& k : cases) {
    ASSERT_TRUE(WriteImage(rig.machine(), serial, CdUnitSectors, image));  // no autorun.inf folder yet
    platform::ClearShellRequests();
    TfmMain& c = start();
    unlockWith("pw");
    ASSERT_FALSE(protectedUnitLocked()) << k.name;
    skin->shift = k.shift;
    c.Timer3Timer(nullptr);
    c.Timer5Timer(nullptr);
    EXPECT_EQ(c.GuardStatus, StopVaccinated) << k.name;
    EXPECT_EQ(skin->status, "USB status change, Re-Plug to secure.") << k.name;
    EXPECT_EQ(protectedUnitLocked(), k.locked) << k.name;
    EXPECT_FALSE(skin->closed) << k.name;
    EXPECT_TRUE(platform::ShellRequests().empty()) << k.name;
    EXPECT_FALSE(c.CountdownTimer->Enabled) << k.name;
    if (!protectedUnitLocked()) {
      c.btLockClick(nullptr);
      EXPECT_TRUE(protectedUnitLocked()) << k.name;
      EXPECT_FALSE(skin->closed) << k.name << ": Lock in the stop state closes nothing";
      EXPECT_EQ(skin->status, "USB status change, Re-Plug to secure.") << k.name;
    }
  }
}

// Leaving the change layout gives back the button the area's state calls for.
TEST_F(Controller, LeavingTheChangeLayoutEnablesTheButtonOfTheAreasState) {
  setPassword("pw");
  for (bool open : {false, true}) {
    TfmMain& c = start();
    if (open) unlockWith("pw");
    ASSERT_EQ(c.AreaOpen, open);
    c.cbChangePassword->Checked = true;
    EXPECT_FALSE(c.btLock->Enabled) << open;
    EXPECT_FALSE(c.btUnLock->Enabled) << open;
    c.cbChangePassword->Checked = false;
    EXPECT_EQ(c.btLock->Enabled, open) << open;
    EXPECT_EQ(c.btUnLock->Enabled, !open) << open;
    EXPECT_EQ(c.edCOP->Enabled, !open) << open;
  }
}

// The password block and the edits are wiped before each handler returns, whatever the drive
// answered.
TEST_F(Controller, ThePasswordBlockIsWipedAfterEveryUse) {
  setPassword("first");
  struct Case {
    const char* name;
    std::function<void(TfmMain&)> use;
    const char* status;
  } cases[] = {
      {"wrong unlock", [this](TfmMain&) { unlockWith("guess"); }, "Password Error, You have 1 time to Retry."},
      {"change", [](TfmMain& c) {
         c.cbChangePassword->Checked = true;
         c.edOld->Text = "first";
         c.edNew->Text = "second";
         c.btChangePassword->Click();
       }, "Change Password OK."},
      {"unlock", [this](TfmMain&) { unlockWith("second"); }, "Password Correct. Unlock OK."},
      {"wrong old password", [](TfmMain& c) {
         c.cbChangePassword->Checked = true;
         c.edOld->Text = "guess";
         c.edNew->Text = "third";
         c.btChangePassword->Click();
       }, "Old Password Error, You have 1 time to Retry."},
      {"lock refused before a change", [this](TfmMain& c) {
         c.cbChangePassword->Checked = true;
         c.edOld->Text = "second";
         c.edNew->Text = "third";
         fault("check=052400@F10601#1");
         c.btChangePassword->Click();
       }, "Lock fail."},
      {"no answer to an unlock", [this](TfmMain&) {
         fault("fail@F10600#1");
         unlockWith("second");
       }, "No Device. Check USB Drive."},
  };
  for (auto& k : cases) {
    TfmMain& c = start();
    k.use(c);
    EXPECT_EQ(skin->status, k.status) << k.name;
    for (uint8_t b : c.Block.Bytes) ASSERT_EQ(b, 0) << k.name;
    for (TEdit* e : {c.edCOP, c.edOld, c.edNew}) EXPECT_EQ(e->Text.get(), "") << k.name;
  }
}

// The scan takes C: to Y:, at most the 20 letters FoundDrives holds, in order.
TEST_F(Controller, TheScanStaysInsideItsLettersAndItsTable) {
  struct Case {
    const char* name;
    char cd;
    int removable;
    std::string found;
  } cases[] = {
      {"21 matching units", 'D', 22, "EFGHIJKLMNOPQRSTUVWX"},
      {"Z is not scanned", 'W', 3, "XY"},
  };
  for (auto& k : cases) {
    std::vector<sim::Unit> units = {CdAndDisk(CdUnitSectors, 64)[0]};
    for (int i = 0; i < k.removable; ++i) {
      sim::Unit u = CdAndDisk(CdUnitSectors, 64)[1];
      u.firstSector = CdUnitSectors + uint32_t(i) * 64;
      units.push_back(u);
    }
    SetUnits(rig.machine(), serial, units, k.cd);
    ASSERT_TRUE(WriteImage(rig.machine(), serial, 0, CdImage));
    ::setenv("LOCKWARDEN_MODULE_UNIT", std::string(1, k.cd).c_str(), 1);
    TfmMain& c = start();
    EXPECT_TRUE(c.ScanDrives()) << k.name;
    EXPECT_EQ(c.FoundCount, int(k.found.size())) << k.name;
    EXPECT_EQ(std::string(c.FoundDrives, size_t(std::min(c.FoundCount, MaxFoundDrives))), k.found) << k.name;
  }
}

TEST_F(Controller, TheLockOutIsTheDrivesAndSurvivesARestart) {
  setPassword("secret");
  start();
  unlockWith("guess");
  EXPECT_EQ(skin->status, "Password Error, You have 1 time to Retry.");
  EXPECT_EQ(program->FailCount, 1);

  start();  // a restart resets nothing
  EXPECT_EQ(skin->status, "You have 1 time to Retry.");
  unlockWith("guess again");
  EXPECT_EQ(skin->status, "Password Error, Re-Plug USB Drive.");
  EXPECT_FALSE(program->btUnLock->Enabled);
  EXPECT_FALSE(program->cbChangePassword->Enabled);
  EXPECT_TRUE(skin->visible["Main_Image_disable"]);
  EXPECT_EQ(skin->pictures["Image4"], "Image4_DIS");

  TfmMain& again = start();  // still refused: the program shows the stop state at once
  EXPECT_EQ(skin->status, "Password Error, Re-Plug USB Drive.");
  EXPECT_FALSE(again.btUnLock->Enabled);
  again.edCOP->Text = "secret";
  again.btUnLockClick(nullptr);
  EXPECT_TRUE(protectedUnitLocked());

  replug();
  start();
  EXPECT_EQ(skin->status, "You have 2 times to Retry.");
  unlockWith("secret");
  EXPECT_EQ(skin->status, "Password Correct. Unlock OK.");
}

TEST_F(Controller, ChangeFlowCountsOldPasswordsAndResetsOnSuccess) {
  setPassword("old");
  TfmMain& c = start();
  c.cbChangePassword->Checked = true;
  EXPECT_TRUE(c.btChangePassword->Enabled);
  EXPECT_FALSE(c.btUnLock->Enabled);
  c.edOld->Text = "wrong";
  c.edNew->Text = "new";
  c.btChangePassword->Click();
  EXPECT_EQ(skin->status, "Old Password Error, You have 1 time to Retry.");
  EXPECT_EQ(c.FailCount, 1);
  c.edOld->Text = "old";
  c.edNew->Text = "new";
  c.btChangePassword->Click();
  EXPECT_EQ(skin->status, "Change Password OK.");
  EXPECT_EQ(c.FailCount, 0);
  EXPECT_EQ(drive().wrongCount, 0);
  EXPECT_FALSE(c.cbChangePassword->Checked);
  EXPECT_TRUE(c.btUnLock->Enabled);
  EXPECT_FALSE(c.btLock->Enabled);
  unlockWith("old");
  EXPECT_EQ(skin->status, "Password Error, You have 1 time to Retry.");
  unlockWith("new");
  EXPECT_EQ(skin->status, "Password Correct. Unlock OK.");
}

TEST_F(Controller, ARefusedLockInTheChangeFlowSaysSo) {
  setPassword("old");
  TfmMain& c = start();
  c.cbChangePassword->Checked = true;
  fault("check=052400@F10601");
  c.edOld->Text = "old";
  c.edNew->Text = "new";
  CommandLog log;
  c.btChangePassword->Click();
  EXPECT_EQ(skin->status, "Lock fail.");
  EXPECT_TRUE(log.matching({0xF1, 0x06, 0x00}).empty());  // no change sent
}

// A missing answer is no answer: not "no password", not a wrong password.
TEST_F(Controller, TransportFailuresShowNoDevice) {
  fault("fail@F10602#1");
  TfmMain& c = start();
  EXPECT_EQ(skin->status, "No Device. Check USB Drive.");
  EXPECT_FALSE(c.btChangePassword->Enabled);
  EXPECT_FALSE(c.Timer4->Enabled);

  setPassword("pw");
  for (const char* f : {"fail@F10600", "slow=30000@F10600"}) {
    start();
    fault(f);
    DWORD before = GetTickCount();
    unlockWith("pw");
    EXPECT_EQ(skin->status, "No Device. Check USB Drive.") << f;
    EXPECT_EQ(program->FailCount, 0) << f;
    EXPECT_EQ(drive().wrongCount, 0) << f;
    EXPECT_TRUE(protectedUnitLocked()) << f << ": the abandoned unlock was not carried out";
    EXPECT_LE(GetTickCount() - before, 20000u) << f << ": the vendor time-out ends the wait";
    std::string error;
    ASSERT_TRUE(rig.machine().clearFaults(serial, &error)) << error;
  }
}

TEST_F(Controller, NotStartedFromTheDrivesCdSendsNothing) {
  struct Case {
    const char* unit;
  } cases[] = {{"E"}, {"C"}, {"Q"}};
  for (auto& c : cases) {
    ::setenv("LOCKWARDEN_MODULE_UNIT", c.unit, 1);
    CommandLog log;
    TfmMain& t = start();
    EXPECT_TRUE(t.ComboBox2->Text.get().empty()) << c.unit;
    EXPECT_TRUE(log.matching({0xF1}).empty()) << c.unit;
    t.btUnLock->Click();
    EXPECT_EQ(skin->status, "No Device. Check USB Drive.") << c.unit;
    EXPECT_TRUE(log.matching({0xF1}).empty()) << c.unit;
    t.Timer2Timer(nullptr);
    EXPECT_TRUE(skin->closed) << c.unit;
  }
}

TEST_F(Controller, OwnDriveWatchEndsWhenTheCdGoesAway) {
  TfmMain& c = start();
  c.Timer2Timer(nullptr);
  EXPECT_FALSE(skin->closed);
  std::string error;
  ASSERT_TRUE(rig.machine().unplug(serial, &error));
  c.Timer2Timer(nullptr);
  EXPECT_TRUE(skin->closed);
  EXPECT_FALSE(c.Timer2->Enabled);
}

// A second drive of the same make has the same INQUIRY texts: its units are not this drive's.
TEST_F(Controller, OwnershipIsByUsbDeviceNotByMake) {
  std::string other = rig.plug();
  layOut(other, 'F');
  struct Case {
    const char* runFrom;
    char found;
  } cases[] = {{"D", 'E'}, {"F", 'G'}};
  for (auto& c : cases) {
    ::setenv("LOCKWARDEN_MODULE_UNIT", c.runFrom, 1);
    TfmMain& t = start();
    CommandLog log;
    ASSERT_TRUE(t.ScanDrives()) << c.runFrom;
    ASSERT_EQ(t.FoundCount, 1) << c.runFrom;
    EXPECT_EQ(t.FoundDrives[0], c.found) << c.runFrom;
    EXPECT_TRUE(t.IsOwnDevice(c.found));
    EXPECT_FALSE(t.IsOwnDevice(c.found == 'E' ? 'G' : 'E'));
    for (auto& sent : log.take()) EXPECT_EQ(sent.cdb[0], 0x12);  // the scan only asks INQUIRY
  }
}

// The drive swapped for another of the same make between two of the CD unit's 1-second checks: the
// watch sees a CD-ROM unit as before, but no password command reaches the other drive (its
// password, its area and its count of wrong tries stay), and the status line says so. The
// program's own drive plugged in again (the same serial) is served as before.
struct SwapCase {
  const char* name;
  bool ownPassword;  // "pw" set on the program's drive before the start
  bool ownOpen;      // ... and its area open at the start
  std::function<void(TfmMain&)> press;
  const char* servedAgain;  // the status once the program's drive is back
};

TEST_F(Controller, ASwappedDriveGetsNoPasswordCommand) {
  const SwapCase cases[] = {
      {"Set", false, false,
       [](TfmMain& c) {
         c.edNew->Text = "Meant-for-drive-";
         c.btChangePassword->Click();
       },
       "Change Password OK."},
      {"Change", true, false,
       [](TfmMain& c) {
         c.cbChangePassword->Checked = true;
         c.edOld->Text = "pw";
         c.edNew->Text = "Meant-for-drive-";
         c.btChangePassword->Click();
       },
       "Change Password OK."},
      {"Unlock", true, false,
       [](TfmMain& c) {
         c.edCOP->Text = "pw";
         c.btUnLock->Click();
       },
       "Password Correct. Unlock OK."},
      {"Lock", true, true, [](TfmMain& c) { c.btLock->Click(); }, "Lock OK."},
  };
  std::string other = rig.plug();
  layOut(other, 'F');
  HANDLE h = OpenDrive('F');
  PasswordBlock block;
  block.SetNewPassword("theirs");
  ASSERT_TRUE(S_SendPassword(h, TargetAreaLun1, block, true));
  CloseDriveHandle(h);
  const std::array<uint8_t, 16> theirPassword = {'t', 'h', 'e', 'i', 'r', 's'};
  std::string error;
  ASSERT_TRUE(rig.machine().unplug(other, &error)) << error;
  for (const SwapCase& k : cases) {
    SCOPED_TRACE(k.name);
    rig.machine().drive(serial)->controller.protection = sim::PasswordState{};
    if (k.ownPassword) setPassword("pw");
    TfmMain& c = start();
    if (k.ownOpen) unlockWith("pw");
    ASSERT_EQ(c.AreaOpen, k.ownOpen);
    c.Timer2Timer(nullptr);

    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
    ASSERT_EQ(rig.plug("KT8G", other), other);
    ASSERT_EQ(rig.machine().driveType('D'), unsigned(DRIVE_CDROM));
    sim::Drive* theirs = rig.machine().drive(other);
    theirs->controller.protection.locked = !k.ownOpen;  // in the state the program's drive was
    c.Timer2Timer(nullptr);
    ASSERT_FALSE(skin->closed) << "the watch sees a CD-ROM unit as before";
    {
      CommandLog log;
      k.press(c);
      EXPECT_TRUE(log.matching({0xF1}).empty());
    }
    EXPECT_EQ(skin->status, "No Device. Check USB Drive.");
    EXPECT_FALSE(skin->closed);
    EXPECT_EQ(theirs->controller.protection.password, theirPassword);
    EXPECT_EQ(theirs->controller.protection.locked, !k.ownOpen);
    EXPECT_EQ(theirs->controller.protection.wrongCount, 0);

    ASSERT_TRUE(rig.machine().unplug(other, &error)) << error;
    ASSERT_EQ(rig.plug("KT8G", serial), serial);
    if (k.ownOpen) rig.machine().drive(serial)->controller.protection.locked = false;
    k.press(c);
    EXPECT_EQ(skin->status, k.servedAgain);
    EXPECT_EQ(drive().wrongCount, 0);
    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
    ASSERT_EQ(rig.plug("KT8G", serial), serial);
  }
}

TEST_F(Controller, ScanGivesUpAfterABoundedTime) {
  std::vector<sim::Unit> cdOnly = {CdAndDisk(CdUnitSectors, 8192)[0]};
  SetUnits(rig.machine(), serial, cdOnly);
  TfmMain& c = start();
  EXPECT_EQ(c.Timer3->Interval, 1000);
  int ticks = 0;
  while (c.Timer3->Enabled && ticks < 1000) {
    c.Timer3Timer(nullptr);
    ++ticks;
  }
  EXPECT_EQ(ticks, 60);
  EXPECT_EQ(skin->status, "USB Drive not found. Re-Plug USB Drive.");
  EXPECT_FALSE(c.CommandsDone);
}

TEST_F(Controller, EngineeringCommands) {
  TfmMain& c = start();
  c.umPwID->Text = "0";
  c.umRetry->Text = "4";
  c.Button4->Click();
  EXPECT_EQ(skin->status, "Change Retry Times OK.");
  EXPECT_EQ(drive().retryLimit, 4);
  uint8_t table[InitialTableSize] = {};
  c.ReadInitialTableAndReport(table);
  EXPECT_EQ(skin->status, "S_ReadInitialTable fail!");  // this drive was laid out without a table
  c.umRetry->Text = "x";
  EXPECT_THROW(c.Button4Click(nullptr), EConvertError);
}

}  // namespace
