// The CD file reads of the unlock program's start (setup.ini's size looked up and refused when too
// long, the guide, every window picture) on a CD unit whose setup.ini is small or 60 MB: the time
// of one start's reads, the bytes they read, how far they raise the process's peak memory and that
// peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "perf/Rounds.h"
#include "platform/windows.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "unlock/DriveFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr int Rounds = 20;
constexpr uint32_t CdSectors = 160000;  // 78 MiB: room for the 60 MB setup.ini

// Bytes the process has read through read calls so far: the rig's reads of its units' sectors.
double bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The CD as the build makes it (setup.ini, the guide, Skin\*.jpg) laid out under content, setup.ini
// padded with spaces to setupBytes without holding it in memory; the pictures' names.
std::vector<std::string> layCd(const fs::path& content, size_t setupBytes) {
  fs::create_directories(content / "Skin");
  const fs::path cd = fs::path(LOCKWARDEN_SOURCE_DIR) / "unlock/cd";
  fs::copy_file(cd / "Quick Guide.rtf", content / "Quick Guide.rtf");
  fs::copy_file(cd / "setup.ini", content / "setup.ini");
  std::ofstream setup(content / "setup.ini", std::ios::binary | std::ios::app);
  const std::string spaces(1 << 20, ' ');
  for (size_t at = fs::file_size(cd / "setup.ini"); at < setupBytes; at += spaces.size())
    setup.write(spaces.data(), std::streamsize(std::min(spaces.size(), setupBytes - at)));
  std::vector<std::string> pictures;
  for (const auto& e : fs::directory_iterator(fs::path(LOCKWARDEN_PROGRAM_DIR) / "Skin"))
    if (e.path().extension() == ".jpg") {
      fs::copy_file(e.path(), content / "Skin" / e.path().filename());
      pictures.push_back(e.path().filename().string());
    }
  return pictures;
}

// One start's reads; false when one of them answers what the start would not see.
bool startReads(const std::vector<std::string>& pictures, bool setupTooLong) {
  using namespace Sentrel;
  TMemoryStream data;
  DriveFile setup = ReadDriveFile("D:\\setup.ini", MaxSetupFileBytes, &data);
  bool ok = setup == (setupTooLong ? DriveFile::TooLong : DriveFile::Read);
  ok &= ReadDriveFile("D:\\Quick Guide.rtf", MaxGuideFileBytes, &data) == DriveFile::Read;
  for (const std::string& p : pictures) ok &= ReadDriveFile(("D:\\Skin\\" + p).c_str(), MaxPictureFileBytes, &data) == DriveFile::Read;
  return ok;
}

// Argument: setup.ini's size in MB.
void CdStartReads(benchmark::State& state) {
  const size_t setupBytes = size_t(state.range(0)) * 1000 * 1000;
  TempRig rig;
  TempFolder folder;
  std::string serial = rig.plug();
  SetUnits(rig.machine(), serial, CdAndDisk(CdSectors, 65536));
  std::vector<std::string> pictures = layCd(fs::path(folder.path()) / "cd", setupBytes);
  std::string iso = MakeIsoOfFolder(folder.path(), folder.path() + "/cd");
  if (iso.empty() || !WriteImage(rig.machine(), serial, 0, iso)) return state.SkipWithError("no CD image");
  fs::remove_all(folder.path());
  if (pictures.empty()) return state.SkipWithError("no pictures in the program folder's Skin");
  long before = PeakResidentKiB();
  perf::SideTimes start;
  bool ok = true;
  double readBefore = bytesRead();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ok &= startReads(pictures, setupBytes > Sentrel::MaxSetupFileBytes);
    auto t1 = std::chrono::steady_clock::now();
    start.perOp.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  if (!ok) state.SkipWithError("a start read something else than a start sees");
  perf::ReportSide(state, "start_reads_ms", start, 1e6);
  state.counters["read_per_start_MiB"] = (bytesRead() - readBefore) / Rounds / (1 << 20);
  state.counters["pictures"] = double(pictures.size());
  state.counters["peak_rss_growth_MiB"] = double(PeakResidentKiB() - before) / 1024.0;
  state.counters["peak_rss_MiB"] = double(PeakResidentKiB()) / 1024.0;
}

BENCHMARK(CdStartReads)->Arg(0)->Arg(60)->Iterations(Rounds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
