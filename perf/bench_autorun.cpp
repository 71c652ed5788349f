// The autorun protection's root cleaning on a rig drive: a FAT32 unit whose root holds 10,000
// shortcuts, each of one cluster, cleaned by the controller as after an unlock (target: the whole
// cleaning within 5 s), and the longest time the window went without its events being handled;
// the same two figures for a unit whose every read times out.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "tests/support/FatImages.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "unlock/uMain.h"

namespace {

using namespace testing_support;

// A set-up or outcome that is not what the figure stands for ends the run with its reason.
void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_autorun: %s\n", what);
  std::abort();
}

constexpr uint32_t CdSectors = CdUnitSectors;
constexpr uint32_t UnitSectors = 131072;  // 64 MiB, FAT32 with 512-byte clusters
const int Shortcuts = std::getenv("SHORTCUTS") ? std::atoi(std::getenv("SHORTCUTS")) : 10000;

// The unit's FAT32 volume with the shortcuts written straight into its sectors: the root chain
// grown to hold them, each file one cluster of its own.
void LayShortcuts(sim::Machine& machine, const std::string& serial, const std::string& folder) {
  std::string image = folder + "/unit.img";
  Require(MakeImage(image, UnitSectors) && MakeFat(image, 0, "-F 32 -s 1"), "mkfs.fat");
  auto boot = ReadImageSector(image, 0);
  uint32_t reserved = GetLe16(&boot[14]), fats = boot[16], fatSectors = GetLe32(&boot[36]), root = GetLe32(&boot[44]);
  uint32_t firstData = reserved + fats * fatSectors;
  uint32_t rootClusters = (Shortcuts * 32 + 511) / 512 + 1;
  std::vector<uint8_t> fat(size_t(fatSectors) * 512);
  for (uint32_t s = 0; s < fatSectors; ++s) {
    auto d = ReadImageSector(image, reserved + s);
    std::memcpy(&fat[s * 512], d.data(), 512);
  }
  auto cluster = [&](uint32_t c, uint32_t next) { PutLe32(&fat[size_t(c) * 4], next); };
  for (uint32_t i = 0; i < rootClusters; ++i) cluster(root + i, i + 1 < rootClusters ? root + i + 1 : 0x0FFFFFFF);
  std::vector<uint8_t> dir(size_t(rootClusters) * 512);
  uint32_t next = root + rootClusters;
  for (int i = 0; i < Shortcuts; ++i) {
    uint8_t* e = &dir[size_t(i) * 32];
    std::string name = "L" + std::to_string(1000000 + i) + "LNK";
    std::memcpy(e, name.data(), 11);
    e[11] = 0x20;
    PutLe16(e + 26, uint16_t(next));
    PutLe16(e + 20, uint16_t(next >> 16));
    PutLe32(e + 28, 100);
    cluster(next++, 0x0FFFFFFF);
  }
  sim::UserArea& area = machine.userArea(*machine.drive(serial));
  uint32_t unit = CdSectors;
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Require(made.size() == size_t(UnitSectors) * 512, "the image's size");
  for (uint32_t s = 0; s < UnitSectors; ++s) {
    const uint8_t* d = &made[size_t(s) * 512];
    if (std::any_of(d, d + 512, [](uint8_t b) { return b != 0; })) area.write(unit + s, 1, d);
  }
  for (uint32_t f = 0; f < fats; ++f) area.write(unit + reserved + f * fatSectors, fatSectors, fat.data());
  area.write(unit + firstData + (root - 2), rootClusters, dir.data());
}

// A 10 ms timer stands for the window's events: the longest gap between its ticks, up to the
// moment asked, is the longest time the window could not paint.
class EventGaps {
 public:
  EventGaps() {
    tick_.setInterval(10);
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      gapMs_ = std::max(gapMs_, double(sinceTick_.nsecsElapsed()) / 1e6);
      sinceTick_.restart();
    });
    tick_.start();
    sinceTick_.start();
  }
  double LongestMs() const { return std::max(gapMs_, double(sinceTick_.nsecsElapsed()) / 1e6); }

 private:
  QTimer tick_;
  QElapsedTimer sinceTick_;
  double gapMs_ = 0;
};

void RootCleaning(benchmark::State& state) {
  double longestGapMs = 0, cleaningMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder files;
    TempRig rig(sim::WindowsVersion::XP);
    std::string serial = rig.plug();
    std::vector<sim::Unit> units = CdAndDisk(CdSectors, UnitSectors);
    SetUnits(rig.machine(), serial, units, 'D');
    Require(WriteImage(rig.machine(), serial, 0, std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso"), "CD image");
    LayShortcuts(rig.machine(), serial, files.path());
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
    Sentrel::TfmMain program(nullptr);
    program.DoCreate();
    program.Timer3Timer(nullptr);
    Require(program.FoundCount == 1, "the unit is not found");
    EventGaps gaps;
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    benchmark::DoNotOptimize(program.CleanDrives());
    cleaningMs = double(clock.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    longestGapMs = gaps.LongestMs();
    std::vector<sim::UnitFileEntry> left;
    auto view = rig.machine().unitFiles('E', nullptr);
    Require(view && view->list("", &left) == sim::FileError::None && left.size() == 1, "more than autorun.inf left");
    Require(program.GuardStatus == Sentrel::StopVaccinated, "the unit is not protected");
    state.ResumeTiming();
  }
  state.counters["cleaning_ms"] = cleaningMs;
  state.counters["longest_unpainted_ms"] = longestGapMs;
}
BENCHMARK(RootCleaning)->Unit(benchmark::kMillisecond)->Iterations(1);

// A unit whose every READ(10) times out, on the rig's real clock: how long its cleaning takes (the
// unit's checks are bounded) and the longest time the window's events waited meanwhile (at most
// one read's 2 s time-out, as they run between the reads).
void FailingUnitCleaning(benchmark::State& state) {
  double longestGapMs = 0, cleaningMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ::setenv("LOCKWARDEN_CLOCK", "real", 1);
    TempFolder files;
    TempRig rig(sim::WindowsVersion::XP);
    std::string serial = rig.plug();
    SetUnits(rig.machine(), serial, CdAndDisk(CdSectors, 32768), 'D');
    Require(WriteImage(rig.machine(), serial, 0, std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso"), "CD image");
    std::string image = files.path() + "/unit.img";
    Require(MakeImage(image, 32768) && MakeFat(image, 0, "-F 16") && WriteImage(rig.machine(), serial, CdSectors, image),
            "the unit's volume");
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
    Sentrel::TfmMain program(nullptr);
    program.DoCreate();
    program.Timer3Timer(nullptr);
    Require(program.FoundCount == 1, "the unit is not found");
    std::string error;
    Require(rig.machine().addFault(serial, "slow=5000@28", &error), "the fault");
    EventGaps gaps;
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    benchmark::DoNotOptimize(program.CleanDrives());
    cleaningMs = double(clock.nsecsElapsed()) / 1e6;
    state.PauseTiming();
    longestGapMs = gaps.LongestMs();
    Require(program.GuardStatus == Sentrel::StopUnprotected, "the unit is taken for protected");
    ::unsetenv("LOCKWARDEN_CLOCK");
    state.ResumeTiming();
  }
  state.counters["cleaning_ms"] = cleaningMs;
  state.counters["longest_unpainted_ms"] = longestGapMs;
}
BENCHMARK(FailingUnitCleaning)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
