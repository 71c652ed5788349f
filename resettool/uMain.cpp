// The main window Fabreset::TfmMain.
#include "resettool/uMain.h"

#include "resettool/DefaultConfig.h"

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
}

void TfmMain::FormDestroy(TObject*) {
  AnsiString extracted = InEXE1->GetFileName();
  if (!extracted.empty()) DeleteFile(extracted);
}

}  // namespace Fabreset
