// The FAT file view of a removable unit against the real tools: what mtools writes the view reads,
// what the view writes mtools reads and fsck.fat -n passes; hostile volumes answer Corrupt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

// ---- new entries among old ones ----

// The root slot k of a superfloppy: the fixed root, or the FAT32 root's chain as mkfs.fat and
// mtools laid it out (consecutive clusters).
uint64_t rootSlotSector(const std::string& image, uint32_t k, size_t* offset) {
  FatGeometry g = GeometryOf(image);
  uint64_t first = g.bits == 32 ? g.firstData + uint64_t(g.rootCluster - 2) * g.clusterSectors : g.rootStart;
  *offset = (k % 16) * 32;
  return first + k / 16;
}

// Ends the root at slot k, as a tool that deleted the entries from there on leaves it: what lies
// past the end stays as it was.
void endRootAt(const std::string& image, uint32_t k) {
  size_t offset;
  uint64_t sector = rootSlotSector(image, k, &offset);
  auto d = ReadImageSector(image, sector);
  d[offset] = 0x00;
  ASSERT_TRUE(WriteImageSector(image, sector, d));
}

std::vector<std::string> numberedFiles(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("F" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT");
  return names;
}

struct EntrySetCase {
  const char* name;
  const char* mkfs;
  uint64_t sectors;
  std::vector<std::string> files;  // made by mtools in the root, in this order; "*" ones empty
  std::function<void(const std::string& image, sim::UnitFiles& view)> prepare;
  std::string folder;              // then made by the view
  std::vector<std::string> tree;   // the root as mtools lists it afterwards, in folder order
  friend void PrintTo(const EntrySetCase& c, std::ostream* os) { *os << c.name; }
};

class EntrySetTest : public ::testing::TestWithParam<EntrySetCase> {};

// A new folder's entries go where they cover nothing that lives: a deleted file's hole or the
// free end of the folder. Taking the end entry's slot, they end the folder again behind them, so
// the entries a tool left past the end (a deleted file whose cluster another file now has) stay
// free, and fsck.fat finds no cross-link.
TEST_P(EntrySetTest, CoversNoLiveEntryAndKeepsTheEnd) {
  const EntrySetCase& c = GetParam();
  TempFolder folder;
  std::string image = folder.path() + "/unit.img", out;
  ASSERT_TRUE(MakeImage(image, c.sectors));
  ASSERT_TRUE(MakeFat(image, 0, c.mkfs));
  for (const std::string& f : c.files) {
    bool empty = f.back() == '*';
    std::string name = empty ? f.substr(0, f.size() - 1) : f;
    std::string host = folder.path() + "/content";
    std::ofstream(host, std::ios::binary) << "content of " << name;
    ASSERT_EQ(Mtools("mcopy", image, 0, (empty ? std::string("/dev/null") : ShellQuote(host)) + " " + ShellQuote("::/" + name), &out), 0)
        << out;
  }
  std::string error;
  auto files = sim::openFatFiles(FileSectors(image), &error);
  ASSERT_TRUE(files) << error;
  c.prepare(image, *files);
  ASSERT_EQ(files->makeFolder(c.folder), FileError::None);

  std::vector<std::string> tree;
  for (const std::string& line : MtoolsTree(image, 0))
    if (std::count(line.begin(), line.end(), '/') == 1 || (std::count(line.begin(), line.end(), '/') == 2 && line.back() == '/'))
      tree.push_back(line);
  EXPECT_EQ(tree, c.tree);
  std::vector<sim::UnitFileEntry> listed;
  ASSERT_EQ(files->list("\\", &listed), FileError::None);
  EXPECT_EQ(listed.size(), c.tree.size());
  std::string fsck;
  EXPECT_TRUE(FsckClean(image, 0, &fsck)) << fsck;
  // What was there keeps its bytes.
  for (const std::string& f : c.files) {
    if (f.back() == '*') continue;
    std::string text;
    if (files->readAll(f, &text) == FileError::None) {
      EXPECT_EQ(text, "content of " + f);
    }
  }
}

const char* const ReportName = "REPORT  DOC";
const char* const OldNoteName = "OLDNOTE TXT";

// A stale entry past the end whose cluster now belongs to REPORT.DOC; the end is the slot of X.TXT.
void staleEntryBehindTheEnd(const std::string& image, sim::UnitFiles&) {
  ASSERT_TRUE(SetEntryCluster(image, OldNoteName, EntryCluster(image, ReportName)));
  endRootAt(image, 1);
}

std::vector<std::string> rootTree(std::vector<std::string> names) {
  for (auto& n : names) n = "::/" + n;
  return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, EntrySetTest,
    ::testing::Values(
        EntrySetCase{"LongNameAfterAOneSlotHole", "-F 16 -s 1", 32768, {"A.TXT", "B.TXT", "C.TXT"},
                     [](const std::string&, sim::UnitFiles& f) { ASSERT_EQ(f.removeFile("B.TXT"), FileError::None); },
                     "My Documents", rootTree({"A.TXT", "C.TXT", "My Documents/"})},
        EntrySetCase{"LongNameInAHoleAsLongAsItsSet", "-F 16 -s 1", 32768, {"A.TXT", "Bee file.txt", "C.TXT"},
                     [](const std::string&, sim::UnitFiles& f) { ASSERT_EQ(f.removeFile("Bee file.txt"), FileError::None); },
                     "My Documents", rootTree({"A.TXT", "My Documents/", "C.TXT"})},
        EntrySetCase{"LongNameInAHoleOneSlotShort", "-F 16 -s 1", 32768, {"A.TXT", "Bee file.txt", "C.TXT"},
                     [](const std::string&, sim::UnitFiles& f) { ASSERT_EQ(f.removeFile("Bee file.txt"), FileError::None); },
                     "My Documents folder", rootTree({"A.TXT", "C.TXT", "My Documents folder/"})},
        // Slots 14 to 16 of a FAT32 root of one-sector clusters: the hole spans the root's clusters.
        EntrySetCase{"LongNameInAHoleSpanningClusters", "-F 32 -s 1", 81920,
                     concat(numberedFiles(1, 14), {"A long name across.txt", "Z.TXT"}),
                     [](const std::string&, sim::UnitFiles& f) { ASSERT_EQ(f.removeFile("A long name across.txt"), FileError::None); },
                     "My Documents folder",
                     rootTree(concat(numberedFiles(1, 14), {"My Documents folder/", "Z.TXT"}))},
        EntrySetCase{"ShortNameInTheEndSlotBeforeAStaleEntry", "-F 16 -s 1", 32768, {"REPORT.DOC", "X.TXT*", "OLDNOTE.TXT*"},
                     staleEntryBehindTheEnd, "autorun.inf", rootTree({"REPORT.DOC", "autorun.inf/"})},
        EntrySetCase{"LongNameInTheEndSlotBeforeStaleEntries", "-F 32 -s 1", 81920,
                     {"REPORT.DOC", "X.TXT*", "Y.TXT*", "OLDNOTE.TXT*"}, staleEntryBehindTheEnd, "My Documents",
                     rootTree({"REPORT.DOC", "My Documents/"})},
        // The end in the last slot of the root's first cluster: the stale entries lie in its second.
        EntrySetCase{"EndAtTheLastSlotOfACluster", "-F 32 -s 1", 81920, concat(numberedFiles(1, 15), {"X.TXT*", "OLDNOTE.TXT*", "F17.TXT*"}),
                     [](const std::string& image, sim::UnitFiles&) {
                       ASSERT_TRUE(SetEntryCluster(image, OldNoteName, EntryCluster(image, "F01     TXT")));
                       endRootAt(image, 15);
                     },
                     "autorun.inf", rootTree(concat(numberedFiles(1, 15), {"autorun.inf/"}))},
        // The end in the fixed root's last slot: the new entry ends the root, nothing lies past it.
        EntrySetCase{"EndAtTheLastSlotOfAFixedRoot", "-F 12 -r 16 -s 4", 8192, concat(numberedFiles(1, 15), {"X.TXT*"}),
                     [](const std::string& image, sim::UnitFiles&) { endRootAt(image, 15); }, "autorun.inf",
                     rootTree(concat(numberedFiles(1, 15), {"autorun.inf/"}))}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a volume and its partition ----

// A first volume whose boot sector still counts the whole unit after its partition was made
// smaller: the view takes the partition as the volume's end, so no cluster past it is read or
// given to a new folder, and the second partition behind it keeps every byte.
TEST(FatPartitionBounds, AVolumeEndsWithItsPartition) {
  constexpr uint64_t Unit = 65536, First = 2048, FirstLength = 16384, Second = First + FirstLength;
  TempFolder folder;
  std::string unit = folder.path() + "/unit.img", volume = folder.path() + "/volume.img", out;
  ASSERT_TRUE(MakeImage(unit, Unit));
  std::string table = "start=" + std::to_string(First) + ", size=" + std::to_string(FirstLength) + ", type=e\n" +
                      "start=" + std::to_string(Second) + ", type=e\n";
  ASSERT_EQ(RunCommand("printf " + ShellQuote(table) + " | sfdisk -q " + ShellQuote(unit), &out), 0) << out;

  // The first volume made over the whole unit, every cluster inside its partition in use.
  ASSERT_TRUE(MakeImage(volume, Unit - First));
  ASSERT_TRUE(MakeFat(volume, 0, "-F 16 -s 4"));
  ASSERT_EQ(Mtools("mcopy", volume, 0, "/dev/null ::/NOTES.TXT", &out), 0) << out;
  FatGeometry g = GeometryOf(volume);
  uint32_t lastInside = uint32_t((FirstLength - g.firstData) / g.clusterSectors + 1);
  for (uint32_t fat = 0; fat < g.fats; ++fat)
    for (uint32_t k = 0; k < g.fatSectors; ++k) {
      uint64_t sector = g.reserved + uint64_t(fat) * g.fatSectors + k;
      auto d = ReadImageSector(volume, sector);
      for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = k * 256 + i;
        if (c >= 2 && c <= lastInside) d[i * 2] = 0xF7, d[i * 2 + 1] = 0xFF;  // bad: never given out
      }
      ASSERT_TRUE(WriteImageSector(volume, sector, d));
    }
  for (uint64_t s = 0; s < FirstLength; ++s) ASSERT_TRUE(WriteImageSector(unit, First + s, ReadImageSector(volume, s)));

  // The second partition's own volume, with a file.
  ASSERT_EQ(RunCommand("mkfs.fat -F 16 --offset " + std::to_string(Second) + " " + ShellQuote(unit) + " " +
                           std::to_string((Unit - Second) / 2), &out), 0) << out;
  std::ofstream(folder.path() + "/thesis", std::ios::binary) << pattern(20000);
  ASSERT_EQ(Mtools("mcopy", unit, Second, ShellQuote(folder.path() + "/thesis") + " ::/THESIS.PDF", &out), 0) << out;
  std::vector<std::vector<uint8_t>> before;
  for (uint64_t s = Second; s < Second + 200; ++s) before.push_back(ReadImageSector(unit, s));

  auto writes = std::make_shared<std::vector<SectorWrite>>();
  std::string error;
  auto files = sim::openFatFiles(FileSectors(unit, writes), &error);
  ASSERT_TRUE(files) << error;
  EXPECT_EQ(files->makeFolder("autorun.inf"), FileError::DiskFull);
  for (const SectorWrite& w : *writes) EXPECT_LT(w.sector + w.count, Second + 1) << "written past the partition";
  for (uint64_t s = Second; s < Second + 200; ++s) ASSERT_EQ(ReadImageSector(unit, s), before[s - Second]) << "sector " << s;
  std::string fsck;
  EXPECT_TRUE(FsckClean(unit, Second, &fsck)) << fsck;
  ASSERT_EQ(Mtools("mcopy", unit, Second, "::/THESIS.PDF " + ShellQuote(folder.path() + "/back"), &out), 0) << out;
  std::ifstream back(folder.path() + "/back", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), pattern(20000));
}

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
        HostileCase{"EmptyFolderThatAnotherChainRunsInto", "-F 16 -s 1", 32768,
                    [](const std::string& i) { ASSERT_TRUE(SetFatEntry(i, lastOfChain(i, FileName), EntryCluster(i, FolderName))); },
                    [](sim::UnitFiles& f) { return f.removeFolder("Folder"); }},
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
                                           RefusedCase{"PartitionWithoutSectors", 458, 0, 4, true},
                                           RefusedCase{"PartitionEndingInTheFats", 458, 40, 4, true},
                                           RefusedCase{"NoSignature", 510, 0, 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
