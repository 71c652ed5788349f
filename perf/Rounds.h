// Both sides of a ratio timed in alternating rounds of one run, with their minimum and median.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace perf {

// Nanoseconds per operation of one side over the rounds of a run.
struct SideTimes {
  std::vector<double> perOp;
  double min() const { return *std::min_element(perOp.begin(), perOp.end()); }
  double median() const {
    std::vector<double> v = perOp;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  }
};

template <class Op>
double nsPerOp(Op& op, int ops) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < ops; ++i) op();
  benchmark::ClobberMemory();
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / ops;
}

// One round per benchmark iteration: `ops` operations of each side, the side that goes first
// alternating, so that a slow moment of a shared machine falls on both.
template <class A, class B>
void Interleave(benchmark::State& state, int ops, A a, B b, SideTimes* ta, SideTimes* tb) {
  bool aFirst = true;
  for (auto _ : state) {
    if (aFirst) {
      ta->perOp.push_back(nsPerOp(a, ops));
      tb->perOp.push_back(nsPerOp(b, ops));
    } else {
      tb->perOp.push_back(nsPerOp(b, ops));
      ta->perOp.push_back(nsPerOp(a, ops));
    }
    aFirst = !aFirst;
  }
}

// Reports a side's minimum and median (in the given unit: 1 for ns, 1000 for us, 1e6 for ms).
inline void ReportSide(benchmark::State& state, const std::string& name, const SideTimes& t, double unit = 1) {
  state.counters[name + "_min"] = t.min() / unit;
  state.counters[name + "_med"] = t.median() / unit;
}

// Reports how fast `side` runs against `yardstick` (yardstick time / side time; 1 is as fast, 0.5
// twice as slow), from the two minimums and from the two medians.
inline void ReportSpeed(benchmark::State& state, const std::string& name, const SideTimes& side,
                        const SideTimes& yardstick) {
  state.counters[name + "_min"] = yardstick.min() / side.min();
  state.counters[name + "_med"] = yardstick.median() / side.median();
}

// Reports how much longer `side` takes than `yardstick` (side time / yardstick time).
inline void ReportCost(benchmark::State& state, const std::string& name, const SideTimes& side,
                       const SideTimes& yardstick) {
  state.counters[name + "_min"] = side.min() / yardstick.min();
  state.counters[name + "_med"] = side.median() / yardstick.median();
}

}  // namespace perf
