// The fault matrix: every command a run sends in NG types 0, 1, 2, 4 and DG types 0, 2, 3, under
// every fault kind of the rig, ends the run with its code, and nothing but the failure path follows.
#include <gtest/gtest.h>

#include <map>

#include "driveaccess/ErrorCodes.h"
#include "resettool/TextFormat.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

using Key = std::array<uint8_t, 3>;

bool IsBlockCommand(uint8_t op) { return op == 0x00 || op == 0x12 || op == 0x25 || op == 0x28 || op == 0x2A; }
Key KeyOf(const std::array<uint8_t, 16>& cdb) {
  return IsBlockCommand(cdb[0]) ? Key{cdb[0], 0, 0} : Key{cdb[0], cdb[1], cdb[2]};
}
std::string Hex(const Key& k) {
  char text[8];
  if (IsBlockCommand(k[0])) std::snprintf(text, sizeof text, "%02X", k[0]);
  else std::snprintf(text, sizeof text, "%02X%02X%02X", k[0], k[1], k[2]);
  return text;
}

enum class Kind { Fail, Check, Status, StatusUnreadable, Unplug, NoComeback, Stranger };
const char* NameOf(Kind k) {
  static const char* names[] = {"fail", "check", "status", "dd04-fails", "unplug", "nocomeback", "stranger"};
  return names[int(k)];
}
constexpr int InjectedStatus = 0x37;

// The code the run ends with when command key meets the fault kind.
int Expected(const ResetMode& mode, const Key& key, Kind kind) {
  bool down = mode.Grade == ResetGrade::Down;
  if (kind == Kind::NoComeback) return down ? ERR_READY_TIMEOUT : ERR_LINK_TIMEOUT;
  if (kind == Kind::Stranger) return ERR_WRONG_DRIVE;
  // Commands whose result is true or false: a fixed code whatever the drive says.
  static const std::map<Key, int> fixed = {{{0xCC, 0xC0, 0}, ERR_RAM_CODE_LOAD}, {{0xDD, 0x01, 0x01}, ERR_FLASH_INITIAL},
                                           {{0xDD, 0x02, 0x00}, ERR_ERASE_ALL},  {{0x12, 0, 0}, ERR_WRONG_DRIVE},
                                           {{0x2A, 0, 0}, ERR_UNIT_WRITE},       {{0x28, 0, 0}, ERR_UNIT_WRITE}};
  if (auto f = fixed.find(key); f != fixed.end()) return f->second;
  if (key == Key{0x00, 0, 0}) return kind == Kind::Unplug ? ERR_READY_TIMEOUT : 0;  // the ready wait asks again
  if (down && key == Key{0xDD, 0x03, 0x00}) return ERR_ERASE_ALL;
  static const std::map<Key, int> own = {
      {{0xDD, 0x02, 0x01}, ERR_PATTERN},       {{0xDD, 0x02, 0x04}, ERR_WRITE_DBT},     {{0xDD, 0x02, 0x05}, ERR_WRITE_DPT},
      {{0xDD, 0x03, 0x00}, ERR_SEARCH_SYS_BLOCK}, {{0xDD, 0x03, 0x01}, ERR_ARRANGE_VU}, {{0xDD, 0x03, 0x02}, ERR_FLASH_SIZE},
      {{0xDD, 0x03, 0x03}, ERR_CARD_SIZE},     {{0xDD, 0x03, 0x04}, ERR_ASSIGN_SYS_VU}, {{0xDD, 0x03, 0x05}, ERR_ZONE_TABLE},
      {{0xDD, 0x03, 0x06}, ERR_INITIAL_TABLE}, {{0xDD, 0x03, 0x07}, ERR_SYNDROME},      {{0xDD, 0x03, 0x08}, ERR_BANK_CODE},
      {{0xDD, 0x05, 0x00}, ERR_JUMP_BANK_CODE}};
  int ownCode = 0;
  if (key == Key{0xDD, 0x02, 0x02}) ownCode = mode.Type == ResetTypeNewFlash && !down ? ERR_BUILD_DBT : ERR_BUILD_DPT;
  else ownCode = own.at(key);
  switch (kind) {
    case Kind::Status: return InjectedStatus;
    case Kind::StatusUnreadable:
    case Kind::Unplug: return ERR_STATUS_UNREADABLE;
    default: return ownCode;  // DD 04 answers 0: nothing was refused
  }
}

std::vector<std::string> SpecsOf(const Key& key, Kind kind) {
  std::string at = "@" + Hex(key) + "#1";
  switch (kind) {
    case Kind::Fail: return {"fail" + at};
    case Kind::Check: return {"check" + at};
    case Kind::Status: return {"status=" + std::to_string(InjectedStatus) + at};
    case Kind::StatusUnreadable: return {"fail" + at, "fail@DD04"};
    case Kind::Unplug: return {"unplug" + at};
    case Kind::NoComeback: return {"nocomeback"};
    case Kind::Stranger: return {"stranger"};
  }
  return {};
}

class ResetFaultMatrix : public RunFixture {
 protected:
  // A fresh drive in slot 0 with the faults set, run in mode; the commands it received.
  int RunCell(const ResetMode& mode, const std::vector<std::string>& specs, std::vector<testing_support::LoggedCommand>* sent) {
    if (!serial.empty()) {
      CloseDeviceHandles();
      ResetDeviceTable();
      std::string error;
      program.rig.machine().unplug(serial, &error);
    }
    serial = PlugAndOpen("BM256S");
    for (const std::string& spec : specs) {
      std::string error;
      EXPECT_TRUE(program.rig.machine().addFault(serial, spec, &error)) << error;
    }
    testing_support::CommandLog log(false);
    fmMainReset();
    Start(mode);
    EXPECT_TRUE(WaitForWorkers());
    if (sent) *sent = log.take();
    return lastCode;
  }
  void fmMainReset() {
    Fabreset::fmMain->RunFailed = 0;
    lastCode = -1;
  }
  std::string serial;
  int lastCode = -1;
};

// The code of a run, read back from its status text.
int CodeOfStatus(const std::string& status, TProgramString& strings) {
  if (status == strings.Message[3]) return 0;
  for (int code : {ERR_RAM_CODE_LOAD, ERR_FLASH_INITIAL, ERR_ERASE_ALL, ERR_WRONG_DRIVE, ERR_UNIT_WRITE,
                   ERR_READY_TIMEOUT, ERR_LINK_TIMEOUT, ERR_STATUS_UNREADABLE, InjectedStatus, ERR_PATTERN, ERR_WRITE_DBT,
                   ERR_WRITE_DPT, ERR_SEARCH_SYS_BLOCK, ERR_ARRANGE_VU, ERR_FLASH_SIZE, ERR_CARD_SIZE,
                   ERR_ASSIGN_SYS_VU, ERR_ZONE_TABLE, ERR_INITIAL_TABLE, ERR_SYNDROME, ERR_BANK_CODE,
                   ERR_JUMP_BANK_CODE, ERR_BUILD_DBT, ERR_BUILD_DPT, ERR_DEVICE_OPEN})
    if (status == FormatText(strings.Message[4], {ThFormat::ErrorText(code)})) return code;
  return -2;
}

TEST_F(ResetFaultMatrix, EveryCommandUnderEveryFault) {
  const ResetMode modes[] = {{ResetGrade::Normal, 0}, {ResetGrade::Normal, 1}, {ResetGrade::Normal, 2},
                             {ResetGrade::Normal, 4}, {ResetGrade::Down, 0},   {ResetGrade::Down, 2},
                             {ResetGrade::Down, 3}};
  int cells = 0, held = 0;
  for (const ResetMode& mode : modes) {
    std::vector<testing_support::LoggedCommand> clean;
    RunCell(mode, {}, &clean);
    ASSERT_EQ(Devices[0].StatusText, strings->Message[3]) << "clean run";
    std::vector<Key> keys;
    for (auto& c : clean)
      if (std::find(keys.begin(), keys.end(), KeyOf(c.cdb)) == keys.end()) keys.push_back(KeyOf(c.cdb));
    bool restarts = std::find(keys.begin(), keys.end(), Key{0xDD, 0x05, 0}) != keys.end();
    std::vector<std::pair<Key, Kind>> table;
    for (const Key& k : keys)
      for (Kind kind : {Kind::Fail, Kind::Check, Kind::Status, Kind::StatusUnreadable, Kind::Unplug}) table.push_back({k, kind});
    if (restarts) {
      table.push_back({Key{0xDD, 0x05, 0}, Kind::NoComeback});
      if (mode.Grade == ResetGrade::Normal) table.push_back({Key{0xDD, 0x05, 0}, Kind::Stranger});
    }
    for (const auto& cell : table) {
      const Key key = cell.first;
      const Kind kind = cell.second;
      SCOPED_TRACE(testing::Message() << (mode.Grade == ResetGrade::Down ? "DG" : "NG") << mode.Type << " " << Hex(key)
                                      << " " << NameOf(kind));
      std::vector<testing_support::LoggedCommand> sent;
      RunCell(mode, SpecsOf(key, kind), &sent);
      int expected = Expected(mode, key, kind);
      int got = CodeOfStatus(Devices[0].StatusText, *strings);
      ++cells;
      EXPECT_EQ(got, expected) << Devices[0].StatusText;
      // After the failing command only its status read and the rest of its own transfers.
      bool ok = got == expected;
      auto failed = std::find_if(sent.begin(), sent.end(), [&](auto& c) { return KeyOf(c.cdb) == key && !c.good; });
      if (expected != 0 && kind != Kind::NoComeback && kind != Kind::Stranger && failed != sent.end()) {
        for (auto c = failed + 1; c != sent.end(); ++c) {
          bool allowed = (c->cdb[0] == 0xDD && c->cdb[1] == 0x04) || KeyOf(c->cdb) == key;
          if (!allowed) {
            ADD_FAILURE() << "sent after the failure: " << Hex(KeyOf(c->cdb));
            ok = false;
            break;
          }
        }
      }
      held += ok;
    }
  }
  std::printf("fault matrix: %d cells, %d hold\n", cells, held);
  EXPECT_EQ(cells, held);
}

}  // namespace
}  // namespace resettool_test
