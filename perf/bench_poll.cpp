// The main window's drive poll with a drive present and nothing changing: one tick (target: under
// 1 ms of CPU) and the process's CPU share while the poll runs at its period of one second for a
// minute (target: under 0.5 % of a core; LOCKWARDEN_POLL_SECONDS shortens the minute).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "classlib/CodePage.h"
#include "resettool/Programstr.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "perf/ToolWindows.h"
#include "tests/support/RigFolder.h"

namespace {

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The installation in a program folder on a rig with one factory-fresh drive, the three windows as
// the program makes them, and the first poll's rescan done.
class PollingTool {
 public:
  PollingTool() {
    for (const char* name : {"HWConfig.INI", "Fabreset.ini", "FabresetENG.str"}) folder_.copyFromBuild(name);
    std::filesystem::copy(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Rams", folder_.host("Rams"),
                          std::filesystem::copy_options::recursive);
    folder_.rig.plug("KT8G", "BENCH00001");
    folder_.rig.machine().clock().sleepMs(1000);
    perf::OpenTool();
    Tick();
  }
  ~PollingTool() { perf::CloseTool(); }
  void Tick() { Fabreset::fmMain->Timer1Timer(Fabreset::fmMain); }
  bool Ready() const { return Fabreset::fmMain->SlotReady(0) && Fabreset::fmMain->Timer1->Enabled; }

 private:
  testing_support::ProgramFolder folder_;
};

void PollTickWithoutChange(benchmark::State& state) {
  PollingTool tool;
  if (!tool.Ready()) state.SkipWithError("the drive was not found ready");
  for (auto _ : state) tool.Tick();
}
BENCHMARK(PollTickWithoutChange)->Unit(benchmark::kMicrosecond);

void IdlePollingCpuShare(benchmark::State& state) {
  PollingTool tool;
  if (!tool.Ready()) state.SkipWithError("the drive was not found ready");
  const char* seconds = std::getenv("LOCKWARDEN_POLL_SECONDS");
  int durationMs = 1000 * (seconds ? std::max(1, std::atoi(seconds)) : 60);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double cpuStart = ProcessCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer::singleShot(durationMs, &loop, &QEventLoop::quit);
    loop.exec();
    cpu += ProcessCpuSeconds() - cpuStart;
    wall += double(elapsed.elapsed()) / 1000.0;
  }
  state.counters["cpu_share_percent"] = 100.0 * cpu / wall;
  state.counters["seconds"] = wall;
}
BENCHMARK(IdlePollingCpuShare)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return perf::RunWithWindows(argc, argv); }
