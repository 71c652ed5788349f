// The main window's drive poll: Timer1, the rescan of the drives and the slots it opens, Refresh and
// Eject.
#include "resettool/uMain.h"

#include <cstring>
#include <string>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Uenum.h"
#include "resettool/TextFormat.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMainShared.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"

namespace Fabreset {

// ---- The drive poll ----------------------------------------------------------------------------

void TfmMain::Timer1Timer(TObject*) {
  Timer1->Enabled = false;
  btnStart->Enabled = false;
  btnRefresh->Enabled = false;
  BringToFront();
  if (!PollingEnabled) return;
  // A worker that re-armed the poll (ssSecondRun) still owns its slot until its run flag drops.
  if (AnyRunFlag()) {
    Timer1->Enabled = true;
    return;
  }
  uint32_t mask = GetLogicalDrives();
  if (mask != LastDriveMask || RescanRequested) {
    try {
      if (!RescanDrives(mask)) return;
    } catch (const Exception& e) {
      ReportPollError(e.Message);
      LastDriveMask = mask;
      RescanRequested = 0;
    }
  }
  Timer1->Enabled = true;
  btnStart->Enabled = true;
  btnRefresh->Enabled = true;
}

bool TfmMain::RescanDrives(uint32_t mask) {
  // The tool ends by itself only when the drive it showed goes: a drive that arrives never ends it.
  bool driveWasShown = !AnsiString(Label13->Caption).empty();
  Button1->Enabled = false;
  if (!RunFailed && !SecondPhase) {
    SetViewHeight(OperatorViewHeight);
    Label13->Caption = "";
  }
  if (Form1) Form1->cmdGetUSB->Click();
  Sleep(100);
  // Between the passes only the drive the reset started on counts.
  if (SecondRunPending()) Label13->Caption = Form1 && Form1->SawSerial(RunSerial) ? RunSerial : AnsiString();
  // A drive whose serial the system has not given yet is looked at again at the next tick.
  bool identityPending = Form1 && Form1->IdentityPending();
  if (!AnsiString(Label13->Caption).empty()) Button1->Enabled = true;
  if (!Button1->Enabled && !Button3->Enabled) {
    if (!RunFailed && !SecondPhase && driveWasShown && !identityPending) {
      Button2->Click();
      return false;
    }
    // The operator reads why the run failed and leaves; the poll keeps watching the drive set.
    if (RunFailed || SecondPhase) {
      SetViewHeight(FullViewHeight);
      Button2->Enabled = true;
    }
    LastDriveMask = mask;
    RescanWhileIdentityPending(identityPending);
    Timer1->Enabled = true;
    return false;
  }
  Button3->Enabled = false;
  CloseDeviceHandles();
  ResetDeviceTable();
  for (bool& ready : ReadySlots) ready = false;
  SetupSlotColumns();
  RunFlagLock->Enter();
  for (int32_t& flag : RunFlags) flag = 0;
  RunFlagLock->Leave();
  EnumerateHostControllers(SearchIds());
  Label13->Caption = "";
  Sleep(500);
  if (SecondRunPending()) OpenRunDrive();
  else
    for (int32_t row = 0; row < UsbDriveCount; ++row) OpenDriveOfRow(row);
  if (AnsiString(Label13->Caption).empty()) Button1->Enabled = false;
  LastDriveMask = mask;
  RescanWhileIdentityPending(identityPending);
  return true;
}

void TfmMain::RescanWhileIdentityPending(bool pending) {
  // Bounded, so that a drive whose serial never comes does not cost a rescan every tick for good.
  IdentityRescans = pending ? IdentityRescans + 1 : 0;
  RescanRequested = pending && IdentityRescans <= MaxIdentityRescans ? 1 : 0;
}

AnsiString TfmMain::SerialOfRow(int32_t row) const {
  const UsbDriveRow& drive = UsbDriveTable[row];
  return Form1 ? Form1->SerialAt(drive.HubName, drive.Port) : AnsiString();
}

void TfmMain::OpenRunDrive() {
  // The reset's drive into slot 0, wherever it is plugged now; no other drive gets a command.
  for (int32_t row = 0; row < UsbDriveCount; ++row) {
    if (SerialOfRow(row) != RunSerial) continue;
    DeviceSlot = 0;
    OpenDriveOfRow(row);
    return;
  }
}

void TfmMain::OpenDriveOfRow(int32_t row) {
  const UsbDriveRow& drive = UsbDriveTable[row];
  std::string letters(drive.Letters, strnlen(drive.Letters, DriveLetterCount));
  int32_t slot = DeviceSlot;
  // The serial that goes into slot 0's table is the serial of slot 0's own drive, by its hub and
  // port; a drive without one yet is not known well enough to be opened.
  AnsiString serial = SerialOfRow(row);
  if (letters.empty() || serial.empty() || slot >= DeviceSlotCount) {
    ++DeviceSlot;
    return;
  }
  if (slot == 0) Label13->Caption = serial;
  int result = OpenDevice(letters, row);
  Devices[slot].DriveLetters = letters;
  if (result != 0) {
    ShowSlotState(slot, ssFail, RefusalText(result), 100, 0);
  } else if (uint32_t(Devices[slot].FlashInfo.Blocks) < uint32_t(int(fmSetup->edResBlock->Value))) {
    ShowSlotState(slot, ssFail, FormatText(MessageText(564), {uint32_t(Devices[slot].FlashInfo.Blocks)}), 100, 0);
  } else {
    ReadySlots[slot] = true;
    ShowSlotState(slot, ssReady, "", 100, 0);
    if (slot == 0 && fmSetup->chkAuto->Checked) {
      lbRamName->Caption = Devices[slot].FlashInfo.RamName;
      lbMPFwVer->Caption = Devices[slot].FirmwareName;
    }
  }
  ++DeviceSlot;
}

AnsiString TfmMain::RefusalText(int result) const {
  // The refusals of identification have texts of their own, as in a run; any other code is shown
  // by its number.
  switch (result) {
    case ERR_DEVICE_OPEN:
    case ERR_NO_CHIP_ENABLE:
    case ERR_FLASH_UNKNOWN:
    case ERR_FLASH_MISMATCH:
    case ERR_FLASH_DIFFERENT: return ThFormat::ErrorText(result);
    default: return FormatText(MessageText(563), {result});
  }
}

void TfmMain::ReportPollError(const AnsiString& message) {
  Exception error(message);
  Application->ShowException(&error);
}

void TfmMain::edVIDKeyDown(TObject*, WORD& Key, TShiftState) {
  if (Key == VK_RETURN) {
    LastDriveMask = 0;
    RescanRequested = 1;
  }
}

void TfmMain::btnRefreshClick(TObject*) {
  LastDriveMask = 0;
  RescanRequested = 1;
  btnRefresh->Enabled = false;
  btnStart->Enabled = false;
  ++AutoStep;
}

void TfmMain::btnEjectClick(TObject*) {
  // The worker owns the slot's handle during a run.
  if (RunInProgress()) return;
  HANDLE device = Devices[0].hDevice;
  SetMediaRemoval(device, 0);
  EjectMedia(device);
  if (device) CloseHandle(device);
  Devices[0].hDevice = nullptr;
  ReadySlots[0] = false;
}

}  // namespace Fabreset
