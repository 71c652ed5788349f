// The controller's side of the reset tool's commands: order rules, code checks, the tables it keeps,
// the page records it answers and the two kinds of restart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/windows.h"
#include "sim/ControllerState.h"
#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/Profiles.h"
#include "sim/Scsi.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

using Bytes = std::vector<uint8_t>;

// Derives the code geometry from the profile. decodeCeMap splits the chip-enable map, and only the
// channel count is kept. The narrowing casts assume that pages per block, page size and spare size
// each fit in 16 bits.
sim::CodeGeometry geometryOf(const sim::PartProfile& p) {
  uint32_t channels = 0, ces = 0;
  sim::decodeCeMap(p.ceMap, &channels, &ces);
  return {uint16_t(p.pagesPerBlock), uint16_t(p.pageSize), uint16_t(p.spareSize), uint8_t(channels), p.option1,
          p.option2};
}

// The parameter block a part is initialised with, written out from the controller's documented codes.
Bytes parameterBlock(const sim::PartProfile& p) {
  // Byte 0 is the chip-enable map and bytes 1–2 the block count, big-endian. Bytes 3 and 5 are
  // chosen by spare size. For example, KT8G needs 0x2F in byte 3 (spare 218), which also gives
  // 0x2C in byte 5. Spare 64 gives 0x1F and 0x22.
  Bytes b(512, 0);
  b[0] = p.ceMap;
  b[1] = uint8_t(p.blocks >> 8);
  b[2] = uint8_t(p.blocks);
  b[3] = p.spareSize == 218 ? 0x2F : p.spareSize == 376 ? 0x4F : 0x1F;
  b[4] = 0xA0;
  b[5] = p.spareSize == 64 ? 0x22 : p.spareSize == 128 ? 0x26 : p.spareSize == 218 ? 0x2C : 0x36;
  b[6] = p.option1;
  return b;
}

// The file must hold at least offset + RamCodeSize bytes. The identification file's code starts at
// IdentificationCodeOffset, and the MP file's code starts at 0.
Bytes ramCode(const Bytes& file, uint32_t offset) {
  return Bytes(file.begin() + offset, file.begin() + offset + sim::RamCodeSize);
}

// One drive of a profile with its first unit's handle open.
class ControllerTest : public ::testing::Test {
 protected:
  // The MP code file is built once per drive from the part's geometry. The loaded code, the
  // syndrome and the banks all come from this one file, and the controller refuses a syndrome or
  // bank that does not match the loaded code.
  void plug(const char* profile) {
    part = sim::findProfile(profile);
    serial = rig.plug(profile);
    handle = OpenVolume('D');
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    mpFile = sim::buildMpCodeFile(geometryOf(*part), sim::Grade::Normal);
  }
  void TearDown() override {
    // The handle stays nullptr when plug was never called, so both sentinels are skipped.
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }

  // An empty buffer is sent as a null pointer with length 0, as the DD 05 and erase-all calls
  // need.
  PassThroughResult out(std::vector<uint8_t> cdb, Bytes data) {
    return SendCdb(handle, cdb, false, data.empty() ? nullptr : data.data(), DWORD(data.size()));
  }
  PassThroughResult in(std::vector<uint8_t> cdb, Bytes* data) {
    return SendCdb(handle, cdb, true, data->empty() ? nullptr : data->data(), DWORD(data->size()));
  }
  // DD 04 answers the last refusal's cause in byte 0. Reading it clears the cause, so a second
  // call answers 0 (see the Refusal test). expectAccepted reads it only when a call fails.
  uint8_t status() {
    Bytes answer(512);
    EXPECT_TRUE(in({0xDD, 0x04}, &answer).ok);
    return answer[0];
  }
  void expectAccepted(std::vector<uint8_t> cdb, Bytes data) {
    auto r = out(cdb, data);
    EXPECT_TRUE(r.ok) << "status " << int(status());
  }
  void loadIdentificationCode() { expectAccepted({0xCC, 0xC0}, ramCode(sim::buildIdentificationFile(), sim::IdentificationCodeOffset)); }
  void loadMpCode() { expectAccepted({0xCC, 0xC0}, ramCode(mpFile, 0)); }
  // The MP code must be loaded first, since DD 01 01 on the identification code is refused with
  // StatusNeedMpCode.
  void initialiseFlash() {
    loadMpCode();
    expectAccepted({0xDD, 0x01, 0x01}, parameterBlock(*part));
  }
  // The syndrome goes by DD 03 07, then each bank by DD 03 08 with a 1-based bank number. Bank 0
  // is refused, and the jump (DD 05) is refused until every bank has been accepted.
  void sendSyndromeAndBanks() {
    expectAccepted({0xDD, 0x03, 0x07}, Bytes(mpFile.begin() + sim::SyndromeOffset,
                                             mpFile.begin() + sim::SyndromeOffset + sim::SyndromeSize));
    for (uint8_t b = 1; b <= sim::BankCount; ++b) expectAccepted({0xDD, 0x03, 0x08, b}, bank(b));
  }
  Bytes bank(int b) {
    // Bank b is taken from BankOffset + (b − 1) × BankSize in the same MP file.
    auto at = mpFile.begin() + sim::BankOffset + (b - 1) * sim::BankSize;
    return Bytes(at, at + sim::BankSize);
  }
  sim::Drive& drive() { return *rig.machine().drive(serial); }

  TempRig rig;
  const sim::PartProfile* part = nullptr;
  std::string serial;
  HANDLE handle = nullptr;
  Bytes mpFile;
};

// ---- Order rules and transfers ----

enum class Stage { Fresh, IdentificationCode, MpCode, Initialised };

struct RefusalCase {
  const char* name;
  Stage stage;
  std::vector<uint8_t> cdb;
  bool dataIn;
  uint32_t length;
  uint8_t status;
  // −1 leaves the part's own byte 3 in place.
  int parameterByte3 = -1;  // DD 01 01: byte 3 of the otherwise sound block, when not the part's own
  // −1 leaves the unit count byte at 0, which means one unit.
  int unitCountByte = -1;   // DD 03 06: byte 1176 (units - 1) of the otherwise zero table
};

class Refusal : public ControllerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, FailsTheCallAndNamesTheCauseInDD04) {
  const RefusalCase& c = GetParam();
  plug("KT8G");
  // Reaches the stage the case needs by the same calls the other tests use. Stage::Fresh loads
  // nothing.
  if (c.stage == Stage::IdentificationCode) loadIdentificationCode();
  if (c.stage == Stage::MpCode) loadMpCode();
  if (c.stage == Stage::Initialised) initialiseFlash();
  // The one command of the table that carries data the controller checks gets sound data.
  Bytes data = c.cdb == std::vector<uint8_t>{0xDD, 0x01, 0x01} ? parameterBlock(*part) : Bytes(c.length);
  if (c.parameterByte3 >= 0) data[3] = uint8_t(c.parameterByte3);
  if (c.unitCountByte >= 0) data[1176] = uint8_t(c.unitCountByte);
  // The length comes from the case, not from data.size(), so zero-length cases pass a null
  // pointer.
  auto r = SendCdb(handle, c.cdb, c.dataIn, data.empty() ? nullptr : data.data(), c.length);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lastError, ERROR_IO_DEVICE);
  EXPECT_EQ(status(), c.status);
  // Reading the status a second time shows it is cleared once answered.
  EXPECT_EQ(status(), 0) << "DD 04 answers a status once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"FlashIdBeforeRamCode", Stage::Fresh, {0xDD, 0x01}, true, 512, sim::StatusNoRamCode},
        RefusalCase{"FlashInitialOnIdentificationCode", Stage::IdentificationCode, {0xDD, 0x01, 0x01}, false, 512,
                    sim::StatusNeedMpCode},
        // KT8G's spare size asks for 0x2F; the erase variant's 0x1F only re-initialises.
        RefusalCase{"EraseVariantAsTheFirstFlashInitial", Stage::MpCode, {0xDD, 0x01, 0x01}, false, 512,
                    sim::StatusBadParameters, 0x1F},
        RefusalCase{"FlashInitialWithAnotherSpareSizesByte3", Stage::Initialised, {0xDD, 0x01, 0x01}, false, 512,
                    sim::StatusBadParameters, 0x4F},
        RefusalCase{"ZoneTableBeforeFlashInitial", Stage::MpCode, {0xDD, 0x03, 0x05}, false, 0,
                    sim::StatusNotInitialised},
        RefusalCase{"EraseBeforeAnyCode", Stage::Fresh, {0xDD, 0x02}, false, 0, sim::StatusNeedMpCode},
        RefusalCase{"JumpBeforeBanks", Stage::Initialised, {0xDD, 0x05}, false, 0, sim::StatusBanksMissing},
        RefusalCase{"InitialTableTooShort", Stage::Initialised, {0xDD, 0x03, 0x06}, false, 1024,
                    sim::StatusBadTransfer},
        RefusalCase{"InitialTableOfFiveUnits", Stage::Initialised, {0xDD, 0x03, 0x06}, false, 2048,
                    sim::StatusBadUnitCount, -1, 4},
        RefusalCase{"InitialTableWithoutUnitCount", Stage::Initialised, {0xDD, 0x03, 0x06}, false, 2048,
                    sim::StatusBadUnitCount, -1, 0xFF},
        RefusalCase{"FlashSizeSentOut", Stage::Initialised, {0xDD, 0x03, 0x02}, false, 512, sim::StatusBadTransfer},
        RefusalCase{"PreIdentifyWithData", Stage::Fresh, {0xF1, 0xCC}, true, 512, sim::StatusBadTransfer},
        RefusalCase{"StrayParameterByte", Stage::Initialised, {0xDD, 0x03, 0x05, 0, 0, 0, 0, 0, 0, 1}, false, 0,
                    sim::StatusBadField},
        RefusalCase{"BankZero", Stage::Initialised, {0xDD, 0x03, 0x08, 0}, false, 8192, sim::StatusBadField},
        RefusalCase{"BankTwelve", Stage::Initialised, {0xDD, 0x03, 0x08, 12}, false, 8192, sim::StatusBadField},
        RefusalCase{"PatternSizeCodeOfAnotherPage", Stage::Initialised, {0xDD, 0x02, 0x01, 0, 0, 3, 0, 0}, false,
                    4096 + 512, sim::StatusBadField},
        RefusalCase{"ReadOfChipEnableTheDriveLacks", Stage::Initialised, {0xDD, 0x02, 0x02, 1}, true, 4608,
                    sim::StatusBadField},
        RefusalCase{"SyndromeNotOfTheCode", Stage::Initialised, {0xDD, 0x03, 0x07}, false, 1024,
                    sim::StatusSyndromeMismatch},
        RefusalCase{"BankNotOfTheCode", Stage::Initialised, {0xDD, 0x03, 0x08, 4}, false, 8192,
                    sim::StatusBankMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// Flipping the low bit of any of bytes 0 to 6 is refused. For example, KT8G's byte 3 changes from
// 0x2F to 0x2E.
TEST_F(ControllerTest, ParameterBlockMustDescribeThePart) {
  plug("KT8G");
  loadMpCode();
  Bytes block = parameterBlock(*part);
  for (size_t at : {0, 1, 2, 3, 4, 5, 6}) {
    Bytes wrong = block;
    wrong[at] ^= 0x01;
    EXPECT_FALSE(out({0xDD, 0x01, 0x01}, wrong).ok) << "byte " << at;
    EXPECT_EQ(status(), sim::StatusBadParameters) << "byte " << at;
  }
}

// Byte 3 by spare size on every part: the first DD 01 01 of a session takes only the part's own
// code; once the flash is initialised, the erase variant's 0x1F re-initialises it as well.
TEST(Controller, FlashInitialByte3FitsEveryPart) {
  // Each profile gets its own rig, so the flash-initialised state of one part cannot carry over to
  // the next.
  for (const sim::PartProfile& p : sim::partProfiles()) {
    SCOPED_TRACE(p.name);
    TempRig own;
    std::string serial = own.plug(p.name);
    HANDLE h = OpenVolume('D');
    auto status = [&] {
      Bytes answer(512);
      EXPECT_TRUE(SendCdb(h, {0xDD, 0x04}, true, answer.data(), 512).ok);
      return answer[0];
    };
    // Sends the part's own parameter block with only byte 3 replaced, and returns whether DD 01 01
    // was accepted.
    auto initialise = [&](uint8_t byte3) {
      Bytes block = parameterBlock(p);
      block[3] = byte3;
      return bool(SendCdb(h, {0xDD, 0x01, 0x01}, false, block.data(), 512).ok);
    };
    Bytes code = ramCode(sim::buildMpCodeFile(geometryOf(p), sim::Grade::Normal), 0);
    ASSERT_TRUE(SendCdb(h, {0xCC, 0xC0}, false, code.data(), DWORD(code.size())).ok);
    uint8_t partsOwn = parameterBlock(p)[3];
    // 0x20 is no spare size's code in parameterBlock, so it is refused on every part.
    for (uint8_t other : {0x1F, 0x2F, 0x4F, 0x20}) {
      if (other == partsOwn) continue;
      EXPECT_FALSE(initialise(other)) << "first, byte 3 " << int(other);
      EXPECT_EQ(status(), sim::StatusBadParameters);
    }
    // The refusals must leave the flash uninitialised, or the later 0x1F could be taken as a
    // re-initialisation.
    EXPECT_FALSE(own.machine().drive(serial)->controller.flashInitialised);
    EXPECT_TRUE(initialise(partsOwn)) << int(status());
    // Once the part's own code has initialised the flash, 0x1F is also accepted.
    EXPECT_TRUE(initialise(0x1F)) << "the erase variant, status " << int(status());
    for (uint8_t other : {0x2F, 0x4F, 0x20}) {
      if (other == partsOwn) continue;
      EXPECT_FALSE(initialise(other)) << "again, byte 3 " << int(other);
      EXPECT_EQ(status(), sim::StatusBadParameters);
    }
    CloseHandle(h);
  }
}

// ---- RAM code images ----

struct ImageCase {
  const char* name;
  void (*damage)(Bytes& image);
  // On refusal, the same value is expected from DD 04.
  uint8_t status;  // 0: accepted
};

class RamCodeImage : public ControllerTest, public ::testing::WithParamInterface<ImageCase> {};

// An accepted image sets the loaded code to Mp. A refused one leaves it at None, since nothing was
// loaded before.
TEST_P(RamCodeImage, HeaderAndChecksumDecide) {
  plug("KT8G");
  Bytes image = ramCode(mpFile, 0);
  GetParam().damage(image);
  auto r = out({0xCC, 0xC0}, image);
  EXPECT_EQ(r.ok, GetParam().status == 0);
  EXPECT_EQ(status(), GetParam().status);
  EXPECT_EQ(drive().controller.code, GetParam().status == 0 ? sim::LoadedCode::Mp : sim::LoadedCode::None);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RamCodeImage,
    ::testing::Values(
        ImageCase{"Sound", [](Bytes&) {}, 0},
        ImageCase{"PayloadByteFlipped", [](Bytes& b) { b[5000] ^= 0x40; }, sim::StatusImageChecksum},
        // What a tool that pads a short file with zeros would send.
        ImageCase{"TruncatedAndPadded", [](Bytes& b) { std::fill(b.begin() + 4096, b.end(), 0); },
                  sim::StatusImageChecksum},
        ImageCase{"HeaderByteFlipped", [](Bytes& b) { b[9] ^= 0x01; }, sim::StatusImageHeader},
        ImageCase{"AllZeros", [](Bytes& b) { std::fill(b.begin(), b.end(), 0); }, sim::StatusImageHeader},
        ImageCase{"CodeOfAnotherPart",
                  [](Bytes& b) {
                    // A KT2G image sent to the KT8G drive passes the header and checksum checks
                    // but is refused as another part's code.
                    b = ramCode(sim::buildMpCodeFile(geometryOf(*sim::findProfile("KT2G")), sim::Grade::Normal), 0);
                  },
                  sim::StatusWrongPart}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Controller, EveryProfileAnswersItsFlashIdOnceCodeIsLoaded) {
  for (const sim::PartProfile& p : sim::partProfiles()) {
    SCOPED_TRACE(p.name);
    TempRig own;
    own.plug(p.name);
    HANDLE h = OpenVolume('D');
    Bytes code = ramCode(sim::buildIdentificationFile(), sim::IdentificationCodeOffset);
    // DD 01 needs RAM code first, and the identification code is enough for it.
    ASSERT_TRUE(SendCdb(h, {0xCC, 0xC0}, false, code.data(), DWORD(code.size())).ok);
    Bytes answer(512, 0xEE);
    ASSERT_TRUE(SendCdb(h, {0xDD, 0x01}, true, answer.data(), 512).ok);
    // The answer is the profile's flash ID from byte 0, then its chip-enable map at byte 24, then
    // zeros. For example, bytes 25 to 511 count 512 − 25 = 487 zeros.
    EXPECT_TRUE(std::equal(p.flashId.begin(), p.flashId.end(), answer.begin()));
    EXPECT_EQ(answer[24], p.ceMap);
    EXPECT_EQ(std::count(answer.begin() + 25, answer.end(), 0), 512 - 25);
    CloseHandle(h);
  }
}

TEST_F(ControllerTest, FlashIdFaultReplacesTheAnswersFirstBytes) {
  plug("KT8G");
  std::string error;
  // The fault string's bytes replace the answer's first bytes, and the count after '#' selects
  // which DD 01 it hits.
  ASSERT_TRUE(rig.machine().addFault(serial, "flashid=EC0102#2", &error)) << error;
  loadIdentificationCode();
  Bytes first(512), second(512);
  ASSERT_TRUE(in({0xDD, 0x01}, &first).ok);
  ASSERT_TRUE(in({0xDD, 0x01}, &second).ok);
  // The first answer still carries the part's own first byte.
  EXPECT_EQ(first[0], 0x9B) << "the fault hits the second DD 01 only";
  // The fourth byte, 0x95, is not among the three the fault names.
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 4), (Bytes{0xEC, 0x01, 0x02, 0x95}));
}

// ---- Page records ----

TEST_F(ControllerTest, PatternPagesReadBackPageFirstAndErasedPagesAsZeros) {
  plug("KT2G");  // 64 pages of 2048 bytes, one channel
  initialiseFlash();
  // A pattern record is sent spare image first (512 bytes), then the 2048 page bytes.
  Bytes sent(2048 + 512);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 31 + 7);
  // With no block given, the pattern applies to page 5, which shows below in block 2.
  expectAccepted({0xDD, 0x02, 0x01, 0, 0, 3, 0, 5}, sent);  // page 5 only

  // Block 2, page 4, sector 0: two records (pages 4 and 5) from the stream.
  Bytes answer(2 * 2560);
  // Bytes 7 and 9 pick page 4 of block 2. Reading two records runs on into page 5, and each record
  // comes back page data first, then spare.
  ASSERT_TRUE(in({0xDD, 0x02, 0x02, 0, 0, 0, 0, 4, 0, 2}, &answer).ok);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 2560), Bytes(2560, 0)) << "erased page 4";
  EXPECT_TRUE(std::equal(answer.begin() + 2560, answer.begin() + 2560 + 2048, sent.begin() + 512)) << "page data";
  EXPECT_TRUE(std::equal(answer.begin() + 2560 + 2048, answer.end(), sent.begin())) << "spare image";

  // Starting at sector 4 of page 5: its spare image.
  Bytes spare(512);
  // Sector 4 is byte 4 × 512 = 2048 of the record, just past the page data, so the read starts at
  // the spare image.
  ASSERT_TRUE(in({0xDD, 0x02, 0x02, 0, 0, 0, 4, 5, 0, 0}, &spare).ok);
  EXPECT_TRUE(std::equal(spare.begin(), spare.end(), sent.begin()));

  Bytes pastEnd(512);
  // KT2G has blocks 0 to 2047, so block 0x0800 is past the end and reads as 0xFF.
  ASSERT_TRUE(in({0xDD, 0x02, 0x02, 0, 0, 0, 0, 0, 0x08, 0x00}, &pastEnd).ok);  // block 2048 of 2048
  EXPECT_EQ(pastEnd, Bytes(512, 0xFF));

  // DD 02 with no subcommand erases the whole pattern.
  expectAccepted({0xDD, 0x02}, {});
  ASSERT_TRUE(in({0xDD, 0x02, 0x02, 0, 0, 0, 0, 5, 0, 2}, &answer).ok);
  EXPECT_EQ(answer, Bytes(answer.size(), 0)) << "erase all clears the pattern";
}

// Whoever programs the pattern last, a scan reads that pattern: this handle, another machine of this
// process on the same rig, or another process. The first read keeps the first pattern in the
// controller's memory, so a copy that is not reread shows the first pattern again.
enum class PatternWriter { SameHandle, AnotherMachine, AnotherProcess };
struct PatternWriterCase {
  const char* name;
  PatternWriter writer;
};
class PatternRewrite : public ControllerTest, public ::testing::WithParamInterface<PatternWriterCase> {};

TEST_P(PatternRewrite, ScanReadsWhatTheLastWriterProgrammed) {
  plug("KT2G");  // 64 pages of 2048 bytes, one channel
  initialiseFlash();
  const std::vector<uint8_t> program = {0xDD, 0x02, 0x01, 0, 0, 3, 0, 5}, read = {0xDD, 0x02, 0x02, 0, 0, 0, 0, 5};
  Bytes first(2560), second(2560);
  for (size_t i = 0; i < first.size(); ++i) {
    first[i] = uint8_t(i * 31 + 7);
    second[i] = uint8_t(i * 17 + 3);
  }
  expectAccepted(program, first);
  Bytes answer(2560);
  ASSERT_TRUE(in(read, &answer).ok);
  ASSERT_TRUE(std::equal(answer.begin(), answer.begin() + 2048, first.begin() + 512));

  // Another machine programs through its own view of the drive, as a second program would.
  auto programElsewhere = [&] {
    // The other Machine is opened on the same rig folder, and its open error is not needed.
    auto other = sim::Machine::open(rig.folder() + "/rig", nullptr);
    if (!other) return false;
    auto ref = other->unitByLetter('D');
    uint8_t cdb[16] = {};
    std::copy(program.begin(), program.end(), cdb);
    // Unused CDB bytes stay zero up to the 16 the Command expects.
    sim::Command command{cdb, sim::Direction::Out, second.data(), uint32_t(second.size())};
    return ref && other->execute(*ref, command).isGood();
  };
  switch (GetParam().writer) {
    case PatternWriter::SameHandle: expectAccepted(program, second); break;
    case PatternWriter::AnotherMachine: ASSERT_TRUE(programElsewhere()); break;
    case PatternWriter::AnotherProcess: {
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      // std::_Exit ends the child without unwinding, so the child's copy of the fixture, its
      // TempRig included, is never destroyed there.
      if (child == 0) std::_Exit(programElsewhere() ? 0 : 1);  // touches nothing of this process's rig
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      // A change from outside the process is seen within the watch's window.
      std::this_thread::sleep_for(std::chrono::nanoseconds(2 * sim::ChangeWatch::RecentNs));
      break;
    }
  }
  ASSERT_TRUE(in(read, &answer).ok);
  EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + 2048, second.begin() + 512)) << "page data";
  EXPECT_TRUE(std::equal(answer.begin() + 2048, answer.end(), second.begin())) << "spare image";
}

INSTANTIATE_TEST_SUITE_P(Writers, PatternRewrite,
                         ::testing::Values(PatternWriterCase{"SameHandle", PatternWriter::SameHandle},
                                           PatternWriterCase{"AnotherMachine", PatternWriter::AnotherMachine},
                                           PatternWriterCase{"AnotherProcess", PatternWriter::AnotherProcess}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, TwoChannelsInterleaveTheirSectors) {
  plug("KT4GD");  // two channels, two chip enables each, 2048-byte pages
  initialiseFlash();
  Bytes sent(2560);
  // Sector k of the record holds the value k + 1. The spare image is 1, and the page sectors are 2
  // to 5.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i / 512 + 1);  // spare sector 1, page sectors 2..5
  expectAccepted({0xDD, 0x02, 0x01, 0, 0, 3, 0, 0}, sent);
  Bytes answer(2 * 2560);
  // Chip enable 1, block 7. The answer alternates channel 0 and channel 1 per sector, with the
  // spare image last.
  ASSERT_TRUE(in({0xDD, 0x02, 0x02, 1, 0, 0, 0, 0, 0, 7}, &answer).ok);
  // Page sectors 2..5 then the spare 1, each once per channel.
  const uint8_t expected[] = {2, 2, 3, 3, 4, 4, 5, 5, 1, 1};
  // Byte 100 is checked inside each 512-byte sector.
  for (size_t s = 0; s < 10; ++s) EXPECT_EQ(answer[s * 512 + 100], expected[s]) << "sector " << s;
}

TEST_F(ControllerTest, DefectTablesAreKeptPerChipEnable) {
  plug("KT4GD");
  initialiseFlash();
  Bytes dbt(4096, 0xA5), dpt(4096, 0x5A);
  // DD 02 04 sends the bad-block table for chip enable 1.
  expectAccepted({0xDD, 0x02, 0x04, 1}, dbt);
  // DD 02 05 takes the chip enable and a page offset. The table is stored at offset × page size,
  // here 2 × 2048 = 4096, so the kept blob grows to 8192 bytes.
  expectAccepted({0xDD, 0x02, 0x05, 1, 2}, dpt);  // page offset 2 of 2048-byte pages
  std::string folder = rig.machine().driveFolder(serial);
  EXPECT_EQ(sim::readBlob(folder, sim::dbtBlob(1)), dbt);
  Bytes kept = sim::readBlob(folder, sim::dptBlob(1));
  ASSERT_EQ(kept.size(), 4096u + 4096u);
  EXPECT_TRUE(std::equal(dpt.begin(), dpt.end(), kept.begin() + 4096));
  // The expected value equals 1 << 1 after a table for chip enable 1 alone.
  EXPECT_EQ(drive().controller.dbtKept, 0x02);
}

// ---- Sessions and restarts ----

Bytes initialTable() {
  // Bytes 520, 524 and 528 hold 32-bit big-endian values. The text entries at 1032, 1080 and 1128
  // are laid out as USB string descriptors: a length of 2n + 2, type 3, then each character in the
  // low byte of two.
  Bytes t(2048, 0);
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  auto descriptor = [&](size_t at, const std::string& text) {
    t[at] = uint8_t(2 * text.size() + 2);
    t[at + 1] = 3;
    for (size_t i = 0; i < text.size(); ++i) t[at + 2 + 2 * i] = uint8_t(text[i]);
  };
  auto inquiry = [&](size_t unit, uint8_t type, const char* text36) {
    // Each unit's 36-byte INQUIRY entry starts at 1177 + 36 × unit. Byte 0 is the device type, and
    // bytes 8 to 35 hold the 28 text bytes.
    size_t at = 1177 + 36 * unit;
    t[at] = type;
    std::memcpy(&t[at + 8], text36, 28);
  };
  be32(520, 2048);     // parameter area
  be32(524, 100000);   // unit 1
  be32(528, 200000);   // unit 2
  // The vendor and product IDs are little-endian: 0x1234 and 0x5678.
  t[1028] = 0x34, t[1029] = 0x12, t[1030] = 0x78, t[1031] = 0x56;
  descriptor(1032, "Maker");
  descriptor(1080, "Stick");
  descriptor(1128, "SER0042");
  // Byte 1176 holds the unit count minus one. 4 (five units) and 0xFF are refused.
  t[1176] = 1;  // two units
  inquiry(0, 5, "USB NANDCD-ROM Unit     2.00");
  inquiry(1, 0, "USB NANDFLASH DISK      2.00");
  return t;
}

// One to four units are what a drive shows; the refusals above cover the counts beyond.
TEST_F(ControllerTest, InitialTableOfFourUnitsRestartsWithFour) {
  plug("KT8G");
  initialiseFlash();
  Bytes table = initialTable();
  // 3 in the count byte asks for four units.
  table[1176] = 3;
  expectAccepted({0xDD, 0x03, 0x06}, table);
  sendSyndromeAndBanks();
  expectAccepted({0xDD, 0x05}, {});
  // The restart completes on the simulated clock, and the drive reappears after 2000 ms.
  rig.machine().clock().sleepMs(2000);
  EXPECT_EQ(drive().units.size(), 4u);
}

TEST_F(ControllerTest, RestartLeavesUsbAndReturnsWithTheInitialTablesIdentity) {
  plug("KT8G");
  initialiseFlash();
  expectAccepted({0xDD, 0x03, 0x06}, initialTable());
  sendSyndromeAndBanks();
  expectAccepted({0xDD, 0x05}, {});
  Bytes sector(512);
  // A jump after an initial table takes the drive off USB, so the handle opened before fails and
  // letter D is gone.
  EXPECT_FALSE(SendCdb(handle, {0x00}, true, nullptr, 0).ok) << "the old handle is dead";
  EXPECT_EQ(rig.machine().unitByLetter('D'), std::nullopt) << "away from USB";

  rig.machine().clock().sleepMs(2000);
  sim::Drive& d = drive();
  ASSERT_TRUE(d.present);
  ASSERT_EQ(d.units.size(), 2u);
  EXPECT_EQ(d.units[0].type, sim::UnitType::CdRom);
  // The first unit starts at the parameter area (2048) and has 100000 sectors. The second follows
  // at 2048 + 100000 = 102048.
  EXPECT_EQ(d.units[0].firstSector, 2048u);
  EXPECT_EQ(d.units[0].sectorCount, 100000u);
  EXPECT_EQ(d.units[1].type, sim::UnitType::Removable);
  EXPECT_EQ(d.units[1].firstSector, 102048u);
  // Bytes 16 to 31 of the INQUIRY text form the product field, and "USB NAND" fills the 8-byte
  // vendor field before it.
  EXPECT_EQ(d.units[1].product, "FLASH DISK      ");
  EXPECT_EQ(d.usb.vendorId, 0x1234);
  EXPECT_EQ(d.usb.productId, 0x5678);
  EXPECT_EQ(d.usb.manufacturer, "Maker");
  EXPECT_EQ(d.usb.serialNumber, "SER0042");
  EXPECT_EQ(d.controller.code, sim::LoadedCode::None) << "the RAM is cleared";
  EXPECT_EQ(d.controller.restarts, 1u);

  // The second unit shows up as the next letter after the restart.
  HANDLE second = OpenVolume('E');
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  uint8_t inq[36] = {};
  ASSERT_TRUE(SendCdb(second, {0x12, 0, 0, 0, 36}, true, inq, 36).ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 8), 28), "USB NANDFLASH DISK      2.00");
  CloseHandle(second);
}

TEST_F(ControllerTest, ArrangedSessionRestartsInPlace) {
  plug("KT8G");
  initialiseFlash();
  // DD 03 01 arranges a session that restarts in place, so the jump needs no initial table and the
  // handle survives.
  expectAccepted({0xDD, 0x03, 0x01}, {});
  sendSyndromeAndBanks();
  expectAccepted({0xDD, 0x05}, {});
  // Right after the jump, TEST UNIT READY answers CHECK CONDITION with NOT READY. After 1500 ms it
  // answers GOOD.
  auto notReady = SendCdb(handle, {0x00}, true, nullptr, 0);
  EXPECT_TRUE(notReady.ok);
  EXPECT_EQ(notReady.scsiStatus, sim::StatusCheckCondition);
  EXPECT_EQ(notReady.senseKey, sim::SenseNotReady);
  rig.machine().clock().sleepMs(1500);
  auto ready = SendCdb(handle, {0x00}, true, nullptr, 0);
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.scsiStatus, sim::StatusGood);
  // With no initial table, the drive keeps one unit.
  EXPECT_EQ(drive().units.size(), 1u);
}

TEST_F(ControllerTest, RestartThatLeavesUsbNeedsAnInitialTable) {
  plug("KT8G");
  initialiseFlash();
  sendSyndromeAndBanks();
  // Without an initial table or an arranged session, the jump is refused.
  EXPECT_FALSE(out({0xDD, 0x05}, {}).ok);
  EXPECT_EQ(status(), sim::StatusNoInitialTable);
}

TEST_F(ControllerTest, BankThatFailedKeepsTheJumpRefused) {
  plug("KT8G");
  initialiseFlash();
  expectAccepted({0xDD, 0x03, 0x06}, initialTable());
  sendSyndromeAndBanks();
  // Sending bank 4's bytes as bank 3 is refused. The jump is then refused as banks missing, so the
  // failure drops the bank 3 accepted earlier.
  EXPECT_FALSE(out({0xDD, 0x03, 0x08, 3}, bank(4)).ok);
  EXPECT_EQ(status(), sim::StatusBankMismatch);
  EXPECT_FALSE(out({0xDD, 0x05}, {}).ok);
  EXPECT_EQ(status(), sim::StatusBanksMissing);
  // Resending the right bank 3 is enough for the jump to be accepted.
  expectAccepted({0xDD, 0x03, 0x08, 3}, bank(3));
  expectAccepted({0xDD, 0x05}, {});
}

TEST_F(ControllerTest, KeptStateSurvivesInTheDrivesFiles) {
  plug("KT8G");
  initialiseFlash();
  Bytes card(512, 0);
  card[0] = 0x1E;
  // DD 03 03 takes the card size in byte 0. 0x1E is kept as 0x1E00 MB, the byte shifted left by 8.
  expectAccepted({0xDD, 0x03, 0x03}, card);
  expectAccepted({0xDD, 0x03, 0x06}, initialTable());
  std::string error;
  // A second Machine on the same folder reads only what was written to the drive's files, so each
  // checked field must be kept there.
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_TRUE(other) << error;
  const sim::ControllerState& c = other->drive(serial)->controller;
  EXPECT_EQ(c.code, sim::LoadedCode::Mp);
  EXPECT_TRUE(c.flashInitialised);
  EXPECT_EQ(c.cardSizeMb, 0x1E00u);
  EXPECT_EQ(c.mpCode.bankChecksums, drive().controller.mpCode.bankChecksums);
  EXPECT_EQ(sim::readBlob(rig.machine().driveFolder(serial), sim::InitialTableBlob), initialTable());
}

}  // namespace
