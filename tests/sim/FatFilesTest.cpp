// The FAT file view of a removable unit against the real tools: what mtools writes the view reads,
// what the view writes mtools reads and fsck.fat -n passes; hostile volumes answer Corrupt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sim/UnitFiles.h"
#include "tests/support/FatImages.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;
using sim::FileError;

namespace {

struct VolumeKind {
  const char* name;
  uint64_t sectors;
  uint64_t start;  // 0: the volume begins at sector 0
  uint8_t type;    // partition type when start > 0
  const char* mkfs;
  friend void PrintTo(const VolumeKind& c, std::ostream* os) { *os << c.name; }
};

class FatVolumeTest : public ::testing::TestWithParam<VolumeKind> {
 protected:
  void SetUp() override {
    const VolumeKind& k = GetParam();
    image = folder.path() + "/unit.img";
    ASSERT_TRUE(MakeImage(image, k.sectors));
    if (k.start) {
      ASSERT_TRUE(MakePartitionTable(image, k.start, k.type));
    }
    ASSERT_TRUE(MakeFat(image, k.start, k.mkfs));
    std::string error;
    files = sim::openFatFiles(FileSectors(image), &error);
    ASSERT_TRUE(files) << error;
  }
  int mtools(const std::string& command, const std::string& args) {
    std::string out;
    int status = Mtools(command, image, GetParam().start, args, &out);
    EXPECT_EQ(status, 0) << command << " " << args << ": " << out;
    return status;
  }
  std::string hostFile(const std::string& name, const std::string& content) {
    std::string path = folder.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void expectFsckClean() {
    std::string out;
    EXPECT_TRUE(FsckClean(image, GetParam().start, &out)) << out;
  }

  TempFolder folder;
  std::string image;
  std::unique_ptr<sim::UnitFiles> files;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 512) % 26);
  return s;
}

TEST_P(FatVolumeTest, ReadsWhatMtoolsWroteAfterTheViewWasOpened) {
  // The view was opened on the empty volume: it must read the volume anew, not a copy.
  std::string big = pattern(5000);  // several clusters of the smallest size
  mtools("mmd", "::/Folder ::/Folder/Sub");
  mtools("mcopy", ShellQuote(hostFile("h", "hello\n")) + " '::/A long file name.txt'");
  mtools("mcopy", ShellQuote(hostFile("a", "[autorun]\r\nopen=x.exe\r\n")) + " ::/AUTORUN.INF");
  mtools("mattrib", "+r +h ::/AUTORUN.INF");
  mtools("mcopy", ShellQuote(hostFile("b", big)) + " ::/Folder/Sub/big.bin");

  std::vector<sim::UnitFileEntry> root;
  ASSERT_EQ(files->list("\\", &root), FileError::None);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].name, "Folder");
  EXPECT_EQ(root[0].attributes & sim::FileDirectory, sim::FileDirectory);
  EXPECT_EQ(root[1].name, "A long file name.txt");
  EXPECT_EQ(root[1].shortName, "ALONGF~1.TXT");
  EXPECT_EQ(root[1].size, 6u);
  EXPECT_EQ(root[2].name, "AUTORUN.INF");
  EXPECT_EQ(root[2].attributes & (sim::FileReadOnly | sim::FileHidden), sim::FileReadOnly | sim::FileHidden);

  std::string text;
  EXPECT_EQ(files->readAll("a long file name.TXT", &text), FileError::None);
  EXPECT_EQ(text, "hello\n");
  EXPECT_EQ(files->readAll("ALONGF~1.TXT", &text), FileError::None);
  EXPECT_EQ(files->readAll("folder/SUB\\Big.bin", &text), FileError::None);
  EXPECT_EQ(text, big);

  sim::UnitFileEntry e;
  EXPECT_EQ(files->stat("Folder\\Sub", &e), FileError::None);
  EXPECT_EQ(e.attributes & sim::FileDirectory, sim::FileDirectory);
  EXPECT_EQ(files->stat("Folder\\missing.txt", &e), FileError::FileNotFound);
  EXPECT_EQ(files->stat("Missing\\x.txt", &e), FileError::PathNotFound);
  EXPECT_EQ(files->stat("AUTORUN.INF\\x", &e), FileError::PathNotFound);
  EXPECT_EQ(files->readAll("Folder", &text), FileError::AccessDenied);
}

// A long name that holds a separator or climbs with ".." would name another folder's file once
// joined to a path: the view lists such an entry by its 8.3 name, and removing what it listed
// removes that entry, never the file the long name points at.
TEST_P(FatVolumeTest, ListsALongNameThatIsNoPlainNameByItsShortName) {
  mtools("mmd", "::/sub");
  mtools("mcopy", ShellQuote(hostFile("v", "victim")) + " ::/sub/victim.lnk");
  mtools("mcopy", ShellQuote(hostFile("k", "keep")) + " ::/sub/keep.tmp");
  mtools("mcopy", ShellQuote(hostFile("h1", "hostile")) + " ::/subQvictim.lnk");
  mtools("mcopy", ShellQuote(hostFile("h2", "hostile")) + " ::/WWQsubQkeep.tmp");
  ASSERT_EQ(ReplaceInRootLongNames(image, GetParam().start, 'Q', '\\'), 3);
  ASSERT_EQ(ReplaceInRootLongNames(image, GetParam().start, 'W', '.'), 2);

  std::vector<sim::UnitFileEntry> root;
  ASSERT_EQ(files->list("\\", &root), FileError::None);
  std::vector<std::string> names;
  for (auto& e : root) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "SUBQVI~1.LNK", "WWQSUB~1.TMP"}));
  for (size_t i = 1; i < root.size(); ++i) EXPECT_EQ(files->removeFile(root[i].name), FileError::None) << root[i].name;
  std::string text;
  EXPECT_EQ(files->readAll("sub\\victim.lnk", &text), FileError::None);
  EXPECT_EQ(text, "victim");
  EXPECT_EQ(files->readAll("sub\\keep.tmp", &text), FileError::None);
  EXPECT_EQ(text, "keep");
  ASSERT_EQ(files->list("\\", &root), FileError::None);
  EXPECT_EQ(root.size(), 1u);
}

TEST_P(FatVolumeTest, WritesThatMtoolsReadsAndFsckPasses) {
  mtools("mmd", "::/Folder");
  mtools("mcopy", ShellQuote(hostFile("a", "[autorun]\r\n")) + " ::/AUTORUN.INF");
  mtools("mcopy", ShellQuote(hostFile("l", "link")) + " ::/Photos.lnk");
  mtools("mattrib", "+r ::/AUTORUN.INF");

  // Windows refuses to delete a read-only file; attributes 0 make it deletable.
  EXPECT_EQ(files->removeFile("AUTORUN.INF"), FileError::AccessDenied);
  EXPECT_EQ(files->setAttributes("AUTORUN.INF", 0), FileError::None);
  EXPECT_EQ(files->removeFile("autorun.inf"), FileError::None);
  EXPECT_EQ(files->removeFile("Folder"), FileError::AccessDenied);

  EXPECT_EQ(files->makeFolder("autorun.inf"), FileError::None);
  EXPECT_EQ(files->makeFolder("AUTORUN.INF"), FileError::AlreadyExists);
  EXPECT_EQ(files->setAttributes("autorun.inf", sim::FileHidden), FileError::None);
  EXPECT_EQ(files->makeFolder("A folder with a long name"), FileError::None);
  EXPECT_EQ(files->makeFolder("Missing\\Sub"), FileError::PathNotFound);
  EXPECT_EQ(files->makeFolder("bad*name"), FileError::InvalidName);
  // Enough long names that Folder outgrows its first cluster.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(files->makeFolder("Folder\\Nested folder number " + std::to_string(i)), FileError::None);
  EXPECT_EQ(files->removeFolder("Folder"), FileError::DirNotEmpty);
  EXPECT_EQ(files->removeFolder("Folder\\Nested folder number 7"), FileError::None);
  EXPECT_EQ(files->removeFile("Photos.lnk"), FileError::None);

  std::vector<std::string> tree = MtoolsTree(image, GetParam().start);
  std::vector<std::string> expected = {"::/Folder/"};
  for (int i = 0; i < 40; ++i)
    if (i != 7) expected.push_back("::/Folder/Nested folder number " + std::to_string(i) + "/");
  expected.push_back("::/autorun.inf/");
  expected.push_back("::/A folder with a long name/");
  std::sort(tree.begin(), tree.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree, expected);
  EXPECT_EQ(MtoolsAttributes(image, GetParam().start, "::/autorun.inf"), "H");
  expectFsckClean();

  // mtools can fill the folder the view made.
  mtools("mcopy", ShellQuote(hostFile("i", "inside")) + " ::/autorun.inf/inside.txt");
  std::string text;
  EXPECT_EQ(files->readAll("autorun.inf\\inside.txt", &text), FileError::None);
  EXPECT_EQ(text, "inside");
  EXPECT_EQ(files->removeFolder("autorun.inf"), FileError::DirNotEmpty);
  EXPECT_EQ(files->removeFile("autorun.inf\\inside.txt"), FileError::None);
  EXPECT_EQ(files->removeFolder("autorun.inf"), FileError::None);
  EXPECT_EQ(files->removeFolder("A folder with a long name"), FileError::None);
  expectFsckClean();
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatVolumeTest,
                         ::testing::Values(VolumeKind{"Fat12Superfloppy", 2048, 0, 0, "-F 12"},
                                           VolumeKind{"Fat16Superfloppy", 32768, 0, 0, "-F 16 -s 1"},
                                           VolumeKind{"Fat16OneFatBehindMbr", 34816, 2048, 0x0E, "-F 16 -f 1 -s 2"},
                                           VolumeKind{"Fat32Superfloppy", 81920, 0, 0, "-F 32 -s 1"},
                                           VolumeKind{"Fat32BehindMbr", 83968, 2048, 0x0C, "-F 32 -s 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- hostile volumes ----

struct HostileCase {
  const char* name;
  const char* mkfs;
  uint64_t sectors;
  std::function<void(const std::string& image)> damage;
  std::function<FileError(sim::UnitFiles&)> call;
  FileError expected = FileError::Corrupt;
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileVolumeTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileVolumeTest, RefusesAndWritesNothing) {
  const HostileCase& c = GetParam();
  TempFolder folder;
  std::string image = folder.path() + "/unit.img", out;
  ASSERT_TRUE(MakeImage(image, c.sectors));
  ASSERT_TRUE(MakeFat(image, 0, c.mkfs));
  ASSERT_EQ(Mtools("mmd", image, 0, "::/Folder ::/autorun.inf", &out), 0) << out;
  std::ofstream(folder.path() + "/f", std::ios::binary) << pattern(3000);
  ASSERT_EQ(Mtools("mcopy", image, 0, ShellQuote(folder.path() + "/f") + " ::/autorun.inf/data.bin", &out), 0) << out;
  ASSERT_EQ(Mtools("mcopy", image, 0, ShellQuote(folder.path() + "/f") + " ::/FILE.BIN", &out), 0) << out;
  c.damage(image);

  auto writes = std::make_shared<std::vector<SectorWrite>>();
  std::string error;
  auto files = sim::openFatFiles(FileSectors(image, writes), &error);
  ASSERT_TRUE(files) << error;
  EXPECT_EQ(c.call(*files), c.expected);
  EXPECT_TRUE(writes->empty()) << writes->size() << " writes, the first at sector " << writes->front().sector;
}

const char* const FolderName = "FOLDER     ";
const char* const AutorunName = "AUTORUN INF";
const char* const FileName = "FILE    BIN";
const char* const DataName = "DATA    BIN";

// The last cluster of a chain that mkfs.fat and mtools laid out in one run.
uint32_t lastOfChain(const std::string& image, const char* name11) { return EntryCluster(image, name11) + 5; }

// The fixed FAT12 root of 16 entries filled up with empty files.
void fillFixedRoot(const std::string& image) {
  for (int i = 0; i < 16; ++i) {
    std::string out;
    if (Mtools("mcopy", image, 0, "/dev/null ::/F" + std::to_string(i) + ".TXT", &out) != 0) break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, HostileVolumeTest,
    ::testing::Values(
        HostileCase{"FolderClusterPastTheLast", "-F 16 -s 1", 32768,
                    [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, FolderName, 0xFFF0)); },
                    [](sim::UnitFiles& f) { return f.makeFolder("Folder\\x"); }},
        HostileCase{"FolderEntryPointingIntoTheFat", "-F 16 -s 1", 32768,
                    [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, AutorunName, 1)); },
                    [](sim::UnitFiles& f) { return f.removeFolder("autorun.inf"); }},
        HostileCase{"FolderEntryWithClusterZero", "-F 32 -s 1", 81920,
                    [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, AutorunName, 0)); },
                    [](sim::UnitFiles& f) { return f.makeFolder("autorun.inf\\x"); }},
        HostileCase{"FileChainLeavesTheVolume", "-F 16 -s 1", 32768,
                    [](const std::string& i) { ASSERT_TRUE(SetFatEntry(i, EntryCluster(i, FileName), 0xFFF0)); },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        HostileCase{"FileChainLoops", "-F 32 -s 1", 81920,
                    [](const std::string& i) {
                      uint32_t c = EntryCluster(i, FileName);
                      ASSERT_TRUE(SetFatEntry(i, c + 1, c));
                    },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        HostileCase{"LoopingFat32RootChain", "-F 32 -s 1", 81920,
                    [](const std::string& i) {
                      uint32_t root = GeometryOf(i).rootCluster;
                      ASSERT_TRUE(SetFatEntry(i, root, root));
                    },
                    [](sim::UnitFiles& f) { return f.makeFolder("new"); }},
        HostileCase{"LoopingFat32RootChainRead", "-F 32 -s 1", 81920,
                    [](const std::string& i) {
                      uint32_t root = GeometryOf(i).rootCluster;
                      ASSERT_TRUE(SetFatEntry(i, root, root));
                    },
                    [](sim::UnitFiles& f) {
                      std::vector<sim::UnitFileEntry> l;
                      return f.list("", &l);
                    }},
        HostileCase{"BadClusterInsideAFolderChain", "-F 32 -s 1", 81920,
                    [](const std::string& i) { ASSERT_TRUE(SetFatEntry(i, EntryCluster(i, AutorunName), 0x0FFFFFF7)); },
                    [](sim::UnitFiles& f) {
                      std::string text;
                      return f.readAll("autorun.inf\\data.bin", &text);
                    }},
        HostileCase{"VolumeLongerThanTheUnit", "-F 16 -s 1", 32768,
                    [](const std::string& i) {
                      // The unit ends in the middle of the data area: FILE.BIN lies past it.
                      uint32_t c = EntryCluster(i, FileName);
                      FatGeometry g = GeometryOf(i);
                      ASSERT_EQ(::truncate(i.c_str(), off_t((g.firstData + (c - 2)) * 512)), 0);
                    },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        // Chains that another entry reaches: freeing them would free the other file's data.
        HostileCase{"FileChainThatAnotherEntryStartsIn", "-F 16 -s 1", 32768,
                    [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, DataName, EntryCluster(i, FileName) + 1)); },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        HostileCase{"FileChainThatAnotherChainRunsInto", "-F 32 -s 1", 81920,
                    [](const std::string& i) { ASSERT_TRUE(SetFatEntry(i, lastOfChain(i, DataName), EntryCluster(i, FileName) + 2)); },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        HostileCase{"FileChainThatTwoEntriesStartIn", "-F 32 -s 1", 81920,
                    [](const std::string& i) { ASSERT_TRUE(SetEntryCluster(i, DataName, EntryCluster(i, FileName))); },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        HostileCase{"FileChainThatTheFat32RootStartsIn", "-F 32 -s 1", 81920,
                    [](const std::string& i) { ASSERT_TRUE(SetFatEntry(i, lastOfChain(i, FileName), GeometryOf(i).rootCluster)); },
                    [](sim::UnitFiles& f) { return f.removeFile("FILE.BIN"); }},
        // A folder that the full fixed root cannot take writes no cluster either.
        HostileCase{"FolderInAFullFixedRoot", "-F 12 -r 16 -s 4", 8192, fillFixedRoot,
                    [](sim::UnitFiles& f) { return f.makeFolder("new"); }, FileError::DiskFull}),
    [](const auto& info) { return std::string(info.param.name); });

// What one delete learnt of the volume's links serves the next only while no other write reached
// the sectors: a raw write between two deletes that makes a chain shared is seen by the second.
TEST(FatLinkCounts, ADeleteSeesALinkARawWriteAddedSinceTheLastDelete) {
  TempRig rig;
  std::string serial = rig.plug();
  SetUnits(rig.machine(), serial, CdAndDisk(8192, 32768), 'D');
  TempFolder folder;
  std::string image = folder.path() + "/unit.img", out;
  ASSERT_TRUE(MakeImage(image, 32768));
  ASSERT_TRUE(MakeFat(image, 0, "-F 16 -s 1"));
  std::ofstream(folder.path() + "/f", std::ios::binary) << pattern(3000);
  for (const char* name : {"FIRST.LNK", "FILE.BIN", "DATA.BIN"})
    ASSERT_EQ(Mtools("mcopy", image, 0, ShellQuote(folder.path() + "/f") + " ::/" + name, &out), 0) << out;
  ASSERT_TRUE(WriteImage(rig.machine(), serial, 8192, image));
  {
    auto files = rig.machine().unitFiles('E', nullptr);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->removeFile("FIRST.LNK"), FileError::None);
  }
  // DATA.BIN now starts inside FILE.BIN's chain, written as a sector command would.
  ASSERT_TRUE(SetEntryCluster(image, DataName, EntryCluster(image, FileName) + 1));
  uint64_t sector;
  size_t offset;
  ASSERT_TRUE(FindEntry(image, DataName, &sector, &offset));
  auto data = ReadImageSector(image, sector);
  ASSERT_TRUE(rig.machine().userArea(*rig.machine().drive(serial)).write(8192 + sector, 1, data.data()));
  auto files = rig.machine().unitFiles('E', nullptr);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->removeFile("FILE.BIN"), FileError::Corrupt);
  sim::UnitFileEntry entry;
  EXPECT_EQ(files->stat("FILE.BIN", &entry), FileError::None);
}

struct RefusedCase {
  const char* name;
  size_t offset;     // in the boot sector (superfloppy) or the MBR (partitioned)
  uint32_t value;
  int bytes;
  bool partitioned;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedVolumeTest : public ::testing::TestWithParam<RefusedCase> {};

// A boot sector or partition table that cannot be read safely gives no view at all.
TEST_P(RefusedVolumeTest, OpensNoView) {
  const RefusedCase& c = GetParam();
  TempFolder folder;
  std::string image = folder.path() + "/unit.img";
  uint64_t start = c.partitioned ? 2048 : 0;
  ASSERT_TRUE(MakeImage(image, 34816));
  if (c.partitioned) {
    ASSERT_TRUE(MakePartitionTable(image, start, 0x0E));
  }
  ASSERT_TRUE(MakeFat(image, start, "-F 16"));
  std::string error;
  ASSERT_TRUE(sim::openFatFiles(FileSectors(image), &error)) << error;
  auto s = ReadImageSector(image, 0);
  for (int i = 0; i < c.bytes; ++i) s[c.offset + i] = uint8_t(c.value >> (8 * i));
  ASSERT_TRUE(WriteImageSector(image, 0, s));
  EXPECT_FALSE(sim::openFatFiles(FileSectors(image), &error));
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(BootRecords, RefusedVolumeTest,
                         ::testing::Values(RefusedCase{"ZeroFatSize", 22, 0, 2, false},
                                           RefusedCase{"ZeroFatCount", 16, 0, 1, false},
                                           RefusedCase{"ZeroClusterSize", 13, 0, 1, false},
                                           RefusedCase{"SectorSize4096", 11, 4096, 2, false},
                                           RefusedCase{"FatsLargerThanTheVolume", 22, 0xFFFF, 2, false},
                                           RefusedCase{"ExtendedPartitionType", 450, 0x0F, 1, true},
                                           RefusedCase{"PartitionPastTheUnit", 454, 0x7FFFFFFF, 4, true},
                                           RefusedCase{"NoSignature", 510, 0, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
