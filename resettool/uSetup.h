// The reset tool's settings window: its controls hold the selected configuration's settings for the
// whole program, and identification, the main window and the worker read them there.
#pragma once

#include <cstdint>

#include "classlib/Forms.h"
#include "classlib/StdCtrls.h"

namespace Fabreset {

class TfmSetup : public TForm {
 public:
  explicit TfmSetup(TComponent* owner);

  // Flash Setting: parts detected from the drive (checked) or chosen by hand.
  TCheckBox* chkAuto;
  // Chip enables expected in manual mode: 0 the part's default, then 1, 2 and 4 (see ChipEnablesOfMemNumber).
  TComboBox* cbMemNumber;
  // MP Setting: allowed bit errors per ECC chunk, equal to the item index (0..3).
  TComboBox* cbECC;
  // Firmware grade: Normal or Down.
  TRadioButton* rbNGFW;
  TRadioButton* rbDGFW;

  // Fields outside the controls; all start empty or zero.
  uint8_t FlashId[6] = {};  // ID bytes 0..5 of the manually chosen flash type
  AnsiString RamsDir;       // ExeDir + "Rams\"
  AnsiString RamName;       // firmware folder of the manually chosen flash type
};

// The chip enables per channel that an item of cbMemNumber expects: 0 for the default item (any
// count), -1 for no item or one the list does not have.
int ChipEnablesOfMemNumber(int itemIndex);

extern TfmSetup* fmSetup;

}  // namespace Fabreset
