// The disk layout writers on a simulated drive, checked with the real tools: fsck.fat, minfo, sfdisk,
// cmp and isoinfo on the exported units; and the writers' failures and refusals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Scsi_cmd.h"
#include "platform/Paths.h"
#include "tests/support/CommandLog.h"
#include "tests/support/FatImages.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// A drive whose units are given directly: the first gets letter D, the next E; the first unit's
// volume is open, which reaches the whole user area.
class LayoutTest : public ::testing::Test {
 protected:
  void makeUnits(std::vector<sim::Unit> units) {
    serial = rig.plug("KT8G");
    sim::Drive* d = rig.machine().drive(serial);
    char letter = 'D';
    for (auto& u : units) u.letter = letter++;
    d->units = units;
    ASSERT_TRUE(rig.machine().saveDrive(*d));
    device = CreateFileA("\\\\.\\D:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (device && device != INVALID_HANDLE_VALUE) CloseHandle(device);
  }
  std::string exportUnit(char letter) {
    std::string path = files.path() + "/unit" + letter + ".img", error;
    EXPECT_TRUE(rig.machine().exportUnit(letter, path, &error)) << error;
    return path;
  }
  void fault(const std::string& spec) {
    std::string error;
    ASSERT_TRUE(rig.machine().addFault(serial, spec, &error)) << error;
  }

  TempRig rig;
  TempFolder files;
  std::string serial;
  HANDLE device = nullptr;
};

sim::Unit removable(uint32_t first, uint32_t sectors) { return sim::Unit{sim::UnitType::Removable, first, sectors}; }

std::string run(const std::string& command, int* status) {
  std::string out;
  *status = RunCommand(command, &out);
  return out;
}

// ---- FAT volumes: worked sizes and every threshold ----

struct VolumeCase {
  const char* name;
  uint32_t sectors;
  uint8_t flags;
  bool fat32;
  uint32_t clusterSectors;
  uint32_t fatSectors;
  uint8_t partitionType;
  // minfo also prints the mformat line that would remake the volume, and aborts where mformat would
  // make a FAT12 volume of that size instead; mdir still reads those.
  bool minfoCanShow = true;
};

class FatVolume : public LayoutTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(FatVolume, PassesFsckAndReadsInMtoolsAndSfdisk) {
  const VolumeCase& c = GetParam();
  // The volume's unit follows a first unit, so the writers address it from its own start.
  const uint32_t start = 2048;
  makeUnits({removable(0, start), removable(start, c.sectors)});
  // The data area (FAT32: the cluster after the root directory's) starts on the flags' alignment,
  // whatever the cluster size became.
  FatLayout plan;
  ASSERT_EQ(PlanFatVolume(c.sectors, c.flags, &plan), 0);
  uint32_t alignment = SectorsPerClusterOfFlags(c.flags) * AlignmentClustersOfFlags(c.flags);
  EXPECT_EQ((plan.FirstDataSector + (plan.Fat32 ? plan.SectorsPerCluster : 0)) % alignment, 0u)
      << "data area at " << plan.FirstDataSector << ", alignment " << alignment;
  ASSERT_EQ(WriteMbr(device, c.sectors, start, c.flags), 0);
  ASSERT_EQ(WriteFatBoot(device, c.sectors, start, c.flags), 0);
  std::string unit = exportUnit('E'), out;
  EXPECT_TRUE(FsckClean(unit, 32, &out)) << out;

  int status = 0;

  out = run("mdir -i " + ShellQuote(unit + "@@16384") + " ::", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("No files"), std::string::npos) << out;

  out = run("sfdisk -d " + ShellQuote(unit), &status);
  ASSERT_EQ(status, 0) << out;
  char type[8];
  std::snprintf(type, sizeof type, "%x", c.partitionType);
  std::regex partition("start= *32, size= *" + std::to_string(c.sectors - 32) + ", type=" + type + ", bootable");
  EXPECT_TRUE(std::regex_search(out, partition)) << out;

  if (!c.minfoCanShow) return;
  out = run("minfo -i " + ShellQuote(unit + "@@16384") + " ::", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("cluster size: " + std::to_string(c.clusterSectors) + " sectors"), std::string::npos) << out;
  EXPECT_NE(out.find(c.fat32 ? "disk type=\"FAT32   \"" : "disk type=\"FAT16   \""), std::string::npos) << out;
  std::string fatLine = c.fat32 ? "Big fatlen=" : "sectors per fat: ";
  EXPECT_NE(out.find(fatLine + std::to_string(c.fatSectors) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hidden sectors: 32\n"), std::string::npos) << out;
  EXPECT_NE(out.find("big size: " + std::to_string(c.sectors - 32) + " sectors"), std::string::npos) << out;
  EXPECT_NE(out.find("serial number: E4DE3250"), std::string::npos) << out;
  if (c.fat32) {
    EXPECT_NE(out.find("backup boot sector=6"), std::string::npos) << out;
    // FSInfo: every cluster free but the root directory's.
    FatLayout l;
    ASSERT_EQ(PlanFatVolume(c.sectors, c.flags, &l), 0);
    EXPECT_NE(out.find("free clusters=" + std::to_string(l.Clusters - 1) + "\n"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FatVolume,
    ::testing::Values(
        // The worked sizes: where the flags' cluster size gives more clusters than FAT16 can count,
        // the clusters grow until it can.
        VolumeCase{"Fat16Page2048", 262144, 0x10, false, 4, 592, 0x0E},
        VolumeCase{"LastFat16LbaPartition", 983039, 0x10, false, 16, 1488, 0x0E},
        VolumeCase{"FirstFat32LbaPartition", 983040, 0x10, false, 16, 1488, 0x0C},
        VolumeCase{"Align128", 1000000, 0x90, false, 16, 3024, 0x0C},
        VolumeCase{"LastFat16", 1228831, 0x10, false, 32, 3024, 0x0C},
        VolumeCase{"FirstFat32", 1228832, 0x10, true, 4, 2654, 0x0C},
        VolumeCase{"SmallestPageBitWins", 4000000, 0x50, true, 4, 8030, 0x0C},
        VolumeCase{"Fat32AllBits", 7864320, 0xD7, true, 32, 6096, 0x0C},
        // Around the cluster-count limits.
        VolumeCase{"Fat16LastWithFourSectorClusters", 263379, 0x10, false, 4, 592, 0x0E},
        VolumeCase{"Fat16FirstWithEightSectorClusters", 263380, 0x10, false, 8, 720, 0x0E},
        VolumeCase{"SmallestVolume", 4853, 0x10, false, 1, 336, 0x0E, false},
        VolumeCase{"ThreeMegabytes", 6144, 0x10, false, 1, 336, 0x0E},
        VolumeCase{"SmallUnitLargeClusters", 40000, 0x17, false, 8, 3024, 0x0E},
        VolumeCase{"Fat32TooFewClustersForThe64SectorClusters", 1228832, 0x47, true, 16, 6104, 0x0C},
        // Clusters halved or doubled: the alignment stays the flags'.
        VolumeCase{"HalvedClustersKeepTheAlignment", 20480, 0xC0, false, 4, 1488, 0x0E},
        VolumeCase{"HalvedFat32ClustersKeepTheAlignment", 1228832, 0xC7, true, 16, 12248, 0x0C},
        VolumeCase{"WholeDriveOfTheDefaultPart", 15728640 - 2048, 0xA0, true, 8, 15836, 0x0C}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, UnitsTooSmallOrFlagsWithoutAPageSizeAreRefusedUnwritten) {
  makeUnits({removable(0, 8192)});
  CommandLog log;
  EXPECT_EQ(WriteFatBoot(device, 4852, 0, 0x10), ERR_UNIT_TOO_SMALL);  // one below the smallest volume
  EXPECT_EQ(WriteFatBoot(device, 2048, 0, 0x10), ERR_UNIT_TOO_SMALL);  // a unit of 1 MB
  EXPECT_EQ(WriteFatBoot(device, 8192, 0, 0x07), ERR_GEOMETRY_UNSUPPORTED);
  EXPECT_EQ(WriteMbr(device, 32, 0, 0x10), ERR_UNIT_TOO_SMALL);
  EXPECT_EQ(WriteMbr(device, 33, 0, 0x10), ERR_UNIT_TOO_SMALL);
  EXPECT_EQ(WriteMbr(device, 4340, 0, 0x10), ERR_UNIT_TOO_SMALL);
  EXPECT_EQ(WriteMbr(device, 8192, 0, 0x07), ERR_GEOMETRY_UNSUPPORTED);
  EXPECT_TRUE(log.matching({0x2A}).empty());
}

TEST_F(LayoutTest, FailedWritesFailTheWriter) {
  makeUnits({removable(0, 300000)});
  fault("fail@2A#3");  // the third WRITE(10) of the volume
  EXPECT_EQ(WriteFatBoot(device, 300000, 0, 0x10), ERR_UNIT_WRITE);
  fault("check=030C00@2A");
  EXPECT_EQ(WriteMbr(device, 300000, 0, 0x10), ERR_UNIT_WRITE);  // CHECK CONDITION fails it too
}

TEST(MasterBootRecord, EndCylinderKeepsTenBits) {
  struct Case {
    uint32_t sectors;
    uint8_t endSector, endCylinder;
  } cases[] = {
      {16064, 0xFF, 0xFF},           // no whole cylinder: -1 in 10 bits
      {16065, 0x3F, 0x00},           // one cylinder
      {1025 * 16065, 0x3F, 0x00},    // cylinder 1024 wraps to 0
      {300 * 16065 + 5, 0x7F, 0x2B}, // cylinder 299: bit 8 into bit 6
  };
  for (const Case& c : cases) {
    uint8_t s[512];
    BuildMasterBootRecord(c.sectors, s);
    EXPECT_EQ(s[451], 254) << c.sectors;
    EXPECT_EQ(s[452], c.endSector) << c.sectors;
    EXPECT_EQ(s[453], c.endCylinder) << c.sectors;
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
  }
}

TEST(FatArithmetic, FatSizesOfTheWorkedSizes) {
  struct Case {
    uint32_t sectors;
    uint8_t flags;
    bool fat32;
    uint32_t spc, alignment, fat;
  } cases[] = {
      {262144, 0x10, false, 4, 256, 592},   {983039, 0x10, false, 4, 256, 1104},  {983040, 0x10, false, 4, 256, 1104},
      {1000000, 0x90, false, 4, 512, 1232}, {1228831, 0x10, false, 4, 256, 1360}, {1228832, 0x10, true, 4, 256, 2654},
      {4000000, 0x50, true, 4, 256, 8030},  {7864320, 0xD7, true, 32, 4096, 6096},
  };
  for (const Case& c : cases) {
    uint32_t spc = SectorsPerClusterOfFlags(c.flags);
    EXPECT_EQ(spc, c.spc) << c.sectors;
    EXPECT_EQ(spc * AlignmentClustersOfFlags(c.flags), c.alignment) << c.sectors;
    EXPECT_EQ(FatSectorsFor(c.fat32, c.sectors - 32, spc, c.alignment), c.fat) << c.sectors;
  }
  EXPECT_EQ(SectorsPerClusterOfFlags(0x17), 32u);
  EXPECT_EQ(SectorsPerClusterOfFlags(0x20), 8u);
  EXPECT_EQ(SectorsPerClusterOfFlags(0x47), 64u);
  EXPECT_EQ(SectorsPerClusterOfFlags(0x87), 0u);
}

TEST(FatBootSector, JumpsLandOnTheBootCode) {
  for (uint32_t sectors : {262144u, 4000000u}) {
    FatLayout l;
    ASSERT_EQ(PlanFatVolume(sectors, 0x10, &l), 0);
    uint8_t s[512];
    BuildFatBootSector(l, s);
    ASSERT_EQ(s[0], 0xEB);
    size_t target = 2 + s[1];
    EXPECT_EQ(target, l.Fat32 ? 90u : 64u);
    EXPECT_EQ(s[target], 0x31) << "xor ax, ax opens the boot code";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s + 3), 8), ")o-H]IHC");
  }
}

// ---- The CD image ----

TEST_F(LayoutTest, ImageLandsOnTheFirstUnitAndComparesEqual) {
  // A parameter area of 1024 sectors ahead of the CD-ROM unit.
  makeUnits({sim::Unit{sim::UnitType::CdRom, 1024, 20000}, removable(21024, 40000)});
  std::string content = files.path() + "/content";
  std::filesystem::create_directories(content);
  std::ofstream(content + "/readme.txt") << "on the drive's own unit\n";
  std::string iso = files.path() + "/image.iso";
  int status = 0;
  std::string out = run("xorriso -as mkisofs -quiet -V LOCKWARDEN -o " + ShellQuote(iso) + " " + ShellQuote(content), &status);
  ASSERT_EQ(status, 0) << out;
  // An odd length, so that the last sector needs padding.
  std::ofstream(iso, std::ios::app | std::ios::binary) << "tail";
  uint64_t size = std::filesystem::file_size(iso);

  ASSERT_EQ(WriteImageFile(device, platform::WindowsPathOfHost(iso), 20000, 1024), 0);
  std::string unit = exportUnit('D');
  out = run("cmp -n " + std::to_string(size) + " " + ShellQuote(iso) + " " + ShellQuote(unit), &status);
  EXPECT_EQ(status, 0) << out;
  out = run("cmp -n 512 -i " + std::to_string(size) + ":0 " + ShellQuote(unit) + " /dev/zero", &status);
  EXPECT_EQ(status, 0) << "the last sector is zero-padded: " << out;
  out = run("isoinfo -d -i " + ShellQuote(unit), &status);
  EXPECT_NE(out.find("Volume id: LOCKWARDEN"), std::string::npos) << out;
}

struct ImageCase {
  const char* name;
  size_t bytes;
  std::vector<uint32_t> commandSectors;
};

class ImageChunks : public LayoutTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageChunks, GoOutInCommandsOf128Sectors) {
  makeUnits({sim::Unit{sim::UnitType::CdRom, 0, 4096}});
  std::string path = files.path() + "/image.bin";
  Bytes data(GetParam().bytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  CommandLog log;
  ASSERT_EQ(WriteImageFile(device, platform::WindowsPathOfHost(path), 4096, 0), 0);
  std::vector<uint32_t> sectors;
  for (auto& c : log.matching({0x2A})) sectors.push_back(c.length / 512);
  EXPECT_EQ(sectors, GetParam().commandSectors);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageChunks,
                         ::testing::Values(ImageCase{"Empty", 0, {}}, ImageCase{"ThousandBytes", 1000, {2}},
                                           ImageCase{"OneChunk", 65536, {128}},
                                           ImageCase{"ChunkAndASector", 65537, {128, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayoutTest, ImageThatDoesNotFitOrCannotBeReadIsRefused) {
  makeUnits({sim::Unit{sim::UnitType::CdRom, 0, 100}});
  std::string path = files.path() + "/image.bin";
  std::ofstream(path, std::ios::binary) << std::string(100 * 512 + 1, 'x');
  CommandLog log;
  EXPECT_EQ(WriteImageFile(device, platform::WindowsPathOfHost(path), 100, 0), ERR_IMAGE_TOO_BIG);
  EXPECT_EQ(WriteImageFile(device, platform::WindowsPathOfHost(files.path() + "/none.iso"), 100, 0),
            ERR_IMAGE_FILE_MISSING);
  EXPECT_TRUE(log.matching({0x2A}).empty());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(100 * 512, 'x');
  fault("fail@2A#1");
  EXPECT_EQ(WriteImageFile(device, platform::WindowsPathOfHost(path), 100, 0), ERR_UNIT_WRITE);
}

// ---- The CD image's check before a run: an ISO 9660 volume, whole ----

// A field of the primary volume descriptor as isoinfo reads it (its little-endian copy).
enum class IsoinfoField { None, VolumeSize, BlockSize };

struct CdImageCase {
  const char* name;
  std::function<void(std::string&)> edit;  // on the bytes of an image genisoimage or xorriso made
  int code;
  // The field that the edit patches, and whether isoinfo reads it changed: the edit hits the copy
  // isoinfo reads, or only the other one.
  IsoinfoField field = IsoinfoField::None;
  bool isoinfoSeesTheEdit = false;
};

// The decimal value isoinfo -d gives for the field, or -1.
long IsoinfoValue(const std::string& image, IsoinfoField field) {
  std::string out;
  RunCommand("isoinfo -d -i " + ShellQuote(image) + " 2>&1", &out);
  std::smatch m;
  const char* label = field == IsoinfoField::VolumeSize ? "Volume size is: ([0-9]+)" : "Logical block size is: ([0-9]+)";
  return std::regex_search(out, m, std::regex(label)) ? std::stol(m[1]) : -1;
}

class CdImageCheck : public testing::TestWithParam<CdImageCase> {};

TEST_P(CdImageCheck, TakesOnlyAWholeIsoVolume) {
  TempRig rig;  // the file calls need a machine
  TempFolder files;
  std::string tree = files.path() + "/tree", out;
  std::filesystem::create_directories(tree);
  std::ofstream(tree + "/setup.ini") << "[Setup]\r\n";
  const struct {
    const char* name;
    const char* command;  // makes the image named last
  } makers[] = {{"genisoimage", "genisoimage -quiet -J -o "}, {"xorriso", "xorriso -as mkisofs -quiet -J -o "}};
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.name);
    std::string image = files.path() + "/" + maker.name + ".iso";
    ASSERT_EQ(RunCommand(maker.command + ShellQuote(image) + " " + ShellQuote(tree) + " 2>&1", &out), 0) << out;
    // The volume's size as isoinfo reads it: the image is exactly that long.
    ASSERT_EQ(IsoinfoValue(image, IsoinfoField::BlockSize), 2048);
    ASSERT_EQ(std::filesystem::file_size(image), uint64_t(IsoinfoValue(image, IsoinfoField::VolumeSize)) * 2048);

    std::ifstream in(image, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    GetParam().edit(bytes);
    std::string checked = files.path() + "/checked.iso";
    std::ofstream(checked, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(CheckCdImage(platform::WindowsPathOfHost(checked)), GetParam().code);
    if (GetParam().field != IsoinfoField::None) {
      EXPECT_EQ(IsoinfoValue(checked, GetParam().field) != IsoinfoValue(image, GetParam().field),
                GetParam().isoinfoSeesTheEdit);
    }
  }
}

constexpr size_t Pvd = 16 * 2048;

// The byte at the offset, with its bits flipped.
std::function<void(std::string&)> Flip(size_t offset, uint8_t bits) {
  return [offset, bits](std::string& b) { b[Pvd + offset] = char(b[Pvd + offset] ^ bits); };
}

INSTANTIATE_TEST_SUITE_P(
    Images, CdImageCheck,
    testing::Values(
        CdImageCase{"AsMade", [](std::string&) {}, 0},
        CdImageCase{"WithMoreAfterTheVolume", [](std::string& b) { b += std::string(4096, '\0'); }, 0},
        CdImageCase{"OneByteShort", [](std::string& b) { b.pop_back(); }, ERR_IMAGE_SHORT},
        CdImageCase{"DescriptorsOnly", [](std::string& b) { b.resize(Pvd + 2 * 2048); }, ERR_IMAGE_SHORT},
        CdImageCase{"CutInsideTheDescriptor", [](std::string& b) { b.resize(Pvd + 100); }, ERR_IMAGE_NOT_ISO},
        CdImageCase{"Empty", [](std::string& b) { b.clear(); }, ERR_IMAGE_NOT_ISO},
        CdImageCase{"NoIdentifier", [](std::string& b) { b[Pvd + 5] = '2'; }, ERR_IMAGE_NOT_ISO},
        CdImageCase{"OtherVersion", [](std::string& b) { b[Pvd + 6] = 2; }, ERR_IMAGE_NOT_ISO},
        // The two copies of a both-endian field disagree: whichever copy is damaged, the image is
        // refused (the little-endian copy alone would pass, with 2048 -> 1024 a block size that the
        // check takes and a volume that the file holds).
        CdImageCase{"SizeCopiesDisagree", Flip(87, 1), ERR_IMAGE_NOT_ISO, IsoinfoField::VolumeSize, false},
        CdImageCase{"SizeCopiesDisagreeLittleEndian", Flip(80, 1), ERR_IMAGE_NOT_ISO, IsoinfoField::VolumeSize,
                    true},
        CdImageCase{"BlockSizeCopiesDisagree", Flip(130, 0x0C), ERR_IMAGE_NOT_ISO, IsoinfoField::BlockSize, false},
        CdImageCase{"BlockSizeCopiesDisagreeLittleEndian1024", Flip(129, 0x0C), ERR_IMAGE_NOT_ISO,
                    IsoinfoField::BlockSize, true},
        CdImageCase{"BlockSizeZero", [](std::string& b) { b[Pvd + 128] = b[Pvd + 129] = b[Pvd + 130] = b[Pvd + 131] = 0; },
                    ERR_IMAGE_NOT_ISO, IsoinfoField::BlockSize, true},
        CdImageCase{"BlockSizeBothCopies1024", [](std::string& b) { b[Pvd + 129] = b[Pvd + 130] = 0x04; }, 0,
                    IsoinfoField::BlockSize, true},
        CdImageCase{"VolumeSizeZero",
                    [](std::string& b) { std::fill(b.begin() + long(Pvd + 80), b.begin() + long(Pvd + 88), '\0'); },
                    ERR_IMAGE_NOT_ISO, IsoinfoField::VolumeSize, true},
        // A boot record before the primary descriptor is passed over; a terminator ends the search.
        CdImageCase{"BootRecordFirst",
                    [](std::string& b) {
                      std::string boot = std::string(1, '\0') + "CD001\x01" + std::string(2041, '\0');
                      b.insert(Pvd, boot);
                      b += std::string(2048, '\0');
                    },
                    0},
        CdImageCase{"TerminatorFirst",
                    [](std::string& b) { b.insert(Pvd, "\xFF" "CD001\x01" + std::string(2041, '\0')); },
                    ERR_IMAGE_NOT_ISO}),
    [](const testing::TestParamInfo<CdImageCase>& info) { return std::string(info.param.name); });

TEST(CdImageCheckFile, AMissingImageCannotBeRead) {
  TempRig rig;
  TempFolder files;
  EXPECT_EQ(CheckCdImage(platform::WindowsPathOfHost(files.path() + "/none.iso")), ERR_IMAGE_FILE_MISSING);
}

}  // namespace
