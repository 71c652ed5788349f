// The main window's run control: RESET and EXIT, the phases of a reset, the workers it starts, and
// the run flags that say when the run is over.
#include "resettool/uMain.h"

#include <initializer_list>

#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMainShared.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"

namespace Fabreset {

bool TfmMain::AnyRunFlag() const {
  if (RunFlagLock) RunFlagLock->Enter();
  bool any = false;
  for (int slot = 0; slot < ActiveSlotCount; ++slot) any = any || RunFlags[slot] != 0;
  if (RunFlagLock) RunFlagLock->Leave();
  return any;
}

bool TfmMain::RunInProgress() const { return RunOpen != 0 || RunLog != nullptr || AnyRunFlag(); }

bool TfmMain::RunUnderWay() const { return RunInProgress() || SecondRunPending(); }

// ---- Run control -------------------------------------------------------------------------------

void TfmMain::Button1Click(TObject*) {
  SetViewHeight(FullViewHeight);
  Button3->Enabled = true;
  Button3->TabStop = true;
  Button1->Enabled = false;
}

void TfmMain::Button3Click(TObject*) {
  if (RunUnderWay()) return;
  if (!SlotReady(0) || !Devices[0].hDevice) {
    Memo1->Lines->Add("");
    Memo1->Lines->Add(MessageText(MsgNothingToReset));
    return;
  }
  BeginReset();
  Button3->Enabled = false;
  Button2->Enabled = false;
  RunSerial = Label13->Caption;
  SelectFirstPhase();
  btnStart->Click();
  if (RunInProgress()) {
    Timer3->Enabled = true;
    return;
  }
  // The run did not start or ended at once: the operator can try again or leave.
  Button3->Enabled = true;
  Button2->Enabled = true;
}

void TfmMain::BeginReset() {
  // A reset starts from its first pass whatever the last one left: its failure, its finished
  // second pass, a countdown that was not confirmed.
  RunFailed = 0;
  SecondPhase = 0;
  SecondRunDue = 0;
  SecondRunStarted = false;
  SecondRunWait = 0;
  AutoStep = 0;
  ExitCountdownMode = 0;
}

void TfmMain::SelectFirstPhase() {
  fmSetup->rbNGFW->Checked = true;
  fmSetup->cbNGMPType->ItemIndex = 2;
  ShowFirmwareOfGrade();
}

void TfmMain::SelectSecondPhase() {
  fmSetup->rbNGFW->Checked = true;
  fmSetup->cbNGMPType->ItemIndex = 0;
  ShowFirmwareOfGrade();
}

void TfmMain::ShowFirmwareOfGrade() {
  if (!fmSetup->chkAuto->Checked || !SlotReady(0)) return;
  lbMPFwVer->Caption = FirmwareFileName(Devices[0].FlashInfo, fmSetup->rbDGFW->Checked);
}

void TfmMain::Button2Click(TObject*) { btnExit->Click(); }

void TfmMain::btnExitClick(TObject*) {
  if (RunInProgress()) {
    Application->MessageBox(MessageText(MsgCloseDuringRun), "", MB_OK | MB_ICONWARNING);
    return;
  }
  PostQuitMessage(0);
}

bool TfmMain::StartWorker(int32_t slot) {
  auto* worker = new ThFormat(true);
  worker->DeviceIndex = slot;
  worker->FreeOnTerminate = true;
  Workers[slot] = worker;
  StartedThisRun[slot] = true;
  SetSlotRunning(slot, 1);
  worker->Resume();
  return true;
}

void TfmMain::btnStartClick(TObject*) {
  if (RunInProgress()) return;
  if (ConfigLoadPending) LoadConfiguration();
  EnableMainControls(false);
  PollingEnabled = 0;
  if (!OpenRunLog()) {
    AnsiString failure = FormatText(MessageText(MsgRunLogFailed), {RunLogFileName(LastRunLogTime)});
    EnableMainControls(true);
    PollingEnabled = 1;
    Timer1->Enabled = true;
    // The second pass starts by itself: its refusal ends the reset in the failure view.
    if (SecondRunStarted) EndResetInFailure(failure);
    else Application->MessageBox(failure, "", MB_OK | MB_ICONSTOP);
    return;
  }
  RunOpen = 1;
  SecondRunWait = 0;
  for (int32_t slot = 0; slot < ActiveSlotCount; ++slot) {
    if (!Devices[slot].hDevice || !SlotReady(slot)) continue;
    ReadySlots[slot] = false;  // a drive is started once per rescan
    StartWorker(slot);
    Sleep(100);
  }
  RunStarted = 1;
  FinishRunIfIdle();
}

void TfmMain::EnableMainControls(bool enable) {
  for (TControl* control : std::initializer_list<TControl*>{btnStart, btnSetup, btnExit, ComboBox1, Button6, Label3,
                                                            Label35, Label36, edVID, edPID, btnRefresh, btnEject})
    if (control) control->Enabled = enable;
}

void TfmMain::SetSlotRunning(int32_t slot, uint8_t value) {
  if (slot < 0 || slot >= DeviceSlotCount) return;
  RunFlagLock->Enter();
  RunFlags[slot] = value;
  Devices[slot].Running = value != 0 ? 1 : 0;
  if (value) RunOpen = 1;
  RunFlagLock->Leave();
}

int32_t TfmMain::CloseRunIfIdle() {
  for (int slot = 0; slot < ActiveSlotCount; ++slot) {
    RunFlagLock->Enter();
    int32_t running = RunFlags[slot];
    RunFlagLock->Leave();
    if (running) return 0;
  }
  // The run closes once: a second worker that finds it idle too changes nothing.
  if (!RunOpen && !RunLog) return 1;
  RunOpen = 0;
  // A rescan asked for during the run is kept.
  if (RescanRequested || LastDriveMask == 0) LastDriveMask = 0;
  else LastDriveMask = GetLogicalDrives();
  RescanRequested = 0;
  if (ExitCountdownMode == 0) {
    Timer1->Enabled = true;
    PollingEnabled = 1;
  }
  SecondRunDue = 0;
  EnableMainControls(true);
  // A pass whose outcome the log could not take ends the reset: what comes next would run unlogged.
  if (!CloseRunLog() && !RunFailed) EndResetInFailure(MessageText(MsgRunLogStopped));
  return 1;
}

void TfmMain::EndResetInFailure(const AnsiString& why) {
  ShowSlotState(0, ssFail, why, 100, 100);
  Button2->Enabled = true;
}

int32_t TfmMain::FinishRunIfIdle() {
  int32_t result = 0;
  auto finish = [&] {
    THeldLock held(FinishLock);
    result = CloseRunIfIdle();
  };
  if (InGuiThread()) finish();
  else TThread::Synchronize(nullptr, finish);
  return result;
}

int32_t TfmMain::EndSlotRun(int32_t slot) {
  int32_t result = 0;
  auto end = [&] {
    THeldLock held(FinishLock);
    SetSlotRunning(slot, 0);
    result = CloseRunIfIdle();
  };
  if (InGuiThread()) end();
  else TThread::Synchronize(nullptr, end);
  return result;
}

void TfmMain::ForgetWorker(int32_t slot, const ThFormat* worker) {
  if (slot >= 0 && slot < DeviceSlotCount && Workers[slot] == worker) Workers[slot] = nullptr;
}

}  // namespace Fabreset
