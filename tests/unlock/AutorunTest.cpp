// The autorun protection on rig drives: one table of volumes (the reset tool's, mkfs.fat's, a
// superfloppy, hostile ones) cleaned by the controller and checked afterwards with mtools and
// fsck.fat -n; the MountPoints2 deny per Windows version and its revoke; NTFS through the file
// security call; an environment that names odd shells changes nothing.
#include <gtest/gtest.h>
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
  TempFolder files;
  int files_ = 0;
  std::string serial;
  std::unique_ptr<TfmMain> program;
};

// ---- the table of volumes ----

enum class Maker { ResetTool, Mkfs, MkfsBehindMbr, None };

struct VolumeCase {
  const char* name;
  Maker maker;
  uint32_t sectors;
  const char* options;  // mkfs.fat options, or the reset tool's flash flags as text
  std::function<void(Cleaning&)> fill;
  int outcome;
  std::vector<std::string> tree;  // what mtools shows afterwards, sorted
  bool marked;                    // autorun.inf carries the marker
  bool volumeValidBefore = true;  // hostile volumes are not clean to begin with
  std::function<void(Cleaning&, const std::string& image)> check = nullptr;  // more to check afterwards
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
      uint64_t start = c.maker == Maker::MkfsBehindMbr ? 2048 : 0;
      if (start) {
        ASSERT_TRUE(MakePartitionTable(image, start, 0x0C));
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
  std::string fsckOut;
  if (c.volumeValidBefore) {
    ASSERT_TRUE(FsckClean(before, VolumeStart(before), &fsckOut)) << fsckOut;
  }

  TfmMain& program = start();
  ASSERT_EQ(program.FoundCount, 1);
  ASSERT_TRUE(program.CleanDrives());
  EXPECT_EQ(program.GuardStatus, c.outcome);

  std::string after = exportUnit('E');
  uint64_t start = VolumeStart(after);
  if (c.volumeValidBefore) {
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
  } else {
    // A volume that does not hold together is reported and left exactly as it was.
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
        VolumeCase{"RootNamesThatReachIntoAFolder", Maker::Mkfs, 32768, "-F 16", layEntriesNamingSubFiles,
                   StopVaccinated, with(Vaccinated, {"::/sub/", "::/sub/keep.tmp", "::/sub/victim.lnk"}), true,
                   true, expectSubFilesKept},
        VolumeCase{"Fat16RootWithoutAFreeEntry", Maker::Mkfs, 32768, "-F 16 -r 16 -a", fillTheRoot, StopUnprotected,
                   FullRoot(), false},
        VolumeCase{"AutorunInfWhoseChainIsBroken", Maker::Mkfs, 32768, "-F 16 -s 1", breakAutorunChain,
                   StopUnprotected, {}, false, false},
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
                   StopUnprotected, {}, false, false},
        VolumeCase{"FolderEntryPointingIntoTheFat", Maker::Mkfs, 32768, "-F 16 -s 1",
                   [](Cleaning& t) {
                     t.mtools('E', "mmd", "::/autorun.inf");
                     patchAutorunCluster(t, 1);
                   },
                   StopUnprotected, {}, false, false},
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
                   StopUnprotected, {}, false, false}),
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

TEST_F(Cleaning, AnNtfsUnitGetsTheDenyThroughTheFileSecurityCall) {
  layOut(sim::WindowsVersion::XP, {32768});
  std::vector<uint8_t> mbr(512);
  mbr[450] = 0x07;
  mbr[454] = 0x80;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  HANDLE h = OpenVolume('E');
  ASSERT_TRUE(WriteSectors(h, 0, 1, mbr.data()).ok);
  CloseHandle(h);
  ASSERT_TRUE(start().CleanDrives());
  EXPECT_EQ(program->GuardStatus, StopNone);
  sim::AccessList list;
  std::string error;
  ASSERT_TRUE(rig->machine().objectSecurity("unit " + serial + "#1:\\autorun.inf", &list, &error)) << error;
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0], (sim::AccessEntry{true, "S-1-1-0", FILE_ALL_ACCESS, 0}));
}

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
