// The unlock program's command layer: each command's block, direction and data on the wire, the
// success rule of the pass-through, and the INQUIRY text and match.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "tests/support/CommandLog.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"
#include "unlock/Ucmd.h"
#include "unlock/Uissuescsi.h"

using namespace testing_support;
using namespace Sentrel;

namespace {

using Block = std::array<uint8_t, 16>;

class CommandLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serial that plug() returns is the key that fault(), clearFaults() and drive() use later
    // to reach this drive on the rig machine.
    serial = rig.plug();
    SetUnits(rig.machine(), serial, CdAndDisk(2048, 4096));
    // The handle is opened on letter D. If the ASSERT fails, SetUp stops but TearDown still runs,
    // so CloseDriveHandle can be given INVALID_HANDLE_VALUE.
    handle = OpenDrive('D');
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { CloseDriveHandle(handle); }
  // Adds one fault to this drive. The part after @ names the command by its leading block bytes in
  // hex; the cases pair F10602 with the query's F1 06 02. A spec the rig rejects fails the test
  // and shows the rig's error text.
  void fault(const std::string& spec) {
    std::string error;
    ASSERT_TRUE(rig.machine().addFault(serial, spec, &error)) << error;
  }

  TempRig rig;
  std::string serial;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// The new password is set only when a second string is given, so an unlock block keeps its second
// half at zero.
PasswordBlock block(const char* first, const char* second = nullptr) {
  PasswordBlock b;
  b.SetPassword(first);
  if (second) b.SetNewPassword(second);
  return b;
}

// Sends a block of its own: S_SendPassword wipes the one it is given.
bool SendBlock(HANDLE h, uint8_t area, PasswordBlock b, bool change, CommandAnswer* answer = nullptr) {
  return S_SendPassword(h, area, b, change, answer);
}

// Builds the expected 32-byte payload: the first string at offset 0 and the second at offset 16,
// with all other bytes zero. For example, bytes32("old", "new") puts o,l,d in bytes 0–2 and n,e,w
// in bytes 16–18.
std::vector<uint8_t> bytes32(const std::string& a, const std::string& b = {}) {
  std::vector<uint8_t> v(32, 0);
  std::memcpy(v.data(), a.data(), a.size());
  std::memcpy(v.data() + 16, b.data(), b.size());
  return v;
}

TEST_F(CommandLayer, EachCommandSendsItsBlockDirectionAndData) {
  struct Case {
    const char* name;
    std::function<bool(HANDLE)> send;
    Block cdb;
    sim::Direction direction;
    uint32_t length;
    std::vector<uint8_t> data;  // what goes out; empty: not compared
  } cases[] = {
      {"unlock", [](HANDLE h) { return SendBlock(h, 9, block("secret"), false); },
       {0xF1, 0x06, 0x00, 0x09, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::Out, 32, bytes32("secret")},
      {"unlock, area 8", [](HANDLE h) { return SendBlock(h, 8, block(""), false); },
       {0xF1, 0x06, 0x00, 0x08, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::Out, 32, bytes32("")},
      {"change, 16 characters and an empty new one",
       [](HANDLE h) { return SendBlock(h, 9, block("0123456789abcdefXYZ", ""), true); },
       {0xF1, 0x06, 0x00, 0x09, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::Out, 32,
       bytes32("0123456789abcdef")},
      {"change", [](HANDLE h) { return SendBlock(h, 9, block("old", "new"), true); },
       {0xF1, 0x06, 0x00, 0x09, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::Out, 32, bytes32("old", "new")},
      {"lock", [](HANDLE h) { return S_Lock(h, 9); },
       {0xF1, 0x06, 0x01, 0x09, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::In, 0, {}},
      {"query", [](HANDLE h) { return S_CheckPassword(h, 9); },
       {0xF1, 0x06, 0x02, 0x09, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::In, 0, {}},
      {"retry limit", [](HANDLE h) { return S_SetRetryTimes(h, 1, 5); },
       {0xF1, 0x30, 0x02, 0x01, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xC3}, sim::Direction::In, 0, {}},
      {"table read", [](HANDLE h) {
         uint8_t table[InitialTableSize];
         return S_ReadInitialTable(h, table);
       },
       {0xF1, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sim::Direction::In, 2048, {}},
  };
  // Each case gets a fresh CommandLog, so take() holds only that case's commands. The ASSERT on
  // the count stops the case before sent[0] is read from an empty log.
  for (auto& c : cases) {
    CommandLog log;
    c.send(handle);
    auto sent = log.take();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].cdb, c.cdb) << c.name;
    EXPECT_EQ(sent[0].direction, c.direction) << c.name;
    EXPECT_EQ(sent[0].length, c.length) << c.name;
    // Lock, query, retry limit and table read send no outgoing data, so their empty data field
    // skips this comparison.
    if (!c.data.empty()) {
      EXPECT_EQ(sent[0].data, c.data) << c.name;
    }
  }
}

// True only for a call that succeeded with GOOD; the layer keeps a missing answer apart from a
// refusal.
TEST_F(CommandLayer, SuccessRuleKeepsTheLayersApart) {
  struct Case {
    const char* name;
    const char* fault;  // on the query; null: none
    bool result;
    ScsiLayer layer;
    // Compared exactly against the rig's clock. A 19000 ms delay shows up as 19000, but a 30000 ms
    // delay shows up as 20000 because the time-out ends the wait first.
    DWORD elapsedMs = 0;  // on the rig's clock
  } cases[] = {
      {"good (a password is set)", nullptr, true, ScsiLayer::Good},
      {"transport fails", "fail@F10602", false, ScsiLayer::TransportFailed},
      {"returned length unset", "nolength@F10602", false, ScsiLayer::TransportFailed},
      {"controller refuses outright", "status=0x61@F10602", false, ScsiLayer::TransportFailed},
      {"CHECK CONDITION", "check=052400@F10602", false, ScsiLayer::DeviceRefused},
      {"slow, within the 20 s time-out", "slow=19000@F10602", true, ScsiLayer::Good, 19000},
      {"slower than the 20 s time-out", "slow=30000@F10602", false, ScsiLayer::TransportFailed, 20000},
  };
  // Sets "pw" over an empty old password so that the query with no fault ends GOOD. The first case
  // relies on this.
  ASSERT_TRUE(SendBlock(handle, 9, block("", "pw"), true));
  for (auto& c : cases) {
    std::string error;
    // Faults are cleared before every case so one case's fault never reaches the next one's query.
    // The error text from clearFaults is ignored.
    rig.machine().clearFaults(serial, &error);
    if (c.fault) fault(c.fault);
    CommandAnswer answer;
    DWORD before = GetTickCount();
    EXPECT_EQ(S_CheckPassword(handle, 9, &answer), c.result) << c.name;
    // GetTickCount values are unsigned, so the difference is the elapsed time even if the counter
    // wraps.
    EXPECT_EQ(GetTickCount() - before, c.elapsedMs) << c.name;
    EXPECT_EQ(answer.Layer, c.layer) << c.name;
  }
  std::string error;
  rig.machine().clearFaults(serial, &error);
  CommandAnswer answer;
  // With an invalid handle the call cannot reach a drive. The answer still reports
  // TransportFailed, not DeviceRefused.
  EXPECT_FALSE(S_CheckPassword(INVALID_HANDLE_VALUE, 9, &answer));
  EXPECT_EQ(answer.Layer, ScsiLayer::TransportFailed);
}

// The area is given "pw" and locked, and each refusal then lowers the remaining count. The empty
// probe leaves 2 and "bad" leaves 1. The next "bad" locks the drive out, and after that even the
// right "pw" reads as LockedOut with 0 remaining.
TEST_F(CommandLayer, RefusalsReadAsTheDriveMeantThem) {
  ASSERT_TRUE(SendBlock(handle, 9, block("", "pw"), true));
  ASSERT_TRUE(S_Lock(handle, 9));
  struct Case {
    const char* password;
    PasswordRefusal refusal;
    int remaining;
  } cases[] = {
      {"", PasswordRefusal::WrongPassword, 2},  // the probe
      {"bad", PasswordRefusal::WrongPassword, 1},
      {"bad", PasswordRefusal::LockedOut, 0},
      {"pw", PasswordRefusal::LockedOut, 0},
  };
  for (auto& c : cases) {
    CommandAnswer answer;
    EXPECT_FALSE(SendBlock(handle, 9, block(c.password), false, &answer));
    PasswordVerdict v = ReadPasswordVerdict(answer);
    EXPECT_EQ(v.Refusal, c.refusal) << c.password;
    EXPECT_EQ(v.Remaining, c.remaining) << c.password;
  }
  // A transport failure on the unlock is read as Other, so a missing answer is never counted as a
  // wrong password.
  fault("fail@F10600");
  CommandAnswer answer;
  EXPECT_FALSE(SendBlock(handle, 9, block("pw"), false, &answer));
  EXPECT_EQ(ReadPasswordVerdict(answer).Refusal, PasswordRefusal::Other);
}

// Each case breaks one precondition of IssueScsi: the direction is neither in nor out, the length
// is negative, or the length is larger than ScsiDataSize. A log count of zero shows the command
// was refused before anything was sent.
TEST_F(CommandLayer, IssueScsiRefusesWhatItCannotSend) {
  struct Case {
    const char* name;
    int direction;
    int32_t length;
  } cases[] = {
      {"unknown direction", 3, 0},
      {"negative length out", ScsiDataOut, -1},
      {"length beyond the buffer in", ScsiDataIn, ScsiDataSize + 1},
  };
  for (auto& c : cases) {
    CommandLog log;
    auto r = std::make_unique<ScsiCommandRecord>();
    r->Device = handle;
    r->Cdb[0] = 0x00;
    r->DataLength = c.length;
    EXPECT_FALSE(IssueScsi(*r, c.direction)) << c.name;
    EXPECT_EQ(log.count(), 0u) << c.name;
  }
}

// The layout has no initial table yet, so the read fails. Filling the buffer with 0xA5 and
// checking every byte shows the failed read wrote nothing into it.
TEST_F(CommandLayer, FailedTableReadLeavesTheBufferAlone) {
  uint8_t table[InitialTableSize];
  std::memset(table, 0xA5, sizeof table);
  EXPECT_FALSE(S_ReadInitialTable(handle, table));  // the drive has none yet
  for (uint8_t b : table) ASSERT_EQ(b, 0xA5);
}

// The block that carried the passwords is wiped once S_SendPassword returns, whatever the drive
// answered; the drive took them from that block itself, so no other copy of them was made.
TEST_F(CommandLayer, TheBlockThatCarriedThePasswordsIsWipedOnReturn) {
  // Sets "pw" first so the unlock and change cases have a password to match or miss.
  ASSERT_TRUE(SendBlock(handle, 9, block("", "pw"), true));
  struct Case {
    const char* name;
    const char* fault;  // on F1 06 00; null: none
    bool change;
    const char *old, *next;
    HANDLE handle;
    bool result;
    bool reaches;  // the command reaches the drive
  } cases[] = {
      {"unlock accepted", nullptr, false, "pw", "", handle, true, true},
      {"change accepted", nullptr, true, "pw", "pw2", handle, true, true},
      {"unlock refused", nullptr, false, "wrong", "", handle, false, true},
      {"change refused", nullptr, true, "wrong", "pw3", handle, false, true},
      {"drive refuses outright", "check=052400@F10600", false, "pw2", "", handle, false, true},
      {"transport fails", "fail@F10600", true, "pw2", "pw4", handle, false, true},
      {"invalid handle", nullptr, true, "pw2", "pw4", INVALID_HANDLE_VALUE, false, false},
  };
  for (auto& c : cases) {
    std::string error;
    rig.machine().clearFaults(serial, &error);
    if (c.fault) fault(c.fault);
    // Locking before each case makes every unlock start from a locked area. The lock uses F1 06
    // 01, so a fault aimed at F10600 leaves it alone.
    ASSERT_TRUE(S_Lock(handle, 9)) << c.name;
    PasswordBlock b = block(c.old, c.next);
    CommandLog log;
    EXPECT_EQ(S_SendPassword(c.handle, 9, b, c.change), c.result) << c.name;
    // The block must be all zeros on every path, including a refusal, a transport failure and an
    // invalid handle.
    for (uint8_t x : b.Bytes) ASSERT_EQ(x, 0) << c.name;
    // Filtering on F1 06 00 leaves out the lock sent just before, so only the password command is
    // counted.
    auto sent = log.matching({0xF1, 0x06, 0x00});
    ASSERT_EQ(sent.size(), c.reaches ? 1u : 0u) << c.name;
    if (!c.reaches) continue;
    // The transfer's buffer is compared with the caller's own block. Equality shows the drive read
    // from that block and no copy of it was made.
    EXPECT_EQ(sent[0].buffer, b.Bytes) << c.name << ": the drive read the caller's block";
    // The logged data was captured when the command was sent, before the wipe, so it still holds
    // the passwords laid out as bytes32 expects.
    EXPECT_EQ(sent[0].data, bytes32(c.old, c.next)) << c.name;
  }
}

// Only 16 bytes of the 17-character password are kept, and "x" then fills byte 16. The first 17
// bytes therefore read "abcdefghijklmnop" followed by "x", and bytes 17–31 stay zero until Clear
// zeroes all of them.
TEST(Password, BlockHoldsAtMostSixteenBytesAndWipes) {
  PasswordBlock b;
  b.SetPassword("abcdefghijklmnopq");
  b.SetNewPassword("x");
  EXPECT_EQ(std::memcmp(b.Bytes, "abcdefghijklmnopx", 17), 0);
  for (int i = 17; i < 32; ++i) EXPECT_EQ(b.Bytes[i], 0);
  b.Clear();
  for (uint8_t x : b.Bytes) EXPECT_EQ(x, 0);
}

TEST(Inquiry, TextAndMatch) {
  // Builds a 36-byte INQUIRY answer with the vendor at offset 8, the product at 16 and the
  // revision at 32. Every other byte stays zero.
  auto data = [](const char* vendor8, const char* product16, const char* revision4) {
    std::array<uint8_t, 36> d{};
    std::memcpy(d.data() + 8, vendor8, 8);
    std::memcpy(d.data() + 16, product16, 16);
    std::memcpy(d.data() + 32, revision4, 4);
    return d;
  };
  struct Case {
    const char* name;
    std::array<uint8_t, 36> inquiry;
    const char* vender;
    const char* product;
    const char* text;
    bool match;
  } cases[] = {
      {"space padded", data("Nuvella ", "USB Flash Disk  ", "1.00"), "Nuvella", "USB", "Nuvella USB Flash Disk  1.00", true},
      {"zero padded runs together", data("Nuvella\0", "USB CD-ROM\0\0\0\0\0\0", "1.00"), "Nuvella", "USB CD",
       "NuvellaUSB CD-ROM1.00", true},
      {"case differs", data("Nuvella ", "USB Flash Disk  ", "1.00"), "Nuvella", "usb", "Nuvella USB Flash Disk  1.00", false},
      {"empty vender", data("Nuvella ", "USB Flash Disk  ", "1.00"), "", "USB", "Nuvella USB Flash Disk  1.00", false},
      {"empty product", data("Nuvella ", "USB Flash Disk  ", "1.00"), "Nuvella", "", "Nuvella USB Flash Disk  1.00", false},
      {"one occurrence serves both", data("Nuvella ", "USB Flash Disk  ", "1.00"), "Nuvella", "vella",
       "Nuvella USB Flash Disk  1.00", true},
      {"across fields", data("Nuvella ", "USB Flash Disk  ", "1.00"), "Disk  1.0", "a USB", "Nuvella USB Flash Disk  1.00", true},
      {"other maker", data("Othermk ", "USB Flash Disk  ", "1.00"), "Nuvella", "USB", "Othermk USB Flash Disk  1.00", false},
      {"control and high bytes dropped, 0x7F kept", data("\x01Nuvella", "USB\x7F Flash Disk\x80", "1.00"), "Nuvella",
       "USB\x7F", "NuvellaUSB\x7F Flash Disk1.00", true},
  };
  // The cases show InquiryText joining the three fields as raw bytes. It drops bytes below 0x20
  // and above 0x7F and keeps 0x7F, so zero padding runs fields together. The match is a
  // case-sensitive substring test on both strings, which fails on an empty one, may use a single
  // occurrence for both, and may span field borders.
  for (auto& c : cases) {
    std::string text = InquiryText(c.inquiry.data());
    EXPECT_EQ(text, c.text) << c.name;
    EXPECT_EQ(InquiryMatches(text, c.vender, c.product), c.match) << c.name;
  }
}

// 'E' is the rig's disk unit and gives the rig's INQUIRY text and USB serial. 'Q' has no unit, so
// both reads fail.
TEST_F(CommandLayer, InquiryAndSerialOfARigUnit) {
  std::string text, serialText;
  ASSERT_TRUE(ReadInquiryText('E', &text));
  EXPECT_EQ(text, "USB NANDFLASH DISK      2.00");
  ASSERT_TRUE(ReadDeviceSerial('E', &serialText));
  EXPECT_EQ(serialText, rig.machine().drive(serial)->usb.serialNumber);
  EXPECT_FALSE(ReadInquiryText('Q', &text));
  EXPECT_FALSE(ReadDeviceSerial('Q', &serialText));
  // The INQUIRY takes the shared sender's success rule: data only from a call that ended GOOD.
  struct Case {
    const char* fault;
    bool read;
  } cases[] = {{"check=052400@12", false}, {"fail@12", false}, {"nolength@12", false}, {"slow=3000@12", false},
               {"slow=1999@12", true}};
  // The faults target opcode 12, INQUIRY. A 1999 ms delay still reads but a 3000 ms delay fails,
  // so this command's time-out lies between those values and well under the 20 s of the password
  // commands.
  for (auto& c : cases) {
    std::string error;
    rig.machine().clearFaults(serial, &error);
    fault(c.fault);
    // The "untouched" sentinel shows that a failed read leaves the caller's string as it was.
    text = "untouched";
    EXPECT_EQ(ReadInquiryText('E', &text), c.read) << c.fault;
    EXPECT_EQ(text, c.read ? "USB NANDFLASH DISK      2.00" : "untouched") << c.fault;
  }
}

}  // namespace
