// The reset tool's start-up up to its window shown, in process: the language table loaded, the three
// windows made as WinMain makes them and the main window shown (which loads the configuration),
// with a part list of 0, 1,000 and 100,000 extra lines in the first maker's section of HWConfig.INI,
// the section the settings window lists at start (target: under 2 s with 100,000; the time grows
// with the lines, not faster).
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

// The first maker of the shipped part list: the settings window lists its parts at start.
constexpr const char* FirstMaker = "[Kestrel]";
// Its part lines in the shipped HWConfig.INI.
constexpr int FirstMakerParts = 3;

// The shipped installation with `extra` part lines at the end of the first maker's section, none of
// which a drive reports.
class Installation {
 public:
  explicit Installation(int extra) : listed_(FirstMakerParts + extra) {
    for (const char* name : {"Fabreset.ini", "FabresetENG.str", "IniFiles/Default.ini"}) folder_.copyFromBuild(name);
    std::ifstream in(std::string(LOCKWARDEN_PROGRAM_DIR) + "/HWConfig.INI", std::ios::binary);
    std::string parts((std::istreambuf_iterator<char>(in)), {}), lines;
    for (int i = 0; i < extra; ++i)
      lines += "Extra" + std::to_string(i) + "=XP" + std::to_string(i) +
               ",0xEE,0x01,0x02,0x03,0x04,0x05,1,4096,128,4096,218,0,0,XP\r\n";
    // Before the next section's header (the file's lines end in CR LF), or at the end.
    size_t next = parts.find("\n[", parts.find(FirstMaker));
    parts.insert(next == std::string::npos ? parts.size() : next + 1, lines);
    folder_.write("HWConfig.INI", parts);
  }

  // One start: the table, the windows, the main window shown; then everything freed again. A start
  // whose settings window does not list the extra lines gives a negative time.
  double StartMs() {
    auto start = std::chrono::steady_clock::now();
    perf::OpenTool();
    int listed = Fabreset::fmSetup->cbFlashType->Items->Count;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    perf::CloseTool();
    return listed == listed_ ? ms : -1;
  }

 private:
  testing_support::ProgramFolder folder_;
  int listed_;
};

void ToolWindowOpens(benchmark::State& state) {
  Installation installation(int(state.range(0)));
  perf::SideTimes times;
  bool listed = true;
  for (auto _ : state) {
    double ms = installation.StartMs();
    if (!(listed = ms >= 0)) {
      state.SkipWithError("the settings window does not list the extra part lines");
      break;
    }
    times.perOp.push_back(ms * 1e6);
  }
  if (listed) perf::ReportSide(state, "open_ms", times, 1e6);
}
BENCHMARK(ToolWindowOpens)->Arg(0)->Arg(1000)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return perf::RunWithWindows(argc, argv); }
