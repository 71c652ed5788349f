// Test helper: records every command the simulated drives receive while it lives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/Scsi.h"

namespace testing_support {

struct LoggedCommand {
  std::string serial;
  std::array<uint8_t, 16> cdb{};
  sim::Direction direction = sim::Direction::In;
  uint32_t length = 0;
  std::vector<uint8_t> data;  // what was sent (out) or answered (in)
  const uint8_t* buffer = nullptr;  // the sender's own data buffer (valid only while it lives)
  bool good = false;          // the drive answered GOOD
  std::string note;           // what the log's note function said as the command arrived
};

// A command's key, as hex of the bytes that tell the reset tool's calls apart and as a fault's @CDB
// prefix: the opcode alone for block commands, the bank command (DD 03 08) without its bank, else
// opcode, group, sub-command and byte 3 (the chip of the defect-table commands, otherwise 0).
std::string CommandKey(const std::array<uint8_t, 16>& cdb);

class CommandLog {
 public:
  // keepData false records no data phases (for runs that read the flash through).
  explicit CommandLog(bool keepData = true);
  // note, when given, runs on the sending thread as each command arrives (for example to record
  // what the sender's window shows at that moment); its text goes into the command's note.
  CommandLog(bool keepData, std::function<std::string()> note);
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  std::vector<LoggedCommand> take();  // the commands so far, then starts afresh
  size_t count();
  // Commands whose block starts with these bytes.
  std::vector<LoggedCommand> matching(std::initializer_list<uint8_t> prefix);

 private:
  std::mutex mutex_;
  bool keepData_ = true;
  std::function<std::string()> note_;
  std::vector<LoggedCommand> commands_;
};

}  // namespace testing_support
