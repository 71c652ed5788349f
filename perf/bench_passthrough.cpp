// Block commands through the Win32 stand-in and the rig: 64 KiB WRITE(10) and READ(10) against
// pwrite and pread of the same bytes on a sparse file of the same file system, and TEST UNIT READY.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/Vendor_cmd.h"
#include "perf/Rounds.h"
#include "platform/windows.h"
#include "sim/Machine.h"
#include "tests/support/TempRig.h"

namespace {

using testing_support::TempFolder;
using testing_support::TempRig;

constexpr uint32_t ChunkSectors = 128;             // 64 KiB
constexpr uint32_t SpanSectors = 64 * 2048;        // both sides cycle over the same 64 MiB
constexpr size_t ChunkBytes = ChunkSectors * 512;
constexpr int OpsPerRound = 32;
constexpr int Rounds = 60;

// The rig's first unit beside a plain file in the same temporary file system, and a cursor that
// walks both through the same offsets.
struct Sides {
  TempRig rig;
  TempFolder plainFolder;
  HANDLE volume = INVALID_HANDLE_VALUE;
  int plain = -1;
  std::vector<uint8_t> data = std::vector<uint8_t>(ChunkBytes, 0x5A);
  uint32_t rigLba = 0, plainLba = 0;
  std::string serial;

  Sides() {
    serial = rig.plug();
    volume = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    plain = ::open((plainFolder.path() + "/plain.img").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  ~Sides() {
    CloseHandle(volume);
    ::close(plain);
  }
  bool ok() const { return volume != INVALID_HANDLE_VALUE && plain >= 0; }

  // Both images written once over the whole span, so that neither side pays for new pages.
  void fill() {
    for (uint32_t lba = 0; lba < SpanSectors; lba += ChunkSectors) {
      ReadWrite10(volume, data.data(), lba, ChunkSectors, true);
      (void)::pwrite(plain, data.data(), ChunkBytes, off_t(lba) * 512);
    }
  }
  static void advance(uint32_t& lba) { lba = (lba + ChunkSectors) % SpanSectors; }
};

// 64 KiB WRITE(10) (write true) or READ(10) through the stand-in and the rig against pwrite or
// pread of the same bytes at the same offsets.
void TransferAgainstPlainFile(benchmark::State& state, bool write) {
  Sides s;
  if (!s.ok()) return state.SkipWithError("no rig volume or plain file");
  s.fill();
  std::vector<uint8_t> in(ChunkBytes);
  uint8_t* buffer = write ? s.data.data() : in.data();
  bool failed = false;
  perf::SideTimes rig, plain;
  perf::Interleave(
      state, OpsPerRound,
      [&] {
        failed |= !ReadWrite10(s.volume, buffer, s.rigLba, ChunkSectors, write);
        benchmark::DoNotOptimize(buffer);
        s.advance(s.rigLba);
      },
      [&] {
        off_t at = off_t(s.plainLba) * 512;
        ssize_t done = write ? ::pwrite(s.plain, buffer, ChunkBytes, at) : ::pread(s.plain, buffer, ChunkBytes, at);
        failed |= done != ssize_t(ChunkBytes);
        benchmark::DoNotOptimize(buffer);
        s.advance(s.plainLba);
      },
      &rig, &plain);
  if (failed) state.SkipWithError(write ? "a write failed" : "a read failed");
  const std::string command = write ? "write10" : "read10", yardstick = write ? "pwrite" : "pread";
  perf::ReportSide(state, command + "_us", rig, 1000);
  perf::ReportSide(state, yardstick + "_us", plain, 1000);
  perf::ReportSpeed(state, "speed_vs_" + yardstick, rig, plain);
}

// The whole command as a program sends it: record, DeviceIoControl, the rig's answer. Beside it
// a 512-byte READ(10), whose cost over TEST UNIT READY is the data phase.
void TestUnitReadyWholeCommand(benchmark::State& state) {
  Sides s;
  if (!s.ok()) return state.SkipWithError("no rig volume");
  std::vector<uint8_t> sector(512);
  bool failed = false;
  perf::SideTimes ready, read;
  perf::Interleave(
      state, 2000, [&] { failed |= !TestUnitReady(s.volume); },
      [&] {
        failed |= !ReadWrite10(s.volume, sector.data(), 0, 1, false);
        benchmark::DoNotOptimize(sector.data());
      },
      &ready, &read);
  if (failed) state.SkipWithError("a command failed");
  perf::ReportSide(state, "test_unit_ready_ns", ready);
  perf::ReportSide(state, "read10_512_ns", read);
}

// The rig's own image, units.img, read or written straight with pread or pwrite while the rig is
// open (a drive plugged, its volume open) against the plain file outside the rig: an open rig
// must cost its image's file calls nothing.
void ImageFileAgainstPlainFile(benchmark::State& state, bool write) {
  Sides s;
  if (!s.ok()) return state.SkipWithError("no rig volume or plain file");
  s.fill();
  int image = ::open(s.rig.unitsImage(s.serial).c_str(), O_RDWR | O_CLOEXEC);
  if (image < 0) return state.SkipWithError("no units.img");
  std::vector<uint8_t> in(ChunkBytes);
  uint8_t* buffer = write ? s.data.data() : in.data();
  bool failed = false;
  auto transfer = [&](int fd, uint32_t& lba) {
    off_t at = off_t(lba) * 512;
    ssize_t done = write ? ::pwrite(fd, buffer, ChunkBytes, at) : ::pread(fd, buffer, ChunkBytes, at);
    failed |= done != ssize_t(ChunkBytes);
    benchmark::DoNotOptimize(buffer);
    Sides::advance(lba);
  };
  perf::SideTimes imageTimes, plainTimes;
  perf::Interleave(
      state, OpsPerRound, [&] { transfer(image, s.rigLba); }, [&] { transfer(s.plain, s.plainLba); }, &imageTimes,
      &plainTimes);
  ::close(image);
  if (failed) state.SkipWithError(write ? "a write failed" : "a read failed");
  perf::ReportSide(state, "image_us", imageTimes, 1000);
  perf::ReportSide(state, "plain_us", plainTimes, 1000);
  perf::ReportSpeed(state, "image_vs_plain", imageTimes, plainTimes);
}

// What the host side adds to a command (the program's pass-through sender and the platform's
// DeviceIoControl): a 512-byte command as a program sends it against the same command handed
// straight to the rig, on the same unit in alternating rounds. The difference is the host's. The
// vendor status read (DD 04) makes no system call in the rig, so the difference is not lost in the
// noise of one; READ(10) shows the same difference beside a pread.
void HostOverheadPerCommand(benchmark::State& state, std::vector<uint8_t> cdbBytes) {
  Sides s;
  if (!s.ok()) return state.SkipWithError("no rig volume");
  auto ref = s.rig.machine().unitByLetter('D');
  if (!ref) return state.SkipWithError("no unit D:");
  std::vector<uint8_t> answer(512);
  VendorCdb cdb{};
  std::copy(cdbBytes.begin(), cdbBytes.end(), cdb.begin());
  bool failed = false;
  perf::SideTimes host, rig;
  perf::Interleave(
      state, 2000,
      [&] {
        failed |= !PassThroughIn(uint32_t(answer.size()), cdb, answer.data(), s.volume);
        benchmark::DoNotOptimize(answer.data());
      },
      [&] {
        uint8_t block[16];
        std::copy(cdb.begin(), cdb.end(), block);
        sim::Command command{block, sim::Direction::In, answer.data(), uint32_t(answer.size())};
        failed |= !s.rig.machine().execute(*ref, command).isGood();
        benchmark::DoNotOptimize(answer.data());
      },
      &host, &rig);
  if (failed) state.SkipWithError("a command failed");
  perf::ReportSide(state, "through_host_ns", host);
  perf::ReportSide(state, "rig_alone_ns", rig);
  state.counters["host_overhead_ns_min"] = host.min() - rig.min();
  state.counters["host_overhead_ns_med"] = host.median() - rig.median();
}

BENCHMARK_CAPTURE(TransferAgainstPlainFile, Write10AgainstPwrite, true)->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TransferAgainstPlainFile, Read10AgainstPread, false)->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageFileAgainstPlainFile, PwriteOnTheImage, true)->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageFileAgainstPlainFile, PreadOnTheImage, false)->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK(TestUnitReadyWholeCommand)->Iterations(Rounds)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverheadPerCommand, VendorStatus512, std::vector<uint8_t>{0xDD, 0x04})
    ->Iterations(Rounds)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HostOverheadPerCommand, Read10Of512, std::vector<uint8_t>{0x28, 0, 0, 0, 0, 0, 0, 0, 1})
    ->Iterations(Rounds)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
