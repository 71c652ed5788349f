// The vendor and block commands against a simulated drive: the result convention, every command's
// block, direction and length, the parameter block, the chip-enable map and the code files.
#include <gtest/gtest.h>

#include <functional>

#include "driveaccess/ErrorCodes.h"
#include "driveaccess/Scsi_cmd.h"
#include "driveaccess/Vendor_cmd.h"
#include "sim/ControllerState.h"
#include "tests/driveaccess/DriveFixture.h"

using namespace testing_support;

namespace {

// ---- Result convention ----

struct ConventionCase {
  const char* name;
  std::vector<const char*> faults;
  bool initialise;  // send MP code and DD 01 01 first, as a run does
  int expected;
};

class ResultConvention : public DriveTest, public ::testing::WithParamInterface<ConventionCase> {};

// Each case plugs a KT8G drive, optionally loads the MP code and sends the flash initial, and then
// checks what WriteZoneTable returns. The return is 0 when the command is accepted. It is the
// controller's status when DD 04 names one, the command's own code when that status is zero, and
// ERR_STATUS_UNREADABLE when the status read itself fails.
TEST_P(ResultConvention, CodedCommandReturnsStatusOwnCodeOrUnreadable) {
  Plug("KT8G");
  if (GetParam().initialise) {
    ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
    ASSERT_TRUE(FlashInitial(device, info));
  }
  // The faults are armed only after the setup calls, so the MP code load and the flash initial run
  // unfaulted.
  for (const char* f : GetParam().faults) Fault(f);
  EXPECT_EQ(WriteZoneTable(device), GetParam().expected);
}

// The time-out boundary is inclusive: slow=2000000 still succeeds, while one more fails the call
// with the command's own code. The last case skips initialisation, so the controller's own
// StatusNeedMpCode comes back as the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultConvention,
    ::testing::Values(
        ConventionCase{"Accepted", {}, true, 0},
        ConventionCase{"ControllerStatus", {"status=0x37@DD0305"}, true, 0x37},
        ConventionCase{"StatusZeroGivesOwnCode", {"fail@DD0305"}, true, ERR_ZONE_TABLE},
        ConventionCase{"CheckConditionIsAFailure", {"check=052400@DD0305"}, true, ERR_ZONE_TABLE},
        ConventionCase{"StatusReadFails", {"fail@DD0305", "fail@DD04"}, true, ERR_STATUS_UNREADABLE},
        ConventionCase{"StatusReadAnswersCheckCondition", {"fail@DD0305", "check@DD04"}, true, ERR_STATUS_UNREADABLE},
        ConventionCase{"UnpluggedDuringCommand", {"unplug@DD0305"}, true, ERR_STATUS_UNREADABLE},
        // Past the 2000 s time-out the call fails and the command is abandoned: its own code.
        ConventionCase{"SlowerThanTheTimeOut", {"slow=2000001@DD0305"}, true, ERR_ZONE_TABLE},
        ConventionCase{"SlowWithinTheTimeOut", {"slow=2000000@DD0305"}, true, 0},
        ConventionCase{"OutOfOrderNamedByController", {}, false, sim::StatusNeedMpCode}),
    [](const auto& info) { return std::string(info.param.name); });

// Each coded command's own failure code: what it returns when it fails and DD 04 names no status.
struct OwnCodeCase {
  const char* name;
  // A fault spec aimed at the command under test, which leaves DD 04 answering a zero status.
  const char* fault;
  // Receives the MP code path because WriteSyndrome and WriteBankCode read their data from that
  // file; the other commands ignore it.
  std::function<int(HANDLE, const std::string& mpCode)> send;
  int expected;
};

class OwnCode : public DriveTest, public ::testing::WithParamInterface<OwnCodeCase> {};

// The drive is brought to the initialised state first, so the only reason the command fails is the
// armed fault.
TEST_P(OwnCode, FailedCommandReturnsItsOwnCode) {
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  Fault(GetParam().fault);
  EXPECT_EQ(GetParam().send(device, CodePath("mp.bin")), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OwnCode,
    ::testing::Values(
        OwnCodeCase{"SearchSysBlock", "fail@DD0300", [](HANDLE h, const std::string&) { return SearchSysBlockAndEraseAll(h); },
                    ERR_SEARCH_SYS_BLOCK},
        OwnCodeCase{"ArrangeVU", "fail@DD0301", [](HANDLE h, const std::string&) { return ArrangeVU(h); }, ERR_ARRANGE_VU},
        OwnCodeCase{"FlashSize", "fail@DD0302",
                    [](HANDLE h, const std::string&) {
                      // The starting value of mb does not matter here; only the returned code is
                      // compared.
                      uint32_t mb = 1;
                      return GetFlashSize(h, mb);
                    },
                    ERR_FLASH_SIZE},
        OwnCodeCase{"CardSize", "fail@DD0303", [](HANDLE h, const std::string&) { return SetCardSize(h, 1u << 21); },
                    ERR_CARD_SIZE},
        OwnCodeCase{"AssignSysVU", "fail@DD0304", [](HANDLE h, const std::string&) { return AssignSysAndVU(h); },
                    ERR_ASSIGN_SYS_VU},
        OwnCodeCase{"ZoneTable", "fail@DD0305", [](HANDLE h, const std::string&) { return WriteZoneTable(h); }, ERR_ZONE_TABLE},
        OwnCodeCase{"InitialTable", "fail@DD0306",
                    [](HANDLE h, const std::string&) {
                      // A zero-filled table of InitialTableSize bytes; its contents are irrelevant
                      // because the command is made to fail.
                      uint8_t table[InitialTableSize] = {};
                      return WriteInitialTable(h, table);
                    },
                    ERR_INITIAL_TABLE},
        OwnCodeCase{"Syndrome", "fail@DD0307",
                    [](HANDLE h, const std::string& mp) { return WriteSyndrome(h, mp); }, ERR_SYNDROME},
        OwnCodeCase{"BankCode", "fail@DD0308#3",
                    [](HANDLE h, const std::string& mp) { return WriteBankCode(h, mp); }, ERR_BANK_CODE},
        OwnCodeCase{"Jump", "fail@DD05", [](HANDLE h, const std::string&) { return JumpBankCode(h); }, ERR_JUMP_BANK_CODE}),
    [](const auto& info) { return std::string(info.param.name); });

// The zone-table command fails under controller status 0x41, so it returns nonzero. A later read
// then reports 0 because that status was already consumed. When the status read fails, the
// caller's default (0x77 here) is returned as given.
TEST_F(DriveTest, ReadVendorStatusGivesTheDefaultWhenItFails) {
  Plug("KT8G");
  Fault("status=0x41@DD0305");
  Fault("fail@DD04#3");
  EXPECT_NE(WriteZoneTable(device), 0);
  EXPECT_EQ(ReadVendorStatus(device, ERR_STATUS_UNREADABLE), 0) << "the status was read once already";
  EXPECT_EQ(ReadVendorStatus(device, 0x77), 0x77);
}

// ---- Every command: block, direction, length ----

struct Sent {
  std::vector<uint8_t> cdb;  // bytes 0.. of the block; the rest must be 0
  // The data direction the drive saw for the command.
  sim::Direction direction;
  // Bytes moved in the data phase; 0 for commands with no data.
  uint32_t length;
};

struct CommandRow {
  const char* name;
  std::function<bool()> call;  // true when the operation reports success
  // The commands the call must send, in this order.
  std::vector<Sent> sent;
};

// Builds the eleven DD 03 08 blocks that WriteBankCode sends, with bank numbers 1 to 11 in byte 3,
// each moving 8192 bytes out.
std::vector<Sent> bankCommands() {
  std::vector<Sent> out;
  for (uint8_t b = 1; b <= 11; ++b) out.push_back({{0xDD, 0x03, 0x08, b}, sim::Direction::Out, 8192});
  return out;
}

// Takes the block by value, sets each (index, value) pair and returns the copy, so the block made
// by MakeVendorCdb is not altered.
VendorCdb withBytes(VendorCdb cdb, std::initializer_list<std::pair<int, uint8_t>> bytes) {
  for (auto [at, v] : bytes) cdb[at] = v;
  return cdb;
}

// The rows run in order against one drive, so each relies on the state its predecessors left: the
// identification code before ReadFlashId, the MP code before FlashInitial, and the banks before
// JumpBankCode.
TEST_F(DriveTest, EachOperationSendsItsBlockDirectionAndLengthInCallingOrder) {
  using D = sim::Direction;
  // table matches the 2048 bytes WriteInitialTable sends; buffer covers the largest transfer,
  // 65536 bytes.
  Bytes table(2048, 0), buffer(65536, 0);
  // Filled by GetFlashSize; its row requires 7680.
  uint32_t mb = 0;
  FlashIdRecord id{};
  // Worked example for the READ(10) row: LBA 0x00E20304 is placed big-endian in bytes 2 to 5 as 00
  // E2 03 04, and count 2 in bytes 7 to 8, so 2 × 512 = 1024 bytes come in. SetCardSize's 7680u <<
  // 11 is 7680 × 2048 sectors.
  const std::vector<CommandRow> rows = {
      {"TestUnitReady", [&] { return TestUnitReady(device); }, {{{0x00}, D::In, 0}}},
      {"ReadWrite10 read", [&] { return ReadWrite10(device, buffer.data(), 0x00E20304, 2, false); },
       {{{0x28, 0, 0x00, 0xE2, 3, 4, 0, 0, 2}, D::In, 1024}}},
      {"ReadWrite10 write", [&] { return ReadWrite10(device, buffer.data(), 7, 1, true); },
       {{{0x2A, 0, 0, 0, 0, 7, 0, 0, 1}, D::Out, 512}}},
      {"PreIdentify", [&] { return PreIdentify(device); }, {{{0xF1, 0xCC}, D::In, 0}}},
      {"LoadRamCode identification", [&] { return LoadRamCode(device, CodePath("WRITER0.BIN"), 0xC000); },
       {{{0xCC, 0xC0}, D::Out, 8192}}},
      {"ReadFlashId", [&] { return ReadFlashId(device, id); }, {{{0xDD, 0x01}, D::In, 512}}},
      {"LoadRamCode MP", [&] { return LoadRamCode(device, CodePath("mp.bin"), 0); }, {{{0xCC, 0xC0}, D::Out, 8192}}},
      {"FlashInitial", [&] { return FlashInitial(device, info); }, {{{0xDD, 0x01, 0x01}, D::Out, 512}}},
      {"EraseAll", [&] { return EraseAll(device); }, {{{0xDD, 0x02}, D::Out, 0}}},
      {"FlashInitialForErase", [&] { return FlashInitialForErase(device, info); }, {{{0xDD, 0x01, 0x01}, D::Out, 512}}},
      {"VendorCommand pattern page",
       [&] { return VendorCommand(device, buffer.data(), 4608, withBytes(MakeVendorCdb(0xDD, 0x02, 0x01), {{5, 7}, {7, 5}}), true); },
       {{{0xDD, 0x02, 0x01, 0, 0, 7, 0, 5}, D::Out, 4608}}},
      {"VendorCommand page read",
       [&] {
         // A page read with the largest buffer, 65536 bytes in.
         return VendorCommand(device, buffer.data(), 65536,
                              withBytes(MakeVendorCdb(0xDD, 0x02, 0x02), {{6, 2}, {7, 5}, {8, 1}, {9, 2}}), false);
       },
       {{{0xDD, 0x02, 0x02, 0, 0, 0, 2, 5, 1, 2}, D::In, 65536}}},
      {"VendorCommand DBT", [&] { return VendorCommand(device, buffer.data(), 512, MakeVendorCdb(0xDD, 0x02, 0x04), true); },
       {{{0xDD, 0x02, 0x04}, D::Out, 512}}},
      {"VendorCommand DPT chunk",
       [&] { return VendorCommand(device, buffer.data(), 65536, withBytes(MakeVendorCdb(0xDD, 0x02, 0x05), {{4, 16}}), true); },
       {{{0xDD, 0x02, 0x05, 0, 16}, D::Out, 65536}}},
      {"SearchSysBlockAndEraseAll", [&] { return SearchSysBlockAndEraseAll(device) == 0; },
       {{{0xDD, 0x03, 0x00}, D::Out, 0}}},
      {"GetFlashSize", [&] { return GetFlashSize(device, mb) == 0 && mb == 7680; }, {{{0xDD, 0x03, 0x02}, D::In, 512}}},
      {"SetCardSize", [&] { return SetCardSize(device, 7680u << 11) == 0; }, {{{0xDD, 0x03, 0x03}, D::Out, 512}}},
      {"AssignSysAndVU", [&] { return AssignSysAndVU(device) == 0; }, {{{0xDD, 0x03, 0x04}, D::Out, 0}}},
      {"WriteZoneTable", [&] { return WriteZoneTable(device) == 0; }, {{{0xDD, 0x03, 0x05}, D::Out, 0}}},
      {"WriteInitialTable", [&] { return WriteInitialTable(device, table.data()) == 0; },
       {{{0xDD, 0x03, 0x06}, D::Out, 2048}}},
      {"WriteSyndrome", [&] { return WriteSyndrome(device, CodePath("mp.bin")) == 0; }, {{{0xDD, 0x03, 0x07}, D::Out, 1024}}},
      {"WriteBankCode", [&] { return WriteBankCode(device, CodePath("mp.bin")) == 0; }, bankCommands()},
      {"ArrangeVU", [&] { return ArrangeVU(device) == 0; }, {{{0xDD, 0x03, 0x01}, D::Out, 0}}},
      {"JumpBankCode", [&] { return JumpBankCode(device) == 0; }, {{{0xDD, 0x05}, D::Out, 0}}},
      {"ReadVendorStatus", [&] { return ReadVendorStatus(device, 0x50) == 0; }, {{{0xDD, 0x04}, D::In, 512}}},
  };
  // Plug runs after the rows are built; this works because the lambdas capture device and info by
  // reference and read them only when called.
  Plug("KT8G");
  // Each take hands back the commands logged since the previous take, so every row is compared
  // only with what its own call sent.
  CommandLog log;
  for (const CommandRow& row : rows) {
    SCOPED_TRACE(row.name);
    // On a refusal, the controller's last status is printed to show why.
    EXPECT_TRUE(row.call()) << "the drive refused it with status " << int(Drive().controller.lastStatus);
    std::vector<LoggedCommand> got = log.take();
    ASSERT_EQ(got.size(), row.sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // The expected block is zero-padded to 16 bytes, which enforces that bytes beyond the listed
      // ones are 0.
      std::array<uint8_t, 16> expected{};
      std::copy(row.sent[i].cdb.begin(), row.sent[i].cdb.end(), expected.begin());
      EXPECT_EQ(got[i].cdb, expected) << "command " << i;
      EXPECT_EQ(got[i].direction, row.sent[i].direction) << "command " << i;
      EXPECT_EQ(got[i].length, row.sent[i].length) << "command " << i;
    }
  }
  // Exactly one restart is expected, and of all the rows only JumpBankCode is meant to cause it.
  EXPECT_EQ(Drive().controller.restarts, 1u) << "the jump restarted the controller in place";
}

// The block holds a 16-bit count: 65535 sectors go out whole, anything above is refused unsent
// (it would move only the low 16 bits and report success).
TEST_F(DriveTest, ReadWrite10SendsUpToSixteenBitCountsAndRefusesMore) {
  // 65535 sectors × 512 = 33553920 bytes, sent as one READ(10) with FF FF in bytes 7 and 8.
  Plug("KT8G");
  CommandLog log;
  Bytes big(65535u * 512);
  EXPECT_TRUE(ReadWrite10(device, big.data(), 0, 65535, false));
  auto got = log.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].cdb[7], 0xFF);
  EXPECT_EQ(got[0].cdb[8], 0xFF);
  EXPECT_EQ(got[0].length, 65535u * 512);
  // None of these counts fit 16 bits. For example, 70000 is 0x11170, whose low 16 bits give 4464,
  // and 65536 would wrap to 0. Each is refused before the buffer is touched, which is why the
  // smaller buffer does not matter.
  for (uint32_t count : {65536u, 70000u, 8388607u, 8388608u}) {
    EXPECT_FALSE(ReadWrite10(device, big.data(), 0, count, true)) << count;
    EXPECT_EQ(log.count(), 0u) << count << " sectors are not sent";
  }
}

// ---- Parameter block ----

struct BlockCase {
  const char* name;
  uint8_t ceMap;
  int32_t blocks, spare;
  uint8_t option1;
  bool forErase;
  // An empty head means the case expects BuildFlashParameterBlock to refuse.
  std::vector<uint8_t> head;  // bytes 0..6; empty: refused
};

class ParameterBlock : public ::testing::TestWithParam<BlockCase> {};

// Builds the 512-byte block directly, without a drive, and checks its first seven bytes and its
// zero tail.
TEST_P(ParameterBlock, CarriesMapBlocksSpareCodesAndOption) {
  const BlockCase& c = GetParam();
  FlashInfo info{};
  info.CeMap = c.ceMap;
  info.Blocks = c.blocks;
  info.SpareSize = c.spare;
  info.PartOption1 = c.option1;
  uint8_t block[512];
  // Pre-filling with 0xEE exposes any byte the builder leaves unwritten, and shows whether a
  // refusal wrote anything.
  std::memset(block, 0xEE, sizeof block);
  bool built = BuildFlashParameterBlock(info, c.forErase, block);
  ASSERT_EQ(built, !c.head.empty());
  if (!built) {
    EXPECT_EQ(block[0], 0xEE) << "a refused block is left untouched";
    return;
  }
  EXPECT_EQ(Bytes(block, block + 7), c.head);
  // All 505 bytes after the head (512 − 7) must be zero.
  EXPECT_EQ(std::count(block + 7, block + 512, 0), 505);
}

// Per the table, byte 0 is the CE map, bytes 1 and 2 are the block count big-endian (4096 gives 10
// 00, 0x1234 gives 12 34) and byte 6 is PartOption1. Byte 5 follows the spare size (218 gives 2C,
// 64 gives 22, 128 gives 26, 376 gives 36). Byte 3 for spares 218 and 376 drops to 1F for erase.
// Spare 224 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterBlock,
    ::testing::Values(BlockCase{"Spare218", 0x33, 4096, 218, 0, false, {0x33, 0x10, 0x00, 0x2F, 0xA0, 0x2C, 0x00}},
                      BlockCase{"Spare218ForErase", 0x33, 4096, 218, 0, true, {0x33, 0x10, 0x00, 0x1F, 0xA0, 0x2C, 0x00}},
                      BlockCase{"Spare64", 0x01, 2048, 64, 2, false, {0x01, 0x08, 0x00, 0x1F, 0xA0, 0x22, 0x02}},
                      BlockCase{"Spare128", 0x11, 0x1234, 128, 4, false, {0x11, 0x12, 0x34, 0x1F, 0xA0, 0x26, 0x04}},
                      BlockCase{"Spare376", 0xFF, 2076, 376, 0, false, {0xFF, 0x08, 0x1C, 0x4F, 0xA0, 0x36, 0x00}},
                      BlockCase{"Spare376ForErase", 0x0F, 2048, 376, 0, true, {0x0F, 0x08, 0x00, 0x1F, 0xA0, 0x36, 0x00}},
                      BlockCase{"UnknownSpareRefused", 0x01, 4096, 224, 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The MP code is loaded, so the only reason for refusal is the spare size of 100; the empty log
// shows the block is never sent.
TEST_F(DriveTest, FlashInitialForAnUnknownSpareSizeSendsNothing) {
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  CommandLog log;
  info.SpareSize = 100;
  EXPECT_FALSE(FlashInitial(device, info));
  EXPECT_EQ(log.count(), 0u);
}

// ---- Chip-enable map ----

struct CeMapCase {
  uint8_t ceMap;
  uint8_t channels;  // expected; 9 = left as the caller set it
  // Expected chip-enable count; 0 for every map the decoder does not recognise.
  int32_t ceCount;
};

class CeMapDecoding : public DriveTest, public ::testing::WithParamInterface<CeMapCase> {};

// The fault makes the drive answer with 24 ID bytes, EC through 08, followed by the map byte;
// "flashid=" plus 50 hex digits fits in 64 chars.
TEST_P(CeMapDecoding, ReadFlashIdDecodesTheMapItIsAnswered) {
  Plug("KT8G");
  char spec[64];
  std::snprintf(spec, sizeof spec, "flashid=EC112233445566778899AABBCCDDEEFF0102030405060708%02X", GetParam().ceMap);
  Fault(spec);
  ASSERT_TRUE(LoadRamCode(device, CodePath("WRITER0.BIN"), 0xC000));
  FlashIdRecord r{};
  // Preset to 9 and 5 so the test can tell which fields ReadFlashId writes: unknown maps leave
  // Channels at 9 but still zero CeCount.
  r.Channels = 9;
  r.CeCount = 5;
  EXPECT_TRUE(ReadFlashId(device, r)) << "an unknown map still reads";
  EXPECT_EQ(r.IdBytes[0], 0xEC);
  EXPECT_EQ(r.IdBytes[23], 0x08);
  EXPECT_EQ(r.CeMap, GetParam().ceMap);
  EXPECT_EQ(r.Channels, GetParam().channels);
  EXPECT_EQ(r.CeCount, GetParam().ceCount);
}

// The cases 01, 03 and 0F decode to one channel with 1, 2 and 4 chip enables, and 11, 33 and FF to
// two channels. The maps 07, 00 and 13 are not recognised.
INSTANTIATE_TEST_SUITE_P(Maps, CeMapDecoding,
                         ::testing::Values(CeMapCase{0x01, 1, 1}, CeMapCase{0x03, 1, 2}, CeMapCase{0x0F, 1, 4},
                                           CeMapCase{0x11, 2, 1}, CeMapCase{0x33, 2, 2}, CeMapCase{0xFF, 2, 4},
                                           CeMapCase{0x07, 9, 0}, CeMapCase{0x00, 9, 0}, CeMapCase{0x13, 9, 0}),
                         [](const auto& info) {
                           // "Map" plus two hex digits and the terminator is 6 chars, within the 8
                           // of name.
                           char name[8];
                           std::snprintf(name, sizeof name, "Map%02X", info.param.ceMap);
                           return std::string(name);
                         });

// Without RAM code loaded the read fails, yet the record is still reset: all 24 ID bytes become
// 0xFF and CeCount becomes 0.
TEST_F(DriveTest, FailedFlashIdReadLeavesTheCleanedRecord) {
  Plug("KT8G");
  FlashIdRecord r{};
  r.CeCount = 3;
  EXPECT_FALSE(ReadFlashId(device, r)) << "no RAM code is loaded";
  EXPECT_EQ(std::count(r.IdBytes, r.IdBytes + 24, 0xFF), 24);
  EXPECT_EQ(r.CeCount, 0);
}

// ---- Sizes ----

TEST_F(DriveTest, FlashSizeIsTheAnswersFirstTwoBytesAndZeroOnFailure) {
  Plug("OV16Q");  // 31457280 user sectors: 15360 MB, answered 3C 00
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  uint32_t mb = 0;
  EXPECT_EQ(GetFlashSize(device, mb), 0);
  EXPECT_EQ(mb, 15360u);
  // After a failure mb is zeroed rather than left at 77, so callers never see a stale size.
  Fault("fail@DD0302");
  mb = 77;
  EXPECT_EQ(GetFlashSize(device, mb), ERR_FLASH_SIZE);
  EXPECT_EQ(mb, 0u);
}

// Sectors are converted to megabytes (÷2048) and sent big-endian. 31457280 gives 15360 = 0x3C00,
// so the bytes are 3C 00 00. 2047 sectors are under one megabyte and give 00 00 00, which leaves
// the controller's card size at 0.
TEST_F(DriveTest, CardSizeSendsMegabytesBigEndian) {
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  CommandLog log;
  EXPECT_EQ(SetCardSize(device, 31457280), 0);
  EXPECT_EQ(SetCardSize(device, 2047), 0);
  auto sent = log.matching({0xDD, 0x03, 0x03});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 3), (Bytes{0x3C, 0x00, 0x00}));
  EXPECT_EQ(Bytes(sent[1].data.begin(), sent[1].data.begin() + 3), (Bytes{0x00, 0x00, 0x00}));
  EXPECT_EQ(Drive().controller.cardSizeMb, 0u);
}

// ---- Code files ----

struct BankCase {
  const char* name;
  std::vector<const char*> faults;
  int expected;
};

class BankCode : public DriveTest, public ::testing::WithParamInterface<BankCase> {};

// Every bank is sent even after a failure. Bank b + 1 carries the 8192 bytes at 0x6000 + b ×
// 0x2000 of the MP file, so bank 11 ends at 0x1C000.
TEST_P(BankCode, SendsAllElevenBanksAndReturnsTheFirstFailure) {
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  for (const char* f : GetParam().faults) Fault(f);
  CommandLog log;
  EXPECT_EQ(WriteBankCode(device, CodePath("mp.bin")), GetParam().expected);
  auto banks = log.matching({0xDD, 0x03, 0x08});
  ASSERT_EQ(banks.size(), 11u);
  for (int b = 0; b < 11; ++b) {
    EXPECT_EQ(banks[b].cdb[3], b + 1);
    EXPECT_TRUE(std::equal(banks[b].data.begin(), banks[b].data.end(), mpFile.begin() + 0x6000 + b * 0x2000))
        << "bank " << b + 1;
  }
}

// DD030803 targets bank 3. In the last case bank 3 fails with status zero before bank 5 reports
// 0x44, so the first failure, bank 3's own code, is what comes back.
INSTANTIATE_TEST_SUITE_P(
    Cases, BankCode,
    ::testing::Values(BankCase{"AllGood", {}, 0},
                      BankCase{"ThirdFailsLastGood", {"status=0x37@DD030803"}, 0x37},
                      BankCase{"LastFails", {"status=0x42@DD03080B"}, 0x42},
                      BankCase{"TwoFailFirstCounts", {"status=0x44@DD030805", "fail@DD030803"}, ERR_BANK_CODE}),
    [](const auto& info) { return std::string(info.param.name); });

// The syndrome is written first, so the controller refuses the jump with StatusBanksMissing
// because of the failed bank.
TEST_F(DriveTest, NoJumpAfterAFailedBank) {
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  ASSERT_EQ(WriteSyndrome(device, CodePath("mp.bin")), 0);
  Fault("fail@DD030803#1");
  EXPECT_EQ(WriteBankCode(device, CodePath("mp.bin")), ERR_BANK_CODE);
  EXPECT_EQ(JumpBankCode(device), sim::StatusBanksMissing);
}

struct ShortFileCase {
  const char* name;
  size_t size;  // bytes kept of the MP code file; 0: no file
  bool ramCode, syndrome, banks;  // which reads succeed
};

class ShortCodeFile : public DriveTest, public ::testing::WithParamInterface<ShortFileCase> {};

// The syndrome and banks are tried while the full MP code loaded earlier is still in RAM; the
// short file's own load comes last. The log shows that each refused step sent nothing.
TEST_P(ShortCodeFile, IsRefusedBeforeAnythingIsSent) {
  const ShortFileCase& c = GetParam();
  Plug("KT8G");
  ASSERT_TRUE(LoadRamCode(device, CodePath("mp.bin"), 0));
  ASSERT_TRUE(FlashInitial(device, info));
  // A size of 0 writes no file, so every read of short.bin fails.
  if (c.size) WriteHostFile(files.path() + "/short.bin", Bytes(mpFile.begin(), mpFile.begin() + std::ptrdiff_t(c.size)));
  CommandLog log;
  EXPECT_EQ(WriteSyndrome(device, CodePath("short.bin")), c.syndrome ? 0 : ERR_MP_CODE_MISSING);
  EXPECT_EQ(WriteBankCode(device, CodePath("short.bin")), c.banks ? 0 : ERR_MP_CODE_MISSING);
  EXPECT_EQ(LoadRamCode(device, CodePath("short.bin"), 0), c.ramCode);
  EXPECT_EQ(log.matching({0xCC}).size(), c.ramCode ? 1u : 0u);
  EXPECT_EQ(log.matching({0xDD, 0x03, 0x07}).size(), c.syndrome ? 1u : 0u);
  EXPECT_EQ(log.matching({0xDD, 0x03, 0x08}).size(), c.banks ? 11u : 0u);
}

// The limits follow from the layout: 8191 bytes is one short of the 8192-byte RAM code block.
// 0x8000 holds the RAM code and syndrome but cuts the banks that start at 0x6000. 0x1BFFF is one
// byte short of the last bank's end.
INSTANTIATE_TEST_SUITE_P(Cases, ShortCodeFile,
                         ::testing::Values(ShortFileCase{"Missing", 0, false, false, false},
                                           ShortFileCase{"RamCodeCut", 8191, false, false, false},
                                           ShortFileCase{"EndsBeforeTheBanks", 0x8000, true, true, false},
                                           ShortFileCase{"LastBankCut", 0x1BFFF, true, true, false},
                                           ShortFileCase{"Whole", 0x1C000, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An identification file cut to 51200 bytes and a load address of -1 are both refused with nothing
// sent; only the whole file at 0xC000 loads the identification code.
TEST_F(DriveTest, ShortIdentificationCodeIsNotSentPadded) {
  Plug("KT8G");
  Bytes writer = sim::buildIdentificationFile();
  WriteHostFile(files.path() + "/W51200.BIN", Bytes(writer.begin(), writer.begin() + 51200));
  CommandLog log;
  EXPECT_FALSE(LoadRamCode(device, CodePath("W51200.BIN"), 0xC000));
  EXPECT_FALSE(LoadRamCode(device, CodePath("WRITER0.BIN"), -1));
  EXPECT_EQ(log.count(), 0u);
  EXPECT_TRUE(LoadRamCode(device, CodePath("WRITER0.BIN"), 0xC000));
  EXPECT_EQ(Drive().controller.code, sim::LoadedCode::Identification);
}

// The controller rejects MP code built for the KT2G profile with StatusWrongPart, and the right
// file at address 0x100 with StatusImageHeader. In both cases LoadRamCode fails and the status
// read reports why.
TEST_F(DriveTest, CodeTheControllerRefusesFailsTheLoad) {
  Plug("KT8G");
  WriteHostFile(files.path() + "/other.bin",
                sim::buildMpCodeFile(GeometryOf(*sim::findProfile("KT2G")), sim::Grade::Down));
  EXPECT_FALSE(LoadRamCode(device, CodePath("other.bin"), 0));
  EXPECT_EQ(ReadVendorStatus(device, ERR_STATUS_UNREADABLE), sim::StatusWrongPart);
  EXPECT_FALSE(LoadRamCode(device, CodePath("mp.bin"), 0x100));
  EXPECT_EQ(ReadVendorStatus(device, ERR_STATUS_UNREADABLE), sim::StatusImageHeader);
}

}  // namespace
