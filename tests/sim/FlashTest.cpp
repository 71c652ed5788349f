// The simulated NAND behind the controller: page records, defects, pattern pages, interleave and kept tables.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "sim/Flash.h"
#include "sim/Machine.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// A drive with a flash of its own geometry and an explicit defect map, its first unit opened.
class FlashDrive : public ::testing::Test {
 protected:
  void make(const sim::FlashGeometry& g, const std::vector<sim::Defect>& defects, uint64_t seed = 7) {
    geometry = g;
    serial = rig.plug();
    sim::Drive* d = rig.machine().drive(serial);
    d->flash = sim::FlashState{};
    d->flash.seed = seed;
    d->flash.geometry = g;
    for (auto& defect : defects) ASSERT_TRUE(sim::addDefect(d->flash, g, defect));
    ASSERT_TRUE(rig.machine().saveDrive(*d));
    h = OpenVolume('D');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }

  Bytes read(uint32_t ce, uint32_t block, uint32_t page, uint32_t sector, uint32_t length, bool* ok = nullptr) {
    Bytes out(length, 0xEE);
    auto r = SendCdb(h, {0xDD, 0x02, 0x02, uint8_t(ce), 0, 0, uint8_t(sector), uint8_t(page), uint8_t(block >> 8), uint8_t(block)},
                     true, out.data(), length);
    if (ok) *ok = r.ok && r.scsiStatus == SCSISTAT_GOOD;
    else EXPECT_TRUE(r.ok && r.scsiStatus == SCSISTAT_GOOD);
    return out;
  }
  uint8_t status() {
    uint8_t answer[512] = {};
    EXPECT_TRUE(SendCdb(h, {0xDD, 0x04}, true, answer, 512).ok);
    return answer[0];
  }
  bool send(std::vector<uint8_t> cdb, Bytes data) {
    auto r = SendCdb(h, cdb, false, data.data(), DWORD(data.size()));
    return r.ok && r.scsiStatus == SCSISTAT_GOOD;
  }
  sim::Drive& drive() { return *rig.machine().drive(serial); }

  TempRig rig;
  std::string serial;
  sim::FlashGeometry geometry;
  HANDLE h = INVALID_HANDLE_VALUE;
};

sim::FlashGeometry small(uint32_t channels = 1, uint32_t ces = 1, uint32_t pageSize = 2048) {
  sim::FlashGeometry g;
  g.channels = channels;
  g.chipEnables = ces;
  g.blocks = 64;
  g.pagesPerBlock = 16;
  g.pageSize = pageSize;
  g.spareSize = 64;
  return g;
}

int bitsDiffering(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from; i < to; ++i) n += std::popcount(unsigned(a[i] ^ b[i]));
  return n;
}

Bytes pseudoRandom(size_t n, uint32_t seed) {
  Bytes v(n);
  for (auto& b : v) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
  return v;
}

TEST_F(FlashDrive, DefectsShowInTheRecordsWhereTheMapPutsThem) {
  const uint32_t R = 2048 + 512;
  make(small(), {{sim::DefectKind::BadBlock, 0, 0, 5},
                 {sim::DefectKind::BadPage, 0, 0, 6, 3},
                 {sim::DefectKind::WeakPage, 0, 0, 7, 2, 1, 3},
                 {sim::DefectKind::WeakPage, 0, 0, 7, 2, 4, 2}});
  Bytes zeros(R, 0);
  EXPECT_EQ(read(0, 4, 0, 0, R), zeros);  // an erased good page
  for (uint32_t page : {0u, 15u}) {
    Bytes bad = read(0, 5, page, 0, R);
    EXPECT_NE(bitsDiffering(bad, zeros, 0, 8), 0) << "page " << page;
    EXPECT_EQ(bitsDiffering(bad, zeros, 8, R), 0);
  }
  EXPECT_NE(read(0, 6, 3, 0, R), zeros);
  EXPECT_EQ(read(0, 6, 4, 0, R), zeros);
  // Weak: exactly the given bits, each inside its chunk (chunks of 512 bytes from byte 8).
  Bytes weak = read(0, 7, 2, 0, R);
  EXPECT_EQ(bitsDiffering(weak, zeros, 0, 520), 0);
  EXPECT_EQ(bitsDiffering(weak, zeros, 520, 1032), 3);
  EXPECT_EQ(bitsDiffering(weak, zeros, 1032, 2056), 0);
  EXPECT_EQ(bitsDiffering(weak, zeros, 2056, 2048 + 64), 2);  // the last, short chunk
  EXPECT_EQ(read(0, 7, 2, 0, R), weak);  // the same errors on every read
  // A block past the part reads high, so it rates bad.
  EXPECT_EQ(read(0, 64, 0, 0, R), Bytes(R, 0xFF));
  EXPECT_TRUE(sim::pageReadsBad(drive().flash, geometry, 0, 0, 7, 2, 2));
  EXPECT_FALSE(sim::pageReadsBad(drive().flash, geometry, 0, 0, 7, 2, 3));
  EXPECT_TRUE(sim::pageReadsBad(drive().flash, geometry, 0, 0, 64, 0, 3));
}

TEST_F(FlashDrive, StreamRunsOnAcrossSectorsPagesAndBlocks) {
  sim::FlashGeometry g = small();
  make(g, {{sim::DefectKind::BadPage, 0, 0, 1, 0}, {sim::DefectKind::WeakPage, 0, 0, 0, 15, 0, 5}});
  const uint32_t R = g.recordSize();
  Bytes pattern = pseudoRandom(R, 3);
  for (uint32_t p = 0; p < g.pagesPerBlock; ++p) ASSERT_TRUE(send({0xDD, 0x02, 0x01, 0, 0, 3, 0, uint8_t(p)}, pattern));
  // Two records starting at sector 2 of block 0, page 14: the end of 14, all of 15, block 1's page 0, ...
  Bytes stream = read(0, 0, 14, 2, 2 * R);
  Bytes expected;
  for (auto [b, p] : {std::pair{0u, 14u}, {0u, 15u}, {1u, 0u}}) {
    Bytes rec = read(0, b, p, 0, R);
    expected.insert(expected.end(), rec.begin(), rec.end());
  }
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin() + 2 * 512));
}

TEST_F(FlashDrive, PatternPageIsProgrammedIntoEveryGoodBlockOfEveryChipEnable) {
  sim::FlashGeometry g = small(1, 2);
  make(g, {{sim::DefectKind::BadBlock, 0, 1, 9}});
  const uint32_t R = g.recordSize();
  Bytes page = pseudoRandom(g.pageSize, 11), spare = pseudoRandom(512, 12);
  Bytes data = spare;  // the command carries the spare image first
  data.insert(data.end(), page.begin(), page.end());
  ASSERT_TRUE(send({0xDD, 0x02, 0x01, 0, 0, 3, 0, 5}, data));
  Bytes record = page;  // a record reads the page data first
  record.insert(record.end(), spare.begin(), spare.end());
  for (uint32_t ce : {0u, 1u})
    for (uint32_t block : {0u, 9u, 63u}) {
      Bytes got = read(ce, block, 5, 0, R);
      if (ce == 1 && block == 9) EXPECT_EQ(bitsDiffering(got, record, 8, R), 0);
      else EXPECT_EQ(got, record) << "ce " << ce << " block " << block;
    }
  EXPECT_EQ(read(0, 0, 4, 0, R), Bytes(R, 0));
  // Another process sees the same flash; erase all clears it.
  std::string error;
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_TRUE(other) << error;
  sim::Drive* seen = other->drive(serial);
  Bytes again(R);
  sim::readRecords(seen->flash, g, 0, 3, 5, 0, again.data(), R);
  EXPECT_EQ(again, record);
  ASSERT_TRUE(send({0xDD, 0x02}, {}));
  EXPECT_EQ(read(0, 3, 5, 0, R), Bytes(R, 0));
}

TEST_F(FlashDrive, TwoChannelsInterleaveTheirSectors) {
  sim::FlashGeometry g = small(2, 1);
  make(g, {{sim::DefectKind::BadPage, 1, 0, 2, 0}});
  const uint32_t R = g.recordSize(), S = g.sectorsPerRecord();
  Bytes both = read(0, 2, 0, 0, 2 * R);
  for (uint32_t k = 0; k < S; ++k) {
    Bytes ch0(both.begin() + 2 * k * 512, both.begin() + (2 * k + 1) * 512);
    Bytes ch1(both.begin() + (2 * k + 1) * 512, both.begin() + (2 * k + 2) * 512);
    EXPECT_EQ(ch0, Bytes(512, 0)) << "sector " << k;
    // Only channel 1's first sector holds the damaged marker bytes.
    EXPECT_EQ(ch1 != Bytes(512, 0), k == 0) << "sector " << k;
  }
  bool ok = true;
  read(0, 2, 0, 0, 512, &ok);  // half a pair
  EXPECT_FALSE(ok);
  EXPECT_EQ(status(), sim::StatusFlashBadLength);
}

TEST_F(FlashDrive, TablesAreKeptAsSentAndSurviveTheStateFile) {
  sim::FlashGeometry g = small(1, 2, 2048);
  g.blocks = 4096;
  g.pagesPerBlock = 64;  // a page table of 32768 bytes: 16 pages of table storage per 32 KiB
  make(g, {});
  Bytes dbt = pseudoRandom(512, 5);
  ASSERT_TRUE(send({0xDD, 0x02, 0x04, 1}, dbt));
  Bytes first = pseudoRandom(16384, 6), second = pseudoRandom(16384, 7);
  ASSERT_TRUE(send({0xDD, 0x02, 0x05, 0, 0}, first));
  ASSERT_TRUE(send({0xDD, 0x02, 0x05, 0, 8}, second));  // 8 pages of 2048 bytes further
  std::string error;
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_TRUE(other) << error;
  sim::Drive* seen = other->drive(serial);
  EXPECT_EQ(seen->flash.dbt[1], dbt);
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(seen->flash.dpt[0], whole);
  // A chunk past the table, or a chip enable the part lacks, is refused with a status.
  EXPECT_FALSE(send({0xDD, 0x02, 0x05, 0, 9}, first));
  EXPECT_EQ(status(), sim::StatusFlashBadAddress);
  EXPECT_FALSE(send({0xDD, 0x02, 0x04, 2}, dbt));
  EXPECT_EQ(status(), sim::StatusFlashBadAddress);
}

struct RefusedCase {
  const char* name;
  std::vector<uint8_t> cdb;
  bool in;
  uint32_t length;
  uint8_t status;
};

class FlashRefusal : public FlashDrive, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FlashRefusal, AnswersItsStatus) {
  make(small(), {});
  const RefusedCase& c = GetParam();
  Bytes buf(c.length + 1);
  auto r = SendCdb(h, c.cdb, c.in, buf.data(), c.length);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashRefusal,
    ::testing::Values(RefusedCase{"PatternOfWrongPageSize", {0xDD, 2, 1, 0, 0, 7, 0, 0}, false, 2560, sim::StatusFlashBadAddress},
                      RefusedCase{"PatternPagePastTheBlock", {0xDD, 2, 1, 0, 0, 3, 0, 16}, false, 2560, sim::StatusFlashBadAddress},
                      RefusedCase{"PatternShort", {0xDD, 2, 1, 0, 0, 3, 0, 0}, false, 2048, sim::StatusFlashBadLength},
                      RefusedCase{"ReadOfMissingChipEnable", {0xDD, 2, 2, 1}, true, 2560, sim::StatusFlashBadAddress},
                      RefusedCase{"ReadFromSectorPastTheRecord", {0xDD, 2, 2, 0, 0, 0, 5}, true, 512, sim::StatusFlashBadAddress},
                      RefusedCase{"ReadOfPartSector", {0xDD, 2, 2, 0}, true, 100, sim::StatusFlashBadLength},
                      RefusedCase{"DptChunkNotInSectors", {0xDD, 2, 5, 0, 0}, false, 100, sim::StatusFlashBadLength}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashMap, FactoryDriveListsASeededMapThatTheTruthFollows) {
  TempRig rig;
  std::string serial = rig.plug("KT8G");
  sim::Drive* d = rig.machine().drive(serial);
  auto g = sim::flashGeometry(*d);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->blocks, 4096u);
  EXPECT_GE(d->flash.defects.size(), 8u);
  std::string state = sim::driveStateText(*d);
  EXPECT_NE(state.find("defect0=bad-block 0 0 "), std::string::npos) << state;
  // The same seed gives the same map; another seed another.
  sim::FlashState a, b, c;
  sim::DefectCounts counts{10, 5, 20, 6};
  sim::seedDefects(a, *g, 42, counts);
  sim::seedDefects(b, *g, 42, counts);
  sim::seedDefects(c, *g, 43, counts);
  EXPECT_EQ(a.defects.size(), 35u);
  auto text = [](const sim::FlashState& s) {
    sim::Drive d;
    d.flash = s;
    return sim::driveStateText(d);
  };
  EXPECT_EQ(text(a), text(b));
  EXPECT_NE(text(a), text(c));
}

}  // namespace
