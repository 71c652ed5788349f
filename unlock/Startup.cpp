// Start-up of the unlock program.
#include "unlock/Startup.h"

#include "classlib/Forms.h"
#include "unlock/uMain.h"

namespace Sentrel {

int WinMain() {
  int code = 0;
  try {
    Application->Initialize();
    Application->Title = "Sentrel";
    // The controller is never shown; the skinned window, once built, is created before it and
    // handed to it as its view.
    fmMain = new TfmMain(Application, nullptr);
    fmMain->DoCreate();
    code = Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  } catch (...) {
    Exception e("");
    Application->ShowException(&e);
  }
  Application->Shutdown();
  fmMain = nullptr;
  return code;
}

}  // namespace Sentrel
