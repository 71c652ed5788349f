// A full page scan of one chip enable (4096 blocks of 128 pages of 4096 bytes) through platform/ and
// sim/, beside the simulated controller producing the same page records without the host side.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "driveaccess/Ucmdset.h"
#include "driveaccess/Vendor_cmd.h"
#include "driveaccess/Vendor_cmd.h"
#include "platform/Paths.h"
#include "sim/Firmware.h"
#include "sim/Profiles.h"
#include "tests/driveaccess/DriveFixture.h"
#include "tests/support/TempRig.h"

namespace {

using namespace testing_support;

constexpr const char* Profile = "KT8G";  // 4096 blocks x 128 pages x 4096 bytes, one chip enable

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
};

void BuildDptThroughPlatform(benchmark::State& state) {
  ScanDrive drive;
  for (auto _ : state)
    if (BuildDpt(drive.device, "D", drive.folder, 0, drive.info) != 0) state.SkipWithError("scan failed");
  uint64_t pages = uint64_t(drive.info.Blocks) * drive.info.PagesPerBlock;
  state.SetBytesProcessed(int64_t(state.iterations() * pages * (drive.info.PageSize + 512)));
  state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations() * pages), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peakRssMiB();
}

// The same DD 02 02 reads straight into the rig's controller: no pass-through, no rating.
void ControllerProducesRecords(benchmark::State& state) {
  ScanDrive drive;
  auto ref = drive.rig.machine().unitByLetter('D');
  const uint32_t S = uint32_t(drive.info.PageSize) / 512 + 1, ppb = uint32_t(drive.info.PagesPerBlock);
  const uint64_t pages = uint64_t(drive.info.Blocks) * ppb;
  std::vector<uint8_t> group(size_t(S) * 65536);
  for (auto _ : state) {
    for (uint64_t first = 0; first < pages; first += 128)
      for (uint32_t j = 0; j < S; ++j) {
        uint64_t g = first * S + uint64_t(j) * 128, index = g / S;
        uint8_t cdb[16] = {0xDD, 0x02, 0x02, 0, 0, 0, uint8_t(g % S), uint8_t(index % ppb),
                           uint8_t(index / ppb >> 8), uint8_t(index / ppb)};
        sim::Command command{cdb, sim::Direction::In, group.data() + size_t(j) * 65536, 65536};
        if (!drive.rig.machine().execute(*ref, command).isGood()) state.SkipWithError("read failed");
      }
    benchmark::DoNotOptimize(group.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * pages * (drive.info.PageSize + 512)));
  state.counters["pages_per_s"] = benchmark::Counter(double(state.iterations() * pages), benchmark::Counter::kIsRate);
}

BENCHMARK(BuildDptThroughPlatform)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ControllerProducesRecords)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
