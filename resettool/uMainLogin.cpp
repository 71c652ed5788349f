// The main window's operator login: the password box, its check and the password change that opens
// the settings window.
#include "resettool/uMain.h"

#include "resettool/Programstr.h"
#include "resettool/TextNumbers.h"
#include "resettool/uSetup.h"

namespace Fabreset {

namespace {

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
  // The password is kept as its bytes in the code page: a character without any would be '?'.
  edit->CodePageOnly = true;
  edit->OnCodePageRefused = [](TObject*) {
    Application->MessageBox(MessageText(MsgPasswordCharacter), "", MB_OK | MB_ICONWARNING);
  };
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

bool TfmMain::RunActive() const {
  if (RunUnderWay()) return true;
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
      Application->MessageBox(MessageText(MsgPasswordMismatch), "",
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
  if (!fmSetup || RunActive()) return;
  fmSetup->ShowModal();
  // However the window was left, a run takes what the configuration file holds: an edit that was
  // not saved goes. The main window's labels show the saved settings already.
  LoadSetupIni(fmSetup, ConfigFilePath(ConfigName));
}

}  // namespace Fabreset
