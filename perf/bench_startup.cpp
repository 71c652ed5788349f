// The reset tool's start-up up to its window shown, in process: the language table loaded, the three
// windows made as WinMain makes them and the main window shown (which loads the configuration),
// with a part list of 0, 1,000 and 100,000 extra lines in the first maker's section of HWConfig.INI
// (target: under 2 s with 100,000; the time grows with the lines, not faster).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "classlib/CodePage.h"
#include "perf/Rounds.h"
#include "resettool/Programstr.h"
#include "resettool/UnitUSB.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "perf/ToolWindows.h"
#include "tests/support/RigFolder.h"

namespace {

// The shipped installation with `extra` part lines after the first maker's own, none of which a
// drive reports.
class Installation {
 public:
  explicit Installation(int extra) {
    for (const char* name : {"Fabreset.ini", "FabresetENG.str", "IniFiles/Default.ini"}) folder_.copyFromBuild(name);
    std::ifstream in(std::string(LOCKWARDEN_PROGRAM_DIR) + "/HWConfig.INI", std::ios::binary);
    std::string parts((std::istreambuf_iterator<char>(in)), {}), lines;
    for (int i = 0; i < extra; ++i)
      lines += "Extra" + std::to_string(i) + "=XP" + std::to_string(i) +
               ",0xEE,0x01,0x02,0x03,0x04,0x05,1,4096,128,4096,218,0,0,XP\r\n";
    size_t kestrel = parts.find("[Kestrel]");
    size_t end = parts.find("\n\n", kestrel);
    parts.insert(end == std::string::npos ? parts.size() : end + 1, lines);
    folder_.write("HWConfig.INI", parts);
  }

  // One start: the table, the windows, the main window shown; then everything freed again.
  double StartMs() {
    auto start = std::chrono::steady_clock::now();
    perf::OpenTool();
    benchmark::DoNotOptimize(Fabreset::fmSetup->cbFlashType->Items->Count);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    perf::CloseTool();
    return ms;
  }

 private:
  testing_support::ProgramFolder folder_;
};

void ToolWindowOpens(benchmark::State& state) {
  Installation installation(int(state.range(0)));
  perf::SideTimes times;
  for (auto _ : state) times.perOp.push_back(installation.StartMs() * 1e6);
  perf::ReportSide(state, "open_ms", times, 1e6);
}
BENCHMARK(ToolWindowOpens)->Arg(0)->Arg(1000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return perf::RunWithWindows(argc, argv); }
