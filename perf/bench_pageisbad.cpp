// PageIsBad over 4 KiB page records beside a plain XOR-and-popcount loop over the same bytes.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "driveaccess/Vendor_cmd.h"

namespace {

constexpr uint32_t Compared = 4096 + 218;  // page data and spare bytes of a 4096-byte page
constexpr uint32_t Chunk = 512;
constexpr uint32_t Limit = 3;
constexpr size_t Records = 256;

// Records that differ from the expected one by `bitsPerChunk` bits in every chunk, so that the whole
// record is examined (below the limit nothing ends the walk early).
struct Data {
  std::vector<uint8_t> expected, read;
  explicit Data(int bitsPerChunk) : expected(Compared), read(Records * Compared) {
    std::mt19937 random(7);
    for (auto& b : expected) b = uint8_t(random());
    for (size_t r = 0; r < Records; ++r) {
      uint8_t* rec = read.data() + r * Compared;
      std::memcpy(rec, expected.data(), Compared);
      for (uint32_t at = 8; at < Compared; at += Chunk)
        for (int k = 0; k < bitsPerChunk; ++k) {
          uint32_t bit = uint32_t(random() % (std::min(Chunk, Compared - at) * 8));
          rec[at + bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    }
  }
};

void PageIsBadRecords(benchmark::State& state) {
  Data d(int(state.range(0)));
  size_t r = 0;
  for (auto _ : state) {
    bool bad = PageIsBad(d.expected.data(), d.read.data() + r * Compared, Compared, Limit, Chunk);
    benchmark::DoNotOptimize(bad);
    r = (r + 1) % Records;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Compared);
}

// The plain loop: 64-bit words XORed and counted over the same bytes, no chunks, no early end.
void XorPopcountLoop(benchmark::State& state) {
  Data d(int(state.range(0)));
  size_t r = 0;
  for (auto _ : state) {
    const uint8_t* e = d.expected.data();
    const uint8_t* a = d.read.data() + r * Compared;
    uint64_t bits = 0;
    uint32_t i = 0;
    for (; i + 8 <= Compared; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, e + i, 8);
      std::memcpy(&y, a + i, 8);
      bits += uint64_t(std::popcount(x ^ y));
    }
    for (; i < Compared; ++i) bits += uint64_t(std::popcount(unsigned(e[i] ^ a[i])));
    benchmark::DoNotOptimize(bits);
    r = (r + 1) % Records;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * Compared);
}

// Argument: bit errors per chunk (0: an exact match; 3: at the limit in every chunk).
BENCHMARK(PageIsBadRecords)->Arg(0)->Arg(3);
BENCHMARK(XorPopcountLoop)->Arg(0)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
