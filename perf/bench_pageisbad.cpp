// PageIsBad over 4 KiB page records beside a plain XOR-and-popcount loop over the same bytes,
// built with the popcount instruction, in interleaved rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "driveaccess/Vendor_cmd.h"
#include "perf/Rounds.h"

namespace {

constexpr uint32_t Compared = 4096 + 218;  // page data and spare bytes of a 4096-byte page
constexpr uint32_t Chunk = 512;
constexpr uint32_t Limit = 3;
constexpr size_t Records = 256;
constexpr int Rounds = 60;

// Records that differ from the expected one by `bitsPerChunk` bits in every chunk, so that the whole
// record is examined (at the limit nothing ends the walk early).
struct Data {
  std::vector<uint8_t> expected, read;
  explicit Data(int bitsPerChunk) : expected(Compared), read(Records * Compared) {
    std::mt19937 random(7);
    for (auto& b : expected) b = uint8_t(random());
    for (size_t r = 0; r < Records; ++r) {
      uint8_t* rec = read.data() + r * Compared;
      std::memcpy(rec, expected.data(), Compared);
      for (uint32_t at = 8; at < Compared; at += Chunk)
        for (int k = 0; k < bitsPerChunk;) {
          uint32_t bit = uint32_t(random() % (std::min(Chunk, Compared - at) * 8));
          uint8_t mask = uint8_t(1u << (bit % 8));
          if ((rec[at + bit / 8] ^ expected[at + bit / 8]) & mask) continue;  // each bit once
          rec[at + bit / 8] ^= mask;
          ++k;
        }
    }
  }
};

// The yardstick: 64-bit words XORed and counted over the same bytes, no chunks, no early end.
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("popcnt")]]
#endif
[[gnu::noinline]] uint64_t plainLoop(const uint8_t* e, const uint8_t* a, uint32_t n) {
  uint64_t bits = 0;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, e + i, 8);
    std::memcpy(&y, a + i, 8);
    bits += uint64_t(std::popcount(x ^ y));
  }
  for (; i < n; ++i) bits += uint64_t(std::popcount(unsigned(e[i] ^ a[i])));
  return bits;
}

// Argument: bit errors per chunk (0: a clean record; 3: worn, at the limit in every chunk).
void PageIsBadAgainstPopcountLoop(benchmark::State& state) {
  Data d(int(state.range(0)));
  size_t r1 = 0, r2 = 0;
  bool anyBad = false;
  uint64_t bits = 0;
  perf::SideTimes page, loop;
  perf::Interleave(
      state, int(Records),
      [&] {
        anyBad |= PageIsBad(d.expected.data(), d.read.data() + r1 * Compared, Compared, Limit, Chunk);
        r1 = (r1 + 1) % Records;
      },
      [&] {
        bits += plainLoop(d.expected.data(), d.read.data() + r2 * Compared, Compared);
        r2 = (r2 + 1) % Records;
      },
      &page, &loop);
  benchmark::DoNotOptimize(bits);
  if (anyBad) state.SkipWithError("a record under the limit was rated bad");
  perf::ReportSide(state, "page_is_bad_ns", page);
  perf::ReportSide(state, "popcount_loop_ns", loop);
  perf::ReportCost(state, "cost_vs_loop", page, loop);
}

BENCHMARK(PageIsBadAgainstPopcountLoop)->Arg(0)->Arg(3)->Iterations(Rounds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
