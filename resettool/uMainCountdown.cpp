// The main window's Timer3: the blinking slot icon, the automatic second run and the exit countdown.
#include "resettool/uMain.h"

#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMainShared.h"

namespace Fabreset {

// ---- Timer3: blinking, the automatic second run, the exit countdown ----------------------------

void TfmMain::Timer3Timer(TObject*) {
  if (ExitCountdownMode == 1) {
    CountDownToExit();
    return;
  }
  // Nothing to blink for: no run and no second run to come.
  if (!RunInProgress() && !SecondRunPending()) {
    Timer3->Enabled = false;
    return;
  }
  BlinkSlotIcon();
  DriveSecondRun();
}

void TfmMain::BlinkSlotIcon() {
  BlinkPhase = BlinkPhase == 0 ? 1 : 0;
  if (BlinkPhase == 1)
    SetIcon(0, SecondPhase == 1 ? IconBusy : IconReady);
  else
    SetIcon(0, SecondPhase == 1 ? IconBusyBlink : IconReadyBlink);
}

bool TfmMain::SecondRunPending() const { return SecondPhase == 1 && !SecondRunStarted && !RunFailed; }

void TfmMain::DriveSecondRun() {
  if (!SecondRunPending()) return;
  // The second pass takes a rescan of its own; a refresh the operator clicked meanwhile counts a
  // step but is no such rescan, and must not leave the pass waiting for good.
  if (btnRefresh->Enabled && AutoStep < 2) {
    btnRefresh->Click();
    Repaint();
    AutoStep = 2;
  }
  if (AutoStep < 2 || RunInProgress()) return;
  if (btnStart->Enabled && SlotReady(0) && Devices[0].hDevice) {
    Repaint();
    Button1->Enabled = false;
    AutoStep = 2;
    SecondRunStarted = true;
    SelectSecondPhase();
    btnStart->Click();
    return;
  }
  if (++SecondRunWait < SecondRunWaitLimit) return;
  // The text names the drive that is missing: another drive plugged meanwhile was left alone.
  AnsiString missing = RunSerial.empty() ? MessageText(MsgSecondRunTimeout)
                                         : FormatText(MessageText(MsgRunDriveMissing), {RunSerial});
  ShowSlotState(0, ssFail, missing, 100, 100);
}

void TfmMain::CountDownToExit() {
  --ExitCountdown;
  Button2->Caption = "EXIT[" + IntToStr(ExitCountdown / 2) + "]";
  Button2->Repaint();
  if (ExitCountdown >= 1) return;
  // A worker may still be finishing its run: the exit waits for it, tick by tick.
  if (RunInProgress()) {
    ExitCountdown = 1;
    return;
  }
  Timer3->Enabled = false;
  btnExit->Click();
}

}  // namespace Fabreset
