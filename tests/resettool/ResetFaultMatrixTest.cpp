// The fault matrix: every command a run sends in NG types 0 to 4 and DG types 0 to 3, at its first
// place in the run under the rig's fault kinds and at its last place under an injected status, on a
// one-channel part; the per-chip commands again on a two-channel part with two chips; and the RESET
// pair as one pass. Each cell ends with its code, sends what the clean run sent up to the failing
// command, then nothing but that call's own status read (and the rest of a call that sends all its
// commands), with the bar full, within a bound of the rig's time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "driveaccess/ErrorCodes.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"
#include "tests/resettool/RunFixture.h"

namespace resettool_test {
namespace {

using testing_support::CommandKey;
using testing_support::LoggedCommand;
using Trace = std::vector<std::string>;  // command keys, in the order the drive received them

enum class Kind { Fail, Check, Status, StatusUnreadable, Unplug, NoComeback, Stranger };
const char* NameOf(Kind k) {
  static const char* names[] = {"fail", "check", "status", "dd04-fails", "unplug", "nocomeback", "stranger"};
  return names[int(k)];
}
constexpr int InjectedStatus = 0x37;
const std::string StatusRead = "DD040000";
const std::string JumpKey = "DD050000";

// The call a key belongs to, without its chip byte.
std::string CallOf(const std::string& key) { return key.substr(0, 6); }

// Calls whose result is true or false: a fixed code whatever the drive says, and no status read.
const std::map<std::string, int>& FixedCodes() {
  static const std::map<std::string, int> fixed = {{"CCC000", ERR_RAM_CODE_LOAD}, {"DD0101", ERR_FLASH_INITIAL},
                                                   {"DD0200", ERR_ERASE_ALL},     {"12", ERR_WRONG_DRIVE},
                                                   {"2A", ERR_UNIT_WRITE},        {"28", ERR_UNIT_WRITE},
                                                   {"00", 0}};
  return fixed;
}
bool ReadsStatus(const std::string& key) { return FixedCodes().count(CallOf(key)) == 0; }

// The code a run of mode ends with when the occurrence-th command of key in that run meets kind.
int Expected(const ResetMode& mode, const std::string& key, int occurrence, Kind kind, uint32_t channels) {
  const bool down = mode.Grade == ResetGrade::Down;
  if (kind == Kind::NoComeback) return down ? ERR_READY_TIMEOUT : ERR_LINK_TIMEOUT;
  // Another drive on the port is never taken for the one restarted: the wait runs out.
  if (kind == Kind::Stranger) return ERR_LINK_TIMEOUT;
  const std::string call = CallOf(key);
  // Pulled as it answers its first question after the restart: it went away.
  if (call == "12" && kind == Kind::Unplug) return ERR_DRIVE_GONE;
  // The second flash initialisation is the one for the erase, whose result is not used.
  if (call == "DD0101" && occurrence > 1) return 0;
  if (call == "00") return kind == Kind::Unplug ? ERR_READY_TIMEOUT : 0;  // the ready wait asks again
  if (auto f = FixedCodes().find(call); f != FixedCodes().end()) return f->second;
  if (down && call == "DD0300") return ERR_ERASE_ALL;
  const bool blockScan = !down && (mode.Type == ResetTypeNewFlash || mode.Type == ResetTypeEraseAll);
  const bool dual = channels == 2;
  static const std::map<std::string, int> own = {
      {"DD0201", ERR_PATTERN},       {"DD0205", ERR_WRITE_DPT},     {"DD0300", ERR_SEARCH_SYS_BLOCK},
      {"DD0301", ERR_ARRANGE_VU},    {"DD0302", ERR_FLASH_SIZE},    {"DD0303", ERR_CARD_SIZE},
      {"DD0304", ERR_ASSIGN_SYS_VU}, {"DD0305", ERR_ZONE_TABLE},    {"DD0306", ERR_INITIAL_TABLE},
      {"DD0307", ERR_SYNDROME},      {"DD0308", ERR_BANK_CODE},     {"DD0500", ERR_JUMP_BANK_CODE}};
  int ownCode = 0;
  if (call == "DD0202") ownCode = !blockScan ? ERR_BUILD_DPT : dual ? ERR_BUILD_DUAL_DBT : ERR_BUILD_DBT;
  else if (call == "DD0204") ownCode = dual && !down && mode.Type == ResetTypeNewFlash ? ERR_WRITE_DUAL_DBT : ERR_WRITE_DBT;
  else ownCode = own.at(call);
  switch (kind) {
    case Kind::Status: return InjectedStatus;
    case Kind::StatusUnreadable:
    case Kind::Unplug: return ERR_STATUS_UNREADABLE;
    default: return ownCode;  // DD 04 answers 0: the controller refused nothing
  }
}

std::vector<std::string> SpecsOf(const std::string& key, int occurrence, Kind kind) {
  std::string at = "@" + key + "#" + std::to_string(occurrence);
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

// Calls that send every one of their commands whatever an earlier one answered: the banks, the
// pattern pages and the DPT chunks.
bool SendsAll(const std::string& key) {
  const std::string call = CallOf(key);
  return call == "DD0308" || call == "DD0201" || call == "DD0205";
}

// What a failed cell's drive, still on USB, receives after the failing command at of the clean
// trace: the call's status read right after it and, for a call that sends all, the rest of its own
// commands.
Trace TailAfterFailure(const std::string& key, const Trace& clean, size_t at) {
  Trace tail;
  if (ReadsStatus(key)) tail.push_back(StatusRead);
  if (SendsAll(key))
    for (size_t i = at + 1; i < clean.size() && clean[i] == key; ++i) tail.push_back(key);
  return tail;
}

Trace KeysOf(const std::vector<LoggedCommand>& sent, size_t from = 0) {
  Trace keys;
  for (size_t i = from; i < sent.size(); ++i) keys.push_back(CommandKey(sent[i].cdb));
  return keys;
}
Trace Without(Trace keys, const std::string& key) {
  keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
  return keys;
}

// Bounds on a cell's time on the rig's clock: a run that fails before the restart waits for
// nothing; one that fails after it takes no longer than the clean run; the link wait and the ready
// wait each give up after about a minute.
constexpr uint64_t NoWaitMs = 1'000;
constexpr uint64_t GiveUpMs = 65'000;

int FailuresSoFar() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// One cell: where its fault hits, in the clean trace, and the run it hits in.
struct Cell {
  std::string key;
  int occurrence;  // among the key's commands of the whole clean trace (what the rig counts)
  Kind kind;
  size_t at;       // index of the failing command in the clean trace (for restart kinds: DD 05)
  ResetMode mode;  // the run it hits
  int inRun;       // occurrence of the key within that run
};

// Which cells a table holds: the kinds each key meets at its first place (none: the key is left
// out), and whether the restart faults are tried.
struct Coverage {
  std::function<std::vector<Kind>(const std::string& key)> firstKinds;
  bool restarts;
};

const std::vector<Kind> AllKinds = {Kind::Fail, Kind::Check, Kind::Status, Kind::StatusUnreadable, Kind::Unplug};

// The set-up chains' commands and what follows the restart: the same calls in every type that has
// a chain, so the cheapest type of each grade takes them under every kind and the others under an
// injected status, as a check that their chain is wired the same.
bool InSetUpChain(const std::string& key) {
  const std::string call = CallOf(key);
  return (call.rfind("DD03", 0) == 0 && call != "DD0300") || call == "DD0500" || call == "12" || call == "00" ||
         call == "2A" || call == "28";
}

class ResetFaultMatrix : public RunFixture {
 protected:
  struct Outcome {
    std::string status;
    std::string bar;  // the slot's progress bar at the end, "position/max"
    std::vector<LoggedCommand> sent;
    uint64_t rigMs = 0;
  };
  // A fresh drive of part in slot 0 with the faults set, run through modes one after another as
  // the RESET pair runs (the next run starts only after a run that asked for it); what it sent.
  Outcome RunCell(const char* part, const std::vector<ResetMode>& modes, const std::vector<std::string>& specs,
                  std::vector<std::pair<size_t, size_t>>* runs = nullptr) {
    if (!serial.empty()) {
      CloseDeviceHandles();
      ResetDeviceTable();
      std::string error;
      program.rig.machine().unplug(serial, &error);
    }
    serial = PlugAndOpen(part);
    for (const std::string& spec : specs) {
      std::string error;
      EXPECT_TRUE(program.rig.machine().addFault(serial, spec, &error)) << error;
    }
    Fabreset::TfmMain& m = *Fabreset::fmMain;
    m.RunFailed = 0;
    m.SecondPhase = 0;
    Outcome out;
    testing_support::CommandLog log(false);
    const uint64_t begin = program.rig.machine().clock().nowMs();
    for (size_t n = 0; n < modes.size(); ++n) {
      if (n > 0) {
        // The second run follows only the run that asked for it, in the type that run chose.
        if (m.SecondPhase != 1 || Devices[0].StatusText != strings->Message[3]) break;
        // The rescan before the second run; a drive that left USB starts none.
        const sim::Drive* d = program.rig.machine().drive(serial);
        if (!d || !d->present) break;
        Identify(serial);
      }
      const size_t first = log.count();
      if (n == 0) Start(modes[n]);
      else Start0();
      EXPECT_TRUE(WaitForWorkers());
      if (runs) runs->push_back({first, log.count()});
    }
    out.rigMs = program.rig.machine().clock().nowMs() - begin;
    out.sent = log.take();
    out.status = Devices[0].StatusText;
    const TProgressBar* bar = m.DeviceColumns[0].ProgressBar;
    out.bar = std::to_string(int(bar->Position)) + "/" + std::to_string(int(bar->Max));
    return out;
  }

  std::string StatusOf(int code) const {
    if (code == ERR_LINK_TIMEOUT)  // the text names the drive that did not come back
      return FormatText(strings->Message[4], {FormatText(strings->Message[MsgLinkTimeoutOf], {serial})});
    return code == 0 ? std::string(strings->Message[3]) : FormatText(strings->Message[4], {ThFormat::ErrorText(code)});
  }

  // The cells of a clean run: each key at its first place under the kinds the coverage gives it,
  // and at its last place within the run under an injected status.
  static std::vector<Cell> CellsOf(const Trace& clean, const std::vector<std::pair<size_t, size_t>>& runs,
                                   const std::vector<ResetMode>& modes, const Coverage& coverage) {
    std::vector<Cell> cells;
    std::map<std::string, int> seen;
    std::vector<int> occurrenceAt(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) occurrenceAt[i] = ++seen[clean[i]];
    for (size_t run = 0; run < runs.size(); ++run) {
      const auto [from, to] = runs[run];
      std::map<std::string, std::vector<size_t>> places;
      std::vector<std::string> order;
      for (size_t i = from; i < to; ++i) {
        if (clean[i] == StatusRead || coverage.firstKinds(clean[i]).empty()) continue;
        if (places[clean[i]].empty()) order.push_back(clean[i]);
        places[clean[i]].push_back(i);
      }
      for (const std::string& key : order) {
        const std::vector<size_t>& at = places[key];
        for (Kind kind : coverage.firstKinds(key))
          cells.push_back({key, occurrenceAt[at.front()], kind, at.front(), modes[run], 1});
        if (at.size() > 1)
          cells.push_back({key, occurrenceAt[at.back()], Kind::Status, at.back(), modes[run], int(at.size())});
      }
      auto jump = std::find(clean.begin() + from, clean.begin() + to, JumpKey);
      if (coverage.restarts && jump != clean.begin() + to) {
        size_t j = jump - clean.begin();
        cells.push_back({JumpKey, 1, Kind::NoComeback, j, modes[run], 1});
        if (modes[run].Grade == ResetGrade::Normal) cells.push_back({JumpKey, 1, Kind::Stranger, j, modes[run], 1});
      }
    }
    return cells;
  }

  // Runs every cell of modes on part; counts the cells and those that held.
  void RunTable(const char* part, const std::vector<ResetMode>& modes, const Coverage& coverage) {
    std::vector<std::pair<size_t, size_t>> runs;  // each run's commands in the clean trace
    Outcome clean = RunCell(part, modes, {}, &runs);
    ASSERT_EQ(clean.status, strings->Message[3]) << "clean run";
    ASSERT_EQ(runs.size(), modes.size()) << "every run of the clean pass ran";
    const Trace cleanKeys = KeysOf(clean.sent);
    // A later run of a pass is the run of its own mode, as if started alone.
    for (size_t n = 1; n < modes.size(); ++n) {
      const Trace alone = KeysOf(RunCell(part, {modes[n]}, {}).sent);
      EXPECT_EQ(Trace(cleanKeys.begin() + long(runs[n].first), cleanKeys.begin() + long(runs[n].second)), alone);
    }
    const uint32_t channels = Devices[0].FlashInfo.Channels;
    for (const Cell& cell : CellsOf(cleanKeys, runs, modes, coverage)) {
      SCOPED_TRACE(testing::Message() << part << " " << (cell.mode.Grade == ResetGrade::Down ? "DG" : "NG")
                                      << cell.mode.Type << " " << cell.key << "#" << cell.occurrence << " "
                                      << NameOf(cell.kind));
      const int failuresBefore = FailuresSoFar();
      Outcome out = RunCell(part, modes, SpecsOf(cell.key, cell.occurrence, cell.kind));
      const int expected = Expected(cell.mode, cell.key, cell.inRun, cell.kind, channels);
      ++cells;
      EXPECT_EQ(out.status, StatusOf(expected));
      EXPECT_EQ(out.bar, "100/100") << "a run ends with the bar full, failed or not";
      const size_t jump = size_t(std::find(cleanKeys.begin(), cleanKeys.end(), JumpKey) - cleanKeys.begin());
      const bool waits = cell.kind == Kind::NoComeback || cell.kind == Kind::Stranger ||
                         (cell.key == "00" && cell.kind == Kind::Unplug);
      const bool restarted = expected == 0 || cell.at > jump || cell.kind == Kind::Stranger;
      EXPECT_LE(out.rigMs, waits ? GiveUpMs : restarted ? clean.rigMs + NoWaitMs : NoWaitMs);
      CheckTrace(cell, expected, cleanKeys, KeysOf(out.sent), out.sent);
      held += FailuresSoFar() == failuresBefore;
    }
  }

  // Up to the failing command the clean run's commands; after it what the failure allows.
  void CheckTrace(const Cell& cell, int expected, const Trace& clean, const Trace& sent,
                  const std::vector<LoggedCommand>& commands) {
    const size_t at = cell.at;
    ASSERT_GT(sent.size(), at) << "the run ended before the fault's place";
    EXPECT_EQ(Trace(sent.begin(), sent.begin() + long(at) + 1), Trace(clean.begin(), clean.begin() + long(at) + 1));
    const Trace after(sent.begin() + long(at) + 1, sent.end());
    if (cell.kind == Kind::NoComeback || cell.kind == Kind::Stranger) {
      EXPECT_TRUE(commands[at].good);
      // Down grade: only the ready questions; normal grade: nothing, not even to the stranger.
      if (cell.mode.Grade == ResetGrade::Down) EXPECT_EQ(Without(after, "00"), Trace{});
      else EXPECT_EQ(after, Trace{});
      return;
    }
    EXPECT_FALSE(commands[at].good);
    const Trace rest(clean.begin() + long(at) + 1, clean.end());
    if (cell.kind == Kind::Unplug) {
      EXPECT_EQ(after, Trace{}) << "the drive has left USB";
    } else if (expected == 0) {
      // The run went on as the clean run did; only the ready wait may ask once more.
      EXPECT_EQ(Without(after, "00"), Without(rest, "00"));
    } else if (cell.key == "00") {
      EXPECT_EQ(Without(after, "00"), Trace{}) << "only the ready wait's questions follow";
    } else {
      EXPECT_EQ(after, TailAfterFailure(cell.key, clean, at));
    }
  }

  std::string serial;
  int cells = 0, held = 0;
};

// The commands that carry a chip: defect-table reads and writes.
bool ChipKey(const std::string& key) {
  const std::string call = CallOf(key);
  return call == "DD0202" || call == "DD0204" || call == "DD0205";
}

const Coverage Whole = {[](const std::string&) { return AllKinds; }, true};
const Coverage OwnSteps = {
    [](const std::string& key) { return InSetUpChain(key) ? std::vector<Kind>{Kind::Status} : AllKinds; }, false};
// The two-channel part: its own codes (the drive's own status, the call's own code, an unreadable
// status) on the commands that carry a chip.
const Coverage Chips = {
    [](const std::string& key) {
      return ChipKey(key) ? std::vector<Kind>{Kind::Check, Kind::Status, Kind::Unplug} : std::vector<Kind>{};
    },
    false};
const Coverage StatusOnly = {[](const std::string&) { return std::vector<Kind>{Kind::Status}; }, false};

TEST_F(ResetFaultMatrix, EveryCommandUnderEveryFault) {
  const ResetGrade N = ResetGrade::Normal, D = ResetGrade::Down;
  const struct {
    ResetMode mode;
    const Coverage& coverage;
  } tables[] = {{{N, 1}, Whole},    {{N, 2}, Whole}, {{N, 3}, Whole},    {{D, 1}, Whole},    {{D, 2}, Whole},
                {{N, 0}, OwnSteps}, {{N, 4}, OwnSteps}, {{D, 0}, OwnSteps}, {{D, 3}, OwnSteps}};
  for (const auto& t : tables) RunTable("BM256S", {t.mode}, t.coverage);
  // Two channels, two chips: the dual-channel scan and table codes, and chip 1's commands.
  for (const ResetMode& mode : {ResetMode{N, 0}, ResetMode{N, 3}, ResetMode{N, 4}, ResetMode{D, 0}})
    RunTable("BM256D", {mode}, Chips);
  // RESET: NG type 2, then the second run it asks for; a failure in the first leaves no second.
  RunTable("BM256S", {{N, ResetTypeScanThenMp}, {N, ResetTypeNewFlash}}, StatusOnly);
  std::printf("fault matrix: %d cells, %d hold\n", cells, held);
  EXPECT_EQ(cells, held);
}

}  // namespace
}  // namespace resettool_test
