// The main window Fabreset::TfmMain: what other units use of it so far (the search IDs of the USB
// walk, the serial label and the carried default configuration).
#pragma once

#include "classlib/Forms.h"
#include "classlib/InExe.h"
#include "classlib/NumberEdit.h"
#include "classlib/StdCtrls.h"

namespace Fabreset {

class TfmMain : public TForm {
 public:
  // Writes the carried default configuration to a temporary ".ini" file, as the form is loaded.
  explicit TfmMain(TComponent* owner);

  TLabel* Label6;   // "SN:"
  TLabel* Label13;  // serial number of the drive the USB tree window found
  TInEXE* InEXE1;   // the default configuration
  TumNumberEdit* edVID;  // USB vendor ID searched for (hexadecimal)
  TumNumberEdit* edPID;  // USB product ID searched for (hexadecimal)

  // Deletes the extracted default configuration.
  void FormDestroy(TObject* Sender);
};

extern TfmMain* fmMain;

}  // namespace Fabreset
