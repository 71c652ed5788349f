// The main window Fabreset::TfmMain: its controls, start-up, the drive poll, run control, the run
// log and the exit countdown.
#include "resettool/uMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <vector>

#include "classlib/Canvas.h"
#include "classlib/Dialogs.h"
#include "classlib/IniFiles.h"
#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Uenum.h"
#include "resettool/DefaultConfig.h"
#include "resettool/Programstr.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "resettool/UnitUSB.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"

namespace Fabreset {

TfmMain* fmMain = nullptr;
// ReadExeVersion fills this from the program file's fixed version record. It stays all zero when
// the file carries none, and the caption then reads 0.0.0.0.
FixedFileVersion FileVersion{};

namespace {

// The form's own texts of the engineering controls, in the code page 950 of the layout (the
// language file replaces them by Tag).
const char* const StartText = "\xB6\x7D\xA9\x6C";                // start
const char* const ConfigFileText = "\xB3\x5D\xA9\x77\xC0\xC9\xA1\x47";  // configuration file:
const char* const DeleteText = "\xA7\x52\xB0\xA3";               // delete
const char* const SettingsText = "\xB0\xD1\xBC\xC6\xB3\x5D\xA9\x77";  // parameter settings

// Returns a reference to the loaded message for a number. It returns a function-local empty string
// when no program strings are loaded or the number lies outside 0..TextCount-1. The reference
// therefore stays valid after the call in both cases.
const AnsiString& MessageText(int number) {
  static const AnsiString none;
  if (!ProgramStrings || number < 0 || number >= TProgramString::TextCount) return none;
  return ProgramStrings->Message[number];
}

// Creates a control owned by the form, so the form frees it, then names it, parents it and sizes
// it. Later code finds controls through these names with FindComponent.
template <class T>
T* Place(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new T(form);
  control->Name = name;
  control->Parent = parent;
  control->SetBounds(left, top, width, height);
  return control;
}

// The tag lets the language file swap the caption. A false tabStop keeps the button out of
// keyboard navigation.
TButton* PlaceButton(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width,
                     int height, const AnsiString& caption, int tag, bool tabStop) {
  auto* button = Place<TButton>(form, parent, name, left, top, width, height);
  button->Caption = caption;
  button->Tag = tag;
  button->TabStop = tabStop;
  return button;
}

// The label is placed with zero width and height. Where a fixed size matters, the caller sets
// bounds again, as CreateEngineeringControls does for Label3.
TLabel* PlaceLabel(TfmMain* form, TWinControl* parent, const char* name, int left, int top, const AnsiString& caption,
                   int tag = 0) {
  auto* label = Place<TLabel>(form, parent, name, left, top, 0, 0);
  label->Caption = caption;
  label->Tag = tag;
  return label;
}

// At most four hexadecimal digits are allowed, so the value fits the uint16_t that SearchIds casts
// it to. For example, 0x178C fits; 0x12345 cannot be typed.
TumNumberEdit* PlaceIdEdit(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int value) {
  auto* edit = Place<TumNumberEdit>(form, parent, name, left, top, 57, 21);
  edit->EditType = etHexadecimal;
  edit->MaxLength = 4;
  edit->TabStop = false;
  edit->Value = value;
  return edit;
}

void UseFont(TControl* control, const char* name, int points, TColor color = clWindowText) {
  control->Font->Name = name;
  control->Font->Size = points;
  control->Font->Color = color;
}

// The value % 100 step keeps exactly two digits for non-negative values. For example, 7 gives "07"
// and 2024 gives "24", so a full year must go through IntToStr instead.
AnsiString TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

}  // namespace

// ---- Start-up helpers --------------------------------------------------------------------------

void ReadExeVersion(const AnsiString& fileName) {
  // The version is cleared first, so any failed step below leaves zeros rather than a previous
  // value.
  FileVersion = {};
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &handle);
  // A size of zero means the file has no version resource or could not be read.
  if (size == 0) return;
  std::vector<char> info(size);
  void* root = nullptr;
  UINT rootSize = 0;
  // The copy happens only when every call succeeded and the root block is at least as large as
  // FixedFileVersion. A short block is never read past its end.
  if (GetFileVersionInfoA(fileName.c_str(), 0, size, info.data()) &&
      VerQueryValueA(info.data(), "\\", &root, &rootSize) && root && rootSize >= sizeof(FixedFileVersion))
    std::memcpy(&FileVersion, root, sizeof FileVersion);
}

// Makes the log, image and settings folders beside the program. CreateDir makes one level, so each
// folder's parent must already exist.
void CreateWorkFolders() {
  for (const char* name : {"LogFiles\\", "ImageFiles\\", "IniFiles\\"}) {
    AnsiString folder = ExeDir + name;
    if (!DirectoryExists(folder)) CreateDir(folder);
  }
}

// Adds seconds to a SYSTEMTIME through sys_days, so carries pass through minute, hour, day, month
// and year. For example, the last second of a year plus 1 gives midnight on the first day of the
// next year. Milliseconds are copied unchanged from t.
SYSTEMTIME SecondsLater(const SYSTEMTIME& t, int seconds) {
  using namespace std::chrono;
  sys_days day = sys_days(year{t.wYear} / month{t.wMonth} / std::chrono::day{t.wDay});
  sys_seconds at = day + hours{t.wHour} + minutes{t.wMinute} + std::chrono::seconds{t.wSecond + seconds};
  // Splits the sum back into a day and a time of day. Because floor rounds down, the remainder at
  // - day always lies in 0..86399 seconds.
  day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> time{at - day};
  SYSTEMTIME later = t;
  later.wYear = WORD(int(date.year()));
  later.wMonth = WORD(unsigned(date.month()));
  later.wDay = WORD(unsigned(date.day()));
  // c_encoding counts Sunday as 0, the same numbering wDayOfWeek uses, so the weekday is
  // recomputed for the new date.
  later.wDayOfWeek = WORD(weekday{day}.c_encoding());
  later.wHour = WORD(time.hours().count());
  later.wMinute = WORD(time.minutes().count());
  later.wSecond = WORD(time.seconds().count());
  return later;
}

AnsiString RunLogFileName(const SYSTEMTIME& t) {
  int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  AnsiString day = IntToStr(int(t.wYear)) + TwoDigits(t.wMonth) + TwoDigits(t.wDay);
  return ExeDir + "LogFiles\\" + day + "\\" + (t.wHour < 12 ? "AM" : "PM") + TwoDigits(hour12) +
         TwoDigits(t.wMinute) + TwoDigits(t.wSecond) + ".Log";
}

// ---- The window's controls ---------------------------------------------------------------------

TfmMain::TfmMain(TComponent* owner) : TForm(owner) {
  Name = "fmMain";
  Tag = 100;
  Caption = "Lockwarden Reset Tool";
  ClientWidth = 844;
  ClientHeight = 543;
  BorderStyle = bsSingle;
  BorderIcons = biSystemMenu | biMinimize;
  Position = poScreenCenter;
  Font->Name = "Arial";
  Font->Height = -12;
  // The order matters. CreateOperatorView makes Panel2, which the slot columns, the engineering
  // controls and the login box are parented to. CreateSlotColumns fills plColumn, Im and the other
  // arrays, and PlaceSlotColumns reads them. CreateSlotColumns also creates the three locks.
  CreateOperatorView();
  CreateSlotColumns();
  PlaceSlotColumns();
  CreateEngineeringControls();
  CreateInformationPanel();
  CreateComponents();
  CreateLoginBox(Panel2);
  // The handlers are attached only after every control they touch exists.
  OnCreate = Closure(this, &TfmMain::FormCreate);
  OnShow = Closure(this, &TfmMain::FormShow);
  OnDestroy = Closure(this, &TfmMain::FormDestroy);
  OnCloseQuery = Closure(this, &TfmMain::FormCloseQuery);
}

void TfmMain::CreateOperatorView() {
  // Panel2 is larger than the initial client area. SetViewHeight and the client width set in
  // FormCreate decide how much of it, and so which controls, the operator sees.
  Panel2 = Place<TPanel>(this, this, "Panel2", 0, 0, 689, 742);
  Panel2->BevelOuter = bvNone;
  Label6 = PlaceLabel(this, Panel2, "Label6", 16, 48, "SN:");
  UseFont(Label6, "Courier New", 12);
  Label13 = PlaceLabel(this, Panel2, "Label13", 48, 48, "");
  UseFont(Label13, "Courier New", 12);
  Bevel1 = Place<TBevel>(this, Panel2, "Bevel1", 16, 75, 329, 1);
  Bevel1->Shape = bsTopLine;
  // START stays disabled until RescanDrives finds a caption in Label13.
  Button1 = PlaceButton(this, Panel2, "Button1", 272, 16, 73, 25, "START", 0, true);
  Button1->Enabled = false;
  Button1->OnClick = Closure(this, &TfmMain::Button1Click);
  Button2 = PlaceButton(this, Panel2, "Button2", 272, 40, 73, 25, "EXIT", 0, true);
  Button2->OnClick = Closure(this, &TfmMain::Button2Click);
  // Memo1 carries the operator instructions. FormCreate and DisplayState replace its text with the
  // start notice and the run outcome.
  Memo1 = Place<TMemo>(this, Panel2, "Memo1", 16, 88, 249, 153);
  Memo1->ReadOnly = true;
  Memo1->TabStop = false;
  Memo1->Color = clMenuBar;
  UseFont(Memo1, "Arial", 12, RGB(192, 0, 0));
  Memo1->Text = "Memo1";
  // RESET becomes enabled and reachable by Tab only after Button1Click.
  Button3 = PlaceButton(this, Panel2, "Button3", 272, 88, 73, 153, "RESET", 0, true);
  Button3->OnClick = Closure(this, &TfmMain::Button3Click);
}

void TfmMain::CreateEngineeringControls() {
  btnExit = PlaceButton(this, Panel2, "btnExit", 536, 64, 89, 25, "CLOSE", 118, false);
  btnExit->OnClick = Closure(this, &TfmMain::btnExitClick);
  btnStart = PlaceButton(this, Panel2, "btnStart", 536, 88, 90, 25, StartText, 119, false);
  btnStart->OnClick = Closure(this, &TfmMain::btnStartClick);
  btnSetup = PlaceButton(this, Panel2, "btnSetup", 536, 112, 145, 41, SettingsText, 108, false);
  btnSetup->OnClick = Closure(this, &TfmMain::btnSetupClick);
  Label3 = PlaceLabel(this, Panel2, "Label3", 536, 160, ConfigFileText, 109);
  Label3->SetBounds(536, 160, 145, 18);
  // LoadMainIni later clears these items but keeps the box's text.
  ComboBox1 = Place<TComboBox>(this, Panel2, "ComboBox1", 536, 184, 89, 21);
  ComboBox1->TabStop = false;
  ComboBox1->Items->Add("Default");
  ComboBox1->Text = "Default";
  ComboBox1->OnChange = Closure(this, &TfmMain::ComboBox1Change);
  Button6 = PlaceButton(this, Panel2, "Button6", 632, 184, 49, 25, DeleteText, 110, false);
  Button6->OnClick = Closure(this, &TfmMain::Button6Click);
  btnRefresh = PlaceButton(this, Panel2, "btnRefresh", 536, 240, 145, 41, "Refresh", 0, false);
  btnRefresh->OnClick = Closure(this, &TfmMain::btnRefreshClick);
  btnEject = PlaceButton(this, Panel2, "btnEject", 536, 280, 145, 41, "Eject", 0, false);
  btnEject->OnClick = Closure(this, &TfmMain::btnEjectClick);
  Label35 = PlaceLabel(this, Panel2, "Label35", 480, 379, "Search VID :");
  // These starting IDs are overwritten by LoadMainIni, from the settings file or its own defaults,
  // before the first poll.
  edVID = PlaceIdEdit(this, Panel2, "edVID", 568, 376, 0x178C);
  Label36 = PlaceLabel(this, Panel2, "Label36", 480, 407, "Search PID :");
  edPID = PlaceIdEdit(this, Panel2, "edPID", 568, 408, 0x2002);
  // Both edits share one handler: Enter in either forces a full rescan on the next Timer1 tick.
  for (TumNumberEdit* edit : {edVID, edPID}) edit->OnKeyDown = Closure(this, &TfmMain::edVIDKeyDown);
}

void TfmMain::CreateInformationPanel() {
  Panel1 = Place<TPanel>(this, this, "Panel1", 0, 536, 225, 206);
  // Each row binds a caption label with its tag to a value label with its starting text. One loop
  // then fills all eight pairs and stores the created labels through the member pointers.
  struct Row {
    TLabel** caption;
    const char* captionName;
    int tag;
    TLabel** value;
    const char* valueName;
    const char* text;
  };
  const Row rows[] = {
      {&Label8, "Label8", 101, &lbVID, "lbVID", "178C"},
      {&Label14, "Label14", 102, &lbPID, "lbPID", "2002"},
      {&Label5, "Label5", 103, &lbVINFO, "lbVINFO", "USB Mass"},
      {&Label7, "Label7", 104, &lbPINFO, "lbPINFO", "Storage"},
      {&Label1, "Label1", 150, &lbRamName, "lbRamName", ""},
      {&Label9, "Label9", 151, &lbMPFwVer, "lbMPFwVer", ""},
      {&Label4, "Label4", 105, &lbVERINFO, "lbVERINFO", "2.00"},
      {&Label2, "Label2", 106, &lbFixSize, "lbFixSize", "512MB"},
  };
  // The rows are 24 px apart. The eighth row sits at 8 + 7 * 24 = 176, inside the 206 px high
  // panel.
  int top = 8;
  for (const Row& r : rows) {
    *r.caption = PlaceLabel(this, Panel1, r.captionName, 8, top, "", r.tag);
    *r.value = PlaceLabel(this, Panel1, r.valueName, 112, top, r.text);
    top += 24;
  }
}

// Timer1 drives the drive poll every 1000 ms and Timer3 drives blinking, the second run and the
// exit countdown every 500 ms. Both stay off until FormCreate or a run turns them on.
void TfmMain::CreateComponents() {
  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  Timer1->Enabled = false;
  Timer1->Interval = 1000;
  Timer1->OnTimer = Closure(this, &TfmMain::Timer1Timer);
  Timer3 = new TTimer(this);
  Timer3->Name = "Timer3";
  Timer3->Enabled = false;
  Timer3->Interval = 500;
  Timer3->OnTimer = Closure(this, &TfmMain::Timer3Timer);
  // InEXE1 unpacks the configuration carried in the program into a temporary .ini file.
  // FormDestroy deletes that file.
  InEXE1 = new TInEXE(this);
  InEXE1->Name = "InEXE1";
  InEXE1->FileExt = ".ini";
  InEXE1->SetPackedData(DefaultConfigBlob, DefaultConfigBlobSize);
  try {
    InEXE1->Extract();
  } catch (const Exception&) {
    // No temporary file: every configuration key then reads as its default.
  }
}

void TfmMain::SetViewHeight(int windowHeight) { ClientHeight = ClientHeightOf(windowHeight); }

// ---- Window life -------------------------------------------------------------------------------

void TfmMain::FormCreate(TObject*) {
  // FormCreate narrows the first column to 249 after PlaceSlotColumns made it 633 wide.
  ClientWidth = ClientWidthOf(OperatorViewWidth);
  SetViewHeight(OperatorViewHeight);
  if (plColumn[0]) plColumn[0]->Width = 249;
  Button3->TabStop = false;
  // Texts replaced by Tag are applied before the memo is filled below. The memo lines therefore
  // keep their English text.
  if (ProgramStrings) ProgramStrings->ApplyStrings(this, false, "");
  for (int32_t& flag : RunFlags) flag = 0;
  AutoStep = 0;
  CreateWorkFolders();
  // The settings file is read before polling is enabled, so the first poll already searches with
  // the configured IDs.
  LoadMainIni(ExeDir + "Fabreset.ini");
  PollingEnabled = 1;
  SupportContact = SupportContactOf(InstallationFilePath());
  // The key needs DES1, which is created in the constructor by CreateLoginBox. It must be set
  // before Button4Click decrypts or encrypts a password.
  KeyPasswordCipher();
  // CreateSlotColumns already made the locks. Only a missing lock is created again.
  for (TCriticalSection** lock : {&RunFlagLock, &DisplayLock, &FinishLock})
    if (!*lock) *lock = new TCriticalSection;
  Timer1->Enabled = true;
  RunStarted = 0;
  ReadExeVersion(Application->ExeName);
  char version[64];
  // The high and low 16-bit halves of each 32-bit field give the four parts. For example, MS
  // 0x00020001 and LS 0x00030004 read 2.1.3.4.
  std::snprintf(version, sizeof version, " [Version : %u.%u.%u.%u]", unsigned(FileVersion.dwFileVersionMS >> 16),
                unsigned(FileVersion.dwFileVersionMS & 0xFFFF), unsigned(FileVersion.dwFileVersionLS >> 16),
                unsigned(FileVersion.dwFileVersionLS & 0xFFFF));
  Caption = AnsiString("Lockwarden Reset Tool") + version;
  Memo1->Clear();
  for (const char* line : {"Click [RESET] to restore the drive to Factory settings.", "", "WARNING!!!", "",
                           "All data in it will be lost."})
    Memo1->Lines->Add(line);
}

void TfmMain::FormShow(TObject*) {
  // The box text was chosen by LoadMainIni's match against Default File.
  ConfigName = ComboBox1->Text;
  LoadConfiguration();
}

// Timers are stopped first so no tick runs during teardown. FreeAndNil leaves the locks null,
// which AnyRunFlag checks for.
void TfmMain::FormDestroy(TObject*) {
  Timer1->Enabled = false;
  Timer3->Enabled = false;
  // Deletes the configuration file that InEXE1 extracted, when one was made.
  AnsiString extracted = InEXE1->GetFileName();
  if (!extracted.empty()) DeleteFile(extracted);
  delete RunLog;
  RunLog = nullptr;
  FreeAndNil(RunFlagLock);
  FreeAndNil(DisplayLock);
  FreeAndNil(FinishLock);
}

void TfmMain::FormCloseQuery(TObject*, bool& CanClose) {
  // Closing is refused only during a run; otherwise CanClose is left as the caller set it.
  if (!RunInProgress()) return;
  CanClose = false;
  Application->MessageBox(MessageText(MsgCloseDuringRun), "", MB_OK | MB_ICONWARNING);
}

// Only the first ActiveSlotCount flags count. A missing lock means the flags are read without it.
bool TfmMain::AnyRunFlag() const {
  if (RunFlagLock) RunFlagLock->Enter();
  bool any = false;
  for (int slot = 0; slot < ActiveSlotCount; ++slot) any = any || RunFlags[slot] != 0;
  if (RunFlagLock) RunFlagLock->Leave();
  return any;
}

// Three signs of a run: RunOpen, an open run log, or a raised slot flag. CloseRunIfIdle and
// CloseRunLog clear the first two together once every flag is down.
bool TfmMain::RunInProgress() const { return RunOpen != 0 || RunLog != nullptr || AnyRunFlag(); }

// ---- The configuration box ---------------------------------------------------------------------

void TfmMain::ComboBox1Change(TObject*) {
  ConfigName = ComboBox1->Text;
  // Every keystroke lands here: a name that names no configuration yet is loaded when it is used,
  // so that typing a name makes no folders for each of its prefixes.
  if (ComboBox1->Items->IndexOf(ConfigName) < 0 && !FileExists(ConfigFilePath(ConfigName))) {
    // btnStartClick consumes this flag and loads the configuration before a run starts.
    ConfigLoadPending = true;
    return;
  }
  LoadConfiguration();
}

void TfmMain::LoadConfiguration() {
  // The pending flag is cleared even when no setup form exists to load into.
  ConfigLoadPending = false;
  if (!fmSetup) return;
  LoadSetupIni(fmSetup, ConfigFilePath(ConfigName));
  ShowSettingsInMainWindow(fmSetup);
}

void TfmMain::Button6Click(TObject*) {
  // Item 0 is never deleted. The box moves to item 0 first, then removes the old entry. For
  // example, with item 2 selected, index 0 is chosen and item 2 is removed. Typed text (index -1)
  // deletes nothing.
  int old = ComboBox1->ItemIndex;
  if (old == 0) return;
  ComboBox1->ItemIndex = 0;
  if (old >= 0) ComboBox1->Items->Delete(old);
}

// ---- The drive poll ----------------------------------------------------------------------------

void TfmMain::Timer1Timer(TObject*) {
  // Each tick turns the timer and the poll buttons off while it works. Every path that keeps
  // polling turns them back on, and returns that stop polling leave them off.
  Timer1->Enabled = false;
  btnStart->Enabled = false;
  btnRefresh->Enabled = false;
  BringToFront();
  // During a run, PollingEnabled is 0 and the timer stays off; CloseRunIfIdle turns polling back
  // on.
  if (!PollingEnabled) return;
  // A worker that re-armed the poll (ssSecondRun) still owns its slot until its run flag drops.
  if (AnyRunFlag()) {
    Timer1->Enabled = true;
    return;
  }
  // Each bit of the mask is one drive letter. A rescan happens only when the set of letters
  // changes or one was requested.
  uint32_t mask = GetLogicalDrives();
  if (mask != LastDriveMask || RescanRequested) {
    try {
      // A false result means RescanDrives already left the timer in the state it wants.
      if (!RescanDrives(mask)) return;
    } catch (const Exception& e) {
      // The failed drive set is recorded, so the same error is not raised again on every tick.
      ReportPollError(e.Message);
      LastDriveMask = mask;
      RescanRequested = 0;
    }
  }
  Timer1->Enabled = true;
  btnStart->Enabled = true;
  btnRefresh->Enabled = true;
}

// Returns false when it took the exit path or the failure view, and true after a full rescan.
bool TfmMain::RescanDrives(uint32_t mask) {
  Button1->Enabled = false;
  if (!RunFailed && !SecondPhase) {
    SetViewHeight(OperatorViewHeight);
    Label13->Caption = "";
  }
  // Label13 is read 100 ms after the USB read. A non-empty caption is what offers START.
  if (Form1) Form1->cmdGetUSB->Click();
  Sleep(100);
  if (!AnsiString(Label13->Caption).empty()) Button1->Enabled = true;
  // With neither START nor RESET available, the first pass without a failure leaves through
  // Button2. After a failure or in the second phase, the window stays on the full view for the
  // operator.
  if (!Button1->Enabled && !Button3->Enabled) {
    if (!RunFailed && !SecondPhase) {
      Button2->Click();
      return false;
    }
    // The operator reads why the run failed and leaves; the poll keeps watching the drive set.
    SetViewHeight(FullViewHeight);
    Button2->Enabled = true;
    LastDriveMask = mask;
    RescanRequested = 0;
    Timer1->Enabled = true;
    return false;
  }
  // A full rescan closes the old handles, empties the table and marks each slot not ready. It
  // clears the run flags under the lock, enumerates with the search IDs, waits 500 ms, then opens
  // each row in order.
  Button3->Enabled = false;
  CloseDeviceHandles();
  ResetDeviceTable();
  for (bool& ready : ReadySlots) ready = false;
  SetupSlotColumns();
  RunFlagLock->Enter();
  for (int32_t& flag : RunFlags) flag = 0;
  RunFlagLock->Leave();
  EnumerateHostControllers(SearchIds());
  Sleep(500);
  for (int32_t row = 0; row < UsbDriveCount; ++row) OpenDriveOfRow(row);
  LastDriveMask = mask;
  RescanRequested = 0;
  // A drive that arrived a moment ago may not report its serial yet: look again a few times.
  bool serialMissing = AnsiString(Label13->Caption).empty() && UsbDriveCount > 0;
  SerialRetries = serialMissing ? SerialRetries + 1 : 0;
  if (serialMissing && SerialRetries <= MaxSerialRetries) RescanRequested = 1;
  return true;
}

void TfmMain::OpenDriveOfRow(int32_t row) {
  // Rows map to slots in order through DeviceSlot. It advances for every row, including skipped
  // ones, so a row without letters still uses up its slot number.
  const UsbDriveRow& drive = UsbDriveTable[row];
  // Letters is capped at DriveLetterCount by strnlen, so a full field without a terminating zero
  // is still read within bounds.
  std::string letters(drive.Letters, strnlen(drive.Letters, DriveLetterCount));
  int32_t slot = DeviceSlot;
  if (letters.empty() || slot >= DeviceSlotCount) {
    ++DeviceSlot;
    return;
  }
  int result = OpenDevice(letters, row);
  Devices[slot].DriveLetters = letters;
  if (result != 0) {
    ShowSlotState(slot, ssFail, RefusalText(result), 100, 0);
  } else if (uint32_t(Devices[slot].FlashInfo.Blocks) < uint32_t(int(fmSetup->edResBlock->Value))) {
    ShowSlotState(slot, ssFail, FormatText(MessageText(564), {uint32_t(Devices[slot].FlashInfo.Blocks)}), 100, 0);
  } else {
    ReadySlots[slot] = true;
    ShowSlotState(slot, ssReady, "", 100, 0);
    // Only slot 0, and only in automatic mode, shows its RAM and firmware names in the information
    // panel.
    if (slot == 0 && fmSetup->chkAuto->Checked) {
      lbRamName->Caption = Devices[slot].FlashInfo.RamName;
      lbMPFwVer->Caption = Devices[slot].FirmwareName;
    }
  }
  ++DeviceSlot;
}

AnsiString TfmMain::RefusalText(int result) const {
  // Known open errors map to fixed messages; any other code is shown through message 563 with its
  // number.
  switch (result) {
    case ERR_DEVICE_OPEN: return MessageText(500);
    case ERR_NO_CHIP_ENABLE: return MessageText(550);
    case ERR_FLASH_UNKNOWN: return MessageText(551);
    case ERR_FLASH_MISMATCH: return MessageText(552);
    case ERR_FLASH_DIFFERENT: return MessageText(553);
    default: return FormatText(MessageText(563), {result});
  }
}

void TfmMain::ReportPollError(const AnsiString& message) {
  // Builds an exception only to reuse the standard error box. Nothing is thrown.
  Exception error(message);
  Application->ShowException(&error);
}

// Rebinds the served columns by component name. Columns beyond ActiveSlotCount stay an empty
// DeviceColumn, so CarryOutSlotState returns early for them.
void TfmMain::SetupSlotColumns() {
  for (DeviceColumn& column : DeviceColumns) column = DeviceColumn{};
  for (int n = 1; n <= ActiveSlotCount; ++n) {
    AnsiString number = IntToStr(n);
    DeviceColumn& column = DeviceColumns[n - 1];
    column.Panel = dynamic_cast<TPanel*>(FindComponent("plColumn" + number));
    if (column.Panel) column.Panel->DoubleBuffered = true;
    column.StatusIcon = dynamic_cast<TImage*>(FindComponent("im" + number));
    column.StatusEdit = dynamic_cast<TEdit*>(FindComponent("edSCStatus" + number));
    column.ProgressBar = dynamic_cast<TProgressBar*>(FindComponent("ProgressBar" + number));
    ShowSlotState(n - 1, ssIdle, "", 100, 0);
  }
}

void TfmMain::edVIDKeyDown(TObject*, WORD& Key, TShiftState) {
  if (Key == VK_RETURN) {
    // A zero mask differs from any real drive set, so the next tick rescans even if nothing
    // changed.
    LastDriveMask = 0;
    RescanRequested = 1;
  }
}

// An automatic refresh from DriveSecondRun raises AutoStep twice: 0 to 1 here, then 1 to 2 there.
// That lets the second run go on once a rescan re-enables START.
void TfmMain::btnRefreshClick(TObject*) {
  LastDriveMask = 0;
  RescanRequested = 1;
  btnRefresh->Enabled = false;
  btnStart->Enabled = false;
  ++AutoStep;
}

// Acts on slot 0 only. It allows removal, ejects, closes the handle and marks the slot not ready,
// so RESET refuses until the next rescan.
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

// ---- Run control -------------------------------------------------------------------------------

void TfmMain::Button1Click(TObject*) {
  // START is offered once per rescan. It opens the full view and hands over to RESET.
  SetViewHeight(FullViewHeight);
  Button3->Enabled = true;
  Button3->TabStop = true;
  Button1->Enabled = false;
}

void TfmMain::Button3Click(TObject*) {
  // A second press during a run is ignored.
  if (RunInProgress()) return;
  if (!SlotReady(0) || !Devices[0].hDevice) {
    Memo1->Lines->Add("");
    Memo1->Lines->Add(MessageText(MsgNothingToReset));
    return;
  }
  Button3->Enabled = false;
  Button2->Enabled = false;
  // The first phase is chosen before btnStartClick runs. The click runs synchronously, so the
  // checks below see its outcome.
  SelectFirstPhase();
  btnStart->Click();
  ExitCountdownMode = 0;
  // With a worker running, Timer3 blinks the icon and later drives the automatic second run.
  if (RunInProgress()) {
    Timer3->Enabled = true;
    return;
  }
  // The run did not start or ended at once: the operator can try again or leave.
  Button3->Enabled = true;
  Button2->Enabled = true;
}

// The two phases differ only in the cbNGMPType index, 2 for the first and 0 for the second.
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
  // The firmware name updates only in automatic mode with slot 0 ready, as in OpenDriveOfRow.
  if (!fmSetup->chkAuto->Checked || !SlotReady(0)) return;
  lbMPFwVer->Caption = FirmwareFileName(Devices[0].FlashInfo, fmSetup->rbDGFW->Checked);
}

// Moves each column onto Panel2. Slot 0 becomes a wide strip at the top. Each other slot is a
// hidden 30 px row from y 260 down; for example, slot 3 sits at 320 and, because (3 + 1) % 2 is 0,
// is coloured aqua.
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
      panel->SetBounds(16, 260 + 30 * (slot - 1), 441, 30);
      panel->Visible = false;
      if ((slot + 1) % 2 == 0) panel->Color = clAqua;
      Im[slot]->SetBounds(1, -1, 30, 30);
      edSCStatus[slot]->SetBounds(33, 7, 304, 17);
      ProgressBar[slot]->SetBounds(344, 8, 89, 17);
    }
    edSCStatus[slot]->ReadOnly = true;
    edSCStatus[slot]->TabStop = false;
    ProgressBar[slot]->Min = 0;
    ProgressBar[slot]->Max = 100;
  }
}

// EXIT and CLOSE share one path, so both refuse to leave during a run.
void TfmMain::Button2Click(TObject*) { btnExit->Click(); }

void TfmMain::btnExitClick(TObject*) {
  if (RunInProgress()) {
    Application->MessageBox(MessageText(MsgCloseDuringRun), "", MB_OK | MB_ICONWARNING);
    return;
  }
  // Quits through the message loop, so OnCloseQuery is not asked.
  PostQuitMessage(0);
}

// The thread is created suspended and frees itself when done. Its run flag is raised before
// Resume, so RunInProgress is true before the worker runs. ForgetWorker later clears the Workers
// entry. The result is always true.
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
  // The steps run in order: load a pending configuration, lock the controls, stop polling, open
  // the log, start workers, then close the run at once if nothing is running.
  if (RunInProgress()) return;
  if (ConfigLoadPending) LoadConfiguration();
  EnableMainControls(false);
  PollingEnabled = 0;
  // Without a run log, no worker starts. Controls and polling come back as they were.
  if (!OpenRunLog()) {
    Application->MessageBox(FormatText(MessageText(MsgRunLogFailed), {RunLogFileName(LastRunLogTime)}), "",
                            MB_OK | MB_ICONSTOP);
    EnableMainControls(true);
    PollingEnabled = 1;
    Timer1->Enabled = true;
    return;
  }
  RunOpen = 1;
  SecondRunWait = 0;
  for (int32_t slot = 0; slot < ActiveSlotCount; ++slot) {
    if (!Devices[slot].hDevice || !SlotReady(slot)) continue;
    ReadySlots[slot] = false;  // a drive is started once per rescan
    StartWorker(slot);
    // Workers start 100 ms apart.
    Sleep(100);
  }
  RunStarted = 1;
  // When no worker started, or all have already finished, this closes the run at once.
  // Button3Click then sees no run in progress.
  FinishRunIfIdle();
}

void TfmMain::EnableMainControls(bool enable) {
  // Null controls are skipped.
  for (TControl* control : std::initializer_list<TControl*>{btnStart, btnSetup, btnExit, ComboBox1, Button6, Label3,
                                                            Label35, Label36, edVID, edPID, btnRefresh, btnEject})
    if (control) control->Enabled = enable;
}

// ---- The run log -------------------------------------------------------------------------------

bool TfmMain::OpenRunLog() {
  GetLocalTime(&LastRunLogTime);
  // The second pass of a reset may start within the second the first pass started, and its log
  // would truncate the first one's: a run takes the next second whose log does not exist yet.
  for (int tries = 1; tries < MaxRunLogNameTries && FileExists(ChangeFileExt(RunLogFileName(LastRunLogTime), ".LOG"));
       ++tries)
    LastRunLogTime = SecondsLater(LastRunLogTime, 1);
  // The name is taken again after the loop, so the chosen time and the file name agree.
  AnsiString name = RunLogFileName(LastRunLogTime);
  AnsiString folder = ExtractFilePath(name);
  // ForceDirectories makes the day folder and any missing parent.
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  RunLog = new TLog(name, true, true, false);
  // Success is judged by the log file existing on disk. When it does not, the log object is
  // dropped and the caller reports the name.
  if (!FileExists(RunLog->FileName)) {
    delete RunLog;
    RunLog = nullptr;
    return false;
  }
  // The log starts with the configuration name, the whole configuration file and the two firmware
  // names shown in the panel.
  RunLog->Add("======IniFile is" + ConfigName + "======", false);
  RunLog->AppendFile(ConfigFilePath(ConfigName));
  RunLog->Add("===================================", false);
  RunLog->Add("Firmware Dir = " + AnsiString(lbRamName->Caption), false);
  RunLog->Add("MP Firmware Ver = " + AnsiString(lbMPFwVer->Caption), false);
  RunLog->Add("", false);
  return true;
}

void TfmMain::CloseRunLog() {
  // A run that failed after its drive left USB (a restart that never came back) holds no handle
  // any more; its failure still goes into the log.
  auto failedInThisRun = [this](int32_t slot) {
    return StartedThisRun[slot] && Devices[slot].StatusText != MessageText(MsgRunPassed);
  };
  // Each slot with an open handle, or that failed in this run, gets one status line. After that
  // the run's bookkeeping is cleared.
  if (RunLog)
    for (int32_t slot = 0; slot < ActiveSlotCount; ++slot)
      if (Devices[slot].hDevice || failedInThisRun(slot))
        RunLog->Add("Device " + IntToStr(slot) + " Status = " + Devices[slot].StatusText, false);
  for (bool& started : StartedThisRun) started = false;
  delete RunLog;
  RunLog = nullptr;
  RunStarted = 0;
  RunOpen = 0;
  // After a failure, the operator may leave with EXIT.
  if (RunFailed) Button2->Enabled = true;
}

// ---- Timer3: blinking, the automatic second run, the exit countdown ----------------------------

void TfmMain::Timer3Timer(TObject*) {
  // During the exit countdown, ticks count down only. No blinking and no second run happen.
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
  // The phase toggles on each 500 ms tick, so the icon completes one blink per second. The second
  // phase uses the busy icons, the first the ready ones.
  BlinkPhase = BlinkPhase == 0 ? 1 : 0;
  if (BlinkPhase == 1)
    SetIcon(0, SecondPhase == 1 ? IconBusy : IconReady);
  else
    SetIcon(0, SecondPhase == 1 ? IconBusyBlink : IconReadyBlink);
}

// The second run is due after ssSecondRun set SecondPhase to 1 and no failure happened. It is no
// longer pending once it started.
bool TfmMain::SecondRunPending() const { return SecondPhase == 1 && !SecondRunStarted && !RunFailed; }

void TfmMain::DriveSecondRun() {
  if (!SecondRunPending()) return;
  // The first step is one automatic refresh.
  if (btnRefresh->Enabled && AutoStep < 1) {
    btnRefresh->Click();
    Repaint();
    ++AutoStep;
  }
  // The run is started only once AutoStep reaches 2 and the first pass has fully ended.
  if (AutoStep < 2 || RunInProgress()) return;
  // The run starts only after the poll has rescanned and re-enabled START with slot 0 ready and
  // open.
  if (btnStart->Enabled && SlotReady(0) && Devices[0].hDevice) {
    Repaint();
    Button1->Enabled = false;
    AutoStep = 2;
    SecondRunStarted = true;
    SelectSecondPhase();
    btnStart->Click();
    return;
  }
  // SecondRunWait counts the ticks spent waiting since btnStartClick set it to 0. Reaching the
  // limit marks slot 0 failed, which sets RunFailed and so ends the pending second run.
  if (++SecondRunWait >= SecondRunWaitLimit) ShowSlotState(0, ssFail, MessageText(MsgSecondRunTimeout), 100, 100);
}

void TfmMain::CountDownToExit() {
  // ShowSuccess starts the count at 8. Ticks show 3, 3, 2, 2, 1, 1, 0, 0 and exit on the eighth,
  // about 4 s later.
  --ExitCountdown;
  Button2->Caption = "EXIT[" + IntToStr(ExitCountdown / 2) + "]";
  Button2->Repaint();
  if (ExitCountdown >= 1) return;
  // A worker may still be finishing its run: the exit waits for it, tick by tick.
  if (RunInProgress()) {
    // Holding the count at 1 makes the next tick reach 0 and check the run again.
    ExitCountdown = 1;
    return;
  }
  Timer3->Enabled = false;
  btnExit->Click();
}

// ---- Main settings file and operator login ----------------------------------------------------

namespace {

const char* const HardwareSection = "Hardware Set";
const char* const ConfigSection = "ConFile";
const char* const PasswordSection = "PWD";
const char* const InstallationSection = "Installation";
// Used when Installation.ini has no DesKeyString.
const char* const DefaultKeyString = "MorvidQQJJ";
constexpr int DefaultSearchVid = 7055;  // 0x1B8F
constexpr int DefaultSearchPid = 512;   // 0x0200

// Compares every byte whatever the first difference, so that the time taken tells nothing.
bool SameSecret(const AnsiString& a, const AnsiString& b) {
  // A length mismatch already marks a difference, but the common prefix is still compared in full.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) difference |= uint8_t(a[i] ^ b[i]);
  return difference == 0;
}

// Like Place, but also sets the Tag the language file uses.
template <class T>
T* PlaceIn(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width, int height,
           int tag = 0) {
  T* c = new T(form);
  c->Name = name;
  c->Parent = parent;
  c->SetBounds(left, top, width, height);
  c->Tag = tag;
  return c;
}

// The edit is masked and holds at most four characters.
TEdit* PasswordEdit(TfmMain* form, TWinControl* parent, const char* name, int top, bool enabled) {
  TEdit* edit = PlaceIn<TEdit>(form, parent, name, 80, top, 57, 23);
  edit->MaxLength = 4;
  edit->PasswordChar = '*';
  edit->Enabled = enabled;
  return edit;
}

TLabel* PasswordLabel(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width, int tag,
                      const char* text, bool enabled) {
  TLabel* label = PlaceIn<TLabel>(form, parent, name, left, top, width, 18, tag);
  label->Alignment = taRightJustify;
  label->AutoSize = false;
  label->Caption = text;
  label->Enabled = enabled;
  return label;
}

}  // namespace

AnsiString InstallationFilePath() { return ExeDir + "Installation.ini"; }

AnsiString KeyStringOf(const AnsiString& installationFile) {
  // TIniFile returns the default when the file or the key is missing.
  return TIniFile(installationFile).ReadString(InstallationSection, "DesKeyString", DefaultKeyString);
}

AnsiString SupportContactOf(const AnsiString& installationFile) {
  return TIniFile(installationFile).ReadString(InstallationSection, "SupportContact", "");
}

// DES1 encrypts the stored password in ECB mode. The box stays hidden until btnSetupClick. The
// new-password fields start disabled until CheckBox1 is ticked.
void TfmMain::CreateLoginBox(TWinControl* parent) {
  DES1 = new TDES(this);
  DES1->Name = "DES1";
  DES1->CipherMode = cmECB;
  GroupBox1 = PlaceIn<TGroupBox>(this, parent, "GroupBox1", 512, 376, 145, 161, 111);
  GroupBox1->Caption = "\xB5\x6E\xA4\x4A";  // log in (code page 950)
  GroupBox1->Visible = false;
  CheckBox1 = PlaceIn<TCheckBox>(this, GroupBox1, "CheckBox1", 8, 16, 129, 17, 112);
  CheckBox1->Caption = "\xA7\xF3\xA7\xEF\xB1\x4B\xBD\x58";  // change password
  CheckBox1->OnClick = [this](TObject* s) { CheckBox1Click(s); };
  Label10 = PasswordLabel(this, GroupBox1, "Label10", 16, 40, 57, 113, "\xB1\x4B\xBD\x58", true);
  Edit17 = PasswordEdit(this, GroupBox1, "Edit17", 40, true);
  Label11 = PasswordLabel(this, GroupBox1, "Label11", 16, 64, 57, 114, "\xB7\x73\xB1\x4B\xBD\x58", false);
  Edit18 = PasswordEdit(this, GroupBox1, "Edit18", 64, false);
  Label12 = PasswordLabel(this, GroupBox1, "Label12", 8, 88, 65, 115, "\xB1\x4B\xBD\x58\xBD\x54\xBB\x7B", false);
  Edit19 = PasswordEdit(this, GroupBox1, "Edit19", 88, false);
  Button4 = PlaceIn<TButton>(this, GroupBox1, "Button4", 16, 120, 49, 25, 116);
  Button4->Caption = "\xBD\x54\xA9\x77";  // OK
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };
  Button5 = PlaceIn<TButton>(this, GroupBox1, "Button5", 72, 120, 49, 25, 117);
  Button5->Caption = "\xA8\xFA\xAE\xF8";  // cancel
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };
}

void TfmMain::KeyPasswordCipher() {
  DES1->StringMode = smEncode;
  AnsiString key = KeyStringOf(InstallationFilePath());
  DES1->InitialiseString(key);
  // The key text is wiped once the cipher holds it.
  WipeText(key);
}

void TfmMain::LoadMainIni(const AnsiString& path) {
  // Selection and items come from the file below; without a file the list stays empty.
  ComboBox1->Items->Clear();  // the box keeps its text
  if (FileExists(path)) {
    TIniFile ini(path);
    edVID->Value = ini.ReadInteger(HardwareSection, "S_VID", DefaultSearchVid);
    edPID->Value = ini.ReadInteger(HardwareSection, "S_PID", DefaultSearchPid);
    Alt_VID = uint16_t(ini.ReadInteger(HardwareSection, "Alt_VID", DefaultAltVid));
    Alt_PID = uint16_t(ini.ReadInteger(HardwareSection, "Alt_PID", DefaultAltPid));
    DefaultConfigName = ini.ReadString(ConfigSection, "Default File", "Default");
    StoredPassword = ini.ReadString(PasswordSection, "Password", "");
    // A Count beyond the File keys that are there adds nothing: the names end at the first gap.
    int count = std::min(ini.ReadInteger(ConfigSection, "Count", 1), MaxConfigNames);
    for (int i = 0; i < count; ++i) {
      AnsiString key = "File" + IntToStr(i);
      if (!ini.ValueExists(ConfigSection, key)) break;
      ComboBox1->Items->Add(ini.ReadString(ConfigSection, key, ""));
    }
  } else {
    // Without a settings file, defaults are used and a new file is written with them.
    DefaultConfigName = "Default";
    StoredPassword = "";
    try {
      ReplaceIniFile(path, false, [](TIniFile& ini) {
        ini.WriteInteger(HardwareSection, "S_VID", DefaultSearchVid);
        ini.WriteInteger(HardwareSection, "S_PID", DefaultSearchPid);
        ini.WriteInteger(HardwareSection, "Alt_VID", DefaultAltVid);
        ini.WriteInteger(HardwareSection, "Alt_PID", DefaultAltPid);
        ini.WriteInteger(HardwareSection, "Setting", 0);
        ini.WriteInteger(ConfigSection, "Count", 1);
        ini.WriteString(ConfigSection, "File0", "Default");
        ini.WriteString(ConfigSection, "Default File", "Default");
        ini.WriteString(PasswordSection, "Password", "");
      });
    } catch (const Exception& e) {
      // The window is set up with the defaults all the same.
      Application->ShowException(&e);
    }
  }
  // The default name is matched case-insensitively. When no item matches, the selection is left
  // unchanged.
  TStrings* names = ComboBox1->Items;
  for (int i = 0; i < names->Count; ++i)
    if (SameText(names->Strings[i], DefaultConfigName)) {
      ComboBox1->ItemIndex = i;
      break;
    }
}

void TfmMain::SaveMainIni(const AnsiString& path) {
  // Rewrites the whole file from the window's state. It writes at most MaxConfigNames names, and
  // Default File records the box's current text.
  ReplaceIniFile(path, false, [this](TIniFile& ini) {
    ini.WriteInteger(HardwareSection, "S_VID", edVID->Value);
    ini.WriteInteger(HardwareSection, "S_PID", edPID->Value);
    ini.WriteInteger(HardwareSection, "Alt_VID", Alt_VID);
    ini.WriteInteger(HardwareSection, "Alt_PID", Alt_PID);
    TStrings* names = ComboBox1->Items;
    int count = std::min(int(names->Count), MaxConfigNames);
    ini.WriteInteger(ConfigSection, "Count", count);
    for (int i = 0; i < count; ++i) ini.WriteString(ConfigSection, "File" + IntToStr(i), names->Strings[i]);
    ini.WriteString(ConfigSection, "Default File", ComboBox1->Text);
    ini.WriteString(PasswordSection, "Password", StoredPassword);
  });
}

// Both values come from four-digit hexadecimal edits, so the casts keep every digit.
UsbSearchIds TfmMain::SearchIds() const {
  UsbSearchIds ids;
  ids.search = {uint16_t(edVID->Value), uint16_t(edPID->Value)};
  ids.alt = {Alt_VID, Alt_PID};
  return ids;
}

// True while any served slot is marked Running. SetSlotRunning sets this together with RunFlags.
bool TfmMain::RunActive() const {
  for (int slot = 0; slot < ActiveSlotCount; ++slot)
    if (Devices[slot].Running) return true;
  return false;
}

void TfmMain::btnSetupClick(TObject*) {
  // No login while a run is active; an open box can still be closed.
  if (!GroupBox1->Visible && RunActive()) return;
  if (GroupBox1->Visible)
    ResetLoginBox();
  else
    GroupBox1->Visible = true;
}

// Only a ticked box enables the new-password and repeat fields.
void TfmMain::CheckBox1Click(TObject*) {
  bool change = CheckBox1->Checked;
  for (TControl* c : {static_cast<TControl*>(Label11), static_cast<TControl*>(Label12),
                      static_cast<TControl*>(Edit18), static_cast<TControl*>(Edit19)})
    c->Enabled = change;
}

void TfmMain::Button5Click(TObject*) { ResetLoginBox(); }

// Clears all three fields, unticks the box and disables the change fields through CheckBox1Click,
// then hides the box.
void TfmMain::ResetLoginBox() {
  Edit17->Clear();
  Edit18->Clear();
  Edit19->Clear();
  CheckBox1->Checked = false;
  CheckBox1Click(this);
  GroupBox1->Visible = false;
}

void TfmMain::Button4Click(TObject*) {
  // A run that began while the box was open cancels the login.
  if (RunActive()) {
    ResetLoginBox();
    return;
  }
  AnsiString plain, typed;
  try {
    // With no stored password, the plain text is empty, so an empty entry grants access.
    plain = StoredPassword.empty() ? AnsiString() : DES1->DecString(StoredPassword);
  } catch (...) {
    // A damaged stored password: the error box says why; what was typed is not kept.
    Edit17->Clear();
    throw;
  }
  typed = Edit17->Text;
  // Both texts are wiped once compared, whatever the result.
  bool granted = SameSecret(typed, plain);
  WipeText(plain);
  WipeText(typed);
  if (!granted) {
    // No message; the wrong password is not kept in the box.
    ResetLoginBox();
    return;
  }
  if (CheckBox1->Checked) {
    AnsiString next = Edit18->Text, again = Edit19->Text;
    // The new password must be typed the same twice. When it is not, the box stays open for
    // another try.
    bool same = next == again;
    WipeText(again);
    if (!same) {
      WipeText(next);
      Application->MessageBox(ProgramStrings ? ProgramStrings->Message[MsgPasswordMismatch] : AnsiString(), "",
                              MB_OK);
      return;
    }
    AnsiString previous = StoredPassword;
    // An empty new password clears the stored one instead of encrypting.
    StoredPassword = next.empty() ? AnsiString() : DES1->EncString(next);
    WipeText(next);
    try {
      SaveMainIni(ExeDir + "Fabreset.ini");
    } catch (...) {
      // The stored password stays the one the file holds.
      StoredPassword = previous;
      ResetLoginBox();
      throw;
    }
  }
  ResetLoginBox();
  // The setup form opens modally only when no run started meanwhile.
  if (fmSetup && !RunActive()) fmSetup->ShowModal();
}

}  // namespace Fabreset

// ==== Slot columns, slot states and run flags ====

namespace Fabreset {

namespace {

AnsiString SlotMessage(int number) {
  // Like MessageText, but returns an empty copy instead of a reference.
  if (!ProgramStrings || number < 0 || number >= TProgramString::TextCount) return {};
  return ProgramStrings->Message[number];
}

AnsiString SlotFormatted(int number, std::initializer_list<TextArg> args) {
  AnsiString text = SlotMessage(number);
  // An empty message is not formatted, so a missing language file leaves the status text empty.
  return text.empty() ? AnsiString() : FormatText(text, args);
}

// The icons of ImageList1: a filled disc in the state's colour (the pictures are ours; only the
// indices and their roles are fixed).
void DrawSlotIcon(TBitmap& icon, int index) {
  // One colour per icon index, in ImageList order.
  static const TColor Colours[TfmMain::IconCount] = {
      RGB(150, 150, 150), RGB(40, 160, 60), RGB(40, 90, 200), RGB(200, 40, 40),   RGB(30, 70, 190),
      RGB(200, 40, 40),   RGB(90, 90, 90),  RGB(90, 90, 90),  RGB(130, 170, 230), RGB(60, 120, 220)};
  icon.Canvas->Brush->Color = Colours[index];
  icon.Canvas->Pen->Style = psClear;
  // Draws a borderless disc inset 2 px in the 32 x 32 bitmap.
  icon.Canvas->Ellipse(2, 2, 30, 30);
}

}  // namespace

void TfmMain::CreateSlotColumns() {
  // The locks are made here, before FormCreate, which only adds any that are missing.
  RunFlagLock = new TCriticalSection;
  DisplayLock = new TCriticalSection;
  FinishLock = new TCriticalSection;
  ImageList1 = new TImageList(this);
  ImageList1->Name = "ImageList1";
  ImageList1->Width = 32;
  ImageList1->Height = 32;
  // Each icon's list index equals its colour index.
  for (int i = 0; i < IconCount; ++i) {
    TBitmap icon(32, 32);
    DrawSlotIcon(icon, i);
    ImageList1->Add(&icon);
  }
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
  // The slot must be bound. When the list has no bitmap for the index, the icon keeps its picture.
  if (ImageList1->GetBitmap(index, &picture)) DeviceColumns[slot].StatusIcon->Picture->Assign(&picture);
}

void TfmMain::ShowSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  // Worker threads reach the display through Synchronize. It returns only after the lambda ran on
  // the GUI thread, so capturing by reference holds.
  if (InGuiThread()) {
    CarryOutSlotState(slot, state, text, max, position);
    return;
  }
  TThread::Synchronize(nullptr, [&] { CarryOutSlotState(slot, state, text, max, position); });
}

void TfmMain::CarryOutSlotState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position) {
  bool success = false;
  AnsiString successText;
  {
    THeldLock held(DisplayLock);
    // Out-of-range or unbound slots change nothing.
    if (slot < 0 || slot >= DeviceSlotCount || !DeviceColumns[slot].StatusEdit) return;
    success = DisplayState(slot, state, text, max, position, &successText);
  }
  // The success box runs a nested message loop: it is shown outside DisplayLock.
  if (success) ShowSuccess(slot, successText);
}

bool TfmMain::DisplayState(int32_t slot, int32_t state, const AnsiString& text, int32_t max, int32_t position,
                           AnsiString* successText) {
  const HDEVICE& device = Devices[slot];
  TEdit* status = DeviceColumns[slot].StatusEdit;
  bool success = false;
  switch (state) {
    case ssIdle:
      SetIcon(slot, IconIdle);
      status->Text = SlotMessage(MsgSlotIdle);
      break;
    case ssSuccess:
      success = true;
      *successText = SlotFormatted(MsgSlotSuccess, {slot, device.DriveLetters, int64_t(device.Capacity / 2048)});
      status->Text = *successText;
      Memo1->Lines->Clear();
      Memo1->Lines->Add("Success!");
      Memo1->Lines->Add("The factory Restore Procedure is complete. Please remove your USB flash drive.");
      // Success stops both timers, so neither polling nor blinking runs while the box is up. EXIT
      // becomes available.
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
        RunFailed = 1;  // the state before its display, which may fail
        status->Text = SlotFormatted(MsgSlotFailed, {slot, device.DriveLetters, text});
        Memo1->Lines->Clear();
        Memo1->Lines->Add("Oops!!!");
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
      // SecondPhase toggles between 0 and 1.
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
  // The progress bar is set for every state, including unknown ones.
  TProgressBar* bar = DeviceColumns[slot].ProgressBar;
  bar->Max = max;
  bar->Position = position;
  Update();
  return success;
}

void TfmMain::ShowSuccess(int32_t, const AnsiString&) {
  AnsiString text;
  // The box repeats the memo lines joined with CR LF.
  for (int i = 0; i < Memo1->Lines->Count; ++i) text += Memo1->Lines->Strings[i] + "\r\n";
  int answer = ShowMessageBox(text, "Success!", MB_OK);
  // Eight Timer3 ticks of 500 ms count down to exit. Timer3 was stopped by ssSuccess and restarts
  // only when OK was pressed.
  ExitCountdown = 8;
  ExitCountdownMode = 1;
  if (answer == IDOK) Timer3->Enabled = true;
}

void TfmMain::SetSlotRunning(int32_t slot, uint8_t value) {
  // Out-of-range slots are ignored. The flag and Running change together under the lock, and a
  // raised flag also marks the run open.
  if (slot < 0 || slot >= DeviceSlotCount) return;
  RunFlagLock->Enter();
  RunFlags[slot] = value;
  Devices[slot].Running = value != 0 ? 1 : 0;
  if (value) RunOpen = 1;
  RunFlagLock->Leave();
}

int32_t TfmMain::CloseRunIfIdle() {
  // The result is 0 while any served slot runs, and 1 once the run is closed or was already
  // closed.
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
  // During the exit countdown, polling stays off.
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
    // FinishLock serialises closing with EndSlotRun.
    THeldLock held(FinishLock);
    result = CloseRunIfIdle();
  };
  if (InGuiThread()) finish();
  else TThread::Synchronize(nullptr, finish);
  return result;
}

int32_t TfmMain::EndSlotRun(int32_t slot) {
  int32_t result = 0;
  // Lowering the flag and the idle check happen in one FinishLock hold. When workers end together,
  // the last one to clear its flag closes the run.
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
  // Only the worker the slot still records is cleared, so an older worker ending late leaves a
  // newer one's entry alone.
  if (slot >= 0 && slot < DeviceSlotCount && Workers[slot] == worker) Workers[slot] = nullptr;
}

}  // namespace Fabreset
