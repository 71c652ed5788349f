// The main window's controls that other units read.
#include "resettool/uMain.h"

namespace Fabreset {

TfmMain* fmMain = nullptr;

namespace {

TumNumberEdit* MakeIdEdit(TfmMain* form, int value) {
  auto* edit = new TumNumberEdit(form);
  edit->Parent = form;
  edit->EditType = etHexadecimal;
  edit->TabStop = false;
  edit->Value = value;
  return edit;
}

}  // namespace

TfmMain::TfmMain(TComponent* owner)
    : TForm(owner), Label13(new TLabel(this)), edVID(MakeIdEdit(this, 0x178C)), edPID(MakeIdEdit(this, 0x2002)) {
  Label13->Parent = this;
}

}  // namespace Fabreset
