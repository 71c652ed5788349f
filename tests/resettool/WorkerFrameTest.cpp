// The worker frame: error texts of every code, the slot routines (states, run flags, the success
// box before the countdown), the log and displays of a run, failures and exceptions before and
// inside the sequence, the hand-over's order, and the close of a run.
#include <gtest/gtest.h>

#include <QImage>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <thread>

#include "classlib/ExtCtrls.h"
#include "driveaccess/ErrorCodes.h"
#include "resettool/TextFormat.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

using Fabreset::fmMain;
using Fabreset::TfmMain;

class WorkerFrame : public RunFixture {
 protected:
  // A drive in slot 0 whose erase (DD 02 00) fails, with the debug log on.
  void PlugWithFailingErase() {
    Fabreset::fmSetup->DebugLog = true;
    program.write("Device0format.LOG", "");
    std::string serial = PlugAndOpen();
    std::string error;
    ASSERT_TRUE(program.rig.machine().addFault(serial, "fail@DD0200", &error)) << error;
  }
};

// ---- ErrorText: one row per code or range edge, against the shipped English texts ----

struct ErrorTextCase {
  int code;
  int message;
  bool formatted;
  int argument;
};

TEST_F(WorkerFrame, ErrorTextOfEveryCode) {
  // Every text of its own, with a placeholder, so that a code given another message or formatted
  // when it should not be (or not when it should) shows.
  for (int n = 500; n < 600; ++n) strings->Message[n] = "M" + std::to_string(n) + " %d";
  const ErrorTextCase cases[] = {
      // the controller's own codes, by range
      {0x01, 502, true, 0x01},   {0x02, 503, true, 0x02},   {0x03, 504, true, 0x03},   {0x04, 505, true, 0x04},
      {0x05, 506, true, 0x05},   {0x06, 507, true, 0x06},   {0x07, 508, true, 0x07},   {0x08, 509, true, 0x08},
      {0x09, 510, true, 0x09},   {0x0A, 563, true, 0x0A},   {0x0F, 563, true, 0x0F},   {0x10, 511, true, 0x10},
      {0x11, 512, true, 0x11},   {0x12, 513, true, 0x12},   {0x13, 514, true, 0x13},   {0x14, 515, true, 0x14},
      {0x15, 516, true, 0x15},   {0x16, 517, true, 0x16},   {0x17, 518, true, 0x17},   {0x18, 519, true, 0x18},
      {0x19, 520, true, 0x19},   {0x1A, 563, true, 0x1A},   {0x20, 521, true, 0x20},   {0x21, 522, true, 0x21},
      {0x22, 563, true, 0x22},   {0x50, 501, true, 0x50},   {0x60, 563, true, 0x60},
      // the listed codes of the reset, every member, and their neighbours outside the lists
      {0x112, 563, true, 0x112}, {0x113, 530, true, 0x113}, {0x114, 563, true, 0x114}, {0x25F, 563, true, 0x25F},
      {0x260, 531, true, 0x260}, {0x261, 531, true, 0x261}, {0x262, 563, true, 0x262}, {0x270, 531, true, 0x270},
      {0x271, 531, true, 0x271}, {0x275, 563, true, 0x275}, {0x280, 531, true, 0x280}, {0x281, 531, true, 0x281},
      {0x282, 531, true, 0x282}, {0x283, 563, true, 0x283}, {0x290, 531, true, 0x290}, {0x291, 563, true, 0x291},
      {0x2FF, 563, true, 0x2FF}, {0x300, 532, true, 0x300}, {0x301, 563, true, 0x301}, {0x310, 532, true, 0x310},
      {0x315, 563, true, 0x315}, {0x320, 532, true, 0x320}, {0x321, 563, true, 0x321}, {0x330, 563, true, 0x330},
      // the program's codes
      {0x1000, 500, false, 0},   {0x1001, 550, false, 0},   {0x1002, 551, false, 0},   {0x1003, 552, false, 0},
      {0x1004, 553, false, 0},   {0x1005, 568, false, 0},   {0x1006, 569, false, 0},   {0x1010, 554, false, 0},
      {0x1011, 555, false, 0},   {0x1012, 533, true, 0x1012}, {0x1013, 563, true, 4115}, {0x1014, 563, true, 0x1014},
      {0x1015, 534, true, 0x1015}, {0x1016, 570, false, 0}, {0x1017, 580, false, 0},   {0x101F, 563, true, 0x101F},
      {0x1020, 556, false, 0},   {0x1021, 557, false, 0},   {0x1022, 558, false, 0},   {0x1023, 559, false, 0},
      {0x1024, 560, false, 0},   {0x1025, 561, false, 0},   {0x1026, 562, true, 1},    {0x1027, 562, true, 2},
      {0x1028, 562, true, 3},    {0x1029, 562, true, 4},    {0x102A, 563, true, 0x102A}, {0x1030, 571, false, 0},
      {0x1031, 572, false, 0},   {0x1032, 573, false, 0},   {0x1033, 574, false, 0},   {0x1034, 575, false, 0},
      {0x1035, 576, false, 0},   {0x1040, 577, false, 0},   {0x1041, 565, false, 0},   {0x1042, 566, false, 0},
      {0x1043, 567, false, 0},   {0x1044, 578, false, 0},   {0x1045, 579, false, 0},   {0x1046, 585, false, 0},
      {0x1047, 586, false, 0},   {0x1049, 588, false, 0},   {0x104A, 589, false, 0},   {0x104B, 590, false, 0},
      {0x104C, 563, true, 0x104C},
      // INQUIRY texts: the field's text with the unit's number
      {0x1050, 591, true, 1},    {0x1053, 591, true, 4},    {0x1054, 592, true, 1},    {0x1058, 593, true, 1},
      {0x105B, 593, true, 4},    {0x105C, 563, true, 0x105C}, {-1, 563, true, -1},
  };
  for (const ErrorTextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    const AnsiString& text = strings->Message[c.message];
    EXPECT_EQ(ThFormat::ErrorText(c.code), c.formatted ? FormatText(text, {c.argument}) : text);
  }
  // The configuration file's name fills the text of a file without unit settings.
  strings->Message[587] = "M587 %s";
  EXPECT_EQ(ThFormat::ErrorText(0x1048), "M587 " + Fabreset::ConfigFilePath(ConfigName));
  // A missing entry gives the tool's own text, formatted as the language file's would be.
  strings->Message[522].clear();
  EXPECT_EQ(ThFormat::ErrorText(0x21), "Erasing the flash failed (error 0x21).");
  strings->Message[500].clear();
  EXPECT_EQ(ThFormat::ErrorText(0x1000), "The drive could not be opened.");
}

// ---- The slot routines: one column's state, text, icon, bar and run state per call ----

struct SlotStateCase {
  const char* name;
  int slot, state;
  const char* text;
  int calls;               // the same call this many times
  int icon;                // -1: the icon stays as it was
  const char* shows;       // status text: "=" as it was, "ready" Message 102, "failed" Message 105, "idle" Message 101
  bool memoCleared, runFailed, timer3;
  int secondPhase;
  int barMax, barPos;      // what the slot 0 bar shows afterwards
};

TEST_F(WorkerFrame, SlotStatesChangeWhatTheirStateSaysAndNothingElse) {
  using S = TfmMain;
  const SlotStateCase cases[] = {
      {"FailWithoutText", 0, S::ssFail, "", 1, S::IconFail, "=", false, false, true, 0, 100, 77},
      {"FailWithText", 0, S::ssFail, "why", 1, S::IconFail, "failed", true, true, false, 0, 100, 77},
      {"ReadyWithoutText", 0, S::ssReady, "", 1, S::IconReady, "ready", false, false, true, 0, 100, 77},
      {"ReadyAppendsItsText", 0, S::ssReady, " (again)", 1, S::IconReady, "ready", false, false, true, 0, 100, 77},
      {"BusyWithoutText", 0, S::ssBusy, "", 1, S::IconBusy, "=", false, false, true, 0, 100, 77},
      {"SecondRunOnce", 0, S::ssSecondRun, "", 1, S::IconDone, "second", false, false, true, 1, 100, 77},
      {"SecondRunTwiceToggles", 0, S::ssSecondRun, "", 2, S::IconDone, "second", false, false, true, 0, 100, 77},
      {"IdleIsNotFormatted", 0, S::ssIdle, "", 1, S::IconIdle, "idle", false, false, true, 0, 100, 77},
      {"UnknownStateMovesOnlyTheBar", 0, 8, "x", 1, -1, "=", false, false, true, 0, 100, 77},
      {"UnboundSlotChangesNothing", 1, S::ssFail, "why", 1, -1, "=", false, false, true, 0, 50, 5},
  };
  TfmMain& m = *fmMain;
  const TfmMain::DeviceColumn& column = m.DeviceColumns[0];
  strings->Message[101] = "idle %d %s";  // placeholders that must stay as they are
  Devices[0].DriveLetters = "E";
  std::strcpy(Devices[0].FlashInfo.PartName, "Brightmere BM256S");
  auto iconShown = [&] {
    for (int i = 0; i < TfmMain::IconCount; ++i) {
      TPicture picture;
      if (m.ImageList1->GetBitmap(i, &picture) && column.StatusIcon->Picture->Image() == picture.Image()) return i;
    }
    return -1;
  };
  for (const SlotStateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A column with something in each field, and an icon that no row's state draws.
    m.ShowSlotState(0, TfmMain::ssBusy, "before", 50, 5);
    TPicture untouched;
    ASSERT_TRUE(m.ImageList1->GetBitmap(TfmMain::IconBusyBlink, &untouched));
    column.StatusIcon->Picture->Assign(&untouched);
    const std::string before = column.StatusEdit->Text;
    m.Memo1->Lines->Clear();
    m.Memo1->Lines->Add("memo");
    m.RunFailed = 0;
    m.Timer3->Enabled = true;
    m.SecondPhase = 0;
    for (int n = 0; n < c.calls; ++n) m.ShowSlotState(c.slot, c.state, c.text, 100, 77);
    std::string expected = before;
    if (std::string(c.shows) == "ready")
      expected = FormatText(strings->Message[102], {0, std::string("Brightmere BM256S")}) + c.text;
    if (std::string(c.shows) == "failed") expected = FormatText(strings->Message[105], {0, std::string("E"), std::string(c.text)});
    if (std::string(c.shows) == "second") expected = FormatText(strings->Message[108], {0, std::string("E")});
    if (std::string(c.shows) == "idle") expected = "idle %d %s";
    EXPECT_EQ(std::string(column.StatusEdit->Text), expected);
    EXPECT_EQ(iconShown(), c.icon < 0 ? TfmMain::IconBusyBlink : c.icon);
    EXPECT_EQ(m.Memo1->Lines->Count > 0 && m.Memo1->Lines->Strings[0] == "memo", !c.memoCleared);
    EXPECT_EQ(m.RunFailed, c.runFailed ? 1 : 0);
    EXPECT_EQ(bool(m.Timer3->Enabled), c.timer3);
    EXPECT_EQ(m.SecondPhase, c.secondPhase);
    EXPECT_EQ(int(column.ProgressBar->Max), c.barMax);
    EXPECT_EQ(int(column.ProgressBar->Position), c.barPos);
  }
}

TEST_F(WorkerFrame, RunFlagKeepsItsValueAndTheSlotRunsWhileItIsNotZero) {
  TfmMain& m = *fmMain;
  const struct {
    uint8_t value;
    int32_t flag;
    int running;
  } cases[] = {{2, 2, 1}, {0, 0, 0}, {1, 1, 1}, {255, 255, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    m.SetSlotRunning(0, c.value);
    EXPECT_EQ(m.RunFlags[0], c.flag) << int(c.value);
    EXPECT_EQ(int(Devices[0].Running), c.running) << int(c.value);
  }
  m.SetSlotRunning(DeviceSlotCount, 1);  // no such slot: nothing is touched
  EXPECT_EQ(m.RunFlags[0], 0);
}

// The success box comes before the countdown: while it is open the countdown has not started, and
// only its OK starts it.
TEST_F(WorkerFrame, TheSuccessBoxsAnswerDecidesWhetherTheCountdownRuns) {
  TfmMain& m = *fmMain;
  const struct {
    int answer;
    bool countsDown;
  } cases[] = {{IDOK, true}, {IDCANCEL, false}, {0, false}, {IDYES, false}};
  Devices[0].DriveLetters = "E";
  Devices[0].Capacity = 61440;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    m.ExitCountdownMode = 0;
    m.ExitCountdown = 0;
    m.Timer3->Enabled = true;
    m.Timer1->Enabled = true;
    bool timer3WhileOpen = true;
    int modeWhileOpen = -1, countdownWhileOpen = -1;
    std::string statusWhileOpen;
    SetMessageBoxHook([&](const TMessageBoxCall& call) {
      timer3WhileOpen = m.Timer3->Enabled;
      modeWhileOpen = m.ExitCountdownMode;
      countdownWhileOpen = m.ExitCountdown;
      statusWhileOpen = m.DeviceColumns[0].StatusEdit->Text;
      EXPECT_EQ(std::string(call.Caption), "Success!");
      return c.answer;
    });
    m.ShowSlotState(0, TfmMain::ssSuccess, "", 100, 100);
    SetMessageBoxHook(nullptr);
    EXPECT_FALSE(timer3WhileOpen);
    EXPECT_EQ(modeWhileOpen, 0);
    EXPECT_EQ(countdownWhileOpen, 0);
    EXPECT_EQ(statusWhileOpen, FormatText(strings->Message[103], {0, std::string("E"), int64_t(30)}));
    EXPECT_EQ(m.ExitCountdownMode, 1);
    EXPECT_EQ(m.ExitCountdown, 8);
    EXPECT_EQ(bool(m.Timer3->Enabled), c.countsDown);
    EXPECT_FALSE(m.Timer1->Enabled);
    EXPECT_TRUE(m.Button2->Enabled);
  }
}

// ---- Runs ----

std::vector<std::string> LogLines(const ProgramFolder& program, const std::string& name) {
  std::vector<std::string> lines;
  std::string text = program.read(name);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(WorkerFrame, SuccessfulRunLogsHeaderStepsAndEnd) {
  Fabreset::fmSetup->DebugLog = true;
  program.write("Device0format.LOG", "");
  PlugAndOpen();
  EXPECT_EQ(Run({ResetGrade::Normal, ResetTypeScanThenMp}), "PASS");
  auto lines = LogLines(program, "Device0format.LOG");
  auto header = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("Current Dev : ", 0) == 0; });
  ASSERT_NE(header, lines.end());
  EXPECT_EQ(*header, "Current Dev : " + Devices[0].DevicePath);
  EXPECT_EQ(header[1], "MP Fw Code Path : " + ExeDir + "Rams\\KT2G");
  EXPECT_EQ(header[2].rfind("MP Fw Code File : ", 0), 0u);
  EXPECT_EQ(header[3], std::string(39, '='));
  // Steps in order, one trace line per command, and the end line last.
  auto flash = std::find(lines.begin(), lines.end(), "Flash Initial...");
  auto erase = std::find(lines.begin(), lines.end(), "Erase All...");
  EXPECT_LT(flash, erase);
  EXPECT_TRUE(std::any_of(flash, erase, [](auto& l) { return l.rfind("CMD DD 01 01", 0) == 0; }));
  EXPECT_EQ(lines.back(), "DoFormat End");
  EXPECT_FALSE(Has(lines, "Mass Production fail(0021)"));
  EXPECT_EQ(Devices[0].hDevice, nullptr);  // a finished grade closes its handle
  EXPECT_EQ(fmMain->RunStarted.load(), 0);
  EXPECT_EQ(fmMain->Workers[0], nullptr);
  EXPECT_EQ(fmMain->RunFlags[0], 0);
}

TEST_F(WorkerFrame, FailingStepEndsTheRunWithItsCode) {
  ASSERT_NO_FATAL_FAILURE(PlugWithFailingErase());
  testing_support::CommandLog commands;
  std::string status = Run({ResetGrade::Normal, ResetTypeScanThenMp});
  EXPECT_EQ(status, FormatText(strings->Message[4], {ThFormat::ErrorText(0x21)}));
  auto lines = LogLines(program, "Device0format.LOG");
  EXPECT_TRUE(Has(lines, "Mass Production fail(0021)"));
  EXPECT_EQ(lines.back(), "DoFormat End");
  // Nothing after the failed erase: no re-initialisation for erase.
  auto sent = commands.take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().cdb[0], 0xDD);
  EXPECT_EQ(sent.back().cdb[1], 0x02);
  EXPECT_FALSE(sent.back().good);
  EXPECT_EQ(Status(), FormatText(strings->Message[105], {0, Devices[0].DriveLetters, ThFormat::ErrorText(0x21)}));
  EXPECT_EQ(fmMain->RunFailed, 1);
  EXPECT_NE(Devices[0].hDevice, nullptr);  // a failed run leaves the handle open
  EXPECT_EQ(fmMain->RunStarted.load(), 0);
}

TEST_F(WorkerFrame, ExceptionBeforeTheGateFailsTheRunAndClosesIt) {
  PlugAndOpen();
  testing_support::CommandLog commands;
  Fabreset::TfmSetup* settings = Fabreset::fmSetup;
  SelectResetMode({ResetGrade::Normal, ResetTypeScanThenMp});
  Fabreset::fmSetup = nullptr;  // the settings cannot be taken
  Start0();
  EXPECT_TRUE(WaitForWorkers());
  Fabreset::fmSetup = settings;
  EXPECT_EQ(Devices[0].StatusText, FormatText(strings->Message[4], {strings->Message[577]}));
  EXPECT_EQ(fmMain->RunFlags[0], 0);
  EXPECT_EQ(fmMain->RunStarted.load(), 0);
  EXPECT_EQ(commands.count(), 0u);
}

TEST_F(WorkerFrame, ExceptionInsideTheSequenceIsAFailureNotASuccess) {
  PlugAndOpen();
  SetMessageBoxHook([](const TMessageBoxCall&) -> int { throw Exception("box failed"); });
  // NG type 0 shows the success box at its end; the box throws.
  std::string status = Run({ResetGrade::Normal, ResetTypeNewFlash});
  EXPECT_EQ(status, FormatText(strings->Message[4], {strings->Message[577]}));
  EXPECT_EQ(fmMain->RunFailed, 1);
  EXPECT_EQ(fmMain->RunStarted.load(), 0);
}

TEST_F(WorkerFrame, ExceptionInTheEndBlockStillEndsTheRunOnceAsAFailure) {
  ASSERT_NO_FATAL_FAILURE(PlugWithFailingErase());
  TfmMain& m = *fmMain;
  const AnsiString failure = ThFormat::ErrorText(0x21);
  // The end block's failure display throws as the failed text reaches the slot's status edit.
  TEdit* edit = m.DeviceColumns[0].StatusEdit;
  const AnsiString failedText = FormatText(strings->Message[105], {0, Devices[0].DriveLetters, failure});
  int throws = 0;
  edit->OnChange = [&](TObject*) {
    if (edit->Text == failedText && throws++ == 0) throw Exception("display failed");
  };
  std::string status = Run({ResetGrade::Normal, ResetTypeScanThenMp});
  edit->OnChange = nullptr;
  EXPECT_EQ(throws, 1);
  EXPECT_EQ(status, FormatText(strings->Message[4], {failure}));
  EXPECT_EQ(m.RunFailed, 1) << "the failure state is set although its display threw";
  EXPECT_EQ(m.RunFlags[0], 0);
  EXPECT_EQ(m.Workers[0], nullptr);
  EXPECT_EQ(m.RunStarted.load(), 0);
  EXPECT_EQ(m.RunOpen, 0);
  EXPECT_EQ(m.PollingEnabled, 1) << "the end-of-run check ran";
  EXPECT_TRUE(boxes.calls.empty()) << "no success box";
  auto lines = LogLines(program, "Device0format.LOG");
  EXPECT_TRUE(Has(lines, "Mass Production fail(0021)"));
  EXPECT_TRUE(Has(lines, "Exception: display failed"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DoFormat End"), 1);
  EXPECT_EQ(lines.back(), "DoFormat End");
  // The display lock is free again for every thread.
  bool free = false;
  std::thread([&] {
    free = m.DisplayLock->TryEnter();
    if (free) m.DisplayLock->Leave();
  }).join();
  EXPECT_TRUE(free);
}

TEST_F(WorkerFrame, DisplayRequestsAreCarriedOutInOrderAroundATimerTick) {
  PlugAndOpen();
  std::vector<std::string> seen;
  TTimer timer(nullptr);
  timer.Interval = 1;
  timer.OnTimer = [&](TObject*) { seen.push_back("tick"); };
  timer.Enabled = true;
  std::thread worker([&] {
    ShowStep(0, 2, 10, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ShowStep(0, 5, 10, 6);
  });
  auto* edit = fmMain->DeviceColumns[0].StatusEdit;
  std::string last;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline && seen.size() < 50) {
    QCoreApplication::processEvents();
    TThread::CheckSynchronize();
    if (edit->Text != last) seen.push_back(last = edit->Text);
    if (last == FormatText(strings->Message[104], {FormatText(strings->Message[405], {0})})) break;
  }
  worker.join();
  timer.Enabled = false;
  auto first = std::find(seen.begin(), seen.end(), FormatText(strings->Message[104], {FormatText(strings->Message[402], {0})}));
  auto second = std::find(seen.begin(), seen.end(), FormatText(strings->Message[104], {FormatText(strings->Message[405], {0})}));
  ASSERT_NE(first, seen.end());
  ASSERT_NE(second, seen.end());
  EXPECT_LT(first, second);
  EXPECT_TRUE(std::find(first, second, "tick") != second) << "a tick falls between the two requests";
  EXPECT_EQ(fmMain->DeviceColumns[0].ProgressBar->Position, 6);
}

TEST_F(WorkerFrame, TheRunClosesOnceWhicheverEndComesLast) {
  TfmMain& m = *fmMain;
  for (bool firstCloses : {true, false}) {
    SCOPED_TRACE(firstCloses);
    m.RunLog = new TLog(program.win("Run.log"), true, true, false);
    m.RunStarted = 1;
    m.SetSlotRunning(0, 1);
    if (!firstCloses) {
      EXPECT_EQ(m.FinishRunIfIdle(), 0);  // a slot still runs: nothing changes
    }
    EXPECT_EQ(m.RunStarted.load(), 1);
    EXPECT_EQ(m.EndSlotRun(0), 1);
    EXPECT_EQ(m.RunLog, nullptr);
    EXPECT_EQ(m.RunStarted.load(), 0);
    // A second end of the same run closes nothing again.
    m.RunStarted = 1;
    EXPECT_EQ(m.EndSlotRun(0), 1);
    EXPECT_EQ(m.RunStarted.load(), 1);
    m.RunStarted = 0;
  }
}

TEST_F(WorkerFrame, SecondRunKeepsARescanRequestedMeanwhile) {
  TfmMain& m = *fmMain;
  m.LastDriveMask = 0x18;
  m.SetSlotRunning(0, 1);
  m.ShowSlotState(0, TfmMain::ssSecondRun, "", 100, 100);
  EXPECT_EQ(m.PollingEnabled, 0) << "only the end of the run re-arms the poll";
  EXPECT_EQ(m.SecondPhase, 1);
  EXPECT_EQ(Fabreset::fmSetup->cbNGMPType->ItemIndex, 0);
  m.LastDriveMask = 0;  // a rescan asked for before the worker ended
  EXPECT_EQ(m.EndSlotRun(0), 1);
  EXPECT_EQ(m.LastDriveMask, 0u);
  EXPECT_EQ(m.PollingEnabled, 1);
  EXPECT_TRUE(m.Timer1->Enabled);
}

}  // namespace
}  // namespace resettool_test
