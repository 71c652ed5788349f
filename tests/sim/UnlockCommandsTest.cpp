// The drive's password-protected area: the unlock program's commands as the rig's controller
// answers them, and the state it keeps across re-plugs and program restarts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/Rig.h"
#include "platform/windows.h"
#include "sim/Machine.h"
#include "sim/Scsi.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"
#include "tests/support/UnitLayout.h"

using namespace testing_support;

namespace {

// These are the last two bytes of every well-formed block. MalformedBlocksAreIllegalRequests shows
// that a wrong second byte, or no guard at all, is refused.
constexpr uint8_t G0 = 0x5A, G1 = 0xC3;  // the firmware's guard

// The data-out block is 32 bytes. The first string fills bytes 0–15 and the second fills 16–31,
// each cut at 16 bytes and padded with zeros. For example, passwordBlock("pw") is 'p', 'w' and 30
// zeros, and a 16-character password gets no terminating zero.
std::vector<uint8_t> passwordBlock(const std::string& first, const std::string& second = {}) {
  std::vector<uint8_t> b(32, 0);
  std::memcpy(b.data(), first.data(), std::min<size_t>(16, first.size()));
  std::memcpy(b.data() + 16, second.data(), std::min<size_t>(16, second.size()));
  return b;
}

// A drive laid out as the reset tool leaves it: CD-ROM unit D:, protected removable unit E:.
class UnlockRig : public ::testing::Test {
 public:
  // Every test starts from a newly plugged drive with no password and the default retry limit,
  // which MalformedBlocksAreIllegalRequests checks is 2.
  void SetUp() override {
    serial = rig.plug();
    SetUnits(rig.machine(), serial, CdAndDisk(2048, 4096));
  }

  // The block is padded to 16 bytes with zeros, so a short list such as {0xF1, 0x07} reaches the
  // drive with zero guard bytes. Every command goes to D:, with a handle opened and closed for
  // each one. Empty data sends a null buffer of length 0.
  PassThroughResult send(std::vector<uint8_t> cdb, bool in, std::vector<uint8_t> data) {
    cdb.resize(16, 0);
    HANDLE h = OpenVolume('D');
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    PassThroughResult r = SendCdb(h, cdb, in, data.empty() ? nullptr : data.data(), DWORD(data.size()));
    CloseHandle(h);
    return r;
  }
  // Byte 2 is 0 for unlock, byte 3 is the area (9), and byte 4 is 3. The password goes in the
  // first half of the block.
  PassThroughResult unlock(const std::string& pw) {
    return send({0xF1, 0x06, 0x00, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, false, passwordBlock(pw));
  }
  // Change uses byte 4 = 4 and both halves, old password then new. The first password is set with
  // an empty old one.
  PassThroughResult change(const std::string& old, const std::string& now) {
    return send({0xF1, 0x06, 0x00, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, false, passwordBlock(old, now));
  }
  // Lock and query carry no data but are sent as data-in with length 0. A query with 512 bytes is
  // refused.
  PassThroughResult lock() { return send({0xF1, 0x06, 0x01, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, {}); }
  PassThroughResult query() { return send({0xF1, 0x06, 0x02, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, {}); }
  // This uses a different group byte (0x30) with the limit in byte 4. A limit of 0 is refused as
  // an illegal request.
  PassThroughResult retry(uint8_t n) { return send({0xF1, 0x30, 0x02, 0, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, {}); }
  // Sends TEST UNIT READY (opcode 0x00) to E:. The unit counts as ready only when the transport
  // succeeded and the status is GOOD.
  bool protectedUnitReady() {
    HANDLE h = OpenVolume('E');
    PassThroughResult r = SendCdb(h, {0x00, 0, 0, 0, 0, 0}, true, nullptr, 0);
    CloseHandle(h);
    return r.ok && r.scsiStatus == sim::StatusGood;
  }
  // Another process opens the rig: what a program restart sees.
  void restartProgram() {
    std::string error;
    // A second Machine is opened on the same folder and attached, so later commands reach the
    // state it read from disk. It is also kept in other for the fixture's lifetime.
    std::shared_ptr<sim::Machine> fresh = sim::Machine::open(rig.machine().folder(), &error);
    ASSERT_TRUE(fresh) << error;
    platform::AttachMachine(fresh);
    other = fresh;
  }
  void replug() {
    std::string error;
    // The drive is unplugged from the fixture's machine, and that machine is attached again,
    // undoing restartProgram. The same serial is then plugged back, and ASSERT_EQ checks the rig
    // kept it.
    ASSERT_TRUE(rig.machine().unplug(serial, &error)) << error;
    platform::AttachMachine(rig.shared());
    ASSERT_EQ(rig.plug("KT8G", serial), serial);
  }

  TempRig rig;
  std::string serial;
  std::shared_ptr<sim::Machine> other;
};

// One run through the password states; each row is a step and the drive's answer to it.
TEST_F(UnlockRig, PasswordStateMachine) {
  // Each answer maps to the status and sense checks below. NoPassword and Refused are both CHECK
  // CONDITION, with sense key 5 (ILLEGAL REQUEST) or 7 (DATA PROTECT).
  enum Answer { Good, NoPassword, Refused };
  struct Step {
    const char* what;
    std::function<PassThroughResult(UnlockRig&)> command;  // null: an action without answer
    std::function<void(UnlockRig&)> action;
    Answer answer;
    int triesLeft;  // Refused: the information field
    bool ready;     // the protected unit afterwards
  };
  // Both wrappers turn the lambdas into std::function so every row of the table has the same type.
  auto cmd = [](auto f) { return std::function<PassThroughResult(UnlockRig&)>(f); };
  auto act = [](auto f) { return std::function<void(UnlockRig&)>(f); };
  // With the default limit of 2, the empty probes leave 2 tries and "guess" leaves 1. The count
  // survives a restart, so "guess2" leaves 0, and after that even the right password is refused
  // until a re-plug. A successful change also restores the count: the wrong unlock after it shows
  // 1 again. Under limit 3, three wrong passwords count 2, 1, 0.
  const Step steps[] = {
      {"fresh: no password", cmd([](UnlockRig& t) { return t.query(); }), {}, NoPassword, 0, true},
      {"open area takes any unlock", cmd([](UnlockRig& t) { return t.unlock("any"); }), {}, Good, 0, true},
      {"lock without password", cmd([](UnlockRig& t) { return t.lock(); }), {}, Good, 0, false},
      {"set first password", cmd([](UnlockRig& t) { return t.change("", "secret"); }), {}, Good, 0, false},
      {"query: password set", cmd([](UnlockRig& t) { return t.query(); }), {}, Good, 0, false},
      {"start probe is not counted", cmd([](UnlockRig& t) { return t.unlock(""); }), {}, Refused, 2, false},
      {"probe again, still 2", cmd([](UnlockRig& t) { return t.unlock(""); }), {}, Refused, 2, false},
      {"wrong password", cmd([](UnlockRig& t) { return t.unlock("guess"); }), {}, Refused, 1, false},
      {"program restarts", {}, act([](UnlockRig& t) { t.restartProgram(); }), Good, 0, false},
      {"second wrong: locked out", cmd([](UnlockRig& t) { return t.unlock("guess2"); }), {}, Refused, 0, false},
      {"right password refused past the limit", cmd([](UnlockRig& t) { return t.unlock("secret"); }), {}, Refused, 0, false},
      {"change refused past the limit", cmd([](UnlockRig& t) { return t.change("secret", "x"); }), {}, Refused, 0, false},
      {"program restarts again", {}, act([](UnlockRig& t) { t.restartProgram(); }), Good, 0, false},
      {"still locked out", cmd([](UnlockRig& t) { return t.unlock("secret"); }), {}, Refused, 0, false},
      {"re-plug clears the lock-out", {}, act([](UnlockRig& t) { t.replug(); }), Good, 0, false},
      {"right password opens", cmd([](UnlockRig& t) { return t.unlock("secret"); }), {}, Good, 0, true},
      {"lock", cmd([](UnlockRig& t) { return t.lock(); }), {}, Good, 0, false},
      {"wrong old password counts", cmd([](UnlockRig& t) { return t.change("nope", "new"); }), {}, Refused, 1, false},
      {"change with the right one", cmd([](UnlockRig& t) { return t.change("secret", "0123456789abcdef"); }), {}, Good, 0, false},
      {"old password no longer opens", cmd([](UnlockRig& t) { return t.unlock("secret"); }), {}, Refused, 1, false},
      {"16-character password opens", cmd([](UnlockRig& t) { return t.unlock("0123456789abcdef"); }), {}, Good, 0, true},
      {"retry limit 3", cmd([](UnlockRig& t) { return t.retry(3); }), {}, Good, 0, true},
      {"lock again", cmd([](UnlockRig& t) { return t.lock(); }), {}, Good, 0, false},
      {"re-plug keeps password, area locked", {}, act([](UnlockRig& t) { t.replug(); }), Good, 0, false},
      {"wrong under limit 3", cmd([](UnlockRig& t) { return t.unlock("a"); }), {}, Refused, 2, false},
      {"wrong again", cmd([](UnlockRig& t) { return t.unlock("b"); }), {}, Refused, 1, false},
      {"third wrong: locked out", cmd([](UnlockRig& t) { return t.unlock("c"); }), {}, Refused, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Action rows have no answer. Their answer and triesLeft fields are ignored, and only
    // readiness is checked.
    if (s.action) {
      s.action(*this);
    } else {
      PassThroughResult r = s.command(*this);
      // ASSERT ends the whole run at the first transport failure, since every later row depends on
      // the state the earlier rows left.
      ASSERT_TRUE(r.ok) << "a refusal is a drive's answer, not a transport failure";
      if (s.answer == Good) {
        EXPECT_EQ(r.scsiStatus, sim::StatusGood);
      } else if (s.answer == NoPassword) {
        EXPECT_EQ(r.scsiStatus, sim::StatusCheckCondition);
        EXPECT_EQ(r.senseKey, 0x05);
        EXPECT_EQ(r.asc, 0x74);
      } else {
        EXPECT_EQ(r.scsiStatus, sim::StatusCheckCondition);
        EXPECT_EQ(r.senseKey, 0x07);
        EXPECT_EQ(r.asc, 0x74);
        EXPECT_EQ(r.ascq, 0x71);
        EXPECT_TRUE(r.informationValid);
        // The sense information field carries the number of tries left.
        EXPECT_EQ(r.information, uint32_t(s.triesLeft));
      }
    }
    // Readiness is checked after every row, actions included.
    EXPECT_EQ(protectedUnitReady(), s.ready);
  }
}

// Wrong guards, stray bytes and wrong transfers are refused without touching the state.
TEST_F(UnlockRig, MalformedBlocksAreIllegalRequests) {
  // A length of 0 sends no data buffer. Any other length sends that many zero bytes in the given
  // direction.
  struct Case {
    const char* what;
    std::vector<uint8_t> cdb;
    bool in;
    size_t length;
  } cases[] = {
      {"lock, wrong guard", {0xF1, 0x06, 0x01, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, 0x00}, true, 0},
      {"lock, no guard", {0xF1, 0x06, 0x01, 9, 3}, true, 0},
      {"lock, stray byte 13", {0xF1, 0x06, 0x01, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, G0, G1}, true, 0},
      {"lock, unknown area", {0xF1, 0x06, 0x01, 7, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 0},
      {"lock, change form", {0xF1, 0x06, 0x01, 9, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 0},
      {"unlock, 16 bytes", {0xF1, 0x06, 0x00, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, false, 16},
      {"unlock, data in", {0xF1, 0x06, 0x00, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 32},
      {"query with data", {0xF1, 0x06, 0x02, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 512},
      {"retry limit 0", {0xF1, 0x30, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 0},
      {"table read with guard", {0xF1, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, G0, G1}, true, 2048},
      {"table read, 512 bytes", {0xF1, 0x07, 0x00}, true, 512},
  };
  // Every case must come back as a drive answer with sense key 5, not as a transport failure.
  for (auto& c : cases) {
    PassThroughResult r = send(c.cdb, c.in, std::vector<uint8_t>(c.length));
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.scsiStatus, sim::StatusCheckCondition) << c.what;
    EXPECT_EQ(r.senseKey, 0x05) << c.what;
  }
  // The refusals changed nothing: E: is still open and the retry limit is still 2, so "retry limit
  // 0" was not applied.
  EXPECT_TRUE(protectedUnitReady());
  EXPECT_EQ(rig.machine().drive(serial)->controller.protection.retryLimit, 2);
}

TEST_F(UnlockRig, TableReadGivesTheTableAsWritten) {
  std::vector<uint8_t> table(2048);
  // Here i*7+1 is cut to one byte, so neighbouring bytes differ and a shifted or partial copy
  // would not compare equal.
  for (size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7 + 1);
  // Until a table is kept, the table read is refused.
  EXPECT_EQ(send({0xF1, 0x07}, true, std::vector<uint8_t>(2048)).scsiStatus, sim::StatusCheckCondition);  // none yet
  sim::Drive* d = rig.machine().drive(serial);
  // The blob is written into the drive's folder first. Then initialTableKept is set and the drive
  // saved, so the controller serves the table that was written.
  ASSERT_TRUE(sim::writeBlob(rig.machine().driveFolder(serial), sim::InitialTableBlob, 0, table.data(), table.size(), true));
  d->controller.initialTableKept = true;
  ASSERT_TRUE(rig.machine().saveDrive(*d));
  std::vector<uint8_t> got(2048);
  HANDLE h = OpenVolume('D');
  // Only bytes 0 and 1 are set, and the guard bytes stay zero. The malformed cases show that a
  // block with the guard, or a 512-byte read, is refused, so exactly 2048 bytes are read in.
  std::vector<uint8_t> cdb(16, 0);
  cdb[0] = 0xF1;
  cdb[1] = 0x07;
  PassThroughResult r = SendCdb(h, cdb, true, got.data(), 2048);
  CloseHandle(h);
  EXPECT_EQ(r.scsiStatus, sim::StatusGood);
  EXPECT_EQ(got, table);
}

// The state file holds the password state and a reader gets it back; the protected unit is the
// drive's setting.
TEST_F(UnlockRig, StateIsSavedAndReadBack) {
  // This leaves password "pw", the area locked, one wrong try (information 1 under the default
  // limit of 2) and then limit 5. Changing the limit does not reset the wrong count.
  ASSERT_EQ(change("", "pw").scsiStatus, sim::StatusGood);
  ASSERT_EQ(lock().scsiStatus, sim::StatusGood);
  ASSERT_EQ(unlock("bad").information, 1u);
  ASSERT_EQ(retry(5).scsiStatus, sim::StatusGood);
  std::string error;
  auto fresh = sim::Machine::open(rig.machine().folder(), &error);
  ASSERT_TRUE(fresh) << error;
  const sim::PasswordState& p = fresh->drive(serial)->controller.protection;
  // The password is stored zero-padded, so reading it as a C string gives exactly "pw".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.password.data())), "pw");
  EXPECT_TRUE(p.locked);
  EXPECT_EQ(p.wrongCount, 1);
  EXPECT_EQ(p.retryLimit, 5);
  // None of the password commands sets the protected unit, and it reads back as -1.
  EXPECT_EQ(p.protectedUnit, -1);

  sim::Drive* d = rig.machine().drive(serial);
  d->controller.protection.protectedUnit = 0;  // the CD-ROM unit's slot: the first unit is protected now
  ASSERT_TRUE(rig.machine().saveDrive(*d));
  // With unit 0 protected, E: answers ready even though the area is still locked.
  EXPECT_TRUE(protectedUnitReady());
  auto reread = sim::Machine::open(rig.machine().folder(), &error);
  // A fresh read of the folder shows that saveDrive wrote the new unit.
  EXPECT_EQ(reread->drive(serial)->controller.protection.protectedUnit, 0);
}

}  // namespace
