// Stand-ins of the main window's slot routines and worker start until their own section lands
// (this file goes then).
#include <QColor>
#include <QImage>
#include <QPainter>

#include "classlib/Dialogs.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"

namespace Fabreset {

namespace {

// Returns an empty text while no language strings are loaded. Otherwise it returns the numbered
// message filled with the arguments.
AnsiString Formatted(int number, std::initializer_list<TextArg> args) {
  if (!ProgramStrings) return {};
  return FormatText(ProgramStrings->Message[number], args);
}

// Uses the same colour order as the icon indices. The transparent background and the 28-pixel disc
// at offset 2 leave a 2-pixel margin in the 32-pixel image.
QImage Disc(int index) {
  static const QColor colours[TfmMain::IconCount] = {
      QColor(150, 150, 150), QColor(40, 160, 60), QColor(40, 90, 200), QColor(200, 40, 40), QColor(30, 70, 190),
      QColor(200, 40, 40),   QColor(90, 90, 90),  QColor(90, 90, 90),  QColor(130, 170, 230), QColor(60, 120, 220)};
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colours[index]);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  return image;
}

}  // namespace

// Creates the image list and every slot's four controls under the same names that the binding code
// looks up. It sets no bounds, makes no locks and does not bind DeviceColumns.
void TfmMain::CreateSlotColumns() {
  ImageList1 = new TImageList(this);
  ImageList1->Name = "ImageList1";
  ImageList1->Width = 32;
  ImageList1->Height = 32;
  for (int i = 0; i < IconCount; ++i) ImageList1->AddImage(Disc(i));
  for (int slot = 0; slot < DeviceSlotCount; ++slot) {
    AnsiString n = IntToStr(slot + 1);
    plColumn[slot] = new TPanel(this);
    plColumn[slot]->Name = "plColumn" + n;
    plColumn[slot]->Parent = this;
    Im[slot] = new TImage(this);
    Im[slot]->Name = "Im" + n;
    Im[slot]->Parent = plColumn[slot];
    edSCStatus[slot] = new TEdit(this);
    edSCStatus[slot]->Name = "edSCStatus" + n;
    edSCStatus[slot]->Parent = plColumn[slot];
    ProgressBar[slot] = new TProgressBar(this);
    ProgressBar[slot]->Name = "ProgressBar" + n;
    ProgressBar[slot]->Parent = plColumn[slot];
  }
}

// Unlike the other SetIcon, an unbound StatusIcon is checked here, and in that case nothing is
// drawn.
void TfmMain::SetIcon(int32_t slot, int index) {
  TPicture picture;
  if (DeviceColumns[slot].StatusIcon && ImageList1->GetBitmap(index, &picture))
    DeviceColumns[slot].StatusIcon->Picture->Assign(&picture);
}

// When called off the GUI thread, it calls itself again through Synchronize. Only the idle, ready
// and fail states change the icon and texts; every other state only sets the bar.
void TfmMain::ShowSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  if (!InGuiThread()) {
    TThread::Synchronize(nullptr, [&] { ShowSlotState(slot, state, text, max, position); });
    return;
  }
  if (slot < 0 || slot >= DeviceSlotCount || !DeviceColumns[slot].StatusEdit) return;
  const HDEVICE& device = Devices[slot];
  TEdit* status = DeviceColumns[slot].StatusEdit;
  switch (state) {
    case ssIdle:
      SetIcon(slot, IconIdle);
      status->Text = ProgramStrings ? ProgramStrings->Message[MsgSlotIdle] : AnsiString();
      break;
    case ssReady:
      SetIcon(slot, IconReady);
      status->Text = Formatted(MsgSlotReady, {slot, AnsiString(device.FlashInfo.PartName)}) + text;
      break;
    case ssFail:
      SetIcon(slot, IconFail);
      if (text.empty()) break;
      status->Text = Formatted(MsgSlotFailed, {slot, device.DriveLetters, text});
      Memo1->Lines->Clear();
      Memo1->Lines->Add("Oops!!!");
      RunFailed = 1;
      Memo1->Lines->Add(
          "We are having difficulty resetting this device.Please contact our support group for further assistance.");
      Memo1->Lines->Add(SupportContact);
      Timer3->Enabled = false;
      break;
    default: break;
  }
  DeviceColumns[slot].ProgressBar->Max = max;
  DeviceColumns[slot].ProgressBar->Position = position;
}

// RunFlags and the device's Running flag change together under RunFlagLock, so a reader that holds
// the lock sees the two agree.
void TfmMain::SetSlotRunning(int32_t slot, uint8_t value) {
  RunFlagLock->Enter();
  RunFlags[slot] = value;
  Devices[slot].Running = value != 0;
  RunFlagLock->Leave();
}

// Returns 0 while any served slot still runs. With no run open and no run log, it returns 1 and
// touches nothing. Otherwise it records the drive mask, re-arms polling unless an exit countdown
// is set, enables the controls and closes the log.
int32_t TfmMain::FinishRunIfIdle() {
  for (int slot = 0; slot < ActiveSlotCount; ++slot)
    if (RunFlags[slot]) return 0;
  if (!RunOpen && !RunLog) return 1;
  // A requested rescan stores a mask of 0 in place of the current drive letters, and the request
  // is consumed here.
  LastDriveMask = RescanRequested ? 0 : GetLogicalDrives();
  RescanRequested = 0;
  if (ExitCountdownMode == 0) {
    Timer1->Enabled = true;
    PollingEnabled = 1;
  }
  EnableMainControls(true);
  CloseRunLog();
  return 1;
}

// The entry is cleared only while it still points at this worker, so a worker that ends late
// cannot clear a newer worker's entry.
void TfmMain::ForgetWorker(int32_t slot, const ThFormat* worker) {
  if (Workers[slot] == worker) Workers[slot] = nullptr;
}

bool TfmMain::StartWorker(int32_t) { return false; }

}  // namespace Fabreset
