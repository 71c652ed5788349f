// A whole USB walk: 16 drives behind three tiers of external hubs on two host controllers, with
// their driver keys available at once (target: under 5 ms of CPU per walk).
#include <benchmark/benchmark.h>

#include "driveaccess/Uenum.h"
#include "tests/support/TempRig.h"

namespace {

// Per controller: a chain of three hubs of four ports from root port 1, drives on the free ports
// of the chain from the deepest hub up, until the controller holds its share.
void plugChain(testing_support::TempRig& rig, int controller, int drives) {
  std::string error;
  int tier2 = rig.machine().addHub({controller, 1}, 4, &error);
  int tier3 = rig.machine().addHub({tier2, 1}, 4, &error);
  int tier4 = rig.machine().addHub({tier3, 1}, 4, &error);
  sim::Port ports[] = {{tier4, 1}, {tier4, 2}, {tier4, 3}, {tier4, 4}, {tier3, 2}, {tier3, 3},
                       {tier3, 4}, {tier2, 2}, {tier2, 3}, {tier2, 4}};
  for (int i = 0; i < drives; ++i) rig.plug("KT8G", "B" + std::to_string(controller) + "x" + std::to_string(i), ports[i]);
}

void WalkSixteenDrivesBehindHubs(benchmark::State& state) {
  testing_support::TempRig rig(sim::WindowsVersion::XP);
  rig.machine().setDriverKeyDelay(0);
  plugChain(rig, 0, 10);
  plugChain(rig, 1, 6);
  UsbSearchIds ids{{0x2F4C, 0x1202}, {DefaultAltVid, DefaultAltPid}};
  for (auto _ : state) {
    EnumerateHostControllers(ids);
    if (UsbDriveCount != MaxUsbDriveRows) state.SkipWithError("the walk did not find all 16 drives");
  }
}

BENCHMARK(WalkSixteenDrivesBehindHubs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
