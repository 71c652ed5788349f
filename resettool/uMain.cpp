// The main window Fabreset::TfmMain.
#include "resettool/uMain.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include "classlib/Dialogs.h"
#include "resettool/DefaultConfig.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"

namespace Fabreset {

TfmMain* fmMain = nullptr;

namespace {

TumNumberEdit* MakeIdEdit(TfmMain* form, const char* name, int left, int top, int value) {
  auto* edit = new TumNumberEdit(form);
  edit->Name = name;
  edit->Parent = form;
  edit->SetBounds(left, top, 57, 21);
  edit->EditType = etHexadecimal;
  edit->MaxLength = 4;
  edit->TabStop = false;
  edit->Value = value;
  return edit;
}

}  // namespace

TfmMain::TfmMain(TComponent* owner) : TForm(owner) {
  Name = "fmMain";
  Tag = 100;
  ClientWidth = 844;
  ClientHeight = 543;
  Label6 = new TLabel(this);
  Label6->Name = "Label6";
  Label6->Parent = this;
  Label6->SetBounds(16, 48, 32, 18);
  Label6->Caption = "SN:";
  Label13 = new TLabel(this);
  Label13->Name = "Label13";
  Label13->Parent = this;
  Label13->SetBounds(48, 48, 200, 18);
  Label13->Caption = "";
  InEXE1 = new TInEXE(this);
  InEXE1->Name = "InEXE1";
  InEXE1->FileExt = ".ini";
  InEXE1->SetPackedData(DefaultConfigBlob, DefaultConfigBlobSize);
  try {
    InEXE1->Extract();
  } catch (const Exception&) {
    // No temporary file: every configuration key then reads as its default.
  }
  edVID = MakeIdEdit(this, "edVID", 568, 376, 0x178C);
  edPID = MakeIdEdit(this, "edPID", 568, 408, 0x2002);
  OnDestroy = [this](TObject* sender) { FormDestroy(sender); };
  CreateSlotColumns();
}

void TfmMain::FormDestroy(TObject*) {
  AnsiString extracted = InEXE1->GetFileName();
  if (!extracted.empty()) DeleteFile(extracted);
}

}  // namespace Fabreset

// ==== Slot columns, slot states and run flags ====

namespace Fabreset {

namespace {

AnsiString SlotMessage(int number) {
  if (!ProgramStrings || number < 0 || number >= TProgramString::TextCount) return {};
  return ProgramStrings->Message[number];
}

AnsiString SlotFormatted(int number, std::initializer_list<TextArg> args) {
  AnsiString text = SlotMessage(number);
  return text.empty() ? AnsiString() : FormatText(text, args);
}

// The icons of ImageList1: a filled disc in the state's colour (the pictures are ours; only the
// indices and their roles are fixed).
QImage SlotIcon(int index) {
  static const QColor Colours[TfmMain::IconCount] = {
      QColor(150, 150, 150), QColor(40, 160, 60),  QColor(40, 90, 200), QColor(200, 40, 40), QColor(30, 70, 190),
      QColor(200, 40, 40),   QColor(90, 90, 90),   QColor(90, 90, 90),  QColor(130, 170, 230), QColor(60, 120, 220)};
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Colours[index]);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, 28, 28);
  return image;
}

}  // namespace

void TfmMain::CreateFrameStandIns() {
  if (!Memo1) {
    Memo1 = new TMemo(this);
    Memo1->Name = "Memo1";
    Memo1->Parent = this;
    Memo1->SetBounds(8, 104, 257, 137);
  }
  if (!Button2) {
    Button2 = new TButton(this);
    Button2->Name = "Button2";
    Button2->Parent = this;
    Button2->SetBounds(272, 8, 73, 73);
    Button2->Caption = "EXIT";
  }
  if (!Timer1) {
    Timer1 = new TTimer(this);
    Timer1->Name = "Timer1";
    Timer1->Enabled = false;
    Timer1->Interval = 1000;
  }
  if (!Timer3) {
    Timer3 = new TTimer(this);
    Timer3->Name = "Timer3";
    Timer3->Enabled = false;
    Timer3->Interval = 500;
  }
  if (!lbRamName) {
    lbRamName = new TLabel(this);
    lbRamName->Name = "lbRamName";
    lbRamName->Parent = this;
    lbRamName->SetBounds(400, 300, 120, 18);
  }
  if (!lbMPFwVer) {
    lbMPFwVer = new TLabel(this);
    lbMPFwVer->Name = "lbMPFwVer";
    lbMPFwVer->Parent = this;
    lbMPFwVer->SetBounds(400, 324, 120, 18);
  }
}

void TfmMain::EnableMainControls(bool) {}

void TfmMain::CloseRunLog() {
  if (RunLog) {
    for (int slot = 0; slot < ActiveSlotCount; ++slot)
      if (Devices[slot].hDevice) RunLog->Add(Devices[slot].StatusText, true);
    delete RunLog;
    RunLog = nullptr;
  }
  RunStarted = 0;
}

void TfmMain::CreateSlotColumns() {
  CreateFrameStandIns();
  RunFlagLock = new TCriticalSection;
  DisplayLock = new TCriticalSection;
  FinishLock = new TCriticalSection;
  ImageList1 = new TImageList(this);
  ImageList1->Name = "ImageList1";
  ImageList1->Width = 32;
  ImageList1->Height = 32;
  for (int i = 0; i < IconCount; ++i) ImageList1->AddImage(SlotIcon(i));
  constexpr int ColumnWidth = 249, ColumnHeight = 88;
  for (int slot = 0; slot < DeviceSlotCount; ++slot) {
    AnsiString n = std::to_string(slot + 1);
    // Columns beyond the served slots lie outside the visible area, as on the engineering form.
    int left = 8 + (slot % 4) * (ColumnWidth + 8) + (slot >= ActiveSlotCount ? 900 : 0);
    int top = 8 + (slot / 4) * (ColumnHeight + 8);
    auto* panel = new TPanel(this);
    panel->Name = "plColumn" + n;
    panel->Parent = this;
    panel->SetBounds(left, top, ColumnWidth, ColumnHeight);
    panel->DoubleBuffered = true;
    panel->Caption = "";
    auto* icon = new TImage(this);
    icon->Name = "Im" + n;
    icon->Parent = panel;
    icon->SetBounds(8, 8, 32, 32);
    auto* status = new TEdit(this);
    status->Name = "edSCStatus" + n;
    status->Parent = panel;
    status->SetBounds(48, 12, ColumnWidth - 56, 21);
    status->ReadOnly = true;
    auto* bar = new TProgressBar(this);
    bar->Name = "ProgressBar" + n;
    bar->Parent = panel;
    bar->SetBounds(8, 52, ColumnWidth - 16, 17);
    plColumn[slot] = panel;
    Im[slot] = icon;
    edSCStatus[slot] = status;
    ProgressBar[slot] = bar;
  }
  // Only the served slots are bound, by component name.
  for (int slot = 0; slot < ActiveSlotCount; ++slot) {
    AnsiString n = std::to_string(slot + 1);
    DeviceColumn& c = DeviceColumns[slot];
    c.Panel = dynamic_cast<TPanel*>(FindComponent("plColumn" + n));
    c.StatusIcon = dynamic_cast<TImage*>(FindComponent("im" + n));
    c.StatusEdit = dynamic_cast<TEdit*>(FindComponent("edSCStatus" + n));
    c.ProgressBar = dynamic_cast<TProgressBar*>(FindComponent("ProgressBar" + n));
  }
}

void TfmMain::SetIcon(int32_t slot, int index) {
  TPicture picture;
  if (ImageList1->GetBitmap(index, &picture)) DeviceColumns[slot].StatusIcon->Picture->Assign(&picture);
}

void TfmMain::ShowSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  if (InGuiThread()) {
    CarryOutSlotState(slot, state, text, max, position);
    return;
  }
  TThread::Synchronize(nullptr, [&] { CarryOutSlotState(slot, state, text, max, position); });
}

void TfmMain::CarryOutSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  DisplayLock->Enter();
  if (slot < 0 || slot >= DeviceSlotCount || !DeviceColumns[slot].StatusEdit) {
    DisplayLock->Leave();
    return;
  }
  const HDEVICE& device = Devices[slot];
  TEdit* status = DeviceColumns[slot].StatusEdit;
  bool success = false;
  AnsiString successText;
  switch (state) {
    case ssIdle:
      SetIcon(slot, IconIdle);
      status->Text = SlotMessage(MsgSlotIdle);
      break;
    case ssSuccess:
      success = true;
      successText = SlotFormatted(MsgSlotSuccess, {slot, device.DriveLetters, int64_t(device.Capacity / 2048)});
      status->Text = successText;
      Memo1->Lines->Clear();
      Memo1->Lines->Add("Success!");
      Memo1->Lines->Add("The factory Restore Procedure is complete. Please remove your USB flash drive.");
      Button2->Enabled = true;
      Timer3->Enabled = false;
      Timer1->Enabled = false;
      SetIcon(slot, IconDone);
      break;
    case ssReady:
      SetIcon(slot, IconReady);
      status->Text = SlotFormatted(MsgSlotReady, {slot, AnsiString(device.FlashInfo.PartName)}) + text;
      break;
    case ssFail:
      SetIcon(slot, IconFail);
      if (!text.empty()) {
        status->Text = SlotFormatted(MsgSlotFailed, {slot, device.DriveLetters, text});
        Memo1->Lines->Clear();
        Memo1->Lines->Add("Oops!!!");
        RunFailed = 1;
        Memo1->Lines->Add(
            "We are having difficulty resetting this device.Please contact our support group for further assistance.");
        Memo1->Lines->Add(SupportContact);
        Timer3->Enabled = false;
      }
      break;
    case ssBusy:
      SetIcon(slot, IconBusy);
      if (!text.empty()) {
        status->Text = SlotFormatted(MsgSlotBusy, {text});
        Memo1->Lines->Clear();
        Memo1->Lines->Add("Formatting!");
        Memo1->Lines->Add("Do NOT turn off the power of the computer or remove the USB flash drive.");
      }
      break;
    case ssSecondRun:
      // Only marks the second run as due; FinishRunIfIdle re-arms the poll once the worker ended.
      SetIcon(slot, IconDone);
      status->Text = SlotFormatted(MsgSlotSecondRun, {slot, device.DriveLetters});
      Timer3->Enabled = true;
      SecondPhase = 1 - SecondPhase;
      SecondRunDue = 1;
      if (fmSetup) fmSetup->cbNGMPType->ItemIndex = 0;
      break;
    case ssScanDone:
      SetIcon(slot, IconDone);
      status->Text = SlotFormatted(MsgSlotScanDone, {slot, device.DriveLetters});
      break;
    case ssEraseDone:
      SetIcon(slot, IconDone);
      status->Text = SlotFormatted(MsgSlotEraseDone, {slot, device.DriveLetters});
      break;
    default: break;
  }
  TProgressBar* bar = DeviceColumns[slot].ProgressBar;
  bar->Max = max;
  bar->Position = position;
  Update();
  DisplayLock->Leave();
  // The success box runs a nested message loop: it is shown outside DisplayLock.
  if (success) ShowSuccess(slot, successText);
}

void TfmMain::ShowSuccess(int32_t, const AnsiString&) {
  AnsiString text;
  for (int i = 0; i < Memo1->Lines->Count; ++i) text += Memo1->Lines->Strings[i] + "\r\n";
  int answer = ShowMessageBox(text, "Success!", MB_OK);
  ExitCountdown = 8;
  ExitCountdownMode = 1;
  if (answer == IDOK) Timer3->Enabled = true;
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
  CloseRunLog();
  return 1;
}

int32_t TfmMain::FinishRunIfIdle() {
  int32_t result = 0;
  auto finish = [&] {
    FinishLock->Enter();
    try {
      result = CloseRunIfIdle();
    } catch (...) {
      FinishLock->Leave();
      throw;
    }
    FinishLock->Leave();
  };
  if (InGuiThread()) finish();
  else TThread::Synchronize(nullptr, finish);
  return result;
}

int32_t TfmMain::EndSlotRun(int32_t slot) {
  int32_t result = 0;
  auto end = [&] {
    FinishLock->Enter();
    try {
      SetSlotRunning(slot, 0);
      result = CloseRunIfIdle();
    } catch (...) {
      FinishLock->Leave();
      throw;
    }
    FinishLock->Leave();
  };
  if (InGuiThread()) end();
  else TThread::Synchronize(nullptr, end);
  return result;
}

void TfmMain::ForgetWorker(int32_t slot, const ThFormat* worker) {
  if (slot >= 0 && slot < DeviceSlotCount && Workers[slot] == worker) Workers[slot] = nullptr;
}

}  // namespace Fabreset
