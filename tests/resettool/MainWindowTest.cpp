// The main window on the rig: start-up, the drive poll with its refusals and errors, RESET and the
// run log, closing, the exit countdown and the configuration list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"
#include "tests/support/CommandLog.h"
#include "tests/support/DeathTestChild.h"
#include "tests/support/MessageBoxes.h"
#include "tests/support/FatImages.h"
#include "tests/support/RigFolder.h"

namespace {

using Fabreset::fmMain;
using Fabreset::fmSetup;
using Fabreset::Form1;
using Fabreset::TfmMain;
using testing_support::ProgramFolder;
using testing_support::RecordedBoxes;

const AnsiString& Message(int n) { return ProgramStrings->Message[n]; }

// The program folder as the installation lays it out, and the three windows as WinMain makes them.
class MainWindow : public testing::Test {
 protected:
  MainWindow() {
    for (const char* name : {"HWConfig.INI", "Fabreset.ini", "FabresetENG.str"}) folder.copyFromBuild(name);
    std::filesystem::copy(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Rams", folder.host("Rams"),
                          std::filesystem::copy_options::recursive);
    ProgramStrings = new TProgramString(false);
    ProgramStrings->Folder = ExeDir;
    ProgramStrings->BaseName = "Fabreset";
    ProgramStrings->LoadStringFile("ENG");
  }
  ~MainWindow() override {
    StopTool();
    delete ProgramStrings;
    ProgramStrings = nullptr;
  }
  void StopTool() {
    if (fmMain) {
      fmMain->Timer1->Enabled = false;
      fmMain->Timer3->Enabled = false;
    }
    FreeAndNil(fmSetup);
    FreeAndNil(Form1);
    FreeAndNil(fmMain);
    CloseDeviceHandles();
    ResetDeviceTable();
  }
  void StartTool() {
    fmMain = new TfmMain(nullptr);
    fmMain->DoCreate();
    Form1 = new Fabreset::TForm1(nullptr);
    Form1->DoCreate();
    fmSetup = new Fabreset::TfmSetup(nullptr);
    fmSetup->DoCreate();
    fmMain->Show();
  }
  void Poll() { fmMain->Timer1Timer(fmMain); }
  // A drive plugged in a while ago: its hub reports it whole.
  std::string Plug(const std::string& profile, const std::string& serial) {
    std::string plugged = folder.rig.plug(profile, serial);
    folder.rig.machine().clock().sleepMs(1000);
    return plugged;
  }
  std::string Status() const { return fmMain->DeviceColumns[0].StatusEdit->Text; }
  std::string MemoLine(int i) const { return fmMain->Memo1->Lines->Strings[i]; }
  int MemoLines() const { return fmMain->Memo1->Lines->Count; }
  // The run logs written so far, by their host paths.
  std::vector<std::string> RunLogs() const {
    std::vector<std::string> logs;
    if (!folder.exists("LogFiles")) return logs;
    for (auto& entry : std::filesystem::recursive_directory_iterator(folder.host("LogFiles")))
      if (entry.is_regular_file()) logs.push_back(entry.path().string());
    return logs;
  }

  ProgramFolder folder;
  RecordedBoxes boxes;
};

TEST_F(MainWindow, StartsInTheOperatorViewAndFindsTheFactoryFreshDrive) {
  std::string serial = Plug("KT8G", "MW0000000001");
  StartTool();
  EXPECT_EQ(fmMain->ClientWidth, Fabreset::ClientWidthOf(370));
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(100));
  // The test program carries no version resource.
  EXPECT_EQ(std::string(fmMain->Caption), "Lockwarden Reset Tool [Version : 0.0.0.0]");
  ASSERT_EQ(MemoLines(), 5);
  EXPECT_EQ(MemoLine(0), "Click [RESET] to restore the drive to Factory settings.");
  EXPECT_EQ(MemoLine(2), "WARNING!!!");
  EXPECT_EQ(MemoLine(4), "All data in it will be lost.");
  EXPECT_EQ(std::string(fmMain->btnStart->Caption), "Start");  // String 119 of the language file
  EXPECT_EQ(std::string(fmMain->Label8->Caption), "Vendor ID:");
  for (const char* name : {"LogFiles", "ImageFiles", "IniFiles"}) EXPECT_TRUE(folder.exists(name)) << name;
  EXPECT_FALSE(fmMain->Button1->Enabled);
  EXPECT_TRUE(fmMain->Timer1->Enabled);

  Poll();
  EXPECT_EQ(std::string(fmMain->Label13->Caption), serial);
  EXPECT_TRUE(fmMain->Button1->Enabled);
  EXPECT_FALSE(fmMain->Button3->Enabled);  // every rescan disables RESET; START enables it
  EXPECT_EQ(Status(), FormatText(Message(MsgSlotReady), {0, std::string(Devices[0].FlashInfo.PartName)}));
  EXPECT_TRUE(fmMain->SlotReady(0));
  EXPECT_TRUE(fmMain->Timer1->Enabled && fmMain->btnStart->Enabled && fmMain->btnRefresh->Enabled);

  fmMain->Button1Click(fmMain->Button1);
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(280));
  EXPECT_TRUE(fmMain->Button3->Enabled);
  EXPECT_FALSE(fmMain->Button1->Enabled);
}

// Fabreset.ini as shipped, or lost: the start that finds it missing writes it anew and still
// searches for the form's IDs; from the next start on the drive is found again.
struct SettingsFileCase {
  const char* name;
  bool shipped;
  int startsBefore;  // starts without a poll before the one that polls
  bool found;
};

class StartWithSettingsFile : public MainWindow, public testing::WithParamInterface<SettingsFileCase> {};

TEST_P(StartWithSettingsFile, FindsTheFactoryFreshDrive) {
  const SettingsFileCase& c = GetParam();
  std::string serial = Plug("KT8G", "MW0000000010");
  if (!c.shipped) std::filesystem::remove(folder.host("Fabreset.ini"));
  for (int i = 0; i < c.startsBefore; ++i) {
    StartTool();
    StopTool();
  }
  StartTool();
  // The two walks of a poll; a poll that finds nothing would end the tool.
  Form1->cmdGetUSB->Click();
  EnumerateHostControllers(fmMain->SearchIds());
  EXPECT_EQ(UsbDriveCount, c.found ? 1 : 0);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), c.found ? serial : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWithSettingsFile,
                         testing::Values(SettingsFileCase{"Shipped", true, 0, true},
                                         SettingsFileCase{"LostFirstStart", false, 0, false},
                                         SettingsFileCase{"LostSecondStart", false, 1, true},
                                         SettingsFileCase{"LostThirdStart", false, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The serial shown, and written into slot 0's table, is slot 0's own drive's, whichever pair the
// walk took it by (drives in port order; a drive without units has no letters and no slot).
struct PluggedDrive {
  UsbIds ids;
  bool units = true;
};

struct SlotSerialCase {
  const char* name;
  std::vector<PluggedDrive> drives;
  size_t slotZero;  // the index of the drive that becomes slot 0
};

class SlotZeroSerial : public MainWindow, public testing::WithParamInterface<SlotSerialCase> {};

TEST_P(SlotZeroSerial, IsTheSerialOfSlotZerosDrive) {
  std::vector<std::string> serials;
  for (size_t i = 0; i < GetParam().drives.size(); ++i) {
    const PluggedDrive& plugged = GetParam().drives[i];
    std::string serial = Plug("KT8G", "MW00000002" + std::to_string(i));
    sim::Drive& d = *folder.rig.machine().drive(serial);
    d.usb.vendorId = plugged.ids.vid;
    d.usb.productId = plugged.ids.pid;
    if (!plugged.units) d.units.clear();
    folder.rig.machine().saveDrive(d);
    serials.push_back(serial);
  }
  StartTool();
  Poll();
  ASSERT_GE(UsbDriveCount, 1);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), serials[GetParam().slotZero]);
  EXPECT_TRUE(fmMain->Button1->Enabled);
}

constexpr UsbIds SearchPair{0x1B8F, 0x0200}, BuiltInPair{DefaultAltVid, DefaultAltPid};

INSTANTIATE_TEST_SUITE_P(
    Cases, SlotZeroSerial,
    testing::Values(SlotSerialCase{"BuiltInPairOnly", {{BuiltInPair}}, 0},
                    SlotSerialCase{"BuiltInPairBeforeSearchPair", {{BuiltInPair}, {SearchPair}}, 0},
                    SlotSerialCase{"SearchPairBeforeBuiltInPair", {{SearchPair}, {BuiltInPair}}, 0},
                    SlotSerialCase{"SearchPairTwice", {{SearchPair}, {SearchPair}}, 0},
                    SlotSerialCase{"FirstDriveWithoutUnits", {{SearchPair, false}, {SearchPair}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, RescansOnlyWhenTheDriveSetChangesOrARescanIsAsked) {
  std::string serial = Plug("KT8G", "MW0000000002");
  StartTool();
  Poll();
  auto rescanned = [&] {
    fmMain->Label13->Caption = "unchanged";
    Poll();
    return std::string(fmMain->Label13->Caption) == serial;
  };
  EXPECT_FALSE(rescanned()) << "an unchanged drive set costs no rescan";
  WORD enter = VK_RETURN, other = 'A';
  fmMain->edVIDKeyDown(fmMain->edVID, other, 0);
  EXPECT_FALSE(rescanned()) << "only Enter asks for a rescan";
  fmMain->edVIDKeyDown(fmMain->edVID, enter, 0);
  EXPECT_TRUE(rescanned());
  fmMain->btnRefreshClick(fmMain->btnRefresh);
  EXPECT_FALSE(fmMain->btnStart->Enabled);
  EXPECT_TRUE(rescanned());
  Plug("KT2G", "MW0000000003");
  EXPECT_TRUE(rescanned()) << "a new drive changes the drive set";
}

struct RefusalCase {
  const char* name;
  const char* fault;     // simctl fault SPEC, or none
  int reserveBlocks;     // the settings window's edResBlock, or -1 to keep it
  int message;           // the refusal text
  bool formatted;        // with the code or the block count
};

class RefusedDrive : public MainWindow, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDrive, ShowsWhyAndCannotBeReset) {
  const RefusalCase& c = GetParam();
  std::string serial = Plug("KT8G", "MW0000000004");
  if (c.fault) {
    ASSERT_TRUE(folder.rig.fault(serial, c.fault));
  }
  StartTool();
  if (c.reserveBlocks >= 0) fmSetup->edResBlock->Value = c.reserveBlocks;
  Poll();
  std::string refusal = Message(c.message);
  if (c.message == 564) refusal = FormatText(refusal, {unsigned(Devices[0].FlashInfo.Blocks)});
  if (c.message == 563) refusal = FormatText(refusal, {0x20});
  EXPECT_EQ(Status(), FormatText(Message(MsgSlotFailed), {0, std::string("D"), refusal}));
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_EQ(fmMain->RunFailed, 1);
  EXPECT_FALSE(fmMain->SlotReady(0));

  // START still opens the full view (the serial is there), but RESET starts nothing.
  ASSERT_TRUE(fmMain->Button1->Enabled);
  fmMain->Button1Click(fmMain->Button1);
  fmMain->Button3Click(fmMain->Button3);
  EXPECT_TRUE(RunLogs().empty());
  EXPECT_FALSE(fmMain->RunInProgress());
  EXPECT_EQ(MemoLine(MemoLines() - 1), std::string(Message(MsgNothingToReset)));
  EXPECT_TRUE(fmMain->Button2->Enabled) << "EXIT stays usable";
  EXPECT_FALSE(fmMain->Timer3->Enabled) << "nothing blinks";
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedDrive,
    testing::Values(RefusalCase{"UnknownFlash", "flashid=11223344556600000000000000000000000000000000000001", -1, 551, false},
                    RefusalCase{"PreIdentifyFails", "fail@F1CC", -1, 563, true},
                    RefusalCase{"FewerBlocksThanReserved", nullptr, 4097, 564, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, ADriveWithExactlyTheReservedBlocksIsAccepted) {
  Plug("KT8G", "MW0000000005");
  StartTool();
  fmSetup->edResBlock->Value = 4096;
  Poll();
  EXPECT_TRUE(fmMain->SlotReady(0));
  EXPECT_EQ(fmMain->RunFailed, 0);
}

TEST_F(MainWindow, AnErrorInAPollTickIsShownOnceAndPollingGoesOn) {
  Plug("KT8G", "MW0000000006");
  StartTool();
  Form1->cmdGetUSB->OnClick = [](TObject*) { throw EConvertError("'x' is not a valid integer value"); };
  Poll();
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(std::string(boxes.calls[0].Text), "'x' is not a valid integer value.");
  EXPECT_TRUE(fmMain->Timer1->Enabled);
  EXPECT_TRUE(fmMain->btnRefresh->Enabled);
  Poll();
  Poll();
  EXPECT_EQ(boxes.calls.size(), 1u) << "the same drive set does not raise the box again";
  Form1->cmdGetUSB->OnClick = Closure(Form1, &Fabreset::TForm1::cmdGetUSBClick);
  Plug("KT2G", "MW0000000007");
  Poll();
  EXPECT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), "MW0000000006");
}

TEST_F(MainWindow, UnpluggedAfterStartTheToolRescansInsteadOfEnding) {
  std::string serial = Plug("KT8G", "MW0000000008");
  StartTool();
  Poll();
  fmMain->Button1Click(fmMain->Button1);
  ASSERT_TRUE(folder.rig.machine().unplug(serial, nullptr));
  Poll();
  EXPECT_EQ(std::string(fmMain->Label13->Caption), "");
  EXPECT_FALSE(Application->Terminated);
  EXPECT_EQ(Status(), std::string(Message(MsgSlotIdle)));
  EXPECT_EQ(Devices[0].hDevice, nullptr);
}

// The death tests leave by _Exit: the child ends mid-test, and a leak check at exit would count
// the fixture's live objects as leaks.
TEST_F(MainWindow, UnpluggedWhileWaitingTheToolEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string serial = Plug("KT8G", "MW0000000009");
        StartTool();
        Poll();
        bool ready = fmMain->Button1->Enabled;
        folder.rig.machine().unplug(serial, nullptr);
        Poll();
        std::_Exit(ready && Application->Terminated && !fmMain->Button1->Enabled ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A slow hub gives a drive's serial a while after its letters. Until then the drive is not shown
// and gets no command; then it is shown; and its arrival never ends the tool.
struct SlowHubCase {
  const char* name;
  bool pluggedBeforeStart;  // arrives as the tool starts (started again after it was killed)
};

class SlowHubDrive : public MainWindow, public testing::WithParamInterface<SlowHubCase> {};

TEST_P(SlowHubDrive, IsShownOnceItsSerialIsThere) {
  folder.rig.machine().setSerialDelay(1500);
  std::string serial;
  testing_support::CommandLog commands(false);
  if (GetParam().pluggedBeforeStart) serial = folder.rig.plug("KT8G", "SLOW00000001");
  StartTool();
  Poll();
  if (!GetParam().pluggedBeforeStart) {
    EXPECT_FALSE(fmMain->Button3->Enabled) << "the first rescan found nothing";
    serial = folder.rig.plug("KT8G", "SLOW00000001");
  }
  int polls = 0;
  for (; polls < 10 && std::string(fmMain->Label13->Caption).empty(); ++polls) {
    Poll();  // a tick of the poll's period
    folder.rig.machine().clock().sleepMs(1000 - 100);
    ASSERT_FALSE(Application->Terminated) << "poll " << polls;
    if (!std::string(fmMain->Label13->Caption).empty()) break;
    EXPECT_FALSE(fmMain->Button1->Enabled);
    EXPECT_FALSE(fmMain->SlotReady(0));
    EXPECT_EQ(Status(), std::string(Message(MsgSlotIdle)));
    EXPECT_EQ(commands.count(), 0u) << "a drive without its serial gets no command";
  }
  EXPECT_GE(polls, 1) << "the serial showed late";
  EXPECT_EQ(std::string(fmMain->Label13->Caption), serial);
  EXPECT_TRUE(fmMain->Button1->Enabled);
  EXPECT_TRUE(fmMain->SlotReady(0));
  EXPECT_FALSE(Application->Terminated);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowHubDrive,
                         testing::Values(SlowHubCase{"PluggedWhileTheToolWaits", false},
                                         SlowHubCase{"ThereAsTheToolStarts", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindow, ADriveWhoseSerialNeverComesIsLookedAtAgainForAWhileOnly) {
  folder.rig.machine().setSerialDelay(600000);
  StartTool();
  Poll();
  folder.rig.plug("KT8G", "SLOW00000002");
  int asked = 0;
  for (int tick = 0; tick < 30; ++tick) {
    Poll();
    folder.rig.machine().clock().sleepMs(900);
    asked += fmMain->RescanRequested;
  }
  EXPECT_GT(asked, 1) << "the drive was looked at again";
  EXPECT_LT(asked, 30) << "but not at every tick for good";
  EXPECT_EQ(fmMain->RescanRequested, 0);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), "");
  EXPECT_FALSE(Application->Terminated);
}

TEST_F(MainWindow, ADriveOfAnotherMakeArrivingDoesNotEndTheTool) {
  StartTool();
  Poll();
  std::string serial = Plug("KT8G", "MW0000000010");
  sim::Drive& d = *folder.rig.machine().drive(serial);
  d.usb.vendorId = 0x1234;
  folder.rig.machine().saveDrive(d);
  Poll();
  EXPECT_FALSE(Application->Terminated);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), "");
}

// ---- RESET, the run log and closing -----------------------------------------------------------

TEST(RunLogName, FollowsTheTwelveHourClock) {
  struct Case {
    WORD year, month, day, hour, minute, second;
    const char* name;
  } cases[] = {
      {2026, 1, 5, 0, 0, 0, "LogFiles\\20260105\\AM120000.Log"},
      {2026, 12, 31, 11, 59, 59, "LogFiles\\20261231\\AM115959.Log"},
      {2026, 6, 17, 12, 0, 7, "LogFiles\\20260617\\PM120007.Log"},
      {2010, 6, 17, 14, 5, 9, "LogFiles\\20100617\\PM020509.Log"},
      {2010, 6, 17, 23, 10, 0, "LogFiles\\20100617\\PM111000.Log"},
  };
  ExeDir = "Z:\\p\\";
  for (const Case& c : cases) {
    SYSTEMTIME t{c.year, c.month, 0, c.day, c.hour, c.minute, c.second, 0};
    EXPECT_EQ(Fabreset::RunLogFileName(t), std::string("Z:\\p\\") + c.name);
  }
  ExeDir.clear();
}

// A run whose log name is taken moves on by seconds, across every boundary of the name.
TEST(RunLogName, MovesOnBySeconds) {
  struct Case {
    SYSTEMTIME from;
    int seconds;
    WORD year, month, day, hour, minute, second;
  } cases[] = {
      {{2026, 3, 0, 14, 9, 5, 8, 0}, 1, 2026, 3, 14, 9, 5, 9},
      {{2026, 3, 0, 14, 11, 59, 59, 0}, 1, 2026, 3, 14, 12, 0, 0},  // AM to PM
      {{2026, 12, 0, 31, 23, 59, 59, 0}, 1, 2027, 1, 1, 0, 0, 0},
      {{2028, 2, 0, 28, 23, 59, 30, 0}, 45, 2028, 2, 29, 0, 0, 15},  // a leap day
      {{2027, 2, 0, 28, 23, 59, 59, 0}, 1, 2027, 3, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SYSTEMTIME t = Fabreset::SecondsLater(c.from, c.seconds);
    EXPECT_EQ((std::vector<int>{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}));
  }
}

TEST_F(MainWindow, AStartWithoutADriveWritesTheHeaderOnlyAndReadsTheConfigurationOnly) {
  const std::string config = "[Flash Setting]\r\nAutoDetect=1\r\n";
  folder.write("IniFiles/Default.ini", config);
  ::chmod(folder.host("IniFiles/Default.ini").c_str(), 0444);
  StartTool();
  Poll();
  fmMain->btnStartClick(fmMain->btnStart);
  std::vector<std::string> logs = RunLogs();
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::string header = "======IniFile isDefault======\r\n" + config + "\r\n" + std::string(35, '=') +
                       "\r\nFirmware Dir = \r\nMP Firmware Ver = \r\n\r\n";
  ASSERT_NE(text.find(header), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n") << "no status line without a device";
  EXPECT_EQ(text.find("Device 0"), std::string::npos);
  EXPECT_EQ(fmMain->RunLog, nullptr);
  EXPECT_EQ(fmMain->RunStarted, 0);
  EXPECT_EQ(fmMain->PollingEnabled, 1);
  EXPECT_TRUE(fmMain->btnStart->Enabled && fmMain->ComboBox1->Enabled && fmMain->edVID->Enabled);
  EXPECT_EQ(logs[0].rfind(".LOG"), logs[0].size() - 4);
}

// What stands where the run log would go.
enum class LogObstacle { FoldersForTheLogFiles, LogFilesIsAFile, DayFolderIsAFile, DiskFull, DiskFullAfterTheBanner };

class UnwritableRunLog : public MainWindow, public testing::WithParamInterface<LogObstacle> {};

TEST_P(UnwritableRunLog, StartsNothingAndSaysWhy) {
  Plug("KT8G", "MW0000000010");
  if (GetParam() == LogObstacle::LogFilesIsAFile) folder.write("LogFiles", "not a folder");
  if (GetParam() == LogObstacle::DiskFull) folder.rig.machine().setHostDiskFull(folder.host("LogFiles"), 0);
  if (GetParam() == LogObstacle::DiskFullAfterTheBanner)
    folder.rig.machine().setHostDiskFull(folder.host("LogFiles"), 100);  // the banner and the time stamp
  StartTool();
  Poll();
  // The obstacles for the log names of the next seconds.
  SYSTEMTIME now;
  GetLocalTime(&now);
  for (int s = 0; s < 4; ++s) {
    SYSTEMTIME t = now;
    t.wSecond = WORD((now.wSecond + s) % 60);
    std::string log = platform::MapPath(ChangeFileExt(Fabreset::RunLogFileName(t), ".LOG").c_str()).host;
    if (GetParam() == LogObstacle::FoldersForTheLogFiles) std::filesystem::create_directories(log);
    if (GetParam() == LogObstacle::DayFolderIsAFile && s == 0) {
      std::filesystem::path day = std::filesystem::path(log).parent_path();
      std::filesystem::create_directories(day.parent_path());
      std::ofstream(day.string()) << "not a folder";
    }
  }
  fmMain->Button1Click(fmMain->Button1);
  fmMain->Button3Click(fmMain->Button3);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(std::string(boxes.calls[0].Text).find(Message(MsgRunLogFailed).substr(0, 12)), 0u);
  // No log written elsewhere in its place, nor one cut short, which would read as a pass that
  // never ended: the program folder's own files only.
  for (auto& entry : std::filesystem::recursive_directory_iterator(folder.host("")))
    if (entry.is_regular_file()) {
      EXPECT_NE(entry.path().extension(), ".LOG") << entry.path();
    }
  EXPECT_FALSE(fmMain->RunInProgress());
  EXPECT_EQ(fmMain->PollingEnabled, 1);
  EXPECT_TRUE(fmMain->Timer1->Enabled);
  EXPECT_TRUE(fmMain->btnStart->Enabled);
  EXPECT_TRUE(fmMain->Button2->Enabled && fmMain->Button3->Enabled);
  EXPECT_FALSE(fmMain->Timer3->Enabled);
  EXPECT_FALSE(Devices[0].Running);
}

std::string ObstacleName(const testing::TestParamInfo<LogObstacle>& info) {
  static const char* const names[] = {"FoldersForTheLogFiles", "LogFilesIsAFile", "DayFolderIsAFile", "DiskFull",
                                      "DiskFullAfterTheBanner"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Obstacles, UnwritableRunLog,
                         testing::Values(LogObstacle::FoldersForTheLogFiles, LogObstacle::LogFilesIsAFile,
                                         LogObstacle::DayFolderIsAFile, LogObstacle::DiskFull,
                                         LogObstacle::DiskFullAfterTheBanner),
                         ObstacleName);

TEST_F(MainWindow, EjectClosesTheHandleOfSlotZero) {
  Plug("KT8G", "MW0000000011");
  StartTool();
  Poll();
  HANDLE device = Devices[0].hDevice;
  ASSERT_NE(device, nullptr);
  fmMain->btnEjectClick(fmMain->btnEject);
  EXPECT_EQ(Devices[0].hDevice, nullptr);
  EXPECT_FALSE(CloseHandle(device)) << "eject closed the handle";
  EXPECT_FALSE(fmMain->SlotReady(0));
}

TEST_F(MainWindow, TheExitCountdownShowsTheSecondsLeftAndEndsTheTool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartTool();
        fmMain->ExitCountdown = 8;
        fmMain->ExitCountdownMode = 1;
        std::string captions;
        for (int tick = 0; tick < 8; ++tick) {
          if (Application->Terminated) std::_Exit(2);
          fmMain->Timer3Timer(fmMain);
          captions += std::string(fmMain->Button2->Caption) + " ";
        }
        std::fprintf(stderr, "%s\n", captions.c_str());
        std::_Exit(Application->Terminated ? 0 : 1);
      },
      testing::ExitedWithCode(0), "EXIT\\[3\\] EXIT\\[3\\] EXIT\\[2\\] EXIT\\[2\\] EXIT\\[1\\] EXIT\\[1\\] EXIT\\[0\\] EXIT\\[0\\]");
}

// ---- The operator's run: the real worker and reset sequence on the rig ----------------------

// The tool as WinMain leaves it, driven the way its event loop would drive it: the timers tick on
// the rig's clock (stepped, so that no test waits on real time) and the worker's hand-overs run on
// the GUI thread between the ticks. Every text slot 0's status line and the memo's first line show
// is recorded, in order.
class OperatorRun : public MainWindow {
 protected:
  OperatorRun() {
    // The shipped configuration (a CD-ROM unit with the build's CD image, then two removable
    // units), so that the run log copies it in.
    folder.copyFromBuild("IniFiles/Default.ini");
    folder.copyFromBuild("ImageFiles/Image.iso");
    folder.write("Installation.ini", "[Installation]\r\nSupportContact=" + std::string(Support) + "\r\n");
  }
  static constexpr const char* Support = "support@lockwarden.test";
  ~OperatorRun() override {
    Settle();
    timers.reset();
  }
  static std::string ShippedConfiguration() {
    std::ifstream in(std::string(LOCKWARDEN_PROGRAM_DIR) + "/IniFiles/Default.ini", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void Begin() {
    StartTool();
    fmMain->edSCStatus[0]->OnChange = [this](TObject*) { Record(statuses, fmMain->edSCStatus[0]->Text); };
    fmMain->Memo1->OnChange = [this](TObject*) {
      if (fmMain->Memo1->Lines->Count > 0) Record(memos, fmMain->Memo1->Lines->Strings[0]);
    };
    timers.emplace();
  }
  static void Record(std::vector<std::string>& seen, const std::string& text) {
    if (seen.empty() || seen.back() != text) seen.push_back(text);
  }
  // Runs due ticks and hand-overs until done() holds; false after a minute of host time.
  bool RunUntil(const std::function<bool()>& done) { return PumpUntil(done, true); }
  // Pumps the worker's hand-overs, with the timers standing still, until no worker is left.
  bool Settle() { return PumpUntil([] { return ThFormat::LiveWorkers() == 0; }, false); }
  bool PumpUntil(const std::function<bool()>& done, bool timersRun) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (timers && timersRun) timers->Advance(50);
      QCoreApplication::processEvents();
      TThread::CheckSynchronize();
    }
    return true;
  }
  // The timers and the worker for ms of the rig's time.
  void RunFor(DWORD ms) {
    DWORD end = GetTickCount() + ms;
    RunUntil([&] { return int32_t(GetTickCount() - end) >= 0; });
  }
  // The operator's part: START once the drive is ready, then RESET.
  void PressStartAndReset() {
    ASSERT_TRUE(RunUntil([] { return bool(fmMain->Button1->Enabled); })) << Status();
    fmMain->Button1->Click();
    fmMain->Button3->Click();
  }
  bool FirstPassEnded() const { return fmMain->SecondPhase == 1 && !fmMain->RunInProgress(); }
  // Until the success box's countdown runs and the worker has ended its run.
  bool RunToTheCountdown() { return RunUntil([] { return fmMain->ExitCountdownMode == 1; }) && Settle(); }
  std::string Text(int number) const { return Message(number); }
  std::string Step(int step) const { return FormatText(Message(MsgStep + step), {0}); }
  // The i-th run log in the order the runs closed them.
  std::string LogOf(size_t i) const {
    std::vector<std::string> logs = RunLogs();
    std::sort(logs.begin(), logs.end(), [](const std::string& a, const std::string& b) {
      return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    if (i >= logs.size()) return {};
    std::ifstream in(logs[i], std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  // The run log's header: the configuration, then the firmware the run used.
  static std::string LogHeader(const std::string& firmware) {
    return "======IniFile isDefault======\r\n" + ShippedConfiguration() + "\r\n" + std::string(35, '=') +
           "\r\nFirmware Dir = KT2G\r\nMP Firmware Ver = " + firmware + "\r\n\r\n";
  }
  bool ShowsIcon(int index) const {
    TPicture expected;
    return fmMain->ImageList1->GetBitmap(index, &expected) &&
           fmMain->Im[0]->Picture->Image() == expected.Image();
  }
  static std::string Padded(uint32_t n, size_t width) {
    std::string text = std::to_string(n);
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
  }
  // Whether `wanted` appear in `seen` in this order (other texts between them).
  static bool InOrder(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const std::string& text : seen)
      if (next < wanted.size() && text == wanted[next]) ++next;
    return next == wanted.size();
  }

  void ResetToTheEnd();

  std::optional<TSteppedTimers> timers;
  std::vector<std::string> statuses, memos;
};

void OperatorRun::ResetToTheEnd() {
  std::string serial = Plug("KT2G", "OP0000000001");
  Begin();
  // Waiting, then the drive found: its serial, the ready icon, START.
  ASSERT_TRUE(RunUntil([] { return bool(fmMain->Button1->Enabled); })) << Status();
  EXPECT_EQ(std::string(fmMain->Label13->Caption), serial);
  EXPECT_TRUE(ShowsIcon(TfmMain::IconReady));
  const std::string ready = FormatText(Text(MsgSlotReady), {0, std::string("Kestrel KT2G")});
  EXPECT_EQ(Status(), ready);
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(Fabreset::OperatorViewHeight));

  fmMain->Button1->Click();
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(Fabreset::FullViewHeight));
  fmMain->Button3->Click();
  EXPECT_FALSE(fmMain->Button3->Enabled || fmMain->Button2->Enabled) << "RESET and EXIT are off during the run";
  EXPECT_EQ(fmSetup->cbNGMPType->ItemIndex, 2) << "the first pass: normal grade, type 2";
  EXPECT_TRUE(fmMain->Timer3->Enabled);
  EXPECT_EQ(fmMain->PollingEnabled, 0);

  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  EXPECT_EQ(RunLogs().size(), 1u);
  ASSERT_TRUE(RunUntil([] { return fmMain->ExitCountdownMode == 1; })) << Status();
  ASSERT_TRUE(fmMain->Timer3->Enabled);
  const DWORD boxClosed = GetTickCount() + DWORD(fmMain->Timer3->RemainingTime()) - DWORD(fmMain->Timer3->Interval);
  ASSERT_TRUE(Settle()) << "the worker ends its run";
  EXPECT_EQ(fmSetup->cbNGMPType->ItemIndex, 0) << "the second pass: normal grade, type 0";

  // The texts each stage showed, in order.
  const std::string letters = Devices[0].DriveLetters;
  EXPECT_TRUE(InOrder(statuses, {Text(MsgSlotIdle), ready, Step(2),
                                 FormatText(Text(MsgSlotSecondRun), {0, std::string("D")}), Text(MsgSlotIdle), ready,
                                 Step(6), Step(25), Step(9), Step(26),
                                 FormatText(Text(MsgSlotSuccess), {0, letters, 240})}))
      << testing::PrintToString(statuses);
  EXPECT_EQ(memos, (std::vector<std::string>{"Formatting!", "Success!"}));
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(std::string(boxes.calls[0].Caption), "Success!");
  EXPECT_EQ(std::string(boxes.calls[0].Text),
            "Success!\r\nThe factory Restore Procedure is complete. Please remove your USB flash drive.\r\n");
  EXPECT_TRUE(ShowsIcon(TfmMain::IconDone));

  // One log per pass, each with the configuration copied in and the normal grade's firmware of
  // the part, and ending in the pass's outcome, though the pass closed its drive.
  ASSERT_EQ(RunLogs().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::string log = LogOf(i), end = LogHeader("BS2S11AA.bin") + "Device 0 Status = PASS\r\n";
    EXPECT_EQ(log.find("#### ORVANE_LOG : "), 0u) << log;
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
  }

  // The drive as the rig holds it now, laid out as the shipped configuration says: its identity,
  // the CD-ROM unit holding the build's CD image, and two removable units, each with a partition
  // table and a clean FAT volume as the real tools read them from simctl's exports.
  sim::Drive& d = *folder.rig.machine().drive(serial);
  // The pair a newly written Fabreset.ini searches for, so that a lost file does not hide the drive.
  EXPECT_EQ(d.usb.vendorId, 0x1B8F);
  EXPECT_EQ(d.usb.productId, 0x0200);
  EXPECT_EQ(d.usb.serialNumber, serial);
  ASSERT_EQ(d.units.size(), 3u);
  const uint32_t mb64 = 64 * 2048;
  const sim::UnitType cd = sim::UnitType::CdRom, disk = sim::UnitType::Removable;
  const struct {
    sim::UnitType type;
    uint32_t sectors;
  } layout[] = {{cd, mb64}, {disk, mb64}, {disk, d.userSectors - 2 * mb64}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("unit " + std::to_string(i + 1));
    const sim::Unit& u = d.units[i];
    EXPECT_EQ(u.type, layout[i].type);
    EXPECT_EQ(u.sectorCount, layout[i].sectors);
    EXPECT_EQ(u.vendor, "USB NAND");
    EXPECT_EQ(u.product, "FLASH DISK      ");
    EXPECT_EQ(std::string(1, u.letter), std::string(1, char('D' + i)));
    std::string unit = folder.rig.exportUnit(u.letter, folder.host(std::string("unit-") + u.letter + ".img")), out;
    if (u.type == cd) {
      EXPECT_EQ(testing_support::RunCommand("cmp -n " + std::to_string(std::filesystem::file_size(folder.host("ImageFiles/Image.iso"))) +
                                                " " + testing_support::ShellQuote(unit) + " " +
                                                testing_support::ShellQuote(folder.host("ImageFiles/Image.iso")),
                                            &out),
                0)
          << out;
      EXPECT_EQ(testing_support::RunCommand("isoinfo -J -f -i " + testing_support::ShellQuote(unit), &out), 0) << out;
      EXPECT_NE(out.find("/Sentrel.exe\n"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(testing_support::RunCommand("sfdisk -d " + testing_support::ShellQuote(unit), &out), 0) << out;
    EXPECT_NE(out.find("start=          32, size=" + Padded(u.sectorCount - 32, 12)), std::string::npos) << out;
    EXPECT_TRUE(testing_support::FsckClean(unit, 32, &out)) << out;
  }

  // The countdown, tick by tick: EXIT shows the whole seconds left, and the tool ends 4 seconds
  // after the box was closed.
  std::string captions;
  for (int tick = 0; tick < 10 && !Application->Terminated; ++tick) {
    ASSERT_TRUE(timers->RunNextTick(1000));
    captions += std::string(fmMain->Button2->Caption) + " ";
  }
  EXPECT_EQ(captions, "EXIT[3] EXIT[3] EXIT[2] EXIT[2] EXIT[1] EXIT[1] EXIT[0] EXIT[0] ");
  EXPECT_TRUE(Application->Terminated);
  EXPECT_EQ(GetTickCount() - boxClosed, 4000u);
}

// The death test's child runs the whole program life: start-up, the drive found, START, RESET, both
// passes, the success box and the countdown that ends the tool.
TEST_F(OperatorRun, ResetsTheFactoryFreshDriveAndTheCountdownEndsTheTool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ResetToTheEnd();
        testing_support::LeaveChild();
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(OperatorRun, ClosingDuringARunIsRefusedAndTheRunGoesOn) {
  Plug("KT2G", "OP0000000003");
  Begin();
  PressStartAndReset();
  // The worker cannot end before the GUI thread takes its hand-overs: the run is still open.
  ASSERT_TRUE(fmMain->RunInProgress());
  HANDLE device = Devices[0].hDevice;
  fmMain->Close();           // the window's close box
  fmMain->Button2->Click();  // EXIT, disabled during the run; a click by code still runs it
  fmMain->btnEject->Click();
  ASSERT_EQ(boxes.calls.size(), 2u);
  for (const TMessageBoxCall& call : boxes.calls) EXPECT_EQ(std::string(call.Text), Text(MsgCloseDuringRun));
  EXPECT_TRUE(fmMain->Visible);
  EXPECT_FALSE(Application->Terminated);
  EXPECT_EQ(Devices[0].hDevice, device) << "the worker's handle stays";

  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  EXPECT_EQ(Devices[0].StatusText, Text(MsgRunPassed));
  EXPECT_EQ(boxes.calls.size(), 2u);
}

TEST_F(OperatorRun, UnpluggedBeforeTheSecondPassTheWaitEndsInAVisibleFailure) {
  std::string serial = Plug("KT2G", "OP0000000004");
  Begin();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  std::string error;
  ASSERT_TRUE(folder.rig.machine().unplug(serial, &error)) << error;
  const DWORD unplugged = GetTickCount();
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1; })) << Status();
  // The limit of the wait, in half-second ticks of Timer3.
  DWORD waited = GetTickCount() - unplugged;
  EXPECT_GE(waited, DWORD(Fabreset::SecondRunWaitLimit - 2) * 500) << waited;
  EXPECT_LE(waited, DWORD(Fabreset::SecondRunWaitLimit + 4) * 500) << waited;
  EXPECT_NE(Status().find(FormatText(Text(MsgRunDriveMissing), {serial})), std::string::npos) << Status();
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_TRUE(ShowsIcon(TfmMain::IconFail));
  EXPECT_FALSE(fmMain->Timer3->Enabled);
  EXPECT_TRUE(fmMain->Button2->Enabled);
  EXPECT_EQ(RunLogs().size(), 1u) << "no second pass started";
  RunFor(5000);
  EXPECT_FALSE(Application->Terminated);
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(Fabreset::FullViewHeight));
}

// Another drive of the same make during a reset: the second pass and its wait go only to the drive
// the first pass worked on, by the USB serial the window showed for it, wherever it is plugged; the
// other drive gets no command from RESET on and stays as it was.
enum class RunDrive { Stays, PulledDuringThePass, SwappedBetweenThePasses, MovedBetweenThePasses };

struct OtherDriveCase {
  const char* name;
  bool otherBeforeStart;  // plugged before START, else as the first pass starts
  RunDrive run;           // what the operator does with the run's drive
  bool succeeds;
};

class OtherDriveDuringARun : public OperatorRun, public testing::WithParamInterface<OtherDriveCase> {
 protected:
  std::string PlugAt(const std::string& serial, int port) {
    std::string plugged = folder.rig.plug("KT2G", serial, {0, port});
    folder.rig.machine().clock().sleepMs(1000);
    return plugged;
  }
};

TEST_P(OtherDriveDuringARun, TheRunStaysOnItsOwnDrive) {
  const OtherDriveCase& c = GetParam();
  // The other drive comes first in walk order, where the poll would take it for slot 0's.
  const std::string first = "OP0000000011", second = "OP0000000012";
  PlugAt(second, 2);
  if (c.otherBeforeStart) PlugAt(first, 1);
  Begin();
  ASSERT_TRUE(RunUntil([] { return bool(fmMain->Button1->Enabled); })) << Status();
  const std::string run = fmMain->Label13->Caption, other = run == first ? second : first;
  testing_support::CommandLog commands(false);
  fmMain->Button1->Click();
  fmMain->Button3->Click();
  ASSERT_TRUE(fmMain->RunInProgress());
  const bool swapped = c.run == RunDrive::PulledDuringThePass || c.run == RunDrive::SwappedBetweenThePasses;
  if (!c.otherBeforeStart && !swapped) PlugAt(other, 1);
  std::string error;
  if (c.run == RunDrive::PulledDuringThePass) {
    ASSERT_TRUE(folder.rig.machine().unplug(run, &error)) << error;
    PlugAt(other, 2);
  } else if (c.run != RunDrive::Stays) {
    ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
    ASSERT_TRUE(folder.rig.machine().unplug(run, &error)) << error;
    if (c.run == RunDrive::SwappedBetweenThePasses) PlugAt(other, 2);
    else PlugAt(run, 4);
  }

  if (c.succeeds) {
    ASSERT_TRUE(RunToTheCountdown()) << Status();
    EXPECT_EQ(folder.rig.machine().drive(run)->units.size(), 3u) << "the run's drive is laid out";
    EXPECT_EQ(RunLogs().size(), 2u);
  } else {
    ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunInProgress(); })) << Status();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(MemoLine(0), "Oops!!!");
    EXPECT_TRUE(fmMain->Button2->Enabled);
    if (c.run == RunDrive::SwappedBetweenThePasses) {
      EXPECT_EQ(Status(), FormatText(Text(MsgSlotFailed), {0, std::string("D"),
                                                           FormatText(Text(MsgRunDriveMissing), {run})}));
      EXPECT_EQ(RunLogs().size(), 1u) << "no second pass started";
    }
  }
  size_t toOther = 0;
  for (const testing_support::LoggedCommand& sent : commands.take()) toOther += sent.serial == other;
  EXPECT_EQ(toOther, 0u) << "the other drive got commands";
  const sim::Drive* left = folder.rig.machine().drive(other);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->units.size(), 1u) << "the other drive is as it was";
  EXPECT_EQ(left->usb.serialNumber, other);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherDriveDuringARun,
    testing::Values(OtherDriveCase{"PluggedDuringTheFirstPass", false, RunDrive::Stays, true},
                    OtherDriveCase{"PluggedBeforeStart", true, RunDrive::Stays, true},
                    OtherDriveCase{"SwappedInDuringTheFirstPass", false, RunDrive::PulledDuringThePass, false},
                    OtherDriveCase{"SwappedInBetweenThePasses", false, RunDrive::SwappedBetweenThePasses, false},
                    OtherDriveCase{"RunDriveBackOnAnotherPort", false, RunDrive::MovedBetweenThePasses, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A slow hub gives a drive's serial a while after its letters: after a failed run, the drive
// plugged back is shown again once its serial is there.
TEST_F(OperatorRun, PluggedBackOnASlowHubAfterAFailedRunTheDriveIsShown) {
  std::string serial = Plug("KT2G", "OP0000000013");
  ASSERT_TRUE(folder.rig.fault(serial, "status=0x37@DD0200"));
  Begin();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunInProgress(); })) << Status();
  std::string error;
  ASSERT_TRUE(folder.rig.machine().clearFaults(serial, &error)) << error;
  ASSERT_TRUE(folder.rig.machine().unplug(serial, &error)) << error;
  RunFor(3000);
  EXPECT_EQ(std::string(fmMain->Label13->Caption), "");
  folder.rig.machine().setSerialDelay(1500);
  folder.rig.plug("KT2G", serial);
  ASSERT_TRUE(RunUntil([&] { return std::string(fmMain->Label13->Caption) == serial && fmMain->SlotReady(0); }))
      << Status();
  EXPECT_TRUE(fmMain->Button1->Enabled);
  EXPECT_FALSE(Application->Terminated);
}

// A drive that fails during a reset: the failure memo with the reason, a status line in the run
// log, no blinking, EXIT usable, and the tool stays open for the operator to read why.
struct FailingRunCase {
  const char* name;
  const char* fault;  // simctl fault SPEC
  int passes;         // run logs written: the pass that failed is the last
  int code;           // the run's result code
};

class FailingRun : public OperatorRun, public testing::WithParamInterface<FailingRunCase> {};

TEST_P(FailingRun, ShowsWhyAndLetsTheOperatorLeave) {
  const FailingRunCase& c = GetParam();
  std::string serial = Plug("KT2G", "OP0000000002");
  ASSERT_TRUE(folder.rig.fault(serial, c.fault));
  Begin();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunInProgress(); })) << Status();
  ASSERT_TRUE(Settle());
  // A drive that did not come back is named by its serial.
  const std::string failure = c.code == ERR_LINK_TIMEOUT ? FormatText(Text(MsgLinkTimeoutOf), {serial})
                                                         : std::string(ThFormat::ErrorText(c.code));
  EXPECT_EQ(Status(), FormatText(Text(MsgSlotFailed), {0, std::string("D"), failure}));
  ASSERT_EQ(MemoLines(), 3);
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_EQ(MemoLine(1),
            "We are having difficulty resetting this device.Please contact our support group for further assistance.");
  EXPECT_EQ(MemoLine(2), Support);
  EXPECT_TRUE(ShowsIcon(TfmMain::IconFail));
  EXPECT_FALSE(fmMain->Timer3->Enabled) << "nothing blinks after a failure";
  EXPECT_TRUE(fmMain->Button2->Enabled) << "EXIT is usable";
  EXPECT_EQ(fmMain->PollingEnabled, 1);
  EXPECT_TRUE(boxes.calls.empty());
  ASSERT_EQ(RunLogs().size(), size_t(c.passes));
  std::string log = LogOf(size_t(c.passes - 1)), last = "Device 0 Status = " + FormatText(Text(MsgRunFailed), {failure}) + "\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;

  // The poll goes on; the tool neither ends nor hides the failure.
  RunFor(5000);
  EXPECT_FALSE(Application->Terminated);
  EXPECT_EQ(fmMain->ClientHeight, Fabreset::ClientHeightOf(Fabreset::FullViewHeight));
  EXPECT_EQ(MemoLine(0), "Oops!!!");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailingRun,
    testing::Values(FailingRunCase{"EraseRefusedInTheFirstPass", "status=0x37@DD0200", 1, ERR_ERASE_ALL},
                    FailingRunCase{"BankRefusedInTheSecondPass", "status=0x37@DD0308#3", 2, 0x37},
                    FailingRunCase{"NeverBackAfterTheRestart", "nocomeback", 2, ERR_LINK_TIMEOUT},
                    FailingRunCase{"PulledRightAfterTheRestart", "unplug@12", 2, ERR_DRIVE_GONE}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged installation: one file of the program folder edited, missing, empty or noise. The run
// ends visibly, through the failure view with EXIT usable and the reason in the run log, and sends
// nothing that changes the drive; a language file that lacks texts runs on the tool's own texts.
struct DamageCase {
  const char* name;
  std::function<void(ProgramFolder&)> damage;
  int code;  // the run's result code; 0: both passes run and end in the success box
};

// The shipped configuration with one line replaced (or removed, with an empty replacement).
std::function<void(ProgramFolder&)> ConfigLine(const std::string& key, const std::string& line) {
  return [=](ProgramFolder& f) {
    std::string text = f.read("IniFiles/Default.ini");
    size_t at = text.find("\n" + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    size_t end = text.find('\n', at + 1);
    text.replace(at + 1, end - at, line.empty() ? "" : line + "\r\n");
    f.write("IniFiles/Default.ini", text);
  };
}

std::function<void(ProgramFolder&)> ConfigText(const std::string& text) {
  return [=](ProgramFolder& f) { f.write("IniFiles/Default.ini", text); };
}

std::function<void(ProgramFolder&)> LanguageFile(const std::function<std::string(std::string)>& edit) {
  return [=](ProgramFolder& f) { f.write("FabresetENG.str", edit(f.read("FabresetENG.str"))); };
}

std::string WithoutLine(std::string text, const std::string& start) {
  size_t at = text.find("\n" + start);
  if (at != std::string::npos) text.erase(at + 1, text.find('\n', at + 1) - at);
  return text;
}

std::function<void(ProgramFolder&)> Image(const std::function<std::string(std::string)>& edit) {
  return [=](ProgramFolder& f) { f.write("ImageFiles/Image.iso", edit(f.read("ImageFiles/Image.iso"))); };
}

std::string Noise(size_t bytes) {
  std::string noise(bytes, '\0');
  uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  return noise;
}

class DamagedInstallation : public OperatorRun, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedInstallation, EndsVisiblyAndLeavesTheDriveAsItWas) {
  const DamageCase& c = GetParam();
  c.damage(folder);
  ProgramStrings->LoadStringFile("ENG");
  std::string serial = Plug("KT2G", "OP0000000005");
  Begin();
  PressStartAndReset();
  sim::Drive& d = *folder.rig.machine().drive(serial);
  if (c.code == 0) {
    ASSERT_TRUE(RunToTheCountdown()) << Status();
    EXPECT_EQ(std::string(boxes.calls.at(0).Caption), "Success!");
    EXPECT_EQ(d.units.size(), 3u);
    // The texts the run showed and logged are there, the file's or the tool's own.
    EXPECT_EQ(Status(), FormatText(MessageText(MsgSlotSuccess), {0, Devices[0].DriveLetters, 240}));
    EXPECT_EQ(Devices[0].StatusText, "PASS");
    auto step = [](int n) { return FormatText(MessageText(MsgStep + n), {0}); };
    EXPECT_TRUE(InOrder(statuses, {step(2), step(6), step(25)})) << testing::PrintToString(statuses);
    return;
  }
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunInProgress(); })) << Status();
  ASSERT_TRUE(Settle());
  const std::string failure = ThFormat::ErrorText(c.code);
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(Status(), FormatText(MessageText(MsgSlotFailed), {0, std::string("D"), failure}));
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_TRUE(fmMain->Button2->Enabled) << "EXIT is usable";
  EXPECT_FALSE(fmMain->Timer3->Enabled);
  ASSERT_EQ(RunLogs().size(), 1u) << "the first pass is refused";
  std::string log = LogOf(0), last = "Device 0 Status = " + FormatText(MessageText(MsgRunFailed), {failure}) + "\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  // Refused before any command that changes the drive: no code loaded, the flash as it was, the
  // factory-fresh unit.
  EXPECT_NE(d.controller.code, sim::LoadedCode::Mp);
  EXPECT_FALSE(d.controller.flashInitialised);
  ASSERT_EQ(d.units.size(), 1u);
  EXPECT_EQ(d.units[0].type, sim::UnitType::Removable);
}

std::string Name(const testing::TestParamInfo<DamageCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    LanguageFile, DamagedInstallation,
    testing::Values(
        DamageCase{"WithoutTheModeList", LanguageFile([](std::string t) { return WithoutLine(t, "302="); }), 0},
        DamageCase{"ModeListTooShort",
                   LanguageFile([](std::string t) { return WithoutLine(t, "302=") + "[String]\r\n302=a\\nb\r\n"; }), 0},
        DamageCase{"WithoutStatusAndStepTexts",
                   LanguageFile([](std::string t) {
                     for (const char* n : {"3=", "4=", "102=", "103=", "108=", "402=", "406=", "425="})
                       t = WithoutLine(t, n);
                     return t;
                   }),
                   0},
        DamageCase{"Empty", LanguageFile([](std::string) { return std::string(); }), 0},
        DamageCase{"HeadersOnly",
                   LanguageFile([](std::string) { return std::string("[String]\r\n[Hint]\r\n[Message]\r\n"); }), 0},
        DamageCase{"Noise", LanguageFile([](std::string) { return Noise(4096); }), 0}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    Configuration, DamagedInstallation,
    testing::Values(DamageCase{"Empty", ConfigText(""), ERR_NO_DISK_SETTING},
                    DamageCase{"Noise", ConfigText(Noise(2048)), ERR_NO_DISK_SETTING},
                    DamageCase{"OtherSectionsOnly", ConfigText("[Device Setting]\r\nVendorID=7055\r\n"),
                               ERR_NO_DISK_SETTING},
                    DamageCase{"DiskSettingHeaderOnly",
                               ConfigText("[Disk Setting]\r\n[Device Setting]\r\nVendorID=7055\r\n"),
                               ERR_NO_DISK_SETTING},
                    DamageCase{"UnitTypeOutOfItsList", ConfigLine("Lun1Type", "Lun1Type=7"), ERR_UNIT_TYPE_UNSET},
                    DamageCase{"UnitCountOutOfItsList", ConfigLine("LunNamber", "LunNamber=-1"), ERR_UNIT_COUNT},
                    DamageCase{"VendorTextInUtf8", ConfigLine("Lun1VID", "Lun1VID=L\xC3\xB6wen"), ERR_INQUIRY_TEXT},
                    DamageCase{"ProductTextWithAControl", ConfigLine("Lun2PID", "Lun2PID=FLASH\x01" "DISK"),
                               ERR_INQUIRY_TEXT + 4 + 1},
                    DamageCase{"RevisionTextWithDelete", ConfigLine("Lun3Ver", "Lun3Ver=1.0\x7F"),
                               ERR_INQUIRY_TEXT + 8 + 2}),
    Name);

INSTANTIATE_TEST_SUITE_P(
    CdImage, DamagedInstallation,
    testing::Values(DamageCase{"Missing", [](ProgramFolder& f) { std::filesystem::remove(f.host("ImageFiles/Image.iso")); },
                               ERR_IMAGE_FILE_MISSING},
                    DamageCase{"Empty", Image([](std::string) { return std::string(); }), ERR_IMAGE_NOT_ISO},
                    DamageCase{"Noise", Image([](std::string) { return Noise(1 << 20); }), ERR_IMAGE_NOT_ISO},
                    DamageCase{"DescriptorBroken",
                               Image([](std::string t) {
                                 return t.replace(16 * 2048 + 1, 1, "X");  // "CD001" no more
                               }),
                               ERR_IMAGE_NOT_ISO},
                    DamageCase{"VolumeSizesDisagree",
                               Image([](std::string t) {
                                 // the big-endian copy of the volume's size
                                 return t.replace(16 * 2048 + 87, 1, 1, char(t.at(16 * 2048 + 87) ^ 1));
                               }),
                               ERR_IMAGE_NOT_ISO},
                    DamageCase{"ShorterThanItsVolume",
                               Image([](std::string t) { return t.substr(0, t.size() - 2048); }), ERR_IMAGE_SHORT},
                    DamageCase{"DescriptorsOnly", Image([](std::string t) { return t.substr(0, 18 * 2048); }),
                               ERR_IMAGE_SHORT}),
    Name);

// What the layout cannot honour on this drive is refused once the flash size is known, before the
// first erase: the same rule the second pass lays the units out by, on the shipped configuration
// with one line changed.
struct LayoutCase {
  const char* name;
  const char* profile;
  std::function<void(ProgramFolder&)> edit;  // nothing: the shipped configuration
  int code;                                  // 0: it fits, and the reset ends in the success box
};

class LayoutBeforeTheErase : public OperatorRun, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutBeforeTheErase, IsRefusedWithTheDriveUntouched) {
  const LayoutCase& c = GetParam();
  if (c.edit) c.edit(folder);
  std::string serial = Plug(c.profile, "LY0000000001");
  sim::Drive& d = *folder.rig.machine().drive(serial);
  const std::vector<sim::Unit> unitsBefore = d.units;
  testing_support::CommandLog commands;
  Begin();
  PressStartAndReset();
  if (c.code == 0) {
    ASSERT_TRUE(RunToTheCountdown()) << Status();
    EXPECT_EQ(d.units.size(), 3u);
    EXPECT_EQ(d.units.back().sectorCount, d.userSectors - 2 * 64 * 2048) << "the last unit ends at the flash's end";
    return;
  }
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunUnderWay(); })) << Status();
  ASSERT_TRUE(Settle());
  const std::string failure = ThFormat::ErrorText(c.code);
  EXPECT_EQ(Status(), FormatText(MessageText(MsgSlotFailed), {0, std::string("D"), failure}));
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  ASSERT_EQ(RunLogs().size(), 1u) << "no second pass";
  std::string log = LogOf(0), last = "Device 0 Status = " + FormatText(MessageText(MsgRunFailed), {failure}) + "\r\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
  // Nothing that changes the drive reached it: no erase, no set-up step, its unit as it was.
  for (const testing_support::LoggedCommand& command : commands.take()) {
    std::string key = testing_support::CommandKey(command.cdb);
    EXPECT_NE(key.substr(0, 4), "DD02") << "an erase was sent";
    EXPECT_TRUE(key.substr(0, 4) != "DD03" || key.substr(0, 6) == "DD0302") << key << " changes the drive";
  }
  ASSERT_EQ(d.units.size(), unitsBefore.size());
  EXPECT_EQ(d.units[0].type, sim::UnitType::Removable);
  EXPECT_EQ(d.units[0].sectorCount, unitsBefore[0].sectorCount);
  EXPECT_FALSE(d.controller.systemAssigned);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LayoutBeforeTheErase,
    testing::Values(
        LayoutCase{"UnitOf99999MbOn240Mb", "KT2G", ConfigLine("Lun2Size", "Lun2Size=99999"), ERR_LUN2_SIZE},
        LayoutCase{"UnitSizeNotANumber", "KT2G", ConfigLine("Lun2Size", "Lun2Size=sixty"), ERR_LUN3_SIZE},
        LayoutCase{"FixedCapacityAboveTheFlash", "KT2G", ConfigLine("FixSize", "FixSize=241"), ERR_NO_CAPACITY},
        LayoutCase{"ShippedUnitsOn30Mb", "BM256S", nullptr, ERR_LUN1_SIZE},
        LayoutCase{"UnitsExactlyFill", "KT2G", ConfigLine("Lun3Size", "Lun3Size=112"), 0},
        LayoutCase{"UnitsOneMbTooMany", "KT2G", ConfigLine("Lun3Size", "Lun3Size=113"), ERR_LUN3_SIZE},
        LayoutCase{"ParamAreaTwoSectorsTooMany", "KT2G",
                   [](ProgramFolder& f) {
                     ConfigLine("Lun3Size", "Lun3Size=112")(f);
                     ConfigLine("ParamSize", "ParamSize=1")(f);
                   },
                   ERR_LUN3_SIZE}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset started again after the last one ended, whatever way it ended, runs both passes and ends
// in the success box: what the last reset left (its failure, its phase, its second run) is not
// carried into the new one.
struct AgainCase {
  const char* name;
  const char* profile;  // the first drive
  const char* fault;    // its fault
  bool reset;           // it is reset (false: refused, RESET starts nothing)
};

class ResetAgain : public OperatorRun, public testing::WithParamInterface<AgainCase> {};

TEST_P(ResetAgain, RunsBothPassesToTheSuccessBox) {
  const AgainCase& c = GetParam();
  std::string first = Plug(c.profile, "AG0000000001");
  ASSERT_TRUE(folder.rig.fault(first, c.fault));
  Begin();
  PressStartAndReset();
  if (c.reset) {
    ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunUnderWay(); })) << Status();
  } else {
    EXPECT_EQ(MemoLine(MemoLines() - 1), std::string(Message(MsgNothingToReset)));
  }
  ASSERT_TRUE(Settle());
  const size_t logsBefore = RunLogs().size();

  // The operator swaps the drive and presses START and RESET again.
  std::string error;
  ASSERT_TRUE(folder.rig.machine().unplug(first, &error)) << error;
  RunFor(3000);
  std::string second = Plug("KT2G", "AG0000000002");
  ASSERT_TRUE(RunUntil([&] { return std::string(fmMain->Label13->Caption) == second && fmMain->Button1->Enabled; }))
      << Status();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([] { return fmMain->ExitCountdownMode == 1 || (fmMain->RunFailed && !fmMain->RunUnderWay()); }))
      << "the reset neither ended nor failed: " << Status();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(fmMain->ExitCountdownMode, 1) << Status();
  ASSERT_FALSE(boxes.calls.empty());
  EXPECT_EQ(std::string(boxes.calls.back().Caption), "Success!");
  EXPECT_EQ(RunLogs().size(), logsBefore + 2);
  EXPECT_EQ(folder.rig.machine().drive(second)->units.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResetAgain,
    testing::Values(AgainCase{"AfterAFailedFirstPass", "KT2G", "status=0x37@DD0200", true},
                    AgainCase{"AfterAFailedSecondPass", "KT2G", "status=0x37@DD0308#3", true},
                    AgainCase{"AfterARefusedDrive", "KT8G",
                              "flashid=11223344556600000000000000000000000000000000000001", false}),
    [](const auto& info) { return std::string(info.param.name); });

// RESET pressed again while the reset is under way, between its passes included, changes nothing.
TEST_F(OperatorRun, ResetPressedDuringTheResetChangesNothing) {
  Plug("KT2G", "AG0000000003");
  Begin();
  PressStartAndReset();
  fmMain->Button3->Click();
  // The drive is back and ready, the second pass not started yet.
  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  // Tick by tick up to the rescan that finds the drive ready again, before the second pass starts.
  while (!fmMain->SlotReady(0) && !fmMain->RunInProgress()) {
    ASSERT_TRUE(timers->RunNextTick(2000));
    QCoreApplication::processEvents();
    TThread::CheckSynchronize();
  }
  ASSERT_FALSE(fmMain->RunInProgress());
  fmMain->Button3->Click();
  EXPECT_EQ(fmSetup->cbNGMPType->ItemIndex, 0) << "still the second pass";
  ASSERT_TRUE(RunToTheCountdown()) << Status();
  EXPECT_EQ(RunLogs().size(), 2u);
  EXPECT_EQ(boxes.calls.size(), 1u);
}

// Refresh clicked between the passes, before the automatic second pass takes its own rescan:
// the second pass still starts by itself and the reset ends.
TEST_F(OperatorRun, RefreshClickedBetweenThePassesLeavesTheSecondPassDue) {
  Plug("KT2G", "AG0000000004");
  Begin();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  fmMain->btnRefresh->Click();
  ASSERT_TRUE(RunToTheCountdown()) << Status();
  EXPECT_EQ(RunLogs().size(), 2u);
  EXPECT_EQ(boxes.calls.size(), 1u);
}

// The settings window: it does not open while a reset is under way, and a run takes the saved
// configuration only, never an edit the window was left with.
TEST_F(OperatorRun, TheSettingsWindowDoesNotOpenWhileAResetIsUnderWay) {
  Plug("KT2G", "ST0000000001");
  Begin();
  int opened = 0;
  fmSetup->OnShow = [&](TObject*) {
    ++opened;
    fmSetup->Close();
  };
  auto tryToOpen = [&] {
    fmMain->btnSetup->Click();
    bool boxShown = fmMain->GroupBox1->Visible;
    fmMain->Button4->Click();  // the login box's OK, clicked by code
    return boxShown;
  };
  PressStartAndReset();
  EXPECT_FALSE(tryToOpen()) << "first pass";
  ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  EXPECT_FALSE(tryToOpen()) << "between the passes";
  ASSERT_TRUE(RunUntil([] { return fmMain->RunInProgress(); })) << Status();
  EXPECT_FALSE(tryToOpen()) << "second pass";
  EXPECT_EQ(opened, 0);
  ASSERT_TRUE(RunToTheCountdown()) << Status();
  EXPECT_TRUE(tryToOpen()) << "after the reset";
  EXPECT_EQ(opened, 1);
}

TEST_F(OperatorRun, ARunLaysOutTheSavedConfigurationNotAnEditLeftUnsaved) {
  std::string serial = Plug("KT2G", "ST0000000002");
  Begin();
  ASSERT_TRUE(RunUntil([] { return bool(fmMain->Button1->Enabled); })) << Status();
  // Opened through the login box, one unit chosen, then left by its close box, not saved.
  fmSetup->OnShow = [&](TObject*) {
    fmSetup->cbDiskNumber->ItemIndex = 0;
    fmSetup->Close();
  };
  fmMain->btnSetup->Click();
  fmMain->Button4->Click();
  EXPECT_EQ(fmSetup->cbDiskNumber->ItemIndex, 2) << "the saved count is back";
  PressStartAndReset();
  ASSERT_TRUE(RunToTheCountdown()) << Status();
  EXPECT_EQ(folder.rig.machine().drive(serial)->units.size(), 3u);
}

// The host's disk fills up while a reset is under way: the pass that cannot log its outcome, or
// the second pass that cannot start its log, ends the reset in the failure view, which says why;
// the second pass sends nothing.
enum class DiskFills { DuringTheFirstPass, AfterTheFirstPass };

class LogDisk : public OperatorRun {
 protected:
  // No room left beyond what the run logs hold now.
  void FillTheDisk() {
    uint64_t used = 0;
    for (const std::string& log : RunLogs()) used += std::filesystem::file_size(log);
    folder.rig.machine().setHostDiskFull(folder.host("LogFiles"), used);
  }
};

class FullLogDisk : public LogDisk, public testing::WithParamInterface<DiskFills> {};

TEST_P(FullLogDisk, EndsTheResetInTheFailureView) {
  std::string serial = Plug("KT2G", "FD0000000001");
  Begin();
  PressStartAndReset();
  // The worker waits for the GUI thread's hand-overs: the first pass has not ended yet.
  ASSERT_TRUE(fmMain->RunInProgress());
  if (GetParam() == DiskFills::DuringTheFirstPass) FillTheDisk();
  else ASSERT_TRUE(RunUntil([&] { return FirstPassEnded(); })) << Status();
  if (GetParam() == DiskFills::AfterTheFirstPass) FillTheDisk();
  testing_support::CommandLog commands;
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunUnderWay(); })) << Status();
  ASSERT_TRUE(Settle());
  EXPECT_NE(Status().find(FormatText(Message(MsgRunLogFailed), {std::string()}).substr(0, 12)), std::string::npos)
      << Status();
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_TRUE(fmMain->Button2->Enabled);
  EXPECT_TRUE(boxes.calls.empty()) << "no success box";
  EXPECT_EQ(RunLogs().size(), 1u) << "the second pass wrote no log";
  // No set-up step and no unit write of a second pass: the drive keeps its one unit.
  for (const testing_support::LoggedCommand& command : commands.take()) {
    std::string key = testing_support::CommandKey(command.cdb);
    EXPECT_TRUE(key.substr(0, 4) != "DD03" || key.substr(0, 6) == "DD0302") << key;
    EXPECT_NE(key.substr(0, 2), "2A") << "a unit was written";
  }
  EXPECT_EQ(folder.rig.machine().drive(serial)->units.size(), 1u);
  RunFor(3000);
  EXPECT_EQ(RunLogs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullLogDisk, testing::Values(DiskFills::DuringTheFirstPass, DiskFills::AfterTheFirstPass),
                         [](const auto& info) {
                           return std::string(info.param == DiskFills::DuringTheFirstPass ? "DuringTheFirstPass"
                                                                                          : "AfterTheFirstPass");
                         });

// The disk filling while the second pass runs: the pass is not shown as passed, since its log
// cannot say so; the success box never comes and the reset ends in the failure view.
TEST_F(LogDisk, FullDuringTheSecondPassNoSuccessBoxStandsForAnUnloggedPass) {
  Plug("KT2G", "FD0000000001");
  Begin();
  PressStartAndReset();
  ASSERT_TRUE(RunUntil([&] { return RunLogs().size() == 2 && fmMain->RunInProgress(); }))
      << Status();
  FillTheDisk();
  ASSERT_TRUE(RunUntil([] { return fmMain->RunFailed == 1 && !fmMain->RunUnderWay(); })) << Status();
  ASSERT_TRUE(Settle());
  EXPECT_TRUE(boxes.calls.empty()) << "no success box";
  EXPECT_NE(Status().find(Message(MsgRunLogStopped)), std::string::npos) << Status();
  EXPECT_EQ(MemoLine(0), "Oops!!!");
  EXPECT_TRUE(fmMain->Button2->Enabled);
  size_t passes = 0;
  for (size_t i = 0; i < 2; ++i)
    for (size_t at = LogOf(i).find("Status = PASS"); at != std::string::npos; at = LogOf(i).find("Status = PASS", at + 1))
      ++passes;
  EXPECT_EQ(passes, 1u) << "only the first pass's log says it passed";
}

// ---- The configuration list --------------------------------------------------------------------

TEST_F(MainWindow, DeletingAConfigurationNameSelectsTheFirst) {
  StartTool();
  struct Case {
    int selected;
    std::vector<std::string> left;
  } cases[] = {{0, {"Default", "A", "B"}}, {2, {"Default", "A"}}, {-1, {"Default", "A", "B"}}};
  for (const Case& c : cases) {
    TStrings* items = fmMain->ComboBox1->Items;
    items->Clear();
    for (const char* name : {"Default", "A", "B"}) items->Add(name);
    fmMain->ComboBox1->ItemIndex = c.selected;
    ConfigName = "Kept";
    fmMain->Button6Click(fmMain->Button6);
    std::vector<std::string> left;
    for (int i = 0; i < items->Count; ++i) left.push_back(items->Strings[i]);
    EXPECT_EQ(left, c.left) << c.selected;
    EXPECT_EQ(fmMain->ComboBox1->ItemIndex, 0) << c.selected;
    EXPECT_EQ(ConfigName, "Kept");
  }
}

TEST_F(MainWindow, TypingAConfigurationNameMakesNoFolders) {
  StartTool();
  for (const char* typed : {"N", "Ne", "New"}) fmMain->ComboBox1->Text = typed;
  EXPECT_EQ(ConfigName, "New");
  for (const char* name : {"N", "Ne", "New"}) EXPECT_FALSE(folder.exists(std::string("ImageFiles/") + name)) << name;
}

}  // namespace

namespace {

TEST(ProgramVersion, IsReadFromTheProgramFileAndIsZeroWithoutAResource) {
  std::string program = platform::WindowsPathOfHost(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Fabreset");
  struct Case {
    std::string file;
    DWORD ms, ls;
  } cases[] = {
      {program + ".exe", 0x00010000, 0x00000000},  // the name the program has for itself: 1.0.0.0
      {program, 0x00010000, 0x00000000},
      {platform::WindowsPathOfHost(std::string(LOCKWARDEN_PROGRAM_DIR) + "/HWConfig.INI"), 0, 0},
      {"Z:\\no\\such\\file.exe", 0, 0},
  };
  for (const Case& c : cases) {
    Fabreset::FileVersion.dwFileVersionMS = 0xDEAD;
    Fabreset::ReadExeVersion(c.file);
    EXPECT_EQ(Fabreset::FileVersion.dwFileVersionMS, c.ms) << c.file;
    EXPECT_EQ(Fabreset::FileVersion.dwFileVersionLS, c.ls) << c.file;
  }
}

}  // namespace
