// The simulated NAND's defect map: where its damage shows in the page records, per channel, over the
// pattern, and how it is seeded and kept with the drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "sim/Flash.h"
#include "sim/Machine.h"
#include "sim/Profiles.h"
#include "sim/Scsi.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;
using sim::DefectKind;

// A drive of a profile whose flash is initialised and carries the given defect map, its first unit open.
class FlashDrive : public ::testing::Test {
 protected:
  // Plugs the profile, then resets the drive's flash state so only the given map and seed apply.
  // It sets the controller as if MP code were loaded and the flash initialised, so DD 02 reads are
  // accepted without the command sequence. It saves the drive before opening unit D, so the
  // volume's reads see this map.
  void make(const char* profile, const std::vector<sim::Defect>& defects, uint64_t seed = 7) {
    serial = rig.plug(profile);
    sim::Drive* d = rig.machine().drive(serial);
    geometry = *sim::flashGeometry(*d);
    // A freshly plugged drive already carries a seeded factory map (at least eight defects, see
    // the FlashMap test), so the state is emptied first or those defects would mix with the given
    // ones.
    d->flash = sim::FlashState{};
    d->flash.seed = seed;
    // Every defect must pass addDefect's range and duplicate checks against the part's geometry.
    for (auto& defect : defects) ASSERT_TRUE(sim::addDefect(d->flash, geometry, defect));
    d->controller.code = sim::LoadedCode::Mp;
    d->controller.flashInitialised = true;
    ASSERT_TRUE(rig.machine().saveDrive(*d));
    h = OpenVolume('D');
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // DD 02 02 takes the chip enable in byte 3, the start sector within the record in byte 6, the
  // page in byte 7 and the block big-endian in bytes 8–9. For example, block 300 is sent as 0x01,
  // 0x2C. The 0xEE fill makes any byte the drive leaves unwritten show as a difference.
  Bytes read(uint32_t ce, uint32_t block, uint32_t page, uint32_t sector, uint32_t length) {
    Bytes out(length, 0xEE);
    auto r = SendCdb(h, {0xDD, 0x02, 0x02, uint8_t(ce), 0, 0, uint8_t(sector), uint8_t(page), uint8_t(block >> 8), uint8_t(block)},
                     true, out.data(), length);
    EXPECT_TRUE(r.ok && r.scsiStatus == sim::StatusGood);
    return out;
  }
  const sim::FlashState& flash() { return rig.machine().drive(serial)->flash; }

  TempRig rig;
  std::string serial;
  sim::FlashGeometry geometry;
  HANDLE h = INVALID_HANDLE_VALUE;
};

// Counts the set bits of a[i] ^ b[i] over the half-open range [from, to). Both vectors must hold
// at least `to` bytes.
int bitsDiffering(const Bytes& a, const Bytes& b, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from; i < to; ++i) n += std::popcount(unsigned(a[i] ^ b[i]));
  return n;
}

TEST_F(FlashDrive, DefectsShowInTheRecordsWhereTheMapPutsThem) {
  make("KT2G", {{DefectKind::BadBlock, 0, 0, 5},
                {DefectKind::BadPage, 0, 0, 6, 3},
                {DefectKind::WeakPage, 0, 0, 7, 2, 1, 3},
                {DefectKind::WeakPage, 0, 0, 7, 2, 4, 2}});
  const uint32_t R = geometry.recordSize();  // 2048 + 512; 2048 + 64 bytes compared
  Bytes zeros(R, 0);
  // Block 4 has no defect, so its erased record reads all zeros.
  EXPECT_EQ(read(0, 4, 0, 0, R), zeros);
  // A bad block shows on its first and last page (KT2G has 64 pages), and only in the record's
  // first 8 bytes.
  for (uint32_t page : {0u, 63u}) {
    Bytes bad = read(0, 5, page, 0, R);
    EXPECT_NE(bitsDiffering(bad, zeros, 0, 8), 0) << "page " << page;
    EXPECT_EQ(bitsDiffering(bad, zeros, 8, R), 0);
  }
  // The bad page damages page 3 of block 6, while its neighbour, page 4, reads clean.
  EXPECT_NE(read(0, 6, 3, 0, R), zeros);
  EXPECT_EQ(read(0, 6, 4, 0, R), zeros);
  // Exactly the given bits, each inside its chunk (512 bytes from byte 8; the last one short).
  Bytes weak = read(0, 7, 2, 0, R);
  // Chunk k covers bytes 8 + 512k up to 8 + 512(k + 1). Chunk 1 is therefore 520..1032, and chunk
  // 4 is 2056..2112, cut short at 2048 + 64.
  EXPECT_EQ(bitsDiffering(weak, zeros, 0, 520), 0);
  EXPECT_EQ(bitsDiffering(weak, zeros, 520, 1032), 3);
  EXPECT_EQ(bitsDiffering(weak, zeros, 1032, 2056), 0);
  EXPECT_EQ(bitsDiffering(weak, zeros, 2056, 2048 + 64), 2);
  EXPECT_EQ(bitsDiffering(weak, zeros, 2048 + 64, R), 0);
  // The same errors on every read, also when the read starts inside the record.
  Bytes tail = read(0, 7, 2, 2, R - 1024);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), weak.begin() + 1024));
  // The last argument acts per chunk. Chunk 1 holds 3 weak bits, so a limit of 2 makes page 2 read
  // bad, while a limit of 3 passes even though the page has 5 weak bits in all.
  EXPECT_TRUE(sim::pageReadsBad(flash(), geometry, 0, 0, 7, 2, 2));
  EXPECT_FALSE(sim::pageReadsBad(flash(), geometry, 0, 0, 7, 2, 3));
  // Any page of a bad block reads bad, whatever the limit.
  EXPECT_TRUE(sim::pageReadsBad(flash(), geometry, 0, 0, 5, 9, 3));
  EXPECT_TRUE(sim::pageReadsBad(flash(), geometry, 0, 0, geometry.blocks, 0, 3));  // past the part
}

TEST_F(FlashDrive, WeakBitsSitOverTheProgrammedPattern) {
  // The fields are: kind, channel, chip enable, block, page, and then, for weak pages, the chunk
  // and its bit count. Here it is chip enable 1, block 3, page 9, chunk 8, 4 bits.
  make("OV8G2", {{DefectKind::WeakPage, 0, 1, 3, 9, 8, 4}});  // 8192-byte pages: chunks of 1024 bytes
  const uint32_t R = geometry.recordSize();
  Bytes sent(R);
  // A nonzero pattern, so that weak bits are seen flipping programmed data rather than zeros.
  for (size_t i = 0; i < R; ++i) sent[i] = uint8_t(i * 13 + 5);
  // Byte 5 is the page-size code the controller checks against the part: 3 is refused on KT8G and
  // accepted on KT2G. Byte 7 selects page 9.
  auto w = SendCdb(h, {0xDD, 0x02, 0x01, 0, 0, 15, 0, 9}, false, sent.data(), R);
  ASSERT_TRUE(w.ok && w.scsiStatus == sim::StatusGood);
  // The same pattern is read from chip enable 0, which has no defect, and from chip enable 1,
  // which does. Their differences are exactly the weak bits.
  Bytes clean = read(0, 3, 9, 0, R), weak = read(1, 3, 9, 0, R);
  EXPECT_EQ(bitsDiffering(clean, weak, 0, R), 4);
  // Chunk 8 starts at 8 + 8 × 1024 = 8200 and ends at 8192 + 376 = 8568, 368 bytes instead of
  // 1024.
  EXPECT_EQ(bitsDiffering(clean, weak, 8 + 8 * 1024, 8192 + 376), 4);  // the last, short chunk
}

TEST_F(FlashDrive, EachChannelShowsOnlyItsOwnDefects) {
  make("KT4GD", {{DefectKind::BadPage, 1, 1, 2, 0}, {DefectKind::WeakPage, 0, 1, 2, 0, 2, 5}});
  const uint32_t R = geometry.recordSize(), S = geometry.sectorsPerRecord();
  // Two records of chip enable 1, block 2, page 0. Sectors alternate by channel, so sector 2k is
  // channel 0 and sector 2k + 1 is channel 1.
  Bytes both = read(1, 2, 0, 0, 2 * R);
  Bytes zeros(512, 0);
  int channel0Bits = 0;
  for (uint32_t k = 0; k < S; ++k) {
    Bytes ch0(both.begin() + 2 * k * 512, both.begin() + (2 * k + 1) * 512);
    Bytes ch1(both.begin() + (2 * k + 1) * 512, both.begin() + (2 * k + 2) * 512);
    channel0Bits += bitsDiffering(ch0, zeros, 0, 512);
    // The bad page puts its damage in the first 8 bytes of the record, so only channel 1's first
    // sector differs.
    EXPECT_EQ(ch1 != zeros, k == 0) << "only channel 1's first sector holds the damaged marker, sector " << k;
  }
  EXPECT_EQ(channel0Bits, 5);
  // Chip enable 0 carries neither defect, so both of its channels read as zeros.
  EXPECT_EQ(read(0, 2, 0, 0, 2 * R), Bytes(2 * R, 0)) << "chip enable 0 has no defects";
}

TEST(FlashMap, FactoryDriveListsASeededMapThatAnotherProcessReadsBack) {
  TempRig rig;
  std::string serial = rig.plug("KT8G");
  sim::Drive* d = rig.machine().drive(serial);
  auto g = sim::flashGeometry(*d);
  ASSERT_TRUE(g);
  // A plugged factory drive already has a seeded map, and its text lists the first defect as a bad
  // block.
  EXPECT_GE(d->flash.defects.size(), 8u);
  std::string state = sim::driveStateText(*d);
  EXPECT_NE(state.find("\ndefect0=bad-block 0 0 "), std::string::npos) << state;
  std::string error;
  // A second Machine opened on the same rig folder must read back an identical state text, so the
  // map is kept in the drive's files.
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(sim::driveStateText(*other->drive(serial)), state);

  // The same seed gives the same map, another seed another; every placed defect is listed.
  sim::FlashState a, b, c;
  sim::DefectCounts counts{10, 5, 20, 6};
  sim::seedDefects(a, *g, 42, counts);
  sim::seedDefects(b, *g, 42, counts);
  sim::seedDefects(c, *g, 43, counts);
  EXPECT_EQ(a.defects.size(), 35u);
  auto text = [](const sim::FlashState& s) {
    sim::Drive drive;
    drive.flash = s;
    return sim::driveStateText(drive);
  };
  EXPECT_EQ(text(a), text(b));
  EXPECT_NE(text(a), text(c));
}

// KT2G has one chip enable, 64 pages per block and chunks 0 to 4, so the first index past each
// range is refused.
TEST(FlashMap, DefectsOutsideThePartAreRefused) {
  sim::FlashGeometry g = sim::geometryOfProfile(*sim::findProfile("KT2G"));
  sim::FlashState s;
  EXPECT_FALSE(sim::addDefect(s, g, {DefectKind::BadBlock, 0, 1, 0}));           // one chip enable
  EXPECT_FALSE(sim::addDefect(s, g, {DefectKind::BadPage, 0, 0, 0, 64}));        // 64 pages
  EXPECT_FALSE(sim::addDefect(s, g, {DefectKind::WeakPage, 0, 0, 0, 0, 5, 1}));  // chunks 0..4
  EXPECT_TRUE(sim::addDefect(s, g, {DefectKind::WeakPage, 0, 0, 0, 0, 4, 1}));
  // A second defect on the same chunk is refused even with a different bit count.
  EXPECT_FALSE(sim::addDefect(s, g, {DefectKind::WeakPage, 0, 0, 0, 0, 4, 2}));  // the same chunk again
}

TEST(FlashMap, SimctlSeedsAndListsTheMap) {
  TempFolder tmp;
  std::string rig = ShellQuote(tmp.path() + "/rig"), simctl = std::string(SIMCTL_PATH) + " ";
  ASSERT_EQ(RunCommand(simctl + "create " + rig), 0);
  ASSERT_EQ(RunCommand(simctl + "plug " + rig + " KT2G --serial S1"), 0);
  std::string seeded, listed;
  // The arguments are the seed 99, then 3, 2 and 4 defects of three kinds. The output holds one
  // header line plus one line per defect.
  ASSERT_EQ(RunCommand(simctl + "defects " + rig + " S1 99 3 2 4", &seeded), 0) << seeded;
  EXPECT_EQ(std::count(seeded.begin(), seeded.end(), '\n'), 1 + 3 + 2 + 4) << seeded;
  // The header shows the seed in hex: 99 = 0x63.
  EXPECT_EQ(seeded.rfind("seed 0x63\n", 0), 0u) << seeded;
  auto count = [&](const std::string& word) {
    size_t n = 0;
    for (size_t at = seeded.find(word); at != std::string::npos; at = seeded.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\nbad-block 0 0 "), 3u);
  EXPECT_EQ(count("\nweak 0 0 "), 4u);
  // With no seed or counts, the command lists the kept map, which must match what seeding printed.
  ASSERT_EQ(RunCommand(simctl + "defects " + rig + " S1", &listed), 0);
  EXPECT_EQ(listed, seeded);
  // A count that is not a number makes the command exit with status 2.
  EXPECT_EQ(RunCommand(simctl + "defects " + rig + " S1 99 many 2 4"), 2);
}

}  // namespace
