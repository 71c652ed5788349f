// The reset tool's main window: here the controls that the device side reads (the search IDs of
// the USB walk) and the serial label of the drive found.
#pragma once

#include "classlib/Forms.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"

namespace Fabreset {

class TfmMain : public TForm {
 public:
  explicit TfmMain(TComponent* owner);

  TLabel* Label13;       // serial number of the drive the USB tree window found
  TumNumberEdit* edVID;  // USB vendor ID searched for (hexadecimal)
  TumNumberEdit* edPID;  // USB product ID searched for (hexadecimal)
};

extern TfmMain* fmMain;

}  // namespace Fabreset
