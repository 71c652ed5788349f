// The main of a benchmark program that makes the reset tool's windows: a Qt application (offscreen
// unless QT_QPA_PLATFORM says otherwise) and the code page of the English texts around the benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "classlib/CodePage.h"
#include "classlib/Forms.h"

namespace perf {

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
