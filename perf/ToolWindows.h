// Benchmark programs that make the reset tool's windows: the tool opened and closed as WinMain does
// it, and their main, a Qt application (offscreen unless QT_QPA_PLATFORM says otherwise) in the
// code page of the English texts.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "classlib/CodePage.h"
#include "classlib/Forms.h"
#include "driveaccess/Ucmdset.h"
#include "resettool/Programstr.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"

namespace perf {

// The English language table of the program folder ExeDir, the three windows in WinMain's order
// and the main window shown (which loads the configuration).
inline void OpenTool() {
  ProgramStrings = new TProgramString(false);
  ProgramStrings->Folder = ExeDir;
  ProgramStrings->BaseName = "Fabreset";
  ProgramStrings->LoadStringFile("ENG");
  Fabreset::fmMain = new Fabreset::TfmMain(nullptr);
  Fabreset::fmMain->DoCreate();
  Fabreset::Form1 = new Fabreset::TForm1(nullptr);
  Fabreset::Form1->DoCreate();
  Fabreset::fmSetup = new Fabreset::TfmSetup(nullptr);
  Fabreset::fmSetup->DoCreate();
  Fabreset::fmMain->Show();
}

inline void CloseTool() {
  Fabreset::fmMain->Timer1->Enabled = false;
  FreeAndNil(Fabreset::fmSetup);
  FreeAndNil(Fabreset::Form1);
  FreeAndNil(Fabreset::fmMain);
  CloseDeviceHandles();
  ResetDeviceTable();
  delete ProgramStrings;
  ProgramStrings = nullptr;
}

inline int RunWithWindows(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication app(qtArgc, qtArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  SetActiveCodePage(1252);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Application->Shutdown();
  return 0;
}

}  // namespace perf
