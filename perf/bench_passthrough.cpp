// 64 KiB WRITE(10) through the Win32 stand-in and the rig, beside plain pwrite into a sparse file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/windows.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

namespace {

constexpr uint16_t ChunkSectors = 128;  // 64 KiB
constexpr uint32_t SpanSectors = 1 << 20;  // cycle over 512 MiB of the unit

void WriteThroughPlatform(benchmark::State& state) {
  testing_support::TempRig rig(sim::WindowsVersion::XP);
  rig.plug();
  HANDLE h = testing_support::OpenVolume('D');
  std::vector<uint8_t> data(ChunkSectors * 512, 0x5A);
  uint32_t lba = 0;
  for (auto _ : state) {
    if (!testing_support::WriteSectors(h, lba, ChunkSectors, data.data()).ok) state.SkipWithError("write failed");
    lba = (lba + ChunkSectors) % SpanSectors;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
  CloseHandle(h);
}

void WriteWithPwrite(benchmark::State& state) {
  testing_support::TempFolder folder;
  int fd = ::open((folder.path() + "/plain.img").c_str(), O_RDWR | O_CREAT, 0644);
  std::vector<uint8_t> data(ChunkSectors * 512, 0x5A);
  uint64_t lba = 0;
  for (auto _ : state) {
    if (::pwrite(fd, data.data(), data.size(), off_t(lba * 512)) != ssize_t(data.size())) state.SkipWithError("pwrite failed");
    lba = (lba + ChunkSectors) % SpanSectors;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
  ::close(fd);
}

BENCHMARK(WriteThroughPlatform);
BENCHMARK(WriteWithPwrite);

}  // namespace

BENCHMARK_MAIN();
