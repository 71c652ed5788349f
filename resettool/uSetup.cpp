// The settings window's controls with their built-in item lists.
#include "resettool/uSetup.h"

#include <iterator>

namespace Fabreset {

TfmSetup* fmSetup = nullptr;

namespace {

// The window's layout and captions come with the window itself; here the controls exist.
template <class T>
T* Make(TfmSetup* form) {
  auto* control = new T(form);
  control->Parent = form;
  return control;
}

void AddItems(TComboBox* box, std::initializer_list<const char*> items) {
  box->Style = csDropDownList;
  for (const char* item : items) box->Items->Add(item);
  box->ItemIndex = 0;
}

// "[默認]" in Big5, the window's code page.
constexpr const char* DefaultItem = "[\xC0\x71\xBB\x7B]";

}  // namespace

TfmSetup::TfmSetup(TComponent* owner)
    : TForm(owner),
      chkAuto(Make<TCheckBox>(this)),
      cbMemNumber(Make<TComboBox>(this)),
      cbECC(Make<TComboBox>(this)),
      rbNGFW(Make<TRadioButton>(this)),
      rbDGFW(Make<TRadioButton>(this)) {
  AddItems(cbMemNumber, {DefaultItem, "1", "2", "4"});
  AddItems(cbECC, {"0x00", "0x01", "0x02", "0x03"});
  // The configuration's defaults until a configuration is loaded.
  chkAuto->Checked = true;
  rbDGFW->Checked = true;
}

int ChipEnablesOfMemNumber(int itemIndex) {
  constexpr int ItemChipEnables[] = {0, 1, 2, 4};
  if (itemIndex < 0 || itemIndex >= int(std::size(ItemChipEnables))) return -1;
  return ItemChipEnables[itemIndex];
}

}  // namespace Fabreset
