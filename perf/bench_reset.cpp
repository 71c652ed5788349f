// The operator's RESET pair (normal grade type 2, then type 0) on a factory-fresh 3.5 GiB rig drive
// with the fast rig clock, in alternating rounds with the rig alone answering the same commands
// (the same records and sectors): the process CPU time of each, and the tool's share of the pair's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <time.h>

#include "classlib/Classes.h"
#include "classlib/CodePage.h"
#include "classlib/Dialogs.h"
#include "classlib/Forms.h"
#include "driveaccess/Uenum.h"
#include "platform/Paths.h"
#include "resettool/Programstr.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "resettool/uThread.h"
#include "tests/support/CommandLog.h"
#include "tests/support/EventLoop.h"
#include "perf/Rounds.h"
#include "tests/support/TempRig.h"

namespace {

using namespace testing_support;

constexpr const char* Profile = "BM4GA";  // 8192 blocks x 128 pages x 4096 bytes: 3.5 GiB of user area

// A program folder on a rig with the two windows, as the program has them.
struct Program {
  TempRig rig;
  std::string folder = rig.folder() + "/program";
  TProgramString strings{false};

  Program() {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::copy(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Rams", folder + "/Rams", fs::copy_options::recursive);
    for (const char* f : {"HWConfig.INI", "FabresetENG.str"})
      fs::copy_file(std::string(LOCKWARDEN_PROGRAM_DIR) + "/" + f, folder + "/" + f);
    ExeDir = platform::WindowsPathOfHost(folder) + "\\";
    ConfigName = "Bench";
    strings.Folder = ExeDir;
    strings.BaseName = "Fabreset";
    strings.LoadStringFile("ENG");
    ProgramStrings = &strings;
    Fabreset::fmMain = new Fabreset::TfmMain(nullptr);
    Fabreset::fmSetup = new Fabreset::TfmSetup(nullptr);
    Fabreset::fmSetup->DoCreate();
    Fabreset::LoadSetupIni(Fabreset::fmSetup, ExeDir + "IniFiles\\Bench.ini");
    Fabreset::fmSetup->cbECC->ItemIndex = 2;
    SetMessageBoxHook([](const TMessageBoxCall&) { return IDOK; });
  }
  ~Program() {
    SetMessageBoxHook(nullptr);
    CloseDeviceHandles();
    ResetDeviceTable();
    FreeAndNil(Fabreset::fmSetup);
    FreeAndNil(Fabreset::fmMain);
    ProgramStrings = nullptr;
  }
  bool Identify(const std::string& serial) {
    UsbSearchIds ids;
    ids.search = {0x1B8F, 0x0200};
    EnumerateHostControllers(ids);
    DeviceSlot = 0;
    if (UsbDriveCount < 1 || OpenDevice(std::string(UsbDriveTable[0].Letters, 1), 0) != 0) return false;
    Fabreset::fmMain->Label13->Caption = serial;
    return true;
  }
  // One run as the start handler makes it; true when it passed.
  bool Run(int type) {
    SelectResetMode({ResetGrade::Normal, type});
    Fabreset::TfmMain& m = *Fabreset::fmMain;
    m.lbRamName->Caption = Devices[0].FlashInfo.RamName;
    m.lbMPFwVer->Caption = FirmwareFileName(Devices[0].FlashInfo, false);
    auto* worker = new ThFormat(true);
    worker->DeviceIndex = 0;
    worker->FreeOnTerminate = true;
    m.SetSlotRunning(0, 1);
    worker->Resume();
    m.RunStarted = 1;
    // The GUI thread waits for events as the program's own loop does, without spinning; the
    // worker's end, which posts nothing, is looked for every 20 ms, so that the wait's own wakes
    // stay out of the tool's time.
    RunEventsUntil(
        [] {
          TThread::CheckSynchronize();
          return ThFormat::LiveWorkers() == 0;
        },
        600'000, 20);
    return Devices[0].StatusText == strings.Message[3];
  }
  bool ResetPair(const std::string& serial) {
    if (!Identify(serial) || !Run(ResetTypeScanThenMp)) return false;
    Fabreset::fmMain->SecondPhase = 0;
    return Identify(serial) && Run(ResetTypeNewFlash);
  }
};

// The first letter the rig gives the drive now (0 while it has none).
char FirstLetter(sim::Machine& machine, const std::string& serial) {
  for (const sim::DriveSummary& d : machine.list())
    if (d.serial == serial && d.present && !d.letters.empty() && d.letters[0] != '-') return d.letters[0];
  return 0;
}

// CPU time of the whole process (every thread of the tool, the rig's work inside it), in ms.
double ProcessCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The drive's first unit once it is present again (rig time passes a second at a time while it is away).
sim::UnitRef WaitForDrive(sim::Machine& machine, const std::string& serial) {
  for (;;) {
    if (char letter = FirstLetter(machine, serial))
      if (auto ref = machine.unitByLetter(letter)) return *ref;
    machine.clock().sleepMs(1000);
  }
}

bool DriveGone(const sim::Outcome& o) {
  return o.kind == sim::Outcome::Kind::TransportFailed && o.lastError == sim::GoneLastError;
}

// The commands of one RESET pair sent straight to a fresh drive's controller: the rig's own share.
// Each goes through Machine::execute alone, the call the platform makes for every command of the
// tool, so that both sides do the same rig work. The data phases are handed over as the tool hands
// them (what it sent, in full, and one buffer for the answers), made before any timing, so that this
// side pays for no copy the tool does not make.
class RigAlone {
 public:
  explicit RigAlone(std::vector<LoggedCommand> commands) : commands_(std::move(commands)) {
    uint32_t longest = 0;
    for (LoggedCommand& c : commands_) {
      longest = std::max(longest, c.length);
      if (c.direction == sim::Direction::Out) c.data.resize(c.length);
    }
    answers_.resize(longest);
  }
  // Replays the pair on the drive; the number of answers that differ from the tool's run. A drive
  // that left USB after its restart is waited for, and then sent the command again.
  size_t replay(sim::Machine& machine, const std::string& serial) {
    size_t differing = 0;
    sim::UnitRef ref = WaitForDrive(machine, serial);
    for (LoggedCommand& c : commands_) {
      uint8_t* data = c.direction == sim::Direction::Out ? c.data.data() : answers_.data();
      sim::Command command{c.cdb.data(), c.direction, data, c.length};
      sim::Outcome o = machine.execute(ref, command);
      while (DriveGone(o)) {
        ref = WaitForDrive(machine, serial);
        o = machine.execute(ref, command);
      }
      differing += o.isGood() != c.good;
    }
    return differing;
  }
  size_t size() const { return commands_.size(); }

 private:
  std::vector<LoggedCommand> commands_;
  std::vector<uint8_t> answers_;
};

// One round per iteration: the pair through the tool on a factory-fresh drive, and the rig alone
// answering the same commands on another, the side that goes first alternating. Plugging and
// unplugging fall outside the timed parts.
void ResetPairAgainstTheRigAlone(benchmark::State& state) {
  Program program;
  sim::Machine& machine = program.rig.machine();
  std::string error;
  auto unplug = [&](const std::string& serial) {
    machine.unplug(serial, &error);
    ResetDeviceTable();
  };
  std::vector<LoggedCommand> commands;
  {
    std::string serial = program.rig.plug(Profile);
    CommandLog log(true);
    if (!program.ResetPair(serial)) return state.SkipWithError("the RESET pair failed");
    commands = log.take();
    unplug(serial);
  }
  RigAlone rigAlone(std::move(commands));
  bool failed = false;
  size_t differing = 0;
  auto timeTool = [&] {
    std::string serial = program.rig.plug(Profile);
    double start = ProcessCpuMs();
    failed |= !program.ResetPair(serial);
    double ms = ProcessCpuMs() - start;
    unplug(serial);
    return ms;
  };
  auto timeRig = [&] {
    std::string serial = program.rig.plug(Profile);
    double start = ProcessCpuMs();
    differing += rigAlone.replay(machine, serial);
    double ms = ProcessCpuMs() - start;
    unplug(serial);
    return ms;
  };
  perf::SideTimes tool, rig;
  bool toolFirst = true;
  for (auto _ : state) {
    if (toolFirst) {
      tool.perOp.push_back(timeTool());
      rig.perOp.push_back(timeRig());
    } else {
      rig.perOp.push_back(timeRig());
      tool.perOp.push_back(timeTool());
    }
    toolFirst = !toolFirst;
  }
  if (failed) return state.SkipWithError("a RESET pair failed");
  if (differing) return state.SkipWithError("the rig alone answered otherwise than in the tool's run");
  perf::ReportSide(state, "pair_cpu_ms", tool);
  perf::ReportSide(state, "rig_alone_cpu_ms", rig);
  // The tool's own share of the pair's CPU time: what the pair costs beyond the rig's answers.
  state.counters["tool_share_min"] = 1 - rig.min() / tool.min();
  state.counters["tool_share_med"] = 1 - rig.median() / tool.median();
  state.counters["commands"] = double(rigAlone.size());
}

BENCHMARK(ResetPairAgainstTheRigAlone)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("LOCKWARDEN_CLOCK", "instant", 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SetActiveCodePage(1252);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
