// The main window Fabreset::TfmMain: what the settings window and the configuration files use of it
// (the serial label and the carried default configuration).
#pragma once

#include "classlib/Forms.h"
#include "classlib/InExe.h"
#include "classlib/StdCtrls.h"

namespace Fabreset {

class TfmMain : public TForm {
 public:
  // Writes the carried default configuration to a temporary ".ini" file, as the form is loaded.
  explicit TfmMain(TComponent* owner);

  TLabel* Label6;   // "SN:"
  TLabel* Label13;  // serial number of the drive the USB tree window found
  TInEXE* InEXE1;   // the default configuration

  // Deletes the extracted default configuration.
  void FormDestroy(TObject* Sender);
};

}  // namespace Fabreset

extern Fabreset::TfmMain* fmMain;
