// The operator's RESET pair (normal grade type 2, then type 0) on a factory-fresh 3.5 GiB rig drive
// with the fast rig clock, beside the rig alone answering the same commands (records and sectors).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <QCoreApplication>
#include <filesystem>
#include <fstream>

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
    ids.search = {0x2F4C, 0x1202};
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
    // The GUI thread waits for events as the program's own loop does, without spinning.
    RunEventsUntil(
        [] {
          TThread::CheckSynchronize();
          return ThFormat::LiveWorkers() == 0;
        },
        600'000);
    return Devices[0].StatusText == strings.Message[3];
  }
  bool ResetPair(const std::string& serial) {
    if (!Identify(serial) || !Run(ResetTypeScanThenMp)) return false;
    Fabreset::fmMain->SecondPhase = 0;
    return Identify(serial) && Run(ResetTypeNewFlash);
  }
};

void ResetPairThroughTheTool(benchmark::State& state) {
  Program program;
  for (auto _ : state) {
    state.PauseTiming();
    std::string serial = program.rig.plug(Profile);
    state.ResumeTiming();
    if (!program.ResetPair(serial)) state.SkipWithError("the RESET pair failed");
    state.PauseTiming();
    std::string error;
    program.rig.machine().unplug(serial, &error);
    ResetDeviceTable();
    state.ResumeTiming();
  }
}

// The first letter the rig gives the drive now (0 while it has none).
char FirstLetter(sim::Machine& machine, const std::string& serial) {
  for (const sim::DriveSummary& d : machine.list())
    if (d.serial == serial && d.present && !d.letters.empty() && d.letters[0] != '-') return d.letters[0];
  return 0;
}

// The commands of one RESET pair, sent straight to a fresh drive's controller: the rig's own share.
void RigAloneAnswersTheSameCommands(benchmark::State& state) {
  std::vector<LoggedCommand> commands;
  {
    Program program;
    std::string serial = program.rig.plug(Profile);
    CommandLog log(true);
    if (!program.ResetPair(serial)) state.SkipWithError("the RESET pair failed");
    commands = log.take();
  }
  // The data phases as the tool hands them over: what it sent, in full, and one buffer for answers,
  // made before the timing starts, so that the rig's side pays for no copy the tool does not make.
  uint32_t longest = 0;
  for (LoggedCommand& c : commands) {
    longest = std::max(longest, c.length);
    if (c.direction == sim::Direction::Out) c.data.resize(c.length);
  }
  std::vector<uint8_t> answers(longest);
  TempRig rig;
  size_t differing = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string serial = rig.plug(Profile);
    state.ResumeTiming();
    std::optional<sim::UnitRef> ref;
    for (LoggedCommand& c : commands) {
      while (!ref || !rig.machine().isConnected(*ref)) {
        rig.machine().clock().sleepMs(1000);  // the drive is away after its restart
        if (char letter = FirstLetter(rig.machine(), serial)) ref = rig.machine().unitByLetter(letter);
      }
      uint8_t* data = c.direction == sim::Direction::Out ? c.data.data() : answers.data();
      sim::Command command{c.cdb.data(), c.direction, data, c.length};
      // The same answers as in the tool's run, so that the rig did the same work.
      differing += rig.machine().execute(*ref, command).isGood() != c.good;
    }
    state.PauseTiming();
    std::string error;
    rig.machine().unplug(serial, &error);
    state.ResumeTiming();
  }
  if (differing) state.SkipWithError("the rig answered otherwise than in the tool's run");
  state.counters["commands"] = double(commands.size());
}

BENCHMARK(ResetPairThroughTheTool)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(RigAloneAnswersTheSameCommands)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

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
