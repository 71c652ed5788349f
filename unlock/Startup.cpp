// Start-up of the unlock program.
#include "unlock/Startup.h"

#include "classlib/Dialogs.h"
#include "classlib/Forms.h"
#include "platform/Process.h"
#include "unlock/Unit1.h"
#include "unlock/Unit2.h"
#include "unlock/uMain.h"

namespace Sentrel {

int WinMain() {
  Application->Initialize();
  std::string unusable = platform::StartProcess();
  if (!unusable.empty()) {
    MessageBoxA(nullptr, unusable.c_str(), "Sentrel", MB_OK | MB_ICONSTOP);
    Application->Shutdown();
    return 1;
  }
  int code = 0;
  try {
    Application->Title = "Sentrel";
    // The skinned window first: it is the main form, and the controller sets its start layout.
    // The controller is never shown; the confirm window waits hidden.
    Application->CreateForm(&Form1);
    fmMain = new TfmMain(Application, Form1->SkinView());
    fmMain->DoCreate();
    Application->CreateForm(&Form2);
    code = Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  } catch (...) {
    Exception e("");
    Application->ShowException(&e);
  }
  Application->Shutdown();
  fmMain = nullptr;
  Form1 = nullptr;
  Form2 = nullptr;
  return code;
}

}  // namespace Sentrel
