// The whole USB walk with 1 to 16 drives behind three tiers of external hubs on two host
// controllers: the first walk after another machine changed the rig (its files reread, the USB
// view rebuilt) interleaved with a walk on an unchanged rig.
#include <benchmark/benchmark.h>

#include <chrono>

#include "driveaccess/Uenum.h"
#include "perf/Rounds.h"
#include "tests/support/TempRig.h"

namespace {

using testing_support::TempRig;

constexpr int Rounds = 40;

// Per controller: a chain of three hubs of four ports from root port 1, drives on the free ports
// of the chain from the deepest hub up.
void plugChain(TempRig& rig, int controller, int drives) {
  std::string error;
  int tier2 = rig.machine().addHub({controller, 1}, 4, &error);
  int tier3 = rig.machine().addHub({tier2, 1}, 4, &error);
  int tier4 = rig.machine().addHub({tier3, 1}, 4, &error);
  sim::Port ports[] = {{tier4, 1}, {tier4, 2}, {tier4, 3}, {tier4, 4}, {tier3, 2}, {tier3, 3},
                       {tier3, 4}, {tier2, 2}, {tier2, 3}, {tier2, 4}};
  for (int i = 0; i < drives; ++i)
    rig.plug("KT8G", "B" + std::to_string(controller) + "x" + std::to_string(i), ports[i]);
}

double walkNs(const UsbSearchIds& ids) {
  auto start = std::chrono::steady_clock::now();
  EnumerateHostControllers(ids);
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count();
}

// Argument: drives, 10 at most on the first controller, the rest on the second.
void UsbWalkAfterRigChange(benchmark::State& state) {
  const int drives = int(state.range(0));
  TempRig rig(sim::WindowsVersion::XP);
  rig.machine().setDriverKeyDelay(0);
  plugChain(rig, 0, std::min(drives, 10));
  plugChain(rig, 1, drives - std::min(drives, 10));
  // Another machine on the same rig folder, as simctl or a second program would be.
  auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
  if (!other) return state.SkipWithError("the rig cannot be opened twice");
  UsbSearchIds ids{{0x1B8F, 0x0200}, {DefaultAltVid, DefaultAltPid}};
  bool missed = false;
  perf::SideTimes first, steady;
  bool firstFirst = true;
  for (auto _ : state) {
    auto changedWalk = [&] {
      other->setDriverKeyDelay(0);  // rewrites rig.ini
      first.perOp.push_back(walkNs(ids));
      missed |= UsbDriveCount != drives;
    };
    auto unchangedWalk = [&] {
      steady.perOp.push_back(walkNs(ids));
      missed |= UsbDriveCount != drives;
    };
    if (firstFirst) changedWalk(), unchangedWalk();
    else unchangedWalk(), changedWalk();
    firstFirst = !firstFirst;
  }
  if (missed) state.SkipWithError("the walk did not find every drive");
  perf::ReportSide(state, "first_walk_ms", first, 1e6);
  perf::ReportSide(state, "steady_walk_ms", steady, 1e6);
  state.counters["first_walk_per_drive_us_med"] = first.median() / 1000 / drives;
  state.counters["steady_walk_per_drive_us_med"] = steady.median() / 1000 / drives;
}

BENCHMARK(UsbWalkAfterRigChange)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(Rounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
