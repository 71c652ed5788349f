// The main window Fabreset::TfmMain.
#include "resettool/uMain.h"

#include <algorithm>
#include <iterator>

#include "classlib/Classes.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
#include "resettool/DefaultConfig.h"
#include "resettool/Programstr.h"
#include "resettool/TextNumbers.h"
#include "resettool/uSetup.h"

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
