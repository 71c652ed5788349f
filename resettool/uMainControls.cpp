// The main window Fabreset::TfmMain's controls: the operator view, the engineering controls, the
// information panel and the window's components.
#include "resettool/uMain.h"

#include "resettool/DefaultConfig.h"
#include "resettool/uMainShared.h"

namespace Fabreset {

TfmMain* fmMain = nullptr;

namespace {

// The form's own texts of the engineering controls, in the code page 950 of the layout (the
// language file replaces them by Tag).
const char* const StartText = "\xB6\x7D\xA9\x6C";                // start
const char* const ConfigFileText = "\xB3\x5D\xA9\x77\xC0\xC9\xA1\x47";  // configuration file:
const char* const DeleteText = "\xA7\x52\xB0\xA3";               // delete
const char* const SettingsText = "\xB0\xD1\xBC\xC6\xB3\x5D\xA9\x77";  // parameter settings

// Creates a T owned by the form, so the form frees it, and shown inside parent; the bounds are set
// last, once the control has its parent.
template <class T>
T* Place(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width, int height) {
  auto* control = new T(form);
  control->Name = name;
  control->Parent = parent;
  control->SetBounds(left, top, width, height);
  return control;
}

// The tag is the key by which the language file replaces the caption.
TButton* PlaceButton(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int width,
                     int height, const AnsiString& caption, int tag, bool tabStop) {
  auto* button = Place<TButton>(form, parent, name, left, top, width, height);
  button->Caption = caption;
  button->Tag = tag;
  button->TabStop = tabStop;
  return button;
}

// The label is placed with a zero size; a caller that needs a fixed box, as Label3 does, sets its
// bounds again afterwards.
TLabel* PlaceLabel(TfmMain* form, TWinControl* parent, const char* name, int left, int top, const AnsiString& caption,
                   int tag = 0) {
  auto* label = Place<TLabel>(form, parent, name, left, top, 0, 0);
  label->Caption = caption;
  label->Tag = tag;
  return label;
}

// Four hexadecimal digits hold one 16-bit USB ID, 0000 to FFFF, and SearchIds narrows the value to
// uint16_t; the value given here stands until LoadMainIni reads S_VID or S_PID from an existing
// Fabreset.ini.
TumNumberEdit* PlaceIdEdit(TfmMain* form, TWinControl* parent, const char* name, int left, int top, int value) {
  auto* edit = Place<TumNumberEdit>(form, parent, name, left, top, 57, 21);
  edit->EditType = etHexadecimal;
  edit->MaxLength = 4;
  edit->TabStop = false;
  edit->Value = value;
  return edit;
}

}  // namespace

// Panel2 must exist before the engineering controls and the login box are placed on it; the form's
// own events are attached last, once every control exists.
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
  CreateOperatorView();
  CreateSlotColumns();
  PlaceSlotColumns();
  CreateEngineeringControls();
  CreateInformationPanel();
  CreateComponents();
  CreateLoginBox(Panel2);
  OnCreate = Closure(this, &TfmMain::FormCreate);
  OnShow = Closure(this, &TfmMain::FormShow);
  OnDestroy = Closure(this, &TfmMain::FormDestroy);
  OnCloseQuery = Closure(this, &TfmMain::FormCloseQuery);
}

void TfmMain::CreateOperatorView() {
  // Panel2 and Panel1 reach below the 543-pixel client area (Panel1 starts at 536), so what shows
  // depends on the ClientHeight that SetViewHeight sets.
  Panel2 = Place<TPanel>(this, this, "Panel2", 0, 0, 689, 742);
  Panel2->BevelOuter = bvNone;
  Label6 = PlaceLabel(this, Panel2, "Label6", 16, 48, "SN:");
  UseFont(Label6, "Courier New", 12);
  Label13 = PlaceLabel(this, Panel2, "Label13", 48, 48, "");
  UseFont(Label13, "Courier New", 12);
  Bevel1 = Place<TBevel>(this, Panel2, "Bevel1", 16, 75, 329, 1);
  Bevel1->Shape = bsTopLine;
  Button1 = PlaceButton(this, Panel2, "Button1", 272, 16, 73, 25, "START", 0, true);
  // START stays disabled until RescanDrives finds a serial to show in Label13; Button1Click then
  // opens the full view and enables RESET.
  Button1->Enabled = false;
  Button1->OnClick = Closure(this, &TfmMain::Button1Click);
  Button2 = PlaceButton(this, Panel2, "Button2", 272, 40, 73, 25, "EXIT", 0, true);
  Button2->OnClick = Closure(this, &TfmMain::Button2Click);
  // Button3Click adds its message here when slot 0 has no drive ready.
  Memo1 = Place<TMemo>(this, Panel2, "Memo1", 16, 88, 249, 153);
  Memo1->ReadOnly = true;
  Memo1->TabStop = false;
  Memo1->Color = clMenuBar;
  UseFont(Memo1, "Arial", 12, RGB(192, 0, 0));
  Memo1->Text = "Memo1";
  // Button3Click ignores the click while a run is under way.
  Button3 = PlaceButton(this, Panel2, "Button3", 272, 88, 73, 153, "RESET", 0, true);
  Button3->OnClick = Closure(this, &TfmMain::Button3Click);
}

void TfmMain::CreateEngineeringControls() {
  // These controls take no tab stop, and EnableMainControls turns them off while a run is open.
  btnExit = PlaceButton(this, Panel2, "btnExit", 536, 64, 89, 25, "CLOSE", 118, false);
  btnExit->OnClick = Closure(this, &TfmMain::btnExitClick);
  btnStart = PlaceButton(this, Panel2, "btnStart", 536, 88, 90, 25, StartText, 119, false);
  btnStart->OnClick = Closure(this, &TfmMain::btnStartClick);
  btnSetup = PlaceButton(this, Panel2, "btnSetup", 536, 112, 145, 41, SettingsText, 108, false);
  btnSetup->OnClick = Closure(this, &TfmMain::btnSetupClick);
  Label3 = PlaceLabel(this, Panel2, "Label3", 536, 160, ConfigFileText, 109);
  Label3->SetBounds(536, 160, 145, 18);
  // LoadMainIni clears this list but keeps the text, then refills it from Fabreset.ini;
  // SaveMainIni stores the text as the Default File.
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
  edVID = PlaceIdEdit(this, Panel2, "edVID", 568, 376, 0x178C);
  Label36 = PlaceLabel(this, Panel2, "Label36", 480, 407, "Search PID :");
  edPID = PlaceIdEdit(this, Panel2, "edPID", 568, 408, 0x2002);
  // Both ID edits share one handler: Enter clears LastDriveMask and sets RescanRequested, so the
  // next Timer1 tick rescans with the new IDs.
  for (TumNumberEdit* edit : {edVID, edPID}) edit->OnKeyDown = Closure(this, &TfmMain::edVIDKeyDown);
}

void TfmMain::CreateInformationPanel() {
  Panel1 = Place<TPanel>(this, this, "Panel1", 0, 536, 225, 206);
  struct Row {
    TLabel** caption;
    const char* captionName;
    int tag;
    TLabel** value;
    const char* valueName;
    const char* text;
  };
  // Each row holds the addresses of member fields, so the loop fills in the members themselves; a
  // caption label starts empty and takes its text by tag.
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
  // Rows are 24 pixels apart: the eight rows sit at tops 8, 32, up to 176, inside Panel1's
  // 206-pixel height.
  int top = 8;
  for (const Row& r : rows) {
    *r.caption = PlaceLabel(this, Panel1, r.captionName, 8, top, "", r.tag);
    *r.value = PlaceLabel(this, Panel1, r.valueName, 112, top, r.text);
    top += 24;
  }
}

void TfmMain::CreateComponents() {
  // Timer1 is the one-second drive poll; it starts disabled, and Timer1Timer turns it off on entry
  // and on again only when the tick is done.
  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  Timer1->Enabled = false;
  Timer1->Interval = 1000;
  Timer1->OnTimer = Closure(this, &TfmMain::Timer1Timer);
  Timer3 = new TTimer(this);
  Timer3->Name = "Timer3";
  Timer3->Enabled = false;
  // At half a second per tick, CountDownToExit shows ExitCountdown / 2 as seconds: a count that
  // has just dropped to 9 shows EXIT[4].
  Timer3->Interval = 500;
  Timer3->OnTimer = Closure(this, &TfmMain::Timer3Timer);
  InEXE1 = new TInEXE(this);
  InEXE1->Name = "InEXE1";
  InEXE1->FileExt = ".ini";
  // The default configuration is packed into the executable; Extract writes it out as a temporary
  // .ini file.
  InEXE1->SetPackedData(DefaultConfigBlob, DefaultConfigBlobSize);
  try {
    InEXE1->Extract();
  } catch (const Exception&) {
    // No temporary file: every configuration key then reads as its default.
  }
}

void TfmMain::SetViewHeight(int windowHeight) { ClientHeight = ClientHeightOf(windowHeight); }

}  // namespace Fabreset
