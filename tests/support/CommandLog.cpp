// Recording the simulated drives' commands through the controller's observer.
#include "tests/support/CommandLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/Controller.h"

namespace testing_support {

// Only block commands not in the DD/CC groups get a one-byte key: {0x28, …} gives "28". A DD or CC
// block with bytes 1 and 2 equal to 03 08 gives "DD0308". Any other DD or CC block gives four
// bytes, for example "DD050100". hex holds two digits and their terminator.
std::string CommandKey(const std::array<uint8_t, 16>& cdb) {
  const bool vendor = cdb[0] == 0xDD || cdb[0] == 0xCC;
  const int bytes = !vendor ? 1 : cdb[1] == 0x03 && cdb[2] == 0x08 ? 3 : 4;
  std::string key;
  char hex[3];
  for (int i = 0; i < bytes; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", cdb[i]);
    key += hex;
  }
  return key;
}

CommandLog::CommandLog(bool keepData) : CommandLog(keepData, {}) {}

CommandLog::CommandLog(bool keepData, std::function<std::string()> note) : keepData_(keepData), note_(std::move(note)) {
  // The record is built outside the lock, note_ included, and only the push is guarded by mutex_.
  // Data is copied only when keepData_ is set and a buffer exists, but the raw pointer is kept
  // either way.
  sim::setCommandObserver([this](const sim::Drive& drive, const sim::Command& c, const sim::Outcome& o) {
    LoggedCommand l;
    l.serial = drive.serial;
    std::memcpy(l.cdb.data(), c.cdb, 16);
    l.direction = c.direction;
    l.length = c.length;
    if (c.data && keepData_) l.data.assign(c.data, c.data + c.length);
    l.buffer = c.data;
    l.good = o.isGood();
    if (note_) l.note = note_();
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(l));
  });
}

// The observer captures this, so it is cleared before the log dies, and copying is deleted for the
// same reason.
CommandLog::~CommandLog() { sim::setCommandObserver({}); }

std::vector<LoggedCommand> CommandLog::take() {
  std::lock_guard lock(mutex_);
  // The recorded commands are handed over and the list left empty in one step under the lock, so
  // none are lost between the two.
  return std::exchange(commands_, {});
}

size_t CommandLog::count() {
  std::lock_guard lock(mutex_);
  return commands_.size();
}

// Returns copies and leaves the log untouched. An empty prefix matches every command.
std::vector<LoggedCommand> CommandLog::matching(std::initializer_list<uint8_t> prefix) {
  std::lock_guard lock(mutex_);
  std::vector<LoggedCommand> out;
  for (auto& c : commands_)
    if (std::equal(prefix.begin(), prefix.end(), c.cdb.begin())) out.push_back(c);
  return out;
}

}  // namespace testing_support
