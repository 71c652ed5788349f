// The main window Fabreset::TfmMain.
#include "resettool/uMain.h"

#include <algorithm>
#include <iterator>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "classlib/Classes.h"
#include "classlib/Dialogs.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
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
  CreateMainStandIns();
  CreateLoginBox(this);
  CreateSlotColumns();
}

void TfmMain::FormDestroy(TObject*) {
  AnsiString extracted = InEXE1->GetFileName();
  if (!extracted.empty()) DeleteFile(extracted);
}

// ---- Stand-ins for the main window's own controls, until they land ----------------------------

void TfmMain::CreateMainStandIns() {
  ComboBox1 = new TComboBox(this);
  ComboBox1->Name = "ComboBox1";
  ComboBox1->Parent = this;
  ComboBox1->SetBounds(536, 184, 89, 21);
  ComboBox1->Items->Add("Default");
  ComboBox1->Text = "Default";
  ComboBox1->OnChange = [this](TObject* s) { ComboBox1Change(s); };
  btnSetup = new TButton(this);
  btnSetup->Name = "btnSetup";
  btnSetup->Parent = this;
  btnSetup->Tag = 108;
  btnSetup->SetBounds(536, 112, 145, 41);
  btnSetup->Caption = "Settings";
  btnSetup->OnClick = [this](TObject* s) { btnSetupClick(s); };
  TLabel** labels[] = {&lbVID, &lbPID, &lbVINFO, &lbPINFO, &lbFixSize, &lbVERINFO, &lbRamName, &lbMPFwVer};
  const char* names[] = {"lbVID", "lbPID", "lbVINFO", "lbPINFO", "lbFixSize", "lbVERINFO", "lbRamName", "lbMPFwVer"};
  for (size_t i = 0; i < std::size(labels); ++i) {
    *labels[i] = new TLabel(this);
    (*labels[i])->Name = names[i];
    (*labels[i])->Parent = this;
    (*labels[i])->SetBounds(100, 560 + 20 * int(i), 120, 18);
  }
  OnCreate = [this](TObject*) {
    LoadMainIni(ExeDir + "Fabreset.ini");
    KeyPasswordCipher();
  };
  OnShow = [this](TObject* s) { ComboBox1Change(s); };
}

void TfmMain::ComboBox1Change(TObject*) {
  ConfigName = ComboBox1->Text;
  if (!fmSetup) return;
  LoadSetupIni(fmSetup, ConfigFilePath(ConfigName));
  ShowSettingsInMainWindow(fmSetup);
}

// ---- Main settings file and operator login ----------------------------------------------------

namespace {

const char* const HardwareSection = "Hardware Set";
const char* const ConfigSection = "ConFile";
const char* const PasswordSection = "PWD";
const char* const InstallationSection = "Installation";
const char* const DefaultKeyString = "MorvidQQJJ";
constexpr int DefaultSearchVid = 7055;  // 0x1B8F
constexpr int DefaultSearchPid = 512;   // 0x0200

// Compares every byte whatever the first difference, so that the time taken tells nothing.
bool SameSecret(const AnsiString& a, const AnsiString& b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) difference |= uint8_t(a[i] ^ b[i]);
  return difference == 0;
}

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
  return TIniFile(installationFile).ReadString(InstallationSection, "DesKeyString", DefaultKeyString);
}

AnsiString SupportContactOf(const AnsiString& installationFile) {
  return TIniFile(installationFile).ReadString(InstallationSection, "SupportContact", "");
}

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
  WipeText(key);
}

void TfmMain::LoadMainIni(const AnsiString& path) {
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
  TStrings* names = ComboBox1->Items;
  for (int i = 0; i < names->Count; ++i)
    if (SameText(names->Strings[i], DefaultConfigName)) {
      ComboBox1->ItemIndex = i;
      break;
    }
}

void TfmMain::SaveMainIni(const AnsiString& path) {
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

UsbSearchIds TfmMain::SearchIds() const {
  UsbSearchIds ids;
  ids.search = {uint16_t(edVID->Value), uint16_t(edPID->Value)};
  ids.alt = {Alt_VID, Alt_PID};
  return ids;
}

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

void TfmMain::CheckBox1Click(TObject*) {
  bool change = CheckBox1->Checked;
  for (TControl* c : {static_cast<TControl*>(Label11), static_cast<TControl*>(Label12),
                      static_cast<TControl*>(Edit18), static_cast<TControl*>(Edit19)})
    c->Enabled = change;
}

void TfmMain::Button5Click(TObject*) { ResetLoginBox(); }

void TfmMain::ResetLoginBox() {
  Edit17->Clear();
  Edit18->Clear();
  Edit19->Clear();
  CheckBox1->Checked = false;
  CheckBox1Click(this);
  GroupBox1->Visible = false;
}

void TfmMain::Button4Click(TObject*) {
  if (RunActive()) {
    ResetLoginBox();
    return;
  }
  AnsiString plain, typed;
  try {
    plain = StoredPassword.empty() ? AnsiString() : DES1->DecString(StoredPassword);
  } catch (...) {
    // A damaged stored password: the error box says why; what was typed is not kept.
    Edit17->Clear();
    throw;
  }
  typed = Edit17->Text;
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
    bool same = next == again;
    WipeText(again);
    if (!same) {
      WipeText(next);
      Application->MessageBox(ProgramStrings ? ProgramStrings->Message[MsgPasswordMismatch] : AnsiString(), "",
                              MB_OK);
      return;
    }
    AnsiString previous = StoredPassword;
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
  if (fmSetup && !RunActive()) fmSetup->ShowModal();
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
