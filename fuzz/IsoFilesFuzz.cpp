// Fuzz target (libFuzzer) of the CD-ROM unit's ISO 9660 view: the input is the volume from its
// descriptors on (block 16), the 32 KiB before them empty. Whatever the records claim, the view
// lists only plain names, asks the unit for no sector past its end, reads only inside the volume
// and ends.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/PathParts.h"
#include "fuzz/FuzzSupport.h"
#include "sim/UnitFiles.h"

namespace {

using fuzz::check;

constexpr size_t SystemArea = 16 * 2048;
constexpr int MaxDepth = 4;          // a folder may hold itself; the walk stops somewhere
constexpr size_t MaxEntriesWalked = 32;

void walk(sim::UnitFiles& files, const std::string& folder, int depth, uint64_t unitBytes) {
  std::vector<sim::UnitFileEntry> entries;
  if (files.list(folder, &entries) != sim::FileError::None) return;
  size_t walked = 0;
  for (const sim::UnitFileEntry& e : entries) {
    check(IsPlainPathComponent(e.name), "a listed name is not one plain name");
    if (++walked > MaxEntriesWalked) break;
    std::string path = folder + "\\" + e.name;
    sim::UnitFileEntry again;
    check(files.stat(path, &again) == sim::FileError::None, "a listed name does not resolve");
    if (e.attributes & sim::FileDirectory) {
      if (depth < MaxDepth) walk(files, path, depth + 1, unitBytes);
      continue;
    }
    std::string bytes;
    if (files.readAll(path, &bytes) == sim::FileError::None)
      check(bytes.size() == e.size && bytes.size() <= unitBytes, "a file read more than its record or the unit holds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> unit(SystemArea + size);
  std::memcpy(unit.data() + SystemArea, data, size);
  unit.resize((unit.size() + 511) / 512 * 512);
  sim::UnitSectors sectors;
  sectors.count = unit.size() / 512;
  sectors.read = [&unit](uint64_t sector, uint32_t n, uint8_t* out) {
    // The view reads what the unit holds only: a record's claim is checked before it is read.
    check(sector <= unit.size() / 512 && n <= unit.size() / 512 - sector, "a read past the unit's end");
    std::memcpy(out, unit.data() + sector * 512, size_t(n) * 512);
    return true;
  };
  std::string error;
  auto files = sim::openIsoFiles(sectors, &error);
  if (files) walk(*files, "", 0, unit.size());
  return 0;
}
