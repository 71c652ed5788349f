// Start-up of the reset tool.
#include "resettool/Startup.h"

#include "classlib/Dialogs.h"
#include "classlib/Forms.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Process.h"
#include "resettool/Programstr.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"

namespace {

// The program's folder with its trailing separator, or empty when the name cannot be read or may
// have been cut off at MAX_PATH.
AnsiString ProgramFolder() {
  char module[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, MAX_PATH);
  return n > 0 && n < MAX_PATH ? ExtractFilePath(AnsiString(module, n)) : AnsiString();
}

void CreateWindowsAndRun() {
  Application->Title = "ZRLockwarden Reset Tool";
  Application->CreateForm(&Fabreset::fmMain);
  Application->CreateForm(&Fabreset::Form1);
  Application->CreateForm(&Fabreset::fmSetup);
  Application->Run();
}

}  // namespace

int WinMain() {
  Application->Initialize();
  // A non-empty result means the process cannot go on. It is shown and the program ends with 1
  // before any language table or window exists.
  std::string unusable = platform::StartProcess();
  if (!unusable.empty()) {
    MessageBoxA(nullptr, unusable.c_str(), "Fabreset", MB_OK | MB_ICONSTOP);
    Application->Shutdown();
    return 1;
  }
  try {
    ExeDir = ProgramFolder();
    ProgramStrings = new TProgramString(true);
    // This box text is fixed in the program, because no language file could be read.
    if (ProgramStrings->LoadFailed)
      MessageBoxA(nullptr, "Can not find String File!!!", "Fabreset", MB_OK | MB_ICONERROR);
    else
      CreateWindowsAndRun();
  } catch (const Exception& e) {
    Application->ShowException(&e);
  }
  Application->Shutdown();
  // The form pointers and the table are cleared only after Shutdown. Once ProgramStrings is null
  // again, any later lookup uses the tool's own texts.
  Fabreset::fmMain = nullptr;
  Fabreset::Form1 = nullptr;
  Fabreset::fmSetup = nullptr;
  delete ProgramStrings;
  ProgramStrings = nullptr;
  return 0;
}
