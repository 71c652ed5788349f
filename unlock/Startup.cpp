// Start-up of the unlock program.
#include "unlock/Startup.h"

#include "classlib/Dialogs.h"
#include "classlib/Forms.h"
#include "platform/Process.h"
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
    // The controller is never shown. Until the skinned window exists it is the main form, so that
    // its closing ends the program.
    Application->ShowMainForm = false;
    Application->CreateForm(&fmMain);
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
