// The autorun protection on rig drives: one table of volumes (the reset tool's, mkfs.fat's, a
// superfloppy, hostile ones) cleaned by the controller and checked afterwards with mtools and
// fsck.fat -n; the MountPoints2 deny per Windows version and its revoke; NTFS through the file
// security call; an environment that names odd shells changes nothing.
#include <gtest/gtest.h>
#include <QObject>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "driveaccess/Scsi_cmd.h"
#include "platform/Rig.h"
#include "platform/securitybaseapi.h"
#include "tests/support/CommandLog.h"
#include "tests/support/FatImages.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "unlock/uMain.h"

using namespace testing_support;
using namespace Sentrel;

namespace {

const std::string CdImage = std::string(LOCKWARDEN_PROGRAM_DIR) + "/ImageFiles/Image.iso";
const char* const MountPoints2 = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";
constexpr uint32_t CdSectors = CdUnitSectors;

// The drive: a CD-ROM unit D: with the program's CD, removable units from E: on.
class Cleaning : public ::testing::Test {
 public:
  void layOut(sim::WindowsVersion windows, std::vector<uint32_t> diskSectors) {
    rig = std::make_unique<TempRig>(windows);
    serial = rig->plug();
    std::vector<sim::Unit> units = {CdAndDisk(CdSectors, 8)[0]};
    uint32_t first = CdSectors;
    for (uint32_t n : diskSectors) {
      sim::Unit u = CdAndDisk(CdSectors, n)[1];
      u.firstSector = first;
      first += n;
      units.push_back(u);
    }
    SetUnits(rig->machine(), serial, units, 'D');
    ASSERT_TRUE(WriteImage(rig->machine(), serial, 0, CdImage)) << CdImage;
    ::setenv("LOCKWARDEN_MODULE_UNIT", "D", 1);
    laidUnits = units;
  }
  // Another drive of the same make laid out alike, its volumes made by fill (which sees it from D:
  // on); it waits unplugged, and the program's drive is back on its letters.
  std::string anotherDriveLikeIt(const std::function<void()>& fill) {
    std::string error, own = serial;
    EXPECT_TRUE(rig->machine().unplug(own, &error)) << error;
    serial = rig->plug();
    SetUnits(rig->machine(), serial, laidUnits, 'D');
    EXPECT_TRUE(WriteImage(rig->machine(), serial, 0, CdImage));
    fill();
    std::string other = serial;
    EXPECT_TRUE(rig->machine().unplug(other, &error)) << error;
    serial = own;
    EXPECT_EQ(rig->plug("KT8G", own), own);
    return other;
  }
  void TearDown() override {
    program.reset();
    ::unsetenv("LOCKWARDEN_MODULE_UNIT");
  }
  uint32_t unitStart(char letter) { return rig->machine().drive(serial)->units[size_t(letter - 'D')].firstSector; }
  uint32_t unitSectors(char letter) { return rig->machine().drive(serial)->units[size_t(letter - 'D')].sectorCount; }

  // The unit's sectors as a host image, and back (only the written runs travel).
  std::string exportUnit(char letter) {
    std::string path = files.path() + "/unit" + letter + ".img", error;
    EXPECT_TRUE(rig->machine().exportUnit(letter, path, &error)) << error;
    return path;
  }
  void importUnit(char letter, const std::string& image) {
    sim::UserArea& area = rig->machine().userArea(*rig->machine().drive(serial));
    int fd = ::open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::vector<uint8_t> buf(1 << 16);
    for (off_t at = 0; at < end;) {
      off_t data = ::lseek(fd, at, SEEK_DATA);
      if (data < 0) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      data = data / 512 * 512;
      for (at = data; at < hole;) {
        ssize_t n = ::pread(fd, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), hole - at)), at);
        ASSERT_GT(n, 0);
        size_t sectors = (size_t(n) + 511) / 512;
        std::fill(buf.begin() + n, buf.begin() + long(sectors * 512), 0);
        ASSERT_TRUE(area.write(unitStart(letter) + uint64_t(at) / 512, uint32_t(sectors), buf.data()));
        at += off_t(sectors * 512);
      }
    }
    ::close(fd);
  }
  // A superfloppy FAT16 volume over the whole unit, made by mkfs.fat.
  void formatFat16(char letter) {
    std::string image = files.path() + "/made.img";
    ASSERT_TRUE(MakeImage(image, unitSectors(letter)));
    ASSERT_TRUE(MakeFat(image, 0, "-F 16"));
    importUnit(letter, image);
  }
  // Runs an mtools command on the unit's volume (export, change, import).
  void mtools(char letter, const std::string& command, const std::string& args) {
    std::string image = exportUnit(letter), out;
    ASSERT_EQ(Mtools(command, image, VolumeStart(image), args, &out), 0) << command << " " << args << ": " << out;
    importUnit(letter, image);
  }
  std::string hostFile(const std::string& content) {
    std::string path = files.path() + "/content" + std::to_string(++files_);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  void copyIn(char letter, const std::string& content, const std::string& to) {
    mtools(letter, "mcopy", ShellQuote(hostFile(content)) + " " + ShellQuote(to));
  }
  // E:'s root entry renamed (see RenameRootEntry), on a superfloppy.
  void renameEntry(const char* from11, const char* to11, const std::u16string& longName = u"") {
    std::string image = exportUnit('E');
    ASSERT_TRUE(RenameRootEntry(image, 0, from11, to11, longName)) << from11;
    importUnit('E', image);
  }
  // The FAT16 chain of E:'s root entry leaves the volume after its first cluster.
  void breakChain(const char* name11);

  // The program as it runs: started from D:, the scan and the registry step of Timer3 done.
  TfmMain& start() {
    program = std::make_unique<TfmMain>(nullptr);
    program->DoCreate();
    program->Timer3Timer(nullptr);
    return *program;
  }
  sim::AccessList mountPointsList() {
    sim::AccessList list;
    std::string error;
    EXPECT_TRUE(rig->machine().objectSecurity(MountPoints2, &list, &error)) << error;
    return list;
  }
  bool everyoneDenied() {
    auto list = mountPointsList();
    return std::any_of(list.begin(), list.end(), [](const sim::AccessEntry& e) { return e.deny && e.sid == "S-1-1-0"; });
  }

  std::unique_ptr<TempRig> rig;
  std::vector<sim::Unit> laidUnits;
  TempFolder files;
  int files_ = 0;
  std::string serial;
  std::unique_ptr<TfmMain> program;
};

// ---- the table of volumes ----

enum class Maker { ResetTool, Mkfs, MkfsBehindMbr, Fat12BehindMbr, None };

// What the volume is before and must be after the cleaning: a valid one that mtools and fsck.fat
// check afterwards, a hostile one, and either of them left byte for byte as it was.
enum class Volume { Valid, ValidUnchanged, Hostile, HostileUnchanged };

struct VolumeCase {
  const char* name;
  Maker maker;
  uint32_t sectors;
  const char* options;  // mkfs.fat options, or the reset tool's flash flags as text
  std::function<void(Cleaning&)> fill;
  int outcome;
  std::vector<std::string> tree;  // what mtools shows afterwards, sorted
  bool marked;                    // autorun.inf carries the marker
  Volume volume = Volume::Valid;
  std::function<void(Cleaning&, const std::string& image)> check = nullptr;  // more to check afterwards
  const char* traced = nullptr;   // a line the program's trace holds
  friend void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }
};

class VolumeTable : public Cleaning, public ::testing::WithParamInterface<VolumeCase> {
 protected:
  void makeVolume(const VolumeCase& c) {
    if (c.maker == Maker::ResetTool) {
      HANDLE h = OpenVolume('D');  // the first unit's handle reaches the whole user area
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      uint8_t flags = uint8_t(std::strtoul(c.options, nullptr, 16));
      ASSERT_EQ(WriteMbr(h, c.sectors, CdSectors, flags), 0);
      ASSERT_EQ(WriteFatBoot(h, c.sectors, CdSectors, flags), 0);
      CloseHandle(h);
    } else if (c.maker != Maker::None) {
      std::string image = files.path() + "/made.img";
      ASSERT_TRUE(MakeImage(image, c.sectors));
      uint64_t start = c.maker == Maker::Mkfs ? 0 : 2048;
      if (start) {
        ASSERT_TRUE(MakePartitionTable(image, start, c.maker == Maker::Fat12BehindMbr ? 0x01 : 0x0C));
      }
      ASSERT_TRUE(MakeFat(image, start, c.options));
      importUnit('E', image);
    }
  }
};

TEST_P(VolumeTable, CleansAndLeavesAValidVolume) {
  const VolumeCase& c = GetParam();
  layOut(sim::WindowsVersion::XP, {c.sectors});
  makeVolume(c);
  if (c.fill) c.fill(*this);
  std::string before = exportUnit('E');
  std::filesystem::rename(before, before + ".before");
  before += ".before";
  std::string fsckOut;
  bool valid = c.volume == Volume::Valid || c.volume == Volume::ValidUnchanged;
  if (valid) {
    ASSERT_TRUE(FsckClean(before, VolumeStart(before), &fsckOut)) << fsckOut;
  }

  TfmMain& program = start();
  ASSERT_EQ(program.FoundCount, 1);
  ::setenv("LOCKWARDEN_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  bool cleaned = program.CleanDrives();
  std::string trace = testing::internal::GetCapturedStderr();
  ::unsetenv("LOCKWARDEN_DEBUG");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(program.GuardStatus, c.outcome);
  if (c.traced) {
    EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
  }

  std::string after = exportUnit('E');
  uint64_t start = VolumeStart(after);
  if (valid) {
    auto tree = MtoolsTree(after, start);
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, c.tree);
    EXPECT_TRUE(FsckClean(after, start, &fsckOut)) << fsckOut;
    std::string out;
    Mtools("mdir -a", after, start, "::/autorun.inf", &out);
    EXPECT_EQ(out.find("QVR_XYZ  TXT") != std::string::npos, c.marked) << out;
    if (c.outcome != StopForeignFolder && c.outcome != StopUnprotected) {
      EXPECT_EQ(MtoolsAttributes(after, start, "::/autorun.inf"), "H");
    }
  }
  if (c.volume == Volume::ValidUnchanged || c.volume == Volume::HostileUnchanged) {
    // A unit that could not be protected, or a volume that does not hold together, is left as it was.
    std::string out;
    EXPECT_EQ(RunCommand("cmp " + ShellQuote(before) + " " + ShellQuote(after), &out), 0) << out;
  }
  if (c.check) c.check(*this, after);
  // The deny on MountPoints2 held while the units mounted and went with the cleaning's end.
  EXPECT_FALSE(everyoneDenied());
}

const std::vector<std::string> Vaccinated = {"::/autorun.inf/", "::/autorun.inf/QVR_XYZ.TXT"};

std::vector<std::string> with(std::vector<std::string> tree, std::vector<std::string> more) {
  tree.insert(tree.end(), more.begin(), more.end());
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Root entries that answer to one name: a user's file whose 8.3 alias is patched to the name a
// shortcut or temporary file (made after it) then carries as its long name.
void layNameAnsweringTwoEntries(Cleaning& t, const char* userFile, const char* userAlias, const char* newAlias,
                                const std::u16string& listedName, const char* listedAlias);
std::string Spreadsheet() { return std::string(40000, 'S'); }

// REPORT.DOC of three clusters and EVIL.LNK whose chain reaches it in the given way.
enum class ChainInto { StartsInside, Merges, SubfolderFileStartsInShortcut, Loops };
void layChainIntoReport(Cleaning& t, ChainInto how);
const char* const ReportBytes = "the user's report";
void expectReportAndShortcut(Cleaning& t, const std::string& image);

std::function<void(Cleaning&, const std::string&)> expectBytes(std::string path, std::string bytes) {
  return [path, bytes](Cleaning&, const std::string& image) {
    std::string out;
    EXPECT_EQ(Mtools("mtype", image, VolumeStart(image), ShellQuote(path), &out), 0) << path;
    EXPECT_TRUE(out == bytes) << path << " changed";
  };
}

std::string ManyFolders(int n) {
  std::string args;
  for (int i = 0; i < n; ++i) args += " ::/D" + std::to_string(10000 + i);
  return args;
}
std::vector<std::string> ManyFolderPaths(int n) {
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back("::/D" + std::to_string(10000 + i) + "/");
  return paths;
}

// A folder entry's cluster patched in the unit's root directory (the name's first match).
void patchAutorunCluster(Cleaning& t, uint32_t cluster);

// A FAT16 root of 16 entries, all taken by files FILE01.TXT to FILE16.TXT.
std::vector<std::string> FullRoot() {
  std::vector<std::string> names;
  for (int i = 1; i <= 16; ++i) names.push_back("::/FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TXT");
  return names;
}
void fillTheRoot(Cleaning& t) {
  for (const std::string& n : FullRoot()) t.copyIn('E', "x", n);
}

// AUTORUN.INF of several clusters whose chain leaves the volume after its first cluster.
void breakAutorunChain(Cleaning& t);

// Root entries whose long names are "sub\victim.lnk" and "..\sub\keep.tmp", beside the real
// sub\victim.lnk and sub\keep.tmp.
void layEntriesNamingSubFiles(Cleaning& t);
const char* const VictimBytes = "the user's own shortcut\r\n";
const char* const KeepBytes = "the user's own temporary file\r\n";

// The files in sub, byte for byte as they were.
void expectSubFilesKept(Cleaning&, const std::string& image) {
  for (auto [path, bytes] : {std::pair{"::/sub/victim.lnk", VictimBytes}, std::pair{"::/sub/keep.tmp", KeepBytes}}) {
    std::string out;
    EXPECT_EQ(Mtools("mtype", image, VolumeStart(image), path, &out), 0) << path;
    EXPECT_EQ(out, bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeTable,
    ::testing::Values(
        VolumeCase{"CleanFat16", Maker::Mkfs, 32768, "-F 16", nullptr, StopVaccinated, Vaccinated, true},
        VolumeCase{"AutorunInfFile", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) { t.copyIn('E', "[autorun]\r\nopen=evil.exe\r\n", "::/AUTORUN.INF"); },
                   StopInfected, Vaccinated, true},
        VolumeCase{"ReadOnlyAutorunInfFile", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     t.copyIn('E', "[autorun]\r\n", "::/AUTORUN.INF");
                     t.mtools('E', "mattrib", "+r +h +s ::/AUTORUN.INF");
                   },
                   StopInfected, Vaccinated, true},
        VolumeCase{"ForeignFolderWithFiles", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/autorun.inf");
                     t.copyIn('E', "payload", "::/autorun.inf/payload.exe");
                   },
                   StopUnprotected, {"::/autorun.inf/", "::/autorun.inf/payload.exe"}, false},
        VolumeCase{"ShortcutsAndTemporaryFilesBesideUserFiles", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     t.copyIn('E', "lnk", "::/Holiday photos.lnk");
                     t.copyIn('E', "lnk", "::/B.LNK");
                     t.mtools('E', "mattrib", "+r ::/B.LNK");
                     t.copyIn('E', "tmp", "::/~work.tmp");
                     t.copyIn('E', "mine", "::/keep.txt");
                     t.copyIn('E', "mine", "::/notes.lnkx");
                     t.mtools('E', "mmd", "::/links.lnk ::/sub");
                     t.copyIn('E', "deep", "::/sub/deep.lnk");
                   },
                   StopVaccinated,
                   with(Vaccinated, {"::/keep.txt", "::/notes.lnkx", "::/links.lnk/", "::/sub/", "::/sub/deep.lnk"}),
                   true},
        VolumeCase{"EmptyShortcutInTheRoot", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     t.copyIn('E', "", "::/Empty.lnk");  // no cluster at all
                     t.copyIn('E', "mine", "::/keep.txt");
                   },
                   StopVaccinated, with(Vaccinated, {"::/keep.txt"}), true},
        // ".." of a folder two deep names its parent, not the root.
        VolumeCase{"FoldersTwoDeepBesideARootShortcut", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/a ::/a/b");
                     t.copyIn('E', "deep", "::/a/b/deep.txt");
                     t.copyIn('E', "lnk", "::/Go.lnk");
                   },
                   StopVaccinated, with(Vaccinated, {"::/a/", "::/a/b/", "::/a/b/deep.txt"}), true, Volume::Valid,
                   expectBytes("::/a/b/deep.txt", "deep")},
        VolumeCase{"Fat32FoldersTwoDeepBesideARootShortcut", Maker::Mkfs, 81920, "-F 32 -s 1",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/a ::/a/b");
                     t.copyIn('E', "deep", "::/a/b/deep.txt");
                     t.copyIn('E', "lnk", "::/Go.lnk");
                   },
                   StopVaccinated, with(Vaccinated, {"::/a/", "::/a/b/", "::/a/b/deep.txt"}), true, Volume::Valid,
                   expectBytes("::/a/b/deep.txt", "deep")},
        VolumeCase{"RootNamesThatReachIntoAFolder", Maker::Mkfs, 32768, "-F 16", layEntriesNamingSubFiles,
                   StopVaccinated, with(Vaccinated, {"::/sub/", "::/sub/keep.tmp", "::/sub/victim.lnk"}), true,
                   Volume::Valid, expectSubFilesKept},
        VolumeCase{"Fat16RootWithoutAFreeEntry", Maker::Mkfs, 32768, "-F 16 -r 16 -a", fillTheRoot, StopUnprotected,
                   FullRoot(), false, Volume::ValidUnchanged},
        VolumeCase{"Fat12RootWithoutAFreeEntry", Maker::Mkfs, 2048, "-F 12 -r 16", fillTheRoot, StopUnprotected,
                   FullRoot(), false, Volume::ValidUnchanged},
        VolumeCase{"AutorunInfWhoseChainIsBroken", Maker::Mkfs, 32768, "-F 16 -s 1", breakAutorunChain,
                   StopUnprotected, {}, false, Volume::HostileUnchanged},
        // ---- user files are never changed ----
        VolumeCase{"SpreadsheetWhoseAliasIsTheShortcutsName", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) { layNameAnsweringTwoEntries(t, "Budget 2024.xlsx", "BUDGET~1XLS", "X       LNK",
                                                                u"x.lnk", "X~1     LNK"); },
                   StopUnprotected, with(Vaccinated, {"::/Budget 2024.xlsx", "::/x.lnk"}), true, Volume::Hostile,
                   expectBytes("::/Budget 2024.xlsx", Spreadsheet())},
        VolumeCase{"DocumentWhoseAliasIsTheTemporaryFilesName", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) { layNameAnsweringTwoEntries(t, "Budget 2024.xlsx", "BUDGET~1XLS", "Q       TMP",
                                                                u"q.tmp", "Q~1     TMP"); },
                   StopUnprotected, with(Vaccinated, {"::/Budget 2024.xlsx", "::/q.tmp"}), true, Volume::Hostile,
                   expectBytes("::/Budget 2024.xlsx", Spreadsheet())},
        VolumeCase{"TwoShortcutsWhoseNamesDifferInCaseOnly", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.copyIn('E', "first", "::/Evil1.lnk");
                     t.copyIn('E', "second", "::/Evil2.lnk");
                     t.renameEntry("EVIL2   LNK", "EVIL2   LNK", u"eVIL1.lnk");
                   },
                   StopUnprotected, with(Vaccinated, {"::/Evil1.lnk", "::/eVIL1.lnk"}), true, Volume::Hostile},
        VolumeCase{"ShortcutStartingInsideAUserFile", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) { layChainIntoReport(t, ChainInto::StartsInside); }, StopUnprotected, {}, false,
                   Volume::Hostile, expectReportAndShortcut, "Sentrel: left E:\\EVIL.LNK: it shares its clusters with another entry"},
        VolumeCase{"ShortcutChainMergingIntoAUserFile", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) { layChainIntoReport(t, ChainInto::Merges); }, StopUnprotected, {}, false,
                   Volume::Hostile, expectReportAndShortcut, "Sentrel: left E:\\EVIL.LNK: it shares its clusters with another entry"},
        VolumeCase{"FileInAFolderStartingInsideTheShortcut", Maker::Mkfs, 81920, "-F 32 -s 1",
                   [](Cleaning& t) { layChainIntoReport(t, ChainInto::SubfolderFileStartsInShortcut); }, StopUnprotected,
                   {}, false, Volume::Hostile, expectReportAndShortcut, "Sentrel: left E:\\EVIL.LNK: it shares its clusters with another entry"},
        VolumeCase{"ShortcutWhoseChainLoops", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) { layChainIntoReport(t, ChainInto::Loops); }, StopUnprotected, {}, false,
                   Volume::Hostile, expectReportAndShortcut, "Sentrel: left E:\\EVIL.LNK: it shares its clusters with another entry"},
        VolumeCase{"NamesTheCodePageCannotHold", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.copyIn('E', "lnk", "::/Abcdefghi.lnk");
                     t.renameEntry("ABCDEF~1LNK", "ABCDEF~1LNK", u"\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b.lnk");
                     t.copyIn('E', "tmp", "::/Abcdefgh.tmp");
                     t.renameEntry("ABCDEFGHTMP", "ABCDEFGHTMP", u"\u65b0\u5efa\u6587\u4ef6\u5939.tmp");
                     t.copyIn('E', "mine", "::/keep.txt");
                   },
                   StopVaccinated, with(Vaccinated, {"::/keep.txt"}), true},
        VolumeCase{"ShortcutWithoutAnyPlainName", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.copyIn('E', "lnk", "::/Abcdefghi.lnk");
                     t.renameEntry("ABCDEF~1LNK", "A*B     LNK", u"\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b.lnk");
                   },
                   StopUnprotected, {}, false, Volume::Hostile},
        // A long name whose checksum is not its 8.3 entry's belongs to no entry: the user's file
        // goes by its 8.3 name, and the shortcut's long name over it counts for nothing.
        VolumeCase{"LongNameWhoseChecksumIsNotItsEntrys", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.copyIn('E', "quarterly figures", "::/Quarterly report.doc");
                     t.renameEntry("QUARTE~1DOC", "QUARTE~1DOC", u"quarterly rep.lnk");
                     std::string image = t.exportUnit('E');
                     uint64_t sector;
                     size_t offset;
                     ASSERT_TRUE(FindEntry(image, "QUARTE~1DOC", &sector, &offset));
                     ASSERT_GE(offset, 64u);  // its two long-name entries lie before it in the sector
                     auto d = ReadImageSector(image, sector);
                     for (size_t o = offset - 64; o < offset; o += 32) d[o + 13] ^= 0x5A;
                     ASSERT_TRUE(WriteImageSector(image, sector, d));
                     t.importUnit('E', image);
                   },
                   StopVaccinated, {}, false, Volume::Hostile, expectBytes("::/QUARTE~1.DOC", "quarterly figures")},
        VolumeCase{"ShortcutThatStaysBesideTemporaryFilesThatGo", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.copyIn('E', std::string(3000, 'l'), "::/STAYS.LNK");
                     t.breakChain("STAYS   LNK");
                     t.copyIn('E', "tmp", "::/GOES.TMP");
                   },
                   StopUnprotected, {}, false, Volume::Hostile,
                   [](Cleaning&, const std::string& image) {
                     std::string out;
                     Mtools("mdir -b", image, 0, "::/", &out);
                     EXPECT_NE(out.find("STAYS.LNK"), std::string::npos) << out;
                     EXPECT_EQ(out.find("GOES.TMP"), std::string::npos) << out;
                   }},
        // ---- no re-plug that the next start asks for again ----
        VolumeCase{"Fat16RootLongerThan64Sectors", Maker::Mkfs, 32768, "-F 16 -s 1 -r 2048",
                   [](Cleaning& t) { t.mtools('E', "mmd", ManyFolders(1100)); }, StopVaccinated,
                   with(Vaccinated, ManyFolderPaths(1100)), true},
        VolumeCase{"Fat32RootLongerThan64Sectors", Maker::Mkfs, 81920, "-F 32 -s 1",
                   [](Cleaning& t) { t.mtools('E', "mmd", ManyFolders(1100)); }, StopVaccinated,
                   with(Vaccinated, ManyFolderPaths(1100)), true},
        VolumeCase{"Fat12PartitionOfType01", Maker::Fat12BehindMbr, 10240, "-F 12", nullptr, StopVaccinated, Vaccinated,
                   true},
        VolumeCase{"BootSectorCountingMoreThanItsPartition", Maker::MkfsBehindMbr, 83968, "-F 32 -s 1",
                   [](Cleaning& t) {
                     std::string image = t.exportUnit('E');
                     auto mbr = ReadImageSector(image, 0);
                     uint32_t length = 83968 - 2048 - 4000;  // the boot sector still counts 81920
                     std::memcpy(mbr.data() + 458, &length, 4);
                     ASSERT_TRUE(WriteImageSector(image, 0, mbr));
                     t.importUnit('E', image);
                   },
                   StopVaccinated, Vaccinated, true},
        VolumeCase{"FirstSectorAnsweringAMediumError", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     std::string error;
                     ASSERT_TRUE(t.rig->machine().addFault(t.serial, "check@2800000000", &error)) << error;
                   },
                   StopUnprotected, {"::/autorun.inf/"}, false},
        VolumeCase{"EmptyFolderReadOnlyHiddenSystem", Maker::Mkfs, 32768, "-F 16",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/autorun.inf");
                     t.mtools('E', "mattrib", "+r +h +s ::/autorun.inf");
                   },
                   StopForeignFolder, Vaccinated, true},
        VolumeCase{"ResetToolFat16", Maker::ResetTool, 40000, "17", nullptr, StopVaccinated, Vaccinated, true},
        VolumeCase{"ResetToolFat32", Maker::ResetTool, 1228832, "10", nullptr, StopVaccinated, Vaccinated, true},
        VolumeCase{"MkfsFat32BehindMbr", Maker::MkfsBehindMbr, 83968, "-F 32 -s 1", nullptr, StopVaccinated, Vaccinated,
                   true},
        VolumeCase{"Fat32Superfloppy", Maker::Mkfs, 81920, "-F 32 -s 1",
                   [](Cleaning& t) { t.copyIn('E', "x", "::/AUTORUN.INF"); }, StopInfected, Vaccinated, true},
        VolumeCase{"Fat12Superfloppy", Maker::Mkfs, 2048, "-F 12", nullptr, StopVaccinated, Vaccinated, true},
        VolumeCase{"FolderClusterOutOfRange", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/autorun.inf");
                     patchAutorunCluster(t, 0xFFF0);
                   },
                   StopUnprotected, {}, false, Volume::HostileUnchanged},
        VolumeCase{"FolderEntryPointingIntoTheFat", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/autorun.inf");
                     patchAutorunCluster(t, 1);
                   },
                   StopUnprotected, {}, false, Volume::HostileUnchanged},
        VolumeCase{"LoopingFat32RootChain", Maker::Mkfs, 81920, "-F 32 -s 1",
                   [](Cleaning& t) {
                     std::string image = t.exportUnit('E');
                     auto boot = ReadImageSector(image, 0);
                     uint32_t reserved = boot[14] | boot[15] << 8;
                     uint32_t root = boot[44] | boot[45] << 8 | boot[46] << 16 | uint32_t(boot[47]) << 24;
                     auto fat = ReadImageSector(image, reserved + root / 128);
                     std::memcpy(fat.data() + (root % 128) * 4, &root, 4);  // the root's cluster chains to itself
                     ASSERT_TRUE(WriteImageSector(image, reserved + root / 128, fat));
                     t.importUnit('E', image);
                   },
                   StopUnprotected, {}, false, Volume::HostileUnchanged}),
    [](const auto& info) { return std::string(info.param.name); });

void layEntriesNamingSubFiles(Cleaning& t) {
  t.mtools('E', "mmd", "::/sub");
  t.copyIn('E', VictimBytes, "::/sub/victim.lnk");
  t.copyIn('E', KeepBytes, "::/sub/keep.tmp");
  t.copyIn('E', "hostile", "::/subQvictim.lnk");
  t.copyIn('E', "hostile", "::/WWQsubQkeep.tmp");
  std::string image = t.exportUnit('E');
  ASSERT_EQ(ReplaceInRootLongNames(image, 0, 'Q', '\\'), 3);
  ASSERT_EQ(ReplaceInRootLongNames(image, 0, 'W', '.'), 2);
  t.importUnit('E', image);
}

void breakAutorunChain(Cleaning& t) {
  t.copyIn('E', std::string(5000, 'a'), "::/AUTORUN.INF");
  std::string image = t.exportUnit('E');
  auto boot = ReadImageSector(image, 0);
  uint32_t reserved = boot[14] | boot[15] << 8, fats = boot[16], fatSize = boot[22] | boot[23] << 8;
  auto dir = ReadImageSector(image, reserved + uint64_t(fats) * fatSize);
  uint32_t first = 0;
  for (size_t o = 0; o < 512; o += 32)
    if (std::memcmp(dir.data() + o, "AUTORUN INF", 11) == 0) first = dir[o + 26] | dir[o + 27] << 8;
  ASSERT_GE(first, 2u);
  for (uint32_t f = 0; f < fats; ++f) {
    uint64_t at = reserved + uint64_t(f) * fatSize + first * 2 / 512;
    auto fat = ReadImageSector(image, at);
    fat[first * 2 % 512] = 0xF0;  // the next cluster is 0xFFF0, past the volume's last
    fat[first * 2 % 512 + 1] = 0xFF;
    ASSERT_TRUE(WriteImageSector(image, at, fat));
  }
  t.importUnit('E', image);
}

void Cleaning::breakChain(const char* name11) {
  std::string image = exportUnit('E');
  ASSERT_TRUE(SetFatEntry(image, EntryCluster(image, name11), 0xFFF0));  // past the volume's last cluster
  importUnit('E', image);
}

void layNameAnsweringTwoEntries(Cleaning& t, const char* userFile, const char* userAlias, const char* newAlias,
                                const std::u16string& listedName, const char* listedAlias) {
  t.copyIn('E', Spreadsheet(), std::string("::/") + userFile);
  t.copyIn('E', "shortcut", "::/Abcde.lnk");  // one long-name entry, as listedName takes
  t.renameEntry(userAlias, newAlias);
  t.renameEntry("ABCDE   LNK", listedAlias, listedName);
}

void layChainIntoReport(Cleaning& t, ChainInto how) {
  t.copyIn('E', std::string(ReportBytes) + std::string(1200, 'r'), "::/REPORT.DOC");  // three clusters
  if (how == ChainInto::SubfolderFileStartsInShortcut) {
    t.mtools('E', "mmd", "::/sub");
    t.copyIn('E', "inner", "::/sub/INNER.TXT");
  }
  t.copyIn('E', "evil", "::/EVIL.LNK");
  std::string image = t.exportUnit('E');
  uint32_t report = EntryCluster(image, "REPORT  DOC"), evil = EntryCluster(image, "EVIL    LNK");
  switch (how) {
    case ChainInto::StartsInside:
      ASSERT_TRUE(SetFatEntry(image, evil, 0));
      ASSERT_TRUE(SetEntryCluster(image, "EVIL    LNK", report + 1));
      break;
    case ChainInto::Merges: ASSERT_TRUE(SetFatEntry(image, evil, report + 1)); break;
    case ChainInto::SubfolderFileStartsInShortcut: ASSERT_TRUE(SetEntryCluster(image, "INNER   TXT", evil)); break;
    case ChainInto::Loops: ASSERT_TRUE(SetFatEntry(image, evil, evil)); break;
  }
  t.importUnit('E', image);
}

// The user's files read as before and the shortcut is still there.
void expectReportAndShortcut(Cleaning&, const std::string& image) {
  std::string out;
  EXPECT_EQ(Mtools("mtype", image, 0, "::/REPORT.DOC", &out), 0);
  EXPECT_EQ(out.substr(0, std::strlen(ReportBytes)), ReportBytes);
  EXPECT_EQ(out.size(), std::strlen(ReportBytes) + 1200);
  EXPECT_EQ(Mtools("mdir -b", image, 0, "::/EVIL.LNK", &out), 0) << out;
}

void patchAutorunCluster(Cleaning& t, uint32_t cluster) {
  std::string image = t.exportUnit('E');
  auto boot = ReadImageSector(image, 0);
  uint32_t reserved = boot[14] | boot[15] << 8, fats = boot[16], fatSize = boot[22] | boot[23] << 8;
  uint64_t root = reserved + uint64_t(fats) * fatSize;
  auto dir = ReadImageSector(image, root);
  for (size_t o = 0; o < 512; o += 32)
    if (std::memcmp(dir.data() + o, "AUTORUN INF", 11) == 0) {
      dir[o + 26] = uint8_t(cluster);
      dir[o + 27] = uint8_t(cluster >> 8);
    }
  ASSERT_TRUE(WriteImageSector(image, root, dir));
  t.importUnit('E', image);
}

// ---- outcomes over runs and units ----

TEST_F(Cleaning, ASecondRunFindsTheMarkAndWritesNothing) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  ASSERT_TRUE(start().CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopVaccinated);
  std::string first = exportUnit('E');
  std::filesystem::rename(first, first + ".first");
  ASSERT_TRUE(start().CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopNone);
  std::string second = exportUnit('E'), out;
  EXPECT_EQ(RunCommand("cmp " + ShellQuote(first + ".first") + " " + ShellQuote(second), &out), 0) << out;
}

TEST_F(Cleaning, TheMostSevereOutcomeOfAllUnitsStands) {
  // E: infected, F: already vaccinated: the result is E's, not the last unit's.
  layOut(sim::WindowsVersion::XP, {32768, 32768});
  for (char letter : {'E', 'F'}) formatFat16(letter);
  ASSERT_TRUE(start().CleanDrives());  // vaccinates both
  mtools('E', "mdeltree", "::/autorun.inf");
  copyIn('E', "[autorun]", "::/AUTORUN.INF");
  TfmMain& again = start();
  ASSERT_EQ(again.FoundCount, 2);
  ASSERT_TRUE(again.CleanDrives());
  EXPECT_EQ(again.GuardStatus, StopInfected);
}

// A unit that never becomes ready after the unlock is not protected: no stop
// that asks for a re-plug, which would meet the same unit again.
TEST_F(Cleaning, AUnitThatNeverBecomesReadyIsUnprotected) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  TfmMain& program = start();
  ASSERT_EQ(program.FoundCount, 1);
  sim::Drive* drive = rig->machine().drive(serial);
  drive->controller.protection.locked = true;  // the area locked again: E: answers NOT READY
  ASSERT_EQ(sim::protectedUnit(*drive), 1);
  ASSERT_TRUE(program.CleanDrives());
  EXPECT_EQ(program.GuardStatus, StopUnprotected);
}

// The status line as the skinned window would show it.
class StatusLine : public TSkinView {
 public:
  void ShowStatus(const AnsiString& text, TColor, bool) override { shown.push_back(text); }
  void SetStatusColor(TColor) override {}
  bool StatusVisible() const override { return true; }
  void SetStatusVisible(bool) override {}
  void RepaintStatus() override {}
  void SetControlEnabled(const char*, bool) override {}
  void SetControlVisible(const char*, bool) override {}
  void SetControlHint(const char*, const AnsiString&, bool) override {}
  void TakePicture(const char*, const char*) override {}
  void DisableImage(const char*) override {}
  void BringToFront(const char*) override {}
  void ShowWindow() override {}
  void SwitchPasswordMode() override {}
  bool ShiftUnlock() const override { return false; }
  void CloseWindow() override {}
  std::vector<std::string> shown;
};

// The program made with its status line going to line, and its drive scan run.
void StartShowing(std::unique_ptr<TfmMain>& program, StatusLine& line) {
  program = std::make_unique<TfmMain>(nullptr, &line);
  program->DoCreate();
  program->Timer3Timer(nullptr);
}

TEST_F(Cleaning, AnInfectedUnitOutranksAForeignFolderOnAnother) {
  // E: holds an autorun.inf file, F: an empty folder of that name that this program did not make.
  layOut(sim::WindowsVersion::XP, {32768, 32768});
  for (char letter : {'E', 'F'}) formatFat16(letter);
  copyIn('E', "[autorun]", "::/AUTORUN.INF");
  mtools('F', "mmd", "::/autorun.inf");
  StatusLine line;
  StartShowing(program, line);
  ASSERT_EQ(program->FoundCount, 2);
  ASSERT_TRUE(program->CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopInfected);
  ASSERT_FALSE(line.shown.empty());
  EXPECT_EQ(line.shown.back(), "USB infected, Re-Plug to clean.");
}

// The marker is written once and counts only as read back: one WRITE(10), then a READ(10) of that
// sector.
TEST_F(Cleaning, TheMarkerIsWrittenOnceThenReadBack) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  start();
  CommandLog log;
  ASSERT_TRUE(program->CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopVaccinated);
  std::vector<LoggedCommand> sent = log.take();
  auto lba = [](const LoggedCommand& c) { return uint32_t(c.cdb[2]) << 24 | c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5]; };
  std::vector<size_t> writes;
  for (size_t i = 0; i < sent.size(); ++i)
    if (sent[i].cdb[0] == 0x2A) writes.push_back(i);
  ASSERT_EQ(writes.size(), 1u);
  const LoggedCommand& write = sent[writes[0]];
  EXPECT_EQ(write.cdb[8], 1);
  ASSERT_EQ(write.data.size(), 512u);
  EXPECT_EQ(write.data[75], 0xE2);
  bool readBack = false;
  for (size_t i = writes[0] + 1; i < sent.size(); ++i)
    readBack = readBack || (sent[i].cdb[0] == 0x28 && lba(sent[i]) == lba(write) && sent[i].good);
  EXPECT_TRUE(readBack);
}

// Each unit is confirmed on its own: the first unit's marked folder lends nothing to the second,
// whose autorun.inf folder holds a file and so cannot be confirmed.
TEST_F(Cleaning, NoUnitBorrowsAnothersConfirmation) {
  layOut(sim::WindowsVersion::XP, {32768, 32768});
  for (char letter : {'E', 'F'}) formatFat16(letter);
  mtools('F', "mmd", "::/autorun.inf");
  copyIn('F', "payload", "::/autorun.inf/payload.exe");
  StatusLine line;
  StartShowing(program, line);
  ASSERT_EQ(program->FoundCount, 2);
  ASSERT_TRUE(program->CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopUnprotected);
  ASSERT_FALSE(line.shown.empty());
  EXPECT_EQ(line.shown.back(), "USB could not be protected.");
  EXPECT_EQ(MtoolsTree(exportUnit('E'), 0), Vaccinated);
  EXPECT_EQ(MtoolsTree(exportUnit('F'), 0), (std::vector<std::string>{"::/autorun.inf/", "::/autorun.inf/payload.exe"}));
}

// The rig's clock (GetTickCount) each time the window's events ran, from the moment it is made.
class EventTimes {
 public:
  EventTimes() {
    times.push_back(GetTickCount());
    QObject::connect(&timer, &QTimer::timeout, [this] {
      times.push_back(GetTickCount());
      if (onEvent) onEvent();
    });
    timer.start(0);
  }
  // The longest stretch of the rig's time without the events running, up to now.
  DWORD longestWait() {
    times.push_back(GetTickCount());
    DWORD longest = 0;
    for (size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    return longest;
  }
  std::function<void()> onEvent;
  std::vector<DWORD> times;

 private:
  QTimer timer;
};

// A drive whose every READ(10) times out (2 s each): each unit ends as could not be protected
// within its bound, not after ten attempts of every check, and the window's events run between
// the reads meanwhile.
TEST_F(Cleaning, AUnitWhoseReadsAllTimeOutEndsWithinItsBound) {
  layOut(sim::WindowsVersion::XP, {32768, 32768});
  for (char letter : {'E', 'F'}) formatFat16(letter);
  StatusLine line;
  StartShowing(program, line);
  ASSERT_EQ(program->FoundCount, 2);
  std::string error;
  ASSERT_TRUE(rig->machine().addFault(serial, "slow=5000@28", &error)) << error;
  EventTimes events;
  DWORD begin = GetTickCount();
  ASSERT_TRUE(program->CleanDrives());
  DWORD took = GetTickCount() - begin;
  EXPECT_EQ(program->GuardStatus, StopUnprotected);
  ASSERT_FALSE(line.shown.empty());
  EXPECT_EQ(line.shown.back(), "USB could not be protected.");
  EXPECT_LE(took, 2u * 8000u + 1000u);  // two units' bounds
  EXPECT_GE(took, 2u * 2000u);          // the reads were sent and waited for
  EXPECT_LE(events.longestWait(), 2000u) << "at most one read's time-out without the window's events";
}

// Another stick of the same make plugged in place of the program's drive while its cleaning runs:
// nothing of that stick is deleted or made, and no command reaches it. The named case is a dying
// drive whose reads time out, swapped while its cleaning waits; the other is a sound drive swapped
// right after its first unit was cleaned and confirmed.
struct SwapCase {
  const char* name;
  const char* fault;  // of the program's drive, once the scan is done; "" for none
  std::function<bool(TfmMain&, DWORD elapsed)> swapNow;
  int firstUnitOutcome;  // E: of the program's drive afterwards
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class SwapDuringCleaning : public Cleaning, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapDuringCleaning, LeavesTheOtherStickAlone) {
  const SwapCase& k = GetParam();
  layOut(sim::WindowsVersion::XP, {32768, 32768});
  for (char letter : {'E', 'F'}) formatFat16(letter);
  std::string other = anotherDriveLikeIt([this] {
    for (char letter : {'E', 'F'}) {
      formatFat16(letter);
      copyIn(letter, "[InternetShortcut]", "::/Project notes.lnk");
    }
  });
  StatusLine line;
  StartShowing(program, line);
  ASSERT_EQ(program->FoundCount, 2);
  std::string error;
  if (*k.fault) {
    ASSERT_TRUE(rig->machine().addFault(serial, k.fault, &error)) << error;
  }
  EventTimes events;
  DWORD begin = GetTickCount();
  bool swapped = false;
  events.onEvent = [&] {
    if (swapped || !k.swapNow(*program, GetTickCount() - begin)) return;
    swapped = true;
    std::string why;
    EXPECT_TRUE(rig->machine().unplug(serial, &why)) << why;
    EXPECT_EQ(rig->plug("KT8G", other), other);
  };
  CommandLog log;
  ASSERT_TRUE(program->CleanDrives());
  ASSERT_TRUE(swapped);
  EXPECT_EQ(line.shown.back(), "No Device. Check USB Drive.");
  EXPECT_EQ(program->GuardStatus, StopUnprotected);
  for (const LoggedCommand& c : log.take()) EXPECT_NE(c.serial, other) << "a command reached the other stick";
  std::string own = serial;
  serial = other;
  for (char letter : {'E', 'F'})
    EXPECT_EQ(MtoolsTree(exportUnit(letter), 0), (std::vector<std::string>{"::/Project notes.lnk"})) << letter;
  ASSERT_TRUE(rig->machine().unplug(other, &error)) << error;
  ASSERT_EQ(rig->plug("KT8G", own), own);
  serial = own;
  EXPECT_EQ(MtoolsTree(exportUnit('E'), 0), k.firstUnitOutcome == StopVaccinated ? Vaccinated
                                                                                  : std::vector<std::string>{"::/autorun.inf/"});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SwapDuringCleaning,
    ::testing::Values(SwapCase{"DyingDriveWhileItsReadsTimeOut", "slow=5000@28",
                               [](TfmMain&, DWORD elapsed) { return elapsed >= 3000; }, StopUnprotected},
                      SwapCase{"BetweenTwoUnitsCleanings", "",
                               [](TfmMain& p, DWORD) { return p.FolderConfirmed; }, StopVaccinated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cleaning, FromWindows6TheFolderIsMadeButNoSectorIsWritten) {
  layOut(sim::WindowsVersion::Vista, {32768});
  formatFat16('E');
  ASSERT_TRUE(start().CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopVaccinated);
  std::string after = exportUnit('E'), out;
  EXPECT_EQ(MtoolsTree(after, 0), (std::vector<std::string>{"::/autorun.inf/"}));
  // An existing folder is taken as it is from Windows 6 on.
  ASSERT_TRUE(start().CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopNone);
  EXPECT_TRUE(FsckClean(exportUnit('E'), 0, &out)) << out;
}

struct Type7Case {
  const char* name;
  const char* fileSystem;  // the boot sector's name
  int outcome;
  bool denied;
  friend void PrintTo(const Type7Case& c, std::ostream* os) { *os << c.name; }
};

class Type7Unit : public Cleaning, public ::testing::WithParamInterface<Type7Case> {};

TEST_P(Type7Unit, CountsOnlyWithTheDenyReadBack) {
  const Type7Case& k = GetParam();
  layOut(sim::WindowsVersion::XP, {32768});
  std::vector<uint8_t> mbr(512), boot(512);
  mbr[450] = 0x07;
  mbr[454] = 0x80;
  mbr[510] = boot[510] = 0x55;
  mbr[511] = boot[511] = 0xAA;
  boot[0] = 0xEB, boot[1] = 0x76, boot[2] = 0x90;
  std::memcpy(&boot[3], k.fileSystem, 8);
  HANDLE h = OpenVolume('E');
  ASSERT_TRUE(WriteSectors(h, 0, 1, mbr.data()).ok);
  ASSERT_TRUE(WriteSectors(h, 0x80, 1, boot.data()).ok);
  CloseHandle(h);
  StatusLine line;
  StartShowing(program, line);
  ASSERT_TRUE(program->CleanDrives());
  EXPECT_EQ(program->GuardStatus, k.outcome);
  EXPECT_EQ(!line.shown.empty() && line.shown.back() == "USB could not be protected.", !k.denied);
  sim::AccessList list;
  std::string error;
  ASSERT_TRUE(rig->machine().objectSecurity("unit " + serial + "#1:\\autorun.inf", &list, &error)) << error;
  ASSERT_EQ(!list.empty() && list[0].deny, k.denied) << sim::formatAccessList(list);
  if (k.denied) {
    EXPECT_EQ(list[0], (sim::AccessEntry{true, "S-1-1-0", FILE_ALL_ACCESS, 0}));
  }
}

// A partition of type 7 is protected by a deny for Everyone on autorun.inf, which counts once it
// reads back: NTFS holds it; exFAT, of the same type, keeps no access lists.
INSTANTIATE_TEST_SUITE_P(FileSystems, Type7Unit,
                         ::testing::Values(Type7Case{"Ntfs", "NTFS    ", StopNone, true},
                                           Type7Case{"ExFat", "EXFAT   ", StopUnprotected, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cleaning, AFailedSectorReadNeverLeadsToAWrite) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  std::string error;
  // Every READ(10) answers CHECK CONDITION: the call succeeds, the status is not GOOD.
  ASSERT_TRUE(rig->machine().addFault(serial, "check@28", &error)) << error;
  ASSERT_TRUE(start().CleanDrives());
  std::string after = exportUnit('E'), out;
  // The folder is made through the file API; its sector is never marked.
  EXPECT_EQ(MtoolsTree(after, 0), (std::vector<std::string>{"::/autorun.inf/"}));
  EXPECT_TRUE(FsckClean(after, 0, &out)) << out;
}

// ---- MountPoints2 ----

struct GuardCase {
  const char* name;
  sim::WindowsVersion windows;
  bool denied;  // while the units mount
  friend void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }
};

class MountPointsGuard : public Cleaning, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(MountPointsGuard, DeniedWhileTheUnitsMountAndNeverLeftBehind) {
  layOut(GetParam().windows, {32768});
  TfmMain& program = start();
  EXPECT_TRUE(program.CommandsDone);
  if (GetParam().windows == sim::WindowsVersion::Win98) return;  // no access lists at all
  EXPECT_EQ(everyoneDenied(), GetParam().denied);
  if (GetParam().denied) {
    // Memo2 shows the list as the program read it back.
    std::string memo = program.Memo2->Lines->Text;
    EXPECT_NE(memo.find("Deny  S-1-1-0 0x000F003F"), std::string::npos) << memo;
  }
  // A wrong password on the way keeps it: the protected unit has still to mount.
  program.AclRevoked = program.GuardMountPoints(0);
  EXPECT_EQ(everyoneDenied(), GetParam().denied);
  // Closing before any cleaning ran takes it away.
  program.Close();
  EXPECT_FALSE(everyoneDenied());
  EXPECT_EQ(mountPointsList().size(), 3u);
}

// A controller that goes without FormClose (the application shutting down) revokes it all the same.
TEST_P(MountPointsGuard, RevokedWhenTheControllerGoesWithoutClosing) {
  layOut(GetParam().windows, {32768});
  start();
  if (GetParam().windows == sim::WindowsVersion::Win98) return;
  EXPECT_EQ(everyoneDenied(), GetParam().denied);
  program.reset();
  EXPECT_FALSE(everyoneDenied());
}

INSTANTIATE_TEST_SUITE_P(Windows, MountPointsGuard,
                         ::testing::Values(GuardCase{"Win98", sim::WindowsVersion::Win98, false},
                                           GuardCase{"Win2000", sim::WindowsVersion::Win2000, true},
                                           GuardCase{"XP", sim::WindowsVersion::XP, true},
                                           GuardCase{"Vista", sim::WindowsVersion::Vista, false},
                                           GuardCase{"Win7", sim::WindowsVersion::Win7, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The key's list as the program found it, whatever it held: the run denies Everyone while the
// units mount (its own entry, or the one already there) and takes away only what it added.
struct FoundListCase {
  const char* name;
  const char* list;  // rig.ini's form; null: the key's default list
  friend void PrintTo(const FoundListCase& c, std::ostream* os) { *os << c.name; }
};

class AccessListAsFound : public Cleaning, public ::testing::WithParamInterface<FoundListCase> {};

TEST_P(AccessListAsFound, IsTheSameAfterMountCleaningAndClose) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  std::string error;
  if (GetParam().list) {
    sim::AccessList set;
    ASSERT_TRUE(sim::parseAccessList(GetParam().list, &set, &error)) << error;
    ASSERT_TRUE(rig->machine().setObjectSecurity(MountPoints2, set, &error)) << error;
  }
  const sim::AccessList before = mountPointsList();
  TfmMain& run = start();
  EXPECT_TRUE(everyoneDenied()) << sim::formatAccessList(mountPointsList());
  ASSERT_TRUE(run.CleanDrives());
  EXPECT_EQ(sim::formatAccessList(mountPointsList()), sim::formatAccessList(before)) << "after the cleaning";
  run.Close();
  EXPECT_EQ(sim::formatAccessList(mountPointsList()), sim::formatAccessList(before)) << "after the close";
  program.reset();
  EXPECT_EQ(sim::formatAccessList(mountPointsList()), sim::formatAccessList(before)) << "after the program";
}

INSTANTIATE_TEST_SUITE_P(
    StartingLists, AccessListAsFound,
    ::testing::Values(FoundListCase{"None", ""}, FoundListCase{"DefaultThree", nullptr},
                      FoundListCase{"ExistingDeny", "deny S-1-1-0 20019 2"},
                      FoundListCase{"ExistingAllow", "allow S-1-1-0 20019 0;allow S-1-5-18 F003F 2"},
                      FoundListCase{"Both", "deny S-1-1-0 20019 2;allow S-1-1-0 20019 0"},
                      FoundListCase{"DenyLikeTheProgramsOwn", "deny S-1-1-0 F003F 2;allow S-1-5-18 F003F 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that ended before its revoke (killed during its cleaning) leaves its deny and the record
// of it; the next start takes that deny away and still leaves an administrator's entries as found.
struct InterruptedCase {
  const char* name;
  const char* found;     // rig.ini's form of the key's list before the first run; null: the default
  bool interrupted;      // the first run ends without its revoke
  const char* meanwhile; // the list an administrator sets between the runs; null: left as it is
  const char* after;     // the list after the second run; null: the one before the first run
  friend void PrintTo(const InterruptedCase& c, std::ostream* os) { *os << c.name; }
};

class InterruptedDeny : public Cleaning, public ::testing::WithParamInterface<InterruptedCase> {
 public:
  void setList(const char* text) {
    sim::AccessList list;
    std::string error;
    ASSERT_TRUE(sim::parseAccessList(text, &list, &error)) << error;
    ASSERT_TRUE(rig->machine().setObjectSecurity(MountPoints2, list, &error)) << error;
  }
  // The record as another process reads it from the rig's files.
  bool recorded() {
    std::string error;
    auto other = sim::Machine::open(rig->machine().folder(), &error);
    EXPECT_TRUE(other) << error;
    const auto* key = other ? other->usbView()->registry.find("HKCU\\Software\\Sentrel") : nullptr;
    return key && key->values.count("MountPointsDeny");
  }
};

TEST_P(InterruptedDeny, TheNextStartRemovesOnlyTheRunsOwnDeny) {
  const InterruptedCase& c = GetParam();
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  if (c.found) setList(c.found);
  const std::string before = sim::formatAccessList(mountPointsList());
  start();
  EXPECT_TRUE(everyoneDenied());
  if (c.interrupted) {
    EXPECT_TRUE(recorded());
    program->OwnDenyAdded = false;  // its end comes before the revoke
  }
  program.reset();
  if (c.meanwhile) setList(c.meanwhile);
  TfmMain& second = start();
  EXPECT_TRUE(everyoneDenied()) << "while the units mount";
  ASSERT_TRUE(second.CleanDrives());
  second.Close();
  program.reset();
  EXPECT_EQ(sim::formatAccessList(mountPointsList()), c.after ? c.after : before);
  EXPECT_FALSE(recorded());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, InterruptedDeny,
    ::testing::Values(
        InterruptedCase{"KilledRunsDenyGoes", nullptr, true, nullptr, nullptr},
        InterruptedCase{"KilledRunsDenyGoesFromAnEmptyList", "", true, nullptr, nullptr},
        InterruptedCase{"AdministratorsDenyWithoutRecordStays", "deny S-1-1-0 F003F 2;allow S-1-5-18 F003F 2", false,
                        nullptr, nullptr},
        InterruptedCase{"RecordWhoseDenyTheAdministratorRemovedIsDropped", "allow S-1-5-18 F003F 2", true,
                        "allow S-1-5-18 F003F 2", nullptr},
        InterruptedCase{"AdministratorsDenyAddedMeanwhileStays", "allow S-1-5-18 F003F 2", true,
                        "deny S-1-1-0 F003F 2;allow S-1-5-18 F003F 2;deny S-1-1-0 20019 2",
                        "allow S-1-5-18 F003F 2;deny S-1-1-0 20019 2"},
        // The same rights and trustee as the run's own, inherited by files too: the administrator's.
        InterruptedCase{"AdministratorsDenyWithOtherInheritanceStays", "allow S-1-5-18 F003F 2", true,
                        "deny S-1-1-0 F003F 3;deny S-1-1-0 F003F 2;allow S-1-5-18 F003F 2",
                        "deny S-1-1-0 F003F 3;allow S-1-5-18 F003F 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cleaning, OddShellAndSystemDriveChangeNothing) {
  layOut(sim::WindowsVersion::XP, {32768});
  formatFat16('E');
  copyIn('E', "x", "::/AUTORUN.INF");
  std::vector<std::string> systemBefore;
  for (auto& e : std::filesystem::recursive_directory_iterator(rig->machine().systemDriveFolder()))
    systemBefore.push_back(e.path().string());
  ASSERT_TRUE(SetEnvironmentVariableA("COMSPEC", "C:\\Program Files\\x.exe & del /q E:\\* | echo"));
  ASSERT_TRUE(SetEnvironmentVariableA("SystemDrive", "E:\\autorun.inf\\..\\\" & format e: "));
  ASSERT_TRUE(start().CleanDrives());
  SetEnvironmentVariableA("COMSPEC", nullptr);
  SetEnvironmentVariableA("SystemDrive", nullptr);
  EXPECT_EQ(program->GuardStatus, StopInfected);
  std::string after = exportUnit('E'), out;
  EXPECT_EQ(MtoolsTree(after, 0), Vaccinated);
  // Nothing landed on the system drive: no listing file, no output of a command.
  std::vector<std::string> systemAfter;
  for (auto& e : std::filesystem::recursive_directory_iterator(rig->machine().systemDriveFolder()))
    systemAfter.push_back(e.path().string());
  EXPECT_EQ(systemAfter, systemBefore);
  EXPECT_TRUE(platform::ShellRequests().empty());
}

TEST_F(Cleaning, SectorHelpersAndTheListingReader) {
  layOut(sim::WindowsVersion::XP, {32768});
  TfmMain& c = start();
  const uint8_t bytes[] = {0x55, 0xAA, 0x01, 0x02, 0x03, 0x04, 'A', 0x05};
  EXPECT_EQ(c.BytesToNumber(bytes, 2, 4, true), double(0x04030201));
  EXPECT_EQ(c.BytesToNumber(bytes, 2, 4, false), double(0x01020304));
  EXPECT_EQ(c.BytesToText(bytes, 0, 2, false, true), "55AA");
  EXPECT_EQ(c.BytesToText(bytes, 0, 2, true, true), "AA55");
  EXPECT_EQ(c.BytesToText(bytes, 6, 2, false, false), "A*");
  // A read that fails leaves no byte of an earlier one behind.
  uint8_t sector[512];
  std::memset(sector, 0x5A, sizeof sector);
  EXPECT_FALSE(c.ReadSectors(INVALID_HANDLE_VALUE, 0, sector, 1));
  EXPECT_FALSE(c.ReadSectors(OpenVolume('E'), 0, sector, 0));
  std::string utf16 = files.path() + "/utf16.txt", ansi = files.path() + "/ansi.txt";
  std::ofstream(utf16, std::ios::binary) << std::string("\xFF\xFE" "E\0v\0e\0", 8);
  std::ofstream(ansi, std::ios::binary) << "\xFF plain";
  auto windowsPath = [](std::string host) {
    std::replace(host.begin(), host.end(), '/', '\\');
    return "Z:" + host;
  };
  EXPECT_EQ(c.ReadTextFile(windowsPath(utf16)), "Eve");
  EXPECT_EQ(c.ReadTextFile(windowsPath(ansi)), "\xFF plain");
  EXPECT_EQ(c.ReadTextFile(windowsPath(files.path() + "/missing.txt")), "");
}

}  // namespace
