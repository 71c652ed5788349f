// A full page scan of one chip enable (4096 blocks of 128 pages of 4096 bytes): BuildDpt through
// platform/ and sim/, the simulated controller alone producing the same page records, the same
// followed by a plain memcmp of every record, and memcpy of the same bytes into the same buffer,
// in interleaved rounds; with the scan's own heap peak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "driveaccess/Ucmdset.h"
#include "driveaccess/Vendor_cmd.h"
#include "perf/Rounds.h"
#include "platform/Paths.h"
#include "sim/Firmware.h"
#include "sim/Profiles.h"
#include "tests/driveaccess/DriveFixture.h"
#include "tests/support/TempRig.h"

// ---- Heap accounting: live bytes and their high-water mark, for the scan's memory peak ----

namespace {
std::atomic<int64_t> liveBytes{0}, peakBytes{0};

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  int64_t now = liveBytes += int64_t(malloc_usable_size(p));
  for (int64_t peak = peakBytes; now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
  }
  return p;
}
void uncounted(void* p) {
  if (!p) return;
  liveBytes -= int64_t(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return counted(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using namespace testing_support;

constexpr const char* Profile = "KT8G";  // 4096 blocks x 128 pages x 4096 bytes, one chip enable
constexpr int Rounds = 25;
constexpr uint32_t ReadBytes = 65536;  // one DD 02 02 read of the scan
constexpr uint32_t RecordsPerGroup = 128;

double peakRssMiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// A drive of the profile with its flash initialised and the pattern programmed.
struct ScanDrive {
  TempRig rig;
  TempFolder files;
  HANDLE device = nullptr;
  FlashInfo info{};
  std::string folder;
  std::string serial;

  ScanDrive() {
    const sim::PartProfile* part = sim::findProfile(Profile);
    serial = rig.plug(Profile);
    device = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    info = InfoOf(*part);
    info.EccLimit = 3;
    WriteHostFile(files.path() + "/mp.bin", sim::buildMpCodeFile(GeometryOf(*part), sim::Grade::Normal));
    std::filesystem::create_directories(files.path() + "/DFT");
    folder = platform::WindowsPathOfHost(files.path());
    LoadRamCode(device, platform::WindowsPathOfHost(files.path() + "/mp.bin"), 0);
    FlashInitial(device, info);
    WritePattern(device, "D", folder, info);
  }
  ~ScanDrive() { CloseHandle(device); }

  uint32_t sectorsPerRecord() const { return uint32_t(info.PageSize) / 512 + 1; }
  uint64_t pages() const { return uint64_t(info.Blocks) * uint32_t(info.PagesPerBlock); }
  uint64_t recordBytes() const { return pages() * sectorsPerRecord() * 512; }
};

void PageScanAgainstRigAndMemcpy(benchmark::State& state) {
  ScanDrive drive;
  auto ref = drive.rig.machine().unitByLetter('D');
  if (!ref) return state.SkipWithError("no unit D:");
  const uint32_t S = drive.sectorsPerRecord(), ppb = uint32_t(drive.info.PagesPerBlock);
  const uint64_t pages = drive.pages();
  std::vector<uint8_t> group(size_t(S) * ReadBytes), source(group.size());
  std::mt19937 random(11);
  for (auto& b : source) b = uint8_t(random());
  bool failed = false;
  int64_t scanPeak = 0;

  auto scan = [&] {
    int64_t before = liveBytes;
    peakBytes = before;
    failed |= BuildDpt(drive.device, "D", drive.folder, 0, drive.info) != 0;
    scanPeak = std::max(scanPeak, peakBytes - before);
  };
  // Read j of the group from `first`: the same DD 02 02 read straight into the rig's controller.
  auto rigRead = [&](uint64_t first, uint32_t j) {
    uint64_t g = first * S + uint64_t(j) * (ReadBytes / 512), index = g / S;
    uint8_t cdb[16] = {0xDD, 0x02, 0x02, 0, 0, 0, uint8_t(g % S), uint8_t(index % ppb),
                       uint8_t(index / ppb >> 8), uint8_t(index / ppb)};
    sim::Command command{cdb, sim::Direction::In, group.data() + size_t(j) * ReadBytes, ReadBytes};
    failed |= !drive.rig.machine().execute(*ref, command).isGood();
  };
  // No pass-through, no rating.
  auto rigAlone = [&] {
    for (uint64_t first = 0; first < pages; first += RecordsPerGroup)
      for (uint32_t j = 0; j < S; ++j) rigRead(first, j);
    benchmark::DoNotOptimize(group.data());
  };
  // The rig's reads, each followed by a plain memcmp of the records it completed against the
  // pattern: what a scan that looks at every byte once costs at the least, with libc's compare.
  const Bytes pattern = ReadHostFile(drive.files.path() + "/DFT/DPatton.bin");
  const size_t record = size_t(S) * 512, compared = size_t(drive.info.PageSize + drive.info.SpareSize);
  uint64_t differing = 0;
  auto rigThenMemcmp = [&] {
    for (uint64_t first = 0; first < pages; first += RecordsPerGroup)
      for (uint32_t j = 0, r = 0; j < S; ++j) {
        rigRead(first, j);
        for (uint32_t complete = uint32_t((j + 1) * uint64_t(ReadBytes) / record); r < complete; ++r)
          differing += std::memcmp(pattern.data(), group.data() + r * record, compared) != 0;
      }
    benchmark::DoNotOptimize(differing);
  };
  auto copyAlone = [&] {
    for (uint64_t first = 0; first < pages; first += RecordsPerGroup) {
      for (uint32_t j = 0; j < S; ++j)
        std::memcpy(group.data() + size_t(j) * ReadBytes, source.data() + size_t(j) * ReadBytes, ReadBytes);
      benchmark::DoNotOptimize(group.data());
    }
  };

  perf::SideTimes scanTimes, rigTimes, copyTimes, compareTimes;
  int round = 0;
  for (auto _ : state) {
    // Each side goes first in turn.
    for (int k = 0; k < 4; ++k) switch ((round + k) % 4) {
        case 0: scanTimes.perOp.push_back(perf::nsPerOp(scan, 1)); break;
        case 1: rigTimes.perOp.push_back(perf::nsPerOp(rigAlone, 1)); break;
        case 2: copyTimes.perOp.push_back(perf::nsPerOp(copyAlone, 1)); break;
        case 3: compareTimes.perOp.push_back(perf::nsPerOp(rigThenMemcmp, 1)); break;
      }
    ++round;
  }
  if (failed) state.SkipWithError("a scan or a read failed");
  if (pattern.size() < compared || differing == 0) state.SkipWithError("the plain compare saw no defects");
  perf::ReportSide(state, "builddpt_ms", scanTimes, 1e6);
  perf::ReportSide(state, "rig_alone_ms", rigTimes, 1e6);
  perf::ReportSide(state, "memcpy_ms", copyTimes, 1e6);
  perf::ReportSpeed(state, "rig_vs_memcpy", rigTimes, copyTimes);
  perf::ReportSide(state, "rig_memcmp_ms", compareTimes, 1e6);
  perf::ReportSpeed(state, "builddpt_vs_rig", scanTimes, rigTimes);
  perf::ReportSpeed(state, "builddpt_vs_rig_memcmp", scanTimes, compareTimes);
  state.counters["record_GBps_rig_med"] = double(drive.recordBytes()) / rigTimes.median();
  state.counters["scan_heap_peak_KiB"] = double(scanPeak) / 1024.0;
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

BENCHMARK(PageScanAgainstRigAndMemcpy)->Iterations(Rounds)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
