// The main window on the rig: start-up, the drive poll with its refusals and errors, RESET and the
// run log, closing, the exit countdown and the configuration list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "tests/support/MessageBoxes.h"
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
    if (fmMain) {
      fmMain->Timer1->Enabled = false;
      fmMain->Timer3->Enabled = false;
    }
    FreeAndNil(fmSetup);
    FreeAndNil(Form1);
    FreeAndNil(fmMain);
    CloseDeviceHandles();
    ResetDeviceTable();
    delete ProgramStrings;
    ProgramStrings = nullptr;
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
    std::string out;
    ASSERT_EQ(testing_support::RunCommand(std::string(SIMCTL_PATH) + " fault " +
                                              testing_support::ShellQuote(folder.rig.folder() + "/rig") + " " + serial +
                                              " " + c.fault,
                                          &out),
              0)
        << out;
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

TEST_F(MainWindow, ARunLogThatCannotBeWrittenStartsNothingAndSaysWhy) {
  Plug("KT8G", "MW0000000010");
  StartTool();
  Poll();
  // Folders in place of the log files of the next seconds.
  SYSTEMTIME now;
  GetLocalTime(&now);
  for (int s = 0; s < 4; ++s) {
    SYSTEMTIME t = now;
    t.wSecond = WORD((now.wSecond + s) % 60);
    std::string name = Fabreset::RunLogFileName(t);
    std::filesystem::create_directories(platform::MapPath(ChangeFileExt(name, ".LOG").c_str()).host);
  }
  fmMain->Button1Click(fmMain->Button1);
  fmMain->Button3Click(fmMain->Button3);
  ASSERT_EQ(boxes.calls.size(), 1u);
  EXPECT_EQ(std::string(boxes.calls[0].Text).find(Message(MsgRunLogFailed).substr(0, 12)), 0u);
  EXPECT_FALSE(fmMain->RunInProgress());
  EXPECT_EQ(fmMain->PollingEnabled, 1);
  EXPECT_TRUE(fmMain->Timer1->Enabled);
  EXPECT_TRUE(fmMain->btnStart->Enabled);
  EXPECT_TRUE(fmMain->Button2->Enabled && fmMain->Button3->Enabled);
  EXPECT_FALSE(fmMain->Timer3->Enabled);
  EXPECT_FALSE(Devices[0].Running);
}

TEST_F(MainWindow, ClosingAndEjectingAreRefusedWhileARunIsOpen) {
  Plug("KT8G", "MW0000000011");
  StartTool();
  Poll();
  HANDLE device = Devices[0].hDevice;
  ASSERT_NE(device, nullptr);
  fmMain->RunOpen = 1;
  fmMain->Close();
  fmMain->btnExitClick(fmMain->btnExit);
  fmMain->btnEjectClick(fmMain->btnEject);
  fmMain->RunOpen = 0;
  EXPECT_FALSE(Application->Terminated);
  ASSERT_EQ(boxes.calls.size(), 2u);
  for (const TMessageBoxCall& call : boxes.calls) EXPECT_EQ(std::string(call.Text), std::string(Message(MsgCloseDuringRun)));
  EXPECT_EQ(Devices[0].hDevice, device) << "the worker's handle stays";
  fmMain->btnEjectClick(fmMain->btnEject);
  EXPECT_EQ(Devices[0].hDevice, nullptr);
  EXPECT_FALSE(CloseHandle(device)) << "eject closed the handle";
}

TEST_F(MainWindow, TheSecondRunFailsVisiblyWhenNoDriveComesBack) {
  StartTool();
  Poll();
  fmMain->SecondPhase = 1;
  fmMain->AutoStep = 2;
  fmMain->Timer3->Enabled = true;
  for (int tick = 0; tick < Fabreset::SecondRunWaitLimit && fmMain->Timer3->Enabled; ++tick) fmMain->Timer3Timer(fmMain);
  EXPECT_FALSE(fmMain->Timer3->Enabled);
  EXPECT_EQ(fmMain->RunFailed, 1);
  EXPECT_EQ(Status().find(Message(MsgSecondRunTimeout)) != std::string::npos, true) << Status();
  EXPECT_FALSE(fmMain->RunInProgress());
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
