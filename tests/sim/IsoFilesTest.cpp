// The CD-ROM unit's ISO 9660 view on a volume that xorriso made: each call reads only the sectors it
// needs, and a folder of several blocks lists and reads whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "sim/UnitFiles.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;
using sim::FileError;

namespace {

constexpr size_t BigFileBytes = 24u << 20;  // most of the volume
constexpr int ManyFiles = 150;              // their Joliet records fill several blocks

std::string ManyName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "a long file name number %03d.txt", i);
  return name;
}

// The volume laid on a unit from sector 0; every sector read is counted.
class IsoVolume : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    std::map<std::string, std::string> files = {{"setup.ini", "[setup]\r\n"},
                                                {"Big.bin", std::string(BigFileBytes, 'b')}};
    for (int i = 0; i < ManyFiles; ++i) files["Many/" + ManyName(i)] = std::to_string(i);
    std::string path = MakeIso(folder_->path(), files);
    std::ifstream in(path, std::ios::binary);
    image_ = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void TearDownTestSuite() {
    delete image_;
    delete folder_;
  }

  std::unique_ptr<sim::UnitFiles> open() {
    sim::UnitSectors sectors;
    sectors.count = image_->size() / 512;
    sectors.read = [this](uint64_t sector, uint32_t n, uint8_t* out) {
      if (sector > image_->size() / 512 || n > image_->size() / 512 - sector) return false;
      std::memcpy(out, image_->data() + sector * 512, size_t(n) * 512);
      sectorsRead += n;
      return true;
    };
    std::string error;
    auto files = sim::openIsoFiles(sectors, &error);
    EXPECT_TRUE(files) << error;
    return files;
  }

  static TempFolder* folder_;
  static std::string* image_;
  uint64_t sectorsRead = 0;
};

TempFolder* IsoVolume::folder_ = nullptr;
std::string* IsoVolume::image_ = nullptr;

struct CallCase {
  const char* name;
  std::function<FileError(sim::UnitFiles&)> call;
  uint64_t fileBytes;  // of the file the call reads, counted on top of the view's own reads
  friend void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }
};

class CallsOnAFreshView : public IsoVolume, public ::testing::WithParamInterface<CallCase> {};

// The descriptors, the folders on the path and the file read: a few dozen sectors on a volume of
// tens of thousands, never a copy of the volume.
TEST_P(CallsOnAFreshView, ReadOnlyTheSectorsTheyNeed) {
  const CallCase& c = GetParam();
  ASSERT_GT(image_->size(), BigFileBytes);
  auto files = open();
  ASSERT_TRUE(files);
  EXPECT_EQ(c.call(*files), FileError::None);
  constexpr uint64_t ViewSectors = 96;  // descriptors, root, the folder of many files
  EXPECT_LE(sectorsRead, ViewSectors + (c.fileBytes + 511) / 512);
}

INSTANTIATE_TEST_SUITE_P(
    Iso, CallsOnAFreshView,
    ::testing::Values(
        CallCase{"OpenOnly", [](sim::UnitFiles&) { return FileError::None; }, 0},
        CallCase{"StatOfAFile",
                 [](sim::UnitFiles& f) {
                   sim::UnitFileEntry e;
                   return f.stat("Big.bin", &e);
                 },
                 0},
        CallCase{"ListOfTheRoot",
                 [](sim::UnitFiles& f) {
                   std::vector<sim::UnitFileEntry> entries;
                   return f.list("", &entries);
                 },
                 0},
        CallCase{"ListOfAFolderOfSeveralBlocks",
                 [](sim::UnitFiles& f) {
                   std::vector<sim::UnitFileEntry> entries;
                   return f.list("Many", &entries);
                 },
                 0},
        CallCase{"ReadOfASmallFile",
                 [](sim::UnitFiles& f) {
                   std::string bytes;
                   return f.readAll("setup.ini", &bytes);
                 },
                 9},
        CallCase{"ReadOfTheBigFile",
                 [](sim::UnitFiles& f) {
                   std::string bytes;
                   return f.readAll("Big.bin", &bytes);
                 },
                 BigFileBytes}),
    [](const auto& info) { return std::string(info.param.name); });

// Every record of a folder that spans several blocks is listed in order, and the files of its last
// block read their own bytes.
TEST_F(IsoVolume, AFolderOfSeveralBlocksListsAndReadsWhole) {
  auto files = open();
  ASSERT_TRUE(files);
  std::vector<sim::UnitFileEntry> entries;
  ASSERT_EQ(files->list("many", &entries), FileError::None);
  ASSERT_EQ(entries.size(), size_t(ManyFiles));
  for (int i = 0; i < ManyFiles; ++i) EXPECT_EQ(entries[i].name, ManyName(i));
  for (int i : {0, ManyFiles - 2, ManyFiles - 1}) {
    std::string bytes;
    EXPECT_EQ(files->readAll("Many\\" + ManyName(i), &bytes), FileError::None);
    EXPECT_EQ(bytes, std::to_string(i));
  }
}

}  // namespace
