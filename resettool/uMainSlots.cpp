// The main window's slot columns: their controls, their icons and the state each slot shows.
#include "resettool/uMain.h"

#include <initializer_list>
#include <string>

#include "classlib/Canvas.h"
#include "classlib/Dialogs.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/uMainShared.h"
#include "resettool/uSetup.h"

namespace Fabreset {

namespace {

// The icons of ImageList1: a filled disc in the state's colour (the pictures are ours; only the
// indices and their roles are fixed).
void DrawSlotIcon(TBitmap& icon, int index) {
  // Holds one colour per icon index, in the order of the Icon* constants. The index passed in must
  // lie within 0..IconCount-1, because the table has exactly IconCount entries and is read without
  // a check.
  static const TColor Colours[TfmMain::IconCount] = {
      RGB(150, 150, 150), RGB(40, 160, 60), RGB(40, 90, 200), RGB(200, 40, 40),   RGB(30, 70, 190),
      RGB(200, 40, 40),   RGB(90, 90, 90),  RGB(90, 90, 90),  RGB(130, 170, 230), RGB(60, 120, 220)};
  // The brush colour fills the disc, and the cleared pen draws no outline, so the icon shows only
  // the state's colour.
  icon.Canvas->Brush->Color = Colours[index];
  icon.Canvas->Pen->Style = psClear;
  // In a 32-pixel bitmap, the box from 2 to 30 leaves a 2-pixel margin on every side, which gives
  // a centred disc 28 pixels wide.
  icon.Canvas->Ellipse(2, 2, 30, 30);
}

// Replaces the memo's lines in one update, so that it is laid out once, and not at all when it
// shows these lines already (each busy step shows the same two).
void SetMemoLines(TMemo* memo, std::initializer_list<AnsiString> lines) {
  TStrings* memoLines = memo->Lines;
  // Clear and each Add fall inside one BeginUpdate/EndUpdate pair, so the memo ends holding
  // exactly the given lines, in the order given.
  memoLines->BeginUpdate();
  memoLines->Clear();
  for (const AnsiString& line : lines) memoLines->Add(line);
  memoLines->EndUpdate();
}

}  // namespace

// Makes the three locks, the image list and DeviceSlotCount columns, then binds DeviceColumns for
// the served slots only. SetupSlotColumns and ShowSlotState look controls up by the names given
// here, so this must run first.
void TfmMain::CreateSlotColumns() {
  // FormCreate later creates only the locks that are still null, so either order of the two calls
  // leaves exactly one of each lock.
  RunFlagLock = new TCriticalSection;
  DisplayLock = new TCriticalSection;
  FinishLock = new TCriticalSection;
  ImageList1 = new TImageList(this);
  ImageList1->Name = "ImageList1";
  ImageList1->Width = 32;
  ImageList1->Height = 32;
  // The i-th bitmap added gets image index i, and that is the index SetIcon later asks GetBitmap
  // for.
  for (int i = 0; i < IconCount; ++i) {
    TBitmap icon(32, 32);
    DrawSlotIcon(icon, i);
    ImageList1->Add(&icon);
  }
  // Each column is 249 by 88 pixels, with an 8-pixel gap between columns and between rows.
  constexpr int ColumnWidth = 249, ColumnHeight = 88;
  for (int slot = 0; slot < DeviceSlotCount; ++slot) {
    AnsiString n = std::to_string(slot + 1);
    // Columns beyond the served slots lie outside the visible area, as on the engineering form.
    int left = 8 + (slot % 4) * (ColumnWidth + 8) + (slot >= ActiveSlotCount ? 900 : 0);
    int top = 8 + (slot / 4) * (ColumnHeight + 8);
    auto* panel = new TPanel(this);
    // The 1-based numbers give names from "plColumn1" upward, and the binding loop below and
    // SetupSlotColumns search for these exact names.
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
    // These 0-based pointer arrays are what PlaceSlotColumns works on directly. They are filled
    // for every created slot, including the slots that are not served.
    plColumn[slot] = panel;
    Im[slot] = icon;
    edSCStatus[slot] = status;
    ProgressBar[slot] = bar;
  }
  // Only the served slots are bound, by component name.
  for (int slot = 0; slot < ActiveSlotCount; ++slot) {
    AnsiString n = std::to_string(slot + 1);
    DeviceColumn& c = DeviceColumns[slot];
    // dynamic_cast yields null when no component has the name or when it has another type.
    // CarryOutSlotState then ignores any slot whose StatusEdit is null.
    c.Panel = dynamic_cast<TPanel*>(FindComponent("plColumn" + n));
    c.StatusIcon = dynamic_cast<TImage*>(FindComponent("im" + n));
    c.StatusEdit = dynamic_cast<TEdit*>(FindComponent("edSCStatus" + n));
    c.ProgressBar = dynamic_cast<TProgressBar*>(FindComponent("ProgressBar" + n));
  }
}

// Moves every created column into Panel2. Slot 0 becomes the wide, visible row; every other slot
// becomes a narrow row that starts hidden. A slot with no panel is skipped.
void TfmMain::PlaceSlotColumns() {
  for (int slot = 0; slot < DeviceSlotCount; ++slot) {
    TPanel* panel = plColumn[slot];
    if (!panel) continue;
    panel->Parent = Panel2;
    panel->Caption = "";
    if (slot == 0) {
      panel->SetBounds(16, 14, 633, 30);
      panel->BevelOuter = bvNone;
      panel->BevelInner = bvLowered;
      Im[slot]->SetBounds(1, -1, 30, 30);
      Im[slot]->Center = true;
      ProgressBar[slot]->SetBounds(40, 5, 201, 20);
      ProgressBar[slot]->Smooth = true;
      edSCStatus[slot]->SetBounds(384, 7, 153, 17);
      UseFont(edSCStatus[slot], "Arial", 8);
    } else {
      // The rows are 30 pixels high and stacked with no gap: slot 1 starts at top 260, slot 2 at
      // 290, slot 3 at 320.
      panel->SetBounds(16, 260 + 30 * (slot - 1), 441, 30);
      panel->Visible = false;
      // This tints slots 1, 3, 5 and so on (0-based), so every second hidden row is aqua.
      if ((slot + 1) % 2 == 0) panel->Color = clAqua;
      Im[slot]->SetBounds(1, -1, 30, 30);
      edSCStatus[slot]->SetBounds(33, 7, 304, 17);
      ProgressBar[slot]->SetBounds(344, 8, 89, 17);
    }
    edSCStatus[slot]->ReadOnly = true;
    edSCStatus[slot]->TabStop = false;
    // A range of 0..100 is the starting state only. DisplayState sets Max and Position again on
    // every call.
    ProgressBar[slot]->Min = 0;
    ProgressBar[slot]->Max = 100;
  }
}

void TfmMain::SetupSlotColumns() {
  // Wiping every entry first means the slots beyond ActiveSlotCount keep null controls, and
  // ShowSlotState then does nothing for them.
  for (DeviceColumn& column : DeviceColumns) column = DeviceColumn{};
  for (int n = 1; n <= ActiveSlotCount; ++n) {
    AnsiString number = IntToStr(n);
    DeviceColumn& column = DeviceColumns[n - 1];
    column.Panel = dynamic_cast<TPanel*>(FindComponent("plColumn" + number));
    if (column.Panel) column.Panel->DoubleBuffered = true;
    column.StatusIcon = dynamic_cast<TImage*>(FindComponent("im" + number));
    column.StatusEdit = dynamic_cast<TEdit*>(FindComponent("edSCStatus" + number));
    column.ProgressBar = dynamic_cast<TProgressBar*>(FindComponent("ProgressBar" + number));
    // Each served slot starts idle, with its bar at position 0 out of 100, which is empty.
    ShowSlotState(n - 1, ssIdle, "", 100, 0);
  }
}

// If GetBitmap fails, the icon keeps its previous picture. The slot's StatusIcon must not be null,
// because this version does not check it.
void TfmMain::SetIcon(int32_t slot, int index) {
  TPicture picture;
  if (ImageList1->GetBitmap(index, &picture)) DeviceColumns[slot].StatusIcon->Picture->Assign(&picture);
}

// A worker thread waits inside Synchronize until the GUI thread has run the call. That is why the
// lambda can capture the arguments by reference.
void TfmMain::ShowSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  if (InGuiThread()) {
    CarryOutSlotState(slot, state, text, max, position);
    return;
  }
  TThread::Synchronize(nullptr, [&] { CarryOutSlotState(slot, state, text, max, position); });
}

// DisplayLock is held only while the controls change. A slot outside 0..DeviceSlotCount-1, or one
// whose status edit is not bound, changes nothing.
void TfmMain::CarryOutSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  bool success = false;
  AnsiString successText;
  {
    THeldLock held(DisplayLock);
    if (slot < 0 || slot >= DeviceSlotCount || !DeviceColumns[slot].StatusEdit) return;
    success = DisplayState(slot, state, text, max, position, &successText);
  }
  // The success box runs a nested message loop: it is shown outside DisplayLock.
  if (success) ShowSuccess(slot, successText);
}

// Chooses the icon and the texts for each state. Only ssSuccess returns true and fills
// successText. Every state, an unknown one included, then sets the bar's Max and Position and
// repaints through Update.
bool TfmMain::DisplayState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position,
                           AnsiString* successText) {
  const HDEVICE& device = Devices[slot];
  TEdit* status = DeviceColumns[slot].StatusEdit;
  bool success = false;
  switch (state) {
    case ssIdle:
      SetIcon(slot, IconIdle);
      status->Text = MessageText(MsgSlotIdle);
      break;
    case ssSuccess:
      success = true;
      *successText = FormattedMessage(MsgSlotSuccess, {slot, device.DriveLetters, int64_t(device.Capacity / 2048)});
      status->Text = *successText;
      SetMemoLines(Memo1,
                   {"Success!", "The factory Restore Procedure is complete. Please remove your USB flash drive."});
      // Success re-enables Button2 and stops both timers. ShowSuccess turns Timer3 back on once
      // its box is answered with OK.
      Button2->Enabled = true;
      Timer3->Enabled = false;
      Timer1->Enabled = false;
      SetIcon(slot, IconDone);
      break;
    case ssReady:
      SetIcon(slot, IconReady);
      status->Text = FormattedMessage(MsgSlotReady, {slot, AnsiString(device.FlashInfo.PartName)}) + text;
      break;
    case ssFail:
      SetIcon(slot, IconFail);
      // With an empty text, only the icon changes; the status text, the memo and Timer3 stay as
      // they were.
      if (!text.empty()) {
        RunFailed = 1;  // the state before its display, which may fail
        status->Text = FormattedMessage(MsgSlotFailed, {slot, device.DriveLetters, text});
        SetMemoLines(Memo1, {"Oops!!!",
                             "We are having difficulty resetting this device.Please contact our support group for "
                             "further assistance.",
                             SupportContact});
        Timer3->Enabled = false;
      }
      break;
    case ssBusy:
      SetIcon(slot, IconBusy);
      // As with ssFail, an empty text changes only the icon, so repeated busy steps can update
      // just the bar.
      if (!text.empty()) {
        status->Text = FormattedMessage(MsgSlotBusy, {text});
        SetMemoLines(Memo1,
                     {"Formatting!", "Do NOT turn off the power of the computer or remove the USB flash drive."});
      }
      break;
    case ssSecondRun:
      // Only marks the second run as due; FinishRunIfIdle re-arms the poll once the worker ended.
      SetIcon(slot, IconDone);
      status->Text = FormattedMessage(MsgSlotSecondRun, {slot, device.DriveLetters});
      Timer3->Enabled = true;
      // This toggles between 0 and 1 on each second-run request, as long as it starts at 0 or 1.
      SecondPhase = 1 - SecondPhase;
      SecondRunDue = 1;
      // Each second run resets the setup window's NG mode choice to its first item.
      if (fmSetup) fmSetup->cbNGMPType->ItemIndex = 0;
      break;
    case ssScanDone:
      SetIcon(slot, IconDone);
      status->Text = FormattedMessage(MsgSlotScanDone, {slot, device.DriveLetters});
      break;
    case ssEraseDone:
      SetIcon(slot, IconDone);
      status->Text = FormattedMessage(MsgSlotEraseDone, {slot, device.DriveLetters});
      break;
    default: break;
  }
  TProgressBar* bar = DeviceColumns[slot].ProgressBar;
  bar->Max = max;
  bar->Position = position;
  // Update repaints at once, so the change is visible even while the GUI thread stays busy in the
  // caller.
  Update();
  return success;
}

// The box text is the memo's lines, each ending in CRLF. An exit countdown of 8 in mode 1 is armed
// whatever the answer is, and only IDOK re-enables Timer3.
void TfmMain::ShowSuccess(int32_t, const AnsiString&) {
  AnsiString text;
  for (int i = 0; i < Memo1->Lines->Count; ++i) text += Memo1->Lines->Strings[i] + "\r\n";
  int answer = ShowMessageBox(text, "Success!", MB_OK);
  ExitCountdown = 8;
  ExitCountdownMode = 1;
  if (answer == IDOK) Timer3->Enabled = true;
}

}  // namespace Fabreset
