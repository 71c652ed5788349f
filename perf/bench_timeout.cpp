// A pass-through call whose command outlasts its TimeOutValue, on the rig's real clock: how long
// after its limit the call returns (target: within 0.1 s of it). The rig's slow fault delays the
// WRITE(10) by 5 s; the request allows 1 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "perf/Rounds.h"
#include "platform/windows.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

namespace {

constexpr ULONG LimitSeconds = 1;
constexpr int Rounds = 5;

void TimedOutCallReturnsAtItsLimit(benchmark::State& state) {
  ::setenv("LOCKWARDEN_CLOCK", "real", 1);  // the point is the wall clock
  testing_support::TempRig rig;
  std::string serial = rig.plug(), error;
  if (!rig.machine().addFault(serial, "slow=5000@2A", &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  HANDLE volume = testing_support::OpenVolume('D');
  std::vector<uint8_t> data(512, 0x5A);
  perf::SideTimes overshoot;  // ns past the limit, per call
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = testing_support::SendCdb(volume, {0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0}, false, data.data(), 512,
                                      LimitSeconds);
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(r);
    if (r.ok || r.lastError != ERROR_SEM_TIMEOUT) {
      state.SkipWithError("the call did not time out with ERROR_SEM_TIMEOUT");
      break;
    }
    double ns = std::chrono::duration<double, std::nano>(end - start).count();
    overshoot.perOp.push_back(ns - LimitSeconds * 1e9);
  }
  CloseHandle(volume);
  if (overshoot.perOp.empty()) return;
  perf::ReportSide(state, "past_limit_ms", overshoot, 1e6);
  double worst = 0;
  for (double ns : overshoot.perOp) worst = std::max(worst, ns);
  state.counters["past_limit_ms_max"] = worst / 1e6;
  state.counters["goal_ms"] = 100;
}

BENCHMARK(TimedOutCallReturnsAtItsLimit)->Iterations(Rounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
