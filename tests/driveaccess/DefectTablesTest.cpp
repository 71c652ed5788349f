// The defect and pattern tables: PageIsBad at its edges, the block and page scans against the drive's
// true defect map, the table files and what reaches the controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Ucmdset.h"
#include "driveaccess/Vendor_cmd.h"
#include "sim/ControllerState.h"
#include "sim/Flash.h"
#include "tests/driveaccess/DriveFixture.h"

using namespace testing_support;

namespace {

using sim::DefectKind;

// ---- PageIsBad ----

struct BitErrors {
  size_t byte;
  // bits flips the lowest bits of the byte through the mask (1 << bits) - 1; for example, 2 gives
  // 0x03, which is two flipped bits.
  int bits;  // lowest bits of that byte flipped
};

struct PageCase {
  const char* name;
  // length is the number of bytes compared, limit the most flipped bits a chunk may have, and
  // chunk the chunk size.
  uint32_t length, limit, chunk;
  std::vector<BitErrors> errors;
  bool bad;
};

class PageRating : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageRating, CountsBitsPerChunkFromByte8) {
  const PageCase& c = GetParam();
  // Byte i is i * 29 + 3; the 512 bytes past length are in both buffers, where the cases can flip
  // them.
  Bytes expected(c.length + 512), read;  // bytes past the compared length are there, and differ
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 29 + 3);
  read = expected;
  for (auto e : c.errors) read[e.byte] ^= uint8_t((1u << e.bits) - 1);
  EXPECT_EQ(PageIsBad(expected.data(), read.data(), c.length, c.limit, c.chunk), c.bad);
  // The same errors on a blank record (the block scans' pattern).
  Bytes zeros(expected.size(), 0), blank(expected.size(), 0);
  // Bytes past the compared length are 0xA5 in the blank record but zero in the reference, and
  // still must not count.
  std::fill(blank.begin() + c.length, blank.end(), 0xA5);  // past the compared length: not looked at
  for (auto e : c.errors) blank[e.byte] ^= uint8_t((1u << e.bits) - 1);
  EXPECT_EQ(BlankPageIsBad(zeros.data(), blank.data(), c.length, c.limit, c.chunk), c.bad) << "blank record";
}

// A single flipped bit in bytes 3 or 7 makes the page bad even under limit 3. Chunks start at byte
// 8, so the first covers 8..519: three bits there equal the limit (good), four exceed it (bad),
// and 2 + 2 across 519 and 520 fall in two chunks (good). With length 4314 the last chunk is
// 4104..4313, 210 bytes. With 1024-byte chunks the first ends at 1031.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRating,
    ::testing::Values(PageCase{"Identical", 4314, 0, 512, {}, false},
                      PageCase{"OneBitInTheMarker", 4314, 3, 512, {{3, 1}}, true},
                      PageCase{"LastMarkerByte", 4314, 3, 512, {{7, 1}}, true},
                      PageCase{"AtTheLimit", 4314, 3, 512, {{8, 1}, {300, 1}, {519, 1}}, false},
                      PageCase{"OverTheLimit", 4314, 3, 512, {{8, 2}, {519, 2}}, true},
                      PageCase{"TwoAndTwoInNeighbouringChunks", 4314, 3, 512, {{519, 2}, {520, 2}}, false},
                      PageCase{"LimitZero", 4314, 0, 512, {{4000, 1}}, true},
                      PageCase{"ShortLastChunk", 4314, 3, 512, {{4104, 2}, {4313, 2}}, true},
                      PageCase{"LastComparedByte", 4314, 0, 512, {{4313, 1}}, true},
                      PageCase{"PastTheComparedLength", 4314, 0, 512, {{4314, 8}}, false},
                      PageCase{"ChunksOf1024", 8568, 3, 1024, {{8, 2}, {1031, 2}}, true},
                      PageCase{"ChunksOf1024Boundary", 8568, 3, 1024, {{1031, 2}, {1032, 2}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- RecordsMatchPattern: records a stride apart against one pattern ----

class RecordRun : public ::testing::TestWithParam<uint32_t> {};

// Every run length the page scan's groups of eight may leave, a difference in any record at the
// run's vector edges and in the part past the last whole 64 bytes, and differences just past the
// compared length, which do not count.
TEST_P(RecordRun, AnyDifferingByteInAnyRecordFailsTheRun) {
  // 17 records lie 4608 bytes apart, each a copy of the pattern, so every record starts out
  // matching.
  const uint32_t length = GetParam(), stride = 4608, most = 17;
  Bytes expected(stride), records(size_t(most) * stride);
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = uint8_t(i * 29 + 3);
  for (uint32_t r = 0; r < most; ++r) std::copy(expected.begin(), expected.end(), records.begin() + r * stride);
  // The bytes tried are the first, last and middle, plus the 64- and 512-byte edges that lie
  // inside length. For 4314, length / 64 * 64 is 4288, so 4287 and 4288 are tried; for 40 it is 0,
  // 0 - 1 wraps to the largest uint32_t, and b < length drops it along with 63, 64, 511 and 512.
  std::vector<uint32_t> bytes = {0, length - 1, length / 2};
  for (uint32_t b : {63u, 64u, 511u, 512u, length / 64 * 64 - 1, length / 64 * 64})
    if (b < length) bytes.push_back(b);
  for (uint32_t count = 1; count <= most; ++count) {
    ASSERT_TRUE(RecordsMatchPattern(expected.data(), records.data(), stride, count, length)) << count;
    for (uint32_t r = 0; r < count; ++r) {
      for (uint32_t b : bytes) {
        uint8_t& at = records[size_t(r) * stride + b];
        at ^= 0x10;
        EXPECT_FALSE(RecordsMatchPattern(expected.data(), records.data(), stride, count, length))
            << "count " << count << " record " << r << " byte " << b;
        at ^= 0x10;
      }
      // The byte at index length is the first one past the compared part; since stride exceeds
      // every length used, it is still inside the record.
      records[size_t(r) * stride + length] ^= 0xFF;
      EXPECT_TRUE(RecordsMatchPattern(expected.data(), records.data(), stride, count, length))
          << "count " << count << " record " << r << " past the length";
      records[size_t(r) * stride + length] ^= 0xFF;
    }
    // At count 17 no record follows the run; for shorter runs, a change in the next record must
    // not affect the result.
    if (count == most) continue;
    records[size_t(count) * stride] ^= 1;  // the record after the run
    EXPECT_TRUE(RecordsMatchPattern(expected.data(), records.data(), stride, count, length)) << count;
    records[size_t(count) * stride] ^= 1;
  }
}

// A 4096-byte page with a 218-byte spare (26 bytes past the last whole 64), one with a 128-byte
// spare (none), and a length shorter than one vector.
INSTANTIATE_TEST_SUITE_P(Lengths, RecordRun, ::testing::Values(4314u, 4224u, 40u));

// ---- Scans on a drive ----

constexpr const char* Letters = "D";

// A drive of a profile, flash initialised, with a seeded defect map plus the given defects, and a
// firmware folder with its DFT folder.
class TablesTest : public DriveTest {
 protected:
  // The fixed seed makes the seeded defect map the same on every run. The drive is saved before
  // the RAM code is loaded so the controller sees the defects. EccLimit is set after FlashInitial
  // so the test's value replaces whatever FlashInitial left in info. folder is the Windows path of
  // the files folder, which holds DFT.
  void Make(const char* profile, std::vector<sim::Defect> extra = {}, int eccLimit = 2) {
    Plug(profile);
    sim::Drive& d = Drive();
    geometry = *sim::flashGeometry(d);
    sim::seedDefects(d.flash, geometry, 1234, {40, 40, 120, 5});
    for (auto& e : extra) ASSERT_TRUE(sim::addDefect(d.flash, geometry, e));
    ASSERT_TRUE(rig.machine().saveDrive(d));
    ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
    ASSERT_TRUE(FlashInitial(device, info));
    info.EccLimit = eccLimit;
    std::filesystem::create_directories(files.path() + "/DFT");
    folder = platform::WindowsPathOfHost(files.path());
  }
  Bytes HostFile(const std::string& name) { return ReadHostFile(files.path() + "/DFT/" + name); }
  // This is the simulator's truth for a page, judged with the same EccLimit the scans are given.
  bool Bad(uint32_t channel, uint32_t ce, uint32_t block, uint32_t page) {
    return sim::pageReadsBad(Drive().flash, geometry, channel, ce, block, page, uint32_t(info.EccLimit));
  }
  // Bits are read from the high end of each byte, and a set bit means good; block 10 is byte 1,
  // mask 0x80 >> 2 = 0x20.
  static bool Good(const Bytes& bitmap, uint64_t n) { return bitmap[n / 8] & (0x80 >> (n % 8)); }

  sim::FlashGeometry geometry;
  std::string folder;
};

struct SingleCase {
  const char* name;
  int32_t blocks;
  size_t bytes;
};

class SingleDbt : public TablesTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleDbt, RatesPageZeroOfEveryBlockAsTheMapSays) {
  Make("KT2G", {{DefectKind::WeakPage, 0, 0, 10, 0, 0, 2},   // at the limit: good
                {DefectKind::WeakPage, 0, 0, 11, 0, 3, 3},   // over it: bad
                {DefectKind::BadPage, 0, 0, 12, 0},
                {DefectKind::BadPage, 0, 0, 13, 5}});        // page 0 is sound
  // 2048 blocks fill 256 bytes; 1001 blocks need 126 bytes (1001 / 8 rounded up), and the test
  // checks all 1008 bits, including blocks 1001..1007.
  info.Blocks = GetParam().blocks;
  ASSERT_EQ(BuildSingleDbt(device, Letters, folder, 0, info), 0);
  Bytes dbt = HostFile("DDBT0.bin");
  ASSERT_EQ(dbt.size(), GetParam().bytes);
  for (uint32_t b = 0; b < dbt.size() * 8; ++b) EXPECT_EQ(Good(dbt, b), !Bad(0, 0, b, 0)) << "block " << b;
  EXPECT_TRUE(Good(dbt, 10) && !Good(dbt, 11) && !Good(dbt, 12) && Good(dbt, 13));

  ASSERT_EQ(WriteDbtFile(device, Letters, folder, 0), 0);
  // The blob the simulator stores for CE 0 must equal the host file byte for byte.
  EXPECT_EQ(sim::readBlob(rig.machine().driveFolder(serial), sim::dbtBlob(0)), dbt);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SingleDbt,
                         ::testing::Values(SingleCase{"WholePart", 2048, 256},
                                           SingleCase{"NotAMultipleOf8ReadsOnToTheByteEnd", 1001, 126}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TablesTest, DualDbtSplitsTheInterleavedChannelsPerChipEnable) {
  Make("KT4GD", {{DefectKind::BadPage, 1, 1, 3, 0}, {DefectKind::WeakPage, 0, 0, 4, 0, 1, 4}});
  info.Blocks = 1001;  // rated: every block, 0..1000, of each channel
  for (int ce = 0; ce < 2; ++ce) ASSERT_EQ(BuildDualDbt(device, Letters, folder, ce, info), 0);
  for (uint32_t ce = 0; ce < 2; ++ce) {
    Bytes dbt = HostFile("DDBT" + std::to_string(ce) + ".bin");
    // Each file is two channel halves of 2048 bytes, that is 16384 bits each; block b of channel
    // ch is bit ch * 16384 + b, and bits from 1001 to 16383 stay 0.
    ASSERT_EQ(dbt.size(), 4096u);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      for (uint32_t b = 0; b < 1001; ++b)
        EXPECT_EQ(Good(dbt, ch * 2048 * 8 + b), !Bad(ch, ce, b, 0)) << "ce " << ce << " channel " << ch << " block " << b;
      for (uint32_t b = 1001; b < 2048 * 8; ++b) ASSERT_FALSE(Good(dbt, ch * 2048 * 8 + b)) << "past the part stays 0";
    }
  }
  Bytes ce1 = HostFile("DDBT1.bin");
  // The bad page at channel 1, CE 1, block 3 is bit 16384 + 3 of DDBT1.
  EXPECT_FALSE(Good(ce1, 2048 * 8 + 3));
  ASSERT_EQ(WriteDualDbtFile(device, Letters, folder, 1), 0);
  EXPECT_EQ(sim::readBlob(rig.machine().driveFolder(serial), sim::dbtBlob(1)), ce1);
}

TEST_F(TablesTest, PageScanMatchesTheTrueMapAndTheDerivedDbtFollowsIt) {
  Make("KT2G", {{DefectKind::WeakPage, 0, 0, 20, 7, 2, 3}, {DefectKind::WeakPage, 0, 0, 21, 63, 4, 4},
                {DefectKind::BadPage, 0, 0, 128, 63}},  // the last page of the last, half group
       3);
  info.Blocks = 129;  // 8256 pages: 64 groups of 128 and one of 64
  ASSERT_EQ(WritePattern(device, Letters, folder, info), 0);
  ASSERT_EQ(BuildDpt(device, Letters, folder, 0, info), 0);
  Bytes dpt = HostFile("DDPT0.bin");
  // There is one bit per page: 129 blocks of 64 pages make 8256 bits, or 1032 bytes.
  ASSERT_EQ(dpt.size(), 8256u / 8);
  int bad = 0;
  for (uint32_t b = 0; b < 129; ++b)
    for (uint32_t p = 0; p < 64; ++p) {
      EXPECT_EQ(Good(dpt, b * 64 + p), !Bad(0, 0, b, p)) << "block " << b << " page " << p;
      bad += Bad(0, 0, b, p);
    }
  // More than 64 bad pages shows that the seeded map makes the comparison meaningful.
  EXPECT_GT(bad, 64);
  EXPECT_TRUE(Good(dpt, 20 * 64 + 7));
  EXPECT_FALSE(Good(dpt, 21 * 64 + 63));
  EXPECT_FALSE(Good(dpt, 128 * 64 + 63));

  // BuildDbtFromDpt takes no device. A block is good only when all 64 of its pages are; 129 blocks
  // give 16 whole bytes, 128 blocks, so block 128 is left out and the loop stops before it.
  ASSERT_EQ(BuildDbtFromDpt(Letters, folder, 0, info), 0);
  Bytes dbt = HostFile("DDBT0.bin");
  ASSERT_EQ(dbt.size(), 16u);  // whole bytes of blocks only
  for (uint32_t b = 0; b < 128; ++b) {
    bool allGood = true;
    for (uint32_t p = 0; p < 64; ++p) allGood = allGood && !Bad(0, 0, b, p);
    EXPECT_EQ(Good(dbt, b), allGood) << "block " << b;
  }
}

TEST_F(TablesTest, PatternGoesToEveryPageSpareFirstAndFailuresDoNotStopIt) {
  Make("KT2G");
  Fault("status=0x37@DD0201#4");
  CommandLog log;
  // Despite the injected fault, the call returns 0x37 and the log still shows all 64 page writes.
  EXPECT_EQ(WritePattern(device, Letters, folder, info), 0x37);
  Bytes pattern = HostFile("DPatton.bin");
  ASSERT_EQ(pattern.size(), 2048u + 512);
  // The expected payload is the pattern file with its last 512 bytes moved to the front.
  Bytes sent(pattern.end() - 512, pattern.end());
  sent.insert(sent.end(), pattern.begin(), pattern.end() - 512);
  auto pages = log.matching({0xDD, 0x02, 0x01});
  ASSERT_EQ(pages.size(), 64u);
  for (uint32_t p = 0; p < 64; ++p) {
    EXPECT_EQ(pages[p].cdb[5], 3);
    EXPECT_EQ(pages[p].cdb[7], p);
    EXPECT_EQ(pages[p].data, sent) << "page " << p;
  }
}

struct DptChunkCase {
  const char* name;
  int32_t blocks, pagesPerBlock, pageSize;
  // Each pair is a command's data length and its cdb[4] byte.
  std::vector<std::pair<uint32_t, uint8_t>> chunks;  // length, k
};

class DptChunks : public TablesTest, public ::testing::WithParamInterface<DptChunkCase> {};

TEST_P(DptChunks, GoOutAtTablePageOffsets) {
  Make("KT2G");
  const DptChunkCase& c = GetParam();
  info.Blocks = c.blocks;
  info.PagesPerBlock = c.pagesPerBlock;
  info.PageSize = c.pageSize;
  Bytes dpt(size_t(c.blocks) * c.pagesPerBlock / 8);
  for (size_t i = 0; i < dpt.size(); ++i) dpt[i] = uint8_t(i * 11);
  WriteHostFile(files.path() + "/DFT/DDPT0.bin", dpt);
  CommandLog log;
  ASSERT_EQ(WriteDptFile(device, Letters, folder, 0, info), 0);
  std::vector<std::pair<uint32_t, uint8_t>> sent;
  Bytes joined;
  for (auto& cmd : log.matching({0xDD, 0x02, 0x05})) {
    sent.emplace_back(cmd.length, cmd.cdb[4]);
    joined.insert(joined.end(), cmd.data.begin(), cmd.data.end());
  }
  EXPECT_EQ(sent, c.chunks);
  // The joined data is cut to the file size because the last command may carry more bytes than the
  // file has left.
  joined.resize(dpt.size());
  EXPECT_EQ(joined, dpt);
}

// A table has blocks * pages / 8 bytes, sent in pieces of at most 65536, and k is the piece's
// offset in pages of PageSize. For example, 4096 * 256 / 8 = 131072 bytes is two pieces, with k =
// 65536 / 4096 = 16 for the second; 129 * 64 / 8 = 1032 bytes goes out as 1536, three 512-byte
// sectors. With 8192-byte pages, 160000 bytes leaves 28928 after two pieces, sent as 29184 (57
// sectors).
INSTANTIATE_TEST_SUITE_P(
    Geometries, DptChunks,
    ::testing::Values(DptChunkCase{"HalfAChunk", 4096, 64, 2048, {{32768, 0}}},
                      DptChunkCase{"OneWholeChunk", 8192, 64, 2048, {{65536, 0}}},
                      DptChunkCase{"TwoChunks", 4096, 256, 4096, {{65536, 0}, {65536, 16}}},
                      DptChunkCase{"ShortLastChunkInSectors", 129, 64, 2048, {{1536, 0}}},
                      DptChunkCase{"ThreeChunksOf8192BytePages", 5000, 256, 8192, {{65536, 0}, {65536, 8}, {29184, 16}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TablesTest, EveryDptChunkIsSentAndTheFirstFailureReturned) {
  Make("KT2G");
  info.Blocks = 4096;
  info.PagesPerBlock = 256;
  info.PageSize = 4096;
  WriteHostFile(files.path() + "/DFT/DDPT0.bin", Bytes(131072, 0xFF));
  // 131072 bytes make two pieces; with the fault both are still sent and 0x37 is returned.
  Fault("status=0x37@DD0205#1");
  CommandLog log;
  EXPECT_EQ(WriteDptFile(device, Letters, folder, 0, info), 0x37);
  EXPECT_EQ(log.matching({0xDD, 0x02, 0x05}).size(), 2u);
}

TEST_F(TablesTest, ScanFailureReturnsTheConventionsValueAndKeepsTheOldFile) {
  Make("KT2G");
  Bytes old(256, 0x5A);
  WriteHostFile(files.path() + "/DFT/DDBT0.bin", old);
  Fault("fail@DD0202#5");
  // A failed scan returns ERR_BUILD_DBT and leaves the existing DDBT0.bin as it was; a status
  // fault in the dual scan returns that status itself.
  EXPECT_EQ(BuildSingleDbt(device, Letters, folder, 0, info), ERR_BUILD_DBT);
  EXPECT_EQ(HostFile("DDBT0.bin"), old);
  Fault("status=0x44@DD0202#1");
  EXPECT_EQ(BuildDualDbt(device, Letters, folder, 0, info), 0x44);
}

struct RefusalCase {
  const char* name;
  std::function<void(FlashInfo&)> change;
  std::function<int(HANDLE, const std::string&, const FlashInfo&)> call;
  int expected;
};

class TableRefusal : public TablesTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case changes info, then expects its code and not a single command starting 0xDD 0x02.
TEST_P(TableRefusal, SendsNothing) {
  Make("KT2G");
  GetParam().change(info);
  CommandLog log;
  EXPECT_EQ(GetParam().call(device, folder, info), GetParam().expected);
  EXPECT_TRUE(log.matching({0xDD, 0x02}).empty());
}

auto single = [](HANDLE h, const std::string& f, const FlashInfo& i) { return BuildSingleDbt(h, Letters, f, 0, i); };
auto dual = [](HANDLE h, const std::string& f, const FlashInfo& i) { return BuildDualDbt(h, Letters, f, 0, i); };
auto pageScan = [](HANDLE h, const std::string& f, const FlashInfo& i) { return BuildDpt(h, Letters, f, 0, i); };
auto noChange = [](FlashInfo&) {};

// A dual table holds 2048 * 8 = 16384 blocks per channel, so 16392 is refused. 65536 * 256 / 8 =
// 2097152 bytes is 32 pieces, whose page offsets step by 65536 / 2048 = 32 up to 992, which does
// not fit one byte. Make creates DFT but no pattern file.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableRefusal,
    ::testing::Values(
        RefusalCase{"NoBitErrorLimitSelected", [](FlashInfo& i) { i.EccLimit = -1; }, single, ERR_ECC_LIMIT_UNSET},
        RefusalCase{"NoLimitForThePageScanEither", [](FlashInfo& i) { i.EccLimit = -1; }, pageScan, ERR_ECC_LIMIT_UNSET},
        RefusalCase{"PageSizeWithoutAReadLength", [](FlashInfo& i) { i.PageSize = 1024; }, single, ERR_GEOMETRY_UNSUPPORTED},
        RefusalCase{"MoreBlocksThanADualTableHolds", [](FlashInfo& i) { i.Blocks = 16392; }, dual, ERR_GEOMETRY_UNSUPPORTED},
        RefusalCase{"PageOffsetPastTheCommandsByte",
                    [](FlashInfo& i) { i.Blocks = 65536; i.PagesPerBlock = 256; i.PageSize = 2048; },
                    [](HANDLE h, const std::string& f, const FlashInfo& i) { return WriteDptFile(h, Letters, f, 0, i); },
                    ERR_GEOMETRY_UNSUPPORTED},
        RefusalCase{"PageScanWithoutAPatternFile", noChange, pageScan, ERR_PATTERN_FILE_MISSING},
        RefusalCase{"LettersThatAreNoDriveLetters", noChange,
                    [](HANDLE h, const std::string& f, const FlashInfo&) { return WriteDbtFile(h, "..\\D", f, 0); },
                    ERR_DBT_FILE_MISSING}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TablesTest, MissingDftFolderGivesTheMissingFileCodes) {
  Make("KT2G");
  // With the DFT folder removed, each call returns the missing-file code shown for it.
  std::filesystem::remove_all(files.path() + "/DFT");
  EXPECT_EQ(WritePattern(device, Letters, folder, info), ERR_PATTERN_FILE_MISSING);
  EXPECT_EQ(BuildSingleDbt(device, Letters, folder, 0, info), ERR_DBT_FILE_MISSING);
  EXPECT_EQ(BuildDpt(device, Letters, folder, 0, info), ERR_PATTERN_FILE_MISSING);
  EXPECT_EQ(BuildDbtFromDpt(Letters, folder, 0, info), ERR_DPT_FILE_MISSING);
  EXPECT_EQ(WriteDbtFile(device, Letters, folder, 0), ERR_DBT_FILE_MISSING);
  EXPECT_EQ(WriteDualDbtFile(device, Letters, folder, 0), ERR_DBT_FILE_MISSING);
  EXPECT_EQ(WriteDptFile(device, Letters, folder, 0, info), ERR_DPT_FILE_MISSING);
}

TEST(TableFiles, AreNamedPerDriveAndChipEnableInTheDftFolder) {
  // The table path is the folder, with or without a trailing backslash, plus "DFT\\", the letters,
  // the table kind, the CE number and ".bin"; letters containing ':' or left empty give "".
  EXPECT_EQ(DbtFilePath("Z:\\p\\Rams\\PART\\", "EF", 1), "Z:\\p\\Rams\\PART\\DFT\\EFDBT1.bin");
  EXPECT_EQ(DptFilePath("Z:\\p\\Rams\\PART", "EF", 0), "Z:\\p\\Rams\\PART\\DFT\\EFDPT0.bin");
  EXPECT_EQ(PatternFilePath("Z:\\p\\Rams\\PART", "G"), "Z:\\p\\Rams\\PART\\DFT\\GPatton.bin");
  EXPECT_EQ(DbtFilePath("Z:\\p", "E:", 0), "");
  EXPECT_EQ(DbtFilePath("Z:\\p", "", 0), "");
}

}  // namespace
