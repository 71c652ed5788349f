// Fuzz target (libFuzzer) of the rig's FAT file view: deletes on damaged volumes. The first byte
// picks a root file, the rest is the volume. A delete that answers success leaves every other file
// of the root and its folders as it read before; one that fails leaves the volume byte for byte.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "sim/UnitFiles.h"
#include "sim/UserArea.h"

namespace {

using fuzz::check;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The sectors of the volume in memory.
sim::UnitSectors memorySectors(std::vector<uint8_t>* image) {
  sim::UnitSectors s;
  s.count = image->size() / sim::SectorSize;
  s.read = [image](uint64_t sector, uint32_t n, uint8_t* out) {
    if ((sector + n) * sim::SectorSize > image->size()) return false;
    std::memcpy(out, image->data() + sector * sim::SectorSize, size_t(n) * sim::SectorSize);
    return true;
  };
  s.write = [image](uint64_t sector, uint32_t n, const uint8_t* data) {
    if ((sector + n) * sim::SectorSize > image->size()) return false;
    std::memcpy(image->data() + sector * sim::SectorSize, data, size_t(n) * sim::SectorSize);
    return true;
  };
  return s;
}

// Every file the root and its folders (one level) hold, by its path, read whole; a path that more
// than one entry answers to is left out, since a lookup by it may reach either.
std::map<std::string, std::string> readFiles(sim::UnitFiles& files, std::vector<std::string>* rootFiles) {
  std::map<std::string, std::string> out;
  std::map<std::string, int> answers;
  std::vector<std::pair<std::string, sim::UnitFileEntry>> found;
  std::vector<sim::UnitFileEntry> root;
  if (files.list("", &root) != sim::FileError::None) return out;
  for (const auto& e : root) {
    found.emplace_back(e.name, e);
    if (!(e.attributes & sim::FileDirectory) && rootFiles) rootFiles->push_back(e.name);
    std::vector<sim::UnitFileEntry> inner;
    if ((e.attributes & sim::FileDirectory) && files.list(e.name, &inner) == sim::FileError::None)
      for (const auto& i : inner) found.emplace_back(e.name + "\\" + i.name, i);
  }
  for (const auto& [path, e] : found) {
    std::string folder = path.substr(0, path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\') + 1);
    ++answers[upper(path)];
    if (!e.shortName.empty() && upper(e.shortName) != upper(e.name)) ++answers[upper(folder + e.shortName)];
  }
  for (const auto& [path, e] : found) {
    std::string text;
    if ((e.attributes & sim::FileDirectory) || answers[upper(path)] != 1) continue;
    if (files.readAll(path, &text) == sim::FileError::None) out[upper(path)] = text;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + sim::SectorSize) return 0;
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize((image.size() + sim::SectorSize - 1) / sim::SectorSize * sim::SectorSize);
  auto files = sim::openFatFiles(memorySectors(&image), nullptr);
  if (!files) return 0;
  std::vector<std::string> rootFiles;
  std::map<std::string, std::string> before = readFiles(*files, &rootFiles);
  if (rootFiles.empty()) return 0;
  std::string target = rootFiles[data[0] % rootFiles.size()];
  const std::vector<uint8_t> unchanged = image;
  if (files->removeFile(target) != sim::FileError::None) {
    check(image == unchanged, "a delete that failed wrote to the volume");
    return 0;
  }
  std::map<std::string, std::string> after = readFiles(*files, nullptr);
  for (const auto& [path, text] : before) {
    if (path == upper(target)) continue;
    auto it = after.find(path);
    check(it != after.end(), "a delete took another file or made it unreadable");
    check(it->second == text, "a delete changed another file's data");
  }
  return 0;
}
