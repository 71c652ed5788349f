// genfirmware: writes the installation's synthetic controller code, Rams\WRITER0.BIN and one MP code
// file per part of HWConfig.INI, grade and channel count, named the way the reset tool names them.
//
// usage: genfirmware HWCONFIG.INI RAMS_FOLDER
// The firmware folder of each part line (after its 14th comma) gets its MP code files and an empty
// DFT folder for the defect tables.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Firmware.h"

namespace fs = std::filesystem;

namespace {

constexpr int PartLineFields = 14;

struct PartLine {
  std::string name;
  sim::CodeGeometry geometry;  // channels left 0: the line does not fix them
  std::string folder;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool plainName(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("\\/:*?\"<>|") == std::string::npos;
}

bool parseLine(const std::string& value, PartLine* line, std::string* error) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (int i = 0; i < PartLineFields; ++i) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) {
      *error = "fewer than 14 comma-ended fields";
      return false;
    }
    fields.push_back(value.substr(at, comma - at));
    at = comma + 1;
  }
  line->name = fields[0];
  line->folder = value.substr(at);
  long numbers[6];
  for (int i = 0; i < 6; ++i) {
    char* end = nullptr;
    numbers[i] = std::strtol(fields[8 + i].c_str(), &end, 0);
    if (fields[8 + i].empty() || *end) {
      *error = "field " + std::to_string(9 + i) + " is not a number";
      return false;
    }
  }
  line->geometry = {uint16_t(numbers[1]), uint16_t(numbers[2]), uint16_t(numbers[3]), 0, uint8_t(numbers[4]),
                    uint8_t(numbers[5])};
  if (!plainName(line->folder)) {
    *error = "firmware folder '" + line->folder + "' is not one plain name";
    return false;
  }
  return true;
}

// The file name the reset tool looks for: grade, pages, page size, channels, the two options and
// the spare size as letters, then "A.bin".
std::string firmwareName(const sim::CodeGeometry& g, sim::Grade grade) {
  auto letter = [](uint32_t value, std::initializer_list<std::pair<uint32_t, char>> table) {
    for (auto [v, c] : table)
      if (v == value) return std::string(1, c);
    return std::string();
  };
  return std::string(1, char(grade)) + letter(g.pagesPerBlock, {{64, 'S'}, {128, 'M'}, {192, 'T'}, {256, 'Q'}}) +
         letter(g.pageSize, {{2048, '2'}, {4096, '4'}, {8192, '8'}}) + letter(g.channels, {{1, 'S'}, {2, 'D'}}) +
         letter(g.option1, {{0, '1'}, {2, '2'}, {4, '2'}}) + letter(g.option2, {{0, '1'}, {1, '2'}}) +
         letter(g.spareSize, {{64, 'A'}, {128, 'A'}, {218, 'B'}, {376, 'C'}}) + "A.bin";
}

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "genfirmware: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: genfirmware HWCONFIG.INI RAMS_FOLDER");
  std::ifstream in(argv[1]);
  if (!in) return fail(std::string(argv[1]) + ": cannot read");
  fs::path rams = argv[2];
  std::error_code ec;
  fs::create_directories(rams, ec);
  if (ec || !writeFile(rams / "WRITER0.BIN", sim::buildIdentificationFile())) return fail(rams.string() + ": cannot write");

  std::string raw, section;
  int lineNo = 0, parts = 0;
  while (std::getline(in, raw)) {
    ++lineNo;
    std::string line = trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      section = trim(line.substr(1, line.find(']') - 1));
      continue;
    }
    size_t eq = line.find('=');
    std::string key = trim(line.substr(0, eq));
    if (eq == std::string::npos || section == "Vendor List" || section == "MID" || key.rfind("Flash", 0) != 0) continue;
    PartLine part;
    std::string error;
    if (!parseLine(trim(line.substr(eq + 1)), &part, &error))
      return fail(std::string(argv[1]) + ":" + std::to_string(lineNo) + ": " + error);
    fs::path folder = rams / part.folder;
    fs::create_directories(folder / "DFT", ec);
    if (ec) return fail(folder.string() + ": cannot create");
    for (uint8_t channels : {1, 2})
      for (sim::Grade grade : {sim::Grade::Normal, sim::Grade::Down}) {
        sim::CodeGeometry g = part.geometry;
        g.channels = channels;
        if (!writeFile(folder / firmwareName(g, grade), sim::buildMpCodeFile(g, grade)))
          return fail((folder / firmwareName(g, grade)).string() + ": cannot write");
      }
    ++parts;
  }
  if (parts == 0) return fail(std::string(argv[1]) + ": no part lines");
  return 0;
}
