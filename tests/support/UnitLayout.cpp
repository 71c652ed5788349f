// Laying out a rig drive directly for tests, and ISO images made by xorriso.
#include "tests/support/UnitLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/TempRig.h"

namespace testing_support {

// The removable unit begins right where the CD unit ends, so with the defaults the CD covers
// sectors 0 to 8191 and the disk 8192 to 73727.
std::vector<sim::Unit> CdAndDisk(uint32_t cdSectors, uint32_t diskSectors) {
  sim::Unit cd{sim::UnitType::CdRom, 0, cdSectors, "USB NAND", "FLASH DISK      ", "2.00", 0};
  sim::Unit disk{sim::UnitType::Removable, cdSectors, diskSectors, "USB NAND", "FLASH DISK      ", "2.00", 0};
  return {cd, disk};
}

void SetUnits(sim::Machine& machine, const std::string& serial, std::vector<sim::Unit> units, char first) {
  sim::Drive* d = machine.drive(serial);
  ASSERT_NE(d, nullptr) << serial;
  // Letters run on from first in unit order, so with 'D' the CD is D: and the disk E:.
  for (auto& u : units) u.letter = first++;
  d->units = std::move(units);
  uint64_t end = 0;
  // The end is summed in 64 bits before the cut to 32; userSectors only ever grows, to cover the
  // farthest unit.
  for (auto& u : d->units) end = std::max<uint64_t>(end, uint64_t(u.firstSector) + u.sectorCount);
  d->userSectors = std::max<uint32_t>(d->userSectors, uint32_t(end));
  ASSERT_TRUE(machine.saveDrive(*d));
}

bool WriteImage(sim::Machine& machine, const std::string& serial, uint64_t sector, const std::string& hostFile) {
  sim::Drive* d = machine.drive(serial);
  if (!d) return false;
  std::ifstream in(hostFile, std::ios::binary);
  if (!in) return false;
  // In pieces, so that a large image costs no more memory than a small one; the last piece is
  // padded to whole sectors.
  constexpr size_t PieceBytes = 1u << 20;
  std::vector<uint8_t> piece(PieceBytes);
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size()));
    size_t got = size_t(in.gcount());
    if (got == 0) break;
    // Rounds up to whole sectors: with 512-byte sectors, 1000 bytes give two sectors, and bytes
    // 1000 to 1023 are zeroed.
    uint32_t count = uint32_t((got + sim::SectorSize - 1) / sim::SectorSize);
    std::fill(piece.begin() + std::ptrdiff_t(got), piece.begin() + std::ptrdiff_t(size_t(count) * sim::SectorSize), 0);
    if (!machine.userArea(*d).write(sector, count, piece.data())) return false;
    sector += count;
  }
  // Reaching end of file tells a complete copy from a stream that failed partway.
  return in.eof();
}

std::string MakeIso(const std::string& folder, const std::map<std::string, std::string>& files) {
  namespace fs = std::filesystem;
  fs::path content = fs::path(folder) / "iso-content";
  // Clears files left by an earlier call so they do not end up in this image.
  fs::remove_all(content);
  for (auto& [path, text] : files) {
    fs::path file = content / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Makes sure the folder exists even when files is empty, giving an empty image.
  fs::create_directories(content);
  return MakeIsoOfFolder(folder, content.string());
}

std::string MakeIsoOfFolder(const std::string& folder, const std::string& content) {
  // Each call writes the same test.iso in folder, replacing any earlier image.
  std::string iso = (std::filesystem::path(folder) / "test.iso").string();
  std::string out;
  int rc = RunCommand("xorriso -as mkisofs -quiet -J -V TESTCD -o " + ShellQuote(iso) + " " + ShellQuote(content), &out);
  if (rc != 0) {
    ADD_FAILURE() << "xorriso failed: " << out;
    return {};
  }
  return iso;
}

}  // namespace testing_support
